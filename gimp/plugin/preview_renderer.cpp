// preview_renderer.cpp - one worker thread per proxy render; the finished
// render reaches the main loop through an idle source.
#include "preview_renderer.hpp"

#include <new>

namespace penumbrascope::gimp {

PreviewRenderer::PreviewRenderer(const Image &layer, Show show, int threads)
    : layer_(layer), show_(std::move(show)), threads_(threads) {}

PreviewRenderer::~PreviewRenderer() {
    stop();
}

void PreviewRenderer::request(std::unique_ptr<Effect> effect, int downsample) {
    const std::lock_guard lock(mutex_);
    Job job{std::move(effect), downsample};
    if (running_) {
        waiting_ = std::move(job);
    } else {
        start(std::move(job));
    }
}

void PreviewRenderer::start(Job job) {
    running_ = true;
    if (worker_.joinable()) {
        worker_.join(); // the previous render has handed its result over already
    }
    worker_ = std::thread([this, job = std::move(job)] {
        Finished done;
        done.downsample = job.downsample;
        RenderSettings settings;
        settings.downsample = job.downsample;
        settings.threads = threads_;
        try {
            done.status = job.effect->render(layer_, settings, done.result);
        } catch (const std::bad_alloc &) {
            done.status = Status::error(4, "out of memory");
        }
        const std::lock_guard lock(mutex_);
        finished_ = std::move(done);
        if (idleSource_ == 0) {
            idleSource_ = g_idle_add(&PreviewRenderer::deliver, this);
        }
    });
}

gboolean PreviewRenderer::deliver(gpointer self) {
    auto *renderer = static_cast<PreviewRenderer *>(self);
    std::optional<Finished> done;
    {
        const std::lock_guard lock(renderer->mutex_);
        renderer->idleSource_ = 0;
        done = std::move(renderer->finished_);
        renderer->finished_.reset();
        renderer->running_ = false;
        if (renderer->waiting_) {
            Job next = std::move(*renderer->waiting_);
            renderer->waiting_.reset();
            renderer->start(std::move(next));
        }
    }
    if (done && done->status) {
        renderer->show_(std::move(done->result), done->downsample);
    }
    return G_SOURCE_REMOVE;
}

void PreviewRenderer::stop() {
    {
        const std::lock_guard lock(mutex_);
        waiting_.reset();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    const std::lock_guard lock(mutex_);
    if (idleSource_ != 0) {
        g_source_remove(idleSource_);
        idleSource_ = 0;
    }
    finished_.reset();
    running_ = false;
}

} // namespace penumbrascope::gimp
