// preview_arguments.cpp - a small parser over the preview's own options and
// the effect's controls; the values themselves are read by the tool's
// value parsing, so they take the same forms and give the same errors.
#include "preview_arguments.hpp"

#include <penumbrascope/cli/option_names.hpp>
#include <penumbrascope/cli/value_parsing.hpp>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace penumbrascope::cli::preview {
namespace {

// A word from the command line as it may be shown in a one-line message:
// control characters written as \n, \t or \xHH.
std::string printable(std::string_view word) {
    std::string out;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool parsePort(std::string_view text, int &port, std::string &error) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
        error = "--port: \"" + printable(text) + "\" is not a port number from 0 to 65535";
        return false;
    }
    port = value;
    return true;
}

int controlFor(const std::vector<ControlInfo> &controls, std::string_view option) {
    for (size_t i = 0; i < controls.size(); ++i) {
        const std::string name = optionName(controls[i]);
        if (!name.empty() && option == name)
            return static_cast<int>(i);
    }
    return -1;
}

// One option word (after "--", split at "="), with the next word taken as
// its value when it needs one and none was attached. Advances `i` past
// what it used.
bool readOption(int argc, char **argv, int &i, const std::vector<ControlInfo> &controls,
                PreviewArguments &arguments, std::string &error) {
    const std::string_view word = argv[i];
    const size_t equals = word.find('=');
    const std::string_view name = word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos)
        attached = word.substr(equals + 1);
    const auto takeValue = [&](std::string_view &value) {
        if (attached) {
            value = *attached;
            return true;
        }
        if (i + 1 >= argc) {
            error = "--" + printable(name) + " needs a value";
            return false;
        }
        value = argv[++i];
        return true;
    };
    const auto noValue = [&] {
        if (!attached)
            return true;
        error = "--" + printable(name) + " takes no value";
        return false;
    };

    std::string_view value;
    if (name == "help" || name == "open") {
        if (!noValue())
            return false;
        (name == "help" ? arguments.help : arguments.open) = true;
        return true;
    }
    if (name == "port")
        return takeValue(value) && parsePort(value, arguments.port, error);
    if (name == "module") {
        if (!takeValue(value))
            return false;
        arguments.module = value;
        return true;
    }
    const int control = controlFor(controls, name);
    if (control < 0) {
        error = "unknown option --" + printable(name) + " (see --help)";
        return false;
    }
    if (controls[control].type == ControlType::Checkbox)
        value = attached ? *attached : "on"; // "--resize-layer", "--resize-layer=off"
    else if (!takeValue(value))
        return false;
    arguments.controlTexts[control] = std::string(value);
    return true;
}

std::string valueHint(const ControlInfo &control) {
    switch (control.type) {
    case ControlType::Slider:
        return control.percent ? " PERCENT" : " NUMBER";
    case ControlType::Point:
        return " X,Y";
    case ControlType::Color:
        return " #RRGGBB";
    case ControlType::Popup:
        return " CHOICE";
    case ControlType::Checkbox:
        return "[=off]";
    }
    return "";
}

} // namespace

std::string moduleArgument(int argc, char **argv) {
    std::string found;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            break;
        if (word == "--module" && i + 1 < argc)
            found = argv[++i];
        else if (word.rfind("--module=", 0) == 0)
            found = word.substr(9);
    }
    return found;
}

bool parsePreviewArguments(int argc, char **argv, const std::vector<ControlInfo> &controls,
                           PreviewArguments &arguments, std::string &error) {
    arguments = {};
    arguments.controlTexts.assign(controls.size(), std::nullopt);
    std::vector<std::string_view> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
            files.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "-h") {
            arguments.help = true;
        } else if (word.rfind("--", 0) != 0) {
            error = "unknown option " + printable(word) + " (see --help)";
            return false;
        } else if (!readOption(argc, argv, i, controls, arguments, error)) {
            return false;
        }
    }
    if (arguments.help)
        return true;
    if (files.empty()) {
        error = "no INPUT given: penumbrascope preview INPUT [options]";
        return false;
    }
    if (files.size() > 1) {
        error = "unexpected argument " + printable(files[1]) + " (the preview takes one INPUT)";
        return false;
    }
    arguments.input = files[0];
    return true;
}

bool applyEffectOptions(const PreviewArguments &arguments, const std::vector<ControlInfo> &controls,
                        Effect &effect, std::string &error, std::vector<std::string> &warnings) {
    for (size_t i = 0; i < arguments.controlTexts.size() && i < controls.size(); ++i) {
        if (!arguments.controlTexts[i])
            continue;
        const std::string option = "--" + optionName(controls[i]);
        ControlValue value;
        if (!parseControlValue(effect.controls()[i], *arguments.controlTexts[i], value, error,
                               controls[i].choices)) {
            error = option + ": " + printable(error);
            return false;
        }
        if (Status status = effect.setValue(static_cast<int>(i), value); !status) {
            error = option + ": " + status.message;
            return false;
        }
    }
    for (size_t i = 0; i < arguments.controlTexts.size() && i < controls.size(); ++i)
        if (arguments.controlTexts[i] && !effect.controls()[i].enabled)
            warnings.push_back("--" + optionName(controls[i]) +
                               " has no effect with the other settings (the control is disabled)");
    return true;
}

std::string previewUsage(const std::vector<ControlInfo> &controls) {
    std::string text =
        "Usage: penumbrascope preview INPUT [options] [effect options]\n"
        "Serves a page on 127.0.0.1 that previews the effect on INPUT as its controls change.\n"
        "\n"
        "Options:\n"
        "  --port N          port to listen on (default: a free one)\n"
        "  --open            open the page in the desktop's browser\n"
        "  --module PATH     the effect module (default: beside the tool)\n"
        "  -h, --help        show this and exit\n"
        "\n"
        "Effect options (the page starts from them; as for penumbrascope --help):\n";
    for (const ControlInfo &control : controls) {
        const std::string name = optionName(control);
        if (!name.empty())
            text += "  --" + name + valueHint(control) + "\n";
    }
    return text;
}

} // namespace penumbrascope::cli::preview
