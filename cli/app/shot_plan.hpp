// shot_plan.hpp - the frames a run renders: a single image, or a shot whose
// INPUT and OUTPUT hold a frame field (shot.%04d.png, shot.####.png), its
// frames from --frames or from the input files on disk, cut to one chunk
// with --chunk; the keyframes that animate the effect over it; and, when
// the frames grow, the one canvas they all share.
#pragma once

#include "penumbrascope/animation.hpp"
#include "penumbrascope/frontend/frame_pattern.hpp"
#include "penumbrascope/frontend/keyframes.hpp"
#include "penumbrascope/frontend/shot_canvas.hpp"

#include "penumbrascope/host.hpp"
#include "penumbrascope/imageio/image_format.hpp"
#include "penumbrascope/imageio/image_stream.hpp"
#include "penumbrascope/imageio/metadata.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::cli {

struct FrameJob;
struct RunPlan;

// The shot's options as given.
struct ShotOptions {
    std::optional<std::string> frames; // --frames LIST
    std::optional<std::string> chunk;  // --chunk I/N
    std::optional<std::string> keys;   // --keys FILE
    std::string interpolate = "linear";
    bool failFast = false;
    bool skipExisting = false;
};

// The one layer of a shot whose INPUT is a still: decoded by the first frame
// that needs it and shared, only read, by every frame's render (a render does
// not change its layer), so the frames in flight hold no copy of it.
class StillLayer {
  public:
    // The still, decoded with `decode` first if no frame has, and its
    // metadata copied into `metadata`. Null when it cannot be read (the frame
    // that decoded it said why; `error` says so to the others).
    using Decode = std::function<bool(WorldImage &, imageio::Metadata &)>;
    const WorldImage *share(const Decode &decode, imageio::Metadata &metadata, std::string &error);

  private:
    std::once_flag once_;
    bool ok_ = false;
    WorldImage still_;
    imageio::Metadata metadata_;
};

// A shot read from standard input as a stream of concatenated images, or
// written to standard output as one (INPUT or OUTPUT "-"). Its frames run
// one after another, in order, and all have the first frame's size.
struct StreamShot {
    bool in = false;       // INPUT is the stream
    bool out = false;      // OUTPUT is the stream
    int64_t openFrom = -1; // --frames ...,A-: from frame A until the input stream ends
    FramePattern output;   // where the open range's frames go
    imageio::Format format = imageio::Format::Png;
    std::unique_ptr<imageio::ImageStreamReader> reader; // with `in`
    std::vector<uint8_t> first;                         // the first frame's bytes, read to size the shot
    int32_t width = 0, height = 0;                      // the first frame's size; 0 when unknown
};

struct ShotFrame {
    int64_t frame = 0;
    std::string input;
};

struct ShotPlan {
    bool sequence = false;              // OUTPUT holds a frame field
    bool inputFrames = false;           // INPUT holds one: each frame reads a file of its own
    std::string missing;                // gaps in the numbering of INPUT's files on disk, as a frame list
    std::vector<ShotFrame> frames;      // every frame of the shot, not only this chunk's
    ShotKeys keys;                      // the keyframes that animate the effect over the shot
    std::optional<Canvas> canvas;       // set when the frames of a sequence grow
    std::shared_ptr<StillLayer> still;  // set when a sequence's INPUT is one still
    std::shared_ptr<StreamShot> stream; // set for a shot on standard input or output
    bool failFast = false;
    bool skipExisting = false;
};


struct ToolOptions;
class LoadedEffect;

// The keyframes given as option values and in --keys (an option on the
// command line replaces the file's keys for its control), with the chosen
// interpolation, into shot.keys (shotKeys in keyframes.hpp).
std::optional<int> planAnimation(const ToolOptions &options, const LoadedEffect &loaded, ShotPlan &shot);

// Expands `given` (INPUT and OUTPUT as typed, their output format checked)
// into plan.frames and fills plan.shot. An exit code, with its error
// printed, when the files and frame options do not make a shot.
std::optional<int> planShotFrames(const FrameJob &given, const ShotOptions &options, RunPlan &plan);

// At most this many frames are in flight (read, rendering or being
// written) at once, so memory stays bounded whatever the shot's length.
// With --threads N, at most N frames are, and they share the N threads.
inline constexpr int kMaxFramesInFlight = 3;

// How many frames of `plan` are in flight at once.
int framesInFlight(const RunPlan &plan);

// The union of the grown bounds of every frame of the shot, with `effect`'s
// values at each frame, into plan.shot.canvas (left empty for a single
// image and for frames that do not grow), refused when the frames in flight
// on it would not fit the memory budget. Frames whose input cannot be read
// are left out; they fail when they are rendered.
std::optional<int> planCanvas(RunPlan &plan, const Effect &effect);

} // namespace penumbrascope::cli
