// trim.cpp - the visible pixels' bounds, found row by row, and the crop that
// moves the kept rows to the front of the buffer.
#include "penumbrascope/cli/trim.hpp"

#include <algorithm>
#include <cstring>

namespace penumbrascope::cli {

PixelRect visibleBounds(const Image &image) {
    const size_t width = static_cast<size_t>(image.width);
    int32_t left = image.width, right = -1, top = -1, bottom = -1;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.rgba.data() + static_cast<size_t>(y) * width * 4;
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < image.width; ++x) {
            if (row[static_cast<size_t>(x) * 4 + 3] != 0) {
                first = x;
                break;
            }
        }
        if (first < 0) {
            continue;
        }
        for (int32_t x = image.width - 1; x >= first; --x) {
            if (row[static_cast<size_t>(x) * 4 + 3] != 0) {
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

void cropImage(Image &image, const PixelRect &rect) {
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    const size_t fromRow = static_cast<size_t>(image.width) * 4;
    for (int32_t y = 0; y < rect.height; ++y) {
        const size_t from = static_cast<size_t>(rect.top + y) * fromRow + static_cast<size_t>(rect.left) * 4;
        // Rows only move towards the front, so memmove is safe in place.
        std::memmove(image.rgba.data() + static_cast<size_t>(y) * rowBytes, image.rgba.data() + from,
                     rowBytes);
    }
    image.rgba.resize(rowBytes * static_cast<size_t>(rect.height));
    image.width = rect.width;
    image.height = rect.height;
}

} // namespace penumbrascope::cli
