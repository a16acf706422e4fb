// png_chunk_filter.hpp - a PNG stream with its ancillary chunks left out, for
// libspng's stream callback.
//
// libspng refuses a whole file when its ancillary chunks (text, colour
// profiles, private data) pass its size limits, although the pixels are
// fine. Read through this filter, such a file reaches libspng with only its
// critical chunks and tRNS (which changes the pixels), so its image can be
// decoded without the metadata.
#pragma once

#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace penumbrascope::imageio {

class PngChunkFilter {
  public:
    explicit PngChunkFilter(std::FILE *file) : file_(file) {}
    PngChunkFilter(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // spng_rw_fn: fills `dst` with `length` bytes of the filtered stream.
    static int read(spng_ctx *ctx, void *user, void *dst, size_t length);

    size_t chunksLeftOut() const { return skipped_; }

  private:
    bool raw(uint8_t *dst, size_t length);
    bool skip(uint64_t length);
    bool nextKeptChunk();

    std::FILE *file_ = nullptr;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0, position_ = 0;
    uint8_t header_[8] = {};
    size_t headerLeft_ = 0; // bytes of header_ still to hand out
    uint64_t passLeft_ = 8; // bytes to pass through as they are (first the signature)
    size_t skipped_ = 0;
};

} // namespace penumbrascope::imageio
