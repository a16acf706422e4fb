// proxy_layer_test.cpp - a layer scaled once by downscaleLayer and rendered
// with its full size given makes the same proxy, pixel for pixel, as the
// render that scales the full layer itself.
#include "../support/module_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace penumbrascope;
using namespace penumbrascope::testsupport;

// A layer with soft, coloured, semi-transparent content, so that the
// averaging of the proxy shows in every channel.
Image texturedLayer(int w, int h) {
    Image image = blankImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = pixel(image, x, y);
            // The comparisons are strict and use integer division, so a 203 x 151 layer is filled
            // for x 51 to 151 and y 31 to 119. Alpha there runs from 128 to 255, and outside it is
            // 0 while the colour bytes keep varying, so the averaging meets partly covered blocks
            // along the rectangle's edge.
            const bool inside = x > w / 4 && x < 3 * w / 4 && y > h / 5 && y < 4 * h / 5;
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = inside ? static_cast<uint8_t>(128 + (x * y) % 128) : 0;
        }
    return image;
}

// Rendering a WorldImage empties it, so a proxy that is to be used again has to be duplicated
// first. Rows are copied one at a time because a WorldImage row can be longer in memory than its
// width * 4 bytes of pixels.
WorldImage copyOf(const WorldImage &world) {
    WorldImage copy;
    EXPECT_TRUE(WorldImage::make(world.width(), world.height(), copy));
    for (int y = 0; y < world.height(); ++y)
        std::memcpy(copy.row(y), world.row(y), static_cast<size_t>(world.width()) * 4);
    return copy;
}

TEST(ProxyLayer, AScaledLayerRendersTheSameProxyAsTheFullLayer) {
    auto module = loadRealModule();
    ASSERT_NE(module, nullptr);
    Status st;
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    const Image layer = texturedLayer(203, 151); // sizes no factor below divides
    const struct {
        const char *what;
        bool light, grow;
        double softness;
    } settingsCases[] = {
        {"the default light (in percent of the full size)", false, false, 0},
        {"a light set, grown, soft", true, true, 12},
    };
    // One effect serves both cases and keeps its values between them. The case without a light
    // must stay first: once "Light Source" has been set, the default is gone for the rest of the
    // test.
    for (const auto &c : settingsCases) {
        if (c.light)
            set(*effect, "Light Source", Point{-30.5, 170.25});
        set(*effect, "Resize Layer", c.grow);
        set(*effect, "Projection Distance", 30.0);
        set(*effect, "Softness", c.softness);
        for (int factor : {2, 3, 7}) {
            SCOPED_TRACE(std::string(c.what) + ", 1/" + std::to_string(factor));
            // The settings are made anew for each factor, so the reference render runs without a
            // full size and scales the whole layer itself. The full size is filled in only
            // afterwards, for the renders that start from the proxy.
            RenderSettings settings;
            settings.downsample = factor;
            RenderResult expected;
            ASSERT_TRUE(effect->render(layer, settings, expected));

            WorldImage proxy;
            ASSERT_TRUE(downscaleLayer(layer, factor, 0, proxy));
            // The proxy's width is rounded up, so a partly filled last block still gets a pixel:
            // 203 at 1/2 gives (203 + 1) / 2 = 102, and at 1/3 gives (203 + 2) / 3 = 68.
            EXPECT_EQ(proxy.width(), (203 + factor - 1) / factor);
            settings.fullWidth = layer.width;
            settings.fullHeight = layer.height;
            // Twice from the one proxy: the cached proxy is rendered again
            // and again while a light is dragged.
            for (int round = 0; round < 2; ++round) {
                WorldResult result;
                ASSERT_TRUE(effect->render(copyOf(proxy), settings, result));
                EXPECT_EQ(result.originX, expected.originX);
                EXPECT_EQ(result.originY, expected.originY);
                const Image got = imageOf(result.image);
                ASSERT_EQ(got.width, expected.image.width);
                ASSERT_EQ(got.height, expected.image.height);
                // The two sizes are asserted first, so this compares buffers of the same shape,
                // byte for byte and with no tolerance. Any difference in rounding between the two
                // ways of scaling would fail here.
                EXPECT_TRUE(got.rgba == expected.image.rgba);
            }
        }
    }
}

TEST(ProxyLayer, AProxyOfTheWrongSizeOrAHalfGivenFullSizeIsRefused) {
    auto module = loadRealModule();
    ASSERT_NE(module, nullptr);
    Status st;
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    RenderSettings settings;
    settings.downsample = 4;
    settings.fullWidth = 100;
    settings.fullHeight = 80;
    RenderResult result;
    const Status wrongSize = effect->render(blankImage(26, 20), settings, result); // 1/4 is 25 x 20
    EXPECT_FALSE(wrongSize);
    EXPECT_NE(wrongSize.message.find("not 1/4 of 100 x 80"), std::string::npos) << wrongSize.message;
    EXPECT_TRUE(effect->render(blankImage(25, 20), settings, result)) << "the right size renders";
    // A width of 100 with a height of 0 is neither a full size nor the absence of one. The layer
    // is the 25 x 20 that has just rendered, so only the half-given size can cause the refusal.
    settings.fullHeight = 0;
    EXPECT_FALSE(effect->render(blankImage(25, 20), settings, result));

    WorldImage proxy;
    EXPECT_FALSE(downscaleLayer(blankImage(4, 4), 0, 0, proxy));
    // A 4 x 4 image needs 64 bytes and this one holds 63, so the buffer no longer matches the
    // stated size. The last check shows that neither refused call left anything in the proxy.
    Image broken = blankImage(4, 4);
    broken.rgba.pop_back();
    EXPECT_FALSE(downscaleLayer(broken, 2, 0, proxy));
    EXPECT_TRUE(proxy.empty());
}

} // namespace
