// png_chunk.cpp - PNG chunk layout; the CRC (zlib's crc32) covers the type
// and the data.
#include "png_chunk.hpp"

#include <zlib.h>

namespace penumbrascope::imageio {

void appendBigEndian32(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void appendPngChunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, size_t size) {
    appendBigEndian32(out, static_cast<uint32_t>(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) {
        out.insert(out.end(), data, data + size);
    }
    const uLong crc = crc32_z(0, out.data() + typeAt, size + 4);
    appendBigEndian32(out, static_cast<uint32_t>(crc));
}

} // namespace penumbrascope::imageio
