// limit_kernels_bench.cpp - the machine-limit kernels at 3840 x 2160, each
// checked against its reference before it is timed.
#include "bench_common.hpp"
#include "bench_layer.hpp"
#include "bench_world.hpp"
#include "limit_kernels.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace penumbrascope::bench {
namespace {

// The benchmark scene with its alpha blurred once, for the composite.
LimitScene &scene() {
    // Built on the first call and then shared, so later benchmarks reuse the same buffers. The
    // blur here fills the plane the composite samples, whichever benchmark runs first.
    static LimitScene s = [] {
        LimitScene made(makeLayer(kWidth, kHeight), kWidth, kHeight, kWidth / 2.0f, kHeight / 4.0f, 0.5f,
                        128);
        limitBlur(made, 0);
        return made;
    }();
    return s;
}

// The check runs once and its result serves every caller. SkipWithError doesn't leave the
// benchmark function, so a caller must return on false.
bool checked(benchmark::State &state) {
    // The padded plane is 225 x 139, neither a multiple of 16, so the transpose's byte-by-byte
    // edges are checked along with its blocks. A width of 203 also leaves three pixels for the
    // composite's scalar tail.
    static const std::string failure = checkLimitKernels(makeLayer(203, 117), 203, 117, 0);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    return failure.empty();
}

void BM_LimitCopy(benchmark::State &state) {
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    // Filling both buffers touches their memory before timing starts. The 33,177,600 bytes make 32
    // chunks of 1 MiB, the last one partial.
    std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        limitCopy(dst.data(), src.data(), bytes, int(state.range(0)));
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LimitCopy)->Apply(oneAndAllThreads);

void BM_LimitGatherComposite(benchmark::State &state) {
    if (!checked(state))
        return;
    LimitScene &s = scene();
    for (auto _ : state) {
        limitGatherComposite(s, int(state.range(0)));
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LimitGatherComposite)->Apply(oneAndAllThreads);

void BM_LimitBlur(benchmark::State &state) {
    if (!checked(state))
        return;
    LimitScene &s = scene();
    // Each run starts from the unchanged alpha plane and rewrites the same blurred plane, so the
    // shared scene stays valid for the composite.
    for (auto _ : state) {
        limitBlur(s, int(state.range(0)));
        benchmark::ClobberMemory();
    }
    // Counts the 3862 x 2182 padded pixels, since the blur covers the margin too.
    countPixels(state, int64_t(s.paddedWidth) * s.paddedHeight);
}
BENCHMARK(BM_LimitBlur)->Apply(oneAndAllThreads);

// The host's blur of the render's padded copy (alpha only, radius 10, both
// passes) and the limit blur of the same plane, alternately; `x_limit` is
// the ratio of their bests.
void BM_BlurAgainstLimit(benchmark::State &state) {
    if (!checked(state))
        return;
    namespace px = host::pixels;
    HostEffect effect;
    effect.threads = int(state.range(0));
    HostInput in{};
    in.effectRef = &effect;
    LimitScene &s = scene();
    BenchWorld layer(&effect, kWidth, kHeight, true);
    BenchWorld padded(&effect, s.paddedWidth, s.paddedHeight, false);
    const HostRect inner{kLimitMargin, kLimitMargin, kLimitMargin + kWidth, kLimitMargin + kHeight};
    const int32_t h[3] = {33, 45, 99}, v[3] = {45, 66, 99};
    auto seconds = [](auto &&f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double host = 1e30, limit = 1e30;
    for (auto _ : state) {
        // The host passes work in place on the padded world, so the layer is copied in again
        // before each run, outside the reported time.
        state.PauseTiming();
        px::copyWorld(&effect, layer.get(), padded.get(), nullptr, &inner);
        state.ResumeTiming();
        host =
            std::min(host, seconds([&] {
                         px::blurPass(&in, nullptr, h, BLUR_HORIZONTAL | BLUR_ALPHA_ONLY, padded.get(), 10.0);
                         px::blurPass(&in, nullptr, v, BLUR_VERTICAL | BLUR_ALPHA_ONLY, padded.get(), 10.0);
                     }));
        limit = std::min(limit, seconds([&] { limitBlur(s, int(state.range(0))); }));
    }
    state.counters["host_ms"] = host * 1e3;
    state.counters["limit_ms"] = limit * 1e3;
    // Iteration time spans both blurs, so compare these bests instead: 12 ms against 4 ms gives 3.
    state.counters["x_limit"] = host / limit;
}
BENCHMARK(BM_BlurAgainstLimit)->Apply(oneAndAllThreads);

} // namespace
} // namespace penumbrascope::bench
