// downscale_world_test.cpp - premultiplied box averages against a per-block reference.
#include "test_worlds.hpp"

#include <cmath>

namespace penumbrascope::host::pixels {
namespace {

using testing::OwnedWorld;

// Shrinks a random 11 x 7 world by several factors and recomputes each output pixel from its
// source block. Alpha is the plain mean of the block, while each colour is a mean weighted by
// alpha. Blocks at the right and bottom edges can be partial and are averaged over the pixels they
// do have. The result world is created by the call, so the test disposes of it after each factor.
TEST(DownscaleWorld, AveragesEachBlockInPremultipliedSpace) {
    for (int32_t factor : {1, 2, 3, 4, 50}) {
        SCOPED_TRACE(factor);
        OwnedWorld src(11, 7);
        testing::fillRandom(src, 9);
        PixelWorld dst{};
        ASSERT_EQ(downscaleWorld(nullptr, src.get(), factor, &dst), ERR_NONE);
        // Rounding up gives leftover pixels an output of their own: factor 3 yields 4 x 3, factor
        // 50 yields 1 x 1.
        const int32_t ow = (11 + factor - 1) / factor, oh = (7 + factor - 1) / factor;
        ASSERT_EQ(dst.width, ow);
        ASSERT_EQ(dst.height, oh);
        for (int32_t oy = 0; oy < oh; ++oy)
            for (int32_t ox = 0; ox < ow; ++ox) {
                double n = 0, a = 0, c[3] = {0, 0, 0};
                for (int32_t y = oy * factor; y < std::min(7, (oy + 1) * factor); ++y)
                    for (int32_t x = ox * factor; x < std::min(11, (ox + 1) * factor); ++x) {
                        const Pixel8 p = src.at(x, y);
                        n += 1;
                        a += p.alpha;
                        c[0] += double(p.alpha) * p.red;
                        c[1] += double(p.alpha) * p.green;
                        c[2] += double(p.alpha) * p.blue;
                    }
                const Pixel8 got = reinterpret_cast<const Pixel8 *>(
                    reinterpret_cast<const uint8_t *>(dst.data) + oy * dst.rowBytes)[ox];
                // Factor 1 must return the pixel itself, even where alpha is zero and a weighted
                // mean would have no divisor.
                if (factor == 1) {
                    ASSERT_TRUE(testing::samePixel(got, src.at(ox, oy)));
                    continue;
                }
                // Sums are small integers: halves are exact in double.
                ASSERT_EQ(got.alpha, int(std::floor(a / n + 0.5))) << ox << "," << oy;
                // With a total alpha of zero the colour is undefined, so only alpha is compared.
                if (a > 0) {
                    ASSERT_EQ(got.red, int(std::floor(c[0] / a + 0.5)));
                    ASSERT_EQ(got.green, int(std::floor(c[1] / a + 0.5)));
                    ASSERT_EQ(got.blue, int(std::floor(c[2] / a + 0.5)));
                }
            }
        disposeWorld(nullptr, &dst);
    }
}

TEST(DownscaleWorld, RefusesFactorsBelowOne) {
    OwnedWorld src(4, 4);
    PixelWorld dst{};
    EXPECT_EQ(downscaleWorld(nullptr, src.get(), 0, &dst), kErrBadArgument);
    EXPECT_EQ(downscaleWorld(nullptr, src.get(), -3, &dst), kErrBadArgument);
    EXPECT_EQ(downscaleWorld(nullptr, nullptr, 2, &dst), kErrBadArgument);
}

} // namespace
} // namespace penumbrascope::host::pixels
