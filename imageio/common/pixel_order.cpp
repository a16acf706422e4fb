// pixel_order.cpp - byte-order conversions as 32-bit rotations, which
// compilers turn into vector shuffles.
#include "pixel_order.hpp"

#include <bit>
#include <cstring>

namespace penumbrascope::imageio {

// In a little-endian word R, G, B, A bytes read as A << 24 | B << 16 | G << 8
// | R; A, R, G, B bytes as B << 24 | G << 16 | R << 8 | A: a rotation by 8.
static_assert(std::endian::native == std::endian::little, "the rotations assume little-endian words");

void argbRowFromRgba(const uint8_t *from, uint8_t *to, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t p;
        std::memcpy(&p, from + i * 4, 4);
        p = std::rotl(p, 8);
        std::memcpy(to + i * 4, &p, 4);
    }
}

void rgbaRowFromArgb(const uint8_t *from, uint8_t *to, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t p;
        std::memcpy(&p, from + i * 4, 4);
        p = std::rotr(p, 8);
        std::memcpy(to + i * 4, &p, 4);
    }
}

} // namespace penumbrascope::imageio
