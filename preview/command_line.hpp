// command_line.hpp - the command that renders what the preview shows.
#pragma once

#include <penumbrascope/host.hpp>

#include <string>

namespace penumbrascope::cli::preview {

// "penumbrascope INPUT OUTPUT --option value ..." naming every control whose
// value in `effect` differs from `defaults` (an effect with the declared
// values, for a layer of the given size), quoted for a POSIX shell.
std::string equivalentCommand(const Effect &effect, const Effect &defaults, int layerWidth, int layerHeight,
                              const std::string &commandName, const std::string &inputPath,
                              const std::string &outputPath);

} // namespace penumbrascope::cli::preview
