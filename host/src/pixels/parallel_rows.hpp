// parallel_rows.hpp - runs a body over [0, count) on a chosen number of workers.
//
// The work is cut into chunks of at least `grain` items and run with
// tbb::parallel_for inside a tbb::task_arena sized to the effect's thread
// count (at most the machine's cores), so that a render asking for N threads
// uses at most N. Each calling thread keeps its last arena for the next
// call with the same count (making one costs far more than a small pass),
// so renders on different threads never share one. One thread, or too
// little work for two chunks, runs on the calling thread directly. Bodies
// must make each item's result independent of how items are grouped; then
// results are the same for any thread count.
//
// ThreadSanitizer cannot see the synchronisation inside the prebuilt TBB
// library and would report every hand-off between its threads as a race. In
// a ThreadSanitizer build the chunks therefore run on plain std::threads,
// which it understands, so that it still checks the bodies for races.
#pragma once

#include "command/small_chunks.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#define PENUMBRASCOPE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PENUMBRASCOPE_THREAD_SANITIZER 1
#endif
#endif

#ifdef PENUMBRASCOPE_THREAD_SANITIZER
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace penumbrascope::host::pixels {

#ifndef PENUMBRASCOPE_THREAD_SANITIZER
// This thread's arena of `workers` threads.
inline tbb::task_arena &threadArena(int workers) {
    thread_local std::unique_ptr<tbb::task_arena> arena;
    if (!arena || arena->max_concurrency() != workers)
        arena = std::make_unique<tbb::task_arena>(workers);
    return *arena;
}
#endif

// threads: 0 = all cores. body(begin, end) handles items [begin, end).
template <class Body> void parallelChunks(int threads, int64_t count, int64_t grain, const Body &body) {
    if (count <= 0)
        return;
    if (grain < 1)
        grain = 1;
    grain = std::min(grain, chunkItemLimit().load(std::memory_order_relaxed)); // tests only: SmallChunks
    if (threads == 1 || count <= grain) {
        body(int64_t{0}, count);
        return;
    }
    const int cores = tbb::info::default_concurrency();
    const int workers = threads > 0 && threads < cores ? threads : cores;
#ifdef PENUMBRASCOPE_THREAD_SANITIZER
    const int64_t chunks = (count + grain - 1) / grain;
    std::atomic<int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (int64_t c; (c = next.fetch_add(1)) < chunks;)
                body(c * grain, std::min(count, (c + 1) * grain));
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < std::min<int64_t>(workers, chunks); ++i)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
#else
    threadArena(workers).execute([&] {
        tbb::parallel_for(tbb::blocked_range<int64_t>(0, count, static_cast<size_t>(grain)),
                          [&](const tbb::blocked_range<int64_t> &r) { body(r.begin(), r.end()); });
    });
#endif
}

// Rows per chunk so that each chunk moves at least `minBytes` of pixels.
inline int64_t rowGrain(int64_t rowPixels, int64_t minBytes = int64_t{1} << 18) {
    int64_t bytes = rowPixels * 4;
    return bytes <= 0 ? 1 : (minBytes + bytes - 1) / bytes;
}

} // namespace penumbrascope::host::pixels
