// rgba_conversion_test.cpp - byte order both ways and size checks on caller images.
#include "host_effect.hpp"
#include "test_worlds.hpp"

#include <climits>
#include <vector>

namespace penumbrascope::host::pixels {
namespace {

// Turns tightly packed RGBA bytes into a world and back, and expects the same bytes again. The
// stated length must match width * height * 4, or the call is refused and the record stays empty.
// A successful conversion makes a live world that the caller has to dispose of.
TEST(RgbaConversion, RoundTripsAndPutsEachByteInItsChannel) {
    const int32_t w = 13, h = 5;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    // An odd step runs through all 256 byte values before repeating, so swapped channels show.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 37 + 11);
    HostEffect effect;
    effect.threads = 3;
    PixelWorld world{};
    ASSERT_EQ(worldFromRgba(&effect, rgba.data(), rgba.size(), w, h, &world), ERR_NONE);
    EXPECT_EQ(effect.liveWorlds.load(), 1);
    const auto *row2 =
        reinterpret_cast<const Pixel8 *>(reinterpret_cast<const uint8_t *>(world.data) + 2 * world.rowBytes);
    // Pixel (7, 2) has index 33 and starts at byte 132; its fourth byte is alpha, which Pixel8
    // puts first.
    const uint8_t *q = &rgba[(2 * w + 7) * 4];
    EXPECT_TRUE(testing::samePixel(row2[7], Pixel8{q[3], q[0], q[1], q[2]}));
    std::vector<uint8_t> back(rgba.size(), 0);
    ASSERT_EQ(rgbaFromWorld(&effect, &world, back.data(), back.size()), ERR_NONE);
    EXPECT_EQ(back, rgba);
    EXPECT_EQ(rgbaFromWorld(&effect, &world, back.data(), back.size() - 1), kErrBadArgument);
    disposeWorld(&effect, &world);
    EXPECT_EQ(effect.liveWorlds.load(), 0);
}

TEST(RgbaConversion, RefusesSizesThatDoNotMatch) {
    std::vector<uint8_t> rgba(16);
    PixelWorld world{};
    EXPECT_EQ(worldFromRgba(nullptr, rgba.data(), rgba.size(), 2, 3, &world), kErrBadArgument);
    // The product -2 * -2 * 4 is 16, exactly the buffer's size, so the signs need their own check.
    EXPECT_EQ(worldFromRgba(nullptr, rgba.data(), rgba.size(), -2, -2, &world), kErrBadArgument);
    EXPECT_EQ(worldFromRgba(nullptr, rgba.data(), rgba.size(), INT32_MAX, INT32_MAX, &world),
              kErrBadArgument);
    EXPECT_EQ(worldFromRgba(nullptr, nullptr, 16, 2, 2, &world), kErrBadArgument);
    EXPECT_EQ(world.data, nullptr);
    ASSERT_EQ(worldFromRgba(nullptr, nullptr, 0, 0, 4, &world), ERR_NONE); // empty image
    disposeWorld(nullptr, &world);
}

} // namespace
} // namespace penumbrascope::host::pixels
