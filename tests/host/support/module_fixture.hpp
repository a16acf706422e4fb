// module_fixture.hpp - the real module loaded through the host, and small
// image helpers for the end-to-end tests.
#pragma once

#include "penumbrascope/host.hpp"

#include <gtest/gtest.h>
#include <string>

namespace penumbrascope::testsupport {

inline std::shared_ptr<Module> loadRealModule() {
    Status st;
    auto module = Module::load(PENUMBRASCOPE_MODULE, {}, st);
    EXPECT_NE(module, nullptr) << st.message;
    return module;
}

// Sets a control by its display name (or checkbox label); fails the test on error.
inline void set(Effect &effect, std::string_view name, const ControlValue &value) {
    int index = effect.findControl(name);
    ASSERT_GE(index, 0) << name;
    Status st = effect.setValue(index, value);
    ASSERT_TRUE(st.ok()) << name << ": " << st.message;
}

inline Image blankImage(int w, int h) {
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    return image;
}

inline uint8_t *pixel(Image &image, int x, int y) {
    return &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
}
inline const uint8_t *pixel(const Image &image, int x, int y) {
    return &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
}

inline void paint(Image &image, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t *p = pixel(image, x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
}

// `image` in the host's layout and back, row by row through the public run
// conversions.
inline WorldImage worldImageOf(const Image &image) {
    WorldImage world;
    EXPECT_TRUE(WorldImage::make(image.width, image.height, world).ok());
    for (int y = 0; y < image.height; ++y)
        argbFromRgba(pixel(image, 0, y), world.row(y), static_cast<size_t>(image.width));
    return world;
}

inline Image imageOf(const WorldImage &world) {
    Image image = blankImage(world.width(), world.height());
    for (int y = 0; y < world.height(); ++y)
        rgbaFromArgb(world.row(y), pixel(image, 0, y), static_cast<size_t>(world.width()));
    return image;
}

inline RenderResult render(const Effect &effect, const Image &input, int downsample = 1, int threads = 0) {
    RenderSettings settings;
    settings.downsample = downsample;
    settings.threads = threads;
    RenderResult result;
    Status st = effect.render(input, settings, result);
    EXPECT_TRUE(st.ok()) << st.message;
    return result;
}

} // namespace penumbrascope::testsupport
