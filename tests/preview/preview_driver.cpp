// preview_driver.cpp - runs the preview command on its own, for the browser
// test: `preview_driver INPUT --module PATH [--port N]`.
#include "preview_command.hpp"

#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::string name = "preview";
    std::vector<char *> args(argv, argv + argc);
    args[0] = name.data();
    return penumbrascope::cli::runPreview(static_cast<int>(args.size()), args.data());
}
