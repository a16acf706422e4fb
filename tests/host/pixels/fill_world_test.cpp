// fill_world_test.cpp - FillWorld against a per-pixel reference, inside a guard frame.
#include "test_worlds.hpp"

#include <climits>

namespace penumbrascope::host::pixels {
namespace {

using testing::OwnedWorld;

// A view of the inner part of `big`, leaving a 3-pixel frame around it, so a
// write outside the view shows in the frame.
PixelWorld innerView(OwnedWorld &big, int32_t width, int32_t height) {
    // Keeps the row step of the larger world, so a fill that took the view's rows as contiguous
    // would write into the frame. The view owns no pixels, and big must outlive it.
    return PixelWorld{width, height, big->rowBytes, &big.at(3, 3), nullptr};
}

TEST(FillWorld, FillsTheClippedRectangleAndNothingElse) {
    // Besides an ordinary rectangle, these overrun each side of the 9 x 7 view, start just past
    // its last column (left 9), are inverted (left 4, right 2), span the full int32_t range or
    // have no width.
    const HostRect rects[] = {{2, 1, 5, 4},  {-3, -2, 4, 3}, {5, 4, 40, 40},
                              {9, 0, 20, 7}, {4, 4, 2, 6},   {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                              {0, 0, 0, 7}};
    const Pixel8 colour{200, 1, 2, 3};
    for (const Pixel8 *c : {static_cast<const Pixel8 *>(nullptr), &colour}) {
        for (const HostRect *r : {static_cast<const HostRect *>(nullptr), &rects[0], &rects[1], &rects[2],
                                  &rects[3], &rects[4], &rects[5], &rects[6]}) {
            SCOPED_TRACE(r ? ::testing::Message()
                                 << r->left << "," << r->top << "," << r->right << "," << r->bottom
                           : ::testing::Message() << "whole");
            OwnedWorld big(9 + 6, 7 + 6), expect(9 + 6, 7 + 6);
            testing::fillRandom(big, 7);
            // The same seed gives both worlds equal frames and backgrounds, so the final
            // comparison covers untouched pixels as well.
            testing::fillRandom(expect, 7);
            PixelWorld view = innerView(big, 9, 7);
            // A null colour stands for all-zero pixels, just as a null rectangle stands for the
            // whole view.
            const Pixel8 want = c ? *c : Pixel8{0, 0, 0, 0};
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 9; ++x)
                    if (!r || (x >= r->left && x < r->right && y >= r->top && y < r->bottom))
                        expect.at(x + 3, y + 3) = want;
            ASSERT_EQ(fillWorld(nullptr, c, r, &view), ERR_NONE);
            EXPECT_TRUE(testing::sameWorlds(big, expect));
        }
    }
}

TEST(FillWorld, RefusesMalformedWorlds) {
    Pixel8 p{};
    PixelWorld shortRows{4, 2, 8, &p, nullptr}; // rowBytes below width * 4
    // Sixteen bytes do hold four pixels, so the null data is the only reason to refuse this one.
    PixelWorld noData{4, 2, 16, nullptr, nullptr};
    PixelWorld negative{-1, 2, 16, &p, nullptr};
    EXPECT_EQ(fillWorld(nullptr, nullptr, nullptr, &shortRows), kErrBadArgument);
    EXPECT_EQ(fillWorld(nullptr, nullptr, nullptr, &noData), kErrBadArgument);
    EXPECT_EQ(fillWorld(nullptr, nullptr, nullptr, &negative), kErrBadArgument);
    EXPECT_EQ(fillWorld(nullptr, nullptr, nullptr, nullptr), kErrBadArgument);
    // Without pixels there is nothing to write, so null data and a rowBytes of 0 are accepted.
    PixelWorld empty{0, 3, 0, nullptr, nullptr};
    EXPECT_EQ(fillWorld(nullptr, nullptr, nullptr, &empty), ERR_NONE);
}

} // namespace
} // namespace penumbrascope::host::pixels
