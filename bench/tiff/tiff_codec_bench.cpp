// tiff_codec_bench.cpp - the TIFF writer and reader on a 4K textured layer,
// on one thread and on all, side by side: deflate strips compressed (and
// read back) in parallel against the same work on one thread, and the
// uncompressed file for scale.
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "synthetic_layers.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace penumbrascope::imageio;

constexpr int32_t kWidth = 3840, kHeight = 2160;

const Image &layer() {
    static const Image image{
        kWidth, kHeight,
        penumbrascope::synthetic::makeLayer(kWidth, kHeight, penumbrascope::synthetic::LayerKind::Textured)};
    return image;
}

TiffCompression compressionOf(const benchmark::State &state) {
    return state.range(0) == 0 ? TiffCompression::None : TiffCompression::Deflate;
}

const std::vector<uint8_t> &tiffFile(TiffCompression compression) {
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t> &file = files[compression == TiffCompression::None ? 0 : 1];
    if (file.empty()) {
        WriteOptions options;
        options.tiffCompression = compression;
        std::vector<std::string> notes;
        std::string error;
        encodeImage(Format::Tiff, layer(), options, file, notes, error);
    }
    return file;
}

// range(0): 0 uncompressed, 1 deflate; range(1): threads (0: all).
void BM_Write(benchmark::State &state) {
    WriteOptions options;
    options.tiffCompression = compressionOf(state);
    options.threads = static_cast<int>(state.range(1));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        std::vector<std::string> notes;
        std::string error;
        if (!encodeImage(Format::Tiff, layer(), options, out, notes, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = static_cast<double>(out.size());
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}

void BM_Read(benchmark::State &state) {
    const std::vector<uint8_t> &file = tiffFile(compressionOf(state));
    ReadOptions options;
    options.threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        ReadResult result;
        std::string error;
        if (!readImageMemory(file.data(), file.size(), options, result, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.image.rgba.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}

} // namespace

BENCHMARK(BM_Write)
    ->ArgNames({"deflate", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)
    ->ArgNames({"deflate", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
