// shading.h - the two per-pixel shading functions. Both are PixelFunctions:
// the context is a ShadowContext, and each call samples the source world once
// at the projected position and writes the one output pixel it is given.
#pragma once

#include "host_interface.h"
#include "render/shadow_context.h"

namespace render {

// Fills `tables` from ctx (every other field final) and points ctx at them.
// The sample positions of an output of columns x rows go into `coordinates`
// (room for columns + rows values); when it is null, or a size is not
// positive, positions are left to each call.
void PrepareTables(ShadowContext &ctx, ShadingTables &tables, Fixed *coordinates, int32_t columns,
                   int32_t rows);

// The shadow colour at the sample's alpha scaled by the opacity.
int32_t ShadeRegular(void *context, int32_t x, int32_t y, Pixel8 *inPixel, Pixel8 *outPixel);

// As ShadeRegular for opaque samples; partly transparent samples tint the
// shadow with their own colour, by the colour influence.
int32_t ShadeGlassEdge(void *context, int32_t x, int32_t y, Pixel8 *inPixel, Pixel8 *outPixel);

} // namespace render
