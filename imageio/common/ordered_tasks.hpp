// ordered_tasks.hpp - work items run on a bounded number of threads, their
// results handed on strictly in order.
//
// The codecs cut an image into independent pieces (PNG bands, TIFF strips)
// that are compressed or decompressed in any order but must reach the file
// in order. runOrdered runs produce(i) for every item on at most `threads`
// threads (the calling thread among them) and calls consume(i) for i = 0, 1,
// 2, ... one at a time, as soon as item i and all before it are produced;
// whichever thread finishes the next item in line does the consuming, so no
// thread sits waiting to write. At most `window` items are produced ahead of
// the last one consumed, which bounds the memory held by finished items.
#pragma once

#include <cstddef>
#include <functional>

namespace penumbrascope::imageio {

// Threads to use for `requested` (0: every core this process may run on).
int threadCount(int requested);

struct OrderedWork {
    size_t count = 0;
    int threads = 0;   // 0: every core this process may run on
    size_t window = 0; // items produced ahead of the consumer; 0: two per thread
    // produce(item, worker): worker is in [0, threads) and unique among the
    // threads running at once, for per-thread scratch state. False stops the
    // run.
    std::function<bool(size_t item, int worker)> produce;
    // False stops the run.
    std::function<bool(size_t item)> consume;
};

// True when every item was produced and consumed. An exception thrown by
// produce or consume stops the run and is rethrown on the calling thread
// once every helper has stopped.
bool runOrdered(const OrderedWork &work);

} // namespace penumbrascope::imageio
