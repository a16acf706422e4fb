// render_gate_test.cpp - slots and superseding of the render gate.
#include "render_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace penumbrascope::cli::preview {
namespace {

using namespace std::chrono_literals;

TEST(RenderGate, AWaitingRequestGivesUpWhenANewerOneFromItsPageArrives) {
    RenderGate gate(1);
    auto busy = gate.enter("other page", 1);
    ASSERT_TRUE(busy);

    auto older = std::async(std::launch::async, [&] { return gate.enter("page", 5).has_value(); });
    auto unnumbered = std::async(std::launch::async, [&] { return gate.enter("", 0).has_value(); });
    std::this_thread::sleep_for(50ms); // both are now waiting for the slot
    EXPECT_EQ(older.wait_for(0ms), std::future_status::timeout);
    EXPECT_FALSE(gate.superseded("page", 5));

    auto newer = std::async(std::launch::async, [&] { return gate.enter("page", 6).has_value(); });
    ASSERT_EQ(older.wait_for(5s), std::future_status::ready); // woken without a free slot
    EXPECT_FALSE(older.get());
    EXPECT_TRUE(gate.superseded("page", 5));
    EXPECT_FALSE(gate.superseded("page", 6));

    busy.reset(); // the newer request and the one without a page get the slot in turn
    EXPECT_TRUE(newer.get());
    EXPECT_TRUE(unnumbered.get());
}

TEST(RenderGate, PagesDoNotSupersedeEachOtherAndSlotsAreBounded) {
    RenderGate gate(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto ticket = gate.enter("page " + std::to_string(i), 1);
            ASSERT_TRUE(ticket);
            const int now = ++inside;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(10ms);
            --inside;
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_LE(most, 2);
    EXPECT_FALSE(gate.superseded("page 0", 1));
}

} // namespace
} // namespace penumbrascope::cli::preview
