// ordered_tasks.cpp - the shared counter, the in-order hand-off and the
// produce-ahead window of runOrdered.
#include "ordered_tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace penumbrascope::imageio {
namespace {

// The cores in this process's affinity mask (taskset, cgroups), which can be
// fewer than the machine has.
int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return n;
        }
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

class OrderedRun {
  public:
    OrderedRun(const OrderedWork &work, size_t window) : work_(work), window_(window), done_(work.count, 0) {}

    void runWorker(int worker) {
        try {
            for (;;) {
                size_t item = 0;
                if (!takeItem(item)) {
                    return;
                }
                const bool ok = work_.produce(item, worker);
                finishItem(item, ok);
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
            stopped_ = true;
            changed_.notify_all();
        }
    }

    bool succeeded() const { return !stopped_ && consumed_ == work_.count; }
    std::exception_ptr failure() const { return failure_; }

  private:
    // The next item to produce, once it lies within the window; false when
    // there is none left or the run has stopped.
    bool takeItem(size_t &item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ >= work_.count || next_ < consumed_ + window_; });
        if (stopped_ || next_ >= work_.count) {
            return false;
        }
        item = next_++;
        return true;
    }

    // Marks `item` produced and consumes every item now ready in order,
    // unless another thread is consuming already (it will find them).
    void finishItem(size_t item, bool ok) {
        std::unique_lock lock(mutex_);
        const size_t consumedBefore = consumed_;
        const bool stoppedBefore = stopped_;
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
            if (consumedOk) {
                ++consumed_;
            } else {
                stopped_ = true;
            }
        }
        // Only a consumed item or a stop lets a waiting thread on: waking
        // them for anything else only costs switches.
        if (consumed_ != consumedBefore || stopped_ != stoppedBefore) {
            changed_.notify_all();
        }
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

} // namespace

int threadCount(int requested) {
    return requested > 0 ? requested : coresAvailable();
}

bool runOrdered(const OrderedWork &work) {
    if (work.count == 0) {
        return true;
    }
    const size_t threads = std::min<size_t>(static_cast<size_t>(threadCount(work.threads)), work.count);
    const size_t window = work.window > 0 ? work.window : 2 * threads;
    OrderedRun run(work, std::max<size_t>(window, 1));
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        while (helpers.size() + 1 < threads) {
            const int worker = static_cast<int>(helpers.size()) + 1;
            helpers.emplace_back([&run, worker] { run.runWorker(worker); });
        }
    } catch (const std::system_error &) {
        // No more threads to be had: the ones running share the items.
    }
    run.runWorker(0);
    for (std::thread &t : helpers) {
        t.join();
    }
    if (run.failure()) {
        std::rethrow_exception(run.failure());
    }
    return run.succeeded();
}

} // namespace penumbrascope::imageio
