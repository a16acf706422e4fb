// tile_runs.hpp - which tiles of a render need sending to GIMP.
//
// A layer's buffer starts out all zero (a new layer's, or a shadow buffer
// made afresh), so a tile whose pixels are all zero bytes would only tell
// GIMP what it already holds; a grown layer is mostly such tiles. The tiles
// are those of a grid of tileWidth x tileHeight from the render's top-left,
// the last row and column cut by the render's edges. A band is one row of
// tiles.
#pragma once

#include "penumbrascope/host.hpp"

#include <cstdint>
#include <vector>

namespace penumbrascope::gimp {

struct TileRun {
    int32_t x = 0, y = 0;          // the run's top-left in the render
    int32_t width = 0, height = 0; // whole tiles, cut by the render's edges
    bool operator==(const TileRun &) const = default;
};

// Bands of the render; 0 for an empty render or a tile size below 1.
int64_t tileBands(const Image &render, int32_t tileHeight);

// The runs of neighbouring tiles in band `band` that hold a byte other than
// zero, left to right; `runs` is cleared first.
void nonZeroRuns(const Image &render, int32_t tileWidth, int32_t tileHeight, int64_t band,
                 std::vector<TileRun> &runs);

} // namespace penumbrascope::gimp
