// keyframes.cpp - FRAME:VALUE lists and keys files (JSON) into keyframe
// tracks.
#include "penumbrascope/frontend/keyframes.hpp"

#include "penumbrascope/frontend/frame_list.hpp"
#include "penumbrascope/frontend/option_names.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"
#include "penumbrascope/frontend/value_parsing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>

namespace penumbrascope::cli {
namespace {

// A keys file larger than this is refused before it is read.
constexpr uintmax_t kMaxKeysFileBytes = 16u << 20;

bool keyAt(const ControlInfo &control, int64_t frame, std::string_view valueText,
           std::span<const std::string> otherChoices, std::vector<GivenKey> &keys, std::string &error) {
    ParsedValue value;
    if (!parseValue(control, valueText, value, error, otherChoices)) {
        // The value parser echoes the text, which a keys file may fill with
        // control characters.
        error = "at frame " + std::to_string(frame) + ": " + printableText(error);
        return false;
    }
    keys.push_back({frame, std::move(value)});
    return true;
}

// Sorts by frame; a frame given twice is an error.
bool orderKeys(std::vector<GivenKey> &keys, std::string &error) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const GivenKey &a, const GivenKey &b) { return a.frame < b.frame; });
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].frame == keys[i - 1].frame) {
            error = "two keys at frame " + std::to_string(keys[i].frame);
            return false;
        }
    }
    return true;
}

// A JSON value as the text the command line would hold.
bool jsonValueText(const nlohmann::json &value, std::string &text) {
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_boolean()) {
        text = value.get<bool>() ? "on" : "off";
    } else if (value.is_number_integer()) {
        text = value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                          : std::to_string(value.get<int64_t>());
    } else if (value.is_number_float()) {
        // Written out in full (no exponent), as the value parser takes it.
        std::array<char, 1100> buffer;
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                             value.get<double>(), std::chars_format::fixed);
        if (ec != std::errc()) {
            return false;
        }
        text.assign(buffer.data(), end);
    } else {
        return false;
    }
    return true;
}

// The first key that an object of the document repeats exactly, which the
// JSON reader would pass over, keeping the last value: it is refused as a
// frame written twice in two spellings ("1" and "01") is.
struct RepeatedKey {
    bool found = false;
    int depth = 0;      // 1: an option; 2: a frame of `option`
    std::string option; // the option whose object holds it
    std::string key;
    std::string reading;                     // the option being read
    std::vector<std::set<std::string>> open; // the keys of each object being read

    auto watcher() {
        return [this](int at, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start) {
                open.emplace_back();
            } else if (event == Event::object_end && !open.empty()) {
                open.pop_back();
            } else if (event == Event::key && !open.empty() && parsed.is_string()) {
                const std::string &name = parsed.get_ref<const std::string &>();
                if (at == 1) {
                    reading = name;
                }
                if (!found && !open.back().insert(name).second) {
                    found = true;
                    depth = at;
                    option = reading;
                    key = name;
                }
            }
            return true;
        };
    }
};

bool trackFromJson(const KeyedControl &keyed, const nlohmann::json &entry, GivenTrack &track,
                   std::string &error) {
    const std::string where = quotedValue(keyed.option);
    if (!entry.is_object() || entry.empty()) {
        error = where + " must hold an object of frame numbers and values, such as {\"1\": ..., \"24\": ...}";
        return false;
    }
    track.control = keyed.index;
    for (const auto &item : entry.items()) {
        const std::string &frameText = item.key();
        const nlohmann::json &value = item.value();
        int64_t frame = 0;
        if (!parseFrameNumber(frameText, frame)) {
            error = where + ": " + quotedValue(frameText) + " is not a frame number (0 to " +
                    std::to_string(kMaxFrame) + ")";
            return false;
        }
        std::string text;
        if (!jsonValueText(value, text)) {
            error =
                where + " at frame " + std::to_string(frame) + ": expected a string, a number or true/false";
            return false;
        }
        if (!keyAt(keyed.control, frame, text, keyed.otherChoices, track.keys, error)) {
            error = where + " " + error;
            return false;
        }
    }
    if (!orderKeys(track.keys, error)) {
        error = where + ": " + error;
        return false;
    }
    return true;
}

} // namespace

bool isKeyframeText(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}

bool GivenTrack::layerRelative() const {
    return std::any_of(keys.begin(), keys.end(), [](const GivenKey &k) { return k.value.layerRelative(); });
}

bool GivenTrack::resolve(int32_t width, int32_t height, Track &track, std::string &error) const {
    track.control = control;
    track.keys.clear();
    track.keys.reserve(keys.size());
    for (const GivenKey &k : keys) {
        ControlValue value;
        if (!k.value.resolve(width, height, value, error)) {
            error = "at frame " + std::to_string(k.frame) + ": " + error;
            return false;
        }
        track.keys.push_back({k.frame, std::move(value)});
    }
    return true;
}

bool parseKeyframes(const ControlInfo &control, std::string_view text, std::vector<GivenKey> &keys,
                    std::string &error, std::span<const std::string> otherChoices) {
    std::vector<GivenKey> out;
    size_t i = 0;
    while (true) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        const std::string_view pair = text.substr(i, end - i);
        i = end;
        const size_t colon = pair.find(':');
        int64_t frame = 0;
        if (colon == std::string_view::npos || colon == 0) {
            error = "expected FRAME:VALUE, not " + quotedValue(pair);
            return false;
        }
        if (!parseFrameNumber(pair.substr(0, colon), frame)) {
            error = quotedValue(pair.substr(0, colon)) + " in " + quotedValue(pair) +
                    " is not a frame number (0 to " + std::to_string(kMaxFrame) + ")";
            return false;
        }
        if (!keyAt(control, frame, pair.substr(colon + 1), otherChoices, out, error)) {
            return false;
        }
    }
    if (out.empty()) {
        error = "no keyframes in " + quotedValue(text);
        return false;
    }
    if (!orderKeys(out, error)) {
        return false;
    }
    keys = std::move(out);
    return true;
}

bool parseKeysDocument(std::string_view json, std::span<const KeyedControl> controls,
                       std::vector<GivenTrack> &tracks, std::string &error) {
    nlohmann::json document;
    RepeatedKey repeated;
    try {
        document = nlohmann::json::parse(json.begin(), json.end(), repeated.watcher());
    } catch (const nlohmann::json::parse_error &e) {
        error = "not valid JSON (at byte " + std::to_string(e.byte) + ")";
        return false;
    } catch (const nlohmann::json::exception &) {
        error = "not valid JSON (a number out of range)";
        return false;
    }
    if (!document.is_object()) {
        error = "expected one JSON object of option names, such as {\"opacity\": {\"1\": 20, \"48\": 80}}";
        return false;
    }
    if (repeated.found && repeated.depth == 1) {
        error = quotedValue(repeated.key) + " is given twice";
        return false;
    }
    if (int64_t frame = 0; repeated.found && repeated.depth == 2 && parseFrameNumber(repeated.key, frame)) {
        error = quotedValue(repeated.option) + ": two keys at frame " + std::to_string(frame);
        return false;
    }
    std::vector<GivenTrack> out;
    for (const auto &item : document.items()) {
        const std::string &option = item.key();
        const nlohmann::json &entry = item.value();
        const auto keyed = std::find_if(controls.begin(), controls.end(),
                                        [&](const KeyedControl &k) { return k.option == option; });
        if (keyed == controls.end()) {
            const std::string bare = option.starts_with("--") ? option.substr(2) : option;
            const bool dashed = std::any_of(controls.begin(), controls.end(),
                                            [&](const KeyedControl &k) { return k.option == bare; });
            error = "no effect option " + quotedValue(option) +
                    (dashed ? " (write option names without \"--\")" : " (see --list-controls)");
            return false;
        }
        GivenTrack track;
        if (!trackFromJson(*keyed, entry, track, error)) {
            return false;
        }
        out.push_back(std::move(track));
    }
    tracks = std::move(out);
    return true;
}

bool readKeysFile(const std::string &path, std::span<const KeyedControl> controls,
                  std::vector<GivenTrack> &tracks, std::string &error) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": cannot read the keys file: " + ec.message();
        return false;
    }
    if (size > kMaxKeysFileBytes) {
        error = path + ": a keys file of more than " + std::to_string(kMaxKeysFileBytes >> 20) + " MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)) ||
        in.gcount() != static_cast<std::streamsize>(size)) {
        error = path + ": cannot read the keys file";
        return false;
    }
    if (!parseKeysDocument(text, controls, tracks, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

const Effect *effectAtFrame(const Animation &animation, const Effect &effect, int64_t frame,
                            std::unique_ptr<Effect> &copy, std::string &error) {
    if (animation.empty()) {
        return &effect;
    }
    copy = effect.clone();
    if (Status st = animation.apply(*copy, frame); !st) {
        error = st.message;
        return nullptr;
    }
    return copy.get();
}

bool applyLayerKeys(std::span<const GivenTrack> tracks, Interpolation mode, Effect &effect, int64_t frame,
                    int32_t width, int32_t height, std::string &error) {
    for (const GivenTrack &given : tracks) {
        Track track;
        if (!given.resolve(width, height, track, error)) {
            error = given.where + ": " + error;
            return false;
        }
        const ControlValue value = valueAt(track.keys, frame, mode);
        if (Status st = effect.setValue(track.control, value); !st) {
            error = given.where + ": " + st.message;
            return false;
        }
    }
    return true;
}

namespace {

// A track into the animation, or, with keys in percent of the layer, into
// the tracks resolved for each frame's layer (checked as a track here).
bool addTrack(GivenTrack &&given, const std::string &where, ShotKeys &keys, std::string &error) {
    Track track;
    // A 1 x 1 layer stands for any (no percentage a key may hold leaves a
    // point's range there): the keys' types and order are the same for all.
    if (!given.resolve(1, 1, track, error)) {
        error = where + ": " + error;
        return false;
    }
    if (given.layerRelative()) {
        if (Status st = Animation{}.setTrack(std::move(track)); !st) {
            error = where + ": " + st.message;
            return false;
        }
        given.where = where;
        keys.layerTracks.push_back(std::move(given));
        return true;
    }
    if (Status st = keys.animation.setTrack(std::move(track)); !st) {
        error = where + ": " + st.message;
        return false;
    }
    return true;
}

} // namespace

bool shotKeys(const EffectOptionTexts &texts, const std::optional<std::string> &keysFile,
              std::string_view interpolate, const LoadedEffect &loaded, ShotKeys &keys, std::string &error) {
    keys = ShotKeys{};
    keys.animation.setInterpolation(optionNameFromText(interpolate) == "smooth" ? Interpolation::Smooth
                                                                                : Interpolation::Linear);
    const std::vector<ControlInfo> &names = loaded.optionControls();
    // The file's tracks, but for controls given on the command line, whose
    // value or keys win.
    if (keysFile) {
        std::vector<KeyedControl> keyed;
        for (size_t i = 0; i < names.size(); ++i) {
            keyed.push_back(
                {optionName(names[i]), static_cast<int>(i), loaded.effect().controls()[i], names[i].choices});
        }
        std::vector<GivenTrack> tracks;
        if (!readKeysFile(*keysFile, keyed, tracks, error)) {
            error = "--keys: " + error;
            return false;
        }
        for (GivenTrack &track : tracks) {
            const auto control = static_cast<size_t>(track.control);
            if (control < texts.controls.size() && texts.controls[control]) {
                continue;
            }
            if (!addTrack(std::move(track), "--keys: " + quotedValue(keyed[control].option), keys, error)) {
                return false;
            }
        }
    }
    // The effect options given as FRAME:VALUE pairs.
    for (size_t i = 0; i < texts.controls.size() && i < names.size(); ++i) {
        const std::optional<std::string> &text = texts.controls[i];
        if (!text || !isKeyframeText(*text)) {
            continue;
        }
        const std::string option = "--" + optionName(names[i]);
        GivenTrack track{static_cast<int>(i), {}, option};
        if (!parseKeyframes(loaded.effect().controls()[i], *text, track.keys, error, names[i].choices)) {
            error = option + ": " + error;
            return false;
        }
        if (!addTrack(std::move(track), option, keys, error)) {
            return false;
        }
    }
    return true;
}

const Effect *effectForFrame(const Effect &effect, const EffectSettings &layerValues, const ShotKeys &keys,
                             int64_t frame, int32_t width, int32_t height, std::unique_ptr<Effect> &copy,
                             std::vector<std::string> &notes, std::string &error) {
    const Effect *atFrame = effectAtFrame(keys.animation, effect, frame, copy, error);
    if (atFrame == nullptr) {
        return nullptr;
    }
    if (!layerValues.layerRelative() && keys.layerTracks.empty()) {
        return atFrame;
    }
    if (!copy) {
        copy = effect.clone();
        if (!copy) {
            error = "cannot copy the effect's settings";
            return nullptr;
        }
    }
    if (!layerValues.applyForLayer(*copy, width, height, notes, error) ||
        !applyLayerKeys(keys.layerTracks, keys.animation.interpolation(), *copy, frame, width, height,
                        error)) {
        return nullptr;
    }
    return copy.get();
}

} // namespace penumbrascope::cli
