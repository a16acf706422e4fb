// test_pixel_ops.cpp - FillWorld, CopyWorld, SampleSubpixel (nearest or
// bilinear), TransferRect (source over destination) and a box BlurPass over
// real pixels, in integer arithmetic so that results are exact and do not
// depend on the order in which pixels are visited.
#include "test_pixel_ops.h"

#include <algorithm>

namespace {

// Gives a test host working pixel callbacks: InstallPixelOps puts the file's free functions into
// the host's hook table, and calls made through those hooks then read and write real memory. They
// address pixels through PixelAt, which checks nothing, so each caller bounds its coordinates
// first: Fill and Copy by Clip, Transfer by a test per pixel, and sources by Read. TestWorld owns
// the storage that its PixelWorld points into and must outlive its use by a hook.
Pixel8 *PixelAt(const PixelWorld &w, int32_t x, int32_t y) {
    // Rows are stepped in bytes because rowBytes, not the width, sets their spacing; the cast
    // makes the product 64-bit.
    auto *row = reinterpret_cast<unsigned char *>(w.data) + static_cast<int64_t>(y) * w.rowBytes;
    return reinterpret_cast<Pixel8 *>(row) + x;
}

// The pixel at (x, y), or transparent black outside the world.
Pixel8 Read(const PixelWorld &w, int64_t x, int64_t y) {
    // Coordinates stay 64-bit until they have passed this test, so that sums such as x0 + 1 cannot
    // wrap, and the narrowing below loses nothing.
    if (x < 0 || y < 0 || x >= w.width || y >= w.height)
        return Pixel8{0, 0, 0, 0};
    return *PixelAt(w, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// A rectangle wholly outside the world comes back with left >= right or top >= bottom, which the
// callers' loops treat as empty.
HostRect Clip(const HostRect &r, const PixelWorld &w) {
    return HostRect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w.width),
                    std::min(r.bottom, w.height)};
}

// Alpha is index 0, so loops over colour alone start at 1.
uint8_t &Channel(Pixel8 &p, int c) {
    switch (c) {
    case 0:
        return p.alpha;
    case 1:
        return p.red;
    case 2:
        return p.green;
    default:
        return p.blue;
    }
}

int32_t Fill(EffectRef, const Pixel8 *color, const HostRect *rect, PixelWorld *world) {
    // A null rect means the whole world, and a null color clears to transparent black.
    const HostRect r = Clip(rect ? *rect : HostRect{0, 0, world->width, world->height}, *world);
    const Pixel8 value = color ? *color : Pixel8{0, 0, 0, 0};
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            *PixelAt(*world, x, y) = value;
    return 0;
}

// The whole source (or srcRect) to the destination area's top-left corner,
// clipped to the destination area and world.
int32_t Copy(EffectRef, const PixelWorld *src, PixelWorld *dst, const HostRect *srcRect,
             const HostRect *dstRect) {
    const HostRect s = srcRect ? *srcRect : HostRect{0, 0, src->width, src->height};
    const HostRect d = Clip(dstRect ? *dstRect : HostRect{0, 0, dst->width, dst->height}, *dst);
    for (int32_t y = d.top; y < d.bottom; ++y)
        for (int32_t x = d.left; x < d.right; ++x) {
            // Offsets count from the unclipped dstRect, so clipping cuts the image off instead of
            // shifting it: with dstRect->left = -2, column 0 reads s.left + 2.
            const int64_t sx = s.left + int64_t{x} - (dstRect ? dstRect->left : 0);
            const int64_t sy = s.top + int64_t{y} - (dstRect ? dstRect->top : 0);
            // The lower bounds need no test, as x and y never lie before dstRect's corner.
            // Destination pixels past the source rectangle keep their value.
            if (sx < s.right && sy < s.bottom)
                *PixelAt(*dst, x, y) = Read(*src, sx, sy);
        }
    return 0;
}

int32_t SampleNearest(EffectRef, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    *out = Read(*sampling->source, x >> 16, y >> 16);
    return 0;
}

// Bilinear between the four pixels around the position, on straight
// channels, with 8-bit weights.
int32_t SampleBilinear(EffectRef, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    // The shift rounds down for negative positions too: -0.5 is -32768, giving x0 = -1 and fx =
    // 128, so weights stay continuous across zero.
    const int64_t x0 = x >> 16, y0 = y >> 16;
    const int32_t fx = (x >> 8) & 0xff, fy = (y >> 8) & 0xff;
    Pixel8 p[4] = {Read(*sampling->source, x0, y0), Read(*sampling->source, x0 + 1, y0),
                   Read(*sampling->source, x0, y0 + 1), Read(*sampling->source, x0 + 1, y0 + 1)};
    // The weights add up to 65536, so the sum fits 32 bits and the shift by 16 brings it back to
    // 0..255. Halfway between 255 and 0 in x: 255 * 32768 >> 16 = 127.
    const int32_t w[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
    for (int c = 0; c < 4; ++c) {
        int32_t sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += Channel(p[i], c) * w[i];
        Channel(*out, c) = static_cast<uint8_t>(sum >> 16);
    }
    return 0;
}

// Straight-alpha source over destination.
Pixel8 Over(Pixel8 s, Pixel8 d) {
    // The share of the destination that still shows. Source alpha 128 over opaque gives da = 127
    // and a = 255; red 200 over 100 becomes (200 * 128 + 100 * 127) / 255 = 150.
    const int32_t da = d.alpha * (255 - s.alpha) / 255;
    const int32_t a = s.alpha + da;
    // Both pixels are fully transparent, and the division by a below would be by zero.
    if (a == 0)
        return Pixel8{0, 0, 0, 0};
    Pixel8 r{static_cast<uint8_t>(a), 0, 0, 0};
    for (int c = 1; c < 4; ++c)
        Channel(r, c) = static_cast<uint8_t>((Channel(s, c) * s.alpha + Channel(d, c) * da) / a);
    return r;
}

int32_t Transfer(EffectRef, int32_t, int32_t, int32_t, const HostRect *srcRect, const PixelWorld *src,
                 const CompositeMode *, const void *, int32_t destX, int32_t destY, PixelWorld *dst) {
    for (int32_t y = srcRect->top; y < srcRect->bottom; ++y)
        for (int32_t x = srcRect->left; x < srcRect->right; ++x) {
            const int64_t dx = int64_t{destX} + x - srcRect->left, dy = int64_t{destY} + y - srcRect->top;
            if (dx < 0 || dy < 0 || dx >= dst->width || dy >= dst->height)
                continue;
            Pixel8 &d = *PixelAt(*dst, static_cast<int32_t>(dx), static_cast<int32_t>(dy));
            d = Over(Read(*src, x, y), d);
        }
    return 0;
}

// Box blur of radius floor(radius) along the direction the flags name,
// outside pixels counting as transparent black.
int32_t BoxBlur(HostInput *, HostOutput *, const int32_t *, uint32_t flags, PixelWorld *world,
                double radius) {
    const int32_t r = static_cast<int32_t>(std::min(radius, 64.0));
    const bool horizontal = (flags & BLUR_HORIZONTAL) != 0;
    // Unless every bit of BLUR_ALL_CHANNELS is set, only alpha is blurred.
    const int channels = (flags & BLUR_ALL_CHANNELS) == BLUR_ALL_CHANNELS ? 4 : 1;
    const int32_t lines = horizontal ? world->height : world->width;
    const int32_t length = horizontal ? world->width : world->height;
    std::vector<Pixel8> line(static_cast<size_t>(length));
    for (int32_t l = 0; l < lines; ++l) {
        auto at = [&](int32_t i) -> Pixel8 & {
            return horizontal ? *PixelAt(*world, i, l) : *PixelAt(*world, l, i);
        };
        // The sums need the unblurred line, which writing through at() overwrites pixel by pixel.
        for (int32_t i = 0; i < length; ++i)
            line[static_cast<size_t>(i)] = at(i);
        for (int32_t i = 0; i < length; ++i)
            for (int c = 0; c < channels; ++c) {
                int32_t sum = 0;
                for (int32_t k = i - r; k <= i + r; ++k)
                    if (k >= 0 && k < length)
                        sum += Channel(line[static_cast<size_t>(k)], c);
                // The divisor stays the full box width at the edges, which therefore fade: with r
                // = 1, a line of 255s starts with 510 / 3 = 170.
                Channel(at(i), c) = static_cast<uint8_t>(sum / (2 * r + 1));
            }
    }
    return 0;
}

} // namespace

TestWorld::TestWorld(int32_t width, int32_t height)
    : pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), Pixel8{0, 0, 0, 0}) {
    // world_ keeps a raw pointer into pixels_, so the vector must never be resized; copying is
    // deleted for the same reason.
    world_ = PixelWorld{width, height, int64_t{width} * 4, pixels_.data(), nullptr};
}

std::vector<uint8_t> TestWorld::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(pixels_.size() * 4);
    // Written by channel name, so the byte order does not depend on Pixel8's layout.
    for (const Pixel8 &p : pixels_)
        out.insert(out.end(), {p.alpha, p.red, p.green, p.blue});
    return out;
}

void TestWorld::fill(Pixel8 value) {
    std::fill(pixels_.begin(), pixels_.end(), value);
}

void InstallPixelOps(RecordingHost &host, Sampler sampler) {
    host.hooks.fillWorld = Fill;
    host.hooks.copyWorld = Copy;
    host.hooks.sampleSubpixel = sampler == Sampler::Nearest ? SampleNearest : SampleBilinear;
    host.hooks.transferRect = Transfer;
    host.hooks.blurPass = BoxBlur;
}
