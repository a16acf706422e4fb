// make_bench_layers.cpp - writes the benchmark's test layers.
//
// Usage: make_bench_layers WIDTH HEIGHT flat|textured|photo OUT.png OUT.tif
// The PNG is written at zlib level 6 with adaptive filtering, the TIFF
// uncompressed with unassociated (straight) alpha.
#include "synthetic_layers.hpp"

#include <penumbrascope/imageio/image_writer.hpp>

#include <tiffio.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool parseSize(const char *text, int32_t &value) {
    const char *end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value > 0 && value <= 16384;
}

bool writeFile(const char *path, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool writeTiff(const char *path, const std::vector<uint8_t> &rgba, int32_t width, int32_t height) {
    TIFF *tif = TIFFOpen(path, "w");
    if (tif == nullptr) {
        return false;
    }
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y) {
        ok = TIFFWriteScanline(tif, const_cast<uint8_t *>(rgba.data()) + static_cast<size_t>(y) * width * 4,
                               static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    int32_t width = 0, height = 0;
    using penumbrascope::synthetic::LayerKind;
    const LayerKind kind = argc == 6 && std::strcmp(argv[3], "flat") == 0       ? LayerKind::Flat
                           : argc == 6 && std::strcmp(argv[3], "textured") == 0 ? LayerKind::Textured
                                                                                : LayerKind::Photo;
    if (argc != 6 || !parseSize(argv[1], width) || !parseSize(argv[2], height) ||
        (kind == LayerKind::Photo && std::strcmp(argv[3], "photo") != 0)) {
        std::fprintf(stderr, "usage: make_bench_layers WIDTH HEIGHT flat|textured|photo OUT.png OUT.tif\n");
        return 2;
    }
    const std::vector<uint8_t> rgba = penumbrascope::synthetic::makeLayer(width, height, kind);
    namespace imageio = penumbrascope::imageio;
    const imageio::ConstPixelRows pixels{rgba.data(), size_t(width) * 4u, width, height,
                                         imageio::PixelOrder::Rgba};
    imageio::WriteOptions options; // level 6, adaptive filtering, as the layers have always been written
    options.pngAlwaysBanded = true;
    std::vector<uint8_t> png;
    imageio::VectorSink sink(png);
    std::vector<std::string> notes;
    std::string error;
    if (!imageio::encodeImage(imageio::Format::Png, pixels, options, sink, notes, error)) {
        std::fprintf(stderr, "make_bench_layers: %s\n", error.c_str());
        return 1;
    }
    if (!writeFile(argv[4], png)) {
        std::fprintf(stderr, "make_bench_layers: cannot write %s\n", argv[4]);
        return 1;
    }
    if (!writeTiff(argv[5], rgba, width, height)) {
        std::fprintf(stderr, "make_bench_layers: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
