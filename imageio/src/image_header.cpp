// image_header.cpp - the PNG header chunk read directly, a TIFF's first
// directory through libtiff, a JPEG's header through libjpeg, a WebP's with
// libwebp. A PNG's or JPEG's EXIF orientation turns the size as the reader
// will; a WebP with EXIF is left to the decoder (its EXIF may lie behind the
// image data).
#include "penumbrascope/imageio/image_header.hpp"
#include "codecs.hpp"
#include "metadata_support.hpp"
#include "tiff_layout.hpp"
#include "tiff_memory_stream.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <vector>

#include <webp/decode.h>

#include <sys/stat.h>

namespace penumbrascope::imageio {
namespace {

uint32_t bigEndian32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Signature, then IHDR: length, type, width, height, depth.
bool pngHeader(const uint8_t *head, size_t size, ImageHeader &header, std::string &error) {
    if (size < 25 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        error = "no PNG header";
        return false;
    }
    header.width = bigEndian32(head + 16);
    header.height = bigEndian32(head + 20);
    header.bitsPerSample = head[24];
    return true;
}

// The EXIF orientation from an eXIf chunk in front of the image data, or 0.
int pngOrientation(std::FILE *file) {
    constexpr uint32_t kMostExif = 1u << 20;
    if (std::fseek(file, 8, SEEK_SET) != 0) {
        return 0;
    }
    uint8_t chunk[8];
    while (std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
        const uint32_t length = bigEndian32(chunk);
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0) {
            return 0;
        }
        if (std::memcmp(chunk + 4, "eXIf", 4) == 0 && length <= kMostExif) {
            std::vector<uint8_t> exif(length);
            return std::fread(exif.data(), 1, exif.size(), file) == exif.size() ? exifOrientation(exif) : 0;
        }
        if (std::fseek(file, long{length} + 4, SEEK_CUR) != 0) { // the data and the CRC
            return 0;
        }
    }
    return 0;
}

bool jpegHeader(std::FILE *file, ImageHeader &header, std::string &error) {
    std::rewind(file);
    int orientation = 0;
    return readJpegHeader(file, header.width, header.height, orientation, error) &&
           (orientation >= 5 ? (std::swap(header.width, header.height), true) : true);
}

bool webpHeader(const uint8_t *head, size_t size, ImageHeader &header, std::string &error) {
    WebPBitstreamFeatures features;
    // VP8X's flags: bit 3 says there is EXIF, whose orientation may turn it.
    const bool exif = size > 20 && std::memcmp(head + 12, "VP8X", 4) == 0 && (head[20] & 0x08) != 0;
    if (exif || WebPGetFeatures(head, size, &features) != VP8_STATUS_OK || features.has_animation) {
        error = "no WebP header to size up before decoding";
        return false;
    }
    header.width = static_cast<uint32_t>(features.width);
    header.height = static_cast<uint32_t>(features.height);
    return true;
}

bool tiffHeader(const std::string &path, ImageHeader &header, std::string &error) {
    TiffMessages messages;
    TiffOptionsPtr options(makeTiffOpenOptions(messages, 64u << 20));
    TiffPtr tif(TIFFOpenExt(path.c_str(), "rm", options.get()));
    if (!tif) {
        error = "no TIFF header";
        return false;
    }
    const TiffLayout layout = readTiffLayout(tif.get());
    header.width = layout.shownWidth();
    header.height = layout.shownHeight();
    header.bitsPerSample = layout.bits;
    return true;
}

} // namespace

bool readImageHeader(const std::string &path, ImageHeader &header, std::string &error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t head[64] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    const auto format = formatFromSignature(head, got);
    if (!format) {
        error = "not an image format we know";
        return false;
    }
    header.format = *format;
    switch (*format) {
    case Format::Png:
        if (!pngHeader(head, got, header, error)) {
            return false;
        }
        if (pngOrientation(file.get()) >= 5) {
            std::swap(header.width, header.height);
        }
        return true;
    case Format::Tiff:
        return tiffHeader(path, header, error);
    case Format::Jpeg:
        return jpegHeader(file.get(), header, error);
    case Format::WebP:
        return webpHeader(head, got, header, error);
    }
    return false;
}

} // namespace penumbrascope::imageio
