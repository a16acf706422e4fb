// pixel_order.hpp - one row of 8-bit pixels from R, G, B, A byte order into
// A, R, G, B and back, for codecs that read or fill rows in the other order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace penumbrascope::imageio {

// `pixels` pixels; `from` and `to` do not overlap, or are the same row.
void argbRowFromRgba(const uint8_t *from, uint8_t *to, size_t pixels);
void rgbaRowFromArgb(const uint8_t *from, uint8_t *to, size_t pixels);

} // namespace penumbrascope::imageio
