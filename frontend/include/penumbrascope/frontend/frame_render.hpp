// frame_render.hpp - one frame from a layer to a file, as every front end
// renders and writes it: the values that wait for the layer's size set for
// this layer, the render, and the write with the shared encoder defaults and
// the layer's stored position.
#pragma once

#include "penumbrascope/frontend/atomic_write.hpp"
#include "penumbrascope/frontend/effect_options.hpp"
#include "penumbrascope/host.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/metadata.hpp"

#include <string>
#include <vector>

namespace penumbrascope::cli {

// A render with the size of the layer it was made from.
struct RenderedFrame {
    RenderResult result;
    int32_t layerWidth = 0;
    int32_t layerHeight = 0;
};

// The size of the layer in the file at `path`, from its header, or from
// decoding it when there is no header we know. False when it cannot be read.
bool layerSizeOf(const std::string &path, const imageio::ReadOptions &read, int32_t &width, int32_t &height);

// Renders `layer` with `effect`, the values of `settings` that wait for the
// layer's size (points in percent, --offset) set on a copy for this layer.
// `notes` receives what --offset chose. False with a message fit to show.
bool renderFrame(const Effect &effect, const EffectSettings &settings, const Image &layer,
                 const RenderSettings &render, RenderedFrame &frame, std::vector<std::string> &notes,
                 std::string &error);

// Encodes `frame` (whose pixels it takes) in the format of `path`'s
// extension with defaultWriteOptions(), `metadata` (the input's, or null)
// and the position the layer had, moved by where it lies in an output that
// grew, and writes it atomically. `notes` receives the encoder's remarks.
bool writeFrame(const std::string &path, RenderedFrame &&frame, const imageio::Metadata *metadata,
                Existing existing, std::vector<std::string> &notes, std::string &error);

} // namespace penumbrascope::cli
