// shadow_context.h - the per-render record that the shading functions read.
//
// The render fills every field before the per-pixel pass starts; nothing
// writes it while the pass runs, so the host may call the shading functions
// for different pixels at the same time.
#pragma once

#include <cstdint>

#include "host_interface.h"

namespace render {

struct ShadowContext {
    float lightX; // light point, in output-world pixels
    float lightY;
    float projection;      // 0 samples at the pixel, 1 at the light point
    float opacity;         // 0 to 1
    double colorInfluence; // "Color Influence" fraction / 127.5
    Pixel8 shadowColor;    // its alpha byte is never used
    // Added to every sample position (16.16) to carry it from output-world
    // pixels into source-world pixels. Held in 64 bits so that shifting by a
    // large output origin cannot overflow; every value that fits 32 bits
    // behaves exactly as a Fixed would.
    int64_t offsetX;
    int64_t offsetY;
    SamplingBlock sampling; // only the source world is set
    HostInput *host;        // effectRef and SampleSubpixel come from here
};

} // namespace render
