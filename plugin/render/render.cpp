// render.cpp - Render: the render command.
//
// Clears the output, decodes the parameters into a ShadowContext and, unless
// the opacity is zero (one clear or one copy, nothing else), optionally
// blurs the layer inside a padded copy with transparent margins, has the
// host call a shading function for every output pixel and composites the
// layer over its shadow at the output origin. The shading's per-render
// tables (sample positions by column and row, what each sample alpha makes
// of a pixel) are made just before the per-pixel pass and freed after it;
// the positions' part is left to each call when its memory cannot be had.
// Every pixel service is a host operation; the first nonzero code ends the
// render and is returned. The padded copy is given back exactly once on
// every path after NewWorld.
#include "entry/entry_points.h"
#include "params/param_values.h"
#include "render/blur_margin.h"
#include "render/shading.h"
#include "render/shadow_context.h"

#include <cstddef>
#include <memory>
#include <new>

namespace {

using render::ShadowContext;

constexpr int32_t kFixedOne = 65536;
constexpr int32_t kModeWord = 1;
constexpr int32_t kHorizontalPassBlock[3] = {33, 45, 99};
constexpr int32_t kVerticalPassBlock[3] = {45, 66, 99};

// A "Render" popup value other than "Glass Edge" (including values outside
// the two choices) shades as "Regular": the cheaper mode, and the one the
// control declares as its default. A "Color Influence" of 0 also selects it.
int32_t EffectiveMode(ParamRecord *const params[]) {
    if (params::SliderFixed(params, ParamColorInfluence) == 0) {
        return RenderRegular;
    }
    return params::RenderPopup(params) == RenderGlassEdge ? RenderGlassEdge : RenderRegular;
}

// Fetches the host's blur routine afresh and runs one pass with it. A host
// that reports success but gives no routine counts as a failed acquire.
int32_t RunBlurPass(HostInput *in, HostOutput *out, const int32_t passBlock[3], uint32_t flags,
                    PixelWorld *world, double radius) {
    const HostUtilityOps &ops = *in->utility;
    HostCallback routine = nullptr;
    int32_t code =
        ops.GetCallbackAddress(in->effectRef, in->quality, kModeWord, CALLBACK_BLUR_PASS, &routine);
    if (code != 0) {
        return code;
    }
    if (routine == nullptr) {
        return ERR_SUITE;
    }
    const auto blurPass = reinterpret_cast<BlurPassFn>(routine);
    return blurPass(in, out, passBlock, flags, world, radius);
}

// Steps 3 to 6 of the softness pass, on an allocated padded copy: clears
// the four bands, copies the layer in and blurs horizontally then
// vertically.
int32_t FillAndBlur(HostInput *in, HostOutput *out, const PixelWorld &layer, const render::BlurMargin &m,
                    int32_t mode, PixelWorld &padded) {
    const HostUtilityOps &ops = *in->utility;
    const int32_t tw = padded.width;
    const int32_t th = padded.height;
    const HostRect bands[4] = {
        {0, 0, tw, m.py},                 // top
        {0, th - m.py, tw, th},           // bottom
        {0, m.py, m.px, th - m.py},       // left
        {tw - m.px, m.py, tw, th - m.py}, // right
    };
    for (const HostRect &band : bands) {
        if (const int32_t code = ops.FillWorld(in->effectRef, nullptr, &band, &padded); code != 0) {
            return code;
        }
    }
    const HostRect inner = {m.px, m.py, m.px + layer.width, m.py + layer.height};
    if (const int32_t code = ops.CopyWorld(in->effectRef, &layer, &padded, nullptr, &inner); code != 0) {
        return code;
    }
    const uint32_t channels = mode == RenderGlassEdge ? BLUR_ALL_CHANNELS : BLUR_ALPHA_ONLY;
    const uint32_t horizontal = BLUR_HORIZONTAL | channels;
    const uint32_t vertical = (horizontal & ~BLUR_DIRECTION_MASK) | BLUR_VERTICAL;
    if (const int32_t code = RunBlurPass(in, out, kHorizontalPassBlock, horizontal, &padded, m.rx);
        code != 0) {
        return code;
    }
    return RunBlurPass(in, out, kVerticalPassBlock, vertical, &padded, m.ry);
}

// Shading pass, then the layer composited over the shadow unless "Shadow
// Only" is on. The shading's tables are made first; without room for the
// positions' part, each call works its position out itself.
int32_t ShadeAndComposite(HostInput *in, ParamRecord *const params[], PixelWorld *output, ShadowContext &ctx,
                          int32_t mode) {
    const HostUtilityOps &ops = *in->utility;
    const int32_t columns = output->width > 0 ? output->width : 0;
    const int32_t rows = output->height > 0 ? output->height : 0;
    const std::unique_ptr<Fixed[]> coordinates(
        new (std::nothrow) Fixed[static_cast<size_t>(columns) + static_cast<size_t>(rows)]);
    render::ShadingTables tables;
    render::PrepareTables(ctx, tables, coordinates.get(), columns, rows);
    const PixelFunction shade = mode == RenderGlassEdge ? render::ShadeGlassEdge : render::ShadeRegular;
    // The host reports progress in a signed 16-bit range.
    const int32_t progressEnd = static_cast<int16_t>(output->height);
    int32_t code = ops.IteratePixels(in, 0, progressEnd, nullptr, nullptr, &ctx, shade, output);
    if (code != 0 || params::CheckboxOn(params, ParamShadowOnly)) {
        return code;
    }
    const PixelWorld *layer = params::InputLayer(params);
    const HostRect source = {0, 0, layer->width, layer->height};
    const CompositeMode over = {TRANSFER_OVER, 255, 0, 0};
    return ops.TransferRect(in->effectRef, in->quality, kModeWord, in->field, &source, layer, &over, nullptr,
                            in->outputOriginX, in->outputOriginY, output);
}

} // namespace

int32_t Render(HostInput *in, HostOutput *out, ParamRecord *params[], PixelWorld *output) {
    const HostUtilityOps &ops = *in->utility;
    // The first clear's code is ignored: the render goes on whatever it is.
    (void)ops.FillWorld(in->effectRef, nullptr, nullptr, output);

    ShadowContext ctx{};
    ctx.lightX = static_cast<float>(params::FixedToDouble(params::LightSourceX(params)));
    ctx.lightY = static_cast<float>(params::FixedToDouble(params::LightSourceY(params)));
    ctx.projection = static_cast<float>(params::ProjectionFraction(params));
    ctx.opacity = static_cast<float>(params::FixedToDouble(params::SliderFixed(params, ParamOpacity)));
    ctx.colorInfluence = params::FixedToDouble(params::SliderFixed(params, ParamColorInfluence)) / 127.5;
    ctx.shadowColor = params::ShadowColor(params);

    PixelWorld *layer = params::InputLayer(params);
    if (params::SliderFixed(params, ParamOpacity) == 0) {
        if (params::CheckboxOn(params, ParamShadowOnly)) {
            return ops.FillWorld(in->effectRef, nullptr, nullptr, output);
        }
        return ops.CopyWorld(in->effectRef, layer, output, nullptr, nullptr);
    }

    const double radius = params::BlurRadius(params);
    const int32_t mode = EffectiveMode(params);
    ctx.host = in;
    ctx.sampling = SamplingBlock{};
    ctx.sampling.source = layer;
    ctx.offsetX = 0;
    ctx.offsetY = 0;

    const bool soft = radius > 0;
    PixelWorld padded{};
    if (soft) {
        render::BlurMargin margin;
        // A padded copy whose margins or size do not fit int32 cannot be
        // had: out of memory, before anything is allocated.
        if (!render::ComputeBlurMargin(radius, in->downsampleX, in->downsampleY, layer->width, layer->height,
                                       margin)) {
            return ERR_OUT_OF_MEMORY;
        }
        ctx.offsetX = static_cast<int64_t>(margin.px) * kFixedOne;
        ctx.offsetY = static_cast<int64_t>(margin.py) * kFixedOne;
        if (const int32_t code =
                ops.NewWorld(in->effectRef, margin.paddedWidth, margin.paddedHeight, 0, &padded);
            code != 0) {
            return code;
        }
        if (const int32_t code = FillAndBlur(in, out, *layer, margin, mode, padded); code != 0) {
            (void)ops.DisposeWorld(in->effectRef, &padded);
            return code;
        }
        ctx.sampling.source = &padded;
    }

    if (params::CheckboxOn(params, ParamResizeLayer)) {
        ctx.offsetX -= static_cast<int64_t>(in->outputOriginX) * kFixedOne;
        ctx.offsetY -= static_cast<int64_t>(in->outputOriginY) * kFixedOne;
        ctx.lightX += static_cast<float>(in->outputOriginX);
        ctx.lightY += static_cast<float>(in->outputOriginY);
    }

    const int32_t code = ShadeAndComposite(in, params, output, ctx, mode);
    if (soft) {
        (void)ops.DisposeWorld(in->effectRef, &padded);
    }
    return code;
}
