// png_unfilter.hpp - undoing PNG row filters for 8-bit pixels of 3 or 4 bytes.
//
// The decoder inflates all rows at once and undoes their filters here, one
// row at a time: each row needs the previous row already unfiltered. Rows of
// 4-byte pixels can also be unfiltered a run of pixels at a time, which lets
// several threads work down the image side by side, each on its own columns,
// one row behind the thread to its left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace penumbrascope::imageio {

// Undoes filter `type` (0 none, 1 sub, 2 up, 3 average, 4 paeth) on one row of
// `rowBytes` bytes. `filtered` is the row without its filter-type byte,
// `previous` the unfiltered row above (all zeros for the first row), and
// `out` receives the unfiltered row; none of the three may overlap.
// `pixelBytes` is 3 or 4. Returns false for a filter type above 4.
bool unfilterPngRow(uint8_t type, const uint8_t *filtered, const uint8_t *previous, size_t rowBytes,
                    size_t pixelBytes, uint8_t *out);

// The same for pixels [first, end) of a row of 4-byte pixels, all three
// pointers at the row's start. The pixels before `first` in `out` must be
// unfiltered already (they are the left neighbours of `first`).
bool unfilterPngPixels(uint8_t type, const uint8_t *filtered, const uint8_t *previous, size_t first,
                       size_t end, uint8_t *out);

} // namespace penumbrascope::imageio
