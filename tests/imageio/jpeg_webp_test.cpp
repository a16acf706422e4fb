// jpeg_webp_test.cpp - the JPEG and WebP codecs: the colour layouts read
// (grey, RGB, CMYK, progressive JPEG; lossy, lossless and alpha WebP), bad
// files refused with one message and no image, and the writers' options:
// quality, lossless, the background JPEG is composited over, the size limits.
#include "metadata_fixtures.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

#include <cstdio>
#include <jpeglib.h>
#include <webp/encode.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace penumbrascope::imageio;

namespace {

bool readBytes(const std::vector<uint8_t> &bytes, ReadResult &result, std::string &error,
               uint64_t maxPixels = 30000ull * 30000ull) {
    ReadOptions options;
    options.maxPixels = maxPixels;
    return readImageMemory(bytes.data(), bytes.size(), options, result, error);
}

// Every pixel within `tolerance` of `rgba` in each channel.
void expectFlat(const Image &image, const std::array<int, 4> &rgba, int tolerance) {
    int worst = 0;
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        worst = std::max(worst, std::abs(int(image.rgba[i]) - rgba[i % 4]));
    }
    EXPECT_LE(worst, tolerance);
}

std::vector<uint8_t> flat(size_t pixels, std::vector<uint8_t> sample) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels; ++i) {
        out.insert(out.end(), sample.begin(), sample.end());
    }
    return out;
}

Image gradient(int32_t w, int32_t h, bool alpha) {
    Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = &image.rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / std::max(w - 1, 1)), p[1] = uint8_t(y * 255 / std::max(h - 1, 1)),
            p[2] = 90;
            p[3] = alpha ? uint8_t((x + y) * 255 / (w + h - 2)) : 255;
        }
    }
    return image;
}

std::vector<uint8_t> encode(Format format, const Image &image, const WriteOptions &options,
                            std::vector<std::string> &notes) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(encodeImage(format, image, options, out, notes, error)) << error;
    return out;
}

// Equal where anything shows: the colour of fully transparent pixels is
// free (WebP's encoder clears it).
bool sameVisible(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) {
        return false;
    }
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        if (a.rgba[i + 3] != b.rgba[i + 3] ||
            (a.rgba[i + 3] != 0 && std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0)) {
            return false;
        }
    }
    return true;
}

int maxDifference(const Image &a, const Image &b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    }
    return worst;
}

} // namespace

TEST(JpegReader, ColourLayouts) {
    struct Case {
        const char *name;
        J_COLOR_SPACE space;
        bool progressive;
        bool arithmetic;
        std::vector<uint8_t> sample;
        std::array<int, 4> expected;
        const char *note;
    };
    // Adobe-style CMYK is stored inverted (255 is no ink), as libjpeg writes
    // it with its Adobe marker.
    const Case cases[] = {
        {"grey", JCS_GRAYSCALE, false, false, {100}, {100, 100, 100, 255}, nullptr},
        {"rgb", JCS_RGB, false, false, {200, 50, 10}, {200, 50, 10, 255}, nullptr},
        {"progressive", JCS_RGB, true, false, {30, 140, 220}, {30, 140, 220, 255}, nullptr},
        {"arithmetic", JCS_RGB, false, true, {200, 50, 10}, {200, 50, 10, 255}, nullptr},
        {"arithmetic progressive", JCS_RGB, true, true, {30, 140, 220}, {30, 140, 220, 255}, nullptr},
        {"cmyk", JCS_CMYK, false, false, {255, 128, 0, 255}, {255, 128, 0, 255}, "CMYK converted"},
        {"cmyk with black",
         JCS_CMYK,
         false,
         false,
         {255, 255, 255, 102},
         {102, 102, 102, 255},
         "CMYK converted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::JpegSource source;
        source.space = c.space;
        source.progressive = c.progressive;
        source.arithmetic = c.arithmetic;
        source.quality = 100;
        source.samples = flat(size_t{source.width} * source.height, c.sample);
        ReadResult result;
        std::string error;
        ASSERT_TRUE(readBytes(fixtures::jpegWith(nullptr, source), result, error)) << error;
        EXPECT_EQ(result.image.width, 16);
        EXPECT_EQ(result.image.height, 16);
        expectFlat(result.image, c.expected, 2);
        if (c.note) {
            ASSERT_EQ(result.notes.size(), 1u);
            EXPECT_NE(result.notes[0].find(c.note), std::string::npos) << result.notes[0];
        } else {
            EXPECT_TRUE(result.notes.empty()) << testing::PrintToString(result.notes);
        }
    }
}

// The same header claiming 30000 x 30000 pixels (the frame marker's height
// and width), with its data cut short.
std::vector<uint8_t> claimingHuge(std::vector<uint8_t> jpeg) {
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
            jpeg[i + 5] = 30000 >> 8, jpeg[i + 6] = 30000 & 0xff;
            jpeg[i + 7] = 30000 >> 8, jpeg[i + 8] = 30000 & 0xff;
            break;
        }
    }
    return jpeg;
}

// A grey arithmetic-coded JPEG of `w` x `h` whose scans hold no coded data
// (the decoder reads zeros past the end of a scan's data, so such a file
// decodes without a word): one sequential scan, or `scans` progressive ones
// (a DC scan first, then AC scans).
std::vector<uint8_t> emptyArithmeticJpeg(uint16_t w, uint16_t h, int scans) {
    std::vector<uint8_t> out = {0xff, 0xd8};
    auto segment = [&out](uint8_t marker, std::vector<uint8_t> body) {
        const size_t length = body.size() + 2;
        out.insert(out.end(), {0xff, marker, uint8_t(length >> 8), uint8_t(length)});
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    segment(0xdb, quant);
    const bool progressive = scans > 1;
    segment(progressive ? 0xca : 0xc9,
            {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0});
    for (int s = 0; s < scans; ++s) {
        const bool dc = s == 0 || !progressive;
        segment(0xda, {1, 1, 0, uint8_t(dc ? 0 : 1), uint8_t(dc && progressive ? 0 : 63), 0});
    }
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

TEST(JpegReader, RefusesBadFiles) {
    fixtures::JpegSource source;
    source.width = 64, source.height = 64;
    const std::vector<uint8_t> good = fixtures::jpegWith(nullptr, source);
    source.progressive = true;
    const std::vector<uint8_t> progressive = fixtures::jpegWith(nullptr, source);
    std::vector<uint8_t> garbage(good.begin(), good.begin() + 20);
    garbage.insert(garbage.end(), 200, 0x55);
    struct Bad {
        const char *name;
        std::vector<uint8_t> bytes;
        uint64_t maxPixels;
        const char *message;
    };
    const Bad cases[] = {
        {"cut in the scan", std::vector<uint8_t>(good.begin(), good.begin() + good.size() * 2 / 3),
         30000ull * 30000ull, "truncated JPEG file"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40), 30000ull * 30000ull, "JPEG"},
        {"over the limit", good, 4000, "over the limit of 4000 pixels"},
        {"too little data for its size", claimingHuge(good), 30000ull * 30000ull,
         "too little data for 30000 x 30000"},
        {"progressive, too little data", claimingHuge(progressive), 30000ull * 30000ull,
         "too little data for 30000 x 30000"},
        {"garbage after the start", garbage, 30000ull * 30000ull, "JPEG file"},
        // About a hundred bytes for a gigabyte of pixels.
        {"arithmetic, too little data", emptyArithmeticJpeg(16000, 16000, 1), 30000ull * 30000ull,
         "too little data for 16000 x 16000"},
        // 400 scans of 62500 blocks each.
        {"too many blocks in its scans", emptyArithmeticJpeg(2000, 2000, 400), 30000ull * 30000ull,
         "its scans code more than 32 times the blocks of 2000 x 2000 pixels"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result;
        std::string error;
        EXPECT_FALSE(readBytes(c.bytes, result, error, c.maxPixels));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    // Empty scans are no fault in themselves: a small image may have many.
    ReadResult result;
    std::string error;
    EXPECT_TRUE(readBytes(emptyArithmeticJpeg(2000, 2000, 200), result, error)) << error;
}

TEST(JpegWriter, CompositesOverTheBackgroundAndHonoursQuality) {
    Image image{16, 16, flat(256, {0, 0, 255, 255})};
    for (size_t i = 0; i < 128; ++i) {
        image.rgba[i * 4 + 3] = 0; // the top half transparent
    }
    WriteOptions options;
    options.background[0] = 255, options.background[1] = 0, options.background[2] = 0;
    std::vector<std::string> notes;
    const std::vector<uint8_t> out = encode(Format::Jpeg, image, options, notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("composited over the background #ff0000"), std::string::npos) << notes[0];
    ReadResult back;
    std::string error;
    ASSERT_TRUE(readBytes(out, back, error)) << error;
    const auto at = [&](int x, int y) { return &back.image.rgba[(size_t(y) * 16 + x) * 4]; };
    EXPECT_GT(at(8, 2)[0], 200); // red where it was transparent
    EXPECT_LT(at(8, 2)[2], 60);
    EXPECT_GT(at(8, 13)[2], 200); // blue where it was opaque
    EXPECT_LT(at(8, 13)[0], 60);

    const Image photo = gradient(64, 64, false);
    std::vector<std::string> ignored;
    WriteOptions low, high;
    low.jpegQuality = 20, high.jpegQuality = 95;
    const std::vector<uint8_t> small = encode(Format::Jpeg, photo, low, ignored);
    const std::vector<uint8_t> large = encode(Format::Jpeg, photo, high, ignored);
    EXPECT_LT(small.size(), large.size());
    ReadResult fine;
    ASSERT_TRUE(readBytes(large, fine, error)) << error;
    EXPECT_LE(maxDifference(fine.image, photo), 12);
    EXPECT_TRUE(ignored.empty()) << testing::PrintToString(ignored); // opaque: no note
}

namespace {

// libjpeg's plain encode of packed R, G, B rows, `image` composited over
// `background` by c * a + bg * (1 - a), rounded.
std::vector<uint8_t> plainJpeg(const Image &image, const uint8_t background[3], int quality) {
    std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        const unsigned a = image.rgba[i * 4 + 3];
        for (size_t c = 0; c < 3; ++c) {
            rgb[i * 3 + c] = uint8_t((image.rgba[i * 4 + c] * a + background[c] * (255 - a) + 127) / 255);
        }
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgb.data() + size_t(cinfo.next_scanline) * image.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

} // namespace

// The writer hands opaque rows to libjpeg as they are and composites the
// others first, a band of rows at a time on several threads; the file must
// be the plain encode's, byte for byte, whatever mix of rows the image has,
// in either pixel order, in one band or several (4100 pixels wide, bands of
// 240 rows: three, the last short), on any thread count.
TEST(JpegWriter, WritesThePlainEncodersBytes) {
    struct Size {
        int32_t w, h; // neither a multiple of the 16-pixel block
        int quality, threads;
    };
    for (const Size size :
         {Size{203, 37, 75, 0}, Size{203, 37, 95, 1}, Size{4100, 530, 90, 1}, Size{4100, 530, 90, 3}}) {
        const int32_t w = size.w, h = size.h;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", threads " +
                     std::to_string(size.threads));
        Image image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
        std::mt19937 rng(5);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t *p = &image.rgba[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(rng()), p[1] = uint8_t(x), p[2] = uint8_t(y * 7);
                // Opaque rows, a row with one translucent pixel at its end, and
                // rows of every alpha.
                p[3] = y % 3 == 0 ? 255 : y % 3 == 1 ? (x == w - 1 ? 254 : 255) : uint8_t(rng());
            }
        }
        const int quality = size.quality;
        WriteOptions options;
        options.jpegQuality = quality;
        options.threads = size.threads;
        options.background[0] = 30, options.background[1] = 200, options.background[2] = 255;
        const std::vector<uint8_t> expected = plainJpeg(image, options.background, quality);
        std::vector<std::string> notes;
        EXPECT_TRUE(encode(Format::Jpeg, image, options, notes) == expected) << "quality " << quality;
        std::vector<uint8_t> argb(image.rgba.size());
        for (size_t i = 0; i < argb.size(); i += 4) {
            argb[i] = image.rgba[i + 3], argb[i + 1] = image.rgba[i], argb[i + 2] = image.rgba[i + 1],
            argb[i + 3] = image.rgba[i + 2];
        }
        std::vector<uint8_t> got;
        VectorSink sink(got);
        std::string error;
        ASSERT_TRUE(encodeImage(Format::Jpeg,
                                ConstPixelRows{argb.data(), size_t(w) * 4, w, h, PixelOrder::Argb}, options,
                                sink, notes, error))
            << error;
        EXPECT_TRUE(got == expected) << "A, R, G, B rows, quality " << quality;
    }
}

TEST(WebpReader, LayoutsAndAlpha) {
    const Image image = gradient(40, 30, true);
    ReadResult result;
    std::string error;
    ASSERT_TRUE(readBytes(fixtures::webpPixels(image.rgba, 40, 30, true), result, error)) << error;
    EXPECT_TRUE(sameVisible(result.image, image)); // lossless keeps straight alpha exactly
    ASSERT_TRUE(readBytes(fixtures::webpPixels(image.rgba, 40, 30, false), result, error)) << error;
    EXPECT_EQ(result.image.width, 40);
    EXPECT_LE(maxDifference(result.image, image), 40); // lossy, alpha kept
    for (size_t i = 3; i < image.rgba.size(); i += 4) {
        ASSERT_EQ(result.image.rgba[i], image.rgba[i]) << "alpha is stored losslessly";
    }
}

TEST(WebpReader, RefusesBadFiles) {
    const Image image = gradient(40, 30, true);
    const std::vector<uint8_t> good = fixtures::webpPixels(image.rgba, 40, 30, false);
    struct Bad {
        const char *name;
        std::vector<uint8_t> bytes;
        uint64_t maxPixels;
        const char *message;
    };
    const Bad cases[] = {
        {"animated", fixtures::animatedWebp(3), 30000ull * 30000ull, "an animated WebP (3 frames)"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), 30000ull * 30000ull,
         "truncated WebP file"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16), 30000ull * 30000ull, "WebP"},
        {"over the limit", good, 1000, "over the limit of 1000 pixels"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result;
        std::string error;
        EXPECT_FALSE(readBytes(c.bytes, result, error, c.maxPixels));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A lossless WebP of `w` x `h` whose green code takes one bit a pixel and
// whose other codes take none, followed by `payload` bytes of pixel data:
// the data runs out after payload * 8 pixels. With no payload the green
// code takes no bits either: a valid black image.
std::vector<uint8_t> losslessWebp(uint32_t w, uint32_t h, size_t payload) {
    std::vector<uint8_t> bits;
    size_t used = 0;
    auto put = [&](uint32_t value, int count) { // least significant bit first
        for (int i = 0; i < count; ++i, ++used) {
            if (used % 8 == 0) {
                bits.push_back(0);
            }
            bits.back() = static_cast<uint8_t>(bits.back() | ((value >> i) & 1) << (used % 8));
        }
    };
    put(0x2f, 8), put(w - 1, 14), put(h - 1, 14), put(0, 1), put(0, 3); // signature, size, no alpha, version
    put(0, 1), put(0, 1), put(0, 1); // no transform, no colour cache, no meta codes
    if (payload > 0) {
        put(1, 1), put(1, 1), put(1, 1), put(0, 8), put(1, 8); // green: the symbols 0 and 1
    } else {
        put(1, 1), put(0, 1), put(1, 1), put(0, 8); // green: 0 alone
    }
    for (const uint32_t symbol : {0u, 0u, 255u, 0u}) { // red, blue, alpha, distance: one symbol
        put(1, 1), put(0, 1), put(1, 1), put(symbol, 8);
    }
    std::mt19937 rng(7);
    for (size_t i = 0; i < payload; ++i) {
        bits.push_back(static_cast<uint8_t>(rng()));
    }
    if (bits.size() % 2) {
        bits.push_back(0);
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    auto put32 = [&out](size_t v, size_t at) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    out.resize(20);
    put32(bits.size(), 16);
    out.insert(out.end(), bits.begin(), bits.end());
    put32(out.size() - 8, 4);
    return out;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// 6 KB claiming 16383 x 16383 pixels (a gigabyte) whose data runs out after
// 48000 of them costs the rows decoded, not the gigabyte. Read in a child
// process, whose peak memory is its own.
TEST(WebpReader, ADamagedStreamCostsOnlyWhatItDecoded) {
    const std::vector<uint8_t> bomb = losslessWebp(16383, 16383, 6000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReadResult result;
        std::string error;
        const bool read = readBytes(bomb, result, error);
        std::_Exit(!read && error.find("WebP file") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the read did not fail as damaged";
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak memory in KB";
    // With no bits a pixel, the same header is a valid plain image.
    ReadResult result;
    std::string error;
    ASSERT_TRUE(readBytes(losslessWebp(300, 200, 0), result, error)) << error;
    EXPECT_EQ(result.image.width, 300);
    expectFlat(result.image, {0, 0, 0, 255}, 0);
}
#endif

TEST(WebpWriter, LosslessLossyAndQuality) {
    const Image image = gradient(64, 48, true);
    std::vector<std::string> notes;
    WriteOptions lossless;
    lossless.webpLossless = true;
    const std::vector<uint8_t> exact = encode(Format::WebP, image, lossless, notes);
    EXPECT_NE(std::string(exact.begin(), exact.end()).find("VP8L"), std::string::npos);
    ReadResult back;
    std::string error;
    ASSERT_TRUE(readBytes(exact, back, error)) << error;
    EXPECT_TRUE(sameVisible(back.image, image));

    WriteOptions low, high;
    low.webpQuality = 10, high.webpQuality = 95;
    const std::vector<uint8_t> small = encode(Format::WebP, image, low, notes);
    const std::vector<uint8_t> large = encode(Format::WebP, image, high, notes);
    EXPECT_EQ(std::string(large.begin(), large.end()).find("VP8L"), std::string::npos); // lossy by default
    EXPECT_LT(small.size(), large.size());
    EXPECT_TRUE(notes.empty()) << testing::PrintToString(notes);
}

namespace {

// libwebp's encode at its defaults (cwebp's: quality 75, method 4) on one
// thread, lossy or lossless.
std::vector<uint8_t> oneThreadWebp(const Image &image, bool lossless) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        return {};
    }
    config.lossless = lossless ? 1 : 0;
    config.thread_level = 0;
    picture.width = image.width, picture.height = image.height;
    picture.use_argb = config.lossless;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok =
        WebPPictureImportRGBA(&picture, image.rgba.data(), image.width * 4) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    std::vector<uint8_t> out;
    if (ok) {
        out.assign(writer.mem, writer.mem + writer.size);
    }
    WebPMemoryWriterClear(&writer);
    return out;
}

} // namespace

// The writer encodes on libwebp's own threads, and for lossy output
// converts the picture to YUV band by band on several threads; the file
// must still be the one-thread encode's at the same settings. The layouts
// put the band edges to the test: odd sides, a last band of one row, alpha
// only in some bands (those without take the others' alpha plane all
// opaque), none at all, and A, R, G, B rows as the tool hands them over.
TEST(WebpWriter, WritesTheOneThreadEncodersBytes) {
    struct Layout {
        const char *name;
        int32_t width, height;
        int32_t opaqueFrom, opaqueTo; // rows made opaque
    };
    const Layout layouts[] = {
        {"alpha everywhere", 640, 360, 0, 0},
        {"odd sides, a last band of one row", 333, 193, 0, 0},
        {"alpha in the top and bottom bands only", 301, 257, 64, 192},
        {"alpha in one row of one band", 200, 130, 0, 129},
        {"opaque", 130, 131, 0, 131},
        {"one row", 77, 1, 0, 0},
    };
    for (const Layout &l : layouts) {
        Image image = gradient(l.width, l.height, true);
        for (int32_t y = l.opaqueFrom; y < l.opaqueTo; ++y) {
            for (int32_t x = 0; x < l.width; ++x) {
                image.rgba[(size_t(y) * size_t(l.width) + size_t(x)) * 4 + 3] = 255;
            }
        }
        std::vector<uint8_t> argb(image.rgba.size());
        for (size_t i = 0; i < argb.size(); i += 4) {
            argb[i] = image.rgba[i + 3];
            std::memcpy(&argb[i + 1], &image.rgba[i], 3);
        }
        for (const bool lossless : {false, true}) {
            SCOPED_TRACE(std::string(l.name) + (lossless ? ", lossless" : ", lossy"));
            const std::vector<uint8_t> expected = oneThreadWebp(image, lossless);
            ASSERT_FALSE(expected.empty());
            WriteOptions options;
            options.webpLossless = lossless;
            options.threads = 4;
            std::vector<std::string> notes;
            EXPECT_TRUE(encode(Format::WebP, image, options, notes) == expected) << "R, G, B, A rows";
            std::vector<uint8_t> got;
            VectorSink sink(got);
            std::string error;
            ASSERT_TRUE(encodeImage(
                Format::WebP,
                ConstPixelRows{argb.data(), size_t(l.width) * 4, l.width, l.height, PixelOrder::Argb},
                options, sink, notes, error))
                << error;
            EXPECT_TRUE(got == expected) << "A, R, G, B rows";
        }
    }
}

TEST(Writers, RefuseSizesTheFormatCannotHold) {
    struct Case {
        Format format;
        int32_t width;
        const char *message;
    };
    const Case cases[] = {{Format::Jpeg, 65501, "JPEG holds at most 65500"},
                          {Format::WebP, 16384, "WebP holds at most 16383"}};
    for (const Case &c : cases) {
        const Image wide{c.width, 1, std::vector<uint8_t>(size_t(c.width) * 4, 255)};
        std::vector<uint8_t> out;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_FALSE(encodeImage(c.format, wide, {}, out, notes, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(JpegWriter, LeavesOutWhatNoMarkerHolds) {
    const Image image = gradient(8, 8, false);
    WriteOptions options;
    options.metadata.iccProfile.assign(255 * 65519 + 1, 7); // one byte more than 255 markers hold
    options.metadata.exif.assign(70000, 0);
    options.metadata.exif[0] = options.metadata.exif[1] = 'I', options.metadata.exif[2] = 42;
    std::vector<std::string> notes;
    const std::vector<uint8_t> out = encode(Format::Jpeg, image, options, notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("an ICC profile of 16707346 bytes"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("EXIF data of 70000 bytes"), std::string::npos) << notes[0];
    const fixtures::Found found = fixtures::probeJpeg(out);
    EXPECT_TRUE(found.icc.empty() && found.exif.empty());
}

TEST(Writers, NameThePositionTheyCannotHold) {
    const Image image = gradient(8, 8, false);
    for (Format format : {Format::Jpeg, Format::WebP}) {
        WriteOptions options;
        options.position = Position{-3, -4};
        std::vector<std::string> notes;
        encode(format, image, options, notes);
        ASSERT_EQ(notes.size(), 1u) << formatName(format);
        EXPECT_NE(notes[0].find("position -3,-4"), std::string::npos) << notes[0];
    }
}
