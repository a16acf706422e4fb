// shot_keys_json.cpp - the page's keys through the tool's keyframe text and
// parser, and the command line's keys back into the page's form.
#include "shot_keys_json.hpp"

#include "control_json.hpp"

#include <penumbrascope/frontend/frame_list.hpp>
#include <penumbrascope/frontend/option_names.hpp>
#include <penumbrascope/frontend/terminal_text.hpp>

#include <algorithm>

namespace penumbrascope::cli::preview {
namespace {

using nlohmann::json;

// A key's value as the command line writes it alone ("80", "0.5%",
// "100,-120", "glass-edge", "on").
std::string keyValueText(const ControlInfo &control, const ControlValue &value) {
    const ControlValue shortest = shortestEquivalent(control, value);
    const auto words = commandLineArguments(control, optionName(control), shortest);
    return words.size() == 2 ? words[1] : valueText(control, shortest);
}

// The keys of one control from the page's list, as keyframe text.
Status keyframeTextFrom(const ControlInfo &control, const json &list, std::string &text) {
    std::string name = controlKey(control);
    name.insert(name.begin(), '"');
    name.push_back('"');
    if (!list.is_array() || list.empty())
        return Status::error(1, "the keys of " + name + " must be a list of {\"frame\", \"value\"} objects");
    // In frame order, as the tool keeps them (a repeated frame is its error).
    std::vector<std::pair<int64_t, std::string>> pairs;
    for (const json &key : list) {
        if (!key.is_object() || !key.contains("frame") || !key.contains("value"))
            return Status::error(1,
                                 "the keys of " + name + " must be a list of {\"frame\", \"value\"} objects");
        const json &frame = key["frame"];
        if (!frame.is_number_integer() || frame.get<int64_t>() < 0 || frame.get<int64_t>() > kMaxFrame)
            return Status::error(1, "a key of " + name + " has a frame that is not a frame number (0 to " +
                                        std::to_string(kMaxFrame) + ")");
        ControlValue value;
        std::string why;
        if (!valueFromJson(control, key["value"], value, why))
            return Status::error(1, "a key of " + name + " " + why);
        pairs.emplace_back(frame.get<int64_t>(), keyValueText(control, value));
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    text.clear();
    for (const auto &[frame, value] : pairs) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(frame) + ":" + value;
    }
    return {};
}

json keyList(const std::vector<Key> &keys) {
    json list = json::array();
    for (const Key &key : keys)
        list.push_back(json{{"frame", key.frame}, {"value", valueToJson(key.value)}});
    return list;
}

} // namespace

bool RequestKeys::keyed(int control) const {
    return std::any_of(options.begin(), options.end(),
                       [control](const KeyedOption &o) { return o.control == control; });
}

Status keysFromRequest(const Effect &effect, const json &keys, Interpolation mode, RequestKeys &out) {
    out = RequestKeys{};
    out.keys.animation.setInterpolation(mode);
    if (!keys.is_object())
        return Status::error(1, "\"keys\" must be an object of control names and their keys");
    const auto &controls = effect.controls();
    for (const auto &item : keys.items()) {
        const bool known = std::any_of(controls.begin(), controls.end(),
                                       [&](const ControlInfo &c) { return controlKey(c) == item.key(); });
        if (!known)
            return Status::error(1, "unknown control " + quotedValue(item.key()));
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        const auto found = keys.find(controlKey(controls[i]));
        if (found == keys.end())
            continue;
        KeyedOption keyed{static_cast<int>(i), "--" + optionName(controls[i]), {}};
        if (Status status = keyframeTextFrom(controls[i], *found, keyed.text); !status)
            return status;
        // Read back as the tool reads the command line's keys.
        GivenTrack given{keyed.control, {}, keyed.option};
        std::string error;
        if (!parseKeyframes(controls[i], keyed.text, given.keys, error, controls[i].choices))
            return Status::error(1, keyed.option + ": " + error);
        Track track;
        if (!given.resolve(1, 1, track, error))
            return Status::error(1, keyed.option + ": " + error);
        if (Status status = out.keys.animation.setTrack(std::move(track)); !status)
            return Status::error(1, keyed.option + ": " + status.message);
        out.options.push_back(std::move(keyed));
    }
    return {};
}

json keysToJson(const Effect &effect, const ShotKeys &keys, int32_t width, int32_t height) {
    json document = json::object();
    const auto &controls = effect.controls();
    for (const Track &track : keys.animation.tracks())
        document[controlKey(controls[static_cast<size_t>(track.control)])] = keyList(track.keys);
    for (const GivenTrack &given : keys.layerTracks) {
        Track track;
        std::string error; // checked for every frame's layer when the shot was opened
        if (given.resolve(width, height, track, error))
            document[controlKey(controls[static_cast<size_t>(track.control)])] = keyList(track.keys);
    }
    return document;
}

} // namespace penumbrascope::cli::preview
