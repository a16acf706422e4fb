// command_line.hpp - the commands that render what the preview shows and
// that reopen the preview with it.
#pragma once

#include <penumbrascope/host.hpp>

#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::cli::preview {

// " --option value ..." naming every control whose value in `effect`
// differs from `defaults` (an effect with the declared values), for a layer
// of the given size, each word quoted for a POSIX shell.
std::string effectArguments(const Effect &effect, const Effect &defaults, int layerWidth, int layerHeight);

// "penumbrascope INPUT OUTPUT" and the arguments: the render of what the
// preview shows.
std::string renderCommand(const std::string &commandName, const std::string &inputPath,
                          const std::string &outputPath, const std::string &arguments);

// "penumbrascope preview INPUT" and the arguments: the preview, reopened
// where it was.
std::string previewCommand(const std::string &commandName, const std::string &inputPath,
                           const std::string &arguments);

// The same options as words of their own, each value joined to its option
// ("--opacity=80"), so that no value can be taken for an option whatever
// it holds: the words a command run without a shell is given. A control
// with keyframe text in `keyframes` is given that instead
// ("--light-source=1:100,-120 48:900,-120").
std::vector<std::string> joinedEffectWords(const Effect &effect, const Effect &defaults, int layerWidth,
                                           int layerHeight,
                                           const std::vector<std::optional<std::string>> &keyframes = {});

// A file name as a word: one that starts with "-" is given as "./-name",
// which no tool takes for an option.
std::string fileArgument(const std::string &path);

// "penumbrascope INPUT OUTPUT --frames=LIST" and `options`: the words that
// render a whole shot (the tool's name or path first).
std::vector<std::string> shotRenderWords(const std::string &tool, const std::string &input,
                                         const std::string &output, const std::string &frames,
                                         const std::vector<std::string> &options);

// "penumbrascope preview INPUT" (and "--frames=LIST" when given) and `options`.
std::vector<std::string> shotPreviewWords(const std::string &tool, const std::string &input,
                                          const std::optional<std::string> &frames,
                                          const std::vector<std::string> &options);

// The words as one line for a POSIX shell, each quoted where it needs it.
std::string commandText(const std::vector<std::string> &words);

} // namespace penumbrascope::cli::preview
