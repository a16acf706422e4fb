// transfer_rect.cpp - TransferRect: straight-alpha "over" compositing with opacity.
//
// With the source alpha scaled by the opacity o, s = sa * o (in 1/65025ths),
// the exact result of source over destination is, in 1/(255 * 65025)ths:
//   alpha  An = s * 255 + da * (65025 - s)
//   colour Cn = sc * s * 255 + dc * da * (65025 - s)   (premultiplied)
// so the stored alpha is An / 65025 and the straight colour Cn / An, each
// rounded to nearest (halves up) in integer arithmetic. A transparent source
// leaves the destination as it is; an opaque one replaces it.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <algorithm>

namespace penumbrascope::host::pixels {

namespace {

inline void over(const Pixel8 &src, uint32_t opacity, Pixel8 &dst) {
    const uint32_t s = uint32_t{src.alpha} * opacity;
    if (s == 0)
        return;
    if (s == 65025u) {
        dst = src;
        return;
    }
    const uint64_t keep = uint64_t{dst.alpha} * (65025u - s);
    const uint64_t an = uint64_t{s} * 255u + keep;
    const uint64_t s255 = uint64_t{s} * 255u;
    auto channel = [&](uint8_t sc, uint8_t dc) {
        const uint64_t cn = sc * s255 + dc * keep;
        return static_cast<uint8_t>((2 * cn + an) / (2 * an));
    };
    dst.red = channel(src.red, dst.red);
    dst.green = channel(src.green, dst.green);
    dst.blue = channel(src.blue, dst.blue);
    dst.alpha = static_cast<uint8_t>((2 * an + 65025u) / (2 * 65025u));
}

} // namespace

int32_t transferRect(EffectRef effect, int32_t /*quality*/, int32_t /*modeWord*/, int32_t /*field*/,
                     const HostRect *srcRect, const PixelWorld *src, const CompositeMode *mode,
                     const void *mask, int32_t destX, int32_t destY, PixelWorld *dst) {
    if (!usableWorld(src) || !usableWorld(dst) || mode == nullptr)
        return kErrBadArgument;
    if (mode->transferMode != TRANSFER_OVER || mode->colorOnly != 0 || mask != nullptr)
        return kErrBadArgument;

    // Source area clipped to src, its place in dst moved along, then both
    // trimmed to dst.
    const Span asked = srcRect != nullptr ? Span{srcRect->left, srcRect->top, srcRect->right, srcRect->bottom}
                                          : wholeWorld(*src);
    Span from = clipToWorld(srcRect, *src);
    int64_t toX = int64_t{destX} + (from.left - asked.left);
    int64_t toY = int64_t{destY} + (from.top - asked.top);
    const int64_t skipX = std::max<int64_t>(0, -toX);
    const int64_t skipY = std::max<int64_t>(0, -toY);
    from.left += skipX;
    from.top += skipY;
    toX += skipX;
    toY += skipY;
    const int64_t w = std::min(from.width(), int64_t{dst->width} - toX);
    const int64_t h = std::min(from.height(), int64_t{dst->height} - toY);
    if (w <= 0 || h <= 0)
        return ERR_NONE;

    const uint32_t opacity = mode->opacity;
    if (opacity == 0)
        return ERR_NONE;
    parallelChunks(effectThreads(effect), h, rowGrain(w), [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            const Pixel8 *in = rowOf(*src, from.top + r) + from.left;
            Pixel8 *outRow = rowOf(*dst, toY + r) + toX;
            for (int64_t i = 0; i < w; ++i)
                over(in[i], opacity, outRow[i]);
        }
    });
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
