// ordered_tasks_test.cpp - runOrdered hands results on in order with no more
// than the window produced ahead, keeps to its thread count, and stops on a
// failure or an exception.
#include "ordered_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace penumbrascope::imageio;

namespace {

// Spreads the delays without randomness, so each run has the same ones: items 0 to 3 wait 0, 119,
// 238 and 57 microseconds. Item 3 can thus finish before item 2, which gives the ordering
// something to put right.
void pause(size_t item) {
    std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 300));
}

} // namespace

TEST(OrderedTasks, ConsumesInOrderWithinTheWindow) {
    for (const int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        constexpr size_t kCount = 200, kWindow = 6;
        std::mutex mutex;
        std::vector<size_t> order;
        std::atomic<size_t> consumed{0}, running{0}, mostRunning{0};
        std::atomic<bool> aheadOfWindow{false}, badWorker{false};
        OrderedWork work;
        work.count = kCount;
        work.threads = threads;
        work.window = kWindow;
        work.produce = [&](size_t item, int worker) {
            const size_t now = ++running;
            size_t seen = mostRunning.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this count is stored or another thread has stored one at least as high.
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            badWorker = badWorker || worker < 0 || worker >= threads;
            // With 10 items consumed and a window of 6, items up to 15 may be under way; starting
            // item 16 sets the flag.
            aheadOfWindow = aheadOfWindow || item >= consumed.load() + kWindow;
            pause(item);
            --running;
            return true;
        };
        work.consume = [&](size_t item) {
            // Guards order without relying on which thread consume is called from.
            std::lock_guard lock(mutex);
            order.push_back(item);
            ++consumed;
            return true;
        };
        ASSERT_TRUE(runOrdered(work));
        ASSERT_EQ(order.size(), kCount);
        for (size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(order[i], i);
        }
        EXPECT_FALSE(aheadOfWindow);
        EXPECT_FALSE(badWorker);
        EXPECT_LE(mostRunning.load(), static_cast<size_t>(threads));
    }
}

TEST(OrderedTasks, StopsOnFailureAndRethrows) {
    for (const bool inConsume : {false, true}) {
        SCOPED_TRACE(inConsume ? "consume fails" : "produce fails");
        std::atomic<size_t> consumed{0};
        OrderedWork work;
        work.count = 1000;
        work.threads = 4;
        work.produce = [&](size_t item, int) { return inConsume || item != 10; };
        work.consume = [&](size_t item) {
            ++consumed;
            return !inConsume || item != 10;
        };
        EXPECT_FALSE(runOrdered(work));
        // Counting comes before the failure, so a failing consume has seen items 0 to 10, which is
        // 11. A failing produce lets through at most items 0 to 9.
        EXPECT_LE(consumed.load(), 11u);
    }
    OrderedWork work;
    work.count = 100;
    work.threads = 3;
    work.produce = [](size_t item, int) {
        if (item == 42) {
            throw std::runtime_error("item 42");
        }
        return true;
    };
    work.consume = [](size_t) { return true; };
    // EXPECT_THROW sees only what reaches the calling thread, so an exception thrown on a worker
    // has to be carried over; leaving a std::thread's function, it would end the program.
    EXPECT_THROW(runOrdered(work), std::runtime_error);
}
