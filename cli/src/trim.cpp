// trim.cpp - the visible pixels' bounds in a world, found row by row; the
// output is then written from that part of it.
#include "penumbrascope/cli/trim.hpp"

#include <algorithm>

namespace penumbrascope::cli {

namespace {

// Rows `rowBytes` apart, the alpha `alpha` bytes into each 4-byte pixel.
PixelRect visibleBoundsOf(const uint8_t *data, size_t rowBytes, int32_t width, int32_t height, size_t alpha) {
    int32_t left = width, right = -1, top = -1, bottom = -1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = data + static_cast<size_t>(y) * rowBytes + alpha;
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

} // namespace

PixelRect visibleBounds(const WorldImage &image) {
    return image.empty() ? PixelRect{}
                         : visibleBoundsOf(image.row(0), image.rowBytes(), image.width(), image.height(), 0);
}

} // namespace penumbrascope::cli
