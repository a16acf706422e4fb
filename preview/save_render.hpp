// save_render.hpp - where "Save" puts the full-resolution render, and the
// write itself.
#pragma once

#include <penumbrascope/host.hpp>

#include <string>

namespace penumbrascope::cli::preview {

// Beside the input, named after it: "dir/photo.tif" -> "dir/photo-preview.png".
// Never the input's own name.
std::string saveRenderPath(const std::string &inputPath);

// Encodes the render as PNG (with the layer's place as its offset) and
// replaces `path` atomically: a reader sees the old file or the new one.
Status saveRender(const RenderResult &result, const std::string &path);

} // namespace penumbrascope::cli::preview
