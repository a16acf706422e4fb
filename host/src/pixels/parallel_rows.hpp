// parallel_rows.hpp - runs a body over [0, count) on a chosen number of workers.
//
// The work is cut into chunks of at least `grain` items and run with
// tbb::parallel_for inside a tbb::task_arena sized to the effect's thread
// count (at most the machine's cores), so that a render asking for N threads
// uses at most N. One thread,
// or too little work for two chunks, runs on the calling thread directly.
// Bodies must make each item's result independent of how items are grouped;
// then results are the same for any thread count.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdint>

namespace penumbrascope::host::pixels {

// threads: 0 = all cores. body(begin, end) handles items [begin, end).
template <class Body> void parallelChunks(int threads, int64_t count, int64_t grain, const Body &body) {
    if (count <= 0)
        return;
    if (grain < 1)
        grain = 1;
    if (threads == 1 || count <= grain) {
        body(int64_t{0}, count);
        return;
    }
    // More threads than the machine runs would only make TBB complain.
    const int cores = tbb::info::default_concurrency();
    tbb::task_arena arena(threads > 0 && threads < cores ? threads : cores);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<int64_t>(0, count, static_cast<size_t>(grain)),
                          [&](const tbb::blocked_range<int64_t> &r) { body(r.begin(), r.end()); });
    });
}

// Rows per chunk so that each chunk moves at least `minBytes` of pixels.
inline int64_t rowGrain(int64_t rowPixels, int64_t minBytes = int64_t{1} << 18) {
    int64_t bytes = rowPixels * 4;
    return bytes <= 0 ? 1 : (minBytes + bytes - 1) / bytes;
}

} // namespace penumbrascope::host::pixels
