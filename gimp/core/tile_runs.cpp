// tile_runs.cpp - a band's tiles tested row by row, each row span at once.
#include "tile_runs.hpp"

#include <algorithm>
#include <cstring>

namespace penumbrascope::gimp {
namespace {

// True when the `bytes` bytes at `p` are all zero: the first is, and each
// equals the one after it.
bool allZero(const uint8_t *p, size_t bytes) {
    return bytes == 0 || (p[0] == 0 && std::memcmp(p, p + 1, bytes - 1) == 0);
}

} // namespace

int64_t tileBands(const Image &render, int32_t tileHeight) {
    if (render.width <= 0 || render.height <= 0 || tileHeight <= 0)
        return 0;
    return (int64_t{render.height} + tileHeight - 1) / tileHeight;
}

void nonZeroRuns(const Image &render, int32_t tileWidth, int32_t tileHeight, int64_t band,
                 std::vector<TileRun> &runs) {
    runs.clear();
    if (tileWidth <= 0 || band < 0 || band >= tileBands(render, tileHeight))
        return;
    const int64_t top = band * tileHeight;
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(tileHeight, render.height - top));
    const size_t stride = static_cast<size_t>(render.width) * 4;
    const uint8_t *first = render.rgba.data() + static_cast<size_t>(top) * stride;
    for (int32_t x = 0; x < render.width; x += tileWidth) {
        const int32_t width = std::min(tileWidth, render.width - x);
        bool zero = true;
        for (int32_t y = 0; y < rows && zero; ++y) {
            zero = allZero(first + y * stride + static_cast<size_t>(x) * 4, static_cast<size_t>(width) * 4);
        }
        if (zero)
            continue;
        if (!runs.empty() && runs.back().x + runs.back().width == x) {
            runs.back().width += width;
        } else {
            runs.push_back({x, static_cast<int32_t>(top), width, rows});
        }
    }
}

} // namespace penumbrascope::gimp
