// encode_rows_test.cpp - the encoders read pixels in the caller's layout: A,
// R, G, B rows with a padded pitch encode to the very bytes of the packed
// R, G, B, A image, also from rows the caller gives up (which the TIFF
// encoder rearranges where they lie), and a sink that fails stops the
// encoding with an error.
#include "penumbrascope/imageio/image_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace penumbrascope::imageio;

namespace {

Image makeImage(int32_t w, int32_t h) {
    Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::mt19937 rng(17);
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        image.rgba[i] = static_cast<uint8_t>((i / 4 % 251) + (rng() % 8));
    }
    return image;
}

// The image's pixels as A, R, G, B rows `pitch` bytes apart, the padding
// filled with bytes that must never show.
std::vector<uint8_t> argbRows(const Image &image, size_t pitch) {
    std::vector<uint8_t> rows(pitch * image.height, 0xa5);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t *p = image.rgba.data() + (size_t(y) * image.width + x) * 4;
            uint8_t *q = rows.data() + y * pitch + size_t(x) * 4;
            q[0] = p[3], q[1] = p[0], q[2] = p[1], q[3] = p[2];
        }
    }
    return rows;
}

class FailingSink final : public ByteSink {
  public:
    explicit FailingSink(size_t allowed) : allowed_(allowed) {}
    bool writeAt(uint64_t, const uint8_t *, size_t size) override {
        if (size > allowed_) {
            return false;
        }
        allowed_ -= size;
        return true;
    }

  private:
    size_t allowed_;
};

struct Case {
    const char *name;
    Format format;
    TiffCompression compression;
    int32_t width, height; // 1000 x 700 goes to the parallel PNG encoder
    int threads = 0;
};

const Case kCases[] = {
    {"small PNG", Format::Png, TiffCompression::None, 37, 11},
    {"parallel PNG", Format::Png, TiffCompression::None, 1000, 700},
    {"TIFF", Format::Tiff, TiffCompression::None, 300, 21},
    // Five strips of 262 rows, the last short, through two threads' window of four.
    {"TIFF, strips past the window", Format::Tiff, TiffCompression::None, 1000, 1200, 2},
    {"TIFF deflate", Format::Tiff, TiffCompression::Deflate, 2100, 9},
    {"TIFF lzw", Format::Tiff, TiffCompression::Lzw, 300, 21},
    {"JPEG", Format::Jpeg, TiffCompression::None, 37, 11},
    {"WebP", Format::WebP, TiffCompression::None, 37, 11},
};

} // namespace

TEST(EncodeRows, ArgbRowsWithPaddingEncodeLikePackedRgba) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Image image = makeImage(c.width, c.height);
        WriteOptions options;
        options.tiffCompression = c.compression;
        options.position = Position{3, 4};
        options.threads = c.threads;
        std::vector<uint8_t> expected, got;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(encodeImage(c.format, image, options, expected, notes, error)) << error;
        const size_t pitch = size_t(c.width) * 4 + 24;
        const std::vector<uint8_t> rows = argbRows(image, pitch);
        const ConstPixelRows pixels{rows.data(), pitch, c.width, c.height, PixelOrder::Argb};
        VectorSink sink(got);
        ASSERT_TRUE(encodeImage(c.format, pixels, options, sink, notes, error)) << error;
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
    }
}

// Rows given up to the encoder, packed or padded, in either order, make the
// file the packed R, G, B, A image makes.
TEST(EncodeRows, RowsGivenUpEncodeLikePackedRgba) {
    for (const Case &c : kCases) {
        const Image image = makeImage(c.width, c.height);
        WriteOptions options;
        options.tiffCompression = c.compression;
        options.threads = c.threads;
        std::vector<uint8_t> expected;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(encodeImage(c.format, image, options, expected, notes, error)) << error;
        const size_t packed = size_t(c.width) * 4;
        // A pitch of 6 bytes more moves rows by a part of a pixel as they close up.
        for (const size_t pitch : {packed, packed + 6, packed + 64}) {
            for (const PixelOrder order : {PixelOrder::Argb, PixelOrder::Rgba}) {
                SCOPED_TRACE(std::string(c.name) + ", pitch " + std::to_string(pitch) +
                             (order == PixelOrder::Argb ? ", A, R, G, B" : ", R, G, B, A"));
                std::vector<uint8_t> rows = argbRows(image, pitch);
                if (order == PixelOrder::Rgba) {
                    for (int32_t y = 0; y < c.height; ++y) {
                        std::copy_n(image.rgba.data() + y * packed, packed, rows.data() + y * pitch);
                    }
                }
                const PixelRows pixels{rows.data(), pitch, c.width, c.height, order};
                std::vector<uint8_t> got;
                VectorSink sink(got);
                ASSERT_TRUE(encodeImageConsuming(c.format, pixels, options, sink, notes, error)) << error;
                EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
            }
        }
    }
}

TEST(EncodeRows, AFailingSinkStopsTheEncoding) {
    for (const Case &c : kCases) {
        const Image image = makeImage(c.width, c.height);
        WriteOptions options;
        options.tiffCompression = c.compression;
        std::vector<uint8_t> whole;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(encodeImage(c.format, image, options, whole, notes, error)) << error;
        // Failing at once, and half way through the file.
        for (const size_t allowed : {size_t{0}, whole.size() / 2}) {
            SCOPED_TRACE(std::string(c.name) + ", failing after " + std::to_string(allowed) + " bytes");
            const ConstPixelRows pixels{image.rgba.data(), size_t(c.width) * 4, c.width, c.height,
                                        PixelOrder::Rgba};
            FailingSink sink(allowed);
            error.clear();
            EXPECT_FALSE(encodeImage(c.format, pixels, options, sink, notes, error));
            EXPECT_FALSE(error.empty());
        }
    }
}
