// iterate_pixels.cpp - IteratePixels: a pixel function over every pixel of an area.
//
// Rows run in parallel chunks (at least kMinPixelsPerChunk pixels each) in a
// task arena of the effect's thread count. Within a row, pixels go left to
// right in a tight loop of their own (one without a source, which the
// render uses, and one with). When a call returns nonzero, its row stops;
// the lowest failing row is kept, and no chunk starts a row below it, while
// rows above it still run, so the code returned is always the first failing
// pixel's in row order.
// Progress is the fraction of rows done; callbacks are serialised and skipped
// rather than waited for, so a slow callback never stalls the workers.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <atomic>
#include <limits>
#include <mutex>

namespace penumbrascope::host::pixels {

namespace {

constexpr int64_t kMinPixelsPerChunk = 16384;
constexpr double kProgressStep = 1.0 / 128;

struct Progress {
    const std::function<void(double)> *callback = nullptr;
    int64_t totalRows = 0;
    std::atomic<int64_t> rowsDone{0};
    std::mutex mutex; // held while the callback runs
    double lastReported = 0.0;

    void advance(int64_t rows) {
        if (callback == nullptr || !*callback)
            return;
        const int64_t done = rowsDone.fetch_add(rows, std::memory_order_relaxed) + rows;
        std::unique_lock lock(mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        const double fraction = static_cast<double>(done) / static_cast<double>(totalRows);
        if (fraction >= lastReported + kProgressStep && fraction < 1.0) {
            lastReported = fraction;
            (*callback)(fraction);
        }
    }
    void finish() {
        if (callback != nullptr && *callback)
            (*callback)(1.0);
    }
};

struct FirstFailure {
    std::atomic<int64_t> row{std::numeric_limits<int64_t>::max()};
    std::mutex mutex;
    int32_t code = ERR_NONE;

    void note(int64_t r, int32_t c) {
        std::lock_guard lock(mutex);
        if (r < row.load(std::memory_order_relaxed)) {
            row.store(r, std::memory_order_relaxed);
            code = c;
        }
    }
};

// Columns [left, right) of row y, without a source: the calls alone, in a
// tight loop. Returns the first nonzero code, or 0.
int32_t runRow(PixelFunction fn, void *context, int32_t y, int32_t left, int32_t right, Pixel8 *out) {
    for (int32_t x = left; x < right; ++x) {
        Pixel8 scratch{0, 0, 0, 0};
        if (const int32_t code = fn(context, x, y, &scratch, out + x); code != ERR_NONE)
            return code;
    }
    return ERR_NONE;
}

// The same with each call handed a copy of the source's pixel (transparent
// black beyond the source's width).
int32_t runRowWithSource(PixelFunction fn, void *context, int32_t y, int32_t left, int32_t right, Pixel8 *out,
                         const Pixel8 *srcRow, int64_t srcWidth) {
    for (int32_t x = left; x < right; ++x) {
        Pixel8 scratch{0, 0, 0, 0};
        if (x < srcWidth)
            scratch = srcRow[x];
        if (const int32_t code = fn(context, x, y, &scratch, out + x); code != ERR_NONE)
            return code;
    }
    return ERR_NONE;
}

} // namespace

int32_t iteratePixels(HostInput *in, int32_t /*progressStart*/, int32_t /*progressEnd*/,
                      const PixelWorld *src, const HostRect *area, void *context, PixelFunction fn,
                      PixelWorld *dst) {
    if (fn == nullptr || !usableWorld(dst) || (src != nullptr && !usableWorld(src)))
        return kErrBadArgument;
    const Span s = clipToWorld(area, *dst);
    if (s.empty())
        return ERR_NONE;
    const EffectRef effect = in != nullptr ? in->effectRef : nullptr;

    Progress progress;
    progress.callback = effect != nullptr ? effect->progress : nullptr;
    progress.totalRows = s.height();
    FirstFailure failure;

    const int64_t grain = (kMinPixelsPerChunk + s.width() - 1) / s.width();
    parallelChunks(effectThreads(effect), s.height(), grain, [&](int64_t begin, int64_t end) {
        int64_t rowsRun = 0;
        for (int64_t r = begin; r < end; ++r) {
            const int64_t y = s.top + r;
            if (y > failure.row.load(std::memory_order_relaxed))
                break;
            Pixel8 *out = rowOf(*dst, y);
            const Pixel8 *srcRow = src != nullptr && y < src->height ? rowOf(*src, y) : nullptr;
            const auto row = static_cast<int32_t>(y), left = static_cast<int32_t>(s.left),
                       right = static_cast<int32_t>(s.right);
            const int32_t code =
                srcRow != nullptr ? runRowWithSource(fn, context, row, left, right, out, srcRow, src->width)
                                  : runRow(fn, context, row, left, right, out);
            if (code != ERR_NONE) {
                failure.note(y, code);
                return;
            }
            ++rowsRun;
            if ((rowsRun & 15) == 0) {
                progress.advance(16);
            }
        }
        progress.advance(rowsRun & 15);
    });
    if (failure.row.load() != std::numeric_limits<int64_t>::max())
        return failure.code;
    progress.finish();
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
