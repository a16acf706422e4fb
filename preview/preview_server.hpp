// preview_server.hpp - the loopback HTTP server behind the preview page.
//
// It serves the embedded page and a small JSON API over one input image and
// one effect:
//   GET  /                the page (and its embedded scripts and styles)
//   GET  /api/controls    the controls with their defaults, the layer's size
//   POST /api/controls    the controls' enabled states for given values
//   POST /api/render      a PNG of the render for given values and downsample;
//                         origin and size in X-Origin-X/Y, X-Width/Height,
//                         X-Downsample; render and encode time in Server-Timing
//   POST /api/save        renders at full size and writes it next to the input
//   POST /api/command     the equivalent command line
// Every request works on its own clone of the effect, so requests never
// share control state. Bad requests get 400 with {"error": message}.
#pragma once

#include <penumbrascope/host.hpp>

#include <memory>
#include <string>

namespace penumbrascope::cli::preview {

struct PreviewOptions {
    std::string inputPath; // the file the image came from; saves go beside it
    std::string commandName = "penumbrascope";
    int renderSlots = 2; // renders allowed to run at once
};

class PreviewServer {
  public:
    // `effect` holds the declared defaults and is only read from then on.
    PreviewServer(std::unique_ptr<Effect> effect, Image input, PreviewOptions options);
    ~PreviewServer(); // stops the server
    PreviewServer(const PreviewServer &) = delete;
    PreviewServer &operator=(const PreviewServer &) = delete;

    // Binds 127.0.0.1 on `port` (0: a free port) and serves on a background
    // thread until stop().
    Status start(int port);
    void stop();

    int port() const;
    std::string address() const; // "http://127.0.0.1:PORT/"
    // Where "Save" writes: beside the input, named after it.
    std::string savePath() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace penumbrascope::cli::preview
