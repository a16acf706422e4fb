// command_line.hpp - the tool's command line: the general options, one option
// per effect control (named from the module's controls), and the files.
//
// parseCommandLine only reads the words; the values are checked and applied
// to the effect by applyControlValues and turned into work by planRun.
#pragma once

#include "loaded_effect.hpp"

#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::cli {

struct ToolOptions {
    std::vector<std::string> files; // INPUT and OUTPUT
    std::string module;             // as given; moduleChoice reads them first
    std::string strings;
    bool listControls = false;
    bool about = false;
    bool quiet = false;
    bool noClobber = false; // an existing OUTPUT is an error
    int threads = 0;
    int downsample = 1;
    std::string maxPixels = "30000x30000";
    int pngLevel = 6;
    // Up compresses our renders about as well as the adaptive choice, at a
    // fraction of its time.
    std::string pngFilter = "up";
    std::string tiffCompression = "deflate";
    // Per control, in control order: the text given for it, if any.
    std::vector<std::optional<std::string>> controlValues;
};

// An exit code when the run ends here (help, version, a usage error); empty
// when the tool goes on.
using Exit = std::optional<int>;

// The module and translation files chosen on the command line (looked for
// before the command line proper is parsed: the module must be loaded to know
// the effect's options).
ModuleChoice moduleChoice(int argc, char **argv);

// Parses the whole command line against the loaded effect's controls.
Exit parseCommandLine(int argc, char **argv, const LoadedEffect &loaded, ToolOptions &options);

// When the module cannot be loaded: --help and --version still answer (help
// notes that the effect's options are missing); anything else is the load
// error.
int answerWithoutModule(int argc, char **argv, const std::string &loadError);

// Sets the values given, in control order, so that a choice that enables
// other controls is set before them; warns about values that the other
// settings make ineffective.
Exit applyControlValues(const ToolOptions &options, LoadedEffect &loaded);

} // namespace penumbrascope::cli
