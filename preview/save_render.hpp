// save_render.hpp - where "Save" puts the full-resolution render, and the
// write itself.
//
// The page names the file, but only as a bare name: the file always lands
// in the input's folder, never on the input itself, and with an extension
// whose format can be written.
#pragma once

#include <penumbrascope/frontend/atomic_write.hpp>
#include <penumbrascope/host.hpp>
#include <penumbrascope/imageio/metadata.hpp>

#include <string>
#include <vector>

namespace penumbrascope::cli::preview {

// The name offered first: the input's, with "-preview.png":
// "dir/photo.tif" -> "photo-preview.png", "in/layer.####.png" ->
// "layer-preview.png".
std::string defaultSaveName(const std::string &inputPath);

// The name offered for a whole shot's frames: the input's without its
// frame field, with "-preview.####.png": "in/layer.####.png" and
// "in/layer.png" -> "layer-preview.####.png".
std::string defaultShotName(const std::string &inputPath);

// The path in the input's folder for the bare file name `name`, or an error
// (a message fit to show) when the name has a path separator or a control
// character, is too long, has no extension that can be written, or names
// the input itself.
Status savePathFor(const std::string &inputPath, const std::string &name, std::string &path);

// The same for the frames of a shot: `name` must hold a frame field
// ("layer-preview.####.png"), and none of `frames`' files may be one of the
// input's (`input` is INPUT's pattern, or a still's name).
Status shotPathFor(const std::string &inputPath, const std::string &name, const std::vector<int64_t> &frames,
                   std::string &path);

// Where a save goes and what it keeps of the input.
struct SaveTarget {
    std::string path;
    Existing existing = Existing::Keep;
    int32_t layerWidth = 0; // the input's size: an output of another size grew
    int32_t layerHeight = 0;
    const imageio::Metadata *metadata = nullptr; // the input's, kept as the tool keeps it
};

// Encodes the render (whose pixels it takes) in the format of the path's
// extension, with the encoder settings, metadata and stored position that
// the tool's command gives the same file, and writes it atomically: a reader
// sees the old file or the new one. With Existing::Keep a file that is there
// at the moment of the write is kept and the save fails. `notes` receives
// the encoder's remarks (an alpha channel that JPEG cannot keep, a position
// TIFF cannot store).
Status saveRender(RenderResult &&result, const SaveTarget &target, std::vector<std::string> &notes);

} // namespace penumbrascope::cli::preview
