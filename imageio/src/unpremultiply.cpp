// unpremultiply.cpp - divides colour by alpha, rounding to nearest.
#include "unpremultiply.hpp"

namespace penumbrascope::imageio {

// Works in place, pixel by pixel, with alpha read from the fourth byte and left unchanged; opaque
// pixels already hold their result.
void unpremultiplyRgba(uint8_t *rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t *p = rgba + i * 4;
        const uint32_t a = p[3];
        if (a == 255) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            if (a == 0) {
                p[c] = 0;
                continue;
            }
            // Adding a / 2 makes the truncating division round: colour 50 at alpha 128 gives 12814
            // / 128 = 100, not 99.
            const uint32_t v = (uint32_t{p[c]} * 255u + a / 2) / a;
            p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

} // namespace penumbrascope::imageio
