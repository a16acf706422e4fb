// png_parallel_encoder.hpp - PNG encoding of 8-bit RGBA images on several threads.
//
// The image is cut into bands of rows. Each band is filtered and deflated on
// its own thread (the deflater primed with the preceding 32 KiB of filtered
// data, so the bands compress nearly as well as one stream) and ends on a
// full flush; the last band finishes the stream. The pieces are joined into
// one zlib stream with a single header and the Adler-32 values combined,
// carried in IDAT chunks. The band layout depends on the image size only, so
// the file is the same byte for byte whatever the thread count.
//
// The bands are started costliest first, so that the long ones run side by
// side rather than one of them last, and the file is handed on piece by
// piece, in order, as the bands before each piece are done; what waits is
// compressed output, at most the file's size.
#pragma once

#include "penumbrascope/imageio/png_filter.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::imageio {

// Image position written as an oFFs chunk, in pixels.
struct PngOffset {
    int32_t x = 0;
    int32_t y = 0;
};

struct PngEncodeOptions {
    int level = 6; // zlib level 0..9
    PngRowFilter filter = PngRowFilter::Adaptive;
    int threads = 0; // 0: every core this process may run on
    std::optional<PngOffset> offset;
    std::vector<uint8_t> headerChunks; // complete chunks (metadata) written after IHDR
};

// The pixels to encode: 8-bit straight alpha, four bytes a pixel in R, G, B,
// A order or in A, R, G, B order, rows `rowBytes` apart.
enum class PngPixelOrder { Rgba, Argb };
struct PngPixels {
    const uint8_t *data = nullptr;
    size_t rowBytes = 0; // at least width * 4
    int32_t width = 0;
    int32_t height = 0;
    PngPixelOrder order = PngPixelOrder::Rgba;
};

// Receives the file's next bytes; false stops the encoding.
using PngWrite = std::function<bool(const uint8_t *data, size_t size)>;

// Encodes `pixels` as a complete PNG file (colour type 6, bit depth 8),
// handing it to `write` in order. Returns false with a message in `error`
// for invalid arguments, when memory or zlib fails, or when `write` does
// (the message then says only that writing stopped).
bool encodePngParallel(const PngPixels &pixels, const PngEncodeOptions &options, const PngWrite &write,
                       std::string &error);

// The rows in each band the encoder cuts an image of this size into (the
// last band may have fewer): about 1 MiB of pixels, at least one row.
int32_t pngBandRows(int32_t width, int32_t height);

// Encodes `rgba` (width * height * 4 bytes, straight alpha, rows packed top to
// bottom) as a complete PNG file (colour type 6, bit depth 8) into `out`.
// Returns false with a message in `error` for invalid arguments or when
// memory or zlib fails; `out` is then empty.
bool encodePngParallel(const uint8_t *rgba, int32_t width, int32_t height, const PngEncodeOptions &options,
                       std::vector<uint8_t> &out, std::string &error);

} // namespace penumbrascope::imageio
