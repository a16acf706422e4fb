// box_kernel.hpp - the blur kernel: three boxes whose half-widths add up to the radius.
//
// A box of half-width b = n + f (0 <= f < 1) weighs pixels at distance <= n
// by 1 and those at distance n + 1 by f, divided by 2n + 1 + 2f, so its
// weights grow continuously with b. Radius r = 3m + t is split so that the
// boxes differ by at most one and only one is fractional at a time: the first
// grows from m to m + 1 while t runs from 0 to 1, then the second, then the
// third. The three in a row are close to a Gaussian of sigma about r / 3 and
// reach ceil(r) pixels in all.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace penumbrascope::host::pixels {

struct Box {
    int n = 0;         // whole part of the half-width
    float f = 0.0f;    // weight of the two end pixels at distance n + 1
    float norm = 1.0f; // 1 / (2n + 1 + 2f)
    int reach = 0;     // n, or n + 1 when f > 0
};

// radius must be finite and > 0 (and small enough for int halves).
inline std::array<Box, 3> splitRadius(double radius) {
    const double m = std::floor(radius / 3.0);
    const double t = std::clamp(radius - 3.0 * m, 0.0, 3.0);
    std::array<Box, 3> boxes;
    for (int k = 0; k < 3; ++k) {
        const double half = m + std::clamp(t - k, 0.0, 1.0);
        Box &b = boxes[k];
        b.n = static_cast<int>(std::floor(half));
        const double f = half - b.n;
        b.f = static_cast<float>(f);
        if (b.f >= 1.0f) { // f just below 1 rounds up in single precision
            b.n += 1;
            b.f = 0.0f;
        }
        b.norm = 1.0f / static_cast<float>(2.0 * b.n + 1.0 + 2.0 * b.f);
        b.reach = b.n + (b.f > 0.0f ? 1 : 0);
    }
    return boxes;
}

} // namespace penumbrascope::host::pixels
