// render_bench.cpp - a whole render in process, through the host library's
// public API and the real module, set against the machine-limit kernels
// measured side by side in the same run.
//
// The setting: a 3840x2160 layer, light (W/2, H/4), "Projection Distance" 50,
// "Softness" 20 (blur radius 10), black shadow at "Opacity" 50, regular mode.
// Each iteration of BM_Render renders once and then runs the limit kernels
// once (blur, gather + composite, frame copy) at the same thread count, so
// that both see the same machine load; the counters are the best of the
// iterations: `render_ms`, `limit_ms` (the sum of the kernels' bests) and
// `x_limit`, the render's time as a multiple of that sum. The kernels are
// checked against their references before anything is timed.
// BM_RenderWorld does the same through WorldImage (no pixel conversion on
// the way in or out). BM_RenderScaling alternates one thread and all cores
// and reports `speedup`. BM_StartupRender64 loads the module, makes the
// effect and renders a 64x64 layer.
// PENUMBRASCOPE_BENCH_MODULE names another build of the module to load in
// place of this tree's, so that two builds can be run turn about.
#include "limit_kernels.hpp"
#include "penumbrascope/host.hpp"
#include "synthetic_layers.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ps = penumbrascope;
using ps::synthetic::LayerKind;

constexpr int32_t kWidth = 3840, kHeight = 2160;

const ps::Image &layer(LayerKind kind, int32_t width = kWidth, int32_t height = kHeight) {
    static std::map<std::tuple<LayerKind, int32_t, int32_t>, ps::Image> layers;
    const auto key = std::make_tuple(kind, width, height);
    auto it = layers.find(key);
    if (it == layers.end()) {
        ps::Image image;
        image.width = width;
        image.height = height;
        image.rgba = ps::synthetic::makeLayer(width, height, kind);
        it = layers.emplace(key, std::move(image)).first;
    }
    return it->second;
}

std::shared_ptr<ps::Module> loadModule(ps::Status &status) {
    const char *other = std::getenv("PENUMBRASCOPE_BENCH_MODULE");
    return ps::Module::load(other != nullptr && *other != '\0' ? other : PENUMBRASCOPE_MODULE_PATH, {},
                            status);
}

// The benchmark setting on a fresh effect; `softness` as the control shows it.
std::unique_ptr<ps::Effect> makeEffect(ps::Module &module, int32_t width, int32_t height, double softness,
                                       ps::Status &status) {
    std::unique_ptr<ps::Effect> effect = module.createEffect(0, status);
    if (!effect)
        return nullptr;
    const struct {
        const char *name;
        ps::ControlValue value;
    } settings[] = {
        {"Opacity", 0.5},
        {"Light Source", ps::Point{width / 2.0, height / 4.0}},
        {"Projection Distance", 50.0},
        {"Softness", softness},
        {"Shadow Color", ps::Color{0, 0, 0}},
        {"Render", 1},
    };
    for (const auto &s : settings) {
        const int control = effect->findControl(s.name);
        if (control < 0) {
            status = ps::Status::error(1, std::string("no control named ") + s.name);
            return nullptr;
        }
        status = effect->setValue(control, s.value);
        if (!status)
            return nullptr;
    }
    return effect;
}

template <class F> double seconds(F &&f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

LayerKind kindOf(const benchmark::State &state) {
    return state.range(0) == 0 ? LayerKind::Flat : LayerKind::Textured;
}

// The limit kernels on the same layer, each checked once before timing.
class Limits {
  public:
    explicit Limits(const ps::Image &image)
        : scene_(image.rgba, image.width, image.height, image.width / 2.0f, image.height / 4.0f, 0.5f, 128),
          copyFrom_(image.rgba), copyTo_(image.rgba.size()) {}

    static const std::string &failure() {
        static const std::string text = [] {
            const ps::Image &small = layer(LayerKind::Textured, 211, 127);
            return ps::bench::checkLimitKernels(small.rgba, small.width, small.height, 0);
        }();
        return text;
    }
    // One run of each kernel; keeps each one's best time.
    void run(int threads) {
        blur_ = std::min(blur_, seconds([&] { ps::bench::limitBlur(scene_, threads); }));
        gather_ = std::min(gather_, seconds([&] { ps::bench::limitGatherComposite(scene_, threads); }));
        copy_ = std::min(copy_, seconds([&] {
                             ps::bench::limitCopy(copyTo_.data(), copyFrom_.data(), copyTo_.size(), threads);
                         }));
        benchmark::DoNotOptimize(scene_.out.data());
        benchmark::DoNotOptimize(copyTo_.data());
    }
    double sum() const { return blur_ + gather_ + copy_; }
    void report(benchmark::State &state, double best) const {
        state.counters["render_ms"] = best * 1e3;
        state.counters["limit_ms"] = sum() * 1e3;
        state.counters["blur_ms"] = blur_ * 1e3;
        state.counters["gather_ms"] = gather_ * 1e3;
        state.counters["copy_ms"] = copy_ * 1e3;
        state.counters["x_limit"] = best / sum();
    }

  private:
    ps::bench::LimitScene scene_;
    std::vector<uint8_t> copyFrom_, copyTo_;
    double blur_ = 1e30, gather_ = 1e30, copy_ = 1e30;
};

// The layer in the host's layout.
ps::WorldImage worldImageOf(const ps::Image &image) {
    ps::WorldImage world;
    if (ps::WorldImage::make(image.width, image.height, world).ok())
        for (int32_t y = 0; y < image.height; ++y)
            ps::argbFromRgba(&image.rgba[size_t(y) * size_t(image.width) * 4], world.row(y),
                             static_cast<size_t>(image.width));
    return world;
}

// One render of `input`, through WorldImage when `world` (the layer made
// untimed): its time in seconds, its status in `status`.
double timedRender(benchmark::State &state, const ps::Effect &effect, const ps::Image &input,
                   const ps::RenderSettings &settings, bool world, ps::Status &status) {
    if (world) {
        state.PauseTiming();
        ps::WorldImage given = worldImageOf(input);
        state.ResumeTiming();
        ps::WorldResult result;
        const double s = seconds([&] { status = effect.render(std::move(given), settings, result); });
        benchmark::DoNotOptimize(result.image.row(0));
        return s;
    }
    ps::RenderResult result;
    const double s = seconds([&] { status = effect.render(input, settings, result); });
    benchmark::DoNotOptimize(result.image.rgba.data());
    return s;
}

// range(0): 0 flat, 1 textured; range(1): threads (0: all); range(2): 1 to
// render through WorldImage.
void BM_Render(benchmark::State &state) {
    if (!Limits::failure().empty()) {
        state.SkipWithError(Limits::failure().c_str());
        return;
    }
    const ps::Image &input = layer(kindOf(state));
    const int threads = static_cast<int>(state.range(1));
    const bool world = state.range(2) != 0;
    ps::Status status;
    auto module = loadModule(status);
    auto effect = module ? makeEffect(*module, input.width, input.height, 20, status) : nullptr;
    if (!effect) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    ps::RenderSettings settings;
    settings.threads = threads;
    Limits limits(input);
    double best = 1e30;
    for (auto _ : state) {
        best = std::min(best, timedRender(state, *effect, input, settings, world, status));
        if (!status) {
            state.SkipWithError(status.message.c_str());
            return;
        }
        state.PauseTiming();
        limits.run(threads);
        state.ResumeTiming();
    }
    limits.report(state, best);
}

// One thread and all cores, alternately; `speedup` is the ratio of their
// bests. range(0): 1 to render through WorldImage.
void BM_RenderScaling(benchmark::State &state) {
    const ps::Image &input = layer(LayerKind::Textured);
    const bool world = state.range(0) != 0;
    ps::Status status;
    auto module = loadModule(status);
    auto effect = module ? makeEffect(*module, input.width, input.height, 20, status) : nullptr;
    if (!effect) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    double best[2] = {1e30, 1e30};
    for (auto _ : state)
        for (int i = 0; i < 2; ++i) {
            ps::RenderSettings settings;
            settings.threads = i == 0 ? 1 : 0;
            best[i] = std::min(best[i], timedRender(state, *effect, input, settings, world, status));
            if (!status) {
                state.SkipWithError(status.message.c_str());
                return;
            }
        }
    state.counters["one_ms"] = best[0] * 1e3;
    state.counters["all_ms"] = best[1] * 1e3;
    state.counters["speedup"] = best[0] / best[1];
}

// Blur cost against radius: "Softness" 4 (radius 2) and 100 (radius 50).
void BM_RenderSoftness(benchmark::State &state) {
    const ps::Image &input = layer(LayerKind::Textured);
    ps::Status status;
    auto module = loadModule(status);
    auto effect =
        module ? makeEffect(*module, input.width, input.height, double(state.range(0)), status) : nullptr;
    if (!effect) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    for (auto _ : state) {
        ps::RenderResult result;
        status = effect->render(input, {}, result);
        if (!status) {
            state.SkipWithError(status.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.image.rgba.data());
    }
}

// Start-up in process: loading the module, making the effect and rendering a
// 64x64 layer.
void BM_StartupRender64(benchmark::State &state) {
    const ps::Image &input = layer(LayerKind::Textured, 64, 64);
    for (auto _ : state) {
        ps::Status status;
        auto module = loadModule(status);
        auto effect = module ? makeEffect(*module, 64, 64, 20, status) : nullptr;
        ps::RenderResult result;
        if (effect)
            status = effect->render(input, {}, result);
        if (!status) {
            state.SkipWithError(status.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.image.rgba.data());
    }
}

} // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"textured", "threads", "world"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0}})
    ->Args({1, 1, 1})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderScaling)->ArgName("world")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderSoftness)
    ->ArgName("softness")
    ->Arg(4)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StartupRender64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
