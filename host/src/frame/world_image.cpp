// world_image.cpp - WorldImage: an image in the host's pixel layout, the
// run conversions between that layout and packed R, G, B, A, and giving
// back the pixel memory kept for later renders.
//
// Its pixels are a world from newWorld, so a render takes a layer in and
// hands an output out without converting or copying pixels.
#include "frame/world_image.hpp"

#include "host_effect.hpp"
#include "penumbrascope/platform/pixel_order.hpp"
#include "pixels/block_cache.hpp"
#include "pixels/pixel_ops.hpp"

#include <new>

namespace penumbrascope {

using namespace host;

WorldImage::Impl::~Impl() {
    pixels::disposeWorld(nullptr, &world);
}

WorldImage::WorldImage() = default;

WorldImage::WorldImage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    refresh();
}
WorldImage::~WorldImage() = default;

WorldImage::WorldImage(WorldImage &&other) noexcept : impl_(std::move(other.impl_)) {
    refresh();
    other.refresh();
}

WorldImage &WorldImage::operator=(WorldImage &&other) noexcept {
    if (this != &other) {
        impl_ = std::move(other.impl_);
        refresh();
        other.refresh();
    }
    return *this;
}

void WorldImage::refresh() {
    const PixelWorld *w = impl_ ? &impl_->world : nullptr;
    data_ = w != nullptr ? reinterpret_cast<uint8_t *>(w->data) : nullptr;
    width_ = data_ != nullptr ? w->width : 0;
    height_ = data_ != nullptr ? w->height : 0;
    rowBytes_ = data_ != nullptr ? static_cast<size_t>(w->rowBytes) : 0;
}

Status WorldImage::make(int32_t width, int32_t height, WorldImage &image, uint64_t maxBytes) {
    image = WorldImage();
    if (width <= 0 || height <= 0)
        return Status::error(pixels::kErrBadArgument, "an image of " + std::to_string(width) + " x " +
                                                          std::to_string(height) + " pixels has no pixels");
    HostEffect limits;
    limits.maxWorldBytes = maxBytes;
    PixelWorld world{};
    if (pixels::newWorld(&limits, width, height, 0, &world) != ERR_NONE)
        return Status::error(ERR_OUT_OF_MEMORY, "an image of " + std::to_string(width) + " x " +
                                                    std::to_string(height) +
                                                    " pixels does not fit in memory or in the limit of " +
                                                    std::to_string(maxBytes) + " bytes");
    try {
        adoptWorld(world, image);
    } catch (const std::bad_alloc &) {
        return Status::error(ERR_OUT_OF_MEMORY, "out of memory");
    }
    return {};
}

void releaseKeptMemory() {
    pixels::freeCachedBlocks();
}

void argbFromRgba(const uint8_t *rgba, uint8_t *argb, size_t pixels) {
    platform::argbRowFromRgba(rgba, argb, pixels);
}

void rgbaFromArgb(const uint8_t *argb, uint8_t *rgba, size_t pixels) {
    platform::rgbaRowFromArgb(argb, rgba, pixels);
}

namespace host {

void adoptWorld(const PixelWorld &world, WorldImage &image) {
    std::unique_ptr<WorldImage::Impl> impl;
    try {
        impl = std::make_unique<WorldImage::Impl>();
    } catch (const std::bad_alloc &) {
        PixelWorld lost = world;
        pixels::disposeWorld(nullptr, &lost);
        throw;
    }
    impl->world = world;
    image = WorldImage(std::move(impl));
}

PixelWorld releaseWorld(WorldImage &image) {
    PixelWorld world{};
    if (WorldImage::Impl *impl = image.impl()) {
        world = impl->world;
        impl->world = {};
    }
    image = WorldImage();
    return world;
}

PixelWorld viewWorld(const WorldImage &image) {
    const WorldImage::Impl *impl = image.impl();
    return impl != nullptr ? impl->world : PixelWorld{};
}

} // namespace host

} // namespace penumbrascope
