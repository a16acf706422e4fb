// tiff_strips_test.cpp - 8-bit RGBA strips as other writers make them
// (deflate under either tag, with and without the predictor, strips of one
// row or many, LZW, premultiplied alpha) decode to the same pixels on one
// thread and on several, from memory and from a file, and a damaged deflate
// strip or an uncompressed strip cut short is still an error.
#include "penumbrascope/imageio/image_reader.hpp"
#include "tiff_fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace penumbrascope::imageio;

namespace {

// Builds small RGBA images in memory, has libtiff write them as strip TIFFs with chosen tags, and
// reads the bytes back through readImageMemory. The pixels come from a fixed seed, pass through
// the TIFF builder, and serve again as the expected result, after conversion to straight alpha
// where the file held premultiplied samples. The second test flips bytes in such a file and
// expects the read to fail with a message. With 37 rows, a strip height that does not divide
// evenly leaves a short last strip: 8 rows per strip gives four full strips and one of 5.
constexpr uint32_t kWidth = 45, kHeight = 37;

std::vector<uint8_t> pixels(bool premultiplied) {
    std::vector<uint8_t> rgba(kWidth * kHeight * 4);
    std::mt19937 rng(21);
    for (size_t p = 0; p < kWidth * kHeight; ++p) {
        // Every third pixel is opaque and the others take any alpha, zero included, so each branch
        // of the straightening can occur.
        const uint8_t alpha = static_cast<uint8_t>(p % 3 == 0 ? 255 : rng());
        for (int c = 0; c < 3; ++c) {
            // The largest p is 1664, so the sum peaks at 237 + 8 = 245 and never wraps.
            const uint8_t v = static_cast<uint8_t>(p / 7 + rng() % 9);
            // The division rounds down and v stays below 255, so a premultiplied colour never
            // exceeds its alpha.
            rgba[p * 4 + c] = premultiplied ? static_cast<uint8_t>(v * alpha / 255) : v;
        }
        rgba[p * 4 + 3] = alpha;
    }
    return rgba;
}

// `rgba` is taken by value: the predictor rewrites the rows it is given.
std::vector<uint8_t> stripTiff(std::vector<uint8_t> rgba, uint16_t compression, uint16_t predictor,
                               uint32_t rowsPerStrip, uint16_t alphaKind,
                               uint16_t fillOrder = FILLORDER_MSB2LSB) {
    return fixtures::writeTiff(
        [&](TIFF *tif) {
            const uint16_t extra[1] = {alphaKind};
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            // The kind of the fourth sample tells a reader whether the colours are already
            // multiplied by alpha.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
            // libtiff knows the predictor tag only once a codec that uses it is selected, so
            // compression is set first and uncompressed files skip the tag.
            if (compression != COMPRESSION_NONE) {
                TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
            }
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
        },
        fixtures::scanlines(rgba, kWidth * 4));
}

// Straight alpha from premultiplied samples, rounded to nearest.
std::vector<uint8_t> straightened(std::vector<uint8_t> rgba) {
    for (size_t p = 0; p < rgba.size(); p += 4) {
        const uint32_t a = rgba[p + 3];
        // Opaque pixels are left as they are, since dividing by 255 would give the same value.
        for (int c = 0; c < 3 && a != 255; ++c) {
            // Zero alpha has no colour to recover and would divide by zero, so it gives 0.
            // Otherwise a / 2 makes the division round: 78 at alpha 100 gives (19890 + 50) / 100 =
            // 199.
            rgba[p + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (rgba[p + c] * 255u + a / 2) / a));
        }
    }
    return rgba;
}

// The bytes in a temporary file for the test's length.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::vector<uint8_t> &bytes)
        : path(std::filesystem::temp_directory_path() /
               ("penumbrascope_tiff_strips_" + std::to_string(::getpid()) + ".tif")) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
};

} // namespace

TEST(TiffStrips, DecodeAlikeOnAnyThreadCount) {
    struct Case {
        const char *name;
        uint16_t compression, predictor;
        uint32_t rowsPerStrip;
        bool premultiplied;
        uint16_t fillOrder = FILLORDER_MSB2LSB;
    };
    const Case cases[] = {
        {"deflate, predictor, one-row strips", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 1, false},
        {"deflate, no predictor, tall strips", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 8, false},
        {"legacy deflate tag, one strip", COMPRESSION_DEFLATE, PREDICTOR_HORIZONTAL, kHeight, false},
        {"lzw", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 5, false},
        {"uncompressed", COMPRESSION_NONE, PREDICTOR_NONE, 6, false},
        {"deflate, premultiplied", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 3, true},
        // Stored bytes bit-reversed, which libtiff undoes before inflating.
        {"deflate, filled lsb first", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 4, false,
         FILLORDER_LSB2MSB},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> rgba = pixels(c.premultiplied);
        const std::vector<uint8_t> file =
            stripTiff(rgba, c.compression, c.predictor, c.rowsPerStrip,
                      c.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA, c.fillOrder);
        // Expected values come from the premultiplied bytes, not the colours before multiplying,
        // because that rounding loses information: 200 at alpha 100 is stored as 78 and returns as
        // 199.
        const std::vector<uint8_t> expected = c.premultiplied ? straightened(rgba) : rgba;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            ReadOptions options;
            options.threads = threads;
            ReadResult result;
            std::string error;
            ASSERT_TRUE(readImageMemory(file.data(), file.size(), options, result, error)) << error;
            EXPECT_EQ(result.image.width, static_cast<int32_t>(kWidth));
            // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two
            // 6660-byte buffers.
            EXPECT_TRUE(result.image.rgba == expected);
        }
    }
}

TEST(TiffStrips, DamagedDeflateStripIsAnError) {
    std::vector<uint8_t> file =
        stripTiff(pixels(false), COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 4, EXTRASAMPLE_UNASSALPHA);
    // The strips follow the 8-byte header; damage the middle of the data.
    for (size_t i = 0; i < 40; ++i) {
        // XOR with a nonzero value changes every byte it touches, so no byte of the run can stay
        // intact by chance.
        file[file.size() / 3 + i] ^= 0x5a;
    }
    ReadOptions options;
    options.threads = 4;
    ReadResult result;
    std::string error;
    EXPECT_FALSE(readImageMemory(file.data(), file.size(), options, result, error));
    EXPECT_NE(error.find("truncated or corrupt TIFF data"), std::string::npos) << error;
}

// Uncompressed strips are read from the file by the threads that convert
// them: into packed rows or padded A, R, G, B rows, they must be the pixels
// the memory read gives.
TEST(TiffStrips, UncompressedStripsReadFromAFile) {
    const std::vector<uint8_t> rgba = pixels(false);
    const TempFile file(stripTiff(rgba, COMPRESSION_NONE, PREDICTOR_NONE, 4, EXTRASAMPLE_UNASSALPHA));
    const size_t pitch = kWidth * 4 + 20;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ReadOptions options;
        options.threads = threads;
        ReadResult packed;
        std::string error;
        ASSERT_TRUE(readImageFile(file.path.string(), options, packed, error)) << error;
        EXPECT_TRUE(packed.image.rgba == rgba);

        std::vector<uint8_t> memory;
        const PixelAllocator argb = [&](int32_t w, int32_t h, PixelRows &rows, std::string &) {
            memory.assign(pitch * static_cast<size_t>(h), 0xa5);
            rows = {memory.data(), pitch, w, h, PixelOrder::Argb};
            return true;
        };
        ReadResult padded;
        ASSERT_TRUE(readImageFile(file.path.string(), options, argb, padded, error)) << error;
        for (size_t p = 0; p < size_t{kWidth} * kHeight; ++p) {
            const uint8_t *got = memory.data() + p / kWidth * pitch + p % kWidth * 4;
            const uint8_t *want = rgba.data() + p * 4;
            ASSERT_TRUE(got[0] == want[3] && got[1] == want[0] && got[2] == want[1] && got[3] == want[2])
                << "pixel " << p;
        }
    }
}

// The second of two uncompressed strips holds 16 bytes of its 17 rows, and
// the file ends long before the rest: an error, read from a file or from
// memory, on any thread count.
TEST(TiffStrips, UncompressedStripCutShortIsAnError) {
    const uint32_t rows = 20;
    const size_t stripBytes = size_t{kWidth} * 4 * rows;
    const std::vector<uint8_t> bytes = fixtures::writeTiff(
        [&](TIFF *tif) {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        },
        [&](TIFF *tif) {
            std::vector<uint8_t> strip(stripBytes, 7);
            const uint32_t strips = (kHeight + rows - 1) / rows;
            for (uint32_t s = 0; s < strips; ++s) {
                TIFFWriteRawStrip(tif, s, strip.data(),
                                  static_cast<tmsize_t>(s + 1 < strips ? stripBytes : 16));
            }
        });
    const TempFile file(bytes);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ReadOptions options;
        options.threads = threads;
        ReadResult result;
        std::string error;
        EXPECT_FALSE(readImageFile(file.path.string(), options, result, error));
        EXPECT_NE(error.find("truncated or corrupt TIFF data"), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(readImageMemory(bytes.data(), bytes.size(), options, result, error));
        EXPECT_NE(error.find("truncated or corrupt TIFF data"), std::string::npos) << error;
    }
}
