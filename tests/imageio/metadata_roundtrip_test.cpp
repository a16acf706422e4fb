// metadata_roundtrip_test.cpp - metadata carried from every input format to
// every output format: each pair's source is made by its format's own
// library, read by our reader, written by our writer, and the output read
// back by an independent reader. What the output format cannot hold must be
// absent and named in a note; everything else must arrive unchanged. Also
// the EXIF orientation applied on reading, and profiles for other colour
// spaces left out.
#include "metadata_fixtures.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace penumbrascope::imageio;
using fixtures::Carried;
using fixtures::Found;

namespace {

// One row per format, used in two roles: as the source it tells what the file from make holds, as
// the target what an output can hold. Expectations combine the two rows, so a flag set wrongly
// shows up in several pairs at once.
struct Traits {
    Format format;
    std::function<std::vector<uint8_t>(const Carried &)> make;
    bool icc, colourChunks, resolution, exif, xmp;
    // Keywords are matched exactly, and an empty set means that no text is expected to pass
    // through the format in either direction.
    std::set<std::string> text;
};

// Built on the first call and returned by reference, so the nested loops over sources and targets
// walk the same rows. A format added here also needs a case in probe, which otherwise returns an
// empty Found for it.
const std::vector<Traits> &allFormats() {
    static const std::vector<Traits> formats = {
        {Format::Png,
         [](const Carried &c) { return fixtures::pngWith(c); },
         true,
         true,
         true,
         true,
         true,
         {"Title", "Author", "Comment"}},
        {Format::Tiff,
         [](const Carried &c) { return fixtures::tiffWith(c); },
         true,
         false,
         true,
         false,
         true,
         {"Title", "Author"}},
        {Format::Jpeg,
         [](const Carried &c) { return fixtures::jpegWith(&c); },
         true,
         false,
         true,
         true,
         true,
         {"Comment"}},
        {Format::WebP,
         [](const Carried &c) { return fixtures::webpWith(c); },
         true,
         false,
         false,
         true,
         true,
         {}},
    };
    return formats;
}

// Picks the independent reader for the format, so that an error shared by our reader and writer
// cannot cancel itself out.
Found probe(Format format, const std::vector<uint8_t> &bytes) {
    switch (format) {
    case Format::Png: {
        std::string complaints;
        Found f = fixtures::probePng(bytes, complaints);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and compile
        // only in functions that return void.
        EXPECT_EQ(complaints, "") << "libpng's complaints about the output";
        return f;
    }
    case Format::Tiff:
        return fixtures::probeTiff(bytes);
    case Format::Jpeg:
        return fixtures::probeJpeg(bytes);
    case Format::WebP:
        return fixtures::probeWebp(bytes);
    }
    return {};
}

bool readBytes(const std::vector<uint8_t> &bytes, const ReadOptions &options, ReadResult &result,
               std::string &error) {
    return readImageMemory(bytes.data(), bytes.size(), options, result, error);
}

// Looks for a fragment anywhere in any note, so the tests pin the telling words and leave the rest
// of the wording free. An empty list gives false.
bool mentions(const std::vector<std::string> &notes, const std::string &what) {
    for (const std::string &n : notes) {
        if (n.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// Runs all 16 pairs, a format to itself included. An item is expected in the output only when both
// rows have it, and expected absent otherwise, so stray metadata fails as well as lost metadata.
TEST(MetadataRoundTrip, EveryFormatPair) {
    const Carried carried;
    for (const Traits &from : allFormats()) {
        for (const Traits &to : allFormats()) {
            SCOPED_TRACE(std::string(formatName(from.format)) + " to " + std::string(formatName(to.format)));
            ReadResult read;
            std::string error;
            ASSERT_TRUE(readBytes(from.make(carried), {}, read, error)) << error;
            WriteOptions options;
            // The metadata goes from reader to writer untouched; whatever is missing at the end
            // was dropped by one of the two and not by the test.
            options.metadata = read.metadata;
            std::vector<uint8_t> out;
            std::vector<std::string> notes;
            ASSERT_TRUE(encodeImage(to.format, read.image, options, out, notes, error)) << error;
            const Found found = probe(to.format, out);

            EXPECT_EQ(found.icc, from.icc && to.icc ? carried.icc : std::vector<uint8_t>{});
            // Only PNG has colour chunks, so this is true for PNG to PNG alone; in the other 15
            // pairs both gamma and chromaticities must be absent.
            const bool colour = from.colourChunks && to.colourChunks;
            EXPECT_EQ(found.gamma.has_value(), colour);
            EXPECT_EQ(found.chromaticities, colour);
            if (from.resolution && to.resolution) {
                // ASSERT, since the next lines dereference both optionals. The tolerance is needed
                // because PNG stores whole pixels per metre: 300 per inch is 11811.02 per metre,
                // kept as 11811, which reads back as 299.9994. Such rounding moves the value by at
                // most 0.0127 per inch.
                ASSERT_TRUE(found.dpiX && found.dpiY);
                EXPECT_NEAR(*found.dpiX, carried.dpi, 0.02);
                EXPECT_NEAR(*found.dpiY, carried.dpi, 0.02);
            } else {
                EXPECT_FALSE(found.dpiX.has_value());
            }
            // The expected block has orientation 1, because the reader turns the pixels upright
            // and must change the tag to match.
            EXPECT_EQ(found.exif, from.exif && to.exif ? fixtures::exifBlock(1) : std::vector<uint8_t>{});
            EXPECT_EQ(found.xmp, from.xmp && to.xmp ? fixtures::kXmp : "");
            bool textLost = false;
            for (const auto &[key, value] : carried.text) {
                // Text is lost only if the source could hold the keyword in the first place. From
                // PNG to JPEG a Title is had but not kept, which sets textLost, while a Comment is
                // kept. From WebP nothing is had, so nothing can be lost.
                const bool had = from.text.count(key) > 0;
                const bool kept = had && to.text.count(key) > 0;
                textLost = textLost || (had && !kept);
                // A missing keyword compares as an empty string. The count comes first because
                // at() throws on an absent key.
                EXPECT_EQ(found.text.count(key) ? found.text.at(key) : "", kept ? value : "") << key;
            }

            // Whatever the source had and the output cannot hold is named.
            const bool lost = (from.colourChunks && !to.colourChunks) ||
                              (from.resolution && !to.resolution) || (from.exif && !to.exif) || textLost;
            // Compared for equality, so a note about something that was not lost fails too. ICC
            // and XMP take no part in lost because all four rows hold them; a format without
            // either would need them added there.
            EXPECT_EQ(mentions(notes, "cannot hold"), lost) << testing::PrintToString(notes);
            // Applies when the target is TIFF, the one row without EXIF.
            if (from.exif && !to.exif) {
                EXPECT_TRUE(mentions(notes, "EXIF"));
            }
            // Applies when the target is WebP. The note must give the value as well, so that the
            // user can see what was dropped.
            if (from.resolution && !to.resolution) {
                EXPECT_TRUE(mentions(notes, "resolution 300"));
            }
        }
    }
}

TEST(MetadataRoundTrip, LeftOutWhenNotWanted) {
    ReadOptions options;
    options.keepMetadata = false;
    for (const Traits &from : allFormats()) {
        SCOPED_TRACE(std::string(formatName(from.format)));
        ReadResult read;
        std::string error;
        // The empty braces build the same default Carried as the round trip uses, so the sources
        // do hold metadata and the empty result comes from keepMetadata.
        ASSERT_TRUE(readBytes(from.make({}), options, read, error)) << error;
        EXPECT_TRUE(read.metadata.empty());
    }
}

TEST(MetadataRoundTrip, ProfileOfAnotherColourSpaceIsLeftOut) {
    Carried grey;
    grey.icc = fixtures::iccProfile("GRAY");
    fixtures::JpegSource source;
    // The JPEG itself is grey, so the profile fits the file it sits in. What it does not fit is
    // the RGBA image that the reader returns, and that is why it must be dropped.
    source.space = JCS_GRAYSCALE;
    ReadResult read;
    std::string error;
    ASSERT_TRUE(readBytes(fixtures::jpegWith(&grey, source), {}, read, error)) << error;
    EXPECT_TRUE(read.metadata.iccProfile.empty());
    EXPECT_TRUE(mentions(read.notes, "GRAY ICC profile")) << testing::PrintToString(read.notes);
    EXPECT_FALSE(read.metadata.xmp.empty()); // the rest is kept
}

// The EXIF orientation tells where the stored first row and first column
// are seen: each pixel of a 3 x 2 PNG must land where that description puts
// it, and the kept EXIF must then say upright.
TEST(MetadataRoundTrip, ExifOrientationIsApplied) {
    // Names the edge of the upright picture on which stored row 0 and stored column 0 appear. The
    // two edges always lie on different axes, which is enough to fix all eight turns and
    // mirrorings.
    struct Sides {
        int orientation;
        char firstRow;    // 't'op, 'b'ottom, 'l'eft or 'r'ight
        char firstColumn; // the same
    };
    // In the second line of the table the first row lies on the left or right edge, so width and
    // height change places.
    const Sides cases[] = {{1, 't', 'l'}, {2, 't', 'r'}, {3, 'b', 'r'}, {4, 'b', 'l'},
                           {5, 'l', 't'}, {6, 'r', 't'}, {7, 'r', 'b'}, {8, 'l', 'b'}};
    const uint32_t w = 3, h = 2;
    for (const Sides &c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
        spng_set_ihdr(ctx, &ihdr);
        std::vector<uint8_t> exif = fixtures::exifBlock(uint16_t(c.orientation));
        // The struct takes a pointer to non-const char, hence the cast and the non-const vector.
        spng_exif ex{exif.size(), reinterpret_cast<char *>(exif.data())};
        spng_set_exif(ctx, &ex);
        std::vector<uint8_t> stored(w * h * 4);
        for (uint32_t i = 0; i < w * h; ++i) {
            // Red runs from 10 to 60 in steps of 10, so each of the six pixels can be told from
            // the others by that channel alone.
            stored[i * 4] = uint8_t(10 * (i + 1)), stored[i * 4 + 3] = 255;
        }
        ASSERT_EQ(spng_encode_image(ctx, stored.data(), stored.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
                  0);
        size_t size = 0;
        int rc = 0;
        // The finished buffer belongs to the caller once fetched, so it outlives the context. It
        // comes from malloc and is released with free after the copy.
        auto *buffer = static_cast<uint8_t *>(spng_get_png_buffer(ctx, &size, &rc));
        spng_ctx_free(ctx);
        const std::vector<uint8_t> png(buffer, buffer + size);
        std::free(buffer);

        ReadResult read;
        std::string error;
        ASSERT_TRUE(readBytes(png, {}, read, error)) << error;
        const bool sideways = c.firstRow == 'l' || c.firstRow == 'r';
        // The size is asserted before the pixel loop, which uses the width to work out its index.
        ASSERT_EQ(read.image.width, int32_t(sideways ? h : w));
        ASSERT_EQ(read.image.height, int32_t(sideways ? w : h));
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t u, v; // where stored (x, y) is seen
                if (!sideways) {
                    v = c.firstRow == 't' ? y : h - 1 - y;
                    u = c.firstColumn == 'l' ? x : w - 1 - x;
                } else {
                    // Sideways, the stored row picks the column seen and the stored column picks
                    // the row. For orientation 6, stored (2, 1) gives u = 2 - 1 - 1 = 0 and v = 2,
                    // the bottom left of a 2 x 3 image, where red must be 60.
                    u = c.firstRow == 'l' ? y : h - 1 - y;
                    v = c.firstColumn == 't' ? x : w - 1 - x;
                }
                EXPECT_EQ(read.image.rgba[(v * uint32_t(read.image.width) + u) * 4], stored[(y * w + x) * 4])
                    << x << "," << y;
            }
        }
        // If the old orientation stayed in the block, a viewer of the rewritten file would turn
        // the picture a second time.
        EXPECT_EQ(read.metadata.exif, fixtures::exifBlock(1));
        // Orientation 1 moves no pixels, so there must be no note for it.
        EXPECT_EQ(mentions(read.notes, "EXIF orientation"), c.orientation != 1);
    }
}

// PNG text is read on each road the reader takes: the direct one for 8-bit
// RGBA (text in front of the image data), libspng's for text behind it and
// for other depths.
TEST(MetadataRoundTrip, PngTextOnEveryRoad) {
    struct Case {
        const char *name;
        uint8_t depth;
        spng_location location;
    };
    const Case cases[] = {{"8-bit, text in front", 8, SPNG_AFTER_IHDR},
                          {"8-bit, text behind", 8, SPNG_AFTER_IDAT},
                          {"16-bit, text in front", 16, SPNG_AFTER_IHDR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{4, 4, c.depth, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
        spng_set_ihdr(ctx, &ihdr);
        // A tEXt chunk is keyword, zero byte, text. The octal escape ends at the A, which is no
        // octal digit.
        char text[] = "Title\0A lens";
        spng_unknown_chunk chunk{};
        std::memcpy(chunk.type, "tEXt", 4);
        // sizeof counts past the inner zero byte, where strlen would stop at 5. It gives 13, less
        // the closing terminator, which is not part of the chunk: 12.
        chunk.length = sizeof text - 1;
        chunk.data = text;
        chunk.location = c.location;
        spng_set_unknown_chunks(ctx, &chunk, 1);
        // 64 bytes at 8 bits and 128 at 16. With every byte 255, the byte order of the 16-bit
        // samples makes no difference.
        std::vector<uint8_t> pixels(4 * 4 * 4 * (c.depth / 8), 255);
        ASSERT_EQ(spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
                  0);
        size_t size = 0;
        int rc = 0;
        auto *buffer = static_cast<uint8_t *>(spng_get_png_buffer(ctx, &size, &rc));
        spng_ctx_free(ctx);
        const std::vector<uint8_t> png(buffer, buffer + size);
        std::free(buffer);
        ReadResult read;
        std::string error;
        ASSERT_TRUE(readBytes(png, {}, read, error)) << error;
        // Exactly one entry: none would mean that the road skipped the text, two that it was
        // collected twice. It also guards the [0] below.
        ASSERT_EQ(read.metadata.text.size(), 1u);
        EXPECT_EQ(read.metadata.text[0].keyword, "Title");
        EXPECT_EQ(read.metadata.text[0].text, "A lens");
    }
}

// Large images go to the parallel PNG encoder, which writes the same
// metadata chunks.
TEST(MetadataRoundTrip, LargePngKeepsMetadata) {
    const Carried carried;
    ReadResult read;
    std::string error;
    ASSERT_TRUE(readBytes(fixtures::pngWith(carried, 1024, 640), {}, read, error)) << error;
    WriteOptions options;
    options.metadata = read.metadata;
    std::vector<uint8_t> out;
    std::vector<std::string> notes;
    ASSERT_TRUE(encodeImage(Format::Png, read.image, options, out, notes, error)) << error;
    // PNG to PNG loses nothing, so there must be no note at all.
    EXPECT_TRUE(notes.empty()) << testing::PrintToString(notes);
    std::string complaints;
    const Found found = fixtures::probePng(out, complaints);
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(found.icc, carried.icc);
    EXPECT_TRUE(found.gamma && found.chromaticities);
    EXPECT_EQ(found.exif, fixtures::exifBlock(1));
    EXPECT_EQ(found.xmp, fixtures::kXmp);
    // The whole map is compared, so an extra keyword fails here, unlike in the pair test, which
    // looks up only the carried ones.
    EXPECT_EQ(found.text, carried.text);
    ASSERT_TRUE(found.dpiX.has_value());
    EXPECT_NEAR(*found.dpiX, carried.dpi, 0.02);
}

// Where the image lies on a canvas is read from PNG's oFFs in pixels and
// TIFF's XPosition/YPosition (in units of its resolution), and kept when the
// rest is not wanted; an oFFs in micrometres says nothing about pixels.
TEST(MetadataRoundTrip, CanvasPositionIsRead) {
    const Image image{4, 3, std::vector<uint8_t>(4 * 3 * 4, 200)};
    for (const Format format : {Format::Png, Format::Tiff}) {
        // With a resolution, TIFF's 12 and 345 pixels become 0.04 and 1.15 inches and must come
        // back as whole pixels. Without one, the position must still survive.
        for (const bool withResolution : {false, true}) {
            for (const bool keep : {true, false}) {
                SCOPED_TRACE(std::string(formatName(format)) + (withResolution ? ", 300 per inch" : "") +
                             (keep ? "" : ", metadata not wanted"));
                WriteOptions write;
                write.position = Position{12, 345};
                if (withResolution) {
                    write.metadata.resolution = Resolution{Resolution::Unit::Inch, 300, 300};
                }
                std::vector<uint8_t> bytes;
                std::vector<std::string> notes;
                std::string error;
                ASSERT_TRUE(encodeImage(format, image, write, bytes, notes, error)) << error;
                ReadOptions options;
                options.keepMetadata = keep;
                ReadResult read;
                ASSERT_TRUE(readBytes(bytes, options, read, error)) << error;
                ASSERT_TRUE(read.metadata.position.has_value());
                EXPECT_EQ(read.metadata.position->x, 12);
                EXPECT_EQ(read.metadata.position->y, 345);
            }
        }
    }
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{4, 3, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    // The last field is the unit, 1 for micrometres. The numbers equal those of the pixel cases,
    // so a reader that ignored the unit would return a believable position, and the test would
    // catch it.
    spng_offs micrometres{12, 345, 1};
    spng_set_offs(ctx, &micrometres);
    ASSERT_EQ(
        spng_encode_image(ctx, image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t size = 0;
    int rc = 0;
    auto *buffer = static_cast<uint8_t *>(spng_get_png_buffer(ctx, &size, &rc));
    spng_ctx_free(ctx);
    const std::vector<uint8_t> png(buffer, buffer + size);
    std::free(buffer);
    ReadResult read;
    std::string error;
    ASSERT_TRUE(readBytes(png, {}, read, error)) << error;
    EXPECT_FALSE(read.metadata.position.has_value());
}
