// image_fuzz.cpp - fuzz target: the tool's image reading on arbitrary bytes,
// and for small images the writers on what was read.
//
// The bytes go to the same reader the tool uses, with a pixel limit in force
// (as with the tool's --max-pixels). A decoded image must be consistent: a
// positive size within the limit and exactly width * height * 4 bytes. A PNG
// that the direct road decodes must decode to the same pixels with libspng
// whenever libspng takes it too. A small image is then written in every
// format with the metadata it came with (so the writers meet hostile
// profiles, EXIF, XMP and text), and each file written must read back at the
// same size.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    penumbrascope::imageio::ReadOptions options;
    options.maxPixels = kMaxPixels;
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
    if (uint64_t(image.width) * uint64_t(image.height) <= kMaxWrittenPixels) {
        writeAndReadBack(result);
    }
    return 0;
}
