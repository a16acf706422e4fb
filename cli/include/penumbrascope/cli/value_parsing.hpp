// value_parsing.hpp - turn the text of a command-line value into a control
// value, in the units the control shows.
//
// Sliders take a number as shown ("--opacity 50" is 0.5, "--softness 15" is
// 15) and must lie in the control's valid range; points take "X,Y" in the
// layer's pixels; colours "#RRGGBB" or "RRGGBB"; popups a choice's text in
// any case, with spaces, "-" or "_" between words, or its number counted
// from 1; checkboxes on/off, true/false, yes/no or 1/0.
#pragma once

#include "penumbrascope/host.hpp"

#include <span>
#include <string>
#include <string_view>

namespace penumbrascope::cli {

// Returns false and sets `error` (a message without the option's name, e.g.
// "150 is outside the range 0 to 100") when the text is not a valid value.
// `otherChoices` are further names accepted for a popup's choices, in the
// same order (e.g. the untranslated texts when `control` is translated).
bool parseControlValue(const ControlInfo &control, std::string_view text, ControlValue &value,
                       std::string &error, std::span<const std::string> otherChoices = {});

// Parts of the above, for other callers.
bool parseNumber(std::string_view text, double &value);
bool parseColor(std::string_view text, Color &color);

} // namespace penumbrascope::cli
