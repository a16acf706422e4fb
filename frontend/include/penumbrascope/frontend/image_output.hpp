// image_output.hpp - encode an image in the format its file name (or the
// caller) asks for and write it atomically, streaming the file into place
// as it is made, or to standard output.
#pragma once

#include "penumbrascope/frontend/atomic_write.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "penumbrascope/imageio/metadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::cli {

// False with a message when the name gives no format that can be written:
// a folder, an image format we do not write ("out.gif"), no
// extension, or an unknown one.
bool outputFormatFor(const std::string &path, imageio::Format &format, std::string &error);
// The same from the name's extension alone, without looking at the file
// system (for a name that is not yet where it will be written).
bool formatForName(const std::string &path, imageio::Format &format, std::string &error);

// The position an output stores for its top-left: the layer's top-left lay
// at (originX, originY) in the output when the output was placed around it
// (grown, trimmed or put on a shot's canvas), and the input said the layer
// lay at `input` on its own canvas (taken at 1/downsample for a proxy). None
// when neither is known, or when the sum passes what a position holds.
std::optional<imageio::Position> storedPosition(bool placed, int32_t originX, int32_t originY,
                                                const std::optional<imageio::CanvasPosition> &input,
                                                int downsample = 1);

// Encodes `pixels` for `path`'s extension into an AtomicFile as the encoder
// makes the file, and commits it. `notes` receives the encoder's remarks.
bool writeImageFile(const std::string &path, const imageio::ConstPixelRows &pixels,
                    const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                    Existing existing = Existing::Replace);
// The same for an Image.
bool writeImageFile(const std::string &path, const imageio::Image &image,
                    const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                    Existing existing = Existing::Replace);

// The same in `format`, whatever the name; "-" as `path` writes to standard
// output (where a failed or short write is an error too).
bool writeImageAs(const std::string &path, imageio::Format format, const imageio::ConstPixelRows &pixels,
                  const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                  Existing existing = Existing::Replace);
bool writeImageAs(const std::string &path, imageio::Format format, const imageio::Image &image,
                  const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                  Existing existing = Existing::Replace);
// The same for pixels the caller is done with, which the encoder may leave
// changed (see imageio::encodeImageConsuming); the file is the same.
bool writeImageConsuming(const std::string &path, imageio::Format format, const imageio::PixelRows &pixels,
                         const imageio::WriteOptions &options, std::vector<std::string> &notes,
                         std::string &error, Existing existing = Existing::Replace);

} // namespace penumbrascope::cli
