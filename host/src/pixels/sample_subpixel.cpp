// sample_subpixel.cpp - SampleSubpixel: exact bilinear sampling in premultiplied space.
//
// Pixel (i, j) sits at position (i, j); a 16.16 position between pixels mixes
// the four neighbours with weights (1 - fx, fx) x (1 - fy, fy), in units of
// 2^-16 each, so the weights are integers summing to 2^32. Neighbours beyond
// the last column or row are transparent. With A = sum(w * alpha) and
// P = sum(w * alpha * colour), the result is alpha = A / 2^32 and colour =
// P / A, each rounded to nearest with halves up. All sums are exact 64-bit
// integers. P / A is taken as one correctly rounded double division: P and A
// are below 2^53, a non-half quotient lies at least 1 / (2A) >= 2^-41 from a
// half while the double's error is below 2^-44, and a true half is exact, so
// adding 0.5 and truncating gives the exactly rounded integer.
// Fast paths: whole-pixel positions return the pixel itself, transparent
// neighbourhoods return zero, and equal alphas skip the division.
#include "pixel_ops.hpp"

#include <cstring>

namespace penumbrascope::host::pixels {

namespace {

inline uint32_t channelByQuotient(uint64_t p, uint64_t a) {
    return static_cast<uint32_t>(static_cast<double>(p) / static_cast<double>(a) + 0.5);
}

} // namespace

int32_t sampleSubpixel(EffectRef /*effect*/, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    if (out == nullptr)
        return kErrBadArgument;
    *out = Pixel8{0, 0, 0, 0};
    if (sampling == nullptr || sampling->source == nullptr)
        return kErrBadArgument;
    const PixelWorld &world = *sampling->source;
    if (x < 0 || y < 0)
        return ERR_NONE;
    const int32_t ix = x >> 16;
    const int32_t iy = y >> 16;
    if (ix >= world.width || iy >= world.height)
        return ERR_NONE;
    if (world.data == nullptr || world.rowBytes < int64_t{world.width} * 4)
        return kErrBadArgument;

    const auto *row0 = reinterpret_cast<const uint8_t *>(world.data) + int64_t{iy} * world.rowBytes;
    const uint32_t fx = static_cast<uint32_t>(x) & 0xffffu;
    const uint32_t fy = static_cast<uint32_t>(y) & 0xffffu;
    const uint8_t *p00 = row0 + int64_t{ix} * 4;
    if ((fx | fy) == 0) {
        std::memcpy(out, p00, 4);
        return ERR_NONE;
    }

    // A neighbour with weight 0 repeats its partner, so it never reads past
    // the world and never spoils the equal-alpha test below.
    static constexpr uint8_t kClear[4] = {0, 0, 0, 0};
    const bool hasRight = ix + 1 < world.width;
    const bool hasDown = iy + 1 < world.height;
    const uint8_t *p10 = fx == 0 ? p00 : hasRight ? p00 + 4 : kClear;
    const uint8_t *p01 = fy == 0 ? p00 : hasDown ? p00 + world.rowBytes : kClear;
    const uint8_t *p11 = fx == 0               ? p01
                         : fy == 0             ? p10
                         : hasRight && hasDown ? p00 + world.rowBytes + 4
                                               : kClear;

    if ((p00[0] | p10[0] | p01[0] | p11[0]) == 0)
        return ERR_NONE;

    const uint64_t wx1 = fx, wx0 = 65536u - fx;
    const uint64_t wy1 = fy, wy0 = 65536u - fy;
    const uint64_t w00 = wx0 * wy0, w10 = wx1 * wy0, w01 = wx0 * wy1, w11 = wx1 * wy1;
    const uint8_t *px[4] = {p00, p10, p01, p11};
    const uint64_t w[4] = {w00, w10, w01, w11};

    constexpr uint64_t kHalf = uint64_t{1} << 31;
    uint64_t a = 0;
    for (int k = 0; k < 4; ++k)
        a += w[k] * px[k][0];
    out->alpha = static_cast<uint8_t>((a + kHalf) >> 32);

    const uint8_t a0 = p00[0];
    if (p10[0] == a0 && p01[0] == a0 && p11[0] == a0) {
        // Equal alphas cancel: colour is the plain weighted mean.
        for (int c = 1; c < 4; ++c) {
            uint64_t s = 0;
            for (int k = 0; k < 4; ++k)
                s += w[k] * px[k][c];
            reinterpret_cast<uint8_t *>(out)[c] = static_cast<uint8_t>((s + kHalf) >> 32);
        }
        return ERR_NONE;
    }
    uint64_t wa[4];
    for (int k = 0; k < 4; ++k)
        wa[k] = w[k] * px[k][0];
    for (int c = 1; c < 4; ++c) {
        uint64_t p = 0;
        for (int k = 0; k < 4; ++k)
            p += wa[k] * px[k][c];
        reinterpret_cast<uint8_t *>(out)[c] = static_cast<uint8_t>(channelByQuotient(p, a));
    }
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
