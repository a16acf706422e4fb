// copy_world_test.cpp - CopyWorld against a per-pixel reference: clipping, sizes, overlap.
#include "test_worlds.hpp"

#include <algorithm>
#include <climits>
#include <optional>

namespace penumbrascope::host::pixels {
namespace {

using testing::OwnedWorld;

// Copies between randomly filled worlds and compares the whole destination with a slow per-pixel
// model. Each case holds two optional rectangles; an absent one means the whole world and reaches
// copyWorld as null. Destination and expected world are filled from the same seed, so pixels that
// the copy must leave alone are compared too. The overlap test feeds the model from an untouched
// twin of the world, and the last test passes malformed or null worlds.
struct Case {
    std::optional<HostRect> from, to;
};

// What dst(x, y) becomes: the source pixel it corresponds to, when both lie
// in their worlds and their areas, within the areas' common size.
void referenceCopy(const OwnedWorld &src, OwnedWorld &dst, const Case &c) {
    const HostRect f = c.from.value_or(HostRect{0, 0, src->width, src->height});
    const HostRect t = c.to.value_or(HostRect{0, 0, dst->width, dst->height});
    // Sizes are taken in 64 bits: INT32_MAX minus INT32_MIN is 4294967295, which int32_t cannot
    // hold.
    const int64_t w = std::min(int64_t{f.right} - f.left, int64_t{t.right} - t.left);
    const int64_t h = std::min(int64_t{f.bottom} - f.top, int64_t{t.bottom} - t.top);
    for (int32_t y = 0; y < dst->height; ++y)
        for (int32_t x = 0; x < dst->width; ++x) {
            const int64_t dx = x - int64_t{t.left}, dy = y - int64_t{t.top};
            // Offsets count from the unclipped corners, so clipping shifts nothing: from {-3, -2,
            // 4, 4} to {5, 4, 12, 10}, dst(8, 6) has dx 3 and dy 2 and reads src(0, 0).
            const int64_t u = f.left + dx, v = f.top + dy;
            if (dx >= 0 && dx < w && dy >= 0 && dy < h && u >= 0 && u < src->width && v >= 0 &&
                v < src->height)
                dst.at(x, y) = src.at(int32_t(u), int32_t(v));
        }
}

const Case kCases[] = {
    {{}, {}},
    {{}, HostRect{2, 3, 9, 8}},
    {HostRect{1, 1, 6, 5}, HostRect{-2, -1, 3, 4}},   // destination starts outside
    {HostRect{-3, -2, 4, 4}, HostRect{5, 4, 12, 10}}, // source starts outside
    {HostRect{0, 0, 11, 9}, HostRect{8, 6, 30, 30}},  // runs off the destination
    {HostRect{2, 2, 5, 5}, HostRect{0, 0, 9, 9}},     // sizes differ: the common part
    {HostRect{3, 3, 3, 8}, {}},                       // empty
    {HostRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, HostRect{INT32_MIN, 0, INT32_MAX, INT32_MAX}},
};

TEST(CopyWorld, CopiesTheClippedCorrespondingPixels) {
    int n = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE(::testing::Message() << "case " << n++);
        OwnedWorld src(11, 9), dst(13, 7), expect(13, 7);
        testing::fillRandom(src, 1);
        testing::fillRandom(dst, 2);
        testing::fillRandom(expect, 2);
        referenceCopy(src, expect, c);
        ASSERT_EQ(
            copyWorld(nullptr, src.get(), dst.get(), c.from ? &*c.from : nullptr, c.to ? &*c.to : nullptr),
            ERR_NONE);
        EXPECT_TRUE(testing::sameWorlds(dst, expect));
    }
}

TEST(CopyWorld, OverlappingAreasOfOneWorldCopyAsIfFromASnapshot) {
    // The areas move down and right, then up and left, then one column left within the same rows.
    // A plain loop with a fixed direction would overwrite source pixels before reading them in one
    // of these.
    const Case cases[] = {{HostRect{0, 0, 8, 6}, HostRect{2, 3, 10, 9}},
                          {HostRect{2, 3, 10, 9}, HostRect{0, 0, 8, 6}},
                          {HostRect{1, 0, 9, 9}, HostRect{0, 0, 8, 9}}};
    for (const Case &c : cases) {
        OwnedWorld world(11, 9), snapshot(11, 9), expect(11, 9);
        testing::fillRandom(world, 3);
        testing::fillRandom(snapshot, 3);
        testing::fillRandom(expect, 3);
        referenceCopy(snapshot, expect, c);
        ASSERT_EQ(copyWorld(nullptr, world.get(), world.get(), &*c.from, &*c.to), ERR_NONE);
        EXPECT_TRUE(testing::sameWorlds(world, expect));
    }
}

TEST(CopyWorld, RefusesMalformedWorlds) {
    OwnedWorld ok(3, 3);
    // Three pixels need 12 bytes, so a rowBytes of 4 is too short.
    PixelWorld bad{3, 3, 4, ok->data, nullptr};
    EXPECT_EQ(copyWorld(nullptr, &bad, ok.get(), nullptr, nullptr), kErrBadArgument);
    EXPECT_EQ(copyWorld(nullptr, ok.get(), &bad, nullptr, nullptr), kErrBadArgument);
    EXPECT_EQ(copyWorld(nullptr, nullptr, ok.get(), nullptr, nullptr), kErrBadArgument);
}

} // namespace
} // namespace penumbrascope::host::pixels
