// trim_test.cpp - the bounds of the visible pixels and the crop to them.
#include "penumbrascope/cli/trim.hpp"

#include <gtest/gtest.h>

using namespace penumbrascope;
using namespace penumbrascope::cli;

namespace {

// A w x h image, transparent but for the listed pixels (alpha 1 to 255).
Image withPixels(int32_t w, int32_t h, std::initializer_list<std::pair<int32_t, int32_t>> visible) {
    Image image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
    uint8_t tag = 1;
    for (const auto &[x, y] : visible) {
        uint8_t *p = image.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
        p[0] = tag, p[1] = tag, p[2] = tag, p[3] = tag; // alpha 1 counts as visible
        ++tag;
    }
    return image;
}

} // namespace

TEST(Trim, VisibleBounds) {
    struct Case {
        Image image;
        PixelRect bounds;
    };
    const Case cases[] = {
        {withPixels(5, 4, {}), {0, 0, 0, 0}},
        {withPixels(5, 4, {{2, 1}}), {2, 1, 1, 1}},
        {withPixels(5, 4, {{0, 0}, {4, 3}}), {0, 0, 5, 4}},
        {withPixels(5, 4, {{3, 0}, {1, 2}}), {1, 0, 3, 3}},
        {withPixels(1, 1, {{0, 0}}), {0, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        const PixelRect got = visibleBounds(c.image);
        EXPECT_EQ(got, c.bounds) << got.left << "," << got.top << " " << got.width << "x" << got.height;
    }
}

TEST(Trim, CropKeepsThePixelsInPlace) {
    Image image = withPixels(6, 5, {{3, 1}, {1, 3}, {4, 3}});
    const Image before = image;
    const PixelRect keep = visibleBounds(image);
    cropImage(image, keep);
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 3);
    ASSERT_EQ(image.rgba.size(), 4u * 3 * 4);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(image.rgba[(static_cast<size_t>(y) * 4 + x) * 4 + k],
                          before.rgba[(static_cast<size_t>(y + keep.top) * 6 + x + keep.left) * 4 + k])
                    << x << "," << y;
            }
        }
    }
}
