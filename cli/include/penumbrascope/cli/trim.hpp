// trim.hpp - the part of an image whose pixels are not fully transparent,
// for outputs that should carry no empty margins.
#pragma once

#include "penumbrascope/host.hpp"

#include <cstdint>

namespace penumbrascope::cli {

// A rectangle: left and top included, width and height in pixels.
struct PixelRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const PixelRect &) const = default;
};

// The smallest rectangle holding every pixel whose alpha is above 0; width
// and height 0 when there is none.
PixelRect visibleBounds(const WorldImage &image);

} // namespace penumbrascope::cli
