// iterate_pixels_test.cpp - coverage of the area, first-failure code, progress, threads.
#include "host_effect.hpp"
#include "test_worlds.hpp"

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace penumbrascope::host::pixels {
namespace {

using testing::OwnedWorld;

// Runs iteratePixels with a callback that records its visits, then checks which pixels were
// reached, what they were given and which code came back. The Visits object travels through the
// context pointer; its counters are atomic because several threads may call visit at once, while
// the failure list is filled before the run and only read during it. The run helper hands over the
// effect, which carries the thread count and the progress callback. Further tests cover progress
// reports and refused arguments.
struct Visits {
    int32_t width = 0;
    // One counter per destination pixel, without row padding: (x, y) is at y * width + x.
    std::unique_ptr<std::atomic<int>[]> count;
    // Borrowed, and needed during the run, since visit works out the expected output address from
    // it.
    const PixelWorld *dst = nullptr;
    std::atomic<int> wrongPointer{0};
    // Pixels that fail, with their codes.
    std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> failAt;

    Visits(int32_t w, int32_t h, const PixelWorld *d)
        : width(w), count(new std::atomic<int>[size_t(w) * h]), dst(d) {
        // Before C++20 a default-constructed atomic has no defined value, so each counter is set
        // before use.
        for (int32_t i = 0; i < w * h; ++i)
            count[i] = 0;
    }
};

// Writes a value made from the coordinates and the input, so the result does not depend on which
// thread ran it. The failure lookup comes last, which means that a failing pixel is still counted
// and written.
int32_t visit(void *context, int32_t x, int32_t y, Pixel8 *in, Pixel8 *out) {
    auto &v = *static_cast<Visits *>(context);
    v.count[size_t(y) * v.width + x]++;
    // rowBytes counts bytes, so the row offset is added before the cast back to Pixel8 and x after
    // it.
    const auto *expected = reinterpret_cast<const Pixel8 *>(reinterpret_cast<const uint8_t *>(v.dst->data) +
                                                            y * v.dst->rowBytes) +
                           x;
    if (out != expected)
        v.wrongPointer++;
    *out = Pixel8{uint8_t(x * 7 + y), in->red, in->green, uint8_t(x ^ y)};
    for (const auto &[at, code] : v.failAt)
        if (at.first == x && at.second == y)
            return code;
    return ERR_NONE;
}

// src may be null, but visit reads its input pixel regardless, so the iteration must supply a
// readable one.
int32_t run(HostEffect *effect, const PixelWorld *src, const HostRect *area, Visits &v, PixelWorld *dst,
            int32_t start = 0, int32_t end = 100) {
    HostInput in{};
    in.effectRef = effect;
    return iteratePixels(&in, start, end, src, area, &v, visit, dst);
}

TEST(IteratePixels, VisitsEveryPixelOfTheClippedAreaOnce) {
    const std::optional<HostRect> areas[] = {std::nullopt, HostRect{2, 3, 9, 8}, HostRect{-4, -4, 5, 30},
                                             HostRect{INT32_MIN, 1, INT32_MAX, 2}, HostRect{5, 5, 5, 9}};
    for (const auto &area : areas) {
        OwnedWorld dst(13, 9), src(10, 6);
        testing::fillRandom(src, 4);
        Visits v(13, 9, dst.get());
        HostEffect effect;
        effect.threads = 3;
        ASSERT_EQ(run(&effect, src.get(), area ? &*area : nullptr, v, dst.get()), ERR_NONE);
        EXPECT_EQ(v.wrongPointer.load(), 0);
        const HostRect a = area.value_or(HostRect{0, 0, 13, 9});
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 13; ++x) {
                const bool inside = x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                // Comparing with exactly 1 catches both a skipped pixel and one visited twice
                // where two threads' rows meet.
                ASSERT_EQ(v.count[y * 13 + x].load(), inside ? 1 : 0) << x << "," << y;
                if (inside) {
                    // The input pixel is src's, or clear where src does not reach.
                    const Pixel8 s = x < 10 && y < 6 ? src.at(x, y) : Pixel8{0, 0, 0, 0};
                    // Only red and green pass the input through; visit fills alpha and blue from
                    // the coordinates.
                    ASSERT_EQ(dst.at(x, y).red, s.red);
                    ASSERT_EQ(dst.at(x, y).green, s.green);
                }
            }
    }
}

// First means first by row and then by column, not by time. Of the four failures, (5, 100) comes
// first, so 11 is expected even if the thread that handles row 250 fails sooner.
TEST(IteratePixels, ReturnsTheFirstFailingPixelsCodeForAnyThreadCount) {
    // Enough rows for several bands; failures in three bands.
    const int32_t width = 257, height = 301;
    std::optional<OwnedWorld> reference;
    for (int threads : {1, 3, 7, 64}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        OwnedWorld dst(width, height);
        fillWorld(nullptr, nullptr, nullptr, dst.get());
        Visits v(width, height, dst.get());
        v.failAt = {{{200, 290}, 31}, {{200, 100}, 22}, {{5, 100}, 11}, {{9, 250}, 44}};
        HostEffect effect;
        effect.threads = threads;
        EXPECT_EQ(run(&effect, nullptr, nullptr, v, dst.get()), 11);
        // Everything before the first failure ran, once; nothing after it in its row.
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(v.count[y * width + x].load(), 1);
        // Later rows are left unchecked, since other threads may have reached them before the
        // failure was known.
        EXPECT_EQ(v.count[100 * width + 5].load(), 1);
        EXPECT_EQ(v.count[100 * width + 6].load(), 0);
    }
    for (int threads : {1, 3, 7, 64}) {
        OwnedWorld dst(width, height);
        Visits v(width, height, dst.get());
        HostEffect effect;
        effect.threads = threads;
        ASSERT_EQ(run(&effect, nullptr, nullptr, v, dst.get()), ERR_NONE);
        // The single-thread result becomes the reference for the other thread counts. No fill is
        // needed, as a successful run writes every pixel.
        if (!reference) {
            reference.emplace(width, height);
            copyWorld(nullptr, dst.get(), reference->get(), nullptr, nullptr);
        } else {
            EXPECT_TRUE(testing::sameWorlds(dst, *reference)) << threads << " threads";
        }
    }
}

TEST(IteratePixels, ReportsRisingProgressEndingAtOneForAnyRange) {
    // Reversed, empty and negative ranges must still report fractions above 0 and up to 1. In the
    // last one, end minus start is -4294967295, which overflows int32_t.
    const std::pair<int32_t, int32_t> ranges[] = {
        {0, 700}, {0, -5}, {7, 7}, {-100, -50}, {INT32_MAX, INT32_MIN}};
    for (const auto &[start, end] : ranges) {
        SCOPED_TRACE(::testing::Message() << start << ".." << end);
        std::vector<double> seen;
        std::atomic<int> inside{0};
        bool overlapped = false;
        std::function<void(double)> callback = [&](double f) {
            // fetch_add returns the earlier count, so anything but 0 means that another call is
            // still inside. The plain vector below also depends on calls coming one at a time.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            seen.push_back(f);
            inside.fetch_sub(1);
        };
        HostEffect effect;
        effect.threads = 7;
        effect.progress = &callback;
        OwnedWorld dst(64, 700);
        Visits v(64, 700, dst.get());
        ASSERT_EQ(run(&effect, nullptr, nullptr, v, dst.get(), start, end), ERR_NONE);
        EXPECT_FALSE(overlapped);
        // A lone final 1.0 is not enough: 700 rows must give some report before the end.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back(), 1.0);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_GT(seen[i], 0.0);
            EXPECT_LE(seen[i], 1.0);
            if (i > 0) {
                EXPECT_GE(seen[i], seen[i - 1]);
            }
        }
    }
}

TEST(IteratePixels, RefusesMissingFunctionAndMalformedWorlds) {
    OwnedWorld dst(3, 3);
    Visits v(3, 3, dst.get());
    PixelWorld bad{3, 3, 2, dst->data, nullptr};
    EXPECT_EQ(iteratePixels(nullptr, 0, 3, nullptr, nullptr, &v, nullptr, dst.get()), kErrBadArgument);
    EXPECT_EQ(iteratePixels(nullptr, 0, 3, nullptr, nullptr, &v, visit, nullptr), kErrBadArgument);
    EXPECT_EQ(iteratePixels(nullptr, 0, 3, nullptr, nullptr, &v, visit, &bad), kErrBadArgument);
    EXPECT_EQ(iteratePixels(nullptr, 0, 3, &bad, nullptr, &v, visit, dst.get()), kErrBadArgument);
    EXPECT_EQ(iteratePixels(nullptr, 0, 3, nullptr, nullptr, &v, visit, dst.get()), ERR_NONE); // no effect
    // Index 8 is pixel (2, 2), the last one. Its count of 1 also shows that the refused calls
    // above did not visit it.
    EXPECT_EQ(v.count[8].load(), 1);
}

} // namespace
} // namespace penumbrascope::host::pixels
