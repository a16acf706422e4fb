// tiff_metadata.hpp - TIFF's metadata tags: the ICC profile (34675), the XMP
// packet (700), X/YResolution with ResolutionUnit, the position, and the
// text tags, read after the image and set before it is written.
#pragma once

#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"

#include <tiffio.h>

#include <string>
#include <vector>

namespace penumbrascope::imageio {

// Fills result.metadata from the current directory. TIFF's EXIF directory
// is not read; when there is one, a note says so.
void readTiffMetadata(TIFF *tif, const ReadOptions &options, ReadResult &result);

// Sets the tags for options.metadata and options.position (XPosition and
// YPosition are in resolution units: with no resolution, unit-less 1 makes
// them pixels). What TIFF cannot hold is named in one note. False when
// libtiff refuses a tag.
bool writeTiffMetadata(TIFF *tif, const WriteOptions &options, std::vector<std::string> &notes);

} // namespace penumbrascope::imageio
