// blur_margin.h - the blur radius scaled by the downsample ratios and the
// whole-pixel margins of the padded copy that the softness pass blurs in.
//
// The render sizes its padded copy from these margins and the output bounds
// grow the output by them, so both compute them here in the same way.
#pragma once

#include <cstdint>

#include "host_interface.h"

namespace render {

struct BlurMargin {
    double rx = 0;            // horizontal radius, in pixels of the world being rendered
    double ry = 0;            // vertical radius
    int32_t px = 0;           // left and right margin: floor(rx) + 1
    int32_t py = 0;           // top and bottom margin: floor(ry) + 1
    int32_t paddedWidth = 0;  // width + 2·px
    int32_t paddedHeight = 0; // height + 2·py
};

// A ratio as a double, numerator over denominator. A ratio with a zero
// denominator is taken as 1/1.
double RatioValue(Ratio ratio);

// Fills `margin` for a layer of width × height and a full-resolution blur
// radius. Returns false when the padded copy cannot be described: a margin
// below one pixel (a negative ratio) or a margin or padded size beyond int32.
bool ComputeBlurMargin(double radius, Ratio downsampleX, Ratio downsampleY, int32_t width, int32_t height,
                       BlurMargin &margin);

} // namespace render
