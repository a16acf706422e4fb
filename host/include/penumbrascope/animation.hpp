// penumbrascope/animation.hpp - controls whose values change over a shot.
//
// A track holds one control's keys: frame numbers with the control's value
// at each, in the units Effect::setValue takes. Between two keys, sliders,
// points and colours move per component, linearly or easing in and out
// (colours in their 8-bit values, rounded); checkboxes and choices hold the
// earlier key's value. Before the first key and after the last, that key's
// value holds.
//
// Usage:
//   penumbrascope::Animation animation;
//   animation.setTrack({light, {{1, Point{100, -120}}, {240, Point{900, -120}}}});
//   for (int64_t frame : frames) {
//       st = animation.apply(effect, frame); // then render with `effect`
//   }
#pragma once

#include "penumbrascope/host.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace penumbrascope {

enum class Interpolation {
    Linear, // constant speed from key to key
    Smooth, // eases out of each key and into the next (smoothstep)
};

struct Key {
    int64_t frame = 0;
    ControlValue value;
};

struct Track {
    int control = -1;      // index into Effect::controls()
    std::vector<Key> keys; // ascending frames, none repeated, at least one
};

class Animation {
  public:
    // Adds the track, or replaces the one of the same control. Refuses a
    // track without keys, with frames out of order or repeated, or with
    // values of more than one type.
    Status setTrack(Track track);
    // In control order.
    const std::vector<Track> &tracks() const { return tracks_; }
    bool empty() const { return tracks_.empty(); }

    void setInterpolation(Interpolation mode) { interpolation_ = mode; }
    Interpolation interpolation() const { return interpolation_; }

    // Sets each animated control of `effect` to its value at `frame`, in
    // control order, so that a choice that enables other controls is set
    // before them. A control already holding that value is not set again:
    // the control-state update runs only in frames where a control that
    // asks for it changes. A refused value's message names the control.
    Status apply(Effect &effect, int64_t frame) const;

  private:
    std::vector<Track> tracks_;
    Interpolation interpolation_ = Interpolation::Linear;
};

// The value of `keys` (as a Track holds them) at `frame`.
ControlValue valueAt(std::span<const Key> keys, int64_t frame, Interpolation mode);

} // namespace penumbrascope
