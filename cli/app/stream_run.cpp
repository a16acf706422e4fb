// stream_run.cpp - a shot on streams, one frame after another: a stream's
// frames have to be read and written in order, so there is no pipeline, and
// a frame that fails ends the stream there.
#include "stream_run.hpp"

#include "frame_run.hpp"
#include "penumbrascope/frontend/exit_codes.hpp"
#include "penumbrascope/frontend/frame_list.hpp"
#include "penumbrascope/frontend/messages.hpp"
#include "penumbrascope/frontend/option_names.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"

#include <chrono>
#include <cmath>
#include <iostream>
#include <new>
#include <set>

namespace penumbrascope::cli {
namespace {

// What one frame came to.
enum class Step { Done, StreamEnded, Failed };

// The k-th frame of the run: from the list, then from the open range.
bool frameJob(const RunPlan &plan, const StreamShot &stream, size_t k, FrameJob &job, bool &open) {
    // Listed frames come first; once k passes the end of the list, `open` tells the caller that
    // the stream may now end without that being an error.
    open = k >= plan.frames.size();
    if (!open) {
        job = plan.frames[k];
        return true;
    }
    // A negative openFrom means there is no open range, so the run ends with the list.
    if (stream.openFrom < 0) {
        return false;
    }
    job = {};
    // The open range counts on from openFrom: with 3 listed frames and openFrom 10, k = 3 gives
    // frame 10 and k = 4 gives frame 11.
    job.frame = stream.openFrom + static_cast<int64_t>(k - plan.frames.size());
    job.input = kStandardStream;
    job.output = framePath(stream.output, job.frame);
    job.format = stream.format;
    return true;
}

// Sets `code` on failure; StreamEnded leaves it as the previous frame set it, so a normal end
// keeps kExitDone.
Step runStreamFrame(const RunPlan &plan, const Effect &effect, StreamShot &stream, size_t k, FrameJob &job,
                    bool open, std::vector<uint8_t> &bytes, int &code) {
    if (stream.in) {
        std::string error;
        // The first frame's bytes were already taken off the stream to size the shot, so they are
        // used here; calling the reader for k = 0 would lose that frame.
        if (k == 0) {
            bytes = std::move(stream.first);
        } else if (!stream.reader->next(bytes, error)) {
            code = fail(kExitFailure, "standard input: " + error);
            return Step::Failed;
        }
        // A successful read that yields no bytes marks the end of the stream. That is expected in
        // the open range, but a failure while a listed frame is still due.
        if (bytes.empty()) {
            if (open) {
                return Step::StreamEnded;
            }
            code = fail(kExitFailure, "standard input: the stream ended after " + std::to_string(k) +
                                          (k == 1 ? " frame" : " frames") + ", before this one");
            return Step::Failed;
        }
        // Points into the caller's buffer, which the next read overwrites, so the pointer holds
        // for this frame only.
        job.bytes = &bytes;
    } else if (plan.shot.inputFrames) {
        if (const std::string kind = irregularFrameFile(job.input); !kind.empty()) {
            code = fail(kExitFailure,
                        job.input + ": is " + kind + ", not a regular file, so it is not read as a frame");
            return Step::Failed;
        }
    }
    try {
        // Declared outside the call so that an effect made for this frame lives until runFrame has
        // returned.
        std::unique_ptr<Effect> copy;
        std::string error;
        const Effect *atFrame = effectAtFrame(plan.shot.keys.animation, effect, job.frame, copy, error);
        if (atFrame == nullptr) {
            code = fail(kExitFailure, error);
            return Step::Failed;
        }
        code = runFrame(job, plan, *atFrame);
    } catch (const std::bad_alloc &) {
        code = fail(kExitFailure, "out of memory");
    } catch (const std::exception &e) {
        code = fail(kExitFailure, e.what());
    }
    return code == kExitDone ? Step::Done : Step::Failed;
}

} // namespace

// Needs plan.shot.stream to be set. The plan is const but the stream it points to is not: reading
// advances it and moves `first` out, so a plan with an input stream can be run only once.
int runStream(const RunPlan &plan, const Effect &effect) {
    StreamShot &stream = *plan.shot.stream;
    const auto start = std::chrono::steady_clock::now();
    std::set<std::string> notesSaid;
    std::vector<uint8_t> bytes;
    size_t rendered = 0;
    int code = kExitDone;
    // The first output name stays in `first` and later ones overwrite `last`; after a single frame
    // `last` is empty and the summary names one file, not a range.
    std::string first, last;
    for (size_t k = 0;; ++k) {
        FrameJob job;
        bool open = false;
        if (!frameJob(plan, stream, k, job, open)) {
            break;
        }
        if (job.frame > kMaxFrame) {
            code = fail(kExitFailure, "frame " + std::to_string(job.frame) +
                                          ": the stream goes on past the largest frame number " +
                                          std::to_string(kMaxFrame));
            break;
        }
        HeldMessages held;
        held.frame = "frame " + std::to_string(job.frame);
        Step step;
        {
            // The inner scope ends the hold before printHeld runs, so the frame's messages are
            // complete by then.
            const HoldMessages hold(held);
            step = runStreamFrame(plan, effect, stream, k, job, open, bytes, code);
        }
        printHeld(held, notesSaid);
        // A normal end and a failure both leave the loop here; `code` alone tells them apart
        // afterwards.
        if (step != Step::Done) {
            break;
        }
        ++rendered;
        (first.empty() ? first : last) = job.output;
    }
    if (!plan.quiet) {
        // When standard output holds the frames, the summary goes with the notes.
        std::ostream &summary = stream.out ? std::cerr : std::cout;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (stream.out) {
            summary << "standard output";
        } else {
            summary << printableText(first.empty() ? "no output" : first);
            if (!last.empty()) {
                summary << " to " << printableText(last);
            }
        }
        // Rounds to hundredths: 2.346 becomes 234.6, then 235, then 2.35.
        summary << ": " << rendered << (rendered == 1 ? " frame" : " frames") << " in "
                << formatNumber(std::round(seconds * 100) / 100) << " s\n";
        if (plan.shot.canvas) {
            const Canvas &c = *plan.shot.canvas;
            summary << "every frame " << c.width << " x " << c.height << ", the input's top-left at "
                    << c.originX << "," << c.originY << "\n";
        }
    }
    // Whatever code the failing frame gave, the run reports kExitFailure, even when earlier frames
    // were written.
    return code == kExitDone ? kExitDone : kExitFailure;
}

} // namespace penumbrascope::cli
