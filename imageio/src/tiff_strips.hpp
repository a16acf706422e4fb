// tiff_strips.hpp - 8-bit RGBA strips, top row first (the layout the tool
// writes), decoded into the caller's rows on several threads.
#pragma once

#include "penumbrascope/imageio/pixel_rows.hpp"
#include "tiff_layout.hpp"

#include <string>

namespace penumbrascope::imageio {

// Decodes every strip of `tif` (whose layout `layout` is 8-bit RGBA strips
// in top-left orientation) into `rows`. False with `error` for damaged data.
bool readRgbaStrips(TIFF *tif, const TiffLayout &layout, const PixelRows &rows, int threads,
                    std::string &error);

} // namespace penumbrascope::imageio
