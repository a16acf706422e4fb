// preview_open.cpp - the preview's command line turned into what its
// server starts from, the way the tool plans a run: the values, the shot's
// frames and keys (every frame's checked as the tool checks them), and the
// layer the page opens on.
#include "preview_open.hpp"

#include <penumbrascope/frontend/exit_codes.hpp>
#include <penumbrascope/frontend/frame_list.hpp>
#include <penumbrascope/frontend/frame_render.hpp>
#include <penumbrascope/frontend/memory_budget.hpp>
#include <penumbrascope/frontend/option_names.hpp>

#include <algorithm>

namespace penumbrascope::cli::preview {
namespace {

// The bytes of a shot's frames and proxies kept for scrubbing and playback:
// a quarter of the machine's memory, from 256 MiB to 4 GiB (all 48 frames of
// a 3840 x 2160 shot take 1.6 GB), and 1 GiB when the memory is not known.
uint64_t frameCacheBytes() {
    const uint64_t machine = machineMemoryBytes();
    if (machine == 0)
        return 1ull << 30;
    return std::clamp<uint64_t>(machine / 4, 256ull << 20, 4ull << 30);
}

// Sets the exit code and the message; false, for the caller to return.
bool failed(int exit, int &code, std::string &error, std::string message) {
    code = exit;
    error = std::move(message);
    return false;
}

// The shot that INPUT's frame field or --frames makes, as the tool finds its
// frames: those --frames names, or INPUT's files on disk; each frame's
// layer size from its header. Left null for a single image. False with the
// tool's error line and exit code when they make no shot.
bool planShot(const PreviewArguments &arguments, std::shared_ptr<PreviewShot> &out, int &code,
              std::string &error) {
    auto shot = std::make_shared<PreviewShot>();
    if (!parseFramePattern(arguments.input, shot->pattern, error))
        return failed(kExitUsage, code, error, error);
    if (!shot->pattern.hasField && !arguments.frames)
        return true;
    shot->input = arguments.input;
    shot->inputFrames = shot->pattern.hasField;
    shot->framesGiven = arguments.frames.has_value();
    shot->fps = arguments.fps;
    shot->interpolate = optionNameFromText(arguments.interpolate);
    if (arguments.frames) {
        if (!parseFrameList(*arguments.frames, shot->frames, error))
            return failed(kExitUsage, code, error, "--frames: " + error);
    } else {
        if (!framesOnDisk(shot->pattern, shot->frames, error))
            return failed(kExitFailure, code, error, error);
        if (shot->frames.empty())
            return failed(kExitFailure, code, error,
                          arguments.input + ": no files match (or give the frames with --frames)");
    }
    shot->sizes.assign(shot->frames.size(), {0, 0});
    if (shot->inputFrames) {
        for (size_t i = 0; i < shot->frames.size(); ++i) {
            const std::string path = framePath(shot->pattern, shot->frames[i]);
            int32_t width = 0, height = 0;
            if (irregularFrameFile(path).empty() && layerSizeOf(path, {}, width, height))
                shot->sizes[i] = {width, height};
        }
    }
    out = std::move(shot);
    return true;
}

// The file the preview opens on: a still, or the shot's first frame whose
// file can be read (the first frame's error when none can).
bool firstLayer(const PreviewArguments &arguments, const PreviewShot *shot, imageio::ReadResult &read,
                std::string &path, int &code, std::string &error) {
    path = arguments.input;
    if (shot && shot->inputFrames) {
        size_t first = 0;
        while (first + 1 < shot->frames.size() && shot->sizes[first].first == 0)
            ++first;
        path = framePath(shot->pattern, shot->frames[first]);
        if (const std::string kind = irregularFrameFile(path); !kind.empty())
            return failed(kExitFailure, code, error,
                          "frame " + std::to_string(shot->frames[first]) + ": " + path + ": is " + kind +
                              ", not a regular file, so it is not read as a frame");
        if (!imageio::readImageFile(path, {}, read, error))
            return failed(kExitFailure, code, error,
                          "frame " + std::to_string(shot->frames[first]) + ": " + path + ": " + error);
        return true;
    }
    if (!imageio::readImageFile(path, {}, read, error))
        return failed(kExitFailure, code, error, path + ": " + error);
    return true;
}

} // namespace

bool openPreview(const PreviewArguments &arguments, const LoadedEffect &loaded, OpenedPreview &opened,
                 int &code, std::string &error) {
    opened = OpenedPreview{};
    // The declared defaults, and the values the page starts from.
    opened.defaults = loaded.effect().clone();
    std::unique_ptr<Effect> start = loaded.effect().clone();
    if (!opened.defaults || !start)
        return failed(kExitFailure, code, error, "cannot set up the effect");
    const std::vector<ControlInfo> &controls = loaded.optionControls();
    // Values that do not depend on the layer are checked before the input
    // is read, so that a usage error is reported as one.
    EffectSettings settings;
    const bool keyframes = true; // a shot animates them, as the tool's does
    EffectOptionTexts texts = arguments.effect;
    texts.keyedElsewhere = arguments.keys.has_value();
    if (!settings.apply(texts, controls, *start, opened.warnings, error, keyframes))
        return failed(kExitUsage, code, error, error);
    ShotKeys keys;
    if (!shotKeys(arguments.effect, arguments.keys, arguments.interpolate, loaded, keys, error))
        return failed(kExitUsage, code, error, error);
    std::shared_ptr<PreviewShot> shot;
    if (!planShot(arguments, shot, code, error))
        return false;

    imageio::ReadResult read;
    if (!firstLayer(arguments, shot.get(), read, opened.layerPath, code, error))
        return false;
    opened.notes = std::move(read.notes);
    const int32_t width = read.image.width, height = read.image.height;
    if (!settings.applyForLayer(*start, width, height, opened.notes, error)) // what --offset chose
        return failed(kExitUsage, code, error, error);
    // Every frame's keys are checked as the tool checks them before it
    // renders; the page starts from the first frame's values.
    const int64_t firstFrame = shot ? shot->frames.front() : 0;
    for (size_t i = 0; shot && i < shot->frames.size(); ++i) {
        if (!shot->inputFrames)
            shot->sizes[i] = {width, height};
        const auto [w, h] = shot->sizes[i];
        std::unique_ptr<Effect> copy;
        std::vector<std::string> notes;
        if (w > 0 &&
            !effectForFrame(*start, EffectSettings{}, keys, shot->frames[i], w, h, copy, notes, error))
            return failed(kExitUsage, code, error, "frame " + std::to_string(shot->frames[i]) + ": " + error);
    }
    std::unique_ptr<Effect> copy;
    std::vector<std::string> notes;
    if (!effectForFrame(*start, EffectSettings{}, keys, firstFrame, width, height, copy, notes, error))
        return failed(kExitUsage, code, error, "frame " + std::to_string(firstFrame) + ": " + error);
    opened.start = copy ? std::move(copy) : std::move(start);
    if (shot)
        shot->keys = std::move(keys);

    opened.layer = Image{width, height, std::move(read.image.rgba)};
    opened.options.inputPath = arguments.input;
    opened.options.shot = std::move(shot);
    opened.options.metadata = std::move(read.metadata);
    opened.options.colorsInImageSpace = arguments.colorsInImageSpace;
    opened.options.frameCacheBytes = frameCacheBytes();
    return true;
}

} // namespace penumbrascope::cli::preview
