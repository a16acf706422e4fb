// shot_keys_json.hpp - a shot's keyframes as the page sends and receives
// them: {"<control>": [{"frame": 1, "value": <as in values>}, ...], ...}.
//
// The page's keys are turned into the tool's keyframe text for each control
// ("1:100,-120 48:900,-120", every value written as the command line writes
// it) and read back by the tool's own parser. The preview then renders from
// exactly what the command it shows hands the tool, so a frame it shows is
// the tool's frame of that command.
#pragma once

#include <penumbrascope/frontend/keyframes.hpp>
#include <penumbrascope/host.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace penumbrascope::cli::preview {

// One animated control, as the command line gives it.
struct KeyedOption {
    int control = -1;
    std::string option; // "--light-source"
    std::string text;   // "1:100,-120 48:900,-120"
};

struct RequestKeys {
    ShotKeys keys;                    // for effectForFrame
    std::vector<KeyedOption> options; // in control order, for the command lines
    bool keyed(int control) const;
};

// Reads a request's "keys" object against `effect`'s controls (untranslated:
// they name the options), interpolated with `mode`. An error names the
// option as the tool does ("--opacity: at frame 48: 250 is outside the range
// 0 to 100"), or the control for a value of the wrong kind.
Status keysFromRequest(const Effect &effect, const nlohmann::json &keys, Interpolation mode,
                       RequestKeys &out);

// `keys` in the page's form, for a layer of `width` x `height` (keys in
// percent of the layer are given in its pixels).
nlohmann::json keysToJson(const Effect &effect, const ShotKeys &keys, int32_t width, int32_t height);

} // namespace penumbrascope::cli::preview
