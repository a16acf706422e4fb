// image_fuzz.cpp - fuzz target: the tool's image reading on arbitrary bytes.
//
// The bytes go to the same reader the tool uses, with a pixel limit in force
// (as with the tool's --max-pixels). A decoded image must be consistent: a
// positive size within the limit and exactly width * height * 4 bytes.
#include "penumbrascope/imageio/image_reader.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t kMaxPixels = 2048u * 2048u;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "image_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    penumbrascope::imageio::ReadOptions options;
    options.maxPixels = kMaxPixels;
    penumbrascope::imageio::ReadResult result;
    std::string error;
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
