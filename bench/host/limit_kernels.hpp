// limit_kernels.hpp - the machine's limits for the work of one shadow render.
//
// Each kernel is the fastest plain code for one part of the job, written for
// the benchmark's case alone and free of the host's contracts (no worlds, no
// per-pixel calls, no exactness rules): a three-box blur of a planar alpha
// channel with integer running sums down columns (rows as the columns of
// the transposed plane), a bilinear gather of that alpha fused
// with the over-composite of the layer, and a frame copy. A render is
// measured as a multiple of their sum. Before one is timed, checkLimitKernels
// compares it with a plain reference on a small scene, so that a kernel that
// skips work cannot pass for a fast one. Kernels run on `threads` workers
// (0 = all cores).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace penumbrascope::bench {

// Half-widths of the three boxes of the blur at radius 10 ("Softness" 20),
// and the margin of transparent pixels the render pads its copy with.
inline constexpr int kLimitBoxes[3] = {4, 3, 3};
inline constexpr int kLimitReach = 10;
inline constexpr int kLimitMargin = kLimitReach + 1;

// The inputs and outputs of one render at the benchmark setting.
struct LimitScene {
    int32_t width = 0, height = 0; // the layer
    int32_t paddedWidth = 0, paddedHeight = 0;
    std::vector<uint8_t> layer; // width x height pixels, A, R, G, B (straight)
    std::vector<uint8_t> alpha; // padded plane: the layer's alpha inside kLimitMargin transparent pixels
    std::vector<uint8_t> transposed, transposedBlurred; // the padded plane turned, for the first pass
    std::vector<uint8_t> between;                       // the padded plane between the blur's two passes
    std::vector<uint8_t> blurred;                       // the padded plane after limitBlur
    std::vector<uint8_t> out;                           // width x height pixels, A, R, G, B
    float lightX = 0, lightY = 0;                       // in layer pixels
    float projection = 0.5f;                            // fraction of the way towards the light
    uint8_t opacity = 128;                              // shadow opacity out of 255

    // From packed R, G, B, A rows.
    LimitScene(const std::vector<uint8_t> &rgba, int32_t width, int32_t height, float lightX, float lightY,
               float projection, uint8_t opacity);
};

// scene.blurred = scene.alpha blurred horizontally then vertically with
// the boxes kLimitBoxes, each pass rounded to bytes, transparent outside.
void limitBlur(LimitScene &scene, int threads);

// scene.out = layer over (black at opacity x the bilinear sample of
// scene.blurred at p + projection x (light - p)) for every pixel p.
void limitGatherComposite(LimitScene &scene, int threads);

// Copies `bytes` from src to dst.
void limitCopy(void *dst, const void *src, size_t bytes, int threads);

// Runs the kernels on a small scene made from `rgba` and compares them with
// plain references: the blur must match exactly, the composite within one
// level per channel. Returns what differs, or an empty string.
std::string checkLimitKernels(const std::vector<uint8_t> &rgba, int32_t width, int32_t height, int threads);

} // namespace penumbrascope::bench
