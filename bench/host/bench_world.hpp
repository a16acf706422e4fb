// bench_world.hpp - a world made from the benchmark layer, disposed on scope exit.
#pragma once

#include "bench_layer.hpp"
#include "host_effect.hpp"
#include "pixel_ops.hpp"

#include <cstdlib>

namespace penumbrascope::bench {

class BenchWorld {
  public:
    // A world of the given size; with `layer`, filled from makeLayer.
    BenchWorld(EffectRef effect, int32_t width, int32_t height, bool layer) : effect_(effect) {
        namespace px = host::pixels;
        int32_t code;
        if (layer) {
            const std::vector<uint8_t> rgba = makeLayer(width, height);
            code = px::worldFromRgba(effect, rgba.data(), rgba.size(), width, height, &world_);
        } else {
            code = px::newWorld(effect, width, height, 0, &world_);
            if (code == ERR_NONE)
                code = px::fillWorld(effect, nullptr, nullptr, &world_);
        }
        if (code != ERR_NONE)
            std::abort();
    }
    ~BenchWorld() { host::pixels::disposeWorld(effect_, &world_); }
    BenchWorld(const BenchWorld &) = delete;
    BenchWorld &operator=(const BenchWorld &) = delete;
    PixelWorld *get() { return &world_; }

  private:
    EffectRef effect_;
    PixelWorld world_{};
};

} // namespace penumbrascope::bench
