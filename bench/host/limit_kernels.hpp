// limit_kernels.hpp - the fastest plain forms of the work a shadow render does.
//
// They set the machine's limits that the pixel services are measured
// against: a memory copy, a bilinear gather of alpha fused with the
// over-composite of the layer, and a three-pass box blur of an alpha plane.
// Each is specialised to the benchmark's case (planar alpha, black shadow,
// integer box widths) and runs on `threads` workers (0 = all cores).
#pragma once

#include <cstddef>
#include <cstdint>

namespace penumbrascope::bench {

// Copies `bytes` from src to dst in parallel chunks.
void limitCopy(void *dst, const void *src, size_t bytes, int threads);

struct GatherScene {
    const uint8_t *alpha = nullptr; // planar shadow alpha, width x height
    const uint8_t *layer = nullptr; // layer pixels, 4 bytes each: A, R, G, B (straight)
    uint8_t *out = nullptr;         // output pixels, same layout
    int32_t width = 0, height = 0;
    float lightX = 0, lightY = 0;
    float projection = 0.5f; // fraction of the way towards the light
    uint8_t opacity = 128;
};

// out = layer over (black at opacity * bilinear alpha at p + projection * (light - p)).
void limitGatherComposite(const GatherScene &scene, int threads);

// Blurs an alpha plane in place, horizontally then vertically, with three
// boxes of half-widths 4, 3 and 3 (reach 10) in each direction.
void limitBoxBlurAlpha(uint8_t *alpha, int32_t width, int32_t height, int threads);

} // namespace penumbrascope::bench
