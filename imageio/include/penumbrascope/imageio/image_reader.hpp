// image_reader.hpp - decode a PNG or TIFF file into 8-bit straight-alpha RGBA.
//
// The format is found from the file's signature. Every PNG colour type and
// depth and the TIFF layouts of the first image of a TIFF file (grey, RGB,
// palette, CMYK and what libtiff's RGBA reader handles, in any orientation)
// are converted: grey and RGB get an opaque alpha, 16-bit samples are reduced
// (rounded) with a note, associated (premultiplied) alpha is unpremultiplied.
// The image's size is checked against `maxPixels` from its header, before any
// pixel memory is allocated. Valid files of a kind we do not read get an
// error starting "unsupported"; damaged ones "truncated" or "corrupt".
#pragma once

#include "penumbrascope/imageio/image.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace penumbrascope::imageio {

struct ReadOptions {
    uint64_t maxPixels = 30000ull * 30000ull; // width * height above this is refused
    int threads = 0; // threads the decoder may use; 0: every core this process may run on
};

struct ReadResult {
    Image image;
    std::vector<std::string> notes; // conversions worth telling the user about
    uint32_t pages = 1;             // images in the file; only the first is read
};

// Each returns false and sets `error` (a message without the file's name) on
// failure; `result` is then unspecified.
bool readImageFile(const std::string &path, const ReadOptions &options, ReadResult &result,
                   std::string &error);
bool readImageMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                     std::string &error);

} // namespace penumbrascope::imageio
