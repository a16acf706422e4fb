// parallel_test.cpp - the one thread pool: runOrdered hands results on in
// order with no more than the window produced ahead or in a start order of
// the caller's, keeps to its thread count, and stops on a failure or an
// exception; a ThreadLimit bounds every
// pool; runTakenInOrder lets an item wait on an earlier one.
#include "penumbrascope/platform/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace penumbrascope::platform;

namespace {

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
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            badWorker = badWorker || worker < 0 || worker >= threads;
            aheadOfWindow = aheadOfWindow || item >= consumed.load() + kWindow;
            pause(item);
            --running;
            return true;
        };
        work.consume = [&](size_t item) {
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

// Items start in the caller's order and are still consumed in item order.
// An item's place among the starts can differ from its place in the order
// only by the items other workers have taken but not yet begun.
TEST(OrderedTasks, StartsInTheGivenOrderAndConsumesInItemOrder) {
    for (const int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        constexpr size_t kCount = 200;
        std::vector<size_t> startOrder;
        for (size_t i = 0; i < kCount; ++i) {
            startOrder.push_back((i * 73 + 11) % kCount); // 73 and 200 are coprime: a permutation
        }
        std::vector<size_t> position(kCount), started(kCount);
        for (size_t p = 0; p < kCount; ++p) {
            position[startOrder[p]] = p;
        }
        std::atomic<size_t> starts{0};
        std::vector<size_t> consumed;
        OrderedWork work;
        work.count = kCount;
        work.threads = threads;
        work.startOrder = startOrder;
        work.produce = [&](size_t item, int) {
            started[item] = starts++;
            pause(item);
            return true;
        };
        work.consume = [&](size_t item) {
            consumed.push_back(item);
            return true;
        };
        ASSERT_TRUE(runOrdered(work));
        ASSERT_EQ(consumed.size(), kCount);
        for (size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(consumed[i], i);
            const size_t p = position[i], s = started[i];
            EXPECT_LT(p > s ? p - s : s - p, static_cast<size_t>(threads)) << "item " << i;
        }
    }
    OrderedWork repeated;
    repeated.count = 3;
    repeated.threads = 2;
    repeated.startOrder = {0, 2, 2};
    repeated.produce = [](size_t, int) { return true; };
    repeated.consume = [](size_t) { return true; };
    EXPECT_THROW(runOrdered(repeated), std::invalid_argument);
    repeated.startOrder = {0, 1};
    EXPECT_THROW(runOrdered(repeated), std::invalid_argument);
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
    EXPECT_THROW(runOrdered(work), std::runtime_error);
}

TEST(ThreadCount, ZeroMeansEveryCoreAndALimitBoundsEveryRequest) {
    const int cores = coresAvailable();
    ASSERT_GE(cores, 1);
    for (const auto &[requested, expected] : {std::pair{0, cores}, {-3, cores}, {1, 1}, {cores + 5, cores}}) {
        EXPECT_EQ(threadCount(requested), expected) << requested;
    }
    {
        const ThreadLimit limit(2);
        const int bound = std::min(2, cores);
        EXPECT_EQ(coresAvailable(), bound);
        EXPECT_EQ(threadCount(0), bound);
        EXPECT_EQ(threadCount(8), bound);
        std::atomic<int> running{0}, mostRunning{0};
        parallelChunks(0, 64, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
                const int now = ++running;
                int seen = mostRunning.load();
                while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
                }
                pause(static_cast<size_t>(i));
                --running;
            }
        });
        EXPECT_LE(mostRunning.load(), bound);
    }
    EXPECT_EQ(coresAvailable(), cores);
    const ThreadLimit none(0);
    EXPECT_EQ(coresAvailable(), cores);
}

// Each item waits for the one before it to finish: only items taken in
// order, each run to its end by the worker that took it, can finish (any
// other order leaves a worker waiting on an item nobody runs).
TEST(TakenInOrder, AnItemMayWaitForTheOneBeforeIt) {
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        constexpr int64_t kCount = 40;
        std::vector<std::atomic<int>> finished(kCount);
        std::atomic<bool> ranTwice{false};
        runTakenInOrder(threads, kCount, [&](int64_t i) {
            if (i > 0) {
                while (finished[static_cast<size_t>(i - 1)].load() == 0) {
                    std::this_thread::yield();
                }
            }
            pause(static_cast<size_t>(i));
            ranTwice = ranTwice || finished[static_cast<size_t>(i)].exchange(1) != 0;
        });
        for (const std::atomic<int> &f : finished) {
            EXPECT_EQ(f.load(), 1);
        }
        EXPECT_FALSE(ranTwice);
    }
}
