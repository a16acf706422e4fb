// rgba_rows.hpp - one run of pixels between packed R, G, B, A and the worlds' A, R, G, B.
//
// Both directions only reorder bytes: read as a little-endian 32-bit word,
// R, G, B, A becomes A, R, G, B by rotating left by 8 bits, and back by
// rotating right, which compilers turn into vector shifts. Each word is read
// before it is written, so a run may be converted in place.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace penumbrascope::host::pixels {

static_assert(std::endian::native == std::endian::little, "pixel byte order assumes little-endian words");

inline void argbRowFromRgba(const uint8_t *rgba, uint8_t *argb, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        uint32_t v;
        std::memcpy(&v, rgba + x * 4, 4);
        v = std::rotl(v, 8);
        std::memcpy(argb + x * 4, &v, 4);
    }
}

inline void rgbaRowFromArgb(const uint8_t *argb, uint8_t *rgba, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        uint32_t v;
        std::memcpy(&v, argb + x * 4, 4);
        v = std::rotr(v, 8);
        std::memcpy(rgba + x * 4, &v, 4);
    }
}

} // namespace penumbrascope::host::pixels
