// image_header.cpp - the PNG header chunk read directly, a TIFF's first
// directory through libtiff.
#include "penumbrascope/imageio/image_header.hpp"
#include "tiff_layout.hpp"
#include "tiff_memory_stream.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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
    uint8_t head[32] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    const auto format = formatFromSignature(head, got);
    if (!format) {
        error = "not a PNG or TIFF image";
        return false;
    }
    header.format = *format;
    return *format == Format::Png ? pngHeader(head, got, header, error) : tiffHeader(path, header, error);
}

} // namespace penumbrascope::imageio
