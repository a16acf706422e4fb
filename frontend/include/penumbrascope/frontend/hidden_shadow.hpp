// hidden_shadow.hpp - the note for a shadow that the layer hides.
//
// A layer that is opaque everywhere covers its whole shadow unless the
// output grows: the render then gives the layer back unchanged. Every front
// end that renders a still tells the user so, in the same words, and points
// at the control that gives the shadow room.
//
//   HiddenShadowCheck check(layer);            // before the render takes it
//   effect.render(std::move(layer), settings, result);
//   if (check.hidden(result, width, height, settings.downsample))
//       note(input, hiddenShadowNote("--resize-layer"));
#pragma once

#include "penumbrascope/host.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace penumbrascope::cli {

// Looks at a layer before its render (which takes the layer's pixels) and
// tells afterwards whether the render showed no shadow because of it.
class HiddenShadowCheck {
  public:
    explicit HiddenShadowCheck(const WorldImage &layer);
    explicit HiddenShadowCheck(const Image &layer);

    // True when the layer is opaque everywhere, the output of `result` did
    // not grow from a layer of layerWidth x layerHeight (rendered at
    // 1/downsample) and its pixels are the layer's own. A check made of a
    // WorldImage takes a WorldResult, one of an Image a RenderResult.
    bool hidden(const WorldResult &result, int64_t layerWidth, int64_t layerHeight, int downsample = 1) const;
    bool hidden(const RenderResult &result, int64_t layerWidth, int64_t layerHeight,
                int downsample = 1) const;

  private:
    bool opaque_ = false;
    size_t hash_ = 0;
};

// "the layer is opaque everywhere and ... ; RESIZE gives the shadow room",
// where `resizeName` is how the front end names the control that lets the
// output grow ("--resize-layer" on the command line).
std::string hiddenShadowNote(std::string_view resizeName);

} // namespace penumbrascope::cli
