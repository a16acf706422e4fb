// preview_renderer.hpp - the dialog's proxy renders, one at a time on a
// thread of their own, handed back to GTK's main loop.
//
// While a render runs, a newer request waits in its place (older waiting
// ones are dropped), so a dragged value never queues renders behind it.
#pragma once

#include "penumbrascope/host.hpp"

#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace penumbrascope::gimp {

class PreviewRenderer {
  public:
    // `show` is called on the main loop's thread with each finished render
    // and the downsampling it was made at.
    using Show = std::function<void(RenderResult &&, int downsample)>;

    // Renders `layer` on `threads` threads (0: all cores).
    PreviewRenderer(const Image &layer, Show show, int threads = 0);
    ~PreviewRenderer();
    PreviewRenderer(const PreviewRenderer &) = delete;
    PreviewRenderer &operator=(const PreviewRenderer &) = delete;

    // Renders `effect` (a copy the caller no longer edits) at 1/downsample.
    void request(std::unique_ptr<Effect> effect, int downsample);
    // Drops waiting requests, waits for a running render and forgets it.
    void stop();

  private:
    struct Job {
        std::unique_ptr<Effect> effect;
        int downsample = 1;
    };
    struct Finished {
        Status status;
        RenderResult result;
        int downsample = 1;
    };

    void start(Job job); // with mutex_ held and no render running
    static gboolean deliver(gpointer self);

    const Image &layer_;
    Show show_;
    int threads_;
    std::mutex mutex_;
    std::thread worker_;
    bool running_ = false;
    std::optional<Job> waiting_;
    std::optional<Finished> finished_;
    guint idleSource_ = 0;
};

} // namespace penumbrascope::gimp
