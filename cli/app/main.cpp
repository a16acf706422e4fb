// main.cpp - the penumbrascope tool's entry: "preview" goes to the browser
// preview's executable when it is built, everything else to the command
// itself.
#include "penumbrascope/cli/exit_codes.hpp"
#include "tool.hpp"

#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#ifdef PENUMBRASCOPE_HAVE_PREVIEW
#include "preview_launch.hpp"
#endif

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "preview") == 0) {
#ifdef PENUMBRASCOPE_HAVE_PREVIEW
        return penumbrascope::cli::launchPreview(PENUMBRASCOPE_PREVIEW_NAME, argc - 1, argv + 1);
#else
        std::cerr << "penumbrascope: error: the preview is not built with this tool\n";
        return penumbrascope::cli::kExitFailure;
#endif
    }
    try {
        return penumbrascope::cli::runTool(argc, argv);
    } catch (const std::bad_alloc &) {
        std::cerr << "penumbrascope: error: out of memory\n";
    } catch (const std::exception &e) {
        std::cerr << "penumbrascope: error: " << e.what() << "\n";
    }
    return penumbrascope::cli::kExitFailure;
}
