// png_encode_bench.cpp - the parallel PNG encoder against single-stream
// encoding of the same 4K layers at the same zlib level and filter, and at
// 1920 x 1080 the whole encoder beside each of its bands encoded alone.
//
// Single stream: libspng (one deflate stream, adaptive filtering, default
// strategy), the encoder a tool would use otherwise. Each run reports the
// file size so that speed and size read side by side.
//
// A band is one deflate stream, so the encoder can take no less time than
// its costliest band alone on one thread: at 1920 x 1080 there are only
// eight bands, and BM_BandAlone (band N's rows as an image of their own,
// one thread, level 6, adaptive) shows that floor beside BM_HdEncoder.
#include "png_parallel_encoder.hpp"
#include "synthetic_layers.hpp"

#include <benchmark/benchmark.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace {

using penumbrascope::imageio::encodePngParallel;
using penumbrascope::imageio::PngEncodeOptions;
using penumbrascope::imageio::PngRowFilter;
using penumbrascope::synthetic::LayerKind;

constexpr int32_t kWidth = 3840, kHeight = 2160;

const std::vector<uint8_t> &layer(LayerKind kind, int32_t width = kWidth, int32_t height = kHeight) {
    static std::map<std::tuple<LayerKind, int32_t, int32_t>, std::vector<uint8_t>> layers;
    const auto key = std::make_tuple(kind, width, height);
    auto it = layers.find(key);
    if (it == layers.end()) {
        it = layers.emplace(key, penumbrascope::synthetic::makeLayer(width, height, kind)).first;
    }
    return it->second;
}

LayerKind kindOf(const benchmark::State &state) {
    return state.range(0) == 0 ? LayerKind::Flat : LayerKind::Textured;
}

void report(benchmark::State &state, size_t bytes) {
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}

// range(0): 0 flat, 1 textured; range(1): zlib level; range(2): threads (0: all).
void BM_ParallelEncoder(benchmark::State &state) {
    const std::vector<uint8_t> &rgba = layer(kindOf(state));
    PngEncodeOptions options;
    options.level = static_cast<int>(state.range(1));
    options.filter = PngRowFilter::Adaptive;
    options.threads = static_cast<int>(state.range(2));
    std::vector<uint8_t> out;
    std::string error;
    for (auto _ : state) {
        if (!encodePngParallel(rgba.data(), kWidth, kHeight, options, out, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out.size());
}

constexpr int32_t kHdWidth = 1920, kHdHeight = 1080;

// range(0): 0 flat, 1 textured; range(1): threads (0: all).
void BM_HdEncoder(benchmark::State &state) {
    const std::vector<uint8_t> &rgba = layer(kindOf(state), kHdWidth, kHdHeight);
    PngEncodeOptions options;
    options.threads = static_cast<int>(state.range(1));
    std::vector<uint8_t> out;
    std::string error;
    for (auto _ : state) {
        if (!encodePngParallel(rgba.data(), kHdWidth, kHdHeight, options, out, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = static_cast<double>(out.size());
}

// range(0): 0 flat, 1 textured; range(1): the band.
void BM_BandAlone(benchmark::State &state) {
    const std::vector<uint8_t> &rgba = layer(kindOf(state), kHdWidth, kHdHeight);
    const int32_t rows = penumbrascope::imageio::pngBandRows(kHdWidth, kHdHeight);
    const int32_t first = static_cast<int32_t>(state.range(1)) * rows;
    const int32_t count = std::min(rows, kHdHeight - first);
    PngEncodeOptions options;
    options.threads = 1;
    std::vector<uint8_t> out;
    std::string error;
    for (auto _ : state) {
        if (!encodePngParallel(rgba.data() + static_cast<size_t>(first) * kHdWidth * 4, kHdWidth, count,
                               options, out, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rows"] = count;
}

void BM_SingleStreamSpng(benchmark::State &state) {
    const std::vector<uint8_t> &rgba = layer(kindOf(state));
    size_t size = 0;
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, static_cast<int>(state.range(1)));
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
        spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
        spng_ihdr ihdr{};
        ihdr.width = kWidth;
        ihdr.height = kHeight;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        spng_set_ihdr(ctx, &ihdr);
        const int rc = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        int error = 0;
        void *png = spng_get_png_buffer(ctx, &size, &error);
        if (rc != 0 || png == nullptr) {
            spng_ctx_free(ctx);
            state.SkipWithError(spng_strerror(rc != 0 ? rc : error));
            return;
        }
        benchmark::DoNotOptimize(png);
        free(png);
        spng_ctx_free(ctx);
    }
    report(state, size);
}

} // namespace

BENCHMARK(BM_ParallelEncoder)
    ->ArgNames({"textured", "level", "threads"})
    ->ArgsProduct({{0, 1}, {6}, {1, 0}})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HdEncoder)
    ->ArgNames({"textured", "threads"})
    ->ArgsProduct({{0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BandAlone)
    ->ArgNames({"textured", "band"})
    ->ArgsProduct({{0, 1},
                   benchmark::CreateDenseRange(
                       0, (kHdHeight - 1) / penumbrascope::imageio::pngBandRows(kHdWidth, kHdHeight), 1)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SingleStreamSpng)
    ->ArgNames({"textured", "level"})
    ->ArgsProduct({{0, 1}, {6, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
