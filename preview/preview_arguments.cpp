// preview_arguments.cpp - the preview's own options and the effect's, as
// rows for the tool's option parser.
#include "preview_arguments.hpp"

#include <penumbrascope/frontend/option_parser.hpp>
#include <penumbrascope/frontend/terminal_text.hpp>
#include <penumbrascope/frontend/typed_colors.hpp>

#include <algorithm>
#include <string_view>

namespace penumbrascope::cli::preview {

std::string moduleArgument(int argc, char **argv) {
    std::string found;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            break;
        if (word == "--module" && i + 1 < argc)
            found = argv[++i];
        else if (word.rfind("--module=", 0) == 0)
            found = word.substr(9);
    }
    return found;
}

bool parsePreviewArguments(int argc, char **argv, const std::vector<ControlInfo> &controls,
                           PreviewArguments &arguments, std::string &usage, std::string &error) {
    arguments = {};
    OptionParser parser;
    parser.add(
        {"Options",
         {
             integer("--port", "N", "Port to listen on (default: a free one)", arguments.port, 0, 65535),
             flag("--open", "Open the page in the desktop's browser", arguments.open),
             flag(kColorsInImageSpaceOption,
                  "Take the colours as the input's own values, not as sRGB converted into its colour profile",
                  arguments.colorsInImageSpace),
             text("--module", "PATH", "The effect module (default: beside the tool)", arguments.module),
             flag("-h,--help", "Show this help and exit", arguments.help),
         }});
    const auto given = [](std::string_view names, std::string valueName, std::string help,
                          std::optional<std::string> &target) {
        return custom(names, std::move(valueName), std::move(help),
                      [&target](std::optional<std::string_view> value, std::string &) {
                          target = std::string(value.value_or(""));
                          return true;
                      });
    };
    parser.add({"Shots (a frame field in INPUT: shot.%04d.png or shot.####.png; effect options take "
                "keyframes: --opacity '1:20 48:80')",
                {
                    given("--frames", "LIST",
                          "Frames: 1-240, 1-240x2, 1,5,9-12 (default: INPUT's files; a still needs it to be "
                          "a shot)",
                          arguments.frames),
                    given("--keys", "FILE", "Keyframes of several controls from a JSON file", arguments.keys),
                    choice("--interpolate", "MODE", "Between keyframes: linear (default) or smooth",
                           arguments.interpolate, {"linear", "smooth"}),
                    integer("--fps", "N", "Frames per second the page plays the shot at (default 24)",
                            arguments.fps, 1, 240),
                }});
    std::vector<std::string> warnings; // controls left out: the tool warns about them already
    parser.add(effectOptionGroup(controls, controls, parser, arguments.effect, warnings));
    usage = "Usage: penumbrascope preview INPUT [options] [effect options]\n"
            "Serves a page on 127.0.0.1 that previews the effect on INPUT as its controls change;\n"
            "the page starts from the effect options given.\n" +
            parser.help();

    const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    std::vector<std::string> files;
    if (!parser.parse(words, files, error))
        return false;
    if (arguments.help)
        return true;
    if (files.empty()) {
        error = "no INPUT given: penumbrascope preview INPUT [options]";
        return false;
    }
    if (files.size() > 1) {
        error = "unexpected argument " + quotedValue(files[1]) + " (the preview takes one INPUT)";
        return false;
    }
    if (files[0] == "-") {
        // Save writes beside the input, and the copied commands read it again.
        error = "the preview needs an INPUT file; standard input (-) cannot be previewed";
        return false;
    }
    arguments.input = files[0];
    return true;
}

} // namespace penumbrascope::cli::preview
