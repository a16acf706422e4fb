// keyframes.hpp - animated control values on the command line and in a keys
// file.
//
// An effect option takes a plain value or keyframes: FRAME:VALUE pairs
// separated by spaces, each VALUE written as the plain value would be
// (--light-source '1:100,-120 240:900,-120'). A keys file holds keyframes of
// several controls as one JSON object: option names without "--", each
// holding an object from frame numbers to values; a value is a string as on
// the command line, a number, or true/false for a checkbox:
//   {"light-source": {"1": "100,-120", "240": "900,-120"},
//    "opacity": {"1": 20, "48": 80}, "render": {"1": "regular", "24": "glass-edge"}}
// A point's key may be in percent of the layer ("1:10%,20% 48:50%,50%"): it
// is taken against each frame's layer size, as a single value's is, so its
// track is resolved for each frame (GivenTrack::resolve).
#pragma once

#include "penumbrascope/animation.hpp"
#include "penumbrascope/frontend/effect_options.hpp"
#include "penumbrascope/frontend/loaded_effect.hpp"
#include "penumbrascope/frontend/value_parsing.hpp"
#include "penumbrascope/host.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace penumbrascope::cli {

// True when `text` is written as keyframes rather than as one value (no
// plain value holds a ':').
bool isKeyframeText(std::string_view text);

// A key as given: a point's coordinates may be in percent of the layer.
struct GivenKey {
    int64_t frame = 0;
    ParsedValue value;
};

// One control's keys as given, ascending by frame.
struct GivenTrack {
    int control = -1;
    std::vector<GivenKey> keys;
    std::string where; // what messages about it name ("--light-source"); empty when parsed

    // True when some key waits for the layer's size.
    bool layerRelative() const;
    // The track for a layer of `width` x `height` (any size when no key is
    // in percent). False with a message naming the key's frame when a point
    // lands outside what a point holds.
    bool resolve(int32_t width, int32_t height, Track &track, std::string &error) const;
};

// Keyframes for `control`, sorted by frame. Returns false and sets `error`
// (without the option's name) on a malformed pair, a repeated frame or a
// value the control refuses. `otherChoices` as for parseControlValue.
bool parseKeyframes(const ControlInfo &control, std::string_view text, std::vector<GivenKey> &keys,
                    std::string &error, std::span<const std::string> otherChoices = {});

// A control that a keys file may animate.
struct KeyedControl {
    std::string option; // its option name without "--"
    int index = -1;     // into Effect::controls()
    ControlInfo control;
    std::vector<std::string> otherChoices;
};

// The tracks of a keys document, in the order of its entries. Returns false
// and sets `error` (without the file's name) when it is not such an object,
// names an unknown option or holds a malformed key.
bool parseKeysDocument(std::string_view json, std::span<const KeyedControl> controls,
                       std::vector<GivenTrack> &tracks, std::string &error);

// Reads and parses the keys file at `path`; errors name the file.
bool readKeysFile(const std::string &path, std::span<const KeyedControl> controls,
                  std::vector<GivenTrack> &tracks, std::string &error);

// The effect for frame `frame` of a shot: `effect` with `animation`'s values
// at that frame set on `copy`, or `effect` itself when nothing is animated.
// Keys in percent of the layer wait for the layer (applyLayerKeys). Null
// with a message naming the control when a value is refused.
const Effect *effectAtFrame(const Animation &animation, const Effect &effect, int64_t frame,
                            std::unique_ptr<Effect> &copy, std::string &error);

// Then, for a layer of `width` x `height`, sets on `effect` the values at
// `frame` of `tracks`, whose keys are in percent of the layer, interpolated
// with `mode`. False with a message naming the track (its `where`) when a
// key lands outside what its control holds.
bool applyLayerKeys(std::span<const GivenTrack> tracks, Interpolation mode, Effect &effect, int64_t frame,
                    int32_t width, int32_t height, std::string &error);

// A shot's keyframes as a front end's command line gives them.
struct ShotKeys {
    Animation animation; // tracks that hold for any layer, with the interpolation
    // Tracks with keys in percent of the layer, resolved for each frame's
    // layer (applyLayerKeys) with the animation's interpolation.
    std::vector<GivenTrack> layerTracks;
    bool empty() const { return animation.empty() && layerTracks.empty(); }
};

// The keyframes of the effect options written as FRAME:VALUE pairs in
// `texts` and of the keys file `keysFile` (when given; an option on the
// command line replaces the file's keys for its control), interpolated as
// `interpolate` says ("linear" or "smooth"). False with an error line that
// names the option ("--light-source: ...") or the file ("--keys: ...");
// such an error is a usage error.
bool shotKeys(const EffectOptionTexts &texts, const std::optional<std::string> &keysFile,
              std::string_view interpolate, const LoadedEffect &loaded, ShotKeys &keys, std::string &error);

// The effect for frame `frame` of a shot on a layer of `width` x `height`:
// `effect` with the animation's values at that frame, then the values of
// `layerValues` that wait for the layer and the keys in percent of the
// layer, set on `copy`; `effect` itself when nothing changes it. `notes`
// receives what --offset chose. Null with a message naming the control or
// the option when a value is refused.
const Effect *effectForFrame(const Effect &effect, const EffectSettings &layerValues, const ShotKeys &keys,
                             int64_t frame, int32_t width, int32_t height, std::unique_ptr<Effect> &copy,
                             std::vector<std::string> &notes, std::string &error);

} // namespace penumbrascope::cli
