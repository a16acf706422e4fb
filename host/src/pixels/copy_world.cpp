// copy_world.cpp - CopyWorld: copies one area of a world into another, unchanged.
//
// The two areas are aligned at their top-left corners and the common size is
// copied. Clipping against both worlds trims the two areas together, so a
// pixel never moves relative to its unclipped place. When source and
// destination share pixels, rows are copied with memmove in an order that
// never overwrites a row before it is read.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <algorithm>
#include <cstring>

namespace penumbrascope::host::pixels {

namespace {

Span rectOrWhole(const HostRect *rect, const PixelWorld &world) {
    return rect != nullptr ? Span{rect->left, rect->top, rect->right, rect->bottom} : wholeWorld(world);
}

} // namespace

int32_t copyWorld(EffectRef effect, const PixelWorld *src, PixelWorld *dst, const HostRect *srcRect,
                  const HostRect *dstRect) {
    if (!usableWorld(src) || !usableWorld(dst))
        return kErrBadArgument;
    Span from = rectOrWhole(srcRect, *src);
    Span to = rectOrWhole(dstRect, *dst);
    if (from.empty() || to.empty())
        return ERR_NONE;
    // Common size, then trim both areas where either leaves its world.
    int64_t w = std::min(from.width(), to.width());
    int64_t h = std::min(from.height(), to.height());
    int64_t skipX = std::max<int64_t>({0, -from.left, -to.left});
    int64_t skipY = std::max<int64_t>({0, -from.top, -to.top});
    from.left += skipX;
    to.left += skipX;
    from.top += skipY;
    to.top += skipY;
    w = std::min({w - skipX, int64_t{src->width} - from.left, int64_t{dst->width} - to.left});
    h = std::min({h - skipY, int64_t{src->height} - from.top, int64_t{dst->height} - to.top});
    if (w <= 0 || h <= 0)
        return ERR_NONE;

    const size_t rowBytes = static_cast<size_t>(w) * sizeof(Pixel8);
    if (src->data == dst->data) {
        // Same pixels: copy sequentially, bottom-up when moving down.
        const bool downwards = to.top > from.top;
        for (int64_t i = 0; i < h; ++i) {
            int64_t r = downwards ? h - 1 - i : i;
            std::memmove(rowOf(*dst, to.top + r) + to.left, rowOf(*src, from.top + r) + from.left, rowBytes);
        }
        return ERR_NONE;
    }
    parallelChunks(effectThreads(effect), h, rowGrain(w), [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
            std::memmove(rowOf(*dst, to.top + r) + to.left, rowOf(*src, from.top + r) + from.left, rowBytes);
    });
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
