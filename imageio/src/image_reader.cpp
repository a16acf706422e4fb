// image_reader.cpp - picks the decoder from the file's signature.
#include "codecs.hpp"
#include "penumbrascope/imageio/image_format.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace penumbrascope::imageio {

bool checkImageSize(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error) {
    if (width == 0 || height == 0) {
        error = "the image has no pixels";
        return false;
    }
    constexpr uint64_t maxSide = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // width, height <= 2^31 - 1, so the product fits in 64 bits.
    if (width > maxSide || height > maxSide || width * height > options.maxPixels) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, over the limit of " + std::to_string(options.maxPixels) + " pixels";
        return false;
    }
    return true;
}

namespace {

bool decodeMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                  std::string &error) {
    if (size == 0) {
        error = "the file is empty";
        return false;
    }
    const auto format = formatFromSignature(data, size);
    if (!format) {
        error = "not a PNG or TIFF image";
        return false;
    }
    if (*format == Format::Png) {
        return readPngMemory(data, size, options, result, error);
    }
    return readTiffMemory(data, size, options, result, error);
}

bool decodeFile(const std::string &path, const ReadOptions &options, ReadResult &result, std::string &error) {
    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    if (got == 0) {
        error = "the file is empty";
        return false;
    }
    const auto format = formatFromSignature(head, got);
    if (!format) {
        error = "not a PNG or TIFF image";
        return false;
    }
    if (*format == Format::Tiff) {
        file.reset();
        return readTiffFile(path, options, result, error);
    }
    std::rewind(file.get());
    return readPngFile(file.get(), options, result, error);
}

} // namespace

// Pixel buffers within the limit may still be more than the machine has.
bool readImageMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                     std::string &error) {
    try {
        return decodeMemory(data, size, options, result, error);
    } catch (const std::bad_alloc &) {
        result = {};
        error = "out of memory for the image";
        return false;
    }
}

bool readImageFile(const std::string &path, const ReadOptions &options, ReadResult &result,
                   std::string &error) {
    try {
        return decodeFile(path, options, result, error);
    } catch (const std::bad_alloc &) {
        result = {};
        error = "out of memory for the image";
        return false;
    }
}

} // namespace penumbrascope::imageio
