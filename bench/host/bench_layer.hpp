// bench_layer.hpp - the benchmark's input layer: anti-aliased and semi-transparent parts.
//
// Opaque discs with one-pixel soft edges, a half-transparent band, a textured
// patch, junk colour under the transparent background. Returns R, G, B, A
// bytes, rows packed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace penumbrascope::bench {

inline std::vector<uint8_t> makeLayer(int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    const float s = float(std::min(width, height));
    const struct {
        float cx, cy, r;
        uint8_t red, green, blue;
    } discs[] = {{0.3f, 0.5f, 0.18f, 220, 60, 30},
                 {0.55f, 0.45f, 0.12f, 30, 140, 230},
                 {0.75f, 0.6f, 0.2f, 250, 250, 240}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
            float a = 0;
            uint8_t c[3] = {uint8_t(x * 13), uint8_t(y * 7), uint8_t(x ^ y)}; // junk under alpha 0
            for (const auto &d : discs) {
                const float dist = std::hypot(x - d.cx * width, y - d.cy * height) - d.r * s;
                const float cover = std::clamp(0.5f - dist, 0.0f, 1.0f);
                if (cover > 0) {
                    a = std::max(a, cover);
                    c[0] = d.red, c[1] = d.green, c[2] = d.blue;
                }
            }
            if (y > height * 0.15f && y < height * 0.3f && x > width * 0.1f && x < width * 0.9f) {
                a = std::max(a, 0.5f); // half-transparent band
                c[0] = uint8_t(120 + (x % 37)), c[1] = uint8_t(90 + (y % 29)), c[2] = 60;
            }
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
            p[3] = uint8_t(std::lround(a * 255));
        }
    return rgba;
}

} // namespace penumbrascope::bench
