// layers.hpp - the small test layer the reliability tests render: an opaque
// block, a semi-transparent coloured block and, everywhere else, junk colour
// under zero alpha.
#pragma once

#include "support/frame_driver.hpp"

#include <cstdint>

namespace penumbrascope::reliability {

inline Pixel8 testLayerPixel(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (x >= w / 4 && x < w / 2 && y >= h / 4 && y < h * 3 / 4)
        return {255, 20, 30, 40};
    if (x >= w / 2 && x < w * 7 / 8 && y >= h / 3 && y < h * 2 / 3)
        return {uint8_t(100 + (x * 7 + y * 3) % 120), 200, uint8_t(x * 9), uint8_t(y * 13)};
    return {0, uint8_t(x * 31 + 7), uint8_t(y * 17 + 3), 0xee};
}

inline FrameRequest testLayerRequest(int32_t w, int32_t h) {
    FrameRequest request;
    request.width = w;
    request.height = h;
    request.layer.resize(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            request.layer[size_t(y) * size_t(w) + size_t(x)] = testLayerPixel(x, y, w, h);
    return request;
}

// The same layer as an RGBA image for the public API.
inline Image testLayerImage(int32_t w, int32_t h) {
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.resize(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            Pixel8 p = testLayerPixel(x, y, w, h);
            uint8_t *q = &image.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            q[0] = p.red, q[1] = p.green, q[2] = p.blue, q[3] = p.alpha;
        }
    return image;
}

} // namespace penumbrascope::reliability
