// render_module_test.cpp - whole frames through dlopen of the real module.
#include "../support/module_fixture.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace penumbrascope;
using namespace penumbrascope::testsupport;

class RenderModule : public ::testing::Test {
  protected:
    void SetUp() override {
        module = loadRealModule();
        ASSERT_NE(module, nullptr);
        Status st;
        effect = module->createEffect(0, st);
        ASSERT_NE(effect, nullptr) << st.message;
    }
    std::shared_ptr<Module> module;
    std::unique_ptr<Effect> effect;
};

TEST_F(RenderModule, DeclaresTheControlsWithColorInfluenceFollowingTheMode) {
    ASSERT_EQ(effect->controls().size(), 9u);
    int influence = effect->findControl("Color Influence");
    ASSERT_GE(influence, 0);
    EXPECT_GE(effect->findControl("Shadow Only"), 0);
    EXPECT_GE(effect->findControl("Resize Layer"), 0);
    EXPECT_FALSE(effect->controls()[influence].enabled);
    set(*effect, "Render", 2);
    EXPECT_TRUE(effect->controls()[influence].enabled);
    set(*effect, "Render", 1);
    EXPECT_FALSE(effect->controls()[influence].enabled);
    // The light's default is a quarter of the way in, on any layer.
    EXPECT_EQ(std::get<Point>(effect->value(effect->findControl("Light Source"))), (Point{25, 25}));

    std::string about;
    ASSERT_TRUE(module->about(about).ok());
    EXPECT_TRUE(about.starts_with("Penumbrascope, v1.1\n\n")) << about;
    EXPECT_TRUE(about.ends_with("\n\nCasts a projected shadow.")) << about;
}

TEST_F(RenderModule, OnePixelCastsItsShadowWhereTheLightProjectsIt) {
    struct Case {
        int vx, vy;
        double lx, ly, percent;
        bool resize;
    };
    const Case cases[] = {
        {20, 15, 10, 10, 50, false}, // (30, 20)
        {12, 9, 10, 8, 75, false},   // (18, 12)
        {40, 30, 10, 10, 50, true},  // (70, 50): beyond the layer, in the grown output
        {5, 5, -20, 30, 50, true},   // (30, -20): above the layer
        {30, 20, 30.5, 20.5, 25, false},
    };
    set(*effect, "Opacity", 1.0);
    set(*effect, "Shadow Only", true);
    for (const Case &c : cases) {
        set(*effect, "Light Source", Point{c.lx, c.ly});
        set(*effect, "Projection Distance", c.percent);
        set(*effect, "Resize Layer", c.resize);
        Image input = blankImage(61, 41);
        paint(input, 0, 0, 61, 41, 90, 200, 30, 0); // colour under zero alpha
        paint(input, c.vx, c.vy, c.vx + 1, c.vy + 1, 255, 255, 255, 255);
        RenderResult out = render(*effect, input);

        double e = c.percent / 100;
        double px = c.lx + (c.vx - c.lx) / (1 - e) + out.originX;
        double py = c.ly + (c.vy - c.ly) / (1 - e) + out.originY;
        int best = 0, bestX = -1, bestY = -1;
        for (int y = 0; y < out.image.height; ++y)
            for (int x = 0; x < out.image.width; ++x) {
                int a = pixel(out.image, x, y)[3];
                if (a > best) {
                    best = a;
                    bestX = x;
                    bestY = y;
                }
                if (a > 0) { // the shadow of one pixel is that pixel enlarged by 1 / (1 - e)
                    EXPECT_LT(std::abs(x - px), 1 / (1 - e))
                        << c.vx << "," << c.vy << " at " << x << "," << y;
                    EXPECT_LT(std::abs(y - py), 1 / (1 - e))
                        << c.vx << "," << c.vy << " at " << x << "," << y;
                }
            }
        EXPECT_NEAR(bestX, px, 0.5) << c.vx << "," << c.vy;
        EXPECT_NEAR(bestY, py, 0.5) << c.vx << "," << c.vy;
        if (px == std::floor(px) && py == std::floor(py))
            EXPECT_EQ(best, 255) << "a whole-pixel sample of the opaque pixel";
        else
            EXPECT_GT(best, 0);
    }
}

// Straight-alpha "over", exact, for checking partly transparent pixels.
void over(const uint8_t *src, const uint8_t *dst, double out[4]) {
    double as = src[3] / 255.0, ad = dst[3] / 255.0;
    double ao = as + ad * (1 - as);
    for (int c = 0; c < 3; ++c)
        out[c] = ao > 0 ? (src[c] * as + dst[c] * ad * (1 - as)) / ao : 0;
    out[3] = ao * 255;
}

TEST_F(RenderModule, ShadowOnlyIsExactlyTheShadowUnderTheLayer) {
    Image input = blankImage(50, 40);
    paint(input, 0, 0, 50, 40, 200, 10, 99, 0);
    paint(input, 10, 10, 20, 20, 220, 30, 30, 255);
    paint(input, 25, 12, 36, 22, 30, 200, 60, 128);
    for (int mode : {1, 2}) {
        set(*effect, "Render", mode);
        set(*effect, "Opacity", 0.8);
        set(*effect, "Softness", 6.0);
        set(*effect, "Projection Distance", 30.0);
        set(*effect, "Light Source", Point{5, 5});
        set(*effect, "Shadow Only", false);
        RenderResult full = render(*effect, input);
        set(*effect, "Shadow Only", true);
        RenderResult shadow = render(*effect, input);
        ASSERT_EQ(full.image.width, shadow.image.width);
        ASSERT_EQ(full.image.height, shadow.image.height);
        int shadowed = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x) {
                const uint8_t *layer = pixel(input, x, y), *f = pixel(full.image, x, y),
                              *s = pixel(shadow.image, x, y);
                shadowed += s[3] > 0 ? 1 : 0;
                if (layer[3] == 0) {
                    EXPECT_EQ(std::memcmp(f, s, 4), 0) << x << "," << y;
                } else if (layer[3] == 255) {
                    EXPECT_EQ(std::memcmp(f, layer, 4), 0) << x << "," << y;
                } else {
                    double expected[4];
                    over(layer, s, expected);
                    for (int c = 0; c < 4; ++c)
                        EXPECT_LE(std::abs(f[c] - expected[c]), 1.0) << x << "," << y << " channel " << c;
                }
            }
        EXPECT_GT(shadowed, 200) << "mode " << mode;
    }
}

TEST_F(RenderModule, ResizeLayerHoldsTheWholeShadowUpTo75Percent) {
    constexpr int kW = 30, kH = 20, kPad = 400;
    Image layer = blankImage(kW, kH);
    for (auto [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}, {15, 10}})
        paint(layer, x, y, x + 1, y + 1, 0, 0, 0, 255);
    // The same layer inside a wide transparent margin: its shadow is never cut.
    Image padded = blankImage(kW + 2 * kPad, kH + 2 * kPad);
    for (int y = 0; y < kH; ++y)
        std::memcpy(pixel(padded, kPad, kPad + y), pixel(layer, 0, y), kW * 4);

    set(*effect, "Opacity", 1.0);
    set(*effect, "Shadow Only", true);
    for (Point light : {Point{15, 10}, Point{-40, 12}, Point{70, 55}})
        for (double percent : {25.0, 50.0, 75.0})
            for (double softness : {0.0, 12.0}) {
                set(*effect, "Projection Distance", percent);
                set(*effect, "Softness", softness);
                set(*effect, "Resize Layer", true);
                set(*effect, "Light Source", light);
                RenderResult grown = render(*effect, layer);
                set(*effect, "Resize Layer", false);
                set(*effect, "Light Source", Point{light.x + kPad, light.y + kPad});
                RenderResult whole = render(*effect, padded);

                int seen = 0;
                for (int y = 0; y < whole.image.height; ++y)
                    for (int x = 0; x < whole.image.width; ++x) {
                        int a = pixel(whole.image, x, y)[3];
                        if (a == 0)
                            continue;
                        ++seen;
                        int gx = x - kPad + grown.originX, gy = y - kPad + grown.originY;
                        bool inside = gx >= 0 && gy >= 0 && gx < grown.image.width && gy < grown.image.height;
                        ASSERT_TRUE(inside)
                            << "shadow at " << x - kPad << "," << y - kPad << " outside the grown "
                            << grown.image.width << "x" << grown.image.height << " for light " << light.x
                            << "," << light.y << " at " << percent << "%, softness " << softness;
                        // With softness the module samples its padded copy, so both
                        // renders see the same transparent surround; without, the
                        // layer's own left and top edges cut the sampler's fringe.
                        if (softness > 0) {
                            EXPECT_LE(std::abs(a - pixel(grown.image, gx, gy)[3]), 1)
                                << x - kPad << "," << y - kPad << " for light " << light.x << "," << light.y
                                << " at " << percent << "%";
                        }
                    }
                EXPECT_GT(seen, 0);
            }
}

TEST_F(RenderModule, BoundsAreTheRendersSizeAndOriginWithoutRendering) {
    struct Case {
        int w, h;
        Point light;
        double percent, softness;
        bool resize;
        int downsample;
    };
    const Case cases[] = {
        {30, 20, {15, 10}, 50, 0, false, 1},    // not grown: the layer's size at (0, 0)
        {30, 20, {-40, 12}, 50, 0, true, 1},    // grown to the left
        {30, 20, {70, 55}, 75, 12, true, 1},    // grown up and left, with the blur's margin
        {61, 41, {-100, -90}, 40, 20, true, 3}, // a proxy: 1/3 of the size, rounded up
        {7, 5, {3, 2}, 90, 0, true, 2},
    };
    for (const Case &c : cases) {
        set(*effect, "Light Source", c.light);
        set(*effect, "Projection Distance", c.percent);
        set(*effect, "Softness", c.softness);
        set(*effect, "Resize Layer", c.resize);
        RenderSettings settings;
        settings.downsample = c.downsample;
        OutputBounds bounds;
        ASSERT_TRUE(effect->bounds(c.w, c.h, settings, bounds).ok());
        Image layer = blankImage(c.w, c.h);
        paint(layer, 1, 1, c.w - 1, c.h - 1, 255, 10, 20, 30);
        RenderResult out = render(*effect, layer, c.downsample);
        EXPECT_EQ(bounds.width, out.image.width) << c.w << "x" << c.h << " light " << c.light.x;
        EXPECT_EQ(bounds.height, out.image.height) << c.w << "x" << c.h << " light " << c.light.x;
        EXPECT_EQ(bounds.originX, out.originX) << c.w << "x" << c.h << " light " << c.light.x;
        EXPECT_EQ(bounds.originY, out.originY) << c.w << "x" << c.h << " light " << c.light.x;
        if (c.resize) {
            EXPECT_GT(bounds.width, (c.w + c.downsample - 1) / c.downsample) << "light " << c.light.x;
        }
    }
    OutputBounds bounds;
    EXPECT_FALSE(effect->bounds(0, 10, {}, bounds).ok());
    RenderSettings badProxy;
    badProxy.downsample = 0;
    EXPECT_FALSE(effect->bounds(10, 10, badProxy, bounds).ok());
}

// The alpha of the premultiplied 2 x 2 box average of `in` at (x0, y0): the
// pixels of the block that lie in the image, averaged. -1 if none do.
double halvedAlpha(const Image &in, int x0, int y0) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y0 + 2; ++y)
        for (int x = x0; x < x0 + 2; ++x)
            if (x >= 0 && y >= 0 && x < in.width && y < in.height) {
                sum += pixel(in, x, y)[3];
                ++n;
            }
    return n > 0 ? sum / n : -1;
}

TEST_F(RenderModule, HalfResolutionProxyIsCloseToTheHalvedFullRender) {
    Image input = blankImage(120, 80);
    paint(input, 20, 16, 50, 40, 240, 40, 20, 255);
    paint(input, 60, 30, 90, 60, 20, 90, 240, 160);
    set(*effect, "Opacity", 0.9);
    set(*effect, "Softness", 10.0);
    set(*effect, "Projection Distance", 30.0);
    set(*effect, "Light Source", Point{30, 20});
    set(*effect, "Render", 2);
    set(*effect, "Resize Layer", true);
    RenderResult full = render(*effect, input);
    RenderResult proxy = render(*effect, input, 2);
    // The grown outputs line up: the proxy's origin is about half the full one.
    EXPECT_LE(std::abs(2 * proxy.originX - full.originX), 2);
    EXPECT_LE(std::abs(2 * proxy.originY - full.originY), 2);

    double total = 0;
    int n = 0, worst = 0;
    for (int y = 0; y < proxy.image.height; ++y)
        for (int x = 0; x < proxy.image.width; ++x) {
            // The block of the full output that this proxy pixel covers.
            double reference = halvedAlpha(full.image, 2 * (x - proxy.originX) + full.originX,
                                           2 * (y - proxy.originY) + full.originY);
            if (reference < 0)
                continue;
            double d = std::abs(pixel(proxy.image, x, y)[3] - reference);
            total += d;
            worst = std::max(worst, static_cast<int>(std::ceil(d)));
            ++n;
        }
    ASSERT_GT(n, proxy.image.width * proxy.image.height * 9 / 10);
    EXPECT_LT(total / n, 2.0) << "mean alpha difference";
    EXPECT_LE(worst, 40) << "largest alpha difference";
}

TEST_F(RenderModule, WholeRendersAreBitIdenticalForAnyThreadCount) {
    Image input = blankImage(301, 203);
    for (int y = 0; y < 203; ++y)
        for (int x = 0; x < 301; ++x) {
            uint8_t *p = pixel(input, x, y);
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = static_cast<uint8_t>(((x / 20 + y / 15) % 3) * 120);
        }
    set(*effect, "Softness", 20.0);
    set(*effect, "Projection Distance", 50.0);
    set(*effect, "Render", 2);
    set(*effect, "Resize Layer", true);
    RenderResult one = render(*effect, input, 1, 1);
    for (int threads : {3, 7, 64}) {
        RenderResult many = render(*effect, input, 1, threads);
        EXPECT_EQ(many.image.width, one.image.width);
        EXPECT_EQ(many.originX, one.originX);
        EXPECT_TRUE(many.image.rgba == one.image.rgba) << threads << " threads";
    }
}

// Handing the input over renders the same frame, at full size and as a
// proxy, and leaves the input's size but not its pixels; a refused input
// keeps them.
TEST_F(RenderModule, InputHandedOverIsReleasedAndRendersTheSame) {
    Image input = blankImage(64, 40);
    for (int y = 8; y < 30; ++y)
        for (int x = 10; x < 50; ++x)
            pixel(input, x, y)[3] = static_cast<uint8_t>(x * 5);
    set(*effect, "Softness", 10.0);
    for (int downsample : {1, 2}) {
        SCOPED_TRACE(downsample);
        const RenderResult kept = render(*effect, input, downsample);
        Image given = input;
        RenderSettings settings;
        settings.downsample = downsample;
        RenderResult result;
        ASSERT_TRUE(effect->render(std::move(given), settings, result).ok());
        EXPECT_TRUE(result.image.rgba == kept.image.rgba);
        EXPECT_EQ(result.image.width, kept.image.width);
        EXPECT_TRUE(given.rgba.empty());
        EXPECT_EQ(given.width, 64);
        EXPECT_EQ(given.height, 40);
    }
    Image refused = input;
    refused.rgba.pop_back();
    RenderResult result;
    EXPECT_FALSE(effect->render(std::move(refused), {}, result).ok());
    EXPECT_EQ(refused.rgba.size(), input.rgba.size() - 1);
}

// A layer in the host's layout renders exactly the frame that the same
// pixels as an Image render, whether the render takes it or only reads it
// (and then leaves every pixel of it as it was).
TEST_F(RenderModule, WorldImageLayerRendersTheSameFrameAsTheImage) {
    Image input = blankImage(83, 59);
    for (int y = 0; y < 59; ++y)
        for (int x = 0; x < 83; ++x) {
            uint8_t *p = pixel(input, x, y);
            p[0] = static_cast<uint8_t>(x * 3);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = static_cast<uint8_t>(((x / 9 + y / 7) % 4) * 85);
        }
    struct Case {
        double softness;
        int render;
        bool resize;
        int downsample;
    };
    for (const Case c :
         {Case{0, 1, false, 1}, Case{12, 1, true, 1}, Case{7, 2, true, 2}, Case{20, 2, false, 3}}) {
        SCOPED_TRACE(::testing::Message() << "softness " << c.softness << " render " << c.render << " resize "
                                          << c.resize << " downsample " << c.downsample);
        set(*effect, "Softness", c.softness);
        set(*effect, "Render", c.render);
        set(*effect, "Resize Layer", c.resize);
        set(*effect, "Projection Distance", 35.0);
        const RenderResult expected = render(*effect, input, c.downsample);
        WorldImage layer = worldImageOf(input);
        RenderSettings settings;
        settings.downsample = c.downsample;
        WorldResult result;
        ASSERT_TRUE(effect->render(std::move(layer), settings, result).ok());
        EXPECT_TRUE(layer.empty());
        ASSERT_FALSE(result.image.empty());
        EXPECT_EQ(result.image.rowBytes() % 64, 0u);
        EXPECT_EQ(result.originX, expected.originX);
        EXPECT_EQ(result.originY, expected.originY);
        const Image got = imageOf(result.image);
        EXPECT_EQ(got.width, expected.image.width);
        EXPECT_EQ(got.height, expected.image.height);
        EXPECT_TRUE(got.rgba == expected.image.rgba);

        const WorldImage kept = worldImageOf(input);
        WorldResult fromKept;
        ASSERT_TRUE(effect->render(kept, settings, fromKept).ok());
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(imageOf(kept).rgba == input.rgba);
        EXPECT_EQ(fromKept.originX, expected.originX);
        EXPECT_EQ(fromKept.originY, expected.originY);
        EXPECT_TRUE(imageOf(fromKept.image).rgba == expected.image.rgba);
    }
}

// Renders on several threads share one kept layer: each reads it, none
// changes it or gives it back (the sanitizer builds see any write or free).
TEST_F(RenderModule, RendersShareAKeptLayerAtOnce) {
    Image input = blankImage(97, 71);
    paint(input, 20, 20, 60, 50, 250, 200, 10, 255);
    paint(input, 30, 5, 90, 30, 10, 90, 200, 128);
    set(*effect, "Softness", 8.0);
    set(*effect, "Render", 2);
    set(*effect, "Projection Distance", 40.0);
    const RenderResult expected = render(*effect, input, 1, 2);
    const WorldImage layer = worldImageOf(input);
    auto worker = [&](int &mismatches) {
        for (int i = 0; i < 4; ++i) {
            RenderSettings settings;
            settings.threads = 2;
            WorldResult r;
            mismatches +=
                effect->render(layer, settings, r).ok() && imageOf(r.image).rgba == expected.image.rgba ? 0
                                                                                                        : 1;
        }
    };
    int bad[3] = {};
    { std::jthread a(worker, std::ref(bad[0])), b(worker, std::ref(bad[1])), c(worker, std::ref(bad[2])); }
    EXPECT_EQ(bad[0] + bad[1] + bad[2], 0);
    EXPECT_TRUE(imageOf(layer).rgba == input.rgba);
}

TEST_F(RenderModule, WorldImageRefusalsKeepTheLayerAndSizesAreChecked) {
    WorldImage none;
    EXPECT_FALSE(WorldImage::make(0, 5, none).ok());
    EXPECT_FALSE(WorldImage::make(5, -1, none).ok());
    EXPECT_FALSE(WorldImage::make(100, 100, none, 100 * 100 * 4 - 1).ok());
    EXPECT_TRUE(none.empty());
    WorldResult result;
    EXPECT_FALSE(effect->render(std::move(none), {}, result).ok()); // empty

    Image input = blankImage(20, 10);
    paint(input, 2, 2, 18, 8, 9, 8, 7, 255);
    WorldImage layer = worldImageOf(input);
    RenderSettings bad;
    bad.downsample = 0;
    EXPECT_FALSE(effect->render(std::move(layer), bad, result).ok());
    ASSERT_FALSE(layer.empty());
    EXPECT_TRUE(imageOf(layer).rgba == input.rgba);

    // Over the module's cap on one world: refused once taken.
    ModuleOptions small;
    small.maxWorldBytes = 1000;
    Status st;
    auto capped = Module::load(PENUMBRASCOPE_MODULE, small, st);
    ASSERT_NE(capped, nullptr) << st.message;
    auto cappedEffect = capped->createEffect(0, st);
    ASSERT_NE(cappedEffect, nullptr) << st.message;
    st = cappedEffect->render(std::move(layer), {}, result);
    EXPECT_EQ(st.code, 4) << st.message;
    EXPECT_NE(st.message.find("the input image of 20 x 10"), std::string::npos) << st.message;
    EXPECT_NE(st.message.find("limit of 1000 bytes"), std::string::npos) << st.message;
}

TEST(PixelRuns, ArgbAndRgbaConvertBothWaysAndInPlace) {
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t argb[8], back[8];
    argbFromRgba(rgba, argb, 2);
    const uint8_t expected[8] = {4, 1, 2, 3, 8, 5, 6, 7};
    EXPECT_EQ(std::memcmp(argb, expected, 8), 0);
    rgbaFromArgb(argb, back, 2);
    EXPECT_EQ(std::memcmp(back, rgba, 8), 0);
    rgbaFromArgb(argb, argb, 2);
    EXPECT_EQ(std::memcmp(argb, rgba, 8), 0);
}

TEST_F(RenderModule, TwoThreadsRenderThroughOneModuleAtOnce) {
    Image input = blankImage(97, 71);
    paint(input, 20, 20, 60, 50, 250, 200, 10, 255);
    set(*effect, "Softness", 8.0);
    set(*effect, "Projection Distance", 40.0);
    Status st;
    auto second = module->createEffect(0, st);
    ASSERT_NE(second, nullptr) << st.message;
    set(*second, "Render", 2);
    set(*second, "Resize Layer", true);
    const RenderResult expectedA = render(*effect, input, 1, 2);
    const RenderResult expectedB = render(*second, input, 2, 3);

    auto worker = [&](const Effect &e, int downsample, int threads, const RenderResult &expected,
                      int &mismatches) {
        for (int i = 0; i < 6; ++i) {
            RenderResult r = render(e, input, downsample, threads);
            mismatches += r.image.rgba == expected.image.rgba ? 0 : 1;
        }
    };
    int badA = 0, badB = 0, badC = 0;
    std::thread a(worker, std::cref(*effect), 1, 2, std::cref(expectedA), std::ref(badA));
    std::thread b(worker, std::cref(*second), 2, 3, std::cref(expectedB), std::ref(badB));
    std::thread c(worker, std::cref(*effect), 1, 1, std::cref(expectedA), std::ref(badC)); // same effect too
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(badA + badB + badC, 0);
}

} // namespace
