// shadow_pipeline_bench.cpp - a whole shadow render made of the pixel services.
//
// The sequence a render runs at the benchmark setting (light at W/2, H/4,
// projection 0.5, blur radius 10, black at opacity 0.5, regular mode, output
// the input's size): image to world, clear, padded copy with transparent
// margins, two blur passes on alpha, one sampler call per output pixel
// through function pointers, the layer over its shadow, world to image.
// Its time is meant to be set against the limit kernels' blur plus gather.
#include "bench_common.hpp"
#include "bench_layer.hpp"
#include "host_effect.hpp"
#include "pixel_ops.hpp"

#include <cmath>
#include <vector>

namespace penumbrascope::bench {
namespace {

namespace px = host::pixels;

using Sampler = int32_t (*)(EffectRef, Fixed, Fixed, const SamplingBlock *, Pixel8 *);

struct Shading {
    float lightX, lightY, projection, opacity;
    Pixel8 color;
    Fixed offsetX, offsetY;
    SamplingBlock sampling;
    EffectRef effect;
    Sampler sample;
};

Fixed toFixed(Fixed offset, float v) {
    const double f = double(offset) + double(v) * 65536.0;
    return f > -2147483648.0 && f < 2147483648.0 ? Fixed(f) : INT32_MIN;
}

int32_t shade(void *context, int32_t x, int32_t y, Pixel8 *, Pixel8 *out) {
    const Shading &s = *static_cast<const Shading *>(context);
    const float fx = float(x), fy = float(y);
    const float sx = (s.lightX - fx) * s.projection + fx;
    const float sy = (s.lightY - fy) * s.projection + fy;
    Pixel8 sample{0, 0, 0, 0};
    const int32_t code =
        s.sample(s.effect, toFixed(s.offsetX, sx), toFixed(s.offsetY, sy), &s.sampling, &sample);
    if (sample.alpha == 0) {
        out->alpha = 0;
    } else {
        *out = Pixel8{uint8_t(float(sample.alpha) * s.opacity), s.color.red, s.color.green, s.color.blue};
    }
    return code;
}

void BM_ShadowPipeline(benchmark::State &state) {
    HostEffect effect;
    effect.threads = int(state.range(0));
    HostInput in{};
    in.effectRef = &effect;
    const std::vector<uint8_t> rgba = makeLayer(kWidth, kHeight);
    std::vector<uint8_t> result(rgba.size());
    const double radius = 10.0;
    const int32_t margin = int32_t(std::floor(radius)) + 1;
    for (auto _ : state) {
        PixelWorld input{}, output{}, padded{};
        px::worldFromRgba(&effect, rgba.data(), rgba.size(), kWidth, kHeight, &input);
        px::newWorld(&effect, kWidth, kHeight, 0, &output);
        px::fillWorld(&effect, nullptr, nullptr, &output);
        px::newWorld(&effect, kWidth + 2 * margin, kHeight + 2 * margin, 0, &padded);
        const int32_t tw = padded.width, th = padded.height;
        const HostRect bands[4] = {{0, 0, tw, margin},
                                   {0, th - margin, tw, th},
                                   {0, margin, margin, th - margin},
                                   {tw - margin, margin, tw, th - margin}};
        for (const HostRect &b : bands)
            px::fillWorld(&effect, nullptr, &b, &padded);
        const HostRect inner{margin, margin, margin + kWidth, margin + kHeight};
        px::copyWorld(&effect, &input, &padded, nullptr, &inner);
        const int32_t h[3] = {33, 45, 99}, v[3] = {45, 66, 99};
        HostCallback routine = nullptr;
        px::getCallbackAddress(&effect, 0, 1, CALLBACK_BLUR_PASS, &routine);
        reinterpret_cast<BlurPassFn>(routine)(&in, nullptr, h, 0x41, &padded, radius);
        px::getCallbackAddress(&effect, 0, 1, CALLBACK_BLUR_PASS, &routine);
        reinterpret_cast<BlurPassFn>(routine)(&in, nullptr, v, 0x21, &padded, radius);

        Shading s{kWidth / 2.0f,
                  kHeight / 4.0f,
                  0.5f,
                  0.5f,
                  Pixel8{255, 0, 0, 0},
                  margin * 65536,
                  margin * 65536,
                  SamplingBlock{&padded, 0, 0},
                  &effect,
                  &px::sampleSubpixel};
        px::iteratePixels(&in, 0, int16_t(kHeight), nullptr, nullptr, &s, shade, &output);
        const HostRect all{0, 0, kWidth, kHeight};
        const CompositeMode over{TRANSFER_OVER, 255, 0, 0};
        px::transferRect(&effect, 0, 1, 0, &all, &input, &over, nullptr, 0, 0, &output);
        px::rgbaFromWorld(&effect, &output, result.data(), result.size());
        px::disposeWorld(&effect, &padded);
        px::disposeWorld(&effect, &output);
        px::disposeWorld(&effect, &input);
    }
    countPixels(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_ShadowPipeline)->Apply(oneAndAllThreads);

} // namespace
} // namespace penumbrascope::bench
