// hidden_shadow.cpp - whether a render hid its shadow behind an opaque
// layer, and the words that say so.
#include "penumbrascope/frontend/hidden_shadow.hpp"

#include "penumbrascope/frontend/shot_canvas.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

namespace penumbrascope::cli {
namespace {

// The pixels of either layout, row by row, with the alpha byte's place.
struct Rows {
    int32_t width, height;
    size_t alpha; // 0 in the host's A, R, G, B; 3 in R, G, B, A
    const uint8_t *data;
    size_t rowBytes;
    const uint8_t *row(int32_t y) const { return data + static_cast<size_t>(y) * rowBytes; }
};

Rows rowsOf(const WorldImage &image) {
    return {image.width(), image.height(), 0, image.height() > 0 ? image.row(0) : nullptr, image.rowBytes()};
}

Rows rowsOf(const Image &image) {
    const size_t rowBytes = static_cast<size_t>(std::max(image.width, 0)) * 4u;
    if (image.height <= 0 || image.rgba.size() / static_cast<size_t>(image.height) < rowBytes) {
        return {0, 0, 3, nullptr, 0}; // not the pixels it claims: nothing to look at
    }
    return {image.width, image.height, 3, image.rgba.data(), rowBytes};
}

// Stops at the first pixel that is not opaque, which in a layer with a
// transparent surround is one of the first.
bool opaqueEverywhere(const Rows &layer) {
    if (layer.width <= 0 || layer.height <= 0) {
        return false;
    }
    for (int32_t y = 0; y < layer.height; ++y) {
        const uint8_t *row = layer.row(y);
        for (int32_t x = 0; x < layer.width; ++x) {
            if (row[static_cast<size_t>(x) * 4 + layer.alpha] != 255) {
                return false;
            }
        }
    }
    return true;
}

// A hash of the pixels, row by row (the padding after a WorldImage's rows is
// nobody's).
size_t pixelHash(const Rows &image) {
    size_t hash = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const std::string_view row(reinterpret_cast<const char *>(image.row(y)),
                                   static_cast<size_t>(image.width) * 4);
        hash = hash * 1000003u ^ std::hash<std::string_view>{}(row);
    }
    return hash;
}

bool sameAsLayer(bool opaque, size_t layerHash, const Rows &result, int32_t originX, int32_t originY,
                 int64_t layerWidth, int64_t layerHeight, int downsample) {
    const OutputBounds got{result.width, result.height, originX, originY};
    return opaque && !outputGrew(got, layerWidth, layerHeight, downsample) && pixelHash(result) == layerHash;
}

} // namespace

HiddenShadowCheck::HiddenShadowCheck(const WorldImage &layer)
    : opaque_(opaqueEverywhere(rowsOf(layer))), hash_(opaque_ ? pixelHash(rowsOf(layer)) : 0) {}

HiddenShadowCheck::HiddenShadowCheck(const Image &layer)
    : opaque_(opaqueEverywhere(rowsOf(layer))), hash_(opaque_ ? pixelHash(rowsOf(layer)) : 0) {}

bool HiddenShadowCheck::hidden(const WorldResult &result, int64_t layerWidth, int64_t layerHeight,
                               int downsample) const {
    return opaque_ && sameAsLayer(opaque_, hash_, rowsOf(result.image), result.originX, result.originY,
                                  layerWidth, layerHeight, downsample);
}

bool HiddenShadowCheck::hidden(const RenderResult &result, int64_t layerWidth, int64_t layerHeight,
                               int downsample) const {
    return opaque_ && sameAsLayer(opaque_, hash_, rowsOf(result.image), result.originX, result.originY,
                                  layerWidth, layerHeight, downsample);
}

std::string hiddenShadowNote(std::string_view resizeName) {
    return "the layer is opaque everywhere and the output does not grow, so the shadow is hidden behind "
           "it; " +
           std::string(resizeName) + " gives the shadow room";
}

} // namespace penumbrascope::cli
