// metadata_support.hpp - the pieces of metadata handling that several codecs
// share: EXIF orientation, the colour space an ICC profile is for, the one
// note that names what a format cannot hold, and resolution in the units
// each format stores.
#pragma once

#include "penumbrascope/imageio/image.hpp"
#include "penumbrascope/imageio/image_format.hpp"
#include "penumbrascope/imageio/metadata.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace penumbrascope::imageio {

// True when `exif` starts with a TIFF header ("II*\0" or "MM\0*"), as EXIF
// data must.
bool exifHeaderValid(const std::vector<uint8_t> &exif);

// The Orientation (1 to 8) in the first directory of TIFF-structured EXIF
// data, or 0 when it has none or the data is malformed.
int exifOrientation(const std::vector<uint8_t> &exif);

// Rewrites an Orientation that exifOrientation found to 1 (upright), in place.
void markExifUpright(std::vector<uint8_t> &exif);

// Turns `image` upright from the EXIF orientation (2 to 8; 1 and anything
// else leave it as it is). Orientations 5 to 8 swap width and height.
void orientImage(Image &image, int orientation);

// The profile's data colour space from its header ("RGB", "GRAY", "CMYK",
// ...), or empty when the bytes are not an ICC profile.
std::string iccColourSpace(const std::vector<uint8_t> &profile);

// Collects what an output format leaves out and words it as one note.
class UnkeptMetadata {
  public:
    void add(std::string what) { items_.push_back(std::move(what)); }
    // The text entries by keyword, each keyword once.
    void addText(const std::vector<const TextEntry *> &entries);
    // "the JPEG output cannot hold A, B and C; they are left out", or
    // nothing when everything was kept.
    void note(Format format, std::vector<std::string> &notes) const;

  private:
    std::vector<std::string> items_;
};

// "sRGB, gAMA and cHRM" as far as `metadata` has them, or empty.
std::string pngColourChunkNames(const Metadata &metadata);

// Pixels per inch for a resolution in metres: a whole number of pixels per
// inch when the metre value is that number rounded (as PNG stores 300 dpi as
// 11811 per metre), otherwise the exact conversion.
double pixelsPerInchFromMetre(double perMetre);

// "300 x 300 per inch", for notes.
std::string resolutionText(const Resolution &resolution);

} // namespace penumbrascope::imageio
