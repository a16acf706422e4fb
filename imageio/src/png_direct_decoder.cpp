// png_direct_decoder.cpp - chunk walk, one-call inflate with libdeflate, and
// unfiltering for 8-bit RGB and RGBA PNGs.
//
// Sizes are checked before anything is allocated: the header's size against
// the pixel limit, every chunk's length against the bytes that remain, and
// the IDAT total against the inflated size (deflate expands at most 1032
// times). The rows are inflated into a buffer of their own and checked
// before the caller is asked for the pixels' memory, so a file declined
// there has cost the caller nothing; then that memory's pages are faulted
// in on all the threads and the rows unfiltered straight into it in the
// caller's byte order, 4-byte pixels by several threads side by side
// (png_wavefront.hpp).
#include "png_direct_decoder.hpp"

#include "codecs.hpp"
#include "penumbrascope/platform/prefault.hpp"
#include "png_unfilter.hpp"
#include "png_wavefront.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace penumbrascope::imageio {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7fffffffu;
constexpr uint64_t kMaxDeflateRatio = 1032;

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

uint32_t bigEndian32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool isType(const uint8_t *type, const char name[5]) {
    return std::memcmp(type, name, 4) == 0;
}

struct Header {
    uint32_t width = 0, height = 0;
    size_t pixelBytes = 0; // 3 or 4

    size_t rowBytes() const { return size_t{width} * pixelBytes; }
    uint64_t filteredBytes() const { return uint64_t{height} * (rowBytes() + 1); }
};

// The signature and an IHDR of a layout this road takes, with a size within
// the limit.
std::optional<Header> readHeader(const uint8_t *data, size_t size, const ReadOptions &options) {
    if (size < kPngHeadBytes || std::memcmp(data, kSignature, 8) != 0 || bigEndian32(data + 8) != 13 ||
        !isType(data + 12, "IHDR") || libdeflate_crc32(0, data + 12, 17) != bigEndian32(data + 29)) {
        return std::nullopt;
    }
    const uint8_t *f = data + 16;
    Header h;
    h.width = bigEndian32(f);
    h.height = bigEndian32(f + 4);
    const uint8_t depth = f[8], colour = f[9], compression = f[10], filter = f[11], interlace = f[12];
    if (depth != 8 || (colour != 2 && colour != 6) || compression != 0 || filter != 0 || interlace != 0 ||
        h.width > kMaxChunkLength || h.height > kMaxChunkLength) {
        return std::nullopt;
    }
    std::string unused;
    if (!checkImageSize(h.width, h.height, options, unused)) {
        return std::nullopt;
    }
    h.pixelBytes = colour == 6 ? 4 : 3;
    return h;
}

bool chunkTypeValid(const uint8_t *type) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return type[2] >= 'A' && type[2] <= 'Z'; // the reserved bit is clear
}

struct Span {
    const uint8_t *data;
    size_t size;
};

// The IDAT chunks' data in file order, or nothing when a chunk is damaged,
// out of place or of a kind this road leaves to libspng.
std::optional<std::vector<Span>> collectIdat(const uint8_t *data, size_t size) {
    std::vector<Span> idat;
    size_t at = kPngHeadBytes;
    bool previousWasIdat = false;
    while (size - at >= 12) {
        const uint32_t length = bigEndian32(data + at);
        const uint8_t *type = data + at + 4;
        if (length > kMaxChunkLength || length > size - at - 12 || !chunkTypeValid(type)) {
            return std::nullopt;
        }
        if (libdeflate_crc32(0, type, length + 4) != bigEndian32(type + 4 + length)) {
            return std::nullopt;
        }
        const bool critical = type[0] <= 'Z';
        if (isType(type, "IEND")) {
            if (length != 0 || idat.empty()) {
                return std::nullopt;
            }
            return idat;
        }
        if (isType(type, "IDAT")) {
            if (!idat.empty() && !previousWasIdat) {
                return std::nullopt; // IDAT chunks must follow one another
            }
            idat.push_back({type + 4, length});
            previousWasIdat = true;
        } else if (critical || isType(type, "tRNS")) {
            return std::nullopt; // a palette, a second header, or pixels changed by transparency
        } else {
            previousWasIdat = false;
        }
        at += size_t{length} + 12;
    }
    return std::nullopt; // no IEND
}

// The IDAT data as one stream: the chunk's own bytes when there is one, a
// joined copy in `joined` otherwise.
Span joinIdat(const std::vector<Span> &idat, std::vector<uint8_t> &joined) {
    if (idat.size() == 1) {
        return idat.front();
    }
    size_t total = 0;
    for (const Span &s : idat) {
        total += s.size;
    }
    joined.resize(total);
    size_t at = 0;
    for (const Span &s : idat) {
        std::memcpy(joined.data() + at, s.data, s.size);
        at += s.size;
    }
    return {joined.data(), joined.size()};
}

// Inflates the whole zlib stream, which must fill `out` exactly and end
// exactly at the end of `in`.
bool inflateExactly(Span in, uint8_t *out, size_t outSize) {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) {
        return false;
    }
    size_t consumed = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d.get(), in.data, in.size, out, outSize, &consumed, nullptr);
    return rc == LIBDEFLATE_SUCCESS && consumed == in.size;
}

// Filter types above 4 make the file libspng's to judge; they are looked for
// before any pixel memory is asked for.
bool filterTypesValid(const Header &h, const uint8_t *filtered) {
    const size_t stride = h.rowBytes() + 1;
    for (size_t y = 0; y < h.height; ++y) {
        if (filtered[y * stride] > 4) {
            return false;
        }
    }
    return true;
}

// One unfiltered row of R, G, B into `out` with an opaque alpha, in the
// order the caller asked for.
void storeRow(const uint8_t *rgb, size_t width, PixelOrder order, uint8_t *out) {
    const size_t colour = order == PixelOrder::Argb ? 1 : 0;
    const size_t alpha = order == PixelOrder::Argb ? 0 : 3;
    for (size_t x = 0; x < width; ++x, rgb += 3, out += 4) {
        out[colour] = rgb[0];
        out[colour + 1] = rgb[1];
        out[colour + 2] = rgb[2];
        out[alpha] = 255;
    }
}

// Unfilters every row into `rows`: 4-byte pixels on several threads
// (png_wavefront.hpp); R, G, B rows through a pair of row buffers, widened
// as they are stored.
void unfilterInto(const Header &h, uint8_t *filtered, const PixelRows &rows, int threads) {
    if (h.pixelBytes == 4) {
        unfilterRgbaRows(filtered, h.width, h.height, rows, threads);
        return;
    }
    const size_t rowBytes = h.rowBytes();
    std::vector<uint8_t> scratch(rowBytes * 2, 0);
    uint8_t *previous = scratch.data(); // all zeros above the first row
    uint8_t *current = scratch.data() + rowBytes;
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *in = filtered + size_t{y} * (rowBytes + 1);
        unfilterPngRow(in[0], in + 1, previous, rowBytes, h.pixelBytes, current);
        storeRow(current, h.width, rows.order, rows.row(static_cast<int32_t>(y)));
        std::swap(previous, current);
    }
}

} // namespace

std::optional<uint64_t> directPngFileBound(const uint8_t *head, size_t size, const ReadOptions &options) {
    const std::optional<Header> h = readHeader(head, size, options);
    if (!h) {
        return std::nullopt;
    }
    // Stored deflate blocks add 5 bytes in 65535; IDAT chunks and the
    // ancillary chunks worth keeping add a little more.
    const uint64_t filtered = h->filteredBytes();
    return filtered + filtered / 256 + (uint64_t{16} << 20);
}

DirectDecode decodePngDirect(const uint8_t *data, size_t size, const ReadOptions &options,
                             const PixelAllocator &allocate, std::string &error) {
    const std::optional<Header> h = readHeader(data, size, options);
    if (!h) {
        return DirectDecode::Declined;
    }
    const size_t filteredBytes = static_cast<size_t>(h->filteredBytes());
    std::unique_ptr<uint8_t[]> filtered;
    {
        const std::optional<std::vector<Span>> idat = collectIdat(data, size);
        if (!idat) {
            return DirectDecode::Declined;
        }
        std::vector<uint8_t> joined;
        const Span stream = joinIdat(*idat, joined);
        if (stream.size < h->filteredBytes() / kMaxDeflateRatio) {
            return DirectDecode::Declined;
        }
        filtered.reset(new uint8_t[filteredBytes]);
        // One inflate call fills it: its pages are faulted in by all the
        // threads first.
        platform::prefault(filtered.get(), filteredBytes, options.threads);
        if (!inflateExactly(stream, filtered.get(), filteredBytes) || !filterTypesValid(*h, filtered.get())) {
            return DirectDecode::Declined;
        }
    }
    PixelRows rows;
    if (!allocate(static_cast<int32_t>(h->width), static_cast<int32_t>(h->height), rows, error)) {
        return DirectDecode::Failed;
    }
    // The unfiltering writes the rows on a few threads (one for R, G, B), so
    // fresh pages are faulted in on all of them first: a 4K layer's
    // unfiltering went from about 14 to 8 ms, the faulting taking 2 ms.
    platform::prefault(rows.data, rows.rowBytes * (h->height - 1) + h->rowBytes(), options.threads);
    unfilterInto(*h, filtered.get(), rows, options.threads);
    return DirectDecode::Decoded;
}

DirectDecode decodePngDirect(const uint8_t *data, size_t size, const ReadOptions &options, Image &image) {
    image = {};
    std::string unused;
    const DirectDecode result = decodePngDirect(data, size, options, imageAllocator(image), unused);
    if (result != DirectDecode::Decoded) {
        image = {};
    }
    return result;
}

} // namespace penumbrascope::imageio
