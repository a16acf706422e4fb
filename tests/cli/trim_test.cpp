// trim_test.cpp - the bounds of the visible pixels of a world (A, R, G, B,
// rows that may be padded).
#include "penumbrascope/cli/trim.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace penumbrascope;
using namespace penumbrascope::cli;

namespace {

// A w x h world, transparent but for the listed pixels, whose alpha (the
// first byte) runs from 1 and whose colour bytes are left at 0.
WorldImage withPixels(int32_t w, int32_t h, std::initializer_list<std::pair<int32_t, int32_t>> visible) {
    WorldImage image;
    EXPECT_TRUE(WorldImage::make(w, h, image));
    for (int32_t y = 0; y < h; ++y) {
        std::memset(image.row(y), 0, static_cast<size_t>(w) * 4);
    }
    uint8_t alpha = 1; // alpha 1 counts as visible
    for (const auto &[x, y] : visible) {
        image.row(y)[static_cast<size_t>(x) * 4] = alpha++;
    }
    return image;
}

} // namespace

TEST(Trim, VisibleBounds) {
    struct Case {
        WorldImage image;
        PixelRect bounds;
    };
    const Case cases[] = {
        {withPixels(5, 4, {}), {0, 0, 0, 0}},
        {withPixels(5, 4, {{2, 1}}), {2, 1, 1, 1}},
        {withPixels(5, 4, {{0, 0}, {4, 3}}), {0, 0, 5, 4}},
        {withPixels(5, 4, {{3, 0}, {1, 2}}), {1, 0, 3, 3}},
        {withPixels(1, 1, {{0, 0}}), {0, 0, 1, 1}},
        {withPixels(6, 5, {{3, 1}, {1, 3}, {4, 3}}), {1, 1, 4, 3}},
    };
    for (const Case &c : cases) {
        const PixelRect got = visibleBounds(c.image);
        EXPECT_EQ(got, c.bounds) << got.left << "," << got.top << " " << got.width << "x" << got.height;
    }
    EXPECT_EQ(visibleBounds(WorldImage{}), (PixelRect{}));
}
