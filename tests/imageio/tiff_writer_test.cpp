// tiff_writer_test.cpp - the TIFF writer's output reads back exactly with
// each compression, is straight-alpha RGBA to libtiff itself, and carries a
// position in XPosition/YPosition.
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "tiff_fixtures.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <unistd.h>

using namespace penumbrascope::imageio;

namespace {

Image randomImage(int32_t w, int32_t h) {
    Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::mt19937 rng(5);
    for (auto &b : image.rgba) {
        b = static_cast<uint8_t>(rng() % 16 * 16);
    }
    return image;
}

// Opens the bytes with libtiff from a temporary file.
struct TiffFile {
    std::filesystem::path path;
    TIFF *tif = nullptr;
    explicit TiffFile(const std::vector<uint8_t> &bytes)
        : path(std::filesystem::temp_directory_path() /
               ("penumbrascope_tiff_writer_" + std::to_string(::getpid()) + ".tif")) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        tif = TIFFOpen(path.c_str(), "r");
    }
    ~TiffFile() {
        if (tif) {
            TIFFClose(tif);
        }
        std::filesystem::remove(path);
    }
};

// Smooth gradients with a noisy stripe: compressible, but not trivially.
Image gradientImage(int32_t w, int32_t h) {
    Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::mt19937 rng(9);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = image.rgba.data() + (size_t(y) * w + x) * 4;
            const bool noisy = x % 97 < 5;
            p[0] = static_cast<uint8_t>(x + y);
            p[1] = static_cast<uint8_t>(noisy ? rng() : x * 3);
            p[2] = static_cast<uint8_t>(y * 5);
            p[3] = static_cast<uint8_t>(x < w / 3 ? 0 : 255 - x % 64);
        }
    }
    return image;
}

// The same image written through libtiff's scanline interface with the
// writer's tags: the bytes the writer must reproduce.
std::vector<uint8_t> scanlineReference(const Image &image, uint16_t compression) {
    const size_t rowBytes = size_t(image.width) * 4;
    return fixtures::writeTiff(
        [&](TIFF *tif) {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        },
        [&](TIFF *tif) {
            std::vector<uint8_t> row(rowBytes);
            for (int32_t y = 0; y < image.height; ++y) {
                std::memcpy(row.data(), image.rgba.data() + y * rowBytes, rowBytes);
                TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
            }
        });
}

} // namespace

// Deflate strips are made on several threads; the file must still be
// the one libtiff writes itself, for strips of one row (2100 wide), strips of
// several rows with a short last one (300 wide), a single row, and a single
// column, at any thread count.
TEST(TiffWriter, CompressedBytesMatchLibtiffScanlines) {
    struct Case {
        int32_t width, height;
        bool noise;
    };
    const Case cases[] = {
        {2100, 9, false}, {2100, 4, true}, {300, 101, false}, {7, 1, false}, {1, 3000, false}};
    for (const Case &c : cases) {
        const Image image = c.noise ? randomImage(c.width, c.height) : gradientImage(c.width, c.height);
        const std::vector<uint8_t> expected = scanlineReference(image, 8 /* zlib deflate */);
        for (const int threads : {1, 3, 0}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", threads " +
                         std::to_string(threads));
            WriteOptions options;
            options.tiffCompression = TiffCompression::Deflate;
            options.threads = threads;
            std::vector<uint8_t> bytes;
            std::vector<std::string> notes;
            std::string error;
            ASSERT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
            EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes, libtiff's " << expected.size();
        }
    }
}

TEST(TiffWriter, RoundTripEachCompression) {
    const Image image = randomImage(37, 19);
    for (const auto &[compression, tag] : {std::pair{TiffCompression::None, COMPRESSION_NONE},
                                           std::pair{TiffCompression::Lzw, COMPRESSION_LZW},
                                           std::pair{TiffCompression::Deflate, 8 /* zlib deflate */}}) {
        SCOPED_TRACE(tag);
        WriteOptions options;
        options.tiffCompression = compression;
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
        ReadResult back;
        ASSERT_TRUE(readImageMemory(bytes.data(), bytes.size(), {}, back, error)) << error;
        EXPECT_EQ(back.image.width, 37);
        EXPECT_EQ(back.image.height, 19);
        EXPECT_EQ(back.image.rgba, image.rgba);
        EXPECT_TRUE(back.notes.empty());

        TiffFile file(bytes);
        ASSERT_NE(file.tif, nullptr);
        uint16_t got = 0, extras = 0, *kinds = nullptr;
        TIFFGetField(file.tif, TIFFTAG_COMPRESSION, &got);
        EXPECT_EQ(got, tag);
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds));
        ASSERT_EQ(extras, 1);
        EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA);
    }
}

// Large enough for several uncompressed strips, the last one short: libtiff's
// own scanline reader must see the same rows as ours.
TEST(TiffWriter, UncompressedStripsReadBackByLibtiff) {
    const Image image = randomImage(1024, 600);
    WriteOptions options;
    options.tiffCompression = TiffCompression::None;
    std::vector<uint8_t> bytes;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
    ReadResult back;
    ASSERT_TRUE(readImageMemory(bytes.data(), bytes.size(), {}, back, error)) << error;
    EXPECT_EQ(back.image.rgba, image.rgba);

    TiffFile file(bytes);
    ASSERT_NE(file.tif, nullptr);
    ASSERT_GT(TIFFNumberOfStrips(file.tif), 1u);
    const size_t rowBytes = 1024 * 4;
    ASSERT_EQ(TIFFScanlineSize(file.tif), static_cast<tmsize_t>(rowBytes));
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < 600; ++y) {
        ASSERT_EQ(TIFFReadScanline(file.tif, row.data(), y, 0), 1) << "row " << y;
        ASSERT_EQ(0, std::memcmp(row.data(), image.rgba.data() + y * rowBytes, rowBytes)) << "row " << y;
    }
}

TEST(TiffWriter, Position) {
    const Image image = randomImage(8, 8);
    std::vector<uint8_t> bytes;
    std::vector<std::string> notes;
    std::string error;
    WriteOptions options;
    options.position = Position{297, 43};
    // Positions are in resolution units: unit-less 1 when the image has no
    // resolution of its own, otherwise its own, which is kept.
    const std::optional<Resolution> resolutions[] = {std::nullopt,
                                                     Resolution{Resolution::Unit::Inch, 300, 150},
                                                     Resolution{Resolution::Unit::Centimetre, 40, 40}};
    for (const auto &resolution : resolutions) {
        options.metadata.resolution = resolution;
        ASSERT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
        EXPECT_TRUE(notes.empty());
        TiffFile file(bytes);
        ASSERT_NE(file.tif, nullptr);
        float x = 0, y = 0, xres = 0, yres = 0;
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_XPOSITION, &x));
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_YPOSITION, &y));
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_XRESOLUTION, &xres));
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_YRESOLUTION, &yres));
        EXPECT_FLOAT_EQ(x * xres, 297.0f);
        EXPECT_FLOAT_EQ(y * yres, 43.0f);
        EXPECT_FLOAT_EQ(xres, resolution ? float(resolution->x) : 1.0f);
    }
    options.metadata = {};
    // The usual grown render starts above and left of the layer: TIFF cannot
    // say so, and the note tells the caller.
    options.position = Position{-53, -43};
    ASSERT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("-53,-43"), std::string::npos) << notes[0];
    TiffFile file(bytes);
    ASSERT_NE(file.tif, nullptr);
    float x = 0;
    EXPECT_FALSE(TIFFGetField(file.tif, TIFFTAG_XPOSITION, &x));
}
