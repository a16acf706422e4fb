// tiff_fixtures.hpp - writes small TIFF files of a chosen layout with libtiff
// and hands back their bytes.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fixtures {

// `setup` sets the tags; `write` writes the pixels (scanlines, tiles, ...).
inline std::vector<uint8_t> writeTiff(const std::function<void(TIFF *)> &setup,
                                      const std::function<void(TIFF *)> &write) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("penumbrascope_fixture_" + std::to_string(::getpid()) + ".tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        throw std::runtime_error("cannot create " + path.string());
    }
    setup(tif);
    write(tif);
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// Writes `rows` (each `bytesPerRow` long) as scanlines.
inline std::function<void(TIFF *)> scanlines(const std::vector<uint8_t> &data, size_t bytesPerRow) {
    return [&data, bytesPerRow](TIFF *tif) {
        for (size_t y = 0; y * bytesPerRow < data.size(); ++y) {
            TIFFWriteScanline(tif, const_cast<uint8_t *>(data.data() + y * bytesPerRow),
                              static_cast<uint32_t>(y), 0);
        }
    };
}

} // namespace fixtures
