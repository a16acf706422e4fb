// pixel_services_bench.cpp - each pixel service at 3840 x 2160.
#include "bench_common.hpp"
#include "bench_world.hpp"

#include <vector>

namespace penumbrascope::bench {
namespace {

namespace px = host::pixels;
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

void BM_FillWorld(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    BenchWorld w(&effect, kWidth, kHeight, false);
    for (auto _ : state)
        px::fillWorld(&effect, nullptr, nullptr, w.get());
    countPixels(state, kPixels);
}
BENCHMARK(BM_FillWorld)->Apply(oneAndAllThreads);

void BM_CopyWorld(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    BenchWorld src(&effect, kWidth, kHeight, true), dst(&effect, kWidth, kHeight, false);
    for (auto _ : state)
        px::copyWorld(&effect, src.get(), dst.get(), nullptr, nullptr);
    countPixels(state, kPixels);
}
BENCHMARK(BM_CopyWorld)->Apply(oneAndAllThreads);

void BM_NewDisposeWorld(benchmark::State &state) {
    for (auto _ : state) {
        PixelWorld w{};
        px::newWorld(nullptr, kWidth, kHeight, 0, &w);
        benchmark::DoNotOptimize(w.data);
        px::disposeWorld(nullptr, &w);
    }
}
BENCHMARK(BM_NewDisposeWorld)->Unit(benchmark::kMicrosecond);

void BM_TransferRect(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    BenchWorld src(&effect, kWidth, kHeight, true), dst(&effect, kWidth, kHeight, false);
    const Pixel8 shadow{128, 0, 0, 0};
    const CompositeMode mode{TRANSFER_OVER, 255, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        px::fillWorld(&effect, &shadow, nullptr, dst.get());
        state.ResumeTiming();
        px::transferRect(&effect, 0, 1, 0, nullptr, src.get(), &mode, nullptr, 0, 0, dst.get());
    }
    countPixels(state, kPixels);
}
BENCHMARK(BM_TransferRect)->Apply(oneAndAllThreads);

// Horizontal and vertical pass, as the render runs them.
void BM_BlurPass(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    HostInput in{};
    in.effectRef = &effect;
    const double radius = double(state.range(1));
    const uint32_t channels = uint32_t(state.range(2));
    BenchWorld w(&effect, kWidth, kHeight, true);
    const int32_t h[3] = {33, 45, 99}, v[3] = {45, 66, 99};
    for (auto _ : state) {
        px::blurPass(&in, nullptr, h, BLUR_HORIZONTAL | channels, w.get(), radius);
        px::blurPass(&in, nullptr, v, BLUR_VERTICAL | channels, w.get(), radius);
    }
    countPixels(state, kPixels);
}
BENCHMARK(BM_BlurPass)
    ->ArgNames({"threads", "radius", "channels"})
    ->ArgsProduct({{1, 0}, {2, 10, 100}, {BLUR_ALPHA_ONLY}})
    ->Args({1, 10, BLUR_ALL_CHANNELS})
    ->Args({0, 10, BLUR_ALL_CHANNELS})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int32_t writePixel(void *, int32_t x, int32_t y, Pixel8 *, Pixel8 *out) {
    *out = Pixel8{uint8_t(x), uint8_t(y), 0, 0};
    return ERR_NONE;
}

void BM_IteratePixels(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    HostInput in{};
    in.effectRef = &effect;
    BenchWorld w(&effect, kWidth, kHeight, false);
    for (auto _ : state)
        px::iteratePixels(&in, 0, kHeight, nullptr, nullptr, nullptr, writePixel, w.get());
    countPixels(state, kPixels);
}
BENCHMARK(BM_IteratePixels)->Apply(oneAndAllThreads);

// The sampler alone over the blurred layer, along the render's sample
// positions (the layer scaled x 2 about the light), one thread.
void BM_SampleSubpixel(benchmark::State &state) {
    HostEffect effect;
    HostInput in{};
    in.effectRef = &effect;
    BenchWorld w(&effect, kWidth, kHeight, true);
    px::blurPass(&in, nullptr, nullptr, 0x41, w.get(), 10.0);
    px::blurPass(&in, nullptr, nullptr, 0x21, w.get(), 10.0);
    const SamplingBlock block{w.get(), 0, 0};
    const int32_t rows = 64;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (int32_t y = 0; y < rows; ++y) {
            const int32_t row = y * (kHeight / rows);
            for (int32_t x = 0; x < kWidth; ++x) {
                const Fixed sx = Fixed((x + (kWidth / 2.0f - x) * 0.5f) * 65536.0);
                const Fixed sy = Fixed((row + (kHeight / 4.0f - row) * 0.5f) * 65536.0);
                Pixel8 p{};
                px::sampleSubpixel(&effect, sx, sy, &block, &p);
                sum += p.alpha + p.red;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    countPixels(state, int64_t(rows) * kWidth);
}
BENCHMARK(BM_SampleSubpixel)->Unit(benchmark::kMillisecond);

void BM_RgbaConversions(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    const std::vector<uint8_t> rgba = makeLayer(kWidth, kHeight);
    std::vector<uint8_t> back(rgba.size());
    for (auto _ : state) {
        PixelWorld w{};
        px::worldFromRgba(&effect, rgba.data(), rgba.size(), kWidth, kHeight, &w);
        px::rgbaFromWorld(&effect, &w, back.data(), back.size());
        px::disposeWorld(&effect, &w);
    }
    countPixels(state, kPixels);
}
BENCHMARK(BM_RgbaConversions)->Apply(oneAndAllThreads);

void BM_DownscaleWorld(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    BenchWorld src(&effect, kWidth, kHeight, true);
    for (auto _ : state) {
        PixelWorld half{};
        px::downscaleWorld(&effect, src.get(), 2, &half);
        px::disposeWorld(&effect, &half);
    }
    countPixels(state, kPixels);
}
BENCHMARK(BM_DownscaleWorld)->Apply(oneAndAllThreads);

} // namespace
} // namespace penumbrascope::bench
