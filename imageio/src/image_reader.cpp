// image_reader.cpp - picks the decoder from the file's signature, reads
// pipes and other streams into memory first (a WebP to the length its header
// gives, a JPEG as far as its frame's size can reach, any within the
// caller's byte cap), and finishes what every format
// shares: the EXIF orientation applied, a colour profile that does not fit
// the RGB result left out, the metadata dropped when it is not wanted, and
// for a caller with an allocator, a decoded Image handed over into its
// memory (the PNG and TIFF readers fill that memory themselves where they
// can).
#include "codecs.hpp"
#include "metadata_support.hpp"
#include "penumbrascope/imageio/image_format.hpp"
#include "penumbrascope/platform/parallel.hpp"
#include "penumbrascope/platform/pixel_order.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <sys/stat.h>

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

std::string formulaConversionNote(const char *space) {
    return std::string(space) + " converted to RGB by formula, without a colour transform";
}

PixelAllocator imageAllocator(Image &image) {
    return [&image](int32_t width, int32_t height, PixelRows &rows, std::string &) {
        image.width = width;
        image.height = height;
        image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        rows = {image.rgba.data(), static_cast<size_t>(width) * 4, width, height, PixelOrder::Rgba};
        return true;
    };
}

bool deliverRows(const uint8_t *pixels, size_t stride, int32_t width, int32_t height,
                 const PixelAllocator &allocate, std::string &error, PixelOrder order, int threads) {
    PixelRows rows;
    if (!allocate(width, height, rows, error)) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    platform::parallelChunks(threads, height, 64, [&](int64_t begin, int64_t end) {
        for (auto y = static_cast<int32_t>(begin); y < end; ++y) {
            const uint8_t *in = pixels + static_cast<size_t>(y) * stride;
            if (rows.order == order) {
                std::memcpy(rows.row(y), in, rowBytes);
            } else if (rows.order == PixelOrder::Argb) {
                platform::argbRowFromRgba(in, rows.row(y), static_cast<size_t>(width));
            } else {
                platform::rgbaRowFromArgb(in, rows.row(y), static_cast<size_t>(width));
            }
        }
    });
    return true;
}

bool deliverImage(Image &image, const PixelAllocator &allocate, std::string &error) {
    if (!deliverRows(image.rgba.data(), static_cast<size_t>(image.width) * 4, image.width, image.height,
                     allocate, error)) {
        return false;
    }
    image = {};
    return true;
}

// The largest file a reader could need at the pixel limit: 16-bit RGBA
// stored uncompressed, plus room for metadata.
static uint64_t pixelByteLimit(const ReadOptions &options) {
    const uint64_t pixels = std::min<uint64_t>(options.maxPixels, uint64_t{1} << 56);
    return pixels * 8 + (uint64_t{64} << 20);
}

// That, or the caller's smaller cap, with the message for a file over it.
uint64_t byteLimit(const ReadOptions &options, std::string *message) {
    const uint64_t limit = pixelByteLimit(options);
    if (options.maxInputBytes > 0 && options.maxInputBytes < limit) {
        if (message) {
            *message = "the file is larger than the " + std::to_string(options.maxInputBytes) +
                       " bytes it may take in memory";
        }
        return options.maxInputBytes;
    }
    if (message) {
        *message = "the file is larger than any image within the pixel limit";
    }
    return limit;
}

namespace {

constexpr const char *kUnknownFormat = "not a PNG, TIFF, JPEG or WebP image";

const char *orientationText(int orientation) {
    switch (orientation) {
    case 2:
        return "mirrored";
    case 3:
        return "turned half round";
    case 4:
        return "mirrored top to bottom";
    case 5:
        return "transposed";
    case 6:
        return "turned a quarter clockwise";
    case 7:
        return "transversed";
    default:
        return "turned a quarter anticlockwise";
    }
}

// What every format shares once its decoder is done. A reader that filled
// the caller's memory itself left `result.image` empty; it does so only
// when there is no EXIF orientation to apply.
bool finishRead(Format format, const ReadOptions &options, const PixelAllocator *allocate, ReadResult &result,
                std::string &error) {
    Metadata &meta = result.metadata;
    // TIFF has its own orientation tag, which its reader applies.
    if (format != Format::Tiff) {
        if (const int orientation = exifOrientation(meta.exif); orientation >= 2) {
            orientImage(result.image, orientation);
            markExifUpright(meta.exif);
            result.notes.push_back(std::string(orientationText(orientation)) +
                                   " to stand upright, as its EXIF orientation " +
                                   std::to_string(orientation) + " asks");
        }
    }
    if (allocate && !result.image.rgba.empty() && !deliverImage(result.image, *allocate, error)) {
        return false;
    }
    if (!options.keepMetadata) {
        const std::optional<CanvasPosition> position = meta.position;
        meta = {};
        meta.position = position;
        return true;
    }
    if (!meta.exif.empty() && !exifHeaderValid(meta.exif)) {
        result.notes.push_back("its EXIF data is malformed and is left out");
        meta.exif.clear();
    }
    if (!meta.iccProfile.empty()) {
        const std::string space = iccColourSpace(meta.iccProfile);
        if (space != "RGB") {
            result.notes.push_back(space.empty() ? "its ICC profile is malformed and is left out"
                                                 : "its " + space +
                                                       " ICC profile does not describe the RGB result and "
                                                       "is left out");
            meta.iccProfile.clear();
            meta.iccName.clear();
        }
    }
    return true;
}

bool decodeMemory(const uint8_t *data, size_t size, const ReadOptions &options,
                  const PixelAllocator *allocate, ReadResult &result, std::string &error) {
    result = {};
    if (size == 0) {
        error = "the file is empty";
        return false;
    }
    const auto format = formatFromSignature(data, size);
    if (!format) {
        error = kUnknownFormat;
        return false;
    }
    bool ok = false;
    switch (*format) {
    case Format::Png:
        ok = readPngMemory(data, size, options, allocate, result, error);
        break;
    case Format::Tiff:
        ok = readTiffMemory(data, size, options, allocate, result, error);
        break;
    case Format::Jpeg:
        ok = readJpeg(data, size, options, result, error);
        break;
    case Format::WebP:
        ok = readWebp(data, size, options, allocate, result, error);
        break;
    }
    return ok && finishRead(*format, options, allocate, result, error);
}

struct Closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The bytes a file of `format` that starts with `head` may take: a WebP
// says its length, a JPEG's frame header its size (jpegStreamBound).
uint64_t formatBound(Format format, const std::vector<uint8_t> &head) {
    if (format == Format::WebP && head.size() >= 8) {
        return (uint64_t{head[4]} | uint64_t{head[5]} << 8 | uint64_t{head[6]} << 16 |
                uint64_t{head[7]} << 24) +
               8;
    }
    if (format == Format::Jpeg) {
        return jpegStreamBound(head.data(), head.size());
    }
    return std::numeric_limits<uint64_t>::max();
}

// Reads the rest of `file` (a pipe, a FIFO, a regular file) into `bytes`: to
// its end, or to the end a WebP's or JPEG's header gives (what follows is not
// the image's). More than `limit` bytes is an error.
bool readWhole(std::FILE *file, Format format, const ReadOptions &options, std::vector<uint8_t> &bytes,
               std::string &error) {
    constexpr size_t kPiece = size_t{1} << 20;
    std::string overLimit;
    const uint64_t limit = byteLimit(options, &overLimit);
    size_t used = bytes.size();
    for (;;) {
        const uint64_t bound = formatBound(format, bytes);
        if (used >= bound) {
            break;
        }
        // A WebP that says it is too long is refused unread; a byte past the
        // limit shows that any other file goes on beyond it.
        if (used > limit || (format == Format::WebP && bound > limit)) {
            error = overLimit;
            return false;
        }
        const uint64_t left = std::min(bound, limit + 1) - used;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, left));
        bytes.resize(used + piece);
        const size_t got = std::fread(bytes.data() + used, 1, piece, file);
        used += got;
        if (got < piece) {
            break;
        }
    }
    bytes.resize(used);
    if (std::ferror(file)) {
        error = std::strerror(errno);
        return false;
    }
    if (used > limit) {
        error = overLimit;
        return false;
    }
    return true;
}

bool decodeFile(const std::string &path, const ReadOptions &options, const PixelAllocator *allocate,
                ReadResult &result, std::string &error) {
    result = {};
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t head[12] = {};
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
        error = kUnknownFormat;
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular && *format == Format::Tiff) {
        file.reset();
        return readTiffFile(path, options, allocate, result, error) &&
               finishRead(*format, options, allocate, result, error);
    }
    if (regular && *format == Format::Png) {
        std::rewind(file.get());
        return readPngFile(file.get(), options, allocate, result, error) &&
               finishRead(*format, options, allocate, result, error);
    }
    // JPEG and WebP are decoded from memory, and a pipe or FIFO can be read
    // once only: once the first bytes name a format, take the rest, then
    // decode.
    std::vector<uint8_t> bytes;
    if (regular && static_cast<uint64_t>(st.st_size) < byteLimit(options)) {
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    bytes.assign(head, head + got);
    if (!readWhole(file.get(), *format, options, bytes, error)) {
        return false;
    }
    return decodeMemory(bytes.data(), bytes.size(), options, allocate, result, error);
}

// Pixel buffers within the limit may still be more than the machine has.
template <class Decode> bool catchingBadAlloc(ReadResult &result, std::string &error, Decode decode) {
    try {
        return decode();
    } catch (const std::bad_alloc &) {
        result = {};
        error = "out of memory for the image";
        return false;
    }
}

} // namespace

bool readImageMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                     std::string &error) {
    return catchingBadAlloc(result, error,
                            [&] { return decodeMemory(data, size, options, nullptr, result, error); });
}

bool readImageFile(const std::string &path, const ReadOptions &options, ReadResult &result,
                   std::string &error) {
    return catchingBadAlloc(result, error, [&] { return decodeFile(path, options, nullptr, result, error); });
}

bool readImageMemory(const uint8_t *data, size_t size, const ReadOptions &options,
                     const PixelAllocator &allocate, ReadResult &result, std::string &error) {
    return catchingBadAlloc(result, error,
                            [&] { return decodeMemory(data, size, options, &allocate, result, error); });
}

bool readImageFile(const std::string &path, const ReadOptions &options, const PixelAllocator &allocate,
                   ReadResult &result, std::string &error) {
    return catchingBadAlloc(result, error,
                            [&] { return decodeFile(path, options, &allocate, result, error); });
}

} // namespace penumbrascope::imageio
