// png_fixtures.hpp - writes PNG files of any colour type and depth from raw
// samples, so that the reader's conversions can be checked against values
// computed here.
#pragma once

#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fixtures {

struct RawPng {
    uint32_t width = 0, height = 0;
    uint8_t depth = 8, colorType = 6, interlace = 0;
    // One entry per sample, row-major, channels interleaved, at full depth.
    std::vector<uint16_t> samples;
    std::vector<spng_plte_entry> palette;
    bool hasTrns = false;
    spng_trns trns{};
};

inline int channels(uint8_t colorType) {
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 4:
        return 2;
    case 2:
        return 3;
    default:
        return 4;
    }
}

// Packs the samples into PNG rows (big-endian, sub-byte depths MSB first)
// and encodes them.
inline std::vector<uint8_t> encodeRaw(const RawPng &png) {
    const int ch = channels(png.colorType);
    const size_t bitsPerRow = size_t{png.width} * ch * png.depth;
    const size_t rowBytes = (bitsPerRow + 7) / 8;
    std::vector<uint8_t> raw(rowBytes * png.height, 0);
    for (uint32_t y = 0; y < png.height; ++y) {
        uint8_t *row = raw.data() + y * rowBytes;
        for (size_t i = 0; i < size_t{png.width} * ch; ++i) {
            const uint16_t v = png.samples[y * png.width * ch + i];
            if (png.depth == 16) {
                row[i * 2] = static_cast<uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<uint8_t>(v);
            } else if (png.depth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                const size_t bit = i * png.depth;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - png.depth - bit % 8));
            }
        }
    }
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{png.width, png.height, png.depth, png.colorType, 0, 0, png.interlace};
    int rc = spng_set_ihdr(ctx, &ihdr);
    if (rc == 0 && !png.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(png.palette.size());
        std::memcpy(plte.entries, png.palette.data(), png.palette.size() * sizeof(spng_plte_entry));
        rc = spng_set_plte(ctx, &plte);
    }
    if (rc == 0 && png.hasTrns) {
        spng_trns trns = png.trns;
        rc = spng_set_trns(ctx, &trns);
    }
    if (rc == 0) {
        rc = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    }
    size_t size = 0;
    void *buffer = rc == 0 ? spng_get_png_buffer(ctx, &size, &rc) : nullptr;
    spng_ctx_free(ctx);
    if (!buffer) {
        throw std::runtime_error(std::string("fixture encoding failed: ") + spng_strerror(rc));
    }
    std::vector<uint8_t> out(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
    std::free(buffer);
    return out;
}

// The signature and an IHDR chunk for an 8-bit RGBA image, nothing more.
inline std::vector<uint8_t> headerOnly(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    auto put32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    put32(width);
    put32(height);
    out.insert(out.end(), {8, 6, 0, 0, 0});
    put32(static_cast<uint32_t>(crc32(0, out.data() + 12, 17)));
    return out;
}

} // namespace fixtures
