// value_parsing.hpp - turn the text of a command-line value into a control
// value, in the units the control shows.
//
// Sliders take a number as shown ("--opacity 50" is 0.5, "--softness 15" is
// 15), a percentage slider also with "%" ("--opacity 50%"), and must lie in
// the control's valid range; points take "X,Y" in the layer's pixels, either
// coordinate also in percent of the layer ("50%,10%"); colours "#RRGGBB",
// "RRGGBB", "#RGB", "rgb(R, G, B)" (0 to 255 or percentages) or a CSS colour
// name; popups a choice's text in any case, with spaces, "-" or "_" between
// words, or its number counted from 1; checkboxes on/off, true/false, yes/no
// or 1/0.
#pragma once

#include "penumbrascope/host.hpp"

#include <span>
#include <string>
#include <string_view>

namespace penumbrascope::cli {

struct ParsedValue {
    // The value; for a point with a coordinate in percent, that coordinate
    // holds the percentage.
    ControlValue value;
    bool xPercent = false, yPercent = false;
    // Something the user should hear about a value that is taken as given
    // (a percentage between 0 and 1 that may have been meant as a fraction).
    std::string warning;

    // True when the value depends on the layer's size.
    bool layerRelative() const { return xPercent || yPercent; }
    // The value for a layer of `width` x `height`: percentages of the layer
    // become pixels (as the host reads a point's default). False when the
    // point lands outside what a point holds.
    bool resolve(int32_t width, int32_t height, ControlValue &out, std::string &error) const;
    // The value as it was meant: "50%,10%", "-40,12".
    std::string text(const ControlInfo &control) const;
};

// Returns false and sets `error` (a message without the option's name, e.g.
// "150 is outside the range 0 to 100") when the text is not a valid value.
// `otherChoices` are further names accepted for a popup's choices, in the
// same order (e.g. the untranslated texts when `control` is translated).
bool parseValue(const ControlInfo &control, std::string_view text, ParsedValue &parsed, std::string &error,
                std::span<const std::string> otherChoices = {});

// The same for callers without a layer: a point in percent of the layer is
// refused; warnings are dropped.
bool parseControlValue(const ControlInfo &control, std::string_view text, ControlValue &value,
                       std::string &error, std::span<const std::string> otherChoices = {});

// Whether `value`, in the units the control stores, lies in the range the
// command line takes for it; false with the message a typed value outside
// it gets ("250 is outside the range 0 to 100" for an opacity of 2.5). For
// front ends whose values come as numbers rather than texts.
bool checkRange(const ControlInfo &control, const ControlValue &value, std::string &error);

// Parts of the above, for other callers.
bool parseNumber(std::string_view text, double &value);
bool parseColor(std::string_view text, Color &color);

} // namespace penumbrascope::cli
