// render_gate_test.cpp - slots, the bounded queue and superseding of the
// render gate.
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
    RenderGate gate(1, 4);
    auto busy = gate.enter("other page", 1);
    ASSERT_TRUE(busy);

    const auto admitted = [&](const char *page, uint64_t seq) {
        auto admission = gate.enter(page, seq);
        EXPECT_NE(admission.refusal, RenderGate::Refusal::Busy);
        return bool(admission);
    };
    auto older = std::async(std::launch::async, [&] { return admitted("page", 5); });
    auto unnumbered = std::async(std::launch::async, [&] { return admitted("", 0); });
    std::this_thread::sleep_for(50ms); // both are now waiting for the slot
    EXPECT_EQ(older.wait_for(0ms), std::future_status::timeout);
    EXPECT_FALSE(gate.superseded("page", 5));

    auto newer = std::async(std::launch::async, [&] { return admitted("page", 6); });
    ASSERT_EQ(older.wait_for(5s), std::future_status::ready); // woken without a free slot
    EXPECT_FALSE(older.get());
    EXPECT_TRUE(gate.superseded("page", 5));
    EXPECT_FALSE(gate.superseded("page", 6));

    busy.ticket.reset(); // the newer request and the one without a page get the slot in turn
    EXPECT_TRUE(newer.get());
    EXPECT_TRUE(unnumbered.get());
}

TEST(RenderGate, PagesDoNotSupersedeEachOtherAndSlotsAreBounded) {
    RenderGate gate(2, 8);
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

TEST(RenderGate, AFullQueueTurnsRequestsAwayAtOnce) {
    RenderGate gate(1, 1);
    auto running = gate.enter("a", 1);
    ASSERT_TRUE(running);
    auto waiting = std::async(std::launch::async, [&] { return bool(gate.enter("b", 1)); });
    std::this_thread::sleep_for(50ms); // "b" now waits in the one place of the queue
    ASSERT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

    const auto started = std::chrono::steady_clock::now();
    const auto refused = gate.enter("c", 1);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.refusal, RenderGate::Refusal::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s); // not held until a slot frees

    running.ticket.reset();
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(gate.enter("c", 2)); // the queue has room again
}

} // namespace
} // namespace penumbrascope::cli::preview
