// transfer_rect_test.cpp - "over" compositing against real-number maths, and clipping.
#include "test_worlds.hpp"

#include <climits>
#include <cmath>
#include <optional>

namespace penumbrascope::host::pixels {
namespace {

using testing::OwnedWorld;

// A value rounded to nearest, or either neighbour when the real value is a
// hair from a half (where doubles cannot tell which side it falls).
bool roundsTo(double value, int got) {
    const double frac = value - std::floor(value);
    if (std::fabs(frac - 0.5) < 1e-7)
        return got == int(std::floor(value)) || got == int(std::floor(value)) + 1;
    return got == int(std::floor(value + 0.5));
}

// Straight-alpha "over" in real numbers: checks one composited pixel.
::testing::AssertionResult overMatches(Pixel8 src, Pixel8 dst, int opacity, Pixel8 got) {
    const double sa = src.alpha / 255.0 * (opacity / 255.0), da = dst.alpha / 255.0;
    const double ao = sa + da * (1 - sa);
    if (sa == 0) {
        if (testing::samePixel(got, dst))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "changed by a clear source: " << testing::show(got);
    }
    auto colour = [&](int s, int d) { return (s * sa + d * da * (1 - sa)) / ao; };
    if (roundsTo(ao * 255, got.alpha) && roundsTo(colour(src.red, dst.red), got.red) &&
        roundsTo(colour(src.green, dst.green), got.green) && roundsTo(colour(src.blue, dst.blue), got.blue))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << testing::show(src) << " over " << testing::show(dst) << " at "
                                         << opacity << " gave " << testing::show(got);
}

CompositeMode over(uint8_t opacity) {
    return CompositeMode{TRANSFER_OVER, opacity, 0, 0};
}

TEST(TransferRect, OverMatchesRealArithmeticForEveryOpacity) {
    for (int opacity : {0, 1, 77, 128, 254, 255}) {
        SCOPED_TRACE(::testing::Message() << "opacity " << opacity);
        OwnedWorld src(61, 37), dst(61, 37), before(61, 37);
        testing::fillRandom(src, 20 + opacity);
        testing::fillRandom(dst, 40 + opacity);
        testing::fillRandom(before, 40 + opacity);
        const CompositeMode mode = over(uint8_t(opacity));
        ASSERT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), &mode, nullptr, 0, 0, dst.get()),
                  ERR_NONE);
        int failures = 0;
        for (int32_t y = 0; y < 37; ++y)
            for (int32_t x = 0; x < 61; ++x) {
                auto r = overMatches(src.at(x, y), before.at(x, y), opacity, dst.at(x, y));
                if (!r && ++failures <= 5)
                    ADD_FAILURE() << r.message();
            }
        EXPECT_EQ(failures, 0);
    }
}

// Every source alpha over every destination alpha, each channel against the
// exact rounded quotient in integers: alpha An / 65025 and colour Cn / An,
// halves up, with An and Cn in 1/(255 x 65025)ths. Once with a row per
// source alpha (transparent and opaque rows among them) and once with a row
// per destination alpha, so that runs of partly transparent pixels over a
// transparent row go through the runs' own path too.
TEST(TransferRect, ChannelsAreTheExactlyRoundedQuotients) {
    for (int opacity : {255, 128})
        for (bool rowPerDestination : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "opacity " << opacity
                                              << (rowPerDestination ? ", a row per destination alpha" : ""));
            OwnedWorld src(256, 256), dst(256, 256), before(256, 256);
            for (int32_t y = 0; y < 256; ++y)
                for (int32_t x = 0; x < 256; ++x) {
                    const int32_t sa = rowPerDestination ? x : y, da = rowPerDestination ? y : x;
                    src.at(x, y) = Pixel8{uint8_t(sa), uint8_t(x * 7 + y), uint8_t(255 - x), uint8_t(x ^ y)};
                    dst.at(x, y) = before.at(x, y) =
                        Pixel8{uint8_t(da), uint8_t(y * 3 + x), uint8_t(x * 5), uint8_t(y)};
                }
            const CompositeMode mode = over(uint8_t(opacity));
            ASSERT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), &mode, nullptr, 0, 0, dst.get()),
                      ERR_NONE);
            int failures = 0;
            for (int32_t y = 0; y < 256; ++y)
                for (int32_t x = 0; x < 256; ++x) {
                    const Pixel8 s = src.at(x, y), d = before.at(x, y);
                    const uint64_t sa = uint64_t{s.alpha} * uint64_t(opacity),
                                   keep = uint64_t{d.alpha} * (65025 - sa);
                    const uint64_t an = sa * 255 + keep;
                    Pixel8 want = sa == 0       ? d
                                  : sa == 65025 ? s
                                                : Pixel8{uint8_t((2 * an + 65025) / (2 * 65025)), 0, 0, 0};
                    if (sa != 0 && sa != 65025) {
                        auto channel = [&](uint8_t sc, uint8_t dc) {
                            return uint8_t((2 * (sc * sa * 255 + dc * keep) + an) / (2 * an));
                        };
                        want.red = channel(s.red, d.red);
                        want.green = channel(s.green, d.green);
                        want.blue = channel(s.blue, d.blue);
                    }
                    if (!testing::samePixel(dst.at(x, y), want) && ++failures <= 5)
                        ADD_FAILURE() << testing::show(s) << " over " << testing::show(d) << " gave "
                                      << testing::show(dst.at(x, y)) << " for " << testing::show(want);
                }
            EXPECT_EQ(failures, 0);
        }
}

TEST(TransferRect, KnownResults) {
    const struct {
        Pixel8 src, dst;
        uint8_t opacity;
        Pixel8 want;
    } cases[] = {
        {{128, 255, 0, 0}, {255, 0, 0, 255}, 255, {255, 128, 0, 127}}, // exact halves of the mix
        {{255, 10, 20, 30}, {0, 99, 99, 99}, 128, {128, 10, 20, 30}},  // no junk from a clear destination
        {{255, 10, 20, 30}, {200, 1, 2, 3}, 255, {255, 10, 20, 30}},   // opaque source replaces
        {{0, 10, 20, 30}, {7, 1, 2, 3}, 255, {7, 1, 2, 3}},            // clear source leaves all four
        {{90, 10, 20, 30}, {0, 1, 2, 3}, 0, {0, 1, 2, 3}},             // zero opacity leaves all four
    };
    for (const auto &c : cases) {
        OwnedWorld src(1, 1), dst(1, 1);
        src.at(0, 0) = c.src;
        dst.at(0, 0) = c.dst;
        const CompositeMode mode = over(c.opacity);
        ASSERT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), &mode, nullptr, 0, 0, dst.get()),
                  ERR_NONE);
        EXPECT_TRUE(testing::samePixel(dst.at(0, 0), c.want))
            << testing::show(c.src) << " over " << testing::show(c.dst) << " gave "
            << testing::show(dst.at(0, 0));
    }
}

TEST(TransferRect, PlacesTheClippedSourceAreaAtTheDestination) {
    const struct {
        std::optional<HostRect> rect;
        int32_t x, y;
    } cases[] = {{{}, 0, 0},
                 {{}, 4, 3},
                 {{}, -5, -2},
                 {HostRect{2, 1, 6, 5}, 1, 1},
                 {HostRect{-3, -3, 4, 4}, 2, 2}, // part of the area lies outside the source
                 {HostRect{0, 0, 9, 7}, 12, 0},  // entirely beyond the destination
                 {{}, INT32_MAX, INT32_MIN},
                 {HostRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        OwnedWorld src(9, 7), dst(12, 8), expect(12, 8);
        testing::fillRandom(src, 3);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 9; ++x)
                src.at(x, y).alpha = 255; // opaque: a composited pixel equals its source
        testing::fillRandom(dst, 4);
        testing::fillRandom(expect, 4);
        const HostRect r = c.rect.value_or(HostRect{0, 0, 9, 7});
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                const int64_t u = int64_t{x} - c.x + r.left, v = int64_t{y} - c.y + r.top;
                if (u >= std::max(0, r.left) && u < std::min(9, r.right) && v >= std::max(0, r.top) &&
                    v < std::min(7, r.bottom))
                    expect.at(x, y) = src.at(int32_t(u), int32_t(v));
            }
        const CompositeMode mode = over(255);
        ASSERT_EQ(transferRect(nullptr, 0, 1, 0, c.rect ? &*c.rect : nullptr, src.get(), &mode, nullptr, c.x,
                               c.y, dst.get()),
                  ERR_NONE);
        EXPECT_TRUE(testing::sameWorlds(dst, expect));
    }
}

TEST(TransferRect, RefusesWhatItDoesNotOffer) {
    OwnedWorld src(2, 2), dst(2, 2);
    const CompositeMode copyMode{1, 255, 0, 0}, colourOnly{TRANSFER_OVER, 255, 1, 0}, ok = over(255);
    const int mask = 0;
    EXPECT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), &copyMode, nullptr, 0, 0, dst.get()),
              kErrBadArgument);
    EXPECT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), &colourOnly, nullptr, 0, 0, dst.get()),
              kErrBadArgument);
    EXPECT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), &ok, &mask, 0, 0, dst.get()),
              kErrBadArgument);
    EXPECT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, src.get(), nullptr, nullptr, 0, 0, dst.get()),
              kErrBadArgument);
    EXPECT_EQ(transferRect(nullptr, 0, 1, 0, nullptr, nullptr, &ok, nullptr, 0, 0, dst.get()),
              kErrBadArgument);
}

} // namespace
} // namespace penumbrascope::host::pixels
