// image_output.cpp - the output's format from its extension, then encode and
// write atomically.
#include "penumbrascope/cli/image_output.hpp"
#include "penumbrascope/cli/atomic_write.hpp"

namespace penumbrascope::cli {

bool outputFormatFor(const std::string &path, imageio::Format &format, std::string &error) {
    const auto found = imageio::formatFromExtension(path);
    if (!found) {
        error = path + ": cannot tell the output format from the name; use .png, .tif or .tiff";
        return false;
    }
    format = *found;
    return true;
}

bool writeImageFile(const std::string &path, const imageio::Image &image,
                    const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                    Existing existing) {
    imageio::Format format;
    if (!outputFormatFor(path, format, error)) {
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!imageio::encodeImage(format, image, options, bytes, notes, error)) {
        error = path + ": " + error;
        return false;
    }
    return writeFileAtomically(path, bytes, existing, error);
}

} // namespace penumbrascope::cli
