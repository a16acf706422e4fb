// preview_arguments.hpp - the preview command's line:
//   penumbrascope preview INPUT [--port N] [--open] [--module PATH] [shot options] [effect options]
// read by the tool's own option parser, with the tool's effect options
// ("--opacity 80", "--light-source=-40,20", "--light-source 50%,10%",
// "--offset 12,16", "--shadow-only", "--resize-layer=off"), so that a preview
// reopens with the settings a command names and the values take the same
// forms and give the same errors. A shot is opened as the tool renders one:
// an INPUT with a frame field (in/layer.####.png) or a still with --frames,
// effect options written as keyframes ('1:100,-120 48:900,-120'), --keys
// FILE and --interpolate; --fps is the rate the page plays it at.
#pragma once

#include <penumbrascope/frontend/effect_options.hpp>
#include <penumbrascope/host.hpp>

#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::cli::preview {

struct PreviewArguments {
    std::string input;
    int port = 0; // 0: a free one
    bool open = false;
    bool help = false;
    bool colorsInImageSpace = false; // typed colours are the input's values, not sRGB
    std::string module;              // empty: the default module
    EffectOptionTexts effect;
    std::optional<std::string> frames; // --frames LIST
    std::optional<std::string> keys;   // --keys FILE
    std::string interpolate = "linear";
    int fps = 24;
};

// The value of --module, read before the rest (the module must be loaded to
// know the effect's options). Empty when not given.
std::string moduleArgument(int argc, char **argv);

// Reads the words after "preview" (argv[0] is "preview") against the
// effect's untranslated controls. False with a one-line message (without the
// "penumbrascope: error:" prefix) for a usage error. `usage` receives the
// help text, for --help.
bool parsePreviewArguments(int argc, char **argv, const std::vector<ControlInfo> &controls,
                           PreviewArguments &arguments, std::string &usage, std::string &error);

// The values themselves are checked and set by EffectSettings (apply, then
// applyForLayer once the input's size is known).

} // namespace penumbrascope::cli::preview
