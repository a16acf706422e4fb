// render_frame.cpp - Effect::render: one frame through the module.
//
// The input image becomes the layer world (scaled to 1/N in premultiplied
// space for a proxy render, with points scaled alike and the ratio 1/N
// handed to the module). CmdFrameSetup answers the output's size and the
// layer's place in it; the host makes that world, reports the place as
// outputOriginX/Y and sends CmdRender. Each render has its own HostEffect,
// records and worlds, so renders may run on several threads at once. Given
// the input to keep, the render releases its pixels once the layer world
// holds them. A WorldImage layer is the layer world itself (taken, or only
// read when the caller keeps it), and the output world leaves as the
// result's WorldImage, so that path copies no pixels.
#include "base/host_codes.hpp"
#include "effect/effect_impl.hpp"
#include "frame/scoped_world.hpp"
#include "frame/world_image.hpp"
#include "params/command_params.hpp"
#include "penumbrascope/platform/prefault.hpp"

#include <limits>
#include <new>

namespace penumbrascope {

using namespace host;

namespace {

constexpr int kMaxDownsample = 1 << 16;

Status worldStatus(int32_t code, const std::string &what, uint64_t cap) {
    if (code == ERR_OUT_OF_MEMORY)
        return Status::error(code, what + " does not fit in memory or in the limit of " +
                                       std::to_string(cap) + " bytes for one image");
    return Status::error(code, what + " failed (code " + std::to_string(code) + ")");
}

std::string sizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

Status checkSettings(const RenderSettings &settings) {
    if (settings.downsample < 1 || settings.downsample > kMaxDownsample)
        return Status::error(kErrBadArgument,
                             "the downsample factor must be from 1 to " + std::to_string(kMaxDownsample));
    if (settings.threads < 0)
        return Status::error(kErrBadArgument, "the thread count must not be negative");
    if (settings.fullWidth < 0 || settings.fullHeight < 0 ||
        (settings.fullWidth > 0) != (settings.fullHeight > 0))
        return Status::error(kErrBadArgument,
                             "the full layer's size must have both sides above 0, or neither");
    return {};
}

// A side of the proxy at 1/n that downscaleWorld makes: rounded up.
int32_t proxySide(int32_t fullSide, int n) {
    return static_cast<int32_t>((int64_t{fullSide} + n - 1) / n);
}

// A layer handed in as a proxy is the size downscaleLayer makes of the full
// size at 1/downsample.
Status checkProxySize(const PixelWorld &layer, const RenderSettings &settings) {
    const int n = settings.downsample;
    if (layer.width == proxySide(settings.fullWidth, n) && layer.height == proxySide(settings.fullHeight, n))
        return {};
    return Status::error(kErrBadArgument, "a proxy of " + sizeText(layer.width, layer.height) + " is not 1/" +
                                              std::to_string(n) + " of " +
                                              sizeText(settings.fullWidth, settings.fullHeight));
}

Status checkLayerSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0)
        return Status::error(kErrBadArgument, "the input image is empty (" + sizeText(width, height) + ")");
    return {};
}

// CmdFrameSetup for `layer` (the full-size layer or its proxy at 1/n of
// fullWidth x fullHeight): the output's size and the layer's place in it.
Status frameSetup(const Effect::Impl &e, HostEffect &effect, const PixelWorld &layer, int32_t fullWidth,
                  int32_t fullHeight, int n, HostInput &in, CommandParams &params, HostOutput &bounds) {
    const Module::Impl &m = e.mod();
    std::string error;
    if (!buildCommandParams(e.store, layer, fullWidth, fullHeight, 1.0 / n, params, error))
        return Status::error(kErrBadArgument, error);
    in = m.makeInput(e.index, effect);
    in.downsampleX = {1, static_cast<uint32_t>(n)};
    in.downsampleY = {1, static_cast<uint32_t>(n)};
    bounds = m.makeOutput(e.index);
    PixelWorld none{};
    const int32_t code = m.run(e.index, CMD_FRAME_SETUP, effect, in, bounds, params.data(), &none);
    if (code != 0)
        return commandStatus(code, "the output bounds", bounds, effect);
    if (bounds.width <= 0 || bounds.height <= 0)
        return Status::error(kErrBadArgument,
                             "the module asked for an output of " + sizeText(bounds.width, bounds.height));
    return {};
}

// The render once the full-size layer is the world in `full`: its proxy when
// one is asked for, the output bounds, the output world and CmdRender. Each
// layer world is given back as soon as the render is done with it, so that
// none is held beside the result. On success `output` holds the output and
// `bounds` its size and origin.
Status renderLayer(const Effect::Impl &e, HostEffect &effect, ScopedWorld &full,
                   const RenderSettings &settings, ScopedWorld &output, HostOutput &bounds) {
    const Module::Impl &m = e.mod();
    const bool scaled = settings.fullWidth > 0; // `full` is the proxy already
    if (scaled) {
        if (Status st = checkProxySize(*full, settings); !st)
            return st;
    }
    const int32_t fullWidth = scaled ? settings.fullWidth : (*full).width;
    const int32_t fullHeight = scaled ? settings.fullHeight : (*full).height;
    ScopedWorld proxy(&effect);
    const PixelWorld *layer = full.get();
    const int n = settings.downsample;
    if (n > 1 && !scaled) {
        const int32_t code = pixels::downscaleWorld(&effect, full.get(), n, proxy.get());
        if (code != 0)
            return worldStatus(code, "scaling the input to 1/" + std::to_string(n), effect.maxWorldBytes);
        full.reset();
        layer = proxy.get();
    }

    CommandParams params;
    HostInput in{};
    if (Status st = frameSetup(e, effect, *layer, fullWidth, fullHeight, n, in, params, bounds); !st)
        return st;
    int32_t code = pixels::newWorld(&effect, bounds.width, bounds.height, 0, output.get());
    if (code != 0)
        return worldStatus(code, "an output of " + sizeText(bounds.width, bounds.height),
                           effect.maxWorldBytes);

    in.outputOriginX = bounds.originH;
    in.outputOriginY = bounds.originV;
    HostOutput out = m.makeOutput(e.index);
    code = m.run(e.index, CMD_RENDER, effect, in, out, params.data(), output.get());
    if (code != 0)
        return commandStatus(code, "the render", out, effect);
    full.reset();
    proxy.reset();
    return {};
}

void prepareEffect(const Effect::Impl &e, const RenderSettings &settings, HostEffect &effect) {
    e.mod().prepare(effect);
    effect.threads = settings.threads;
    effect.progress = settings.progress ? &settings.progress : nullptr;
}

// `consumed`, when given, is the input itself, whose pixels are released once
// they are in the layer world.
Status renderImage(const Effect::Impl &e, const Image &input, Image *consumed, const RenderSettings &settings,
                   RenderResult &result) {
    if (Status st = checkLayerSize(input.width, input.height); !st)
        return st;
    uint64_t bytes = static_cast<uint64_t>(input.width) * static_cast<uint64_t>(input.height) * 4u;
    if (input.rgba.size() != bytes)
        return Status::error(kErrBadArgument, "the input image of " + sizeText(input.width, input.height) +
                                                  " holds " + std::to_string(input.rgba.size()) +
                                                  " bytes instead of " + std::to_string(bytes));
    if (Status st = checkSettings(settings); !st)
        return st;

    try {
        HostEffect effect;
        prepareEffect(e, settings, effect);
        ScopedWorld full(&effect), output(&effect);
        int32_t code = pixels::worldFromRgba(&effect, input.rgba.data(), input.rgba.size(), input.width,
                                             input.height, full.get());
        if (consumed != nullptr)
            std::vector<uint8_t>().swap(consumed->rgba);
        if (code != 0)
            return worldStatus(code, "the input image of " + sizeText(input.width, input.height),
                               effect.maxWorldBytes);
        HostOutput bounds{};
        if (Status st = renderLayer(e, effect, full, settings, output, bounds); !st)
            return st;

        Image image;
        image.width = bounds.width;
        image.height = bounds.height;
        // The vector zero-fills its bytes on one thread: its fresh pages are
        // faulted in by all the render's workers first.
        const size_t imageBytes = static_cast<size_t>(bounds.width) * static_cast<size_t>(bounds.height) * 4u;
        image.rgba.reserve(imageBytes);
        platform::prefault(image.rgba.data(), imageBytes, effect.threads);
        image.rgba.resize(imageBytes);
        code = pixels::rgbaFromWorld(&effect, output.get(), image.rgba.data(), image.rgba.size());
        if (code != 0)
            return Status::error(code, "reading the output failed (code " + std::to_string(code) + ")");
        result.image = std::move(image);
        result.originX = bounds.originH;
        result.originY = bounds.originV;
        return {};
    } catch (const std::bad_alloc &) {
        return Status::error(ERR_OUT_OF_MEMORY, "out of memory while rendering");
    }
}

// `consumed`, when given, is the input itself, whose world the render takes
// and gives back once it is done with it; otherwise the input's world is only
// read (the module never writes its layer), so renders may share one layer.
Status renderWorldImage(const Effect::Impl &e, const WorldImage &input, WorldImage *consumed,
                        const RenderSettings &settings, WorldResult &result) {
    if (Status st = checkLayerSize(input.width(), input.height()); !st)
        return st;
    if (Status st = checkSettings(settings); !st)
        return st;
    try {
        HostEffect effect;
        prepareEffect(e, settings, effect);
        // The layer's world was made under no effect and goes back the same way.
        ScopedWorld full(nullptr), output(&effect);
        if (consumed != nullptr)
            full.adopt(releaseWorld(*consumed));
        else
            full.borrow(viewWorld(input));
        const uint64_t bytes =
            static_cast<uint64_t>((*full).rowBytes) * static_cast<uint64_t>((*full).height);
        if (bytes > effect.maxWorldBytes)
            return worldStatus(ERR_OUT_OF_MEMORY,
                               "the input image of " + sizeText((*full).width, (*full).height),
                               effect.maxWorldBytes);
        HostOutput bounds{};
        if (Status st = renderLayer(e, effect, full, settings, output, bounds); !st)
            return st;
        adoptWorld(output.release(), result.image);
        result.originX = bounds.originH;
        result.originY = bounds.originV;
        return {};
    } catch (const std::bad_alloc &) {
        return Status::error(ERR_OUT_OF_MEMORY, "out of memory while rendering");
    }
}

} // namespace

Status Effect::bounds(int32_t width, int32_t height, const RenderSettings &settings,
                      OutputBounds &bounds) const {
    if (Status st = checkLayerSize(width, height); !st)
        return st;
    if (Status st = checkSettings(settings); !st)
        return st;
    try {
        HostEffect effect;
        impl_->mod().prepare(effect);
        // Only the layer's size is read for the bounds; a proxy's layer is
        // the size downscaleWorld makes.
        PixelWorld layer{};
        layer.width = proxySide(width, settings.downsample);
        layer.height = proxySide(height, settings.downsample);
        CommandParams params;
        HostInput in{};
        HostOutput out{};
        if (Status st =
                frameSetup(*impl_, effect, layer, width, height, settings.downsample, in, params, out);
            !st)
            return st;
        bounds = {out.width, out.height, out.originH, out.originV};
        return {};
    } catch (const std::bad_alloc &) {
        return Status::error(ERR_OUT_OF_MEMORY, "out of memory while computing the output bounds");
    }
}

Status Effect::render(const Image &input, const RenderSettings &settings, RenderResult &result) const {
    return renderImage(*impl_, input, nullptr, settings, result);
}

Status Effect::render(Image &&input, const RenderSettings &settings, RenderResult &result) const {
    return renderImage(*impl_, input, &input, settings, result);
}

Status Effect::render(WorldImage &&layer, const RenderSettings &settings, WorldResult &result) const {
    return renderWorldImage(*impl_, layer, &layer, settings, result);
}

Status Effect::render(const WorldImage &layer, const RenderSettings &settings, WorldResult &result) const {
    return renderWorldImage(*impl_, layer, nullptr, settings, result);
}

} // namespace penumbrascope
