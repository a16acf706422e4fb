// decode_rows_test.cpp - the readers fill memory the caller gives, in its
// byte order and row pitch, with the pixels they would return as an Image,
// for the direct PNG road, libspng's, an image its EXIF orientation turns,
// and the TIFF reader's; an allocator that refuses fails the read with its
// message.
#include "metadata_fixtures.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "png_fixtures.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace penumbrascope::imageio;

namespace {

std::vector<uint8_t> pngOf(uint8_t colorType, uint8_t depth, uint8_t interlace) {
    fixtures::RawPng png;
    png.width = 13;
    png.height = 6;
    png.colorType = colorType;
    png.depth = depth;
    png.interlace = interlace;
    std::mt19937 rng(colorType + depth);
    const size_t samples = size_t{png.width} * png.height * fixtures::channels(colorType);
    for (size_t i = 0; i < samples; ++i) {
        png.samples.push_back(static_cast<uint16_t>(rng() % (1u << depth)));
    }
    return fixtures::encodeRaw(png);
}

// A PNG whose EXIF orientation 6 turns it a quarter round when read.
std::vector<uint8_t> turnedPng() {
    fixtures::Carried carried;
    carried.orientation = 6;
    return fixtures::pngWith(carried, 16, 9);
}

std::vector<uint8_t> tiffOf(TiffCompression compression) {
    Image image{13, 6, std::vector<uint8_t>(13 * 6 * 4)};
    std::mt19937 rng(3);
    for (uint8_t &b : image.rgba) {
        b = static_cast<uint8_t>(rng());
    }
    WriteOptions options;
    options.tiffCompression = compression;
    std::vector<uint8_t> bytes;
    std::vector<std::string> notes;
    std::string error;
    EXPECT_TRUE(encodeImage(Format::Tiff, image, options, bytes, notes, error)) << error;
    return bytes;
}

} // namespace

TEST(DecodeRows, FillsTheCallersRowsInItsOrder) {
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"rgba png", pngOf(6, 8, 0)},
        {"rgb png", pngOf(2, 8, 0)},
        {"interlaced png", pngOf(6, 8, 1)},
        {"16-bit png", pngOf(6, 16, 0)},
        {"grey png", pngOf(0, 4, 0)},
        {"png turned by its EXIF", turnedPng()},
        {"tiff", tiffOf(TiffCompression::None)},
        {"deflate tiff", tiffOf(TiffCompression::Deflate)},
    };
    for (const Case &c : cases) {
        for (const PixelOrder order : {PixelOrder::Rgba, PixelOrder::Argb}) {
            SCOPED_TRACE(std::string(c.name) + (order == PixelOrder::Argb ? ", ARGB" : ", RGBA"));
            ReadResult plain;
            std::string error;
            ASSERT_TRUE(readImageMemory(c.file.data(), c.file.size(), {}, plain, error)) << error;
            const size_t pitch = size_t(plain.image.width) * 4 + 40;
            std::vector<uint8_t> memory;
            int calls = 0;
            const PixelAllocator allocate = [&](int32_t w, int32_t h, PixelRows &rows, std::string &) {
                ++calls;
                memory.assign(pitch * h, 0xa5);
                rows = {memory.data(), pitch, w, h, order};
                return true;
            };
            ReadResult result;
            ASSERT_TRUE(readImageMemory(c.file.data(), c.file.size(), {}, allocate, result, error)) << error;
            EXPECT_TRUE(result.image.rgba.empty());
            EXPECT_EQ(result.notes, plain.notes);
            EXPECT_GE(calls, 1);
            for (int32_t y = 0; y < plain.image.height; ++y) {
                for (int32_t x = 0; x < plain.image.width; ++x) {
                    const uint8_t *want = plain.image.rgba.data() + (size_t(y) * plain.image.width + x) * 4;
                    const uint8_t *got = memory.data() + y * pitch + size_t(x) * 4;
                    const uint8_t expected[4] = {order == PixelOrder::Argb ? want[3] : want[0],
                                                 order == PixelOrder::Argb ? want[0] : want[1],
                                                 order == PixelOrder::Argb ? want[1] : want[2],
                                                 order == PixelOrder::Argb ? want[2] : want[3]};
                    ASSERT_EQ(0, std::memcmp(got, expected, 4)) << "pixel " << x << "," << y;
                }
                // The padding after each row is the caller's.
                EXPECT_EQ(memory[y * pitch + pitch - 1], 0xa5);
            }
        }
    }
}

TEST(DecodeRows, ARefusingAllocatorFailsTheRead) {
    for (const auto &file : {pngOf(6, 8, 0), pngOf(6, 8, 1), tiffOf(TiffCompression::Deflate)}) {
        const PixelAllocator refuse = [](int32_t, int32_t, PixelRows &, std::string &error) {
            error = "no room for it";
            return false;
        };
        ReadResult result;
        std::string error;
        EXPECT_FALSE(readImageMemory(file.data(), file.size(), {}, refuse, result, error));
        EXPECT_EQ(error, "no room for it");
    }
}
