// shot_run.cpp - the frame pipeline: up to kMaxFramesInFlight workers each
// take the next frame and read, render and write it, so that one frame is
// read while another renders and a third is encoded; frames are reported in
// frame order. SIGINT, SIGTERM and SIGHUP stop the hand-out; frames in
// flight finish (their writes are atomic), then the signal ends the process
// as it would have.
#include "shot_run.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"

#include "frame_run.hpp"
#include "penumbrascope/cli/progress_bar.hpp"
#include "penumbrascope/frontend/exit_codes.hpp"
#include "penumbrascope/frontend/frame_list.hpp"
#include "penumbrascope/frontend/messages.hpp"
#include "penumbrascope/frontend/option_names.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace penumbrascope::cli {
namespace {

volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void onStopSignal(int signal) {
    caughtSignal = signal;
}

// While it lives, SIGINT, SIGTERM and SIGHUP are caught instead of ending
// the process. Later ones change nothing: the frames in flight finish, so
// that no temporary file is left (the atomic writes' own handler stays out
// while the program handles the signals).
class StopSignals {
  public:
    explicit StopSignals(bool catchThem) : active_(catchThem) {
        if (!active_) {
            return;
        }
        caughtSignal = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESTART; // the writes in flight go on undisturbed
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            // A signal the process was started ignoring (nohup) stays ignored.
            if (::sigaction(kSignals[i], nullptr, &previous_[i]) != 0 ||
                ((previous_[i].sa_flags & SA_SIGINFO) == 0 && previous_[i].sa_handler == SIG_IGN)) {
                continue;
            }
            installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (installed_[i]) {
                ::sigaction(kSignals[i], &previous_[i], nullptr);
            }
        }
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    int caught() const { return active_ ? static_cast<int>(caughtSignal) : 0; }

  private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    bool active_;
    std::array<struct sigaction, 3> previous_{};
    std::array<bool, 3> installed_{};
};

struct FrameToken {
    size_t index = 0;
    bool skipped = false;
    bool renderedAgain = false; // its OUTPUT was there, made otherwise
    int code = kExitDone;
    HeldMessages held;
};

// What the run did, frame by frame, in frame order.
struct Tally {
    size_t rendered = 0, skipped = 0;
    std::vector<int64_t> failed;
    std::vector<int64_t> renderedAgain; // among the rendered
    int code = kExitDone;               // the last failed frame's
    size_t done() const { return rendered + skipped + failed.size(); }
};

// The parallel stage: one frame read, rendered and written.
void runToken(const RunPlan &plan, const Effect &effect, FrameToken &token) {
    const FrameJob &job = plan.frames[token.index];
    std::optional<HoldMessages> hold;
    if (plan.shot.sequence) {
        token.held.frame = "frame " + std::to_string(job.frame);
        hold.emplace(token.held);
    }
    if (plan.shot.inputFrames) {
        if (const std::string kind = irregularFrameFile(job.input); !kind.empty()) {
            token.code = fail(kExitFailure, job.input + ": is " + kind +
                                                ", not a regular file, so it is not read as a frame");
            return;
        }
    }
    // A frame that runs out of memory fails alone; the others go on.
    try {
        std::unique_ptr<Effect> copy;
        std::string error;
        const Effect *atFrame = effectAtFrame(plan.shot.keys.animation, effect, job.frame, copy, error);
        if (atFrame == nullptr) {
            token.code = fail(kExitFailure, job.input + ": " + error);
            return;
        }
        if (plan.shot.skipExisting) {
            const Resume resume = resumeFrame(job, plan, *atFrame);
            if (resume == Resume::Failed) {
                token.code = kExitUsage;
                return;
            }
            token.skipped = resume == Resume::Skip;
            token.renderedAgain = resume == Resume::RenderAgain;
            if (token.skipped) {
                return;
            }
        }
        token.code = runFrame(job, plan, *atFrame);
    } catch (const std::bad_alloc &) {
        token.code = fail(kExitFailure, job.input + ": out of memory");
    } catch (const std::exception &e) {
        token.code = fail(kExitFailure, job.input + ": " + e.what());
    }
}

std::string secondsText(double seconds) {
    return formatNumber(std::round(seconds * 100) / 100) + " s";
}

void printSummary(const RunPlan &plan, const Tally &tally, double seconds) {
    if (plan.quiet) {
        return;
    }
    if (!plan.shot.sequence) {
        // A single image prints its own result line, unless it was skipped.
        if (tally.skipped > 0) {
            std::cout << printableText(plan.frames.front().output) << ": skipped (written before)\n";
        }
        return;
    }
    std::cout << printableText(plan.frames.front().output);
    if (plan.frames.size() > 1) {
        std::cout << " to " << printableText(plan.frames.back().output);
    }
    std::cout << ": " << tally.rendered << (tally.rendered == 1 ? " frame" : " frames") << " in "
              << secondsText(seconds);
    if (seconds > 0 && tally.rendered > 0) {
        std::cout << ", " << formatNumber(std::round(tally.rendered / seconds * 100) / 100)
                  << " frames per second";
    }
    if (tally.skipped > 0) {
        std::cout << "; " << tally.skipped << " skipped (written before)";
    }
    if (!tally.renderedAgain.empty()) {
        std::cout << "; " << tally.renderedAgain.size()
                  << " rendered again (written before with other settings or at another size): "
                  << frameRanges(tally.renderedAgain);
    }
    if (!tally.failed.empty()) {
        std::cout << "; " << tally.failed.size() << " failed: " << frameRanges(tally.failed);
    }
    if (tally.done() < plan.frames.size()) {
        std::cout << "; " << plan.frames.size() - tally.done() << " not started";
    }
    if (!plan.shot.missing.empty()) {
        std::cout << "; no input file for frames " << plan.shot.missing << " (a gap in the numbering)";
    }
    std::cout << "\n";
    if (plan.shot.canvas) {
        const Canvas &c = *plan.shot.canvas;
        std::cout << "every frame " << c.width << " x " << c.height << ", the input's top-left at "
                  << c.originX << "," << c.originY << "\n";
    }
}

// A shot allocates and frees frame-sized buffers over and over. glibc's
// malloc raises its mmap threshold each time such a buffer is freed, after
// which the buffers come from its heaps and stay with the process, so the
// peak would grow with the shot's length. Fixed thresholds give them back
// at once: the peak stays that of the frames in flight.
void returnFrameBuffersToTheSystem() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

// With --threads N the frames in flight share the N threads: each one's
// decoder, render and encoder get N / (frames in flight) of them. Empty
// when the plan stands as it is.
std::optional<RunPlan> threadsShared(const RunPlan &plan, size_t workers) {
    if (plan.threads <= 0 || workers <= 1) {
        return std::nullopt;
    }
    RunPlan shared = plan;
    const int each = std::max(1, plan.threads / static_cast<int>(workers));
    shared.threads = shared.read.threads = shared.write.threads = each;
    return shared;
}

// Hands out the frames in order to the workers that ask, and reports them
// in frame order as they are handed in: whoever hands in the frame that is
// next reports it and any later ones already done. Only finished frames'
// lines wait, never their pixels.
class ShotRunner {
  public:
    ShotRunner(const RunPlan &plan, const Effect &effect, const StopSignals &signals, ProgressBar *bar)
        : plan_(plan), effect_(effect), signals_(signals), bar_(bar) {}

    // One worker: frames until there are none left or the run stops.
    void work() {
        for (size_t index = 0; take(index);) {
            FrameToken token;
            token.index = index;
            runToken(plan_, effect_, token);
            handIn(std::move(token));
        }
    }

    // Complete once every worker has returned.
    const Tally &tally() const { return tally_; }

  private:
    bool take(size_t &index) {
        const std::lock_guard lock(mutex_);
        if (next_ == plan_.frames.size() || stopping_ || signals_.caught() != 0) {
            return false;
        }
        index = next_++;
        return true;
    }

    void handIn(FrameToken &&token) {
        const std::lock_guard lock(mutex_);
        done_.emplace(token.index, std::move(token));
        for (auto it = done_.find(nextReport_); it != done_.end(); it = done_.find(nextReport_)) {
            report(it->second);
            done_.erase(it);
            ++nextReport_;
        }
    }

    void report(const FrameToken &token) { // under mutex_
        if (bar_ && !token.held.lines.empty()) {
            bar_->finish();
        }
        printHeld(token.held, notesSaid_);
        if (token.skipped) {
            ++tally_.skipped;
        } else if (token.code != kExitDone) {
            tally_.failed.push_back(plan_.frames[token.index].frame);
            tally_.code = token.code;
            stopping_ = stopping_ || plan_.shot.failFast;
        } else {
            ++tally_.rendered;
            if (token.renderedAgain) {
                tally_.renderedAgain.push_back(plan_.frames[token.index].frame);
            }
        }
        if (bar_) {
            bar_->update(static_cast<double>(tally_.done()) / static_cast<double>(plan_.frames.size()));
        }
    }

    const RunPlan &plan_;
    const Effect &effect_;
    const StopSignals &signals_;
    ProgressBar *bar_;
    std::mutex mutex_;
    size_t next_ = 0, nextReport_ = 0;
    bool stopping_ = false;
    std::map<size_t, FrameToken> done_;
    std::set<std::string> notesSaid_;
    Tally tally_;
};

// After an interrupt: says how far the shot got, then ends the process as
// the signal would have, so that callers see it.
int endBySignal(int signal, const Tally &tally, size_t frames) {
    std::cerr << "penumbrascope: stopped by " << (signal == SIGINT ? "an interrupt" : "a signal") << " after "
              << tally.done() << " of " << frames
              << " frames; rerun with --skip-existing to render the rest\n";
    std::cout.flush();
    std::cerr.flush();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
}

} // namespace

std::string frameRanges(const std::vector<int64_t> &frames) {
    return frameListText(frames, ", ");
}

int runShot(const RunPlan &given, const Effect &effect) {
    const size_t workers = std::min(static_cast<size_t>(framesInFlight(given)), given.frames.size());
    const std::optional<RunPlan> shared = threadsShared(given, workers);
    const RunPlan &plan = shared ? *shared : given;
    if (plan.frames.empty()) {
        if (!plan.quiet) {
            note("--chunk", "this chunk holds no frames (there are more chunks than frames)");
        }
        return kExitDone;
    }
    if (plan.shot.sequence) {
        returnFrameBuffersToTheSystem();
    }
    const StopSignals signals(plan.shot.sequence);
    const std::unique_ptr<ProgressBar> bar = terminalProgressBar(!plan.quiet && plan.shot.sequence);
    const auto start = std::chrono::steady_clock::now();
    ShotRunner runner(plan, effect, signals, bar.get());
    {
        std::vector<std::jthread> threads;
        for (size_t i = 1; i < workers; ++i) {
            threads.emplace_back([&runner] { runner.work(); });
        }
        runner.work(); // this thread is one of the workers
    }
    if (bar) {
        bar->finish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Tally &tally = runner.tally();
    printSummary(plan, tally, seconds);
    if (const int signal = signals.caught(); signal != 0) {
        return endBySignal(signal, tally, plan.frames.size());
    }
    if (!plan.shot.sequence) {
        return tally.code; // a single image's own code (a usage error stays one)
    }
    return tally.failed.empty() ? kExitDone : kExitFailure;
}

} // namespace penumbrascope::cli
