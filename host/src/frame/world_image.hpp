// world_image.hpp - what a WorldImage holds: one world made by newWorld.
//
// The world is counted under no effect and given back with
// disposeWorld(nullptr, ...), so it can outlive the render that made it or
// become the layer of a render that did not.
#pragma once

#include "host_interface.h"
#include "penumbrascope/host.hpp"

namespace penumbrascope {

struct WorldImage::Impl {
    PixelWorld world{};
    Impl() = default;
    ~Impl();
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
};

namespace host {

// Moves a world (made by newWorld, counted under no effect) into `image`,
// which gives it back when it is done. Should that run out of memory, the
// world is given back at once and std::bad_alloc thrown.
void adoptWorld(const PixelWorld &world, WorldImage &image);

// Takes the world out of `image`, leaving it empty.
PixelWorld releaseWorld(WorldImage &image);

// The world `image` holds, left with it (a zeroed world when it is empty).
PixelWorld viewWorld(const WorldImage &image);

} // namespace host

} // namespace penumbrascope
