// value_parsing.cpp - command-line value texts to control values.
#include "penumbrascope/frontend/value_parsing.hpp"
#include "css_colours.hpp"
#include "penumbrascope/frontend/option_names.hpp"
#include "penumbrascope/frontend/option_parser.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace penumbrascope::cli {
namespace {

// Points are held as 16.16 fixed point by the module.
constexpr double kPointMin = -32768.0;
constexpr double kPointMax = 32767.0;

std::string rangeText(double lo, double hi) {
    return "the range " + formatNumber(lo) + " to " + formatNumber(hi);
}

std::string lowerWords(std::string_view text) {
    return optionNameFromText(text);
}

// "50%" -> 50 with `percent` set; "50" -> 50.
bool parseMaybePercent(std::string_view text, double &value, bool &percent) {
    const std::string_view t = trimmed(text);
    percent = !t.empty() && t.back() == '%';
    return parseNumber(percent ? t.substr(0, t.size() - 1) : t, value);
}

bool parseSlider(const ControlInfo &control, std::string_view text, ParsedValue &parsed, std::string &error) {
    double shown = 0;
    bool percent = false;
    if (!parseMaybePercent(text, shown, percent)) {
        error = quotedValue(text) + " is not a number";
        return false;
    }
    if (percent && !control.percent) {
        error = quotedValue(text) + " is not a number (this control is not a percentage)";
        return false;
    }
    const double scale = displayScale(control);
    const double lo = control.validMin * scale, hi = control.validMax * scale;
    if (shown < lo || shown > hi) {
        // The text as given: a rounded number could look inside the range.
        error = echoedValue(trimmed(text)) + " is outside " + rangeText(lo, hi);
        return false;
    }
    // "--opacity 0.5", written as a fraction out of habit, is half a percent.
    if (control.percent && !percent && shown > 0 && shown <= 1) {
        const std::string given = formatNumber(shown);
        parsed.warning = given + " means " + given + " %; did you mean " + formatNumber(shown * 100) +
                         "? (write " + given + "% to keep it without this warning)";
    }
    parsed.value = shown / scale;
    return true;
}

bool parsePoint(std::string_view text, ParsedValue &parsed, std::string &error) {
    const size_t comma = text.find(',');
    Point p;
    bool xPercent = false, yPercent = false;
    if (comma == std::string_view::npos || !parseMaybePercent(text.substr(0, comma), p.x, xPercent) ||
        !parseMaybePercent(text.substr(comma + 1), p.y, yPercent)) {
        error = "malformed point " + quotedValue(text) + ": expected X,Y (pixels, or percent of the layer)";
        return false;
    }
    for (const auto &[v, percent] : {std::pair{p.x, xPercent}, std::pair{p.y, yPercent}}) {
        if (!percent && (v < kPointMin || v > kPointMax)) {
            error = formatNumber(v) + " is outside " + rangeText(kPointMin, kPointMax);
            return false;
        }
        // Far beyond any layer a point can reach; keeps the arithmetic finite.
        if (percent && std::fabs(v) > 1e6) {
            error = formatNumber(v) + "% is further from the layer than a point can lie";
            return false;
        }
    }
    parsed.value = p;
    parsed.xPercent = xPercent;
    parsed.yPercent = yPercent;
    return true;
}

bool parsePopup(const ControlInfo &control, std::string_view text, ParsedValue &parsed, std::string &error,
                std::span<const std::string> otherChoices) {
    const std::string wanted = lowerWords(text);
    for (size_t i = 0; i < control.choices.size(); ++i) {
        const bool other = i < otherChoices.size() && lowerWords(otherChoices[i]) == wanted;
        if (lowerWords(control.choices[i]) == wanted || other) {
            parsed.value = static_cast<int>(i + 1);
            return true;
        }
    }
    int number = 0;
    const std::string_view t = trimmed(text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) {
        if (number >= 1 && static_cast<size_t>(number) <= control.choices.size()) {
            parsed.value = number;
            return true;
        }
    }
    std::string list;
    for (size_t i = 0; i < control.choices.size(); ++i) {
        list += (i ? ", " : "") + lowerWords(control.choices[i]);
    }
    error = "unknown choice " + quotedValue(text) + ": expected one of " + list + " (or 1 to " +
            std::to_string(control.choices.size()) + ")";
    return false;
}

// Not through lowerWords, which drops dashes: "-1" is no "1".
bool parseCheckbox(std::string_view text, ParsedValue &parsed, std::string &error) {
    const std::optional<bool> on = parseSwitch(text);
    if (!on) {
        error = "expected on or off, not " + quotedValue(text);
        return false;
    }
    parsed.value = *on;
    return true;
}

bool hexDigits(std::string_view t, size_t digitsPerChannel, Color &color) {
    uint8_t channels[3];
    for (size_t i = 0; i < 3; ++i) {
        const std::string_view digits = t.substr(i * digitsPerChannel, digitsPerChannel);
        unsigned v = 0;
        for (char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        channels[i] = static_cast<uint8_t>(digitsPerChannel == 1 ? v * 17 : v);
    }
    color = {channels[0], channels[1], channels[2]};
    return true;
}

// "rgb(255, 128, 0)", "rgb(100%, 50%, 0%)" or "rgb(255 128 0)".
bool functionalColour(std::string_view t, Color &color) {
    if (t.size() < 5 || lowerWords(t.substr(0, 4)) != "rgb(" || t.back() != ')') {
        return false;
    }
    std::string_view rest = t.substr(4, t.size() - 5);
    const bool commas = rest.find(',') != std::string_view::npos;
    uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        rest = trimmed(rest);
        size_t end = commas ? rest.find(',') : rest.find_first_of(" \t");
        if (i == 2) {
            end = rest.size();
        }
        if (end == std::string_view::npos) {
            return false;
        }
        double v = 0;
        bool percent = false;
        if (!parseMaybePercent(rest.substr(0, end), v, percent)) {
            return false;
        }
        const double full = percent ? 100.0 : 255.0;
        if (v < 0 || v > full) {
            return false;
        }
        channels[i] = static_cast<uint8_t>(std::lround(v / full * 255.0));
        rest.remove_prefix(std::min(rest.size(), end + 1));
    }
    color = {channels[0], channels[1], channels[2]};
    return true;
}

} // namespace

bool checkRange(const ControlInfo &control, const ControlValue &value, std::string &error) {
    if (const double *v = std::get_if<double>(&value); v && control.type == ControlType::Slider) {
        if (!(*v >= control.validMin && *v <= control.validMax)) {
            const double scale = displayScale(control);
            error = formatNumber(*v * scale) + " is outside " +
                    rangeText(control.validMin * scale, control.validMax * scale);
            return false;
        }
    } else if (const Point *p = std::get_if<Point>(&value)) {
        for (double v : {p->x, p->y}) {
            if (!(v >= kPointMin && v <= kPointMax)) {
                error = formatNumber(v) + " is outside " + rangeText(kPointMin, kPointMax);
                return false;
            }
        }
    }
    return true;
}

bool ParsedValue::resolve(int32_t width, int32_t height, ControlValue &out, std::string &error) const {
    const Point *p = std::get_if<Point>(&value);
    if (p == nullptr || !layerRelative()) {
        out = value;
        return true;
    }
    // As the host reads a point's declared default.
    const Point pixels{xPercent ? p->x * 0.01 * width : p->x, yPercent ? p->y * 0.01 * height : p->y};
    for (double v : {pixels.x, pixels.y}) {
        if (v < kPointMin || v > kPointMax) {
            error = text(ControlInfo{}) + " is " + formatNumber(pixels.x) + "," + formatNumber(pixels.y) +
                    " in a layer of " + std::to_string(width) + " x " + std::to_string(height) +
                    ", outside " + rangeText(kPointMin, kPointMax);
            return false;
        }
    }
    out = pixels;
    return true;
}

std::string ParsedValue::text(const ControlInfo &control) const {
    if (const Point *p = std::get_if<Point>(&value)) {
        return formatNumber(p->x) + (xPercent ? "%" : "") + "," + formatNumber(p->y) + (yPercent ? "%" : "");
    }
    return valueText(control, value);
}

bool parseNumber(std::string_view text, double &value) {
    const std::string_view t = trimmed(text);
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
    const std::string_view t = trimmed(text);
    std::string name(t);
    for (char &c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (const std::optional<Color> named = cssColour(name)) {
        color = *named;
        return true;
    }
    if (functionalColour(t, color)) {
        return true;
    }
    const bool hash = !t.empty() && t.front() == '#';
    const std::string_view digits = hash ? t.substr(1) : t;
    if (digits.size() == 6) {
        return hexDigits(digits, 2, color);
    }
    // Three digits only after "#": "fab" could as well be a misspelt name.
    return hash && digits.size() == 3 && hexDigits(digits, 1, color);
}

bool parseValue(const ControlInfo &control, std::string_view text, ParsedValue &parsed, std::string &error,
                std::span<const std::string> otherChoices) {
    parsed = {};
    switch (control.type) {
    case ControlType::Slider:
        return parseSlider(control, text, parsed, error);
    case ControlType::Point:
        return parsePoint(text, parsed, error);
    case ControlType::Popup:
        return parsePopup(control, text, parsed, error, otherChoices);
    case ControlType::Checkbox:
        return parseCheckbox(text, parsed, error);
    case ControlType::Color: {
        Color c;
        if (!parseColor(text, c)) {
            error = "malformed colour " + quotedValue(text) +
                    ": expected #RRGGBB, #RGB, rgb(R, G, B) or a CSS colour name";
            return false;
        }
        parsed.value = c;
        return true;
    }
    }
    error = "unknown control type";
    return false;
}

bool parseControlValue(const ControlInfo &control, std::string_view text, ControlValue &value,
                       std::string &error, std::span<const std::string> otherChoices) {
    ParsedValue parsed;
    if (!parseValue(control, text, parsed, error, otherChoices)) {
        return false;
    }
    if (parsed.layerRelative()) {
        error = "a point in percent of the layer (" + parsed.text(control) + ") needs the layer's size";
        return false;
    }
    value = parsed.value;
    return true;
}

} // namespace penumbrascope::cli
