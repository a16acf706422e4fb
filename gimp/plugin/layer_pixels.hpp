// layer_pixels.hpp - a GIMP layer's pixels as 8-bit non-linear RGBA and
// back, through GEGL, and the changes a render makes to the image.
//
// The bytes are the layer's own encoded values in its image's colour space
// (no colour conversion), so they equal what the tool reads from the same
// layer saved as a PNG. A layer of another precision is converted to 8 bits
// on the way in and back on the way out.
#pragma once

#include "output_plan.hpp"

#include "penumbrascope/host.hpp"

#include <libgimp/gimp.h>

#include <string>

namespace penumbrascope::gimp {

// The drawable's box; false with a message when it is not an RGB layer
// whose pixels may change (a group, a mask or a locked layer).
bool describeLayer(gint32 drawable, LayerBox &box, std::string &error);

// False with a message when `plan` would move a layer whose position is
// locked.
bool canPlace(gint32 drawable, const OutputPlan &plan, std::string &error);

// A message for a layer whose precision is not 8-bit non-linear, or empty.
std::string precisionNote(gint32 image);

// The drawable's pixels; `image` must be box-sized (describeLayer).
void readLayer(gint32 drawable, const LayerBox &box, Image &image);

// The drawable's pixels as readLayer gives them for an 8-bit non-linear
// layer, read through libgimp's tile transfer, which needs no GEGL in this
// process (GIMP converts a layer of another precision to 8 bits on its side).
// For the dialog's preview in a process that leaves the render to another;
// false when GIMP hands over pixels of another layout.
bool readLayerWithoutGegl(gint32 drawable, const LayerBox &box, Image &image);

// Puts `render` where `plan` says, as one undo step: into the drawable
// (given an alpha channel, grown and moved as planned), or into a new layer
// named `layerName` below the drawable, which is left as it was.
bool applyRender(gint32 image, gint32 drawable, const OutputPlan &plan, const Image &render,
                 const std::string &layerName, std::string &error);

} // namespace penumbrascope::gimp
