// shadow_context.h - the per-render record that the shading functions read.
//
// The render fills every field before the per-pixel pass starts; nothing
// writes it while the pass runs, so the host may call the shading functions
// for different pixels at the same time. ShadingTables hold, ready made,
// what a call would otherwise work out from its column, its row or its
// sample's alpha alone; they are filled from the context by the same
// arithmetic, so a call with tables and one without give the same sample
// position and the same pixel.
#pragma once

#include <cstdint>

#include "host_interface.h"

namespace render {

// What one shading call takes from the tables for a glass-edge sample of a
// given alpha.
enum class GlassTint : uint8_t {
    Shadow, // the shadow colour
    Own,    // the sample's own colour
    Blend,  // the two blended by glassWeight
};

struct ShadingTables {
    // The host's sampler and effect, as read from the context's host record
    // when the tables were made.
    int32_t (*sample)(EffectRef effect, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out);
    EffectRef effect;
    Pixel8 shadowPixel[256];  // the shadow colour at the shadow alpha of each sample alpha
    GlassTint glassTint[256]; // by sample alpha
    float glassWeight[256];   // weight of the shadow colour where Blend
    const Fixed *columnX;     // sample x of output columns 0 .. columns - 1
    const Fixed *rowY;        // sample y of output rows 0 .. rows - 1
    int32_t columns;          // 0 when columnX is null
    int32_t rows;             // 0 when rowY is null
};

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
    // Null: every call works everything out itself.
    const ShadingTables *tables;
};

} // namespace render
