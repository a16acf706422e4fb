// scoped_world.hpp - a host-made PixelWorld given back when it goes out of scope.
#pragma once

#include "pixels/pixel_ops.hpp"

namespace penumbrascope::host {

class ScopedWorld {
  public:
    // Worlds are made, counted and given back under `effect` (may be null).
    explicit ScopedWorld(HostEffect *effect) : effect_(effect) {}
    ~ScopedWorld() { reset(); }
    ScopedWorld(const ScopedWorld &) = delete;
    ScopedWorld &operator=(const ScopedWorld &) = delete;

    PixelWorld *get() { return &world_; }
    const PixelWorld &operator*() const { return world_; }
    void reset() {
        if (!borrowed_ && (world_.data != nullptr || world_.hostPrivate != nullptr))
            pixels::disposeWorld(effect_, &world_);
        world_ = {};
        borrowed_ = false;
    }
    // Takes over a world that newWorld made under this scope's effect.
    void adopt(const PixelWorld &world) {
        reset();
        world_ = world;
    }
    // Stands for a world someone else owns and gives back: reset forgets it.
    void borrow(const PixelWorld &world) {
        reset();
        world_ = world;
        borrowed_ = true;
    }
    // Hands the world over to the caller, who gives it back with
    // disposeWorld(nullptr, ...): it no longer counts as live in the effect.
    PixelWorld release() {
        const PixelWorld world = world_;
        if (effect_ != nullptr && (world.data != nullptr || world.hostPrivate != nullptr))
            effect_->liveWorlds.fetch_sub(1, std::memory_order_relaxed);
        world_ = {};
        return world;
    }

  private:
    HostEffect *effect_;
    PixelWorld world_{};
    bool borrowed_ = false;
};

} // namespace penumbrascope::host
