// image_format.hpp - which file formats exist and how a file's format is told:
// by its leading bytes when reading, by its name's extension or a format name
// when writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace penumbrascope::imageio {

enum class Format { Png, Tiff, Jpeg, WebP };

// The format whose signature starts `data`, or nothing.
std::optional<Format> formatFromSignature(const uint8_t *data, size_t size);

// The format named by the extension of `path` (".png", ".tif", ".tiff",
// ".jpg", ".jpeg", ".webp", any case), or nothing.
std::optional<Format> formatFromExtension(std::string_view path);

// The format called `name` ("png", "tiff" or "tif", "jpeg" or "jpg", "webp",
// any case), or nothing.
std::optional<Format> formatFromName(std::string_view name);

std::string_view formatName(Format format);

} // namespace penumbrascope::imageio
