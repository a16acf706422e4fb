// preview_launch.hpp - hands `penumbrascope preview ...` to the preview's
// own executable.
#pragma once

namespace penumbrascope::cli {

// Replaces this process with `name` from the folder that holds the running
// executable, passing argv[1..] on (argv[0] is "preview"). Started with
// execv on that fixed path, never through a shell or a search of PATH.
// Returns only on failure, with the exit status after an error line.
int launchPreview(const char *name, int argc, char **argv);

} // namespace penumbrascope::cli
