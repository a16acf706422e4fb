// image_header.hpp - an image file's size and sample depth from its header
// alone, so that a run can be sized up before any pixel is decoded.
#pragma once

#include "penumbrascope/imageio/image_format.hpp"

#include <cstdint>
#include <string>

namespace penumbrascope::imageio {

struct ImageHeader {
    Format format = Format::Png;
    uint32_t width = 0, height = 0; // as the image is shown (a TIFF's or EXIF orientation applied)
    int bitsPerSample = 8;
};

// Reads the header of the regular file at `path`. False (with `error`) when
// it is not a regular file, cannot be read or has no header we know; the
// decoder then gives the real error. A pipe is never read from.
bool readImageHeader(const std::string &path, ImageHeader &header, std::string &error);

} // namespace penumbrascope::imageio
