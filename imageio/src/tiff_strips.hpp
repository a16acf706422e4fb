// tiff_strips.hpp - 8-bit RGBA strips, top row first (the layout the tool
// writes), decoded into the caller's rows on several threads.
#pragma once

#include "penumbrascope/imageio/pixel_rows.hpp"
#include "tiff_layout.hpp"

#include <cstdint>
#include <string>

namespace penumbrascope::imageio {

// The file's bytes where they can be had without libtiff, so that
// uncompressed strips are read on several threads at once: an open file
// (read with pread, which leaves its position alone) or the whole file in
// memory. Neither: every strip goes through libtiff.
struct TiffBytes {
    int fd = -1;
    const uint8_t *data = nullptr;
    uint64_t size = 0; // of the file or the memory
};

// Decodes every strip of `tif` (whose layout `layout` is 8-bit RGBA strips
// in top-left orientation) into `rows`. False with `error` for damaged data.
bool readRgbaStrips(TIFF *tif, const TiffLayout &layout, const TiffBytes &bytes, const PixelRows &rows,
                    int threads, std::string &error);

} // namespace penumbrascope::imageio
