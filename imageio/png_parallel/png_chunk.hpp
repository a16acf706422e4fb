// png_chunk.hpp - writing PNG chunks: big-endian integers, the length-type-
// data-CRC layout, and the fixed file signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace penumbrascope::imageio {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG limits every chunk's data length to 2^31 - 1 bytes.
inline constexpr size_t kMaxChunkData = 0x7fffffffu;

void appendBigEndian32(std::vector<uint8_t> &out, uint32_t value);

// Appends one chunk with the four-letter `type` and `size` bytes of `data`
// (size <= kMaxChunkData).
void appendPngChunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, size_t size);

} // namespace penumbrascope::imageio
