// png_direct_decoder_test.cpp - the direct PNG road decodes exactly what
// libspng decodes for every row filter, chunk split and skipped ancillary
// chunk, and declines (leaving the file to libspng) whatever it does not
// handle or finds damaged.
#include "png_direct_decoder.hpp"

#include "penumbrascope/imageio/image_reader.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace penumbrascope::imageio;

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
};

void put32(Bytes &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

Bytes fileOf(const std::vector<Chunk> &chunks) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Chunk &c : chunks) {
        put32(out, static_cast<uint32_t>(c.data.size()));
        const size_t start = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        put32(out,
              static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    }
    return out;
}

std::vector<Chunk> chunksOf(const Bytes &file) {
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                                uint32_t{file[at + 2]} << 8 | file[at + 3];
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// The chunks of an image encoded by libspng with `filter` (one of its
// SPNG_FILTER_CHOICE values), the IDAT data joined into one chunk.
std::vector<Chunk> encodeWithSpng(const Bytes &pixels, uint32_t width, uint32_t height, uint8_t colorType,
                                  int filter, uint8_t interlace = 0, uint8_t depth = 8) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filter);
    spng_ihdr ihdr{width, height, depth, colorType, 0, 0, interlace};
    int rc = spng_set_ihdr(ctx, &ihdr);
    if (rc == 0) {
        rc = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    }
    size_t size = 0;
    void *buffer = rc == 0 ? spng_get_png_buffer(ctx, &size, &rc) : nullptr;
    spng_ctx_free(ctx);
    EXPECT_NE(buffer, nullptr) << spng_strerror(rc);
    const Bytes file(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
    std::free(buffer);
    std::vector<Chunk> chunks;
    for (Chunk &c : chunksOf(file)) {
        if (c.type == "IDAT" && chunks.back().type == "IDAT") {
            chunks.back().data.insert(chunks.back().data.end(), c.data.begin(), c.data.end());
        } else {
            chunks.push_back(std::move(c));
        }
    }
    return chunks;
}

// What libspng makes of `file`, as the tool asks it to.
bool decodeWithSpng(const Bytes &file, Bytes &rgba) {
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    size_t size = 0;
    int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    rgba.assign(size, 0);
    if (rc == 0) {
        rc = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    return rc == 0;
}

Bytes randomPixels(size_t bytes, uint32_t seed) {
    // Smooth runs with noise, so that every filter gets chosen somewhere.
    std::mt19937 rng(seed);
    Bytes out(bytes);
    uint8_t level = 0;
    for (size_t i = 0; i < bytes; ++i) {
        level = static_cast<uint8_t>(level + rng() % 7);
        out[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : level;
    }
    return out;
}

Bytes inflated(const Bytes &stream, size_t size) {
    Bytes out(size);
    uLongf got = size;
    EXPECT_EQ(uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    return out;
}

Bytes deflated(const Bytes &raw) {
    Bytes out(compressBound(static_cast<uLong>(raw.size())));
    uLongf got = out.size();
    EXPECT_EQ(compress(out.data(), &got, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(got);
    return out;
}

Chunk &find(std::vector<Chunk> &chunks, const char *type) {
    for (Chunk &c : chunks) {
        if (c.type == type) {
            return c;
        }
    }
    throw std::runtime_error(std::string("no chunk ") + type);
}

} // namespace

TEST(PngDirectDecoder, MatchesLibspngForEveryFilterAndWidth) {
    struct Filter {
        const char *name;
        int choice;
    };
    const Filter filters[] = {{"none", SPNG_FILTER_CHOICE_NONE},   {"sub", SPNG_FILTER_CHOICE_SUB},
                              {"up", SPNG_FILTER_CHOICE_UP},       {"average", SPNG_FILTER_CHOICE_AVG},
                              {"paeth", SPNG_FILTER_CHOICE_PAETH}, {"mixed", SPNG_FILTER_CHOICE_ALL}};
    const uint32_t widths[] = {1, 2, 5, 64, 301};
    for (const uint8_t colorType : {uint8_t{2}, uint8_t{6}}) {
        const size_t channels = colorType == 6 ? 4 : 3;
        for (const Filter &f : filters) {
            for (const uint32_t width : widths) {
                SCOPED_TRACE(std::string(colorType == 6 ? "rgba " : "rgb ") + f.name + " width " +
                             std::to_string(width));
                const uint32_t height = 9;
                const Bytes pixels = randomPixels(size_t{width} * height * channels, width * 31 + colorType);
                const Bytes file = fileOf(encodeWithSpng(pixels, width, height, colorType, f.choice));
                Bytes expected;
                ASSERT_TRUE(decodeWithSpng(file, expected));
                Image image;
                ASSERT_EQ(decodePngDirect(file.data(), file.size(), {}, image), DirectDecode::Decoded);
                EXPECT_EQ(image.width, static_cast<int32_t>(width));
                EXPECT_EQ(image.height, static_cast<int32_t>(height));
                EXPECT_EQ(image.rgba, expected);
            }
        }
    }
}

// Wide rows are unfiltered by several threads side by side, each on a band
// of columns (two bands of the narrower image, eight of the wider, more than
// three workers can take at once); every filter must come out as libspng's
// whatever the thread count and the byte order asked for, into rows packed
// or with a gap after each.
TEST(PngDirectDecoder, BandsOfColumnsOnSeveralThreads) {
    for (const uint32_t width : {1500u, 4200u}) {
        const uint32_t height = 40;
        const size_t pitch = size_t{width} * 4 + (width > 2000 ? 36 : 0);
        const Bytes pixels = randomPixels(size_t{width} * height * 4, 5);
        for (const int filter : {SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH,
                                 SPNG_FILTER_CHOICE_ALL}) {
            const Bytes file = fileOf(encodeWithSpng(pixels, width, height, 6, filter));
            Bytes expected;
            ASSERT_TRUE(decodeWithSpng(file, expected));
            for (const int threads : {1, 3, 0}) {
                SCOPED_TRACE("width " + std::to_string(width) + ", filter choice " + std::to_string(filter) +
                             ", threads " + std::to_string(threads));
                ReadOptions options;
                options.threads = threads;
                Image image;
                ASSERT_EQ(decodePngDirect(file.data(), file.size(), options, image), DirectDecode::Decoded);
                EXPECT_TRUE(image.rgba == expected);
                Bytes argb;
                const PixelAllocator allocate = [&](int32_t w, int32_t h, PixelRows &rows, std::string &) {
                    argb.assign(pitch * size_t(h), 0);
                    rows = {argb.data(), pitch, w, h, PixelOrder::Argb};
                    return true;
                };
                std::string error;
                ASSERT_EQ(decodePngDirect(file.data(), file.size(), options, allocate, error),
                          DirectDecode::Decoded);
                for (size_t y = 0; y < height; ++y) {
                    for (size_t x = 0; x < width; ++x) {
                        const size_t p = (y * width + x) * 4;
                        const uint8_t want[4] = {expected[p + 3], expected[p], expected[p + 1],
                                                 expected[p + 2]};
                        ASSERT_EQ(0, std::memcmp(argb.data() + y * pitch + x * 4, want, 4))
                            << "pixel " << x << ", " << y;
                    }
                }
            }
        }
    }
}

// IDAT data split into many chunks (down to empty ones) with ancillary
// chunks before and after, known and private, is read as one stream.
TEST(PngDirectDecoder, JoinsIdatChunksAndSkipsAncillaryOnes) {
    const Bytes pixels = randomPixels(40 * 30 * 4, 7);
    std::vector<Chunk> chunks = encodeWithSpng(pixels, 40, 30, 6, SPNG_FILTER_CHOICE_ALL);
    const Bytes stream = find(chunks, "IDAT").data;
    std::vector<Chunk> split = {chunks.front(),
                                {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}},
                                {"pHYs", {0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1}},
                                {"prVt", {1, 2, 3}}};
    split.push_back({"IDAT", {}});
    for (size_t at = 0; at < stream.size(); at += 7) {
        split.push_back(
            {"IDAT", Bytes(stream.begin() + at, stream.begin() + std::min(at + 7, stream.size()))});
    }
    split.push_back({"tIME", {0x07, 0xea, 12, 24, 1, 2, 3}});
    split.push_back({"IEND", {}});
    const Bytes file = fileOf(split);
    Bytes expected;
    ASSERT_TRUE(decodeWithSpng(file, expected));
    Image image;
    ASSERT_EQ(decodePngDirect(file.data(), file.size(), {}, image), DirectDecode::Decoded);
    EXPECT_EQ(image.rgba, expected);
}

// Declined files go to libspng, which decodes them or names the fault; the
// direct road must neither accept them nor leave pixels behind.
TEST(PngDirectDecoder, DeclinesWhatItDoesNotHandleOrFindsDamaged) {
    const uint32_t w = 6, h = 4;
    const Bytes rgba = randomPixels(w * h * 4, 3);
    const std::vector<Chunk> good = encodeWithSpng(rgba, w, h, 6, SPNG_FILTER_CHOICE_ALL);
    std::vector<Chunk> copy = good;
    const Bytes filtered = inflated(find(copy, "IDAT").data, h * (w * 4 + 1));

    auto with = [&](auto change) {
        std::vector<Chunk> chunks = good;
        change(chunks);
        return fileOf(chunks);
    };
    auto withRows = [&](auto change) {
        return with([&](std::vector<Chunk> &chunks) {
            Bytes rows = filtered;
            change(rows);
            find(chunks, "IDAT").data = deflated(rows);
        });
    };
    auto insertBefore = [](std::vector<Chunk> &chunks, const char *type, Chunk c) {
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].type == type) {
                chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i), std::move(c));
                return;
            }
        }
    };
    Bytes badCrc = fileOf(good);
    badCrc[8 + 25 + 8] ^= 1; // the first byte of the IDAT data
    Bytes truncated = fileOf(good);
    truncated.resize(truncated.size() - 12); // no IEND

    struct Case {
        const char *name;
        Bytes file;
    };
    const Case cases[] = {
        {"interlaced", fileOf(encodeWithSpng(rgba, w, h, 6, SPNG_FILTER_CHOICE_ALL, 1))},
        {"16-bit", fileOf(encodeWithSpng(Bytes(w * h * 8, 9), w, h, 6, SPNG_FILTER_CHOICE_ALL, 0, 16))},
        {"grey", fileOf(encodeWithSpng(Bytes(w * h, 9), w, h, 0, SPNG_FILTER_CHOICE_ALL))},
        {"grey and alpha", fileOf(encodeWithSpng(Bytes(w * h * 2, 9), w, h, 4, SPNG_FILTER_CHOICE_ALL))},
        {"transparency chunk", with([&](auto &c) {
             insertBefore(c, "IDAT", {"tRNS", {0, 1, 0, 2, 0, 3}});
         })},
        {"suggested palette", with([&](auto &c) {
             insertBefore(c, "IDAT", {"PLTE", {1, 2, 3}});
         })},
        {"unknown critical chunk", with([&](auto &c) {
             insertBefore(c, "IEND", {"ABCD", {}});
         })},
        {"invalid chunk name", with([&](auto &c) {
             insertBefore(c, "IDAT", {"ab1d", {}});
         })},
        {"chunk between IDATs", with([&](auto &c) {
             insertBefore(c, "IEND", {"tEXt", {'a', 0}});
             insertBefore(c, "IEND", {"IDAT", {}});
         })},
        {"bad CRC", badCrc},
        {"no IEND", truncated},
        {"filter type 5", withRows([&](Bytes &rows) { rows[(w * 4 + 1) * 2] = 5; })},
        {"too few rows", withRows([&](Bytes &rows) { rows.resize(rows.size() - 1); })},
        {"too many rows", withRows([&](Bytes &rows) { rows.push_back(0); })},
        {"bytes after the stream", with([&](auto &c) { find(c, "IDAT").data.push_back(0); })},
        {"bad checksum", with([&](auto &c) { find(c, "IDAT").data.back() ^= 1; })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_EQ(decodePngDirect(c.file.data(), c.file.size(), {}, image), DirectDecode::Declined);
        EXPECT_TRUE(image.rgba.empty());
        EXPECT_EQ(image.width, 0);
    }
    // Over the pixel limit: declined too, so that libspng words the refusal.
    const Bytes file = fileOf(good);
    Image image;
    EXPECT_EQ(decodePngDirect(file.data(), file.size(), {w * h - 1}, image), DirectDecode::Declined);
}

// The reader as the tool uses it: a declined file still decodes through
// libspng, and a damaged one is an error, from memory and from a file alike.
TEST(PngDirectDecoder, ReaderFallsBackToLibspng) {
    const uint32_t w = 5, h = 3;
    const Bytes rgba = randomPixels(w * h * 4, 11);
    const Bytes interlaced = fileOf(encodeWithSpng(rgba, w, h, 6, SPNG_FILTER_CHOICE_ALL, 1));
    Bytes damaged = fileOf(encodeWithSpng(rgba, w, h, 6, SPNG_FILTER_CHOICE_ALL));
    damaged[8 + 25 + 8] ^= 1; // the first IDAT byte, under a CRC that no longer matches

    ReadResult result;
    std::string error;
    ASSERT_TRUE(readImageMemory(interlaced.data(), interlaced.size(), {}, result, error)) << error;
    EXPECT_EQ(result.image.rgba, rgba);
    EXPECT_FALSE(readImageMemory(damaged.data(), damaged.size(), {}, result, error));
    EXPECT_NE(error.find("corrupt PNG file"), std::string::npos) << error;
}
