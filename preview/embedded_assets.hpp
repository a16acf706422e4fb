// embedded_assets.hpp - the preview page's files, compiled into the binary.
//
// The table is generated at build time from preview/web; each entry is
// served under its path ("/app.js") and nothing else is.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace penumbrascope::cli::preview {

struct EmbeddedAsset {
    std::string_view path; // "/index.html", "/app.js", ...
    std::string_view contentType;
    const unsigned char *data;
    size_t size;
};

std::span<const EmbeddedAsset> embeddedAssets();

// The asset served under `path`, or null.
inline const EmbeddedAsset *findAsset(std::string_view path) {
    for (const EmbeddedAsset &asset : embeddedAssets())
        if (asset.path == path)
            return &asset;
    return nullptr;
}

} // namespace penumbrascope::cli::preview
