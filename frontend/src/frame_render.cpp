// frame_render.cpp - a frame rendered for its layer and written as the tool
// writes one.
#include "penumbrascope/frontend/frame_render.hpp"

#include "penumbrascope/frontend/image_output.hpp"
#include "penumbrascope/frontend/shot_canvas.hpp"
#include "penumbrascope/frontend/write_defaults.hpp"
#include "penumbrascope/imageio/image_header.hpp"

#include <climits>
#include <memory>

namespace penumbrascope::cli {

bool layerSizeOf(const std::string &path, const imageio::ReadOptions &read, int32_t &width, int32_t &height) {
    imageio::ImageHeader header;
    std::string error;
    if (imageio::readImageHeader(path, header, error) && header.width > 0 && header.height > 0 &&
        header.width <= INT32_MAX && header.height <= INT32_MAX) {
        width = static_cast<int32_t>(header.width), height = static_cast<int32_t>(header.height);
        return true;
    }
    imageio::ReadResult decoded;
    if (!imageio::readImageFile(path, read, decoded, error)) {
        return false;
    }
    width = decoded.image.width, height = decoded.image.height;
    return true;
}

bool renderFrame(const Effect &effect, const EffectSettings &settings, const Image &layer,
                 const RenderSettings &render, RenderedFrame &frame, std::vector<std::string> &notes,
                 std::string &error) {
    const Effect *use = &effect;
    std::unique_ptr<Effect> copy;
    if (settings.layerRelative()) {
        copy = effect.clone();
        if (!copy) {
            error = "cannot copy the effect's values";
            return false;
        }
        if (!settings.applyForLayer(*copy, layer.width, layer.height, notes, error)) {
            return false;
        }
        use = copy.get();
    }
    frame = {};
    if (Status status = use->render(layer, render, frame.result); !status) {
        error = status.message.empty() ? "the render failed" : status.message;
        return false;
    }
    frame.layerWidth = layer.width;
    frame.layerHeight = layer.height;
    return true;
}

bool writeFrame(const std::string &path, RenderedFrame &&frame, const imageio::Metadata *metadata,
                Existing existing, std::vector<std::string> &notes, std::string &error) {
    RenderResult &result = frame.result;
    const imageio::Image image{result.image.width, result.image.height, std::move(result.image.rgba)};
    imageio::WriteOptions options = defaultWriteOptions();
    if (metadata) {
        options.metadata = *metadata;
    }
    // The layer's place: the input's own position, moved by where the layer
    // lies in an output that grew.
    const bool grown = outputGrew({image.width, image.height, result.originX, result.originY},
                                  frame.layerWidth, frame.layerHeight);
    options.position =
        storedPosition(grown, result.originX, result.originY, metadata ? metadata->position : std::nullopt);
    return writeImageFile(path, image, options, notes, error, existing);
}

} // namespace penumbrascope::cli
