// render_bench.cpp - a whole render in process, through the host library's
// public API and the real module, set against the machine-limit kernels
// measured in the same binary.
//
// The setting: a 3840x2160 layer, light (W/2, H/4), "Projection Distance" 50,
// "Softness" 20 (blur radius 10), black shadow at "Opacity" 50, regular mode.
// BM_Render reports `limit_ms`, the sum of the box blur and the fused
// gather + composite limit kernels at the same thread count (best of five
// runs, measured just before), and `x_limit`, the render's time as a multiple
// of that sum. The limit kernels also run as benchmarks of their own.
#include "limit_kernels.hpp"
#include "penumbrascope/host.hpp"
#include "synthetic_layers.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
    return ps::Module::load(PENUMBRASCOPE_MODULE_PATH, {}, status);
}

// The benchmark setting on a fresh effect; `softness` as the control shows it.
std::unique_ptr<ps::Effect> makeEffect(ps::Module &module, int32_t width, int32_t height, double softness,
                                       ps::Status &status) {
    std::unique_ptr<ps::Effect> effect = module.createEffect(0, status);
    if (!effect) {
        return nullptr;
    }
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
        if (!status) {
            return nullptr;
        }
    }
    return effect;
}

// Inputs of the limit kernels, made from the same layer.
struct LimitScene {
    std::vector<uint8_t> alpha, blurred, argb, out;
    ps::bench::GatherScene gather;

    explicit LimitScene(const ps::Image &image) {
        const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        alpha.resize(pixels);
        argb.resize(pixels * 4);
        out.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *p = &image.rgba[i * 4];
            alpha[i] = p[3];
            argb[i * 4 + 0] = p[3];
            argb[i * 4 + 1] = p[0];
            argb[i * 4 + 2] = p[1];
            argb[i * 4 + 3] = p[2];
        }
        blurred = alpha;
        gather.alpha = blurred.data();
        gather.layer = argb.data();
        gather.out = out.data();
        gather.width = image.width;
        gather.height = image.height;
        gather.lightX = static_cast<float>(image.width) / 2.0f;
        gather.lightY = static_cast<float>(image.height) / 4.0f;
        gather.projection = 0.5f;
        gather.opacity = 128;
    }
    void blur(int threads) {
        std::memcpy(blurred.data(), alpha.data(), alpha.size());
        ps::bench::limitBoxBlurAlpha(blurred.data(), gather.width, gather.height, threads);
    }
    void composite(int threads) { ps::bench::limitGatherComposite(gather, threads); }
};

template <class F> double bestSeconds(int runs, F &&f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

LayerKind kindOf(const benchmark::State &state) {
    return state.range(0) == 0 ? LayerKind::Flat : LayerKind::Textured;
}

// range(0): 0 flat, 1 textured; range(1): threads (0: all); range(2): softness.
void BM_Render(benchmark::State &state) {
    const ps::Image &input = layer(kindOf(state));
    const int threads = static_cast<int>(state.range(1));
    ps::Status status;
    auto module = loadModule(status);
    auto effect =
        module ? makeEffect(*module, input.width, input.height, static_cast<double>(state.range(2)), status)
               : nullptr;
    if (!effect) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    ps::RenderSettings settings;
    settings.threads = threads;
    ps::RenderResult result;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        status = effect->render(input, settings, result);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!status) {
            state.SkipWithError(status.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.image.rgba.data());
    }
    LimitScene scene(input);
    const double limit =
        bestSeconds(5, [&] { scene.blur(threads); }) + bestSeconds(5, [&] { scene.composite(threads); });
    state.counters["limit_ms"] = limit * 1e3;
    state.counters["x_limit"] = seconds / static_cast<double>(state.iterations()) / limit;
}

void BM_LimitCopy(benchmark::State &state) {
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        ps::bench::limitCopy(dst.data(), src.data(), bytes, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes) * 2);
}

void BM_LimitGatherComposite(benchmark::State &state) {
    LimitScene scene(layer(LayerKind::Textured));
    scene.blur(0);
    for (auto _ : state) {
        scene.composite(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(scene.out.data());
    }
}

void BM_LimitBoxBlur(benchmark::State &state) {
    LimitScene scene(layer(LayerKind::Textured));
    for (auto _ : state) {
        scene.blur(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(scene.blurred.data());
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
        if (effect) {
            status = effect->render(input, {}, result);
        }
        if (!status) {
            state.SkipWithError(status.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.image.rgba.data());
    }
}

} // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"textured", "threads", "softness"})
    ->ArgsProduct({{0, 1}, {1, 0}, {20}})
    // Blur cost against radius: radius 2 and the largest the control allows (50).
    ->Args({1, 0, 4})
    ->Args({1, 0, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LimitCopy)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LimitGatherComposite)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LimitBoxBlur)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartupRender64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
