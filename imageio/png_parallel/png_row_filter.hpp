// png_row_filter.hpp - PNG row filtering for 4-byte pixels.
//
// A filtered row is the filter-type byte followed by the row's residuals.
// Filtering reads only the raw (unfiltered) current and previous rows, so any
// row can be filtered on its own, in any order.
#pragma once

#include "png_parallel_encoder.hpp"

#include <cstddef>
#include <cstdint>

namespace penumbrascope::imageio {

// Filters one row of `rowBytes` bytes (a multiple of 4). `previous` is the raw
// row above, or null for the first row of the image. Writes rowBytes + 1 bytes
// to `out` and returns the filter type chosen.
uint8_t filterPngRow(const uint8_t *previous, const uint8_t *current, size_t rowBytes, PngRowFilter filter,
                     uint8_t *out);

// The same with plain byte loops, whatever the processor: the definition
// that filterPngRow's vector form must match byte for byte.
uint8_t filterPngRowPortable(const uint8_t *previous, const uint8_t *current, size_t rowBytes,
                             PngRowFilter filter, uint8_t *out);

} // namespace penumbrascope::imageio
