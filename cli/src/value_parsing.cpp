// value_parsing.cpp - command-line value texts to control values.
#include "penumbrascope/cli/value_parsing.hpp"
#include "penumbrascope/cli/option_names.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace penumbrascope::cli {
namespace {

// Points are held as 16.16 fixed point by the module.
constexpr double kPointMin = -32768.0;
constexpr double kPointMax = 32767.0;

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out += text;
    out += '"';
    return out;
}

std::string rangeText(double lo, double hi) {
    return "the range " + formatNumber(lo) + " to " + formatNumber(hi);
}

std::string lowerWords(std::string_view text) {
    return optionNameFromText(text);
}

bool parseSlider(const ControlInfo &control, std::string_view text, ControlValue &value, std::string &error) {
    double shown = 0;
    if (!parseNumber(text, shown)) {
        error = quoted(text) + " is not a number";
        return false;
    }
    const double scale = displayScale(control);
    const double lo = control.validMin * scale, hi = control.validMax * scale;
    if (shown < lo || shown > hi) {
        error = formatNumber(shown) + " is outside " + rangeText(lo, hi);
        return false;
    }
    value = shown / scale;
    return true;
}

bool parsePoint(std::string_view text, ControlValue &value, std::string &error) {
    const size_t comma = text.find(',');
    Point p;
    if (comma == std::string_view::npos || !parseNumber(text.substr(0, comma), p.x) ||
        !parseNumber(text.substr(comma + 1), p.y)) {
        error = "malformed point " + quoted(text) + ": expected X,Y";
        return false;
    }
    for (double v : {p.x, p.y}) {
        if (v < kPointMin || v > kPointMax) {
            error = formatNumber(v) + " is outside " + rangeText(kPointMin, kPointMax);
            return false;
        }
    }
    value = p;
    return true;
}

bool parsePopup(const ControlInfo &control, std::string_view text, ControlValue &value, std::string &error,
                std::span<const std::string> otherChoices) {
    const std::string wanted = lowerWords(text);
    for (size_t i = 0; i < control.choices.size(); ++i) {
        const bool other = i < otherChoices.size() && lowerWords(otherChoices[i]) == wanted;
        if (lowerWords(control.choices[i]) == wanted || other) {
            value = static_cast<int>(i + 1);
            return true;
        }
    }
    int number = 0;
    const std::string_view t = trim(text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) {
        if (number >= 1 && static_cast<size_t>(number) <= control.choices.size()) {
            value = number;
            return true;
        }
    }
    std::string list;
    for (size_t i = 0; i < control.choices.size(); ++i) {
        list += (i ? ", " : "") + lowerWords(control.choices[i]);
    }
    error = "unknown choice " + quoted(text) + ": expected one of " + list + " (or 1 to " +
            std::to_string(control.choices.size()) + ")";
    return false;
}

bool parseCheckbox(std::string_view text, ControlValue &value, std::string &error) {
    const std::string t = lowerWords(text);
    if (t == "on" || t == "true" || t == "yes" || t == "1") {
        value = true;
        return true;
    }
    if (t == "off" || t == "false" || t == "no" || t == "0") {
        value = false;
        return true;
    }
    error = "expected on or off, not " + quoted(text);
    return false;
}

} // namespace

bool parseNumber(std::string_view text, double &value) {
    const std::string_view t = trim(text);
    if (t.empty()) {
        return false;
    }
    // from_chars does not take a leading '+'.
    const char *begin = t.data() + (t.front() == '+' && t.size() > 1 && t[1] != '-' ? 1 : 0);
    const char *end = t.data() + t.size();
    double v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

bool parseColor(std::string_view text, Color &color) {
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '#') {
        t.remove_prefix(1);
    }
    if (t.size() != 6) {
        return false;
    }
    uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        const std::string_view pair = t.substr(static_cast<size_t>(i) * 2, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            return false;
        }
        unsigned v = 0;
        std::from_chars(pair.data(), pair.data() + 2, v, 16);
        channels[i] = static_cast<uint8_t>(v);
    }
    color = {channels[0], channels[1], channels[2]};
    return true;
}

bool parseControlValue(const ControlInfo &control, std::string_view text, ControlValue &value,
                       std::string &error, std::span<const std::string> otherChoices) {
    switch (control.type) {
    case ControlType::Slider:
        return parseSlider(control, text, value, error);
    case ControlType::Point:
        return parsePoint(text, value, error);
    case ControlType::Popup:
        return parsePopup(control, text, value, error, otherChoices);
    case ControlType::Checkbox:
        return parseCheckbox(text, value, error);
    case ControlType::Color: {
        Color c;
        if (!parseColor(text, c)) {
            error = "malformed colour " + quoted(text) + ": expected #RRGGBB";
            return false;
        }
        value = c;
        return true;
    }
    }
    error = "unknown control type";
    return false;
}

} // namespace penumbrascope::cli
