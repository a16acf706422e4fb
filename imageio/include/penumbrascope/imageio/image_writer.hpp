// image_writer.hpp - encode 8-bit straight-alpha RGBA as PNG, TIFF, JPEG or
// WebP bytes, with the metadata the format can hold.
//
// JPEG holds no alpha: the image is composited over the background colour
// first, with a note. Metadata that the format cannot hold is named in one
// note.
//
// An optional position is stored where the format holds one: PNG's oFFs
// chunk (in pixels) and TIFF's XPosition/YPosition (with unit-less
// resolution 1, so the values are pixels). The position is where the
// image's top-left lies relative to a reference frame (for a grown render:
// the input layer's top-left), so it is negative when the image starts left
// of or above that frame. TIFF positions cannot be negative; such a position
// is left out with a note.
#pragma once

#include "penumbrascope/imageio/byte_sink.hpp"
#include "penumbrascope/imageio/image.hpp"
#include "penumbrascope/imageio/image_format.hpp"
#include "penumbrascope/imageio/metadata.hpp"
#include "penumbrascope/imageio/pixel_rows.hpp"
#include "penumbrascope/imageio/png_filter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::imageio {

enum class TiffCompression { None, Lzw, Deflate };

struct Position {
    int32_t x = 0;
    int32_t y = 0;
};

struct WriteOptions {
    int threads = 0;  // threads the encoder may use; 0: every core this process may run on
    int pngLevel = 6; // zlib level 0..9
    PngRowFilter pngFilter = PngRowFilter::Adaptive;
    // Every PNG through the banded parallel encoder, small ones too (which
    // otherwise, under 2 MiB of pixels, go to libspng in one stream).
    bool pngAlwaysBanded = false;
    TiffCompression tiffCompression = TiffCompression::Deflate;
    int jpegQuality = 75; // 1..100
    int webpQuality = 75; // 0..100; with lossless, the effort spent on size
    bool webpLossless = false;
    uint8_t background[3] = {255, 255, 255}; // what JPEG output is composited over
    std::optional<Position> position;
    Metadata metadata; // kept as far as the format can hold it
};

// PNG for speed over size, for an image shown once (a preview's frame): zlib
// level 1 and the Up filter, which cost a fraction of adaptive filtering for
// a few percent more bytes, through the banded encoder at every size.
WriteOptions fastPngOptions();

// Encodes `pixels` in `format`, handing the file to `sink` as it is made.
// Returns false and sets `error` on failure (when the sink failed, the sink
// knows why); `notes` receives remarks such as a position that was left out.
bool encodeImage(Format format, const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                 std::vector<std::string> &notes, std::string &error);

// The same for rows the caller no longer needs: the encoder may leave them,
// and the bytes between them, changed. Uncompressed TIFF strips are then put
// in R, G, B, A order where the rows lie and written from there, with no
// copy of them. The file is encodeImage's, byte for byte.
bool encodeImageConsuming(Format format, const PixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                          std::vector<std::string> &notes, std::string &error);

// The same for an Image, into `out`.
bool encodeImage(Format format, const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                 std::vector<std::string> &notes, std::string &error);

} // namespace penumbrascope::imageio
