// png_chunk_filter.cpp - the filter walks the stream chunk by chunk: at each
// chunk boundary it reads the length and type, skips an ancillary chunk
// other than tRNS, and passes any other chunk through whole.
#include "png_chunk_filter.hpp"

#include <algorithm>
#include <cstring>

namespace penumbrascope::imageio {

bool PngChunkFilter::raw(uint8_t *dst, size_t length) {
    if (file_) {
        return std::fread(dst, 1, length, file_) == length;
    }
    if (length > size_ - position_) {
        return false;
    }
    std::memcpy(dst, data_ + position_, length);
    position_ += length;
    return true;
}

bool PngChunkFilter::skip(uint64_t length) {
    if (file_) {
        return length <= uint64_t{0x7fffffff} && std::fseek(file_, static_cast<long>(length), SEEK_CUR) == 0;
    }
    if (length > size_ - position_) {
        return false;
    }
    position_ += static_cast<size_t>(length);
    return true;
}

// At a chunk boundary: skips ancillary chunks up to the next one kept, whose
// header is then handed out before its data and CRC.
bool PngChunkFilter::nextKeptChunk() {
    for (;;) {
        if (!raw(header_, sizeof header_)) {
            return false;
        }
        const uint64_t length =
            uint64_t{header_[0]} << 24 | uint64_t{header_[1]} << 16 | uint64_t{header_[2]} << 8 | header_[3];
        const bool ancillary = (header_[4] & 0x20) != 0;
        if (ancillary && std::memcmp(header_ + 4, "tRNS", 4) != 0) {
            if (!skip(length + 4)) {
                return false;
            }
            ++skipped_;
            continue;
        }
        headerLeft_ = sizeof header_;
        passLeft_ = length + 4;
        return true;
    }
}

int PngChunkFilter::read(spng_ctx *, void *user, void *dst, size_t length) {
    auto &f = *static_cast<PngChunkFilter *>(user);
    auto *out = static_cast<uint8_t *>(dst);
    while (length > 0) {
        if (f.headerLeft_ == 0 && f.passLeft_ == 0 && !f.nextKeptChunk()) {
            return SPNG_IO_EOF;
        }
        if (f.headerLeft_ > 0) {
            const size_t n = std::min(length, f.headerLeft_);
            std::memcpy(out, f.header_ + sizeof f.header_ - f.headerLeft_, n);
            f.headerLeft_ -= n;
            out += n;
            length -= n;
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, f.passLeft_));
        if (!f.raw(out, n)) {
            return SPNG_IO_EOF;
        }
        f.passLeft_ -= n;
        out += n;
        length -= n;
    }
    return 0;
}

} // namespace penumbrascope::imageio
