// control_json.hpp - the effect's controls and their values as JSON.
//
// The page learns the controls from controlsToJson and sends values back as
// one object keyed by controlKey: sliders as numbers in stored units, check
// boxes as booleans, popups as the choice counted from 1, colours as
// "#rrggbb" and points as {"x", "y"} in the layer's pixels.
#pragma once

#include <penumbrascope/host.hpp>

#include <nlohmann/json.hpp>

#include <string>

namespace penumbrascope::cli::preview {

// The name a request uses for a control: its display name, or its check box
// label when the name is blank.
std::string controlKey(const ControlInfo &control);

// The value of control `index` in the units a request uses: a point that was
// never set holds its default in percent of the layer, and is turned into
// the layer's pixels here.
ControlValue requestValue(const Effect &effect, int index, int layerWidth, int layerHeight);

// Every control with its type, ranges, choices, default, current value and
// enabled state, in declaration order, for a layer of the given size.
nlohmann::json controlsToJson(const Effect &effect, int layerWidth, int layerHeight);

// The JSON form of one value.
nlohmann::json valueToJson(const ControlValue &value);

// The host's value for `control` from its JSON form; false with why not
// ("expects a number") otherwise.
bool valueFromJson(const ControlInfo &control, const nlohmann::json &value, ControlValue &out,
                   std::string &why);

// Sets the controls named in `values` (an object) on `effect`, in declaration
// order, so that a popup that enables another control is set before it.
// Unknown names, values of the wrong kind and out-of-range values are
// errors with a one-line message naming the control once (an out-of-range
// one as the tool words it: "Opacity: 250 is outside the range 0 to 100");
// controls not named keep their values. Nothing is ever clamped.
Status applyValues(Effect &effect, const nlohmann::json &values);

} // namespace penumbrascope::cli::preview
