// test_worlds.hpp - small worlds for the pixel service tests.
//
// OwnedWorld holds a world made by newWorld and disposes of it. Worlds are
// filled from a seeded generator with the faults the services must not
// have in mind: junk colour under zero alpha, every alpha level, odd sizes.
#pragma once

#include "pixel_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

namespace penumbrascope::host::pixels::testing {

class OwnedWorld {
  public:
    OwnedWorld(int32_t width, int32_t height, EffectRef effect = nullptr) : effect_(effect) {
        code_ = newWorld(effect, width, height, 0, &world_);
    }
    ~OwnedWorld() { disposeWorld(effect_, &world_); }
    OwnedWorld(const OwnedWorld &) = delete;
    OwnedWorld &operator=(const OwnedWorld &) = delete;

    int32_t code() const { return code_; }
    PixelWorld *get() { return &world_; }
    const PixelWorld *get() const { return &world_; }
    PixelWorld *operator->() { return &world_; }
    const PixelWorld *operator->() const { return &world_; }
    Pixel8 &at(int32_t x, int32_t y) {
        return reinterpret_cast<Pixel8 *>(reinterpret_cast<uint8_t *>(world_.data) + y * world_.rowBytes)[x];
    }
    const Pixel8 &at(int32_t x, int32_t y) const {
        return reinterpret_cast<const Pixel8 *>(reinterpret_cast<const uint8_t *>(world_.data) +
                                                y * world_.rowBytes)[x];
    }

  private:
    EffectRef effect_;
    PixelWorld world_{};
    int32_t code_;
};

// Random pixels: about a third fully transparent with junk colour, a third
// opaque, the rest partly transparent.
inline void fillRandom(OwnedWorld &w, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 2);
    for (int32_t y = 0; y < w->height; ++y)
        for (int32_t x = 0; x < w->width; ++x) {
            const int k = kind(rng);
            const int a = k == 0 ? 0 : k == 1 ? 255 : byte(rng);
            w.at(x, y) = Pixel8{uint8_t(a), uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
        }
}

inline bool samePixel(const Pixel8 &a, const Pixel8 &b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline std::string show(const Pixel8 &p) {
    std::ostringstream s;
    s << '(' << int(p.alpha) << ',' << int(p.red) << ',' << int(p.green) << ',' << int(p.blue) << ')';
    return s.str();
}

// True when every pixel of a and b is the same (sizes must match).
inline ::testing::AssertionResult sameWorlds(const OwnedWorld &a, const OwnedWorld &b) {
    if (a->width != b->width || a->height != b->height)
        return ::testing::AssertionFailure() << "sizes differ";
    for (int32_t y = 0; y < a->height; ++y)
        for (int32_t x = 0; x < a->width; ++x)
            if (!samePixel(a.at(x, y), b.at(x, y)))
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") " << show(a.at(x, y))
                                                     << " vs " << show(b.at(x, y));
    return ::testing::AssertionSuccess();
}

} // namespace penumbrascope::host::pixels::testing
