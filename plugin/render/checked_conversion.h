// checked_conversion.h - conversions of floating values to integers that stay
// defined for every input: each range is checked before the conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "host_interface.h"

namespace render {

// floor(value) as an int32, or false (out untouched) when it does not fit or
// the value is not finite.
inline bool FloorToInt32(double value, int32_t &out) {
    const double whole = std::floor(value);
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
        return false;
    }
    out = static_cast<int32_t>(whole);
    return true;
}

// A 16.16 sample coordinate, truncated toward zero. A value outside the
// int32 range (or not a number) becomes the most negative Fixed value, which
// lies outside every world.
inline Fixed TruncateToFixed(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return std::numeric_limits<Fixed>::min();
    }
    return static_cast<Fixed>(value);
}

// A channel value truncated toward zero and held to 0..255.
inline uint8_t TruncateToByte(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(value);
}

} // namespace render
