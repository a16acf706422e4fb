// png_writer_test.cpp - the PNG writer's output reads back exactly, carries
// the position in oFFs, and honours the compression level and row filter.
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <random>
#include <zlib.h>

using namespace penumbrascope::imageio;

namespace {

// The fixed seed makes two images of the same size identical. Alpha gets the same ramp and noise
// as the colours, so some pixels are fully transparent with colour left in them, and a writer that
// cleared those would fail the comparison.
Image noisyImage(int32_t w, int32_t h) {
    Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::mt19937 rng(7);
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        // Smooth ramps with a little noise: compressible, but not trivially.
        image.rgba[i] = static_cast<uint8_t>((i / 4 % size_t(w)) + (rng() % 4));
    }
    return image;
}

// True if the file has a readable oFFs chunk, with its values in `offs`. libspng returns 0 for
// success and an error code when the chunk is absent, so absence and failure both give false.
bool readOffs(const std::vector<uint8_t> &png, spng_offs &offs) {
    spng_ctx *ctx = spng_ctx_new(0);
    // The context reads from the caller's buffer, so `png` has to stay alive until the context is
    // freed.
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    const int rc = spng_get_offs(ctx, &offs);
    spng_ctx_free(ctx);
    return rc == 0;
}

// The filter type byte of every row, from the inflated IDAT data.
std::vector<uint8_t> rowFilterTypes(const std::vector<uint8_t> &png, int32_t width, int32_t height) {
    std::vector<uint8_t> stream;
    // The walk starts after the 8-byte signature. A chunk takes at least 12 bytes, so fewer left
    // over means the end.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                                uint32_t{png[at + 2]} << 8 | uint32_t{png[at + 3]};
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) {
            // The data of several IDAT chunks forms one zlib stream, so it is joined here before
            // inflating.
            stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + size_t{length};
    }
    // Four bytes a pixel and one filter byte in front. This holds for 8-bit RGBA without
    // interlacing: a width of 40 gives 161 bytes, so row 2 starts at 322.
    const size_t rowBytes = size_t(width) * 4 + 1;
    std::vector<uint8_t> filtered(rowBytes * height);
    uLongf size = filtered.size();
    // The buffer has exactly the expected size. A longer stream makes `uncompress` fail, and a
    // shorter one shows in the size check that follows.
    EXPECT_EQ(uncompress(filtered.data(), &size, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(size, filtered.size());
    std::vector<uint8_t> types;
    for (int32_t y = 0; y < height; ++y) {
        types.push_back(filtered[y * rowBytes]);
    }
    return types;
}

} // namespace

// Each fixed filter is used for every row, by the single-stream encoder
// (small images) and the parallel one (large images) alike.
TEST(PngWriter, RowFilter) {
    // Pairs the writer's option with the number the PNG format stores in front of a row filtered
    // that way.
    struct Case {
        PngRowFilter filter;
        uint8_t type;
    };
    const Case cases[] = {{PngRowFilter::None, 0},
                          {PngRowFilter::Sub, 1},
                          {PngRowFilter::Up, 2},
                          {PngRowFilter::Average, 3},
                          {PngRowFilter::Paeth, 4}};
    // The two sizes hold 1440 bytes and 2 MB of pixels, to reach both encoders.
    for (const Image &image : {noisyImage(40, 9), noisyImage(1024, 512)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(image.width) + " wide, filter type " + std::to_string(c.type));
            WriteOptions options;
            options.pngFilter = c.filter;
            std::vector<uint8_t> png;
            std::vector<std::string> notes;
            std::string error;
            ASSERT_TRUE(encodeImage(Format::Png, image, options, png, notes, error)) << error;
            ReadResult back;
            ASSERT_TRUE(readImageMemory(png.data(), png.size(), {}, back, error)) << error;
            EXPECT_EQ(back.image.rgba, image.rgba);
            // The pixels read back the same whichever filter was used, so the comparison above
            // cannot show that the option was obeyed; the stored filter bytes can.
            EXPECT_EQ(rowFilterTypes(png, image.width, image.height),
                      std::vector<uint8_t>(size_t(image.height), c.type));
        }
    }
}

TEST(PngWriter, RoundTripWithPosition) {
    const Image image = noisyImage(33, 17);
    // The positions cover none at all, both coordinates negative, and a zero next to a positive
    // value, which must still count as a position.
    for (const auto position : {std::optional<Position>{}, std::optional<Position>{Position{-53, -43}},
                                std::optional<Position>{Position{297, 0}}}) {
        WriteOptions options;
        options.position = position;
        std::vector<uint8_t> png;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(encodeImage(Format::Png, image, options, png, notes, error)) << error;
        EXPECT_TRUE(notes.empty());
        ReadResult back;
        ASSERT_TRUE(readImageMemory(png.data(), png.size(), {}, back, error)) << error;
        EXPECT_EQ(back.image.width, 33);
        EXPECT_EQ(back.image.height, 17);
        EXPECT_EQ(back.image.rgba, image.rgba);
        spng_offs offs{};
        // This works both ways: a given position must be in the file, and without one no oFFs
        // chunk may be written.
        ASSERT_EQ(readOffs(png, offs), position.has_value());
        if (position) {
            EXPECT_EQ(offs.x, position->x);
            EXPECT_EQ(offs.y, position->y);
            EXPECT_EQ(offs.unit_specifier, 0); // pixels
        }
    }
}

TEST(PngWriter, CompressionLevel) {
    // 256 x 64 pixels are 65536 bytes, and 65600 with the filter bytes, so a file of stored rows
    // is larger than the pixels themselves.
    const Image image = noisyImage(256, 64);
    std::vector<uint8_t> stored, best;
    std::vector<std::string> notes;
    std::string error;
    WriteOptions options;
    options.pngLevel = 0;
    ASSERT_TRUE(encodeImage(Format::Png, image, options, stored, notes, error)) << error;
    options.pngLevel = 9;
    ASSERT_TRUE(encodeImage(Format::Png, image, options, best, notes, error)) << error;
    EXPECT_GT(stored.size(), image.rgba.size()); // level 0 stores the filtered rows uncompressed
    // This needs compressible input, which the ramps of `noisyImage` provide; with pure noise the
    // two levels would give nearly the same size.
    EXPECT_LT(best.size(), stored.size() / 2);
    // The levels end at 9, and the first value past that must be refused rather than clamped.
    options.pngLevel = 10;
    EXPECT_FALSE(encodeImage(Format::Png, image, options, best, notes, error));
}

TEST(PngWriter, RefusesInconsistentImage) {
    // One byte short of the 64 that 4 x 4 RGBA pixels need. The writer must notice this before it
    // reads past the end of the vector.
    Image image{4, 4, std::vector<uint8_t>(4 * 4 * 4 - 1)};
    std::vector<uint8_t> out;
    std::vector<std::string> notes;
    std::string error;
    EXPECT_FALSE(encodeImage(Format::Png, image, {}, out, notes, error));
    EXPECT_FALSE(error.empty());
}
