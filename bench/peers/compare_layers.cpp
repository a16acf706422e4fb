// compare_layers.cpp - how far two renders of the benchmark differ.
//
// Usage: compare_layers A B MAX_DIFF MEAN_DIFF
// Reads two PNG or TIFF files (8-bit RGBA, or RGB read as opaque) of the same
// size, premultiplies both so that the colour of transparent pixels does not
// count, and prints the largest and the mean absolute difference over all
// channels, in 8-bit levels. Exits 0 when both are within the limits given,
// 1 when not, 2 when a file cannot be read.
#include <spng.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> premultiplied; // R G B A
};

bool endsWith(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool readPng(const std::string &path, Image &image) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, f);
    spng_ihdr ihdr{};
    size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        image.width = ihdr.width;
        image.height = ihdr.height;
        image.premultiplied.resize(size);
        ok = spng_decode_image(ctx, image.premultiplied.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    std::fclose(f);
    if (ok) {
        for (size_t i = 0; i < image.premultiplied.size(); i += 4) {
            uint8_t *p = &image.premultiplied[i];
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
            }
        }
    }
    return ok;
}

// libtiff's RGBA reader premultiplies unassociated alpha itself.
bool readTiff(const std::string &path, Image &image) {
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return false;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    std::vector<uint32_t> raster(static_cast<size_t>(image.width) * image.height);
    const bool ok =
        image.width > 0 && image.height > 0 &&
        TIFFReadRGBAImageOriented(tif, image.width, image.height, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (ok) {
        image.premultiplied.resize(raster.size() * 4);
        for (size_t i = 0; i < raster.size(); ++i) {
            image.premultiplied[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(raster[i]));
            image.premultiplied[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
            image.premultiplied[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
            image.premultiplied[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
        }
    }
    return ok;
}

bool readImage(const std::string &path, Image &image) {
    if (endsWith(path, ".png")) {
        return readPng(path, image);
    }
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) {
        return readTiff(path, image);
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: compare_layers A B MAX_DIFF MEAN_DIFF\n");
        return 2;
    }
    Image a, b;
    for (auto [path, image] : {std::pair{argv[1], &a}, std::pair{argv[2], &b}}) {
        if (!readImage(path, *image)) {
            std::fprintf(stderr, "compare_layers: cannot read %s\n", path);
            return 2;
        }
    }
    if (a.width != b.width || a.height != b.height) {
        std::printf("sizes differ: %ux%u against %ux%u\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    int maxDiff = 0;
    double sum = 0;
    for (size_t i = 0; i < a.premultiplied.size(); ++i) {
        const int d = std::abs(int{a.premultiplied[i]} - int{b.premultiplied[i]});
        maxDiff = d > maxDiff ? d : maxDiff;
        sum += d;
    }
    const double mean = a.premultiplied.empty() ? 0 : sum / static_cast<double>(a.premultiplied.size());
    const int allowedMax = std::atoi(argv[3]);
    const double allowedMean = std::atof(argv[4]);
    const bool within = maxDiff <= allowedMax && mean <= allowedMean;
    std::printf("max %d, mean %.3f levels%s\n", maxDiff, mean, within ? "" : " (outside the tolerance)");
    return within ? 0 : 1;
}
