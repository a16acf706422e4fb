// example_layer.cpp - each pixel is sampled on a 6 x 6 grid; every sample
// takes the topmost shape under it (handle, ring, lens), the samples are
// averaged with premultiplied colour and the result is stored straight.
#include "example_layer.hpp"

#include <algorithm>
#include <cmath>

namespace penumbrascope::examples {
namespace {

struct Rgba {
    double r, g, b, a; // 0..1, straight
};

constexpr double kCx = 290, kCy = 150;      // lens centre
constexpr double kOuter = 112, kInner = 94; // ring radii
constexpr double kDirX = -0.6, kDirY = 0.8; // handle direction
constexpr double kHandleFrom = 100, kHandleTo = 235, kHandleRadius = 16;
constexpr double kFerruleTo = 132;

double distanceToSegment(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// The colour of the topmost shape at (x, y), or transparent.
Rgba sample(double x, double y) {
    const double ax = kCx + kDirX * kHandleFrom, ay = kCy + kDirY * kHandleFrom;
    const double bx = kCx + kDirX * kHandleTo, by = kCy + kDirY * kHandleTo;
    if (distanceToSegment(x, y, ax, ay, bx, by) <= kHandleRadius) {
        // Distance along the handle picks the metal ferrule or the wood.
        const double along = (x - kCx) * kDirX + (y - kCy) * kDirY;
        if (along < kFerruleTo) {
            return {0.72, 0.66, 0.42, 1.0};
        }
        const double grain = 0.5 + 0.5 * std::sin(along * 0.35);
        return {0.45 + 0.06 * grain, 0.27 + 0.04 * grain, 0.13, 1.0};
    }
    const double r = std::hypot(x - kCx, y - kCy);
    if (r <= kOuter && r >= kInner) {
        return {0.22, 0.25, 0.31, 1.0};
    }
    if (r < kInner) {
        // Tinted glass: cyan in the middle turning magenta at the rim, with a
        // brighter streak towards the top left.
        const double t = r / kInner;
        Rgba glass{0.25 + 0.75 * t, 0.75 - 0.5 * t, 1.0 - 0.35 * t, 0.45};
        const double streak = std::hypot(x - (kCx - 40), y - (kCy - 42));
        if (streak < 22) {
            glass = {0.95, 0.97, 1.0, 0.65};
        }
        return glass;
    }
    return {0, 0, 0, 0};
}

uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

} // namespace

imageio::Image drawExampleLayer() {
    constexpr int grid = 6;
    imageio::Image image{kExampleWidth, kExampleHeight,
                         std::vector<uint8_t>(size_t{kExampleWidth} * kExampleHeight * 4, 0)};
    for (int py = 0; py < kExampleHeight; ++py) {
        for (int px = 0; px < kExampleWidth; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    const Rgba s = sample(px + (sx + 0.5) / grid, py + (sy + 0.5) / grid);
                    r += s.r * s.a, g += s.g * s.a, b += s.b * s.a, a += s.a;
                }
            }
            uint8_t *out = &image.rgba[(size_t{static_cast<size_t>(py)} * kExampleWidth + px) * 4];
            if (a > 0) {
                out[0] = toByte(r / a), out[1] = toByte(g / a), out[2] = toByte(b / a);
            }
            out[3] = toByte(a / (grid * grid));
        }
    }
    return image;
}

} // namespace penumbrascope::examples
