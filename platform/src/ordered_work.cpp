// ordered_work.cpp - runOrdered as a oneTBB pipeline: a serial source of item
// numbers, the producers in parallel, the consumer serial and in order; the
// pipeline's token count is the produce-ahead window. Work with an order of
// its own to start the items in, and all work in a ThreadSanitizer build
// (see parallel.hpp), runs on an OrderedRun instead: workers take the items
// from a shared counter, and whichever finishes the next item in line
// consumes it and every item ready after it. With a start order that run
// never waits (no window), so it runs on the pool's workers as they come.
#include "penumbrascope/platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifdef PENUMBRASCOPE_THREAD_SANITIZER
#include <system_error>
#include <thread>
#else
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#endif

namespace penumbrascope::platform {
namespace {

// One worker, or one item: produce and consume each in turn on the caller.
bool runSerially(const OrderedWork &work) {
    for (size_t item = 0; item < work.count; ++item) {
        if (!work.produce(item, 0) || !work.consume(item))
            return false;
    }
    return true;
}

// A shared counter hands out items within the window, in the work's start
// order; whichever thread finishes the next item in line consumes it and
// every item ready after it.
class OrderedRun {
  public:
    OrderedRun(const OrderedWork &work, size_t window) : work_(work), window_(window), done_(work.count, 0) {}

    void runWorker(int worker) {
        try {
            for (size_t item = 0; takeItem(item);)
                finishItem(item, work_.produce(item, worker));
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stopped_ = true;
            changed_.notify_all();
        }
    }

    bool succeeded() const { return !stopped_ && consumed_ == work_.count; }
    std::exception_ptr failure() const { return failure_; }

  private:
    bool takeItem(size_t &item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ >= work_.count || next_ < consumed_ + window_; });
        if (stopped_ || next_ >= work_.count)
            return false;
        item = work_.startOrder.empty() ? next_ : work_.startOrder[next_];
        ++next_;
        return true;
    }

    void finishItem(size_t item, bool ok) {
        std::unique_lock lock(mutex_);
        done_[item] = 1;
        stopped_ = stopped_ || !ok;
        while (!consuming_ && !stopped_ && consumed_ < work_.count && done_[consumed_]) {
            consuming_ = true;
            const size_t next = consumed_;
            lock.unlock();
            bool consumedOk = false;
            try {
                consumedOk = work_.consume(next);
            } catch (...) {
                lock.lock();
                consuming_ = false;
                throw;
            }
            lock.lock();
            consuming_ = false;
            consumedOk ? void(++consumed_) : void(stopped_ = true);
        }
        changed_.notify_all();
    }

    const OrderedWork &work_;
    const size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> done_;
    size_t next_ = 0;
    size_t consumed_ = 0;
    bool consuming_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

#ifdef PENUMBRASCOPE_THREAD_SANITIZER
bool runInParallel(const OrderedWork &work, int threads, size_t window) {
    OrderedRun run(work, window);
    std::vector<std::thread> helpers;
    try {
        for (int worker = 1; worker < threads; ++worker)
            helpers.emplace_back([&run, worker] { run.runWorker(worker); });
    } catch (const std::system_error &) {
        // No more threads to be had: the ones running share the items.
    }
    run.runWorker(0);
    for (std::thread &t : helpers)
        t.join();
    if (run.failure())
        std::rethrow_exception(run.failure());
    return run.succeeded();
}
#else
bool runInParallel(const OrderedWork &work, int threads, size_t window) {
    if (!work.startOrder.empty()) {
        OrderedRun run(work, window);
        parallelChunks(threads, threads, 1, [&run](int64_t begin, int64_t end) {
            for (int64_t worker = begin; worker < end; ++worker)
                run.runWorker(static_cast<int>(worker));
        });
        if (run.failure())
            std::rethrow_exception(run.failure());
        return run.succeeded();
    }
    std::atomic<bool> stopped{false};
    size_t next = 0;     // the source's, which is serial
    size_t consumed = 0; // the consumer's, which is serial
    threadArena(threads).execute([&] {
        tbb::parallel_pipeline(
            window, tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                                   [&](tbb::flow_control &flow) -> size_t {
                                                       if (next >= work.count ||
                                                           stopped.load(std::memory_order_relaxed)) {
                                                           flow.stop();
                                                           return 0;
                                                       }
                                                       return next++;
                                                   }) &
                        tbb::make_filter<size_t, size_t>(
                            tbb::filter_mode::parallel,
                            [&](size_t item) {
                                if (!stopped.load(std::memory_order_relaxed) &&
                                    !work.produce(item, tbb::this_task_arena::current_thread_index()))
                                    stopped.store(true, std::memory_order_relaxed);
                                return item;
                            }) &
                        tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t item) {
                            if (stopped.load(std::memory_order_relaxed))
                                return;
                            if (work.consume(item))
                                ++consumed;
                            else
                                stopped.store(true, std::memory_order_relaxed);
                        }));
    });
    return !stopped.load() && consumed == work.count;
}
#endif

// Throws unless the start order is empty or a permutation of the items.
void checkStartOrder(const OrderedWork &work) {
    if (work.startOrder.empty())
        return;
    std::vector<char> seen(work.count, 0);
    bool valid = work.startOrder.size() == work.count;
    for (size_t i = 0; valid && i < work.count; ++i) {
        const size_t item = work.startOrder[i];
        valid = item < work.count && !seen[item];
        if (valid)
            seen[item] = 1;
    }
    if (!valid)
        throw std::invalid_argument("runOrdered: the start order is not a permutation of the items");
}

} // namespace

bool runOrdered(const OrderedWork &work) {
    checkStartOrder(work);
    if (work.count == 0)
        return true;
    const int threads =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(threadCount(work.threads)), work.count));
    if (threads == 1)
        return runSerially(work);
    const size_t window =
        !work.startOrder.empty()
            ? work.count
            : std::max<size_t>(work.window > 0 ? work.window : 2 * static_cast<size_t>(threads), 1);
    return runInParallel(work, threads, window);
}

} // namespace penumbrascope::platform
