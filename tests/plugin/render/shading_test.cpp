// shading_test.cpp - ShadeRegular and ShadeGlassEdge on a ShadowContext made
// by hand, with a sampler that hands out a chosen sample and code and
// remembers where it was asked to sample; each case both with the tables the
// render prepares and without them, where every call works it out itself.
#include "render/shading.h"
#include "render/shadow_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using render::ShadowContext;

// What the stub answers and what it was last asked. Only the last call's position and sampling
// block are kept, so a test that compares two calls must copy the first one's values out before
// making the second.
struct StubSampler {
    Pixel8 sample{};
    int32_t code = 0;
    int calls = 0;
    Fixed x = 0, y = 0;
    const SamplingBlock *sampling = nullptr;
};
// Global because the sampler is a plain function pointer with no context of its own. It outlives
// the fixture objects, so SetUp has to reset it.
StubSampler g_sampler;

int32_t StubSample(EffectRef, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    ++g_sampler.calls;
    g_sampler.x = x;
    g_sampler.y = y;
    g_sampler.sampling = sampling;
    // The shading hands in a zeroed sample.
    EXPECT_EQ(out->alpha | out->red | out->green | out->blue, 0);
    // A failing call leaves the caller's sample as it was handed in, which lets a test see what
    // the shading does with its own zeroed pixel.
    if (g_sampler.code == 0)
        *out = g_sampler.sample;
    return g_sampler.code;
}

// Holds a context wired to the stub through ctx.host, in.utility and ops. These are pointers
// between members, so the chain is good for as long as the fixture lives.
class Shading : public testing::Test {
  protected:
    void SetUp() override {
        g_sampler = {};
        ops.SampleSubpixel = StubSample;
        in.utility = &ops;
        // Neutral settings: no shift of the position, full opacity and 100 % influence. A test
        // changes just the fields it is about, and does so before calling shade() or prepare().
        ctx.projection = 0;
        ctx.opacity = 1;
        ctx.colorInfluence = 1.0 / 127.5;
        ctx.host = &in;
    }
    // Tables made from ctx as it now is, with positions for columns 0..x
    // and rows 0..y (none for a negative one).
    void prepare(int32_t x, int32_t y) {
        // Counts are one more than the last index: x = 4 gives 5 columns, while x = -9 gives none,
        // so the shading has to manage a column that no table covers.
        const int32_t columns = x >= 0 ? x + 1 : 0, rows = y >= 0 ? y + 1 : 0;
        // The extra element keeps the buffer from being empty when there are neither columns nor
        // rows. Refilling may move the storage, so it is followed directly by a new PrepareTables.
        coordinates.assign(static_cast<size_t>(columns + rows) + 1, 0);
        render::PrepareTables(ctx, tables, coordinates.data(), columns, rows);
    }
    int32_t shade(PixelFunction fn, int32_t x, int32_t y, Pixel8 &out, bool withTables) {
        // Tables are rebuilt on each call because they are made from ctx as it stands; reusing
        // them after a change of opacity or influence would compare against old settings. The
        // other path clears the pointer left by an earlier call.
        if (withTables)
            prepare(x, y);
        else
            ctx.tables = nullptr;
        // The fourth argument is null, so the colours and alpha written can come only from the
        // sampler, the context and the pixel already in out.
        return fn(&ctx, x, y, nullptr, &out);
    }
    HostUtilityOps ops{};
    HostInput in{};
    ShadowContext ctx{};
    render::ShadingTables tables{};
    // Backing store for the positions, kept as a member so that it outlives prepare() and is still
    // there when the shading runs.
    std::vector<Fixed> coordinates;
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
// Against the sample (100, 50, 250) this raises green and lowers red and blue, so a blend is seen
// moving in both directions.
constexpr Pixel8 kTint{255, 10, 200, 30};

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
    // Same scale as in SetUp: 1.5 (150 %) becomes 1.5 / 127.5, which makes u exactly 1 at alpha
    // 170, where 255 - 170 = 85.
    ctx.colorInfluence = c.influence / 127.5;
    ctx.shadowColor = c.shadow;
    g_sampler.sample = c.sample;
    const auto fn = c.fn == Fn::Regular ? render::ShadeRegular : render::ShadeGlassEdge;
    for (bool withTables : {false, true}) {
        SCOPED_TRACE(withTables ? "with tables" : "without tables");
        // SetUp runs once for both passes, so the count is cleared here to check one sample per
        // pixel in each pass.
        g_sampler.calls = 0;
        // The starting values differ from the expected ones where it matters: alpha 9 must be
        // overwritten in each case, while 1, 2, 3 must survive when the sample's alpha is 0.
        Pixel8 out{9, 1, 2, 3};
        EXPECT_EQ(shade(fn, 0, 0, out, withTables), 0);
        EXPECT_EQ(g_sampler.calls, 1);
        EXPECT_EQ(g_sampler.sampling, &ctx.sampling);
        EXPECT_EQ(out.alpha, c.expected.alpha);
        EXPECT_EQ(out.red, c.expected.red);
        EXPECT_EQ(out.green, c.expected.green);
        EXPECT_EQ(out.blue, c.expected.blue);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShadingTable, testing::ValuesIn(kShadeCases), [](const auto &info) {
    // googletest accepts only letters, digits and underscores in a test name, and the names must
    // be unique: two cases that differ only in punctuation would collide.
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
    // Alpha 0 is left out because it keeps the output's colour, and 255 because it is not partly
    // transparent. Opacity is still 1 from SetUp, so alpha comes through unchanged.
    for (bool withTables : {false, true})
        for (int a = 1; a <= 254; ++a) {
            g_sampler.sample = Pixel8{static_cast<uint8_t>(a), 100, 50, 250};
            Pixel8 out{};
            shade(render::ShadeGlassEdge, 0, 0, out, withTables);
            ASSERT_EQ(out.alpha, a);
            ASSERT_EQ(out.red, 10) << a << (withTables ? " with tables" : "");
            ASSERT_EQ(out.green, 200) << a;
            ASSERT_EQ(out.blue, 30) << a;
        }
}

// The tables give what each call would work out itself: every sample alpha
// under opacities and influences that truncate, saturate and blend, and the
// positions of a run of columns and rows for lights, projections and
// offsets whose single-precision steps round.
TEST_F(Shading, TablesGiveWhatEachCallWorksOut) {
    // For example, 1.7 takes alpha 200 to 340, which is held to 255; influence 2.0 keeps the
    // sample's own colour up to alpha 191, while 0.07 blends at each partly transparent alpha, u
    // reaching only 0.14 at alpha 1.
    const struct {
        float opacity;
        double influence;
    } settings[] = {{0.5f, 1.0}, {0.37f, 1.43}, {1.0f, 0.07}, {1.7f, 2.0}, {0.0f, -0.5}, {0.999f, 0.0}};
    ctx.shadowColor = kTint;
    for (const auto &s : settings)
        for (auto fn : {render::ShadeRegular, render::ShadeGlassEdge})
            for (int a = 0; a <= 255; ++a) {
                ctx.opacity = s.opacity;
                ctx.colorInfluence = s.influence / 127.5;
                g_sampler.sample = Pixel8{static_cast<uint8_t>(a), 211, 3, 97};
                // Both start from the same pixel, so the colours left alone at alpha 0 compare
                // equal too.
                Pixel8 computed{9, 1, 2, 3}, looked{9, 1, 2, 3};
                shade(fn, 0, 0, computed, false);
                shade(fn, 0, 0, looked, true);
                ASSERT_TRUE(computed.alpha == looked.alpha && computed.red == looked.red &&
                            computed.green == looked.green && computed.blue == looked.blue)
                    << "alpha " << a << ", opacity " << s.opacity << ", influence " << s.influence;
            }

    // Offsets are in 1/65536 of a pixel and need 64 bits: -40000 * 65536 is -2621440000, already
    // below the int32 range.
    const struct {
        float light, projection;
        int64_t offset;
    } positions[] = {{static_cast<float>(100000 / 65536.0), static_cast<float>(1900000 / 65536.0 * 0.01), 0},
                     {1920.0f, 0.5f, 11 * 65536},
                     {-713.37f, 0.8333f, -40000 * int64_t{65536}},
                     {50.5f, 0.35f, 7 * 65536}};
    for (const auto &p : positions) {
        ctx.lightX = p.light;
        ctx.lightY = p.light * 0.75f;
        ctx.projection = p.projection;
        ctx.offsetX = p.offset;
        ctx.offsetY = -p.offset / 3;
        // Prepared once for the whole run, since 7001 positions per pixel would be costly. Inside
        // the loop only ctx.tables is switched, so the tables still match the context.
        prepare(4000, 3000);
        for (int32_t i = 0; i < 3000; i += 7) {
            // Columns reach 3996 and rows 2996, inside the 4001 by 3001 prepared. The shift of
            // 1000 keeps the two indices apart, so mixing up the axes would show.
            const int32_t x = i + 1000, y = i;
            Pixel8 out{};
            ctx.tables = &tables;
            render::ShadeRegular(&ctx, x, y, nullptr, &out);
            // Copied now because the next call overwrites the stub's record.
            const Fixed lookedX = g_sampler.x, lookedY = g_sampler.y;
            ctx.tables = nullptr;
            render::ShadeRegular(&ctx, x, y, nullptr, &out);
            ASSERT_EQ(lookedX, g_sampler.x) << "column " << x << ", light " << p.light;
            ASSERT_EQ(lookedY, g_sampler.y) << "row " << y << ", light " << p.light;
        }
    }
}

// A failing sampler leaves the zeroed sample; its code comes back and the
// pixel is written from the zero sample all the same (alpha 0).
TEST_F(Shading, SamplerCodeReturnedAndPixelWritten) {
    g_sampler.code = 77;
    g_sampler.sample = Pixel8{255, 9, 9, 9}; // not handed out on failure
    for (bool withTables : {false, true})
        for (auto fn : {render::ShadeRegular, render::ShadeGlassEdge}) {
            Pixel8 out{200, 1, 2, 3};
            EXPECT_EQ(shade(fn, 4, 5, out, withTables), 77);
            EXPECT_EQ(out.alpha, 0);
            EXPECT_EQ(out.red, 1);
        }
    // Two passes of two functions, with no reset between them: one call each, so a failure is not
    // retried.
    EXPECT_EQ(g_sampler.calls, 4);
}

// The expected positions fit (x + (light - x) * projection) * 65536 + offset, cut to a whole
// number, and likewise for y. Lights are in pixels, offsets and results in 1/65536 of a pixel.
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
// The division is done in double and rounded once to float, so the input is fixed before the
// shading's own float steps begin.
const float kOddLightY = static_cast<float>(115554 / 65536.0);
const float kOddProjection = static_cast<float>(1900000 / 65536.0 * 0.01);

// -0.02 * 0.5 * 65536 is -655.36 and gives -655, where rounding down would give -656. Light 40000
// gives 2621440000, above int32, and becomes the minimum just as -40000 does, not the maximum. In
// the last case -39990 is out of range by itself but the offset brings it back to 10, so the sum
// must be made before narrowing.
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
    for (bool withTables : {false, true})
        for (auto fn : {render::ShadeRegular, render::ShadeGlassEdge}) {
            // The stub's sample stays all zero here; only the position it was asked for is of
            // interest, and both shadings must ask for the same one.
            Pixel8 out{};
            shade(fn, c.x, c.y, out, withTables);
            EXPECT_EQ(g_sampler.x, c.sampleX) << (withTables ? "with tables" : "without tables");
            EXPECT_EQ(g_sampler.y, c.sampleY) << (withTables ? "with tables" : "without tables");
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
