// tool.hpp - the `penumbrascope [options] INPUT OUTPUT` command.
#pragma once

namespace penumbrascope::cli {

// Runs the command and returns its exit code (exit_codes.hpp). Prints
// results on standard output and one-line errors on standard error.
int runTool(int argc, char **argv);

} // namespace penumbrascope::cli
