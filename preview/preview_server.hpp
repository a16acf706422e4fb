// preview_server.hpp - the loopback HTTP server behind the preview page.
//
// It serves the embedded page and a small JSON API over one input image and
// one effect:
//   GET  /                the page (and its embedded scripts and styles)
//   GET  /api/controls    the controls with their defaults, the layer's size,
//                         and the note for a shadow the layer hides
//   POST /api/controls    the controls' enabled states for given values
//   POST /api/render      a PNG of the render for given values and downsample
//                         (or, with "encoding": "rgba", its RGBA rows as they are);
//                         origin and size in X-Origin-X/Y, X-Width/Height,
//                         X-Downsample; render and encode time in Server-Timing;
//                         X-Shadow-Hidden "true" when an opaque layer hid the
//                         whole shadow
//   GET  /api/layer       the layer itself as PNG (scaled down beyond 4 megapixels)
//   POST /api/save        renders at full size and writes it into the input's
//                         folder under the bare name given (409 when that file
//                         exists and replacing it was not asked for)
//   POST /api/command     the equivalent command lines (render and preview)
//   POST /api/shot/render the whole shot rendered by the tool, as a job:
//   GET  /api/shot/render/ID its progress, POST .../ID/cancel stops it
// For a shot, /api/controls gives its frames, rate and canvas and the keys
// the command line gave; render, save and command take the frame to show
// and the page's keys, which the frame's values are interpolated from by
// the tool's own code, and a render says its frame in X-Frame.
// Every request works on its own clone of the effect, so requests never
// share control state. Bad requests get 400 with {"error": message}; a render
// whose output would exceed the pixel budget gets 422 before anything is
// allocated, and one that finds the render queue full gets 503 at once.
#pragma once

#include "connection_limits.hpp"

#include <penumbrascope/frontend/frame_pattern.hpp>
#include <penumbrascope/frontend/keyframes.hpp>
#include <penumbrascope/host.hpp>
#include <penumbrascope/imageio/metadata.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace penumbrascope::cli::preview {

// A shot the preview opened, as the tool would render it.
struct PreviewShot {
    std::string input;           // INPUT as given: with a frame field, or a still's name
    FramePattern pattern;        // INPUT's
    bool inputFrames = false;    // INPUT has a frame field: one file per frame
    std::vector<int64_t> frames; // ascending
    // Each frame's layer size, 0 x 0 when its file cannot be read (that
    // frame then fails with the tool's message when it is asked for).
    std::vector<std::pair<int32_t, int32_t>> sizes;
    bool framesGiven = false; // by --frames, which the preview command then repeats
    int fps = 24;
    std::string interpolate = "linear"; // the --interpolate word
    ShotKeys keys;                      // the command line's, which the page starts from
};

struct PreviewOptions {
    std::string inputPath;      // the file the image came from; saves go beside it
    imageio::Metadata metadata; // the input's, which saves keep as the tool does
    // The page's colours are sRGB, converted into the input's colour profile
    // for renders and saves as the tool converts typed ones, unless this
    // keeps their numbers (--colors-in-image-space).
    bool colorsInImageSpace = false;
    std::string commandName = "penumbrascope";
    int renderSlots = 2; // renders allowed to run at once
    int renderQueue = 4; // renders allowed to wait for a slot; more get 503
    // Pixels one render may make (its output grows with the light); 0 for
    // the larger of 64 megapixels and four times the layer.
    uint64_t maxRenderPixels = 0;
    ConnectionLimits connections;
    // The shot, or null for a single image.
    std::shared_ptr<const PreviewShot> shot;
    // The tool that renders a whole shot ("Render shot"); empty when none.
    std::string toolPath;
    // Bytes of a shot's frame layers and proxies kept for scrubbing and
    // playback (the preview command gives a quarter of the machine's memory,
    // from 256 MiB to 4 GiB).
    uint64_t frameCacheBytes = 1ull << 30;
};

class PreviewServer {
  public:
    // `effect` holds the declared defaults and is only read from then on;
    // `start`, when given, holds the values the page starts from (the
    // command line's). For a shot, `input` is its first frame's layer.
    PreviewServer(std::unique_ptr<Effect> effect, Image input, PreviewOptions options,
                  std::unique_ptr<Effect> start = nullptr);
    ~PreviewServer(); // stops the server
    PreviewServer(const PreviewServer &) = delete;
    PreviewServer &operator=(const PreviewServer &) = delete;

    // Binds 127.0.0.1 on `port` (0: a free port) and serves on a background
    // thread until stop().
    Status start(int port);
    void stop();

    int port() const;
    std::string address() const; // "http://127.0.0.1:PORT/"
    // Where "Save" writes when no name is given: beside the input, named
    // after it.
    std::string savePath() const;
    // The pixel budget of one render.
    uint64_t renderPixelBudget() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace penumbrascope::cli::preview
