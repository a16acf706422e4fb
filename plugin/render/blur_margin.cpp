// blur_margin.cpp - scaled blur radii and padded-copy margins, each integer
// checked for range before it is formed.
#include "render/blur_margin.h"

#include "render/checked_conversion.h"

namespace render {
namespace {

// floor(radius) + 1 as a margin of at least one pixel, or false.
bool MarginFor(double radius, int32_t &margin) {
    int32_t whole = 0;
    if (!FloorToInt32(radius, whole) || whole < 0 || whole == INT32_MAX) {
        return false;
    }
    margin = whole + 1;
    return true;
}

// size + 2·margin, or false when it leaves the int32 range.
bool PaddedSize(int32_t size, int32_t margin, int32_t &padded) {
    const int64_t total = static_cast<int64_t>(size) + 2 * static_cast<int64_t>(margin);
    if (total < INT32_MIN || total > INT32_MAX) {
        return false;
    }
    padded = static_cast<int32_t>(total);
    return true;
}

} // namespace

double RatioValue(Ratio ratio) {
    if (ratio.den == 0) {
        return 1.0;
    }
    return static_cast<double>(ratio.num) / static_cast<double>(ratio.den);
}

bool ComputeBlurMargin(double radius, Ratio downsampleX, Ratio downsampleY, int32_t width, int32_t height,
                       BlurMargin &margin) {
    BlurMargin m;
    m.rx = RatioValue(downsampleX) * radius;
    m.ry = RatioValue(downsampleY) * radius;
    if (!MarginFor(m.rx, m.px) || !MarginFor(m.ry, m.py) || !PaddedSize(width, m.px, m.paddedWidth) ||
        !PaddedSize(height, m.py, m.paddedHeight)) {
        return false;
    }
    margin = m;
    return true;
}

} // namespace render
