// shot_canvas.hpp - one canvas for every frame of a shot whose frames grow.
//
// With "Resize Layer" each frame's render has its own size and origin, which
// move with the light. A shot's frames all get the union of those bounds,
// each render placed in it at its own origin, so that the layer stays put
// from frame to frame. Bounds are in output pixels relative to the layer's
// top-left: a render of width x height with origin (ox, oy) covers columns
// -ox to -ox + width (exclusive).
#pragma once

#include "penumbrascope/host.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace penumbrascope::cli {

// The module makes no output side longer than this: a grown output that
// reaches it has been cut, and a shot's canvas keeps to it too.
constexpr int32_t kModuleSideCap = 30000;

struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0; // where the layer's top-left lies in the canvas
    int32_t originY = 0;
};

// Whether an output of `bounds` grew from a layer of width x height: it has
// an origin, or a size other than the layer's (at 1/N for a proxy, rounded
// either way); growth adds at least 6 pixels. The one rule for every front
// end: what is checked against the module's cap, what is placed on a shot's
// canvas and what stores a moved position all ask it.
bool outputGrew(const OutputBounds &bounds, int64_t layerWidth, int64_t layerHeight, int downsample = 1);

// Whether turning checkbox `control` on, every other value as in `effect`
// (its defaults, say), makes the output of a small layer larger than the
// layer: the control that gives the shadow room ("Resize Layer").
bool letsOutputGrow(const Effect &effect, size_t control);

// Whether the module's cap cut an output of `bounds`: it grew and reaches
// kModuleSideCap on a side. Only a grown output can have been cut: one of
// the layer's own size at the origin is the layer, however wide.
bool outputCutByCap(const OutputBounds &bounds, int64_t layerWidth, int64_t layerHeight, int downsample = 1);

// Grows with each frame's bounds; empty until the first.
class CanvasUnion {
  public:
    // `grew`: the frame's output is larger than its layer.
    void add(const OutputBounds &bounds, bool grew);
    bool empty() const { return !any_; }
    // True when some frame's output grew.
    bool grown() const { return grown_; }
    // The union as a canvas; false with a message when it would be larger
    // than `maxSide` pixels a side or `maxPixels` in all.
    bool canvas(int64_t maxSide, uint64_t maxPixels, Canvas &canvas, std::string &error) const;

  private:
    bool any_ = false, grown_ = false;
    int64_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

// `canvas` with each side rounded up to a multiple of `multiple` (1 keeps
// it), the extra on the right and at the bottom so that the origin stays;
// for encoders that need even sizes. False with a message when the rounded
// canvas would be larger than `maxSide` pixels a side or `maxPixels` in all.
bool roundCanvasUp(Canvas &canvas, int32_t multiple, int64_t maxSide, uint64_t maxPixels, std::string &error);

// Puts `result`'s image on a transparent canvas at its origin; `result`
// then holds the canvas and the canvas's origin. False with a message when
// the render does not fit (its bounds were not part of the union).
bool placeOnCanvas(WorldResult &result, const Canvas &canvas, std::string &error);

} // namespace penumbrascope::cli
