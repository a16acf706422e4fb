// frame_setup_test.cpp - FrameSetup's output size and origin, as a table of
// controls and the sizes and origins they must give.
#include "entry_points.h"
#include "support/render_param_set.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// One raw unit, 1/65536: the smallest softness that is not zero. It must still get a whole pixel
// of margin, so the result is not the same as with softness 0.
constexpr Fixed kSmallestSoftness = 1;

// Rows use designated initialisers, which must follow the order of these members. The four
// expected results have no defaults, so a row that leaves one out expects 0 there.
struct BoundsCase {
    const char *name;
    int32_t width = 100, height = 80;
    double opacity = 50, lightX = 50, lightY = 40, projection = 50;
    Fixed softness = 0; // raw 16.16: 10 × 65536 is a radius of 5
    // Growth is on by default, because with it off the bounds stay those of the layer and the
    // other controls would not show.
    bool shadowOnly = false, resize = true;
    Ratio dsX{1, 1}, dsY{1, 1};
    int32_t outWidth, outHeight, originH, originV;
};

constexpr Fixed Soft(int v) {
    return v * 65536;
}

// Defaults of a 100 × 80 layer: unchanged size, origin (0, 0).
constexpr int32_t D[4] = {100, 80, 0, 0};

// The shadow is the layer scaled about the light by 1 / (1 - projection). At 50 the scale is 2:
// the left edge goes from 0 to 50 - 2 × 50 = -50 and the width to 200. The row expects origin 53
// and width 209, which adds a margin of 3 on the left and 6 on the right. For the last row,
// softness 2 is a radius of 1, so the margin is 540000001. The padded width still fits int32, but
// four times that margin does not.
const BoundsCase kCases[] = {
    {.name = "opacity zero", .opacity = 0, .outWidth = D[0], .outHeight = D[1], .originH = 0, .originV = 0},
    {.name = "resize off", .resize = false, .outWidth = D[0], .outHeight = D[1], .originH = 0, .originV = 0},
    {.name = "no projection, no softness",
     .projection = 0,
     .outWidth = D[0],
     .outHeight = D[1],
     .originH = 0,
     .originV = 0},
    {.name = "projection 50", .outWidth = 209, .outHeight = 169, .originH = 53, .originV = 43},
    {.name = "projection 50 shadow only",
     .shadowOnly = true,
     .outWidth = 209,
     .outHeight = 169,
     .originH = 53,
     .originV = 43},
    {.name = "projection 25",
     .projection = 25,
     .outWidth = 140,
     .outHeight = 114,
     .originH = 19,
     .originV = 16},
    {.name = "softness 10 only",
     .projection = 0,
     .softness = Soft(10),
     .outWidth = 121,
     .outHeight = 101,
     .originH = 7,
     .originV = 7},
    {.name = "smallest softness",
     .projection = 0,
     .softness = kSmallestSoftness,
     .outWidth = 106,
     .outHeight = 86,
     .originH = 2,
     .originV = 2},
    {.name = "projection 75",
     .projection = 75,
     .outWidth = 415,
     .outHeight = 335,
     .originH = 155,
     .originV = 125},
    {.name = "projection 100 grows no further than 75",
     .projection = 100,
     .outWidth = 415,
     .outHeight = 335,
     .originH = 155,
     .originV = 125},
    {.name = "light left of the layer, shadow only",
     .lightX = -300,
     .shadowOnly = true,
     .outWidth = 209,
     .outHeight = 169,
     .originH = -297,
     .originV = 43},
    {.name = "light left of the layer",
     .lightX = -300,
     .outWidth = 507,
     .outHeight = 169,
     .originH = 1,
     .originV = 43},
    {.name = "light right of the layer, shadow only",
     .lightX = 200,
     .shadowOnly = true,
     .outWidth = 209,
     .outHeight = 169,
     .originH = 203,
     .originV = 43},
    {.name = "light right of the layer",
     .lightX = 200,
     .outWidth = 305,
     .outHeight = 169,
     .originH = 203,
     .originV = 43},
    {.name = "mixed downsample ratios",
     .softness = Soft(7),
     .dsX = {1, 2},
     .dsY = {1, 3},
     .outWidth = 215,
     .outHeight = 175,
     .originH = 55,
     .originV = 45},
    {.name = "width capped, origin kept",
     .width = 20000,
     .outWidth = 30000,
     .outHeight = 169,
     .originH = 53,
     .originV = 43},
    {.name = "input wider than the cap keeps the defaults",
     .width = 30001,
     .outWidth = 30001,
     .outHeight = 80,
     .originH = 0,
     .originV = 0},
    {.name = "input taller than the cap keeps the defaults",
     .height = 40000,
     .outWidth = 100,
     .outHeight = 40000,
     .originH = 0,
     .originV = 0},
    // Ratios that cannot size a padded copy.
    {.name = "zero denominator counts as 1/1",
     .projection = 0,
     .softness = Soft(10),
     .dsX = {7, 0},
     .dsY = {-3, 0},
     .outWidth = 121,
     .outHeight = 101,
     .originH = 7,
     .originV = 7},
    {.name = "whole part beyond int32 keeps the defaults",
     .softness = Soft(10),
     .dsX = {INT32_MAX, 1},
     .outWidth = D[0],
     .outHeight = D[1],
     .originH = 0,
     .originV = 0},
    {.name = "padded width beyond int32 keeps the defaults",
     .softness = Soft(10),
     .dsY = {400000000, 1},
     .outWidth = D[0],
     .outHeight = D[1],
     .originH = 0,
     .originV = 0},
    {.name = "negative ratio keeps the defaults",
     .softness = Soft(10),
     .dsX = {-1, 1},
     .outWidth = D[0],
     .outHeight = D[1],
     .originH = 0,
     .originV = 0},
    {.name = "origin beyond int32 keeps the defaults",
     .projection = 75,
     .softness = Soft(2),
     .dsX = {540000000, 1},
     .outWidth = D[0],
     .outHeight = D[1],
     .originH = 0,
     .originV = 0},
};

class FrameSetupBounds : public testing::TestWithParam<BoundsCase> {};

// Runs one row through FrameSetup alone. The expected sizes include the layer unless the row is
// shadow only. That is why the light at -300 gives a negative origin without the layer, where the
// output starts to the right of the layer's left edge, and origin 1 with it.
TEST_P(FrameSetupBounds, SizeAndOrigin) {
    const BoundsCase &c = GetParam();
    RenderParamSet p(c.width, c.height);
    p.opacityPercent(c.opacity)
        .light(c.lightX, c.lightY)
        .projectionDistance(c.projection)
        .sliderFixed(ParamSoftness, c.softness)
        .shadowOnly(c.shadowOnly)
        .resizeLayer(c.resize);
    HostInput in{};
    in.downsampleX = c.dsX;
    in.downsampleY = c.dsY;
    HostOutput out{};
    // A value no row expects: where the defaults are kept, FrameSetup must still write them and
    // not just return early.
    out.width = out.height = out.originH = out.originV = -12345;

    EXPECT_EQ(FrameSetup(&in, &out, p.array(), nullptr), 0);
    EXPECT_EQ(out.width, c.outWidth);
    EXPECT_EQ(out.height, c.outHeight);
    EXPECT_EQ(out.originH, c.originH);
    EXPECT_EQ(out.originV, c.originV);
}

// The test framework accepts only letters, digits and underscores in these names, so everything
// else becomes an underscore. Row names must still differ after that, since duplicates are
// rejected. The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Table, FrameSetupBounds, testing::ValuesIn(kCases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// FrameSetup writes the four bounds fields and nothing else, and reads
// neither the output world nor any host operation.
TEST(FrameSetup, WritesOnlyTheBounds) {
    RenderParamSet p(100, 80);
    p.opacityPercent(50).light(50, 40).projectionDistance(50).resizeLayer(true);
    HostInput in{};
    in.downsampleX = {1, 1};
    in.downsampleY = {1, 1};
    HostOutput out;
    // A non-zero pattern in every byte makes any extra write visible, including one that stores
    // zero. The expected copy is taken after the fill and then gets the four values of the
    // "projection 50" row.
    std::memset(&out, 0xA5, sizeof out);
    HostOutput expected = out;
    expected.width = 209;
    expected.height = 169;
    expected.originH = 53;
    expected.originV = 43;

    EXPECT_EQ(FrameSetup(&in, &out, p.array(), nullptr), 0);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

} // namespace
