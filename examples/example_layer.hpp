// example_layer.hpp - draws the bundled example layer: a magnifying glass
// with an opaque ring and handle and a tinted, semi-transparent lens, on
// transparency, with anti-aliased edges.
#pragma once

#include "penumbrascope/imageio/image.hpp"

namespace penumbrascope::examples {

inline constexpr int kExampleWidth = 480;
inline constexpr int kExampleHeight = 360;

imageio::Image drawExampleLayer();

} // namespace penumbrascope::examples
