// command_line.cpp - builds the command lines for the preview's current
// values: one option per control whose value differs from its default,
// named and written as the tool reads them, after the tool and its files.
#include "command_line.hpp"

#include "control_json.hpp"

#include <penumbrascope/frontend/option_names.hpp>

namespace penumbrascope::cli::preview {
namespace {

std::string fileWord(const std::string &path) {
    return shellQuote(fileArgument(path));
}

} // namespace

std::string effectArguments(const Effect &effect, const Effect &defaults, int layerWidth, int layerHeight) {
    std::string arguments;
    const auto &controls = effect.controls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const int index = static_cast<int>(i);
        const ControlValue value = requestValue(effect, index, layerWidth, layerHeight);
        if (value == requestValue(defaults, index, layerWidth, layerHeight))
            continue;
        const auto words = commandLineArguments(controls[i], optionName(controls[i]),
                                                shortestEquivalent(controls[i], value));
        arguments.append(" ").append(shellQuote(words[0]));
        if (words.size() < 2)
            continue;
        // "--light-source=-40,20": a value that starts with "-" would be
        // taken for an option if it stood on its own.
        if (!words[1].empty() && words[1][0] == '-')
            arguments.append("=").append(shellQuote(words[1]));
        else
            arguments.append(" ").append(shellQuote(words[1]));
    }
    return arguments;
}

std::string renderCommand(const std::string &commandName, const std::string &inputPath,
                          const std::string &outputPath, const std::string &arguments) {
    return shellQuote(commandName) + " " + fileWord(inputPath) + " " + fileWord(outputPath) + arguments;
}

std::string previewCommand(const std::string &commandName, const std::string &inputPath,
                           const std::string &arguments) {
    return shellQuote(commandName) + " preview " + fileWord(inputPath) + arguments;
}

std::string fileArgument(const std::string &path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

std::vector<std::string> joinedEffectWords(const Effect &effect, const Effect &defaults, int layerWidth,
                                           int layerHeight,
                                           const std::vector<std::optional<std::string>> &keyframes) {
    std::vector<std::string> words;
    const auto &controls = effect.controls();
    for (size_t i = 0; i < controls.size(); ++i) {
        if (i < keyframes.size() && keyframes[i]) {
            words.push_back("--" + optionName(controls[i]) + "=" + *keyframes[i]);
            continue;
        }
        const int index = static_cast<int>(i);
        const ControlValue value = requestValue(effect, index, layerWidth, layerHeight);
        if (value == requestValue(defaults, index, layerWidth, layerHeight))
            continue;
        const auto option = commandLineArguments(controls[i], optionName(controls[i]),
                                                 shortestEquivalent(controls[i], value));
        words.push_back(option.size() < 2 ? option[0] : option[0] + "=" + option[1]);
    }
    return words;
}

std::vector<std::string> shotRenderWords(const std::string &tool, const std::string &input,
                                         const std::string &output, const std::string &frames,
                                         const std::vector<std::string> &options) {
    std::vector<std::string> words{tool, fileArgument(input), fileArgument(output), "--frames=" + frames};
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

std::vector<std::string> shotPreviewWords(const std::string &tool, const std::string &input,
                                          const std::optional<std::string> &frames,
                                          const std::vector<std::string> &options) {
    std::vector<std::string> words{tool, "preview", fileArgument(input)};
    if (frames)
        words.push_back("--frames=" + *frames);
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

std::string commandText(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) {
        if (!text.empty())
            text += ' ';
        text += shellQuote(word);
    }
    return text;
}

} // namespace penumbrascope::cli::preview
