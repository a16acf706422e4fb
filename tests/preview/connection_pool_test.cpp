// connection_pool_test.cpp - the connection threads: started only as jobs
// need them, never more than the cap, and every job run, those still
// waiting at shutdown included.
#include "connection_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace penumbrascope::cli::preview {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionPool, ThreadsComeAsJobsNeedThemUpToTheCap) {
    ConnectionPool pool(3);
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) { // one at a time: one thread does them all
        pool.enqueue([&] { ++done; });
        for (int wait = 0; (done <= i || pool.idle() < pool.threads()) && wait < 5000; ++wait)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(done, 5);
    EXPECT_EQ(pool.threads(), 1u);

    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 10; ++i)
        pool.enqueue([&] {
            const int now = ++inside;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            while (!release)
                std::this_thread::sleep_for(1ms);
            --inside;
            ++done;
        });
    for (int wait = 0; most < 3 && wait < 5000; ++wait)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(most, 3);
    EXPECT_EQ(pool.threads(), 3u);
    release = true;
    pool.shutdown(); // runs what still waits
    EXPECT_EQ(done, 15);
    pool.enqueue([&] { ++done; }); // after shutdown: not run
    EXPECT_EQ(done, 15);
}

} // namespace
} // namespace penumbrascope::cli::preview
