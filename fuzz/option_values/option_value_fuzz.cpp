// option_value_fuzz.cpp - fuzz target: the tool's option value parsing.
//
// The first byte picks a control like one the module declares (sliders with
// plain and percent ranges, a point, a colour, a popup, a checkbox); the
// rest is the value's text. An accepted value must be of the control's kind
// and, for sliders, finite and within the valid range; a refused one must
// say why.
#include "penumbrascope/cli/value_parsing.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace penumbrascope;

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "option_value_fuzz: %s\n", what);
        std::abort();
    }
}

ControlInfo control(uint8_t pick) {
    ControlInfo c;
    switch (pick % 7) {
    case 0: // "Opacity"
        c.type = ControlType::Slider, c.validMin = 0, c.validMax = 1, c.percent = true, c.defaultValue = 0.5;
        break;
    case 1: // "Projection Distance"
        c.type = ControlType::Slider, c.validMin = 0, c.validMax = 100, c.defaultValue = 10.0;
        break;
    case 2: // "Color Influence"
        c.type = ControlType::Slider, c.validMin = 0, c.validMax = 2, c.percent = true, c.defaultValue = 1.0;
        break;
    case 3:
        c.type = ControlType::Point, c.defaultValue = Point{25, 25};
        break;
    case 4:
        c.type = ControlType::Color, c.defaultValue = Color{};
        break;
    case 5:
        c.type = ControlType::Popup, c.choices = {"Regular", "Glass Edge"}, c.defaultValue = 1;
        break;
    default:
        c.type = ControlType::Checkbox, c.defaultValue = false;
        break;
    }
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const ControlInfo c = control(data[0]);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ControlValue value;
    std::string error;
    const std::string others[] = {"Normal", "Glass"};
    if (!cli::parseControlValue(c, text, value, error, others)) {
        require(!error.empty(), "a refused value without a message");
        return 0;
    }
    switch (c.type) {
    case ControlType::Slider: {
        require(std::holds_alternative<double>(value), "a slider value that is not a number");
        double v = std::get<double>(value);
        require(std::isfinite(v) && v >= c.validMin && v <= c.validMax, "a slider value outside its range");
        break;
    }
    case ControlType::Point: {
        require(std::holds_alternative<Point>(value), "a point value that is not a point");
        Point p = std::get<Point>(value);
        require(std::isfinite(p.x) && std::isfinite(p.y), "a point that is not finite");
        break;
    }
    case ControlType::Color:
        require(std::holds_alternative<Color>(value), "a colour value that is not a colour");
        break;
    case ControlType::Popup: {
        require(std::holds_alternative<int>(value), "a choice that is not a number");
        int v = std::get<int>(value);
        require(v >= 1 && v <= int(c.choices.size()), "a choice outside the list");
        break;
    }
    case ControlType::Checkbox:
        require(std::holds_alternative<bool>(value), "a checkbox value that is not on or off");
        break;
    }
    double number = 0;
    if (cli::parseNumber(text, number))
        require(std::isfinite(number), "a number that is not finite");
    return 0;
}
