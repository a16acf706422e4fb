// preview_open.hpp - what the preview's server starts from, made from the
// preview's command line as the tool makes a run from its own: the effect's
// defaults and the values the page starts from, the layer it opens on, and
// for a shot (an INPUT with a frame field, or a still with --frames) its
// frames, their layers' sizes and the keys.
#pragma once

#include "preview_arguments.hpp"
#include "preview_server.hpp"

#include <penumbrascope/frontend/loaded_effect.hpp>
#include <penumbrascope/host.hpp>

#include <memory>
#include <string>
#include <vector>

namespace penumbrascope::cli::preview {

struct OpenedPreview {
    std::unique_ptr<Effect> defaults; // the declared values
    std::unique_ptr<Effect> start;    // the command line's, at the shot's first frame
    Image layer;                      // the still, or the shot's first frame that can be read
    std::string layerPath;            // its file, which notes name
    PreviewOptions options;           // the input, its metadata and the shot
    std::vector<std::string> warnings, notes;
};

// False with the tool's error line for the same words and the exit code
// (exit_codes.hpp): a usage error for a malformed value, key or frame list,
// a failure for a file that cannot be read or a shot without frames.
bool openPreview(const PreviewArguments &arguments, const LoadedEffect &loaded, OpenedPreview &opened,
                 int &code, std::string &error);

} // namespace penumbrascope::cli::preview
