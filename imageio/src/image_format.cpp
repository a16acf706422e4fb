// image_format.cpp - format detection from signatures and file extensions.
#include "penumbrascope/imageio/image_format.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace penumbrascope::imageio {

std::optional<Format> formatFromSignature(const uint8_t *data, size_t size) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(data, png, 8) == 0) {
        return Format::Png;
    }
    if (size >= 4) {
        // Classic TIFF (42) and BigTIFF (43), little- and big-endian.
        const bool little =
            data[0] == 'I' && data[1] == 'I' && data[3] == 0 && (data[2] == 42 || data[2] == 43);
        const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
        if (little || big) {
            return Format::Tiff;
        }
    }
    return std::nullopt;
}

std::optional<Format> formatFromExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "png") {
        return Format::Png;
    }
    if (ext == "tif" || ext == "tiff") {
        return Format::Tiff;
    }
    return std::nullopt;
}

std::string_view formatName(Format format) {
    return format == Format::Png ? "PNG" : "TIFF";
}

} // namespace penumbrascope::imageio
