// tiff_writer_test.cpp - the TIFF writer's output reads back exactly with
// each compression, is straight-alpha RGBA to libtiff itself, and carries a
// position in XPosition/YPosition.
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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

} // namespace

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
    ASSERT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
    EXPECT_TRUE(notes.empty());
    {
        TiffFile file(bytes);
        ASSERT_NE(file.tif, nullptr);
        float x = 0, y = 0, xres = 0, yres = 0;
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_XPOSITION, &x));
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_YPOSITION, &y));
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_XRESOLUTION, &xres));
        ASSERT_TRUE(TIFFGetField(file.tif, TIFFTAG_YRESOLUTION, &yres));
        EXPECT_FLOAT_EQ(x * xres, 297.0f);
        EXPECT_FLOAT_EQ(y * yres, 43.0f);
    }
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
