// limit_kernels_bench.cpp - the machine-limit kernels at 3840 x 2160.
#include "bench_common.hpp"
#include "bench_layer.hpp"
#include "limit_kernels.hpp"

#include <vector>

namespace penumbrascope::bench {
namespace {

void BM_LimitCopy(benchmark::State &state) {
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        limitCopy(dst.data(), src.data(), bytes, int(state.range(0)));
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LimitCopy)->Apply(oneAndAllThreads);

// Layer pixels as A, R, G, B and its alpha plane blurred once.
struct Planes {
    std::vector<uint8_t> layer, alpha;
    Planes() {
        const std::vector<uint8_t> rgba = makeLayer(kWidth, kHeight);
        layer.resize(rgba.size());
        alpha.resize(rgba.size() / 4);
        for (size_t i = 0; i < alpha.size(); ++i) {
            layer[i * 4] = rgba[i * 4 + 3];
            layer[i * 4 + 1] = rgba[i * 4];
            layer[i * 4 + 2] = rgba[i * 4 + 1];
            layer[i * 4 + 3] = rgba[i * 4 + 2];
            alpha[i] = rgba[i * 4 + 3];
        }
        limitBoxBlurAlpha(alpha.data(), kWidth, kHeight, 0);
    }
};

const Planes &planes() {
    static const Planes p;
    return p;
}

void BM_LimitGatherComposite(benchmark::State &state) {
    const Planes &p = planes();
    std::vector<uint8_t> out(p.layer.size());
    GatherScene scene;
    scene.alpha = p.alpha.data();
    scene.layer = p.layer.data();
    scene.out = out.data();
    scene.width = kWidth;
    scene.height = kHeight;
    scene.lightX = kWidth / 2.0f;
    scene.lightY = kHeight / 4.0f;
    scene.projection = 0.5f;
    scene.opacity = 128;
    for (auto _ : state) {
        limitGatherComposite(scene, int(state.range(0)));
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LimitGatherComposite)->Apply(oneAndAllThreads);

void BM_LimitBoxBlurAlpha(benchmark::State &state) {
    std::vector<uint8_t> alpha = planes().alpha;
    for (auto _ : state) {
        limitBoxBlurAlpha(alpha.data(), kWidth, kHeight, int(state.range(0)));
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LimitBoxBlurAlpha)->Apply(oneAndAllThreads);

} // namespace
} // namespace penumbrascope::bench
