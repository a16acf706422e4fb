// image_format.hpp - which file formats exist and how a file's format is told:
// by its leading bytes when reading, by its name's extension when writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace penumbrascope::imageio {

enum class Format { Png, Tiff };

// The format whose signature starts `data`, or nothing.
std::optional<Format> formatFromSignature(const uint8_t *data, size_t size);

// The format named by the extension of `path` (".png", ".tif", ".tiff", any
// case), or nothing.
std::optional<Format> formatFromExtension(std::string_view path);

std::string_view formatName(Format format);

} // namespace penumbrascope::imageio
