// shot_plan.cpp - a run's frames from the file names and the frame options,
// the per-frame effect values, and the shot's shared canvas.
#include "shot_plan.hpp"

#include "penumbrascope/frontend/exit_codes.hpp"
#include "penumbrascope/frontend/frame_list.hpp"
#include "penumbrascope/frontend/frame_pattern.hpp"
#include "penumbrascope/frontend/frame_render.hpp"
#include "penumbrascope/frontend/keyframes.hpp"
#include "penumbrascope/frontend/memory_budget.hpp"
#include "penumbrascope/frontend/messages.hpp"
#include "penumbrascope/frontend/option_names.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"
#include "penumbrascope/imageio/image_header.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "run_plan.hpp"

#include <climits>
#include <cstring>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace penumbrascope::cli {
namespace {

// Frame `frame` of the shot: the given job with its files named.
FrameJob frameJob(const FrameJob &given, const FramePattern &input, const FramePattern &output,
                  int64_t frame) {
    FrameJob job = given;
    job.frame = frame;
    job.input = framePath(input, frame);
    job.output = framePath(output, frame);
    return job;
}

// The frames named by --frames, or those of INPUT's files on disk.
// `missing` gets the gaps in the numbering of the files on disk.
std::optional<int> shotFrameNumbers(const FramePattern &input, const ShotOptions &options,
                                    const FrameJob &given, std::vector<int64_t> &frames,
                                    std::string &missing) {
    std::string error;
    if (options.frames) {
        if (!parseFrameList(*options.frames, frames, error)) {
            return fail(kExitUsage, "--frames: " + error);
        }
        return std::nullopt;
    }
    if (!input.hasField) {
        return fail(kExitUsage, "a still INPUT with a frame field in OUTPUT (" + given.output +
                                    ") needs --frames to say which frames to render");
    }
    if (!framesOnDisk(input, frames, error)) {
        return fail(kExitFailure, error);
    }
    if (frames.empty()) {
        return fail(kExitFailure, given.input + ": no files match (or give the frames with --frames)");
    }
    missing = missingFrames(frames);
    return std::nullopt;
}

// A run without a frame field in OUTPUT: one frame, frame 0 unless --frames
// names another.
std::optional<int> planStill(const FrameJob &given, const FramePattern &input, const ShotOptions &options,
                             RunPlan &plan) {
    int64_t frame = 0;
    if (options.frames) {
        std::vector<int64_t> frames;
        std::string error;
        if (!parseFrameList(*options.frames, frames, error)) {
            return fail(kExitUsage, "--frames: " + error);
        }
        if (frames.size() != 1) {
            return fail(kExitUsage, "--frames: " + std::to_string(frames.size()) +
                                        " frames need a frame field in OUTPUT (such as " +
                                        "out.####.png); a still OUTPUT takes one frame");
        }
        frame = frames.front();
    } else if (input.hasField) {
        return fail(kExitUsage, "OUTPUT " + given.output +
                                    " needs a frame field (such as out.####.png) to hold the frames of " +
                                    given.input + ", or give one frame with --frames");
    }
    if (options.chunk) {
        return fail(kExitUsage, "--chunk needs a frame field in OUTPUT (such as out.####.png)");
    }
    FrameJob job = given;
    job.frame = frame;
    job.input = framePath(input, frame);
    plan.shot.frames.push_back({frame, job.input});
    plan.frames.push_back(std::move(job));
    return std::nullopt;
}

// A shot with INPUT or OUTPUT "-": the frames of --frames (with an open
// range only when INPUT is the stream) read and written in order.
std::optional<int> planStream(const FrameJob &given, const FramePattern &input, const FramePattern &output,
                              const ShotOptions &options, std::vector<int64_t> frames, int64_t openFrom,
                              RunPlan &plan) {
    const bool in = given.input == kStandardStream, out = given.output == kStandardStream;
    if (openFrom >= 0 && !in) {
        return fail(kExitUsage, "--frames: the open range " + std::to_string(openFrom) +
                                    "- takes frames until the input stream ends, so it needs INPUT - "
                                    "(standard input)");
    }
    if (!out && !output.hasField) {
        return fail(kExitUsage, "OUTPUT " + given.output +
                                    " needs a frame field (such as out.####.png) to hold the frames of a "
                                    "stream, or - to write them as one stream");
    }
    if (out && given.format == imageio::Format::Tiff) {
        return fail(kExitUsage, "--output-format tiff: a TIFF cannot be part of an image stream (nothing "
                                "marks its end); write png, jpeg or webp to standard output");
    }
    if (options.skipExisting) {
        return fail(kExitUsage, "--skip-existing: a stream is read and written from its start, with no "
                                "frames written before to skip; leave it out");
    }
    if (options.chunk) {
        return fail(kExitUsage,
                    "--chunk: a stream is read and written from its start, in one run; leave it out");
    }
    plan.shot.sequence = true;
    plan.shot.failFast = true; // a stream cannot leave a frame out and go on
    plan.shot.inputFrames = input.hasField;
    if (!in && !input.hasField) {
        plan.shot.still = std::make_shared<StillLayer>();
    }
    auto stream = std::make_shared<StreamShot>();
    stream->in = in;
    stream->out = out;
    stream->openFrom = openFrom;
    stream->output = output;
    stream->format = given.format;
    if (in) {
        stream->reader = std::make_unique<imageio::ImageStreamReader>(STDIN_FILENO, plan.read);
    }
    plan.shot.stream = std::move(stream);
    plan.shot.frames.reserve(frames.size());
    plan.frames.reserve(frames.size());
    for (int64_t f : frames) {
        plan.shot.frames.push_back({f, framePath(input, f)});
        plan.frames.push_back(frameJob(given, input, output, f));
    }
    return std::nullopt;
}

} // namespace

std::optional<int> planAnimation(const ToolOptions &options, const LoadedEffect &loaded, ShotPlan &shot) {
    std::string error;
    if (!shotKeys(options.effect, options.shot.keys, options.shot.interpolate, loaded, shot.keys, error)) {
        return fail(kExitUsage, error);
    }
    return std::nullopt;
}

std::optional<int> planShotFrames(const FrameJob &given, const ShotOptions &options, RunPlan &plan) {
    FramePattern input, output;
    std::string error;
    if (!parseFramePattern(given.input, input, error) || !parseFramePattern(given.output, output, error)) {
        return fail(kExitUsage, error);
    }
    if (options.frames && (given.input == kStandardStream || given.output == kStandardStream)) {
        std::vector<int64_t> frames;
        int64_t openFrom = -1;
        if (!parseFrameList(*options.frames, frames, error, &openFrom)) {
            return fail(kExitUsage, "--frames: " + error);
        }
        if (openFrom >= 0 || frames.size() > 1) {
            return planStream(given, input, output, options, std::move(frames), openFrom, plan);
        }
    }
    plan.shot.failFast = options.failFast;
    plan.shot.skipExisting = options.skipExisting;
    plan.shot.inputFrames = input.hasField;
    if (!output.hasField) {
        return planStill(given, input, options, plan);
    }
    std::vector<int64_t> frames;
    if (auto exit = shotFrameNumbers(input, options, given, frames, plan.shot.missing)) {
        return exit;
    }
    Chunk chunk;
    if (options.chunk && !parseChunk(*options.chunk, chunk, error)) {
        return fail(kExitUsage, "--chunk: " + error);
    }
    plan.shot.sequence = true;
    if (!input.hasField && frames.size() > 1) {
        plan.shot.still = std::make_shared<StillLayer>();
    }
    plan.shot.frames.reserve(frames.size());
    for (int64_t f : frames) {
        plan.shot.frames.push_back({f, framePath(input, f)});
    }
    const auto mine = chunkFrames(frames, chunk);
    plan.frames.reserve(mine.size());
    for (int64_t f : mine) {
        plan.frames.push_back(frameJob(given, input, output, f));
    }
    return std::nullopt;
}

const WorldImage *StillLayer::share(const Decode &decode, imageio::Metadata &metadata, std::string &error) {
    bool decodedHere = false;
    std::call_once(once_, [&] {
        decodedHere = true;
        ok_ = decode(still_, metadata_);
    });
    if (!ok_) {
        error = decodedHere ? "" : "cannot be read (the error is given for the frame that read it first)";
        return nullptr;
    }
    metadata = metadata_;
    return &still_;
}

int framesInFlight(const RunPlan &plan) {
    if (plan.shot.stream) {
        return 1; // a stream's frames run one after another
    }
    const int threads = plan.threads > 0 ? plan.threads : kMaxFramesInFlight;
    const int frames = static_cast<int>(std::min<size_t>(plan.frames.size(), kMaxFramesInFlight));
    return std::clamp(threads, 1, std::max(frames, 1));
}

// A stream's size, from its first frame (read from standard input here,
// and kept for the run), and the frames after the list's last whose bounds
// the canvas must hold: those of the open range up to its last keyframe,
// after which the values no longer change.
static std::optional<int> planStreamFrames(RunPlan &plan) {
    StreamShot &stream = *plan.shot.stream;
    const int64_t firstFrame = plan.frames.empty() ? stream.openFrom : plan.frames.front().frame;
    const std::string named = "frame " + std::to_string(firstFrame) + ": standard input: ";
    if (stream.in) {
        std::string error;
        if (!stream.reader->next(stream.first, error)) {
            return fail(kExitFailure, named + error);
        }
        if (stream.first.empty()) {
            return fail(kExitFailure, named + "the stream holds no image");
        }
        imageio::ReadOptions read = plan.read;
        read.keepMetadata = false;
        imageio::ReadResult decoded;
        if (!imageio::readImageMemory(stream.first.data(), stream.first.size(), read, decoded, error)) {
            return fail(kExitFailure, named + error);
        }
        stream.width = decoded.image.width, stream.height = decoded.image.height;
    } else if (!plan.frames.empty() &&
               !(plan.shot.inputFrames && !irregularFrameFile(plan.frames.front().input).empty())) {
        if (!layerSizeOf(plan.frames.front().input, plan.read, stream.width, stream.height)) {
            stream.width = stream.height = 0; // the first frame fails when it is read
        }
    }
    if (stream.openFrom < 0) {
        return std::nullopt;
    }
    int64_t lastKey = stream.openFrom;
    for (const Track &track : plan.shot.keys.animation.tracks()) {
        lastKey = std::max(lastKey, track.keys.back().frame);
    }
    for (const GivenTrack &track : plan.shot.keys.layerTracks) {
        if (!track.keys.empty()) {
            lastKey = std::max(lastKey, track.keys.back().frame);
        }
    }
    lastKey = std::min<int64_t>(lastKey, stream.openFrom + static_cast<int64_t>(kMaxFrameCount) - 1);
    lastKey = std::min<int64_t>(lastKey, kMaxFrame);
    for (int64_t f = stream.openFrom; f <= lastKey; ++f) {
        plan.shot.frames.push_back({f, kStandardStream});
    }
    return std::nullopt;
}

std::optional<int> planCanvas(RunPlan &plan, const Effect &effect) {
    if (!plan.shot.sequence) {
        return std::nullopt;
    }
    if (plan.shot.stream) {
        if (auto exit = planStreamFrames(plan)) {
            return exit;
        }
    }
    RenderSettings settings;
    settings.downsample = plan.downsample;
    CanvasUnion all;
    RunSize largest; // the largest input and render of the shot
    // Without keyframes every frame of one size has the same bounds.
    std::map<std::pair<int32_t, int32_t>, OutputBounds> known;
    std::string lastInput;
    int32_t width = 0, height = 0;
    bool readable = false;
    for (const ShotFrame &frame : plan.shot.frames) {
        if (plan.shot.stream) { // every frame has the first frame's size
            width = plan.shot.stream->width, height = plan.shot.stream->height;
            readable = width > 0 && height > 0;
        } else if (frame.input != lastInput) { // a still INPUT is read once
            lastInput = frame.input;
            readable = !(plan.shot.inputFrames && !irregularFrameFile(frame.input).empty()) &&
                       layerSizeOf(frame.input, plan.read, width, height);
        }
        if (!readable) {
            continue;
        }
        const auto size = std::make_pair(width, height);
        OutputBounds bounds;
        const bool animated = !plan.shot.keys.empty();
        if (auto k = known.find(size); !animated && k != known.end()) {
            bounds = k->second;
        } else {
            std::unique_ptr<Effect> copy;
            std::vector<std::string> notes;
            std::string error;
            // Values and keys given in percent of the layer, as the render
            // will set them.
            const Effect *atFrame = effectForFrame(effect, plan.layerValues, plan.shot.keys, frame.frame,
                                                   width, height, copy, notes, error);
            if (atFrame == nullptr) {
                return fail(kExitUsage, "frame " + std::to_string(frame.frame) + ": " + error);
            }
            if (Status st = atFrame->bounds(width, height, settings, bounds); !st) {
                return fail(kExitFailure, "frame " + std::to_string(frame.frame) + ": " + frame.input +
                                              ": cannot size the output: " + st.message);
            }
            known[size] = bounds;
        }
        all.add(bounds, outputGrew(bounds, width, height, plan.downsample));
        largest.inputPixels = std::max(largest.inputPixels, uint64_t(width) * uint64_t(height));
        largest.outputPixels =
            std::max(largest.outputPixels, uint64_t(bounds.width) * uint64_t(bounds.height));
    }
    if (!all.grown()) {
        return std::nullopt;
    }
    Canvas canvas;
    std::string error;
    if (!all.canvas(kModuleSideCap, plan.read.maxPixels, canvas, error) ||
        !roundCanvasUp(canvas, plan.canvasMultiple, kModuleSideCap, plan.read.maxPixels, error)) {
        return fail(kExitFailure, error);
    }
    // Each frame in flight holds its render and the canvas it is placed on.
    const uint64_t canvasBytes = uint64_t(canvas.width) * uint64_t(canvas.height) * 4u;
    const int inFlight = framesInFlight(plan);
    const uint64_t needed = uint64_t(inFlight) * (estimatePeakBytes(largest) + canvasBytes);
    if (plan.maxMemory != 0 && needed > plan.maxMemory) {
        return fail(kExitFailure, "the shot's canvas of " + std::to_string(canvas.width) + " x " +
                                      std::to_string(canvas.height) + " needs about " + formatBytes(needed) +
                                      " of memory for " + std::to_string(inFlight) +
                                      (inFlight == 1 ? " frame" : " frames") + " in flight, more than the " +
                                      formatBytes(plan.maxMemory) +
                                      (plan.maxMemoryGiven ? " allowed" : " this machine has") +
                                      " (see --max-memory, or --threads 1 for one frame at a time)");
    }
    plan.shot.canvas = canvas;
    return std::nullopt;
}

} // namespace penumbrascope::cli
