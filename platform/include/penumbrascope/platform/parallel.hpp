// penumbrascope/platform/parallel.hpp - work spread over the process's one
// oneTBB pool (conventions in platform.hpp).
//
// parallelChunks runs a body over [0, count) in chunks of at least `grain`
// items with tbb::parallel_for inside a tbb::task_arena of threadCount
// workers, so that work asking for N threads uses at most N. Each calling
// thread keeps the arenas of its last few sizes for the next calls (making
// one costs far more than a small pass), so work started on different
// threads never shares one. One thread, or too little work for two chunks,
// runs on the calling thread directly. Bodies must make each item's result
// independent of how items are grouped; then results are the same for any
// thread count.
//
// runOrdered runs independent work items (PNG bands, TIFF strips) on the
// same pool and hands their results on strictly in order, with at most a
// window of items produced ahead of the last one consumed, or started in an
// order of the caller's.
//
// ThreadSanitizer cannot see the synchronisation inside the prebuilt TBB
// library and would report every hand-off between its threads as a race. In
// a ThreadSanitizer build the work therefore runs on plain std::threads,
// which it understands, so that it still checks the bodies for races.
#pragma once

#include "penumbrascope/platform/threads.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define PENUMBRASCOPE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PENUMBRASCOPE_THREAD_SANITIZER 1
#endif
#endif

#ifdef PENUMBRASCOPE_THREAD_SANITIZER
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#else
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

namespace penumbrascope::platform {

#ifndef PENUMBRASCOPE_THREAD_SANITIZER
// This thread's arena of `workers` threads.
tbb::task_arena &threadArena(int workers);
#endif

// body(begin, end) handles items [begin, end).
template <class Body> void parallelChunks(int threads, int64_t count, int64_t grain, const Body &body) {
    if (count <= 0)
        return;
    grain = std::max<int64_t>(grain, 1);
    if (threads == 1 || count <= grain) {
        body(int64_t{0}, count);
        return;
    }
    const int workers = threadCount(threads);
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
    const int64_t bytes = rowPixels * 4;
    return bytes <= 0 ? 1 : (minBytes + bytes - 1) / bytes;
}

// Runs body(i) for every i in [0, count) on up to `threads` workers, each
// worker taking the lowest item not yet taken and running it to its end. So
// whenever item i runs, every item before it has started and runs on, and a
// body may wait for an earlier item's progress (a wavefront) without
// deadlock. With one worker the items run in order on the calling thread.
template <class Body> void runTakenInOrder(int threads, int64_t count, const Body &body) {
    if (count <= 0)
        return;
    const int64_t workers = std::min<int64_t>(threadCount(threads), count);
    std::atomic<int64_t> next{0};
    parallelChunks(static_cast<int>(workers), workers, 1, [&](int64_t, int64_t) {
        for (int64_t i; (i = next.fetch_add(1)) < count;)
            body(i);
    });
}

struct OrderedWork {
    size_t count = 0;
    int threads = 0;   // as threadCount
    size_t window = 0; // items produced ahead of the consumer; 0: two per thread
    // The order in which the items are started, a permutation of [0, count)
    // (the costliest first, say, so that no long item starts last); empty:
    // 0, 1, 2, ... Consumption stays in item order. With an order given the
    // window does not apply: any item may be produced before the consumer
    // reaches it, so every result may be held at once.
    std::vector<size_t> startOrder;
    // produce(item, worker): worker is in [0, threadCount(threads)) and
    // unique among the threads running at once, for per-thread scratch
    // state. False stops the run.
    std::function<bool(size_t item, int worker)> produce;
    // Called for items 0, 1, 2, ... one at a time, each once it and all
    // before it are produced. False stops the run.
    std::function<bool(size_t item)> consume;
};

// True when every item was produced and consumed. An exception thrown by
// produce or consume stops the run and is rethrown on the calling thread
// once every worker has stopped. A start order that is not a permutation of
// the items throws std::invalid_argument before anything runs. With one
// worker the items are produced and consumed in item order.
bool runOrdered(const OrderedWork &work);

} // namespace penumbrascope::platform
