// make_example_layer.cpp - writes the example layer to the PNG file named on
// the command line (examples/layer.png in the repository).
#include "example_layer.hpp"
#include "penumbrascope/cli/image_output.hpp"

#include <iostream>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: make_example_layer OUTPUT.png\n";
        return 2;
    }
    std::vector<std::string> notes;
    std::string error;
    penumbrascope::imageio::WriteOptions options;
    options.pngLevel = 9;
    if (!penumbrascope::cli::writeImageFile(argv[1], penumbrascope::examples::drawExampleLayer(), options,
                                            notes, error)) {
        std::cerr << "make_example_layer: error: " << error << "\n";
        return 1;
    }
    return 0;
}
