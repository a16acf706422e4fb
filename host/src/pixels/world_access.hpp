// world_access.hpp - checks, addressing and clipping shared by the pixel services.
//
// Every service validates the world records it is handed (they come from a
// module) with usableWorld, and turns rectangles into clipped 64-bit spans
// so that no arithmetic on module-supplied coordinates can overflow.
#pragma once

#include "host_interface.h"

#include <algorithm>
#include <cstdint>

namespace penumbrascope::host::pixels {

// A clipped rectangle: left/top inclusive, right/bottom exclusive.
struct Span {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
};

// True when the record describes pixels the services may address.
inline bool usableWorld(const PixelWorld *world) {
    if (world == nullptr || world->width < 0 || world->height < 0)
        return false;
    if (world->width == 0 || world->height == 0)
        return true;
    return world->data != nullptr && world->rowBytes >= int64_t{world->width} * 4;
}

inline Span wholeWorld(const PixelWorld &world) {
    return {0, 0, world.width, world.height};
}

// `rect` (null = the whole world) clipped to the world.
inline Span clipToWorld(const HostRect *rect, const PixelWorld &world) {
    if (rect == nullptr)
        return wholeWorld(world);
    Span s{rect->left, rect->top, rect->right, rect->bottom};
    s.left = std::max<int64_t>(s.left, 0);
    s.top = std::max<int64_t>(s.top, 0);
    s.right = std::min<int64_t>(s.right, world.width);
    s.bottom = std::min<int64_t>(s.bottom, world.height);
    return s;
}

inline Pixel8 *rowOf(const PixelWorld &world, int64_t y) {
    return reinterpret_cast<Pixel8 *>(reinterpret_cast<uint8_t *>(world.data) + y * world.rowBytes);
}

} // namespace penumbrascope::host::pixels
