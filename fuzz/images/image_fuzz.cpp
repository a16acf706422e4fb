// image_fuzz.cpp - fuzz target: the tool's image reading on arbitrary bytes,
// and for small images the writers on what was read.
//
// The bytes go to the same reader the tool uses, with a pixel limit in force
// (as with the tool's --max-pixels). A decoded image must be consistent: a
// positive size within the limit and exactly width * height * 4 bytes. A PNG
// that the direct road decodes must decode to the same pixels with libspng
// whenever libspng takes it too, and every image must decode alike into the
// padded A, R, G, B rows the tool reads layers into. A small image is then
// written in every format with the metadata it came with (so the writers
// meet hostile profiles, EXIF, XMP and text), and each file written must read
// back at the same size.
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "png_direct_decoder.hpp"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint64_t kMaxPixels = 2048u * 2048u;
constexpr uint64_t kMaxWrittenPixels = 64u * 64u;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "image_fuzz: %s\n", what);
        std::abort();
    }
}

// The direct road against libspng on the same bytes.
void compareWithLibspng(const uint8_t *data, size_t size,
                        const penumbrascope::imageio::ReadOptions &options) {
    penumbrascope::imageio::Image direct;
    if (penumbrascope::imageio::decodePngDirect(data, size, options, direct) !=
        penumbrascope::imageio::DirectDecode::Decoded) {
        return;
    }
    spng_ctx *ctx = spng_ctx_new(0);
    std::vector<uint8_t> rgba;
    size_t bytes = 0;
    int rc = spng_set_png_buffer(ctx, data, size);
    if (rc == 0) {
        rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes);
    }
    if (rc == 0) {
        rgba.resize(bytes);
        rc = spng_decode_image(ctx, rgba.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    require(rc != 0 || rgba == direct.rgba, "the direct PNG road and libspng decode different pixels");
}

void writeAndReadBack(const penumbrascope::imageio::ReadResult &result) {
    using namespace penumbrascope::imageio;
    for (Format format : {Format::Png, Format::Tiff, Format::Jpeg, Format::WebP}) {
        WriteOptions options;
        options.metadata = result.metadata;
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
        std::string error;
        require(encodeImage(format, result.image, options, bytes, notes, error),
                "a read image cannot be written");
        ReadResult back;
        require(readImageMemory(bytes.data(), bytes.size(), {}, back, error),
                "a written image cannot be read back");
        require(back.image.width == result.image.width && back.image.height == result.image.height,
                "a written image reads back at another size");
    }
}

// The same bytes decoded into padded A, R, G, B rows, as the tool reads its
// layers, must give the same pixels as the packed image.
void compareWithRows(const uint8_t *data, size_t size, const penumbrascope::imageio::ReadOptions &options,
                     const penumbrascope::imageio::Image &image) {
    using namespace penumbrascope::imageio;
    std::vector<uint8_t> memory;
    size_t pitch = 0;
    const PixelAllocator allocate = [&](int32_t w, int32_t h, PixelRows &rows, std::string &) {
        pitch = size_t(w) * 4 + 12;
        memory.assign(pitch * size_t(h), 0);
        rows = {memory.data(), pitch, w, h, PixelOrder::Argb};
        return true;
    };
    ReadResult result;
    std::string error;
    require(readImageMemory(data, size, options, allocate, result, error),
            "an image read packed cannot be read into rows");
    require(result.image.rgba.empty() && memory.size() == pitch * size_t(image.height),
            "an image read into rows has another size");
    for (size_t y = 0; y < size_t(image.height); ++y) {
        for (size_t x = 0; x < size_t(image.width); ++x) {
            const uint8_t *p = image.rgba.data() + (y * size_t(image.width) + x) * 4;
            const uint8_t *q = memory.data() + y * pitch + x * 4;
            require(q[0] == p[3] && q[1] == p[0] && q[2] == p[1] && q[3] == p[2],
                    "an image read into rows has other pixels");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    penumbrascope::imageio::ReadOptions options;
    options.maxPixels = kMaxPixels;
    options.threads = 2; // the strip decoders' hand-offs, without a thread per core for every input
    penumbrascope::imageio::ReadResult result;
    std::string error;
    compareWithLibspng(data, size, options);
    if (!penumbrascope::imageio::readImageMemory(data, size, options, result, error)) {
        require(!error.empty(), "a refused image without a message");
        return 0;
    }
    const auto &image = result.image;
    require(image.width > 0 && image.height > 0, "a decoded image without pixels");
    require(uint64_t(image.width) * uint64_t(image.height) <= kMaxPixels, "the pixel limit was not kept");
    require(image.rgba.size() == size_t(image.width) * size_t(image.height) * 4,
            "the pixel bytes do not match the size");
    compareWithRows(data, size, options, image);
    if (uint64_t(image.width) * uint64_t(image.height) <= kMaxWrittenPixels) {
        writeAndReadBack(result);
    }
    return 0;
}
