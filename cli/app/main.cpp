// main.cpp - the penumbrascope tool's entry: "preview" goes to the browser
// preview when it is built in, everything else to the command itself.
#include "penumbrascope/cli/exit_codes.hpp"
#include "tool.hpp"

#include <cstring>
#include <iostream>

#ifdef PENUMBRASCOPE_HAVE_PREVIEW
#include "preview_command.hpp"
#endif

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "preview") == 0) {
#ifdef PENUMBRASCOPE_HAVE_PREVIEW
        return penumbrascope::cli::runPreview(argc - 1, argv + 1);
#else
        std::cerr << "penumbrascope: error: the preview is not built into this tool\n";
        return penumbrascope::cli::kExitFailure;
#endif
    }
    return penumbrascope::cli::runTool(argc, argv);
}
