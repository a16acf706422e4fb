// progress_bar_test.cpp - the bar only moves forward, redraws only on a new
// percentage, and takes reports from several threads.
#include "penumbrascope/cli/progress_bar.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using penumbrascope::cli::ProgressBar;

TEST(ProgressBar, DrawsForwardOnly) {
    std::vector<std::string> drawn;
    ProgressBar bar([&](std::string_view t) { drawn.emplace_back(t); }, 10);
    bar.update(0.0);
    bar.update(0.504);
    bar.update(0.505); // same percentage: no redraw
    bar.update(0.3);   // late report from another thread: ignored
    bar.update(2.0);   // clamped
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], "\r[..........]   0%");
    EXPECT_EQ(drawn[1], "\r[#####.....]  50%");
    EXPECT_EQ(drawn[2], "\r[##########] 100%");
    bar.finish();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[3].front(), '\r');
    EXPECT_EQ(drawn[3].back(), '\r');
    EXPECT_EQ(drawn[3].find_first_not_of(" \r"), std::string::npos);
}

TEST(ProgressBar, NothingDrawnNothingCleared) {
    int calls = 0;
    ProgressBar bar([&](std::string_view) { ++calls; });
    bar.finish();
    EXPECT_EQ(calls, 0);
}

TEST(ProgressBar, ManyThreads) {
    std::vector<std::string> drawn;
    ProgressBar bar([&](std::string_view t) { drawn.emplace_back(t); }, 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&bar, t] {
            for (int i = t; i <= 1000; i += 8) {
                bar.update(i / 1000.0);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    // Each percentage at most once, in increasing order.
    ASSERT_FALSE(drawn.empty());
    EXPECT_LE(drawn.size(), 101u);
    for (size_t i = 1; i < drawn.size(); ++i) {
        EXPECT_LT(drawn[i - 1].substr(drawn[i - 1].size() - 4), drawn[i].substr(drawn[i].size() - 4));
    }
}
