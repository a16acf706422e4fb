// command_line.hpp - the commands that render what the preview shows and
// that reopen the preview with it.
#pragma once

#include <penumbrascope/host.hpp>

#include <string>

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

} // namespace penumbrascope::cli::preview
