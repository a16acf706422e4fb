// proxy_cache_test.cpp - the preview's scaled layers: what it hands out is
// the layer at 1/factor, whichever request made it, and only a few factors
// are kept.
#include "proxy_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace penumbrascope::cli::preview {
namespace {

Image gradientLayer(int width, int height) {
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<uint8_t>(i * 13 + i / 977);
    return image;
}

bool samePixels(const WorldImage &a, const WorldImage &b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int32_t y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

WorldImage expectedProxy(const Image &layer, int factor) {
    WorldImage proxy;
    EXPECT_TRUE(downscaleLayer(layer, factor, 1, proxy));
    return proxy;
}

TEST(ProxyCache, HandsOutTheScaledLayerAndKeepsOnlyAFewFactors) {
    const Image layer = gradientLayer(301, 203);
    ProxyCache cache(layer, 2);
    for (int factor : {2, 3, 4, 2, 3}) {
        SCOPED_TRACE(factor);
        WorldImage copy;
        ASSERT_TRUE(cache.proxy(factor, copy));
        EXPECT_TRUE(samePixels(copy, expectedProxy(layer, factor)));
        EXPECT_LE(cache.size(), 2u);
    }
    // A copy is the caller's own: changing it leaves the kept proxy alone.
    WorldImage first, second;
    ASSERT_TRUE(cache.proxy(3, first));
    std::memset(first.row(0), 0, size_t(first.width()) * 4);
    ASSERT_TRUE(cache.proxy(3, second));
    EXPECT_TRUE(samePixels(second, expectedProxy(layer, 3)));
}

TEST(ProxyCache, RequestsThatArriveTogetherAllGetTheProxy) {
    const Image layer = gradientLayer(1200, 900);
    ProxyCache cache(layer);
    const WorldImage expected = expectedProxy(layer, 5);
    std::vector<int> good(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < good.size(); ++i)
        threads.emplace_back([&, i] {
            WorldImage copy;
            good[i] = cache.proxy(5, copy) && samePixels(copy, expected);
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 1));
    EXPECT_EQ(cache.size(), 1u);

    WorldImage refused;
    EXPECT_FALSE(cache.proxy(0, refused)); // no such factor; nothing kept for it
    EXPECT_EQ(cache.size(), 1u);
}

} // namespace
} // namespace penumbrascope::cli::preview
