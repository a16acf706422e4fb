// tiff_reader_test.cpp - the TIFF layouts the tool reads (direct and through
// libtiff's RGBA reader) decode to the expected straight RGBA; sizes over the
// limit and damaged files are refused.
#include "penumbrascope/imageio/image_reader.hpp"
#include "tiff_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace penumbrascope::imageio;

namespace {

constexpr uint32_t W = 6, H = 4;

void commonTags(TIFF *tif, uint16_t bits, uint16_t spp, uint16_t photometric) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
}

void alphaTag(TIFF *tif, uint16_t kind) {
    const uint16_t extra[1] = {kind};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

ReadResult decode(const std::vector<uint8_t> &file) {
    ReadResult result;
    std::string error;
    EXPECT_TRUE(readImageMemory(file.data(), file.size(), {}, result, error)) << error;
    return result;
}

} // namespace

TEST(TiffReader, StraightLayoutsReadExactly) {
    const std::vector<uint8_t> rgba = randomBytes(W * H * 4, 1);
    std::vector<uint8_t> rgb, grey, greyAlpha, expectRgb, expectGrey, expectGreyAlpha;
    for (size_t p = 0; p < W * H; ++p) {
        const uint8_t *s = &rgba[p * 4];
        rgb.insert(rgb.end(), {s[0], s[1], s[2]});
        expectRgb.insert(expectRgb.end(), {s[0], s[1], s[2], 255});
        grey.push_back(s[0]);
        expectGrey.insert(expectGrey.end(), {s[0], s[0], s[0], 255});
        greyAlpha.insert(greyAlpha.end(), {s[0], s[3]});
        expectGreyAlpha.insert(expectGreyAlpha.end(), {s[0], s[0], s[0], s[3]});
    }
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        const std::vector<uint8_t> &expected;
    };
    const Case cases[] = {
        {"rgba unassociated",
         fixtures::writeTiff(
             [](TIFF *t) { commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA); },
             fixtures::scanlines(rgba, W * 4)),
         rgba},
        {"rgba unassociated, LZW",
         fixtures::writeTiff(
             [](TIFF *t) {
                 commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA);
                 TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
             },
             fixtures::scanlines(rgba, W * 4)),
         rgba},
        {"rgba unassociated, last strip short",
         fixtures::writeTiff(
             [](TIFF *t) {
                 commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA);
                 TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
             },
             fixtures::scanlines(rgba, W * 4)),
         rgba},
        {"rgb",
         fixtures::writeTiff([](TIFF *t) { commonTags(t, 8, 3, PHOTOMETRIC_RGB); },
                             fixtures::scanlines(rgb, W * 3)),
         expectRgb},
        {"grey",
         fixtures::writeTiff([](TIFF *t) { commonTags(t, 8, 1, PHOTOMETRIC_MINISBLACK); },
                             fixtures::scanlines(grey, W)),
         expectGrey},
        {"grey + alpha",
         fixtures::writeTiff(
             [](TIFF *t) {
                 commonTags(t, 8, 2, PHOTOMETRIC_MINISBLACK), alphaTag(t, EXTRASAMPLE_UNASSALPHA);
             },
             fixtures::scanlines(greyAlpha, W * 2)),
         expectGreyAlpha},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = decode(c.file);
        EXPECT_EQ(r.image.width, int32_t(W));
        EXPECT_EQ(r.image.height, int32_t(H));
        EXPECT_EQ(r.image.rgba, c.expected);
        EXPECT_TRUE(r.notes.empty());
    }
}

TEST(TiffReader, SixteenBitIsRoundedWithANote) {
    std::vector<uint16_t> samples(W * H * 4);
    std::mt19937 rng(2);
    std::vector<uint8_t> expected;
    for (auto &s : samples) {
        s = static_cast<uint16_t>(rng());
        expected.push_back(static_cast<uint8_t>((uint32_t{s} * 255 + 32767) / 65535));
    }
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    const auto file = fixtures::writeTiff(
        [](TIFF *t) { commonTags(t, 16, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA); },
        fixtures::scanlines(bytes, W * 8));
    const ReadResult r = decode(file);
    EXPECT_EQ(r.image.rgba, expected);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("16-bit"), std::string::npos);
}

TEST(TiffReader, AssociatedAlphaIsUnpremultiplied) {
    // Premultiplied pixels and the straight values they stand for.
    const std::vector<uint8_t> premultiplied = {100, 50, 0, 200, 128, 128, 128, 128, 10, 20, 30, 0,
                                                255, 0,  9, 255, 30,  60,  90,  60,  1,  0,  0,  2};
    const std::vector<uint8_t> straight = {128, 64, 0, 200, 255, 255, 255, 128, 0,   0, 0, 0,
                                           255, 0,  9, 255, 128, 255, 255, 60,  128, 0, 0, 2};
    std::vector<uint8_t> pixels, expected;
    for (size_t i = 0; i < W * H; ++i) {
        const size_t k = (i % 6) * 4;
        pixels.insert(pixels.end(), premultiplied.begin() + k, premultiplied.begin() + k + 4);
        expected.insert(expected.end(), straight.begin() + k, straight.begin() + k + 4);
    }
    const auto file = fixtures::writeTiff(
        [](TIFF *t) { commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_ASSOCALPHA); },
        fixtures::scanlines(pixels, W * 4));
    const ReadResult r = decode(file);
    EXPECT_EQ(r.image.rgba, expected);
}

TEST(TiffReader, LayoutsForTheRgbaReader) {
    // Opaque and fully transparent pixels only, so that the RGBA reader's
    // premultiplication is exact and the result can be compared bit for bit.
    std::vector<uint8_t> rgba = randomBytes(W * H * 4, 3);
    for (size_t p = 0; p < W * H; ++p) {
        rgba[p * 4 + 3] = p % 3 == 0 ? 0 : 255;
        if (rgba[p * 4 + 3] == 0) {
            rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = 0;
        }
    }
    std::vector<uint8_t> flipped;
    for (uint32_t y = 0; y < H; ++y) {
        const auto row = rgba.begin() + (H - 1 - y) * W * 4;
        flipped.insert(flipped.end(), row, row + W * 4);
    }
    {
        SCOPED_TRACE("tiled");
        const auto file = fixtures::writeTiff(
            [](TIFF *t) {
                commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA);
                TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
                TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            },
            [&rgba](TIFF *t) {
                std::vector<uint8_t> tile(16 * 16 * 4, 0);
                for (uint32_t y = 0; y < H; ++y) {
                    std::memcpy(&tile[y * 16 * 4], &rgba[y * W * 4], W * 4);
                }
                TIFFWriteTile(t, tile.data(), 0, 0, 0, 0);
            });
        EXPECT_EQ(decode(file).image.rgba, rgba);
    }
    {
        SCOPED_TRACE("bottom-left orientation");
        const auto file = fixtures::writeTiff(
            [](TIFF *t) {
                commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA);
                TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
            },
            fixtures::scanlines(flipped, W * 4));
        EXPECT_EQ(decode(file).image.rgba, rgba);
    }
    {
        SCOPED_TRACE("separate planes");
        const auto file = fixtures::writeTiff(
            [](TIFF *t) {
                commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA);
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            },
            [&rgba](TIFF *t) {
                std::vector<uint8_t> line(W);
                for (uint16_t s = 0; s < 4; ++s) {
                    for (uint32_t y = 0; y < H; ++y) {
                        for (uint32_t x = 0; x < W; ++x) {
                            line[x] = rgba[(y * W + x) * 4 + s];
                        }
                        TIFFWriteScanline(t, line.data(), y, s);
                    }
                }
            });
        EXPECT_EQ(decode(file).image.rgba, rgba);
    }
    {
        SCOPED_TRACE("palette");
        std::vector<uint16_t> red(256), green(256), blue(256);
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<uint16_t>(i * 257);
            green[i] = static_cast<uint16_t>((255 - i) * 257);
            blue[i] = static_cast<uint16_t>((i * 7 % 256) * 257);
        }
        std::vector<uint8_t> indices(W * H), expected;
        for (size_t p = 0; p < W * H; ++p) {
            indices[p] = static_cast<uint8_t>(p * 11);
            expected.insert(expected.end(), {uint8_t(indices[p]), uint8_t(255 - indices[p]),
                                             uint8_t(indices[p] * 7 % 256), 255});
        }
        const auto file = fixtures::writeTiff(
            [&](TIFF *t) {
                commonTags(t, 8, 1, PHOTOMETRIC_PALETTE);
                TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
            },
            fixtures::scanlines(indices, W));
        EXPECT_EQ(decode(file).image.rgba, expected);
    }
    {
        SCOPED_TRACE("bilevel, white is zero");
        // Each row: bits 1010 1100 (W = 6 uses the first six).
        const std::vector<uint8_t> bits(H, 0xAC);
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t v = (0xAC >> (7 - x)) & 1 ? 0 : 255;
                expected.insert(expected.end(), {v, v, v, 255});
            }
        }
        const auto file = fixtures::writeTiff([](TIFF *t) { commonTags(t, 1, 1, PHOTOMETRIC_MINISWHITE); },
                                              fixtures::scanlines(bits, 1));
        EXPECT_EQ(decode(file).image.rgba, expected);
    }
    {
        SCOPED_TRACE("CMYK");
        std::vector<uint8_t> cmyk, expected;
        for (size_t p = 0; p < W * H; ++p) {
            const uint8_t c = static_cast<uint8_t>(p * 9), m = static_cast<uint8_t>(p * 5), y = 255 - c;
            cmyk.insert(cmyk.end(), {c, m, y, 0});
            expected.insert(expected.end(), {uint8_t(255 - c), uint8_t(255 - m), uint8_t(255 - y), 255});
        }
        const auto file = fixtures::writeTiff(
            [](TIFF *t) {
                commonTags(t, 8, 4, PHOTOMETRIC_SEPARATED);
                TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
            },
            fixtures::scanlines(cmyk, W * 4));
        EXPECT_EQ(decode(file).image.rgba, expected);
    }
}

TEST(TiffReader, RefusesBadInput) {
    const std::vector<uint8_t> rgba = randomBytes(W * H * 4, 4);
    const auto good = fixtures::writeTiff(
        [](TIFF *t) { commonTags(t, 8, 4, PHOTOMETRIC_RGB), alphaTag(t, EXTRASAMPLE_UNASSALPHA); },
        fixtures::scanlines(rgba, W * 4));
    // Tags for 40000 x 40000 pixels and no pixel data at all.
    const auto huge = fixtures::writeTiff(
        [](TIFF *t) {
            commonTags(t, 8, 4, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 40000);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 40000);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 40000);
        },
        [](TIFF *t) {
            uint8_t bytes[16] = {};
            TIFFWriteRawStrip(t, 0, bytes, sizeof bytes);
        });
    struct Bad {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *message;
    };
    const Bad cases[] = {
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "corrupt TIFF"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), ""},
        {"over the limit", huge, "limit of 900000000 pixels"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result;
        std::string error;
        EXPECT_FALSE(readImageMemory(c.bytes.data(), c.bytes.size(), {}, result, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(error.empty());
    }
}
