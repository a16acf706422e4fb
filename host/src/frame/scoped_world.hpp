// scoped_world.hpp - a host-made PixelWorld given back when it goes out of scope.
#pragma once

#include "pixels/pixel_ops.hpp"

namespace penumbrascope::host {

class ScopedWorld {
  public:
    explicit ScopedWorld(HostEffect *effect) : effect_(effect) {}
    ~ScopedWorld() { reset(); }
    ScopedWorld(const ScopedWorld &) = delete;
    ScopedWorld &operator=(const ScopedWorld &) = delete;

    PixelWorld *get() { return &world_; }
    const PixelWorld &operator*() const { return world_; }
    void reset() {
        if (world_.data != nullptr || world_.hostPrivate != nullptr)
            pixels::disposeWorld(effect_, &world_);
        world_ = {};
    }

  private:
    HostEffect *effect_;
    PixelWorld world_{};
};

} // namespace penumbrascope::host
