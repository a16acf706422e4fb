// image_fuzz.cpp - fuzz target: the tool's image reading on arbitrary bytes.
//
// The bytes go to the same reader the tool uses, with a pixel limit in force
// (as with the tool's --max-pixels). A decoded image must be consistent: a
// positive size within the limit and exactly width * height * 4 bytes. A PNG
// that the direct road decodes must decode to the same pixels with libspng
// whenever libspng takes it too.
#include "penumbrascope/imageio/image_reader.hpp"
#include "png_direct_decoder.hpp"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint64_t kMaxPixels = 2048u * 2048u;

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
    return 0;
}
