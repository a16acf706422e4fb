// control_json.cpp - converts controls and values between the host's types
// and the JSON that the preview page exchanges with the server.
#include "control_json.hpp"

#include <penumbrascope/frontend/option_names.hpp>
#include <penumbrascope/frontend/terminal_text.hpp>
#include <penumbrascope/frontend/value_parsing.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace penumbrascope::cli::preview {
namespace {

using nlohmann::json;

const char *typeName(ControlType type) {
    switch (type) {
    case ControlType::Slider:
        return "slider";
    case ControlType::Checkbox:
        return "checkbox";
    case ControlType::Color:
        return "color";
    case ControlType::Point:
        return "point";
    case ControlType::Popup:
        return "popup";
    }
    return "unknown";
}

bool finiteNumber(const json &value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// Converts the JSON for one control into the host's value, or explains why not.
bool toControlValue(const ControlInfo &control, const json &value, ControlValue &out, std::string &why) {
    switch (control.type) {
    case ControlType::Slider:
        if (!finiteNumber(value)) {
            why = "expects a number";
            return false;
        }
        out = value.get<double>();
        return true;
    case ControlType::Checkbox:
        if (!value.is_boolean()) {
            why = "expects true or false";
            return false;
        }
        out = value.get<bool>();
        return true;
    case ControlType::Popup: {
        const bool whole = value.is_number_integer();
        if (!whole || value.get<int64_t>() < 1 ||
            value.get<int64_t>() > static_cast<int64_t>(control.choices.size())) {
            why = "expects a choice from 1 to " + std::to_string(control.choices.size());
            return false;
        }
        out = static_cast<int>(value.get<int64_t>());
        return true;
    }
    case ControlType::Color: {
        Color color;
        if (!value.is_string() || !cli::parseColor(value.get<std::string>(), color)) {
            why = "expects a colour as \"#rrggbb\"";
            return false;
        }
        out = color;
        return true;
    }
    case ControlType::Point:
        if (!value.is_object() || !value.contains("x") || !value.contains("y") || !finiteNumber(value["x"]) ||
            !finiteNumber(value["y"])) {
            why = "expects a point as {\"x\": number, \"y\": number}";
            return false;
        }
        out = Point{value["x"].get<double>(), value["y"].get<double>()};
        return true;
    }
    why = "has a type the preview does not know";
    return false;
}

} // namespace

bool valueFromJson(const ControlInfo &control, const json &value, ControlValue &out, std::string &why) {
    return toControlValue(control, value, out, why);
}

std::string controlKey(const ControlInfo &control) {
    return controlName(control);
}

json valueToJson(const ControlValue &value) {
    return std::visit(
        [](const auto &v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Color>)
                return hexColorText(v);
            else if constexpr (std::is_same_v<T, Point>)
                return json{{"x", v.x}, {"y", v.y}};
            else
                return v;
        },
        value);
}

ControlValue requestValue(const Effect &effect, int index, int layerWidth, int layerHeight) {
    ControlValue value = effect.value(index);
    if (Point *point = std::get_if<Point>(&value); point && !effect.isSet(index))
        *point = {point->x * 0.01 * layerWidth, point->y * 0.01 * layerHeight};
    return value;
}

json controlsToJson(const Effect &effect, int layerWidth, int layerHeight) {
    json list = json::array();
    const auto &controls = effect.controls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlInfo &control = controls[i];
        json entry = {
            {"key", controlKey(control)},
            {"index", control.index},
            {"type", typeName(control.type)},
            {"name", control.name},
            {"label", control.label},
            {"enabled", control.enabled},
            {"supervised", control.supervised},
            {"default", valueToJson(control.defaultValue)},
            {"value", valueToJson(requestValue(effect, static_cast<int>(i), layerWidth, layerHeight))},
        };
        if (const Point *point = std::get_if<Point>(&control.defaultValue)) // declared in percent
            entry["default"] =
                valueToJson(Point{point->x * 0.01 * layerWidth, point->y * 0.01 * layerHeight});
        if (control.type == ControlType::Slider) {
            entry["validMin"] = control.validMin;
            entry["validMax"] = control.validMax;
            entry["sliderMin"] = control.sliderMin;
            entry["sliderMax"] = control.sliderMax;
            entry["precision"] = control.precision;
            entry["percent"] = control.percent;
            entry["unit"] = control.percent ? "%" : "";
        } else if (control.type == ControlType::Point) {
            entry["unit"] = "px";
        } else if (control.type == ControlType::Popup) {
            entry["choices"] = control.choices;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

Status applyValues(Effect &effect, const json &values) {
    if (!values.is_object())
        return Status::error(1, "\"values\" must be an object of control names and values");
    const auto &controls = effect.controls();
    std::set<std::string> known;
    for (const ControlInfo &control : controls)
        known.insert(controlKey(control));
    for (const auto &item : values.items())
        if (!known.count(item.key()))
            return Status::error(1, "unknown control " + quotedValue(item.key()));

    for (size_t i = 0; i < controls.size(); ++i) {
        const std::string key = controlKey(controls[i]);
        const auto found = values.find(key);
        if (found == values.end())
            continue;
        ControlValue value;
        std::string why;
        if (!toControlValue(controls[i], *found, value, why))
            return Status::error(1, "\"" + key + "\" " + why);
        // Refused as the tool refuses the typed value, under the control's
        // name instead of its option's.
        if (!checkRange(controls[i], value, why))
            return Status::error(1, key + ": " + why);
        Status status = effect.setValue(static_cast<int>(i), value);
        if (!status) // the host's message names the control already
            return Status::error(status.code, status.message);
    }
    return {};
}

} // namespace penumbrascope::cli::preview
