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
//
// Paths, cheapest first: a whole-pixel position returns the pixel itself; a
// transparent neighbourhood returns zero; a position on a whole column or
// row mixes two neighbours only, its sums being those of the four with every
// weight divided by 2^16 (which leaves each quotient and each rounded shift
// as it was); equal alphas cancel, so colour is the rounded weighted mean of
// the colours, the same value as the quotient and found without dividing.
// Sums are formed row by row: one row's weight x alpha x colour is at most
// 2^16 x 255 x 255 < 2^32. The weighted means of all four channels are
// formed together in vector registers, from 16-bit multiplies whose low and
// high halves make each 32-bit product.
#include "pixel_ops.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace penumbrascope::host::pixels {

namespace {

constexpr uint64_t kHalf = uint64_t{1} << 31;
constexpr uint8_t kClear[4] = {0, 0, 0, 0};

inline uint32_t channelByQuotient(uint64_t p, uint64_t a) {
    return static_cast<uint32_t>(static_cast<double>(p) / static_cast<double>(a) + 0.5);
}

inline void clear(Pixel8 *out) {
    std::memcpy(out, kClear, 4);
}

#if defined(__SSE2__)
inline __m128i loadPixel(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Per channel of p and q (lanes A, R, G, B as 32-bit integers):
// channel(p) * wp + channel(q) * wq, with wp and wq below 2^16 and their
// sum at most 2^16. The eight channels and their weights sit in 16-bit
// lanes; the low and high halves of each product are put back together.
inline __m128i weighRow(const uint8_t *p, const uint8_t *q, uint32_t wp, uint32_t wq) {
    const __m128i channels =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(loadPixel(p), loadPixel(q)), _mm_setzero_si128());
    const __m128i pair = _mm_cvtsi32_si128(static_cast<int32_t>(wq << 16 | wp));
    const __m128i weights = _mm_shuffle_epi32(_mm_unpacklo_epi16(pair, pair), 0x50); // wp x 4, wq x 4
    const __m128i low = _mm_mullo_epi16(channels, weights), high = _mm_mulhi_epu16(channels, weights);
    return _mm_add_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high));
}

inline void storeLanes(__m128i lanes, Pixel8 *out) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes, lanes), lanes);
    const int32_t v = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &v, 4);
}
#endif

// Equal alphas, two neighbours with weights 2^16 - f and f.
inline void meanOfTwo(const uint8_t *p0, const uint8_t *p1, uint32_t f, Pixel8 *out) {
    const uint32_t w0 = 65536u - f;
#if defined(__SSE2__)
    const __m128i sums = _mm_add_epi32(weighRow(p0, p1, w0, f), _mm_set1_epi32(32768));
    storeLanes(_mm_srli_epi32(sums, 16), out);
#else
    uint8_t result[4];
    for (int c = 0; c < 4; ++c)
        result[c] = static_cast<uint8_t>((w0 * p0[c] + f * p1[c] + 32768u) >> 16);
    std::memcpy(out, result, 4);
#endif
}

// Equal alphas, four neighbours, both fractions nonzero.
inline void meanOfFour(const uint8_t *p00, const uint8_t *p10, const uint8_t *p01, const uint8_t *p11,
                       uint32_t fx, uint32_t fy, Pixel8 *out) {
    const uint32_t wx0 = 65536u - fx, wy0 = 65536u - fy;
#if defined(__SSE2__)
    // Rows below 2^24, times a row weight below 2^16: 64-bit lanes, two
    // channels at a time.
    const __m128i top = weighRow(p00, p10, wx0, fx), bottom = weighRow(p01, p11, wx0, fx);
    const __m128i wTop = _mm_set1_epi32(static_cast<int32_t>(wy0)),
                  wBottom = _mm_set1_epi32(static_cast<int32_t>(fy));
    const __m128i half = _mm_set1_epi64x(static_cast<int64_t>(kHalf));
    const __m128i even =
        _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(top, wTop), _mm_mul_epu32(bottom, wBottom)), half);
    const __m128i odd = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(top, 32), wTop),
                                                    _mm_mul_epu32(_mm_srli_epi64(bottom, 32), wBottom)),
                                      half);
    storeLanes(_mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set1_epi64x(int64_t{-1} << 32))),
               out);
#else
    uint8_t result[4];
    for (int c = 0; c < 4; ++c) {
        const uint64_t s =
            uint64_t{wx0 * p00[c] + fx * p10[c]} * wy0 + uint64_t{wx0 * p01[c] + fx * p11[c]} * fy;
        result[c] = static_cast<uint8_t>((s + kHalf) >> 32);
    }
    std::memcpy(out, result, 4);
#endif
}

// Unequal alphas, two neighbours: colour by division.
[[gnu::noinline]] void quotientOfTwo(const uint8_t *p0, const uint8_t *p1, uint32_t f, Pixel8 *out) {
    const uint32_t w0 = 65536u - f;
    const uint32_t wa0 = w0 * p0[0], wa1 = f * p1[0];
    const uint32_t a = wa0 + wa1;
    uint8_t result[4];
    result[0] = static_cast<uint8_t>((a + 32768u) >> 16);
    for (int c = 1; c < 4; ++c)
        result[c] = static_cast<uint8_t>(channelByQuotient(wa0 * p0[c] + wa1 * p1[c], a));
    std::memcpy(out, result, 4);
}

// Unequal alphas, four neighbours: colour by division.
[[gnu::noinline]] void quotientOfFour(const uint8_t *p00, const uint8_t *p10, const uint8_t *p01,
                                      const uint8_t *p11, uint32_t fx, uint32_t fy, Pixel8 *out) {
    const uint32_t wx0 = 65536u - fx, wy0 = 65536u - fy;
    const uint32_t wa00 = wx0 * p00[0], wa10 = fx * p10[0], wa01 = wx0 * p01[0], wa11 = fx * p11[0];
    const uint64_t a = uint64_t{wa00 + wa10} * wy0 + uint64_t{wa01 + wa11} * fy;
    uint8_t result[4];
    result[0] = static_cast<uint8_t>((a + kHalf) >> 32);
    for (int c = 1; c < 4; ++c) {
        const uint64_t p =
            uint64_t{wa00 * p00[c] + wa10 * p10[c]} * wy0 + uint64_t{wa01 * p01[c] + wa11 * p11[c]} * fy;
        result[c] = static_cast<uint8_t>(channelByQuotient(p, a));
    }
    std::memcpy(out, result, 4);
}

// p0 and p1 mixed with weights 2^16 - f and f, 0 < f < 2^16.
inline void mixTwo(const uint8_t *p0, const uint8_t *p1, uint32_t f, Pixel8 *out) {
    if (p0[0] == p1[0]) {
        if (p0[0] == 0)
            clear(out);
        else
            meanOfTwo(p0, p1, f, out);
    } else {
        quotientOfTwo(p0, p1, f, out);
    }
}

// The four neighbours with both fractions nonzero.
inline void mixFour(const uint8_t *p00, const uint8_t *p10, const uint8_t *p01, const uint8_t *p11,
                    uint32_t fx, uint32_t fy, Pixel8 *out) {
    const uint8_t a = p00[0];
    if (p10[0] == a && p01[0] == a && p11[0] == a) {
        if (a == 0)
            clear(out);
        else
            meanOfFour(p00, p10, p01, p11, fx, fy, out);
    } else {
        quotientOfFour(p00, p10, p01, p11, fx, fy, out);
    }
}

} // namespace

int32_t sampleSubpixel(EffectRef /*effect*/, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    if (out == nullptr)
        return kErrBadArgument;
    if (sampling == nullptr || sampling->source == nullptr) {
        clear(out);
        return kErrBadArgument;
    }
    const PixelWorld &world = *sampling->source;
    const int32_t ix = x >> 16;
    const int32_t iy = y >> 16;
    if ((x | y) < 0 || ix >= world.width || iy >= world.height) {
        clear(out);
        return ERR_NONE;
    }
    if (world.data == nullptr || world.rowBytes < int64_t{world.width} * 4) {
        clear(out);
        return kErrBadArgument;
    }

    const uint8_t *p00 =
        reinterpret_cast<const uint8_t *>(world.data) + int64_t{iy} * world.rowBytes + int64_t{ix} * 4;
    const uint32_t fx = static_cast<uint32_t>(x) & 0xffffu;
    const uint32_t fy = static_cast<uint32_t>(y) & 0xffffu;
    const bool hasRight = ix + 1 < world.width;
    if (fy == 0) {
        if (fx == 0)
            std::memcpy(out, p00, 4);
        else
            mixTwo(p00, hasRight ? p00 + 4 : kClear, fx, out);
        return ERR_NONE;
    }
    const bool hasDown = iy + 1 < world.height;
    const uint8_t *p01 = hasDown ? p00 + world.rowBytes : kClear;
    if (fx == 0)
        mixTwo(p00, p01, fy, out);
    else
        mixFour(p00, hasRight ? p00 + 4 : kClear, p01, hasRight && hasDown ? p01 + 4 : kClear, fx, fy, out);
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
