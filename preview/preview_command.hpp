// preview_command.hpp - `penumbrascope preview INPUT [--port N] [--open]
// [effect options]`.
#pragma once

namespace penumbrascope::cli {

// Runs the preview command; argv[0] is "preview". Serves the page until
// interrupted (SIGINT, SIGTERM or SIGHUP) and returns the exit status.
int runPreview(int argc, char **argv);

} // namespace penumbrascope::cli
