// tiff_layout.hpp - what the first image of a TIFF file holds and how it is
// stored, read from its tags, and the checks made on it before any pixel
// memory is allocated: is the layout one we decode, and can the file's strips
// or tiles hold the pixels they claim.
//
// The image is stored in blocks: strips (full-width bands of rows) or tiles.
// With separate planes each block holds one sample of its pixels and every
// area of the image has one block per plane. Each area decodes on its own,
// so areas can be decoded in any order.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace penumbrascope::imageio {

// How the colour samples are to be read.
enum class TiffColour {
    Grey,         // 0 is black
    GreyInverted, // 0 is white
    Rgb,          // also YCbCr that libtiff's JPEG codec turns into RGB
    Palette,
    Cmyk,
    Other, // only libtiff's RGBA reader knows it (YCbCr, CIE L*a*b*, LogLuv, ...)
};

enum class TiffAlpha {
    None,
    Straight,
    Associated,  // premultiplied
    Unspecified, // an extra sample not marked as alpha: read as straight alpha
};

struct TiffLayout {
    uint32_t width = 0, height = 0; // as stored, before the orientation is applied
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, orientation = 0, compression = 0;
    TiffColour colour = TiffColour::Other;
    uint16_t colourSamples = 0; // samples before the first extra sample
    TiffAlpha alpha = TiffAlpha::None;
    bool tiled = false;
    uint32_t blockWidth = 0, blockHeight = 0; // tile size, or the width and rows per strip

    bool separatePlanes() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
    uint16_t planes() const { return separatePlanes() ? samples : 1; }
    // Orientations 5 to 8 store the image's columns as rows.
    bool transposed() const {
        return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
    }
    uint32_t shownWidth() const { return transposed() ? height : width; }
    uint32_t shownHeight() const { return transposed() ? width : height; }
    uint32_t areasAcross() const { return (width - 1) / blockWidth + 1; }
    uint32_t areasDown() const { return (height - 1) / blockHeight + 1; }
};

// Reads the current directory's tags. A JPEG-compressed YCbCr image is set
// to be decoded as RGB. Expects a non-empty image (checked by the caller
// through shownWidth/shownHeight).
TiffLayout readTiffLayout(TIFF *tif);

// False with a message for tiles without a size; false with
// "unsupported TIFF ..." when the layout is valid but not one we
// can read: an unavailable compression, floating-point or signed samples, a
// sample size or colour kind we do not decode.
bool checkTiffSupported(TIFF *tif, const TiffLayout &layout, std::string &error);

// False with a message when the blocks do not exist, lie past the end of the
// file, or are too small to decompress into the pixels they must hold; this
// catches a small file claiming a huge image before its memory is allocated.
bool checkTiffBlocks(TIFF *tif, const TiffLayout &layout, std::string &error);

// The number of the block holding `plane` of the area at (`across`, `down`).
uint32_t tiffBlockIndex(const TiffLayout &layout, uint32_t across, uint32_t down, uint16_t plane);

} // namespace penumbrascope::imageio
