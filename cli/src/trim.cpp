// trim.cpp - the visible pixels' bounds in a world, found row by row; the
// output is then written from that part of it.
#include "penumbrascope/cli/trim.hpp"

#include <algorithm>

namespace penumbrascope::cli {

// The world's pixels are A, R, G, B: alpha is each pixel's first byte.
PixelRect visibleBounds(const WorldImage &image) {
    if (image.empty()) {
        return {};
    }
    const int32_t width = image.width();
    int32_t left = width, right = -1, top = -1, bottom = -1;
    for (int32_t y = 0; y < image.height(); ++y) {
        const uint8_t *row = image.row(y);
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < width; ++x) {
            if (row[static_cast<size_t>(x) * 4] != 0) {
                first = x;
                break;
            }
        }
        if (first < 0) {
            continue;
        }
        for (int32_t x = width - 1; x >= first; --x) {
            if (row[static_cast<size_t>(x) * 4] != 0) {
                last = x;
                break;
            }
        }
        top = top < 0 ? y : top;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) {
        return {};
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

} // namespace penumbrascope::cli
