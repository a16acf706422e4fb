// synthetic_layers.hpp - deterministic test layers for benchmarks and size
// checks: straight-alpha RGBA images that look like real compositing layers.
//
// The kinds share one layout: a large disc, a rounded panel, a ring, all
// with anti-aliased edges, a semi-transparent (alpha 128) band and a soft
// glow whose alpha falls off smoothly.
// - Flat: every shape has one flat colour, on a transparent background.
// - Textured: the colours vary with multi-octave value noise plus a fine
//   grain, as a photographed or painted layer would; transparent background.
// - Photo: textured, on an opaque textured background (sky above, ground
//   below): opaque everywhere, as a photograph is.
// Header-only so that tests can use it without the benchmarks being built.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace penumbrascope::synthetic {

enum class LayerKind { Flat, Textured, Photo };

namespace detail {

inline uint32_t hash2(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h =
        static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

inline float lattice(int32_t x, int32_t y, uint32_t seed) {
    return static_cast<float>(hash2(x, y, seed) & 0xffffu) / 65535.0f;
}

inline float smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// Value noise in 0..1 with the lattice `cell` pixels apart.
inline float valueNoise(float x, float y, float cell, uint32_t seed) {
    const float gx = x / cell, gy = y / cell;
    const auto ix = static_cast<int32_t>(std::floor(gx)), iy = static_cast<int32_t>(std::floor(gy));
    const float tx = smooth(gx - static_cast<float>(ix)), ty = smooth(gy - static_cast<float>(iy));
    const float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Edge coverage from a signed distance (negative inside), one pixel wide.
inline float coverage(float signedDistance) {
    return std::clamp(0.5f - signedDistance, 0.0f, 1.0f);
}

struct Rgb {
    float r, g, b;
};

// Source-over of a straight-alpha colour onto a straight-alpha pixel.
inline void over(float *dst, Rgb c, float alpha) {
    const float outA = alpha + dst[3] * (1.0f - alpha);
    if (outA <= 0.0f) {
        return;
    }
    const float keep = dst[3] * (1.0f - alpha);
    dst[0] = (c.r * alpha + dst[0] * keep) / outA;
    dst[1] = (c.g * alpha + dst[1] * keep) / outA;
    dst[2] = (c.b * alpha + dst[2] * keep) / outA;
    dst[3] = outA;
}

} // namespace detail

// Returns width * height * 4 bytes, R G B A, rows top to bottom.
inline std::vector<uint8_t> makeLayer(int32_t width, int32_t height, LayerKind kind) {
    using detail::Rgb;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float unit = std::min(w, h);
    const bool textured = kind != LayerKind::Flat;

    const float discX = 0.35f * w, discY = 0.45f * h, discR = 0.22f * unit;
    const float panelX0 = 0.55f * w, panelY0 = 0.15f * h, panelX1 = 0.9f * w, panelY1 = 0.6f * h;
    const float panelRadius = 0.05f * unit;
    const float ringX = 0.7f * w, ringY = 0.75f * h, ringR = 0.15f * unit, ringHalfWidth = 0.02f * unit;
    const float bandY0 = 0.8f * h, bandY1 = 0.9f * h;
    const float glowX = 0.2f * w, glowY = 0.2f * h, glowR = 0.15f * unit;

    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            float texture = 0.0f, grain = 0.0f;
            if (textured) {
                texture = 0.5f * detail::valueNoise(px, py, 0.05f * unit, 1) +
                          0.3f * detail::valueNoise(px, py, 0.012f * unit, 2) +
                          0.2f * detail::valueNoise(px, py, 3.0f, 3) - 0.5f;
                grain = (static_cast<float>(detail::hash2(x, y, 4) & 0xffu) / 255.0f - 0.5f) * 0.03f;
            }
            auto tint = [&](Rgb base, Rgb shift) {
                const float t = texture + grain;
                return Rgb{std::clamp(base.r + shift.r * t, 0.0f, 1.0f),
                           std::clamp(base.g + shift.g * t, 0.0f, 1.0f),
                           std::clamp(base.b + shift.b * t, 0.0f, 1.0f)};
            };
            float px4[4] = {0, 0, 0, 0};
            if (kind == LayerKind::Photo) {
                const bool sky = py < 0.55f * h;
                const Rgb ground = tint({0.35f, 0.3f, 0.2f}, {0.5f, 0.45f, 0.35f});
                const Rgb air =
                    tint({0.45f + 0.3f * py / h, 0.6f + 0.2f * py / h, 0.9f}, {0.2f, 0.2f, 0.15f});
                detail::over(px4, sky ? air : ground, 1.0f);
            }

            // Soft glow: alpha falls off with the distance from its centre.
            const float glowD = std::hypot(px - glowX, py - glowY) / glowR;
            if (glowD < 1.0f) {
                const float g = 1.0f - glowD;
                detail::over(px4, tint({1.0f, 0.85f, 0.3f}, {0.3f, 0.3f, 0.2f}), 0.9f * g * g);
            }
            // Semi-transparent band across the lower part.
            const float bandCover = detail::coverage(std::max(bandY0 - py, py - bandY1)) *
                                    detail::coverage(std::max(0.05f * w - px, px - 0.95f * w));
            if (bandCover > 0.0f) {
                detail::over(px4, tint({0.2f, 0.4f, 0.9f}, {0.4f, 0.4f, 0.3f}), 0.5f * bandCover);
            }
            // Disc.
            const float discCover = detail::coverage(std::hypot(px - discX, py - discY) - discR);
            if (discCover > 0.0f) {
                detail::over(px4, tint({0.85f, 0.2f, 0.15f}, {0.5f, 0.4f, 0.3f}), discCover);
            }
            // Rounded panel: signed distance to the inner rectangle, less the corner radius.
            const float qx = std::max(panelX0 + panelRadius - px, px - (panelX1 - panelRadius));
            const float qy = std::max(panelY0 + panelRadius - py, py - (panelY1 - panelRadius));
            const float panelDistance = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) +
                                        std::min(std::max(qx, qy), 0.0f) - panelRadius;
            const float panelCover = detail::coverage(panelDistance);
            if (panelCover > 0.0f) {
                detail::over(px4, tint({0.15f, 0.7f, 0.35f}, {0.3f, 0.5f, 0.3f}), panelCover);
            }
            // Ring.
            const float ringCover =
                detail::coverage(std::fabs(std::hypot(px - ringX, py - ringY) - ringR) - ringHalfWidth);
            if (ringCover > 0.0f) {
                detail::over(px4, tint({0.95f, 0.95f, 0.95f}, {0.2f, 0.2f, 0.2f}), ringCover);
            }

            uint8_t *out = rgba.data() +
                           (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            const auto alpha = static_cast<uint8_t>(std::lround(px4[3] * 255.0f));
            for (int c = 0; c < 3; ++c) {
                // Fully transparent pixels carry no colour, as most writers store them.
                out[c] = alpha == 0 ? 0 : static_cast<uint8_t>(std::lround(px4[c] * 255.0f));
            }
            out[3] = alpha;
        }
    }
    return rgba;
}

} // namespace penumbrascope::synthetic
