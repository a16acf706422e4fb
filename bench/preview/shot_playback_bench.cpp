// shot_playback_bench.cpp - playing a 48-frame shot (a file per frame) in
// the preview: one proxy frame after another over HTTP, as the page asks
// for them, side by side in one run:
//   BM_PlayFromCache/W/H      frames read once and their proxies kept (the
//                             preview command's bound)
//   BM_PlayReadingEachFrame/W/H  nothing kept: every request decodes its file
// at 1920 x 1080 and 3840 x 2160, at the proxy factor the page would use for
// a view about 1000 pixels wide (2 and 4). The light is keyed across the
// shot, so every frame's values differ.
#include "preview_arguments.hpp"
#include "preview_open.hpp"
#include "preview_server.hpp"
#include "synthetic_layers.hpp"

#include <penumbrascope/frontend/loaded_effect.hpp>
#include <penumbrascope/imageio/image_writer.hpp>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

namespace ps = penumbrascope;
namespace fs = std::filesystem;
using namespace penumbrascope::cli;

constexpr int kFrames = 48;

// The shot's folder for a size: 48 files of one textured layer.
std::string shotFolder(int32_t width, int32_t height) {
    const fs::path dir = fs::temp_directory_path() /
                         ("shot-playback-bench-" + std::to_string(::getpid()) + "-" + std::to_string(width));
    if (fs::exists(dir / "layer.0048.png"))
        return dir.string();
    fs::create_directories(dir);
    std::vector<uint8_t> png;
    std::vector<std::string> notes;
    std::string error;
    const auto rgba = ps::synthetic::makeLayer(width, height, ps::synthetic::LayerKind::Textured);
    if (!ps::imageio::encodeImage(ps::imageio::Format::Png, {width, height, rgba}, {}, png, notes, error))
        return "";
    for (int frame = 1; frame <= kFrames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "layer.%04d.png", frame);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    return dir.string();
}

struct Served {
    std::unique_ptr<preview::PreviewServer> server;
    std::unique_ptr<httplib::Client> client;
};

// A preview of the shot, keeping `cacheBytes` of its frames (the command's
// bound when empty).
std::unique_ptr<Served> serve(const std::string &folder, std::optional<uint64_t> cacheBytes) {
    static LoadedEffect loaded;
    static bool ready = false;
    std::string error;
    if (!ready) {
        ModuleChoice choice;
        choice.path = PENUMBRASCOPE_MODULE_PATH;
        bool translationFailed = false;
        if (!loaded.load(choice, error, translationFailed))
            return nullptr;
        ready = true;
    }
    std::vector<std::string> words{"preview", folder + "/layer.####.png", "--light-source",
                                   "1:10%,-20% 48:90%,-20%"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    preview::PreviewArguments arguments;
    std::string usage;
    preview::OpenedPreview opened;
    int code = 0;
    if (!preview::parsePreviewArguments(int(argv.size()), argv.data(), loaded.optionControls(), arguments,
                                        usage, error) ||
        !preview::openPreview(arguments, loaded, opened, code, error))
        return nullptr;
    if (cacheBytes)
        opened.options.frameCacheBytes = *cacheBytes;
    auto served = std::make_unique<Served>();
    served->server =
        std::make_unique<preview::PreviewServer>(std::move(opened.defaults), std::move(opened.layer),
                                                 std::move(opened.options), std::move(opened.start));
    if (!served->server->start(0))
        return nullptr;
    served->client = std::make_unique<httplib::Client>("127.0.0.1", served->server->port());
    return served;
}

// Plays the shot: frame after frame at 1/factor, as the page's playback asks.
void play(benchmark::State &state, std::optional<uint64_t> cacheBytes) {
    const auto width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const int factor = width > 2000 ? 4 : 2;
    const std::string folder = shotFolder(width, height);
    auto served = folder.empty() ? nullptr : serve(folder, cacheBytes);
    if (!served) {
        state.SkipWithError("the shot could not be opened");
        return;
    }
    const auto keys = R"({"Light Source": [{"frame": 1, "value": {"x": )" + std::to_string(width / 10) +
                      R"(, "y": -200}}, {"frame": 48, "value": {"x": )" + std::to_string(width * 9 / 10) +
                      R"(, "y": -200}}]})";
    const auto request = [&](int frame) {
        return R"({"encoding": "rgba", "downsample": )" + std::to_string(factor) + R"(, "frame": )" +
               std::to_string(frame) + R"(, "keys": )" + keys + "}";
    };
    // One pass first, as a page's first playback makes the proxies.
    for (int frame = 1; frame <= kFrames; ++frame)
        served->client->Post("/api/render", request(frame), "application/json");
    int frame = 1;
    for (auto _ : state) {
        auto res = served->client->Post("/api/render", request(frame), "application/json");
        if (!res || res->status != 200) {
            state.SkipWithError("a frame failed");
            return;
        }
        frame = frame % kFrames + 1;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlayFromCache(benchmark::State &state) {
    play(state, std::nullopt);
}
void BM_PlayReadingEachFrame(benchmark::State &state) {
    play(state, 0);
}

BENCHMARK(BM_PlayFromCache)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlayReadingEachFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
