// png_metadata.cpp - PNG metadata read through libspng and written as raw
// chunks: the ICC profile and the text deflated with zlib, text in tEXt when
// Latin-1 holds it and in iTXt (UTF-8) otherwise, the XMP packet in its own
// iTXt, the resolution in pHYs (pixels per metre).
#include "png_metadata.hpp"

#include "metadata_support.hpp"
#include "png_chunk.hpp"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace penumbrascope::imageio {
namespace {

// Used both ways: readText recognises the packet by this keyword and pngMetadataChunks writes it
// back under the same one.
constexpr const char *kXmpKeyword = "XML:com.adobe.xmp";
// Text longer than this is deflated (zTXt, or iTXt with its flag set).
constexpr size_t kCompressAbove = 1024;

// Each Latin-1 byte is its own code point, so a byte below 0x80 is copied and any other becomes
// two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The size is explicit, so
// embedded NULs survive.
std::string latin1ToUtf8(const char *text, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// The Latin-1 form of UTF-8 `text`, or false when a character lies beyond
// U+00FF (or the bytes are not UTF-8).
bool utf8ToLatin1(const std::string &text, std::string &out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
            // Only the lead bytes 0xC2 and 0xC3 encode U+0080 to U+00FF, so their low two bits
            // supply the top of the result: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. The pre-increment
            // also steps over the continuation byte, which would otherwise be taken as a lead byte
            // and refused.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f));
        } else {
            return false;
        }
    }
    return true;
}

// PNG keywords: 1 to 79 printable Latin-1 characters, no leading, trailing
// or double spaces.
bool validKeyword(const std::string &latin1) {
    if (latin1.empty() || latin1.size() > 79 || latin1.front() == ' ' || latin1.back() == ' ' ||
        latin1.find("  ") != std::string::npos) {
        return false;
    }
    for (unsigned char c : latin1) {
        // Rejects the control characters and 127 to 160, which includes the no-break space (160).
        // The loop variable is unsigned so that bytes from 161 up don't compare as negative.
        if (c < 32 || (c > 126 && c < 161)) {
            return false;
        }
    }
    return true;
}

// Appends the zlib stream behind whatever `out` already holds, so callers can write a chunk's
// leading fields first. On failure `out` is cut back to its earlier length.
bool deflate(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    // `bound` goes into compress2 as the room available and comes back as the bytes written, which
    // is why `out` is resized a second time afterwards.
    uLongf bound = compressBound(static_cast<uLong>(size));
    const size_t start = out.size();
    out.resize(start + bound);
    if (compress2(out.data() + start, &bound, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        out.resize(start);
        return false;
    }
    out.resize(start + bound);
    return true;
}

void appendBytes(std::vector<uint8_t> &out, const std::string &text, bool withNul) {
    out.insert(out.end(), text.begin(), text.end());
    if (withNul) {
        out.push_back(0);
    }
}

// The type is four bare bytes with no terminating NUL, so whoever turns it into a string must pass
// the length 4.
PngMetadataChunk makeChunk(const char type[4], std::vector<uint8_t> data) {
    PngMetadataChunk chunk{};
    std::memcpy(chunk.type, type, 4);
    chunk.data = std::move(data);
    return chunk;
}

// iTXt: keyword, compression flag and method, language, translated keyword,
// then UTF-8 text (deflated when the flag is set).
bool internationalText(const std::string &keyword, const TextEntry &t, bool compress,
                       PngMetadataChunk &chunk) {
    // The keyword comes from the parameter; `t.keyword` is not read. The caller must already have
    // checked it, as nothing here does. With `compress` false this cannot return false.
    std::vector<uint8_t> d;
    appendBytes(d, keyword, true);
    d.push_back(compress ? 1 : 0);
    // The compression method byte is written even when the text is not compressed; 0 is PNG's only
    // method, zlib deflate.
    d.push_back(0);
    appendBytes(d, t.language, true);
    appendBytes(d, t.translatedKeyword, true);
    const auto *bytes = reinterpret_cast<const uint8_t *>(t.text.data());
    if (compress) {
        if (!deflate(bytes, t.text.size(), d)) {
            return false;
        }
    } else {
        d.insert(d.end(), bytes, bytes + t.text.size());
    }
    chunk = makeChunk("iTXt", std::move(d));
    return true;
}

// Picks the plainest chunk that can hold the entry: tEXt, then zTXt, then iTXt. It returns false,
// leaving `chunk` untouched, when the keyword is not valid or deflating fails; the caller then
// reports the entry as not kept.
bool textChunk(const TextEntry &t, PngMetadataChunk &chunk) {
    std::string keyword, latin1;
    if (!utf8ToLatin1(t.keyword, keyword) || !validKeyword(keyword)) {
        return false;
    }
    // Measured on the UTF-8 form, before any conversion, so 600 accented letters (1200 bytes) are
    // deflated although their Latin-1 form is only 600 bytes.
    const bool compress = t.text.size() > kCompressAbove;
    // tEXt and zTXt hold Latin-1 without NULs; anything else goes in iTXt.
    if (t.language.empty() && t.translatedKeyword.empty() && utf8ToLatin1(t.text, latin1) &&
        latin1.find('\0') == std::string::npos) {
        std::vector<uint8_t> d;
        appendBytes(d, keyword, true);
        if (!compress) {
            appendBytes(d, latin1, false);
            chunk = makeChunk("tEXt", std::move(d));
            return true;
        }
        d.push_back(0); // deflate
        if (!deflate(reinterpret_cast<const uint8_t *>(latin1.data()), latin1.size(), d)) {
            return false;
        }
        chunk = makeChunk("zTXt", std::move(d));
        return true;
    }
    return internationalText(keyword, t, compress, chunk);
}

// pHYs holds whole pixels per metre, or a unit-less ratio.
bool physicalSize(const Resolution &r, std::vector<uint8_t> &d) {
    // Everything is brought to pixels per metre: 300 per inch is 300 / 0.0254 = 11811.02, stored
    // as 11811.
    double x = r.x, y = r.y;
    uint8_t unit = 1;
    switch (r.unit) {
    case Resolution::Unit::Inch:
        x /= 0.0254, y /= 0.0254;
        break;
    case Resolution::Unit::Centimetre:
        x *= 100, y *= 100;
        break;
    case Resolution::Unit::None:
        unit = 0;
        break;
    case Resolution::Unit::Metre:
        break;
    }
    // Judges the rounded value, the one that gets written: 0.5 rounds to 1 and passes, 0.4 rounds
    // to 0 and fails. The upper limit is 2^31 - 1, and NaN and infinities fail, so the casts below
    // stay in range. Nothing is appended to `d` unless both axes fit.
    auto fits = [](double v) {
        return std::isfinite(v) && std::round(v) >= 1 && std::round(v) <= 2147483647.0;
    };
    if (!fits(x) || !fits(y)) {
        return false;
    }
    appendBigEndian32(d, static_cast<uint32_t>(std::round(x)));
    appendBigEndian32(d, static_cast<uint32_t>(std::round(y)));
    d.push_back(unit);
    return true;
}

void readText(spng_ctx *ctx, Metadata &metadata) {
    uint32_t count = 0;
    // A null list asks only for the count; the second call fills a vector of that size.
    if (spng_get_text(ctx, nullptr, &count) != 0 || count == 0) {
        return;
    }
    std::vector<spng_text> entries(count);
    if (spng_get_text(ctx, entries.data(), &count) != 0) {
        return;
    }
    for (const spng_text &t : entries) {
        const std::string keyword = latin1ToUtf8(t.keyword, std::strlen(t.keyword));
        // iTXt text is UTF-8 already and is taken as it is; text from the other types is Latin-1
        // and has to be converted.
        if (t.type == SPNG_ITXT) {
            std::string text(t.text, t.length);
            // The packet goes to its own field and not into the text list, otherwise it would be
            // written twice on the way out. If there are several, the last one wins.
            if (keyword == kXmpKeyword) {
                metadata.xmp = std::move(text);
                continue;
            }
            metadata.text.push_back({keyword, std::move(text), t.language_tag ? t.language_tag : "",
                                     t.translated_keyword ? t.translated_keyword : ""});
        } else {
            metadata.text.push_back({keyword, latin1ToUtf8(t.text, t.length), "", ""});
        }
    }
}

} // namespace

// The context must have read its chunks already. A getter that returns non-zero leaves its field
// as it was, so one absent chunk doesn't affect the others. The bytes are copied, so `metadata`
// may outlive the context.
void readPngMetadata(spng_ctx *ctx, Metadata &metadata) {
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile && iccp.profile_len > 0) {
        const auto *p = reinterpret_cast<const uint8_t *>(iccp.profile);
        metadata.iccProfile.assign(p, p + iccp.profile_len);
        metadata.iccName = latin1ToUtf8(iccp.profile_name, std::strlen(iccp.profile_name));
    }
    uint8_t intent = 0;
    if (spng_get_srgb(ctx, &intent) == 0) {
        metadata.srgbIntent = intent;
    }
    uint32_t gamma = 0;
    // The integer form is the gamma times 100000 (45455 for 1/2.2). It is kept unscaled, here and
    // for the chromaticities, so that writing it back involves no rounding.
    if (spng_get_gama_int(ctx, &gamma) == 0) {
        metadata.gamma = gamma;
    }
    spng_chrm_int c{};
    if (spng_get_chrm_int(ctx, &c) == 0) {
        metadata.chromaticities = Chromaticities{c.white_point_x, c.white_point_y, c.red_x,  c.red_y,
                                                 c.green_x,       c.green_y,       c.blue_x, c.blue_y};
    }
    spng_phys phys{};
    // A unit-less 1:1 ratio says nothing.
    if (spng_get_phys(ctx, &phys) == 0 && phys.ppu_x > 0 && phys.ppu_y > 0 &&
        (phys.unit_specifier == 1 || phys.ppu_x != phys.ppu_y)) {
        metadata.resolution =
            Resolution{phys.unit_specifier == 1 ? Resolution::Unit::Metre : Resolution::Unit::None,
                       double(phys.ppu_x), double(phys.ppu_y)};
    }
    spng_offs offs{};
    if (spng_get_offs(ctx, &offs) == 0 &&
        offs.unit_specifier == 0) { // in pixels; micrometres say nothing here
        metadata.position = CanvasPosition{offs.x, offs.y};
    }
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0 && exif.data && exif.length > 0) {
        const auto *p = reinterpret_cast<const uint8_t *>(exif.data);
        metadata.exif.assign(p, p + exif.length);
    }
    readText(ctx, metadata);
}

// Steps from header to header without touching chunk data. Any chunk other than IDAT or IEND after
// the first IDAT counts, even one between two IDATs. Running out of bytes before IEND gives false.
bool pngMetadataAfterImageData(const uint8_t *data, size_t size) {
    size_t at = 8; // past the signature
    bool imageData = false;
    while (at + 8 <= size) {
        const uint64_t length = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 |
                                uint64_t{data[at + 2]} << 8 | uint64_t{data[at + 3]};
        const char *type = reinterpret_cast<const char *>(data + at + 4);
        if (std::memcmp(type, "IDAT", 4) == 0) {
            imageData = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return false;
        } else if (imageData) {
            return true;
        }
        // Length, type and CRC take 12 bytes beside the data: an IHDR of 13 bytes at offset 8 puts
        // the next chunk at 33. `length` is 64 bits wide so that adding 12 cannot wrap at 32 bits,
        // and the step is at least 12, so the loop ends.
        at += 12 + length;
    }
    return false;
}

void readPngMetadataBeforeImageData(const uint8_t *data, size_t size, Metadata &metadata) {
    struct CtxFree {
        void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
    };
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) {
        return;
    }
    // 64 MiB each, for a single chunk and for the chunks libspng stores; a file beyond that yields
    // no metadata here.
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    if (spng_set_png_buffer(ctx.get(), data, size) == 0 && spng_decode_chunks(ctx.get()) == 0) {
        readPngMetadata(ctx.get(), metadata);
    }
}

// Builds the chunks in a fixed order, colour information first and text last. What cannot be
// carried is gathered in `unkept` and turned into notes once, at the end.
std::vector<PngMetadataChunk> pngMetadataChunks(const Metadata &metadata, std::vector<std::string> &notes) {
    std::vector<PngMetadataChunk> chunks;
    UnkeptMetadata unkept;
    if (!metadata.iccProfile.empty()) {
        std::string name;
        // The profile matters more than its name, so a name PNG cannot hold is replaced and the
        // profile is still written.
        if (!utf8ToLatin1(metadata.iccName, name) || !validKeyword(name)) {
            name = "ICC profile";
        }
        std::vector<uint8_t> d;
        appendBytes(d, name, true);
        d.push_back(0); // deflate
        if (deflate(metadata.iccProfile.data(), metadata.iccProfile.size(), d)) {
            chunks.push_back(makeChunk("iCCP", std::move(d)));
        } else {
            unkept.add("the ICC profile");
        }
    }
    if (metadata.srgbIntent) {
        chunks.push_back(makeChunk("sRGB", {*metadata.srgbIntent}));
    }
    if (metadata.gamma) {
        std::vector<uint8_t> d;
        appendBigEndian32(d, *metadata.gamma);
        chunks.push_back(makeChunk("gAMA", std::move(d)));
    }
    if (const auto &c = metadata.chromaticities) {
        std::vector<uint8_t> d;
        for (uint32_t v :
             {c->whiteX, c->whiteY, c->redX, c->redY, c->greenX, c->greenY, c->blueX, c->blueY}) {
            appendBigEndian32(d, v);
        }
        chunks.push_back(makeChunk("cHRM", std::move(d)));
    }
    if (metadata.resolution) {
        std::vector<uint8_t> d;
        if (physicalSize(*metadata.resolution, d)) {
            chunks.push_back(makeChunk("pHYs", std::move(d)));
        } else {
            unkept.add("the resolution " + resolutionText(*metadata.resolution));
        }
    }
    if (!metadata.exif.empty()) {
        chunks.push_back(makeChunk("eXIf", metadata.exif));
    }
    if (!metadata.xmp.empty()) {
        PngMetadataChunk chunk;
        // The keyword is plain ASCII and needs no conversion or check, and the packet is stored
        // uncompressed whatever its size.
        if (internationalText(kXmpKeyword, {kXmpKeyword, metadata.xmp, "", ""}, false, chunk)) {
            chunks.push_back(std::move(chunk));
        }
    }
    // Points into `metadata.text`, which stays unchanged for the whole call.
    std::vector<const TextEntry *> refused;
    for (const TextEntry &t : metadata.text) {
        PngMetadataChunk chunk;
        if (textChunk(t, chunk)) {
            chunks.push_back(std::move(chunk));
        } else {
            refused.push_back(&t);
        }
    }
    unkept.addText(refused);
    // PNG chunks hold at most 2^31 - 1 bytes.
    for (auto it = chunks.begin(); it != chunks.end();) {
        if (it->data.size() > kMaxChunkData) {
            // The message must be put together before the erase, which invalidates `it`; erase
            // then returns the next chunk, so only the other branch advances.
            unkept.add(std::string("a ") + std::string(it->type, 4) + " chunk of " +
                       std::to_string(it->data.size()) + " bytes");
            it = chunks.erase(it);
        } else {
            ++it;
        }
    }
    unkept.note(Format::Png, notes);
    return chunks;
}

std::vector<uint8_t> serialisedChunks(const std::vector<PngMetadataChunk> &chunks) {
    std::vector<uint8_t> out;
    for (const PngMetadataChunk &c : chunks) {
        appendPngChunk(out, c.type, c.data.data(), c.data.size());
    }
    return out;
}

} // namespace penumbrascope::imageio
