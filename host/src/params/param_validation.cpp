// param_validation.cpp - the checks on a parameter record from the module.
//
// Texts that the record points to are read with a bound, so a missing
// terminator is an error and never a read past the text.
#include "params/param_store.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace penumbrascope::host {

namespace {

constexpr size_t kMaxTextBytes = 4096;

std::string fixedText(Fixed f) {
    std::string s = std::to_string(f / 65536.0);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.ends_with('.'))
        s.pop_back();
    return s;
}

bool boundedText(const char *p, std::string &out) {
    if (p == nullptr) {
        out.clear();
        return true;
    }
    size_t n = strnlen(p, kMaxTextBytes + 1);
    if (n > kMaxTextBytes)
        return false;
    out.assign(p, n);
    return true;
}

} // namespace

bool validateParam(const ParamRecord &r, std::string &text, std::string &error) {
    text.clear();
    const void *end = std::memchr(r.name, '\0', sizeof r.name);
    if (end == nullptr) {
        error = "parameter " + std::to_string(r.id) + ": its name is not terminated within " +
                std::to_string(sizeof r.name) + " bytes";
        return false;
    }
    std::string who = "parameter " + std::to_string(r.id) + " \"" + std::string(r.name) + "\"";

    switch (r.type) {
    case PARAM_FIXED_SLIDER: {
        const ParamSlider &s = r.u.slider;
        if (s.validMin > s.validMax || s.sliderMin > s.sliderMax) {
            error = who + ": its minimum lies above its maximum";
            return false;
        }
        if (s.defaultValue < s.validMin || s.defaultValue > s.validMax || s.value < s.validMin ||
            s.value > s.validMax) {
            error = who + ": its default or value lies outside its range " + fixedText(s.validMin) + " to " +
                    fixedText(s.validMax);
            return false;
        }
        return true;
    }
    case PARAM_CHECKBOX: {
        const ParamCheckbox &c = r.u.checkbox;
        if (c.defaultValue > 1 || (c.value != 0 && c.value != 1)) {
            error = who + ": a checkbox's default and value must be 0 or 1";
            return false;
        }
        if (!boundedText(c.label, text)) {
            error = who + ": its label is not terminated within " + std::to_string(kMaxTextBytes) + " bytes";
            return false;
        }
        return true;
    }
    case PARAM_COLOR:
    case PARAM_POINT:
        return true;
    case PARAM_POPUP: {
        const ParamPopup &p = r.u.popup;
        if (p.choices == nullptr) {
            error = who + ": a popup needs its choices";
            return false;
        }
        if (!boundedText(p.choices, text)) {
            error =
                who + ": its choices are not terminated within " + std::to_string(kMaxTextBytes) + " bytes";
            return false;
        }
        long count = 1 + static_cast<long>(std::count(text.begin(), text.end(), '|'));
        if (p.choiceCount != count) {
            error = who + ": it declares " + std::to_string(p.choiceCount) + " choices but its text \"" +
                    text + "\" holds " + std::to_string(count);
            return false;
        }
        if (p.defaultValue < 1 || p.defaultValue > p.choiceCount || p.value < 1 || p.value > p.choiceCount) {
            error = who + ": its default or value is not a choice from 1 to " + std::to_string(p.choiceCount);
            return false;
        }
        return true;
    }
    default:
        error = who + ": unknown parameter type " + std::to_string(r.type);
        return false;
    }
}

} // namespace penumbrascope::host
