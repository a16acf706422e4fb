// shading.cpp - ShadeRegular and ShadeGlassEdge.
//
// Each call finds the point the `projection` fraction of the way from the
// output pixel towards the light (single precision, difference, product,
// sum), turns it into a 16.16 source position (double precision, truncated
// toward zero), has the host sample the source there once and writes the
// output pixel from that sample. Nothing is allocated; the sample lives on
// the stack. The sampler's code is returned unchanged, and the pixel is
// written whatever it is.
#include "render/shading.h"

#include "render/checked_conversion.h"
#include "render/shadow_context.h"

namespace render {
namespace {

// One coordinate of the sample position, as a 16.16 value in source pixels.
// Each step is held in single precision on its own so that no step is fused
// with the next.
Fixed SampleCoordinate(float light, float projection, int32_t pixel, int64_t offset) {
    const float p = static_cast<float>(pixel);
    const float difference = light - p;
    const float product = difference * projection;
    const float position = product + p;
    const double scaled = static_cast<double>(position) * 65536.0;
    return TruncateToFixed(static_cast<double>(offset) + scaled);
}

// Zeroes the sample, has the host fill it at the projected position and
// returns the host's code.
int32_t TakeSample(const ShadowContext &ctx, int32_t x, int32_t y, Pixel8 &sample) {
    sample = Pixel8{0, 0, 0, 0};
    const Fixed sx = SampleCoordinate(ctx.lightX, ctx.projection, x, ctx.offsetX);
    const Fixed sy = SampleCoordinate(ctx.lightY, ctx.projection, y, ctx.offsetY);
    return ctx.host->utility->SampleSubpixel(ctx.host->effectRef, sx, sy, &ctx.sampling, &sample);
}

// The shadow alpha: the sample's alpha times the opacity, truncated. An
// opacity outside 0..1 is held to the byte's range.
uint8_t ShadowAlpha(const ShadowContext &ctx, uint8_t a) {
    const float alpha = static_cast<float>(a) * ctx.opacity;
    return TruncateToByte(alpha);
}

void WriteShadowColor(const ShadowContext &ctx, uint8_t alpha, Pixel8 &out) {
    out.alpha = alpha;
    out.red = ctx.shadowColor.red;
    out.green = ctx.shadowColor.green;
    out.blue = ctx.shadowColor.blue;
}

// shadow × w + own × (1 − w), each step in single precision, truncated.
uint8_t Blend(uint8_t shadow, uint8_t own, float w) {
    const float ownWeight = 1.0f - w;
    const float shadowPart = static_cast<float>(shadow) * w;
    const float ownPart = static_cast<float>(own) * ownWeight;
    const float sum = shadowPart + ownPart;
    return TruncateToByte(sum);
}

} // namespace

int32_t ShadeRegular(void *context, int32_t x, int32_t y, Pixel8 * /*inPixel*/, Pixel8 *outPixel) {
    const ShadowContext &ctx = *static_cast<const ShadowContext *>(context);
    Pixel8 sample;
    const int32_t code = TakeSample(ctx, x, y, sample);
    if (sample.alpha == 0) {
        outPixel->alpha = 0;
    } else {
        WriteShadowColor(ctx, ShadowAlpha(ctx, sample.alpha), *outPixel);
    }
    return code;
}

int32_t ShadeGlassEdge(void *context, int32_t x, int32_t y, Pixel8 * /*inPixel*/, Pixel8 *outPixel) {
    const ShadowContext &ctx = *static_cast<const ShadowContext *>(context);
    Pixel8 sample;
    const int32_t code = TakeSample(ctx, x, y, sample);
    const uint8_t a = sample.alpha;
    if (a == 0) {
        outPixel->alpha = 0;
        return code;
    }
    const uint8_t alpha = ShadowAlpha(ctx, a);
    if (a == 255) {
        WriteShadowColor(ctx, alpha, *outPixel);
        return code;
    }
    // How far the sample's transparency lets its own colour through.
    const float u = static_cast<float>(static_cast<double>(255 - a) * ctx.colorInfluence);
    if (u >= 1.0f) {
        *outPixel = Pixel8{alpha, sample.red, sample.green, sample.blue};
    } else if (u > 0.0f) {
        const float oneMinusU = 1.0f - u;
        const float w = oneMinusU * oneMinusU; // weight of the shadow colour
        *outPixel = Pixel8{alpha, Blend(ctx.shadowColor.red, sample.red, w),
                           Blend(ctx.shadowColor.green, sample.green, w),
                           Blend(ctx.shadowColor.blue, sample.blue, w)};
    } else {
        WriteShadowColor(ctx, alpha, *outPixel);
    }
    return code;
}

} // namespace render
