// command_line.cpp - builds the render command line for the preview's
// current values: one option per changed control, named after the control.
#include "command_line.hpp"

#include "control_json.hpp"

#include <cctype>
#include <cstdio>

namespace penumbrascope::cli::preview {
namespace {

std::string shellQuote(const std::string &text) {
    bool plain = !text.empty();
    for (const unsigned char c : text)
        if (!std::isalnum(c) &&
            std::string_view("_./:=%+-,#@").find(static_cast<char>(c)) == std::string_view::npos)
            plain = false;
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "Projection Distance" -> "--projection-distance".
std::string optionName(const ControlInfo &control) {
    std::string name = "--";
    for (const unsigned char c : controlKey(control)) {
        if (std::isalnum(c))
            name += static_cast<char>(std::tolower(c));
        else if (name.back() != '-')
            name += '-';
    }
    while (name.size() > 2 && name.back() == '-')
        name.pop_back();
    return name;
}

std::string number(double value, int precision) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", precision < 0 ? 0 : (precision > 6 ? 6 : precision), value);
    return text;
}

// The option's value as a user types it: percentages as shown (50 for 0.5).
std::string valueText(const ControlInfo &control, const ControlValue &value) {
    switch (control.type) {
    case ControlType::Slider:
        return control.percent ? number(std::get<double>(value) * 100.0, control.precision + 2)
                               : number(std::get<double>(value), control.precision + 2);
    case ControlType::Point: {
        const Point p = std::get<Point>(value);
        return number(p.x, 2) + "," + number(p.y, 2);
    }
    case ControlType::Color:
        return valueToJson(value).get<std::string>();
    case ControlType::Popup: {
        const int choice = std::get<int>(value);
        return choice >= 1 && static_cast<size_t>(choice) <= control.choices.size()
                   ? control.choices[choice - 1]
                   : std::to_string(choice);
    }
    case ControlType::Checkbox:
        return {};
    }
    return {};
}

} // namespace

std::string equivalentCommand(const Effect &effect, const Effect &defaults, const std::string &commandName,
                              const std::string &inputPath, const std::string &outputPath) {
    std::string command = commandName + " render " + shellQuote(inputPath) + " -o " + shellQuote(outputPath);
    const auto &controls = effect.controls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlValue value = effect.value(static_cast<int>(i));
        if (value == defaults.value(static_cast<int>(i)))
            continue;
        const ControlInfo &control = controls[i];
        if (control.type == ControlType::Checkbox) {
            command += " " + optionName(control) + (std::get<bool>(value) ? "" : "=false");
            continue;
        }
        command += " " + optionName(control) + " " + shellQuote(valueText(control, value));
    }
    return command;
}

} // namespace penumbrascope::cli::preview
