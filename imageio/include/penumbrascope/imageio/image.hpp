// image.hpp - the in-memory image that the readers fill and the writers take.
#pragma once

#include <cstdint>
#include <vector>

namespace penumbrascope::imageio {

// 8-bit straight-alpha RGBA, rows packed top to bottom (width * 4 bytes each).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

} // namespace penumbrascope::imageio
