// blur_columns.hpp - the vertical pass of BlurPass (see blur_columns.cpp).
#pragma once

#include "box_kernel.hpp"
#include "host_interface.h"

#include <array>
#include <cstdint>

namespace penumbrascope::host::pixels {

// Blurs `world` in place down its columns with `boxes` (those with reach 0
// are skipped), on the alpha byte alone or on all four channels as
// premultiplied values; pixels beyond the world count as transparent.
// ERR_OUT_OF_MEMORY when the rings cannot be had.
int32_t blurColumns(int threads, PixelWorld *world, bool allChannels, const std::array<Box, 3> &boxes);

} // namespace penumbrascope::host::pixels
