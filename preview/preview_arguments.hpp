// preview_arguments.hpp - the preview command's line:
//   penumbrascope preview INPUT [--port N] [--open] [--module PATH] [effect options]
// The effect options are the tool's, named after the module's controls and
// written the same way ("--opacity 80", "--light-source=-40,20",
// "--shadow-only", "--resize-layer=off"), so that a preview reopens with the
// settings a command names. An option given twice takes its last value;
// "--" ends the options.
#pragma once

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
    std::string module; // empty: the default module
    // Per control, in control order: the value text given last, if any.
    std::vector<std::optional<std::string>> controlTexts;
};

// The value of --module, read before the rest (the module must be loaded to
// know the effect's options). Empty when not given.
std::string moduleArgument(int argc, char **argv);

// Reads the words after "preview" (argv[0] is "preview") against the
// effect's untranslated controls. False with a one-line message (without the
// "penumbrascope: error:" prefix) for a usage error.
bool parsePreviewArguments(int argc, char **argv, const std::vector<ControlInfo> &controls,
                           PreviewArguments &arguments, std::string &error);

// Applies the effect options to `effect`, in control order (a choice that
// enables other controls is set before them). False with a message naming
// the option for a value that is malformed or out of range; `warnings`
// receives one line per option that the other settings make ineffective.
bool applyEffectOptions(const PreviewArguments &arguments, const std::vector<ControlInfo> &controls,
                        Effect &effect, std::string &error, std::vector<std::string> &warnings);

// The usage text that --help prints, with one line per effect option.
std::string previewUsage(const std::vector<ControlInfo> &controls);

} // namespace penumbrascope::cli::preview
