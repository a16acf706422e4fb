// unpremultiply.hpp - premultiplied RGBA to straight alpha, and 16-bit reduction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace penumbrascope::imageio {

// In place on `pixels` RGBA pixels; colour above alpha is clamped to 255.
void unpremultiplyRgba(uint8_t *rgba, size_t pixels);

// 16-bit sample to 8 bits, rounded to nearest.
inline uint8_t reduce16(uint16_t v) {
    return static_cast<uint8_t>((uint32_t{v} * 255u + 32767u) / 65535u);
}

} // namespace penumbrascope::imageio
