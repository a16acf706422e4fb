// shading_test.cpp - ShadeRegular and ShadeGlassEdge on a ShadowContext made
// by hand, with a sampler that hands out a chosen sample and code and
// remembers where it was asked to sample.
#include "render/shading.h"
#include "render/shadow_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using render::ShadowContext;

// State shared between StubSample and the tests: a test sets sample and code before shading, and
// StubSample fills in calls, x, y and sampling for the checks afterwards. A nonzero code makes the
// sampler fail with that code.
struct StubSampler {
    Pixel8 sample{};
    int32_t code = 0;
    int calls = 0;
    Fixed x = 0, y = 0;
    const SamplingBlock *sampling = nullptr;
};
// Global because a plain function pointer carries no test state with it, so SetUp has to put it
// back to its defaults before each test.
StubSampler g_sampler;

// Records the request before deciding the outcome, so a failing call is counted too; on failure
// *out is left as it came in.
int32_t StubSample(EffectRef, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    ++g_sampler.calls;
    g_sampler.x = x;
    g_sampler.y = y;
    g_sampler.sampling = sampling;
    // The shading hands in a zeroed sample.
    EXPECT_EQ(out->alpha | out->red | out->green | out->blue, 0);
    if (g_sampler.code == 0)
        *out = g_sampler.sample;
    return g_sampler.code;
}

// Wires the path to the sampler: ctx.host points to in, in.utility to ops, and ops.SampleSubpixel
// to StubSample. All three are members, so the pointers hold for the whole test.
class Shading : public testing::Test {
  protected:
    void SetUp() override {
        g_sampler = {};
        ops.SampleSubpixel = StubSample;
        in.utility = &ops;
        ctx.projection = 0;
        ctx.opacity = 1;
        ctx.colorInfluence = 1.0 / 127.5;
        ctx.host = &in;
    }
    HostUtilityOps ops{};
    HostInput in{};
    ShadowContext ctx{};
};

enum class Fn { Regular, Glass };

struct ShadeCase {
    const char *name;
    Fn fn;
    float opacity;
    double influence; // "Color Influence" as a fraction, 1.0 is 100 %
    Pixel8 shadow;    // shadowColor (alpha byte unused)
    Pixel8 sample;
    Pixel8 expected; // starting from an output pixel of (9, 1, 2, 3)
};

constexpr Pixel8 kBlack{255, 0, 0, 0};
constexpr Pixel8 kShadow{255, 10, 20, 30};
// Against samples of (100, 50, 250) this pulls red and blue down and green up, so the blend is
// tried in both directions.
constexpr Pixel8 kTint{255, 10, 200, 30};

// The glass rows agree with u = (255 - alpha) * influence / 127.5, held to 0..1, and an own-colour
// share of 1 - (1 - u)^2. For alpha 191 over black, u is 64 / 127.5 = 0.502 and the share 0.752,
// so red 200 gives 150. At 100 %, alpha 127 has u just above 1 and keeps its colour, while alpha
// 128 has u = 0.996 and red drops from 100 to 99. Output alpha is sample alpha times opacity,
// truncated: 255 * 0.75 = 191.25 gives 191.
const ShadeCase kShadeCases[] = {
    {"regular alpha 0 keeps colour", Fn::Regular, 1, 1, kShadow, {0, 70, 80, 90}, {0, 1, 2, 3}},
    {"glass alpha 0 keeps colour", Fn::Glass, 1, 1, kShadow, {0, 70, 80, 90}, {0, 1, 2, 3}},
    {"regular opacity 1", Fn::Regular, 1, 1, kShadow, {200, 70, 80, 90}, {200, 10, 20, 30}},
    {"regular opacity 0.5", Fn::Regular, 0.5f, 1, kShadow, {200, 70, 80, 90}, {100, 10, 20, 30}},
    {"regular opacity truncates", Fn::Regular, 0.75f, 1, kShadow, {1, 70, 80, 90}, {0, 10, 20, 30}},
    {"glass opacity truncates", Fn::Glass, 0.75f, 1, kShadow, {1, 70, 80, 90}, {0, 70, 80, 90}},
    {"regular opacity 0.75 of 255", Fn::Regular, 0.75f, 1, kShadow, {255, 0, 0, 0}, {191, 10, 20, 30}},
    {"glass opaque is regular", Fn::Glass, 0.5f, 1, kShadow, {255, 70, 80, 90}, {127, 10, 20, 30}},
    {"glass black at 191", Fn::Glass, 1, 1, kBlack, {191, 200, 100, 40}, {191, 150, 75, 30}},
    {"glass 100% alpha 127 keeps own", Fn::Glass, 1, 1, kTint, {127, 100, 50, 250}, {127, 100, 50, 250}},
    {"glass 100% alpha 128 blends", Fn::Glass, 1, 1, kTint, {128, 100, 50, 250}, {128, 99, 50, 249}},
    {"glass 150% u exactly 1 keeps own", Fn::Glass, 1, 1.5, kTint, {170, 100, 50, 250}, {170, 100, 50, 250}},
    {"glass 150% alpha 171 blends", Fn::Glass, 1, 1.5, kTint, {171, 100, 50, 250}, {171, 99, 50, 249}},
    {"glass 200% alpha 191 keeps own", Fn::Glass, 1, 2, kTint, {191, 100, 50, 250}, {191, 100, 50, 250}},
    {"glass 100% alpha 254", Fn::Glass, 1, 1, kBlack, {254, 200, 100, 40}, {254, 3, 1, 0}},
    {"glass negative influence is shadow", Fn::Glass, 1, -1, kTint, {100, 100, 50, 250}, {100, 10, 200, 30}},
    {"opacity above 1 held to a byte", Fn::Regular, 2, 1, kShadow, {200, 70, 80, 90}, {255, 10, 20, 30}},
    {"negative opacity held to 0", Fn::Regular, -1, 1, kShadow, {200, 70, 80, 90}, {0, 10, 20, 30}},
};

class ShadingTable : public Shading, public testing::WithParamInterface<ShadeCase> {};

TEST_P(ShadingTable, WritesTheShadowPixel) {
    const ShadeCase &c = GetParam();
    ctx.opacity = c.opacity;
    // Turns the table's fraction into the per-alpha-step form of the context. 1.5 makes u exactly
    // 1 at alpha 170, as 85 * 1.5 / 127.5 = 1.
    ctx.colorInfluence = c.influence / 127.5;
    ctx.shadowColor = c.shadow;
    g_sampler.sample = c.sample;
    // Alpha 9 is in none of the expected pixels, so an unwritten alpha shows; 1, 2, 3 come back in
    // the rows where the colour is kept.
    Pixel8 out{9, 1, 2, 3};
    const auto fn = c.fn == Fn::Regular ? render::ShadeRegular : render::ShadeGlassEdge;

    EXPECT_EQ(fn(&ctx, 0, 0, nullptr, &out), 0);
    EXPECT_EQ(g_sampler.calls, 1);
    // Compares addresses: the sampler must get the context's own block, not a copy.
    EXPECT_EQ(g_sampler.sampling, &ctx.sampling);
    EXPECT_EQ(out.alpha, c.expected.alpha);
    EXPECT_EQ(out.red, c.expected.red);
    EXPECT_EQ(out.green, c.expected.green);
    EXPECT_EQ(out.blue, c.expected.blue);
}

INSTANTIATE_TEST_SUITE_P(Table, ShadingTable, testing::ValuesIn(kShadeCases), [](const auto &info) {
    // GoogleTest accepts letters, digits and underscores here and wants unique names, so two case
    // names must still differ after the replacement. "regular opacity 0.5" becomes
    // regular_opacity_0_5.
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// With no colour influence the glass-edge shading is the shadow colour for
// every partly transparent sample.
TEST_F(Shading, GlassWithoutInfluenceIsShadowColour) {
    ctx.colorInfluence = 0;
    ctx.shadowColor = kTint;
    // Leaves out 0, where the output pixel's colour stays, and 255, where the sample is opaque and
    // the influence has no effect.
    for (int a = 1; a <= 254; ++a) {
        g_sampler.sample = Pixel8{static_cast<uint8_t>(a), 100, 50, 250};
        Pixel8 out{};
        render::ShadeGlassEdge(&ctx, 0, 0, nullptr, &out);
        ASSERT_EQ(out.alpha, a);
        ASSERT_EQ(out.red, 10) << a;
        ASSERT_EQ(out.green, 200) << a;
        ASSERT_EQ(out.blue, 30) << a;
    }
}

// A failing sampler leaves the zeroed sample; its code comes back and the
// pixel is written from the zero sample all the same (alpha 0).
TEST_F(Shading, SamplerCodeReturnedAndPixelWritten) {
    g_sampler.code = 77;
    g_sampler.sample = Pixel8{255, 9, 9, 9}; // not handed out on failure
    for (auto fn : {render::ShadeRegular, render::ShadeGlassEdge}) {
        // Alpha starts at 200 so that a 0 proves the write; red stays 1 because a sample of alpha
        // 0 keeps the output's colour.
        Pixel8 out{200, 1, 2, 3};
        EXPECT_EQ(fn(&ctx, 4, 5, nullptr, &out), 77);
        EXPECT_EQ(out.alpha, 0);
        EXPECT_EQ(out.red, 1);
    }
    EXPECT_EQ(g_sampler.calls, 2);
}

// The expected points fit position + (light - position) * projection + offset on each axis, in
// 16.16 fixed point. With projection 1 and light 7.5 the position drops out and x is 7.5 * 65536 =
// 491520.
struct PositionCase {
    const char *name;
    float lightX, lightY, projection;
    int64_t offsetX, offsetY;
    int32_t x, y;
    Fixed sampleX, sampleY;
};

constexpr Fixed kMinFixed = std::numeric_limits<Fixed>::min();
// A light and projection where single-precision steps give a different
// Fixed value than double precision or a fused multiply-add would
// (computed apart, step by step in float).
const float kOddLightX = static_cast<float>(100000 / 65536.0);
const float kOddLightY = static_cast<float>(115554 / 65536.0);
const float kOddProjection = static_cast<float>(1900000 / 65536.0 * 0.01);

// 40000 * 65536 does not fit int32 and gives the minimum for either sign, whereas a light of
// -39990 with an offset of 40000 comes to 10, so the range applies to the sum and not to its
// parts. In the truncation row, -0.02 * 0.5 * 65536 = -655.36 becomes -655.
const PositionCase kPositionCases[] = {
    {"projection 0 adds the offsets", 7, 7, 0, 3 * 65536, 4 * 65536, 10, 20, 13 * 65536, 24 * 65536},
    {"projection 1 is the light", 7.5f, -3.25f, 1, 0, 0, 100, 50, 491520, -212992},
    {"projection 1 is the light anywhere", 7.5f, -3.25f, 1, 0, 0, -9, 3000, 491520, -212992},
    {"negative truncates toward zero", -0.02f, 0, 0.5f, 0, 0, 0, 0, -655, 0},
    {"single precision order", kOddLightX, kOddLightY, kOddProjection, 0, 0, 2923, 370, 136053728, 17251820},
    {"beyond int32 becomes the minimum", 40000, -40000, 1, 0, 0, 0, 0, kMinFixed, kMinFixed},
    {"large offset and position cancel", -39990, 0, 1, int64_t{40000} * 65536, 0, 0, 0, 10 * 65536, 0},
};

class SamplePosition : public Shading, public testing::WithParamInterface<PositionCase> {};

TEST_P(SamplePosition, FixedValuesHandedToSampler) {
    const PositionCase &c = GetParam();
    ctx.lightX = c.lightX;
    ctx.lightY = c.lightY;
    ctx.projection = c.projection;
    ctx.offsetX = c.offsetX;
    ctx.offsetY = c.offsetY;
    // Both shadings must ask for the same point, so one expected pair serves the two.
    for (auto fn : {render::ShadeRegular, render::ShadeGlassEdge}) {
        Pixel8 out{};
        fn(&ctx, c.x, c.y, nullptr, &out);
        EXPECT_EQ(g_sampler.x, c.sampleX);
        EXPECT_EQ(g_sampler.y, c.sampleY);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SamplePosition, testing::ValuesIn(kPositionCases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

} // namespace
