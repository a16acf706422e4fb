// render_job.cpp - the render thread and the caller's reporting loop.
#include "render_job.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace penumbrascope::gimp {

Status renderReporting(const Effect &effect, Image &&input, int threads, RenderResult &result,
                       const std::function<void(double)> &report, std::chrono::milliseconds interval) {
    std::atomic<double> fraction{0.0};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Status status;

    RenderSettings settings;
    settings.threads = threads;
    settings.progress = [&fraction](double f) { fraction.store(f, std::memory_order_relaxed); };

    std::jthread worker([&] {
        Status st;
        try {
            st = effect.render(std::move(input), settings, result);
        } catch (const std::bad_alloc &) {
            st = Status::error(4, "out of memory while rendering");
        }
        const std::lock_guard lock(mutex);
        status = std::move(st);
        done = true;
        finished.notify_one();
    });

    double shown = -1.0;
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, interval, [&] { return done; })) {
        const double now = fraction.load(std::memory_order_relaxed);
        if (now != shown && report) {
            shown = now;
            lock.unlock();
            report(now);
            lock.lock();
        }
    }
    lock.unlock();
    worker.join();
    if (status && report) {
        report(1.0);
    }
    return status;
}

} // namespace penumbrascope::gimp
