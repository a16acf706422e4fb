// shading.cpp - ShadeRegular and ShadeGlassEdge, and the tables they read.
//
// Each call finds the point the `projection` fraction of the way from the
// output pixel towards the light (single precision, difference, product,
// sum), turns it into a 16.16 source position (double precision, truncated
// toward zero), has the host sample the source there once and writes the
// output pixel from that sample. Nothing is allocated; the sample lives on
// the stack. The sampler's code is returned unchanged, and the pixel is
// written whatever it is.
//
// The position's x depends on the column alone and its y on the row alone,
// and what the sample's alpha makes of the pixel on that alpha alone, so
// PrepareTables works them out once per render with the very functions a
// call would use, and a call looks them up.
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
// returns the host's code. `t` is ctx.tables, read once by the caller, so
// that nothing is read again after the host's call.
int32_t TakeSample(const ShadowContext &ctx, const ShadingTables *t, int32_t x, int32_t y, Pixel8 &sample) {
    sample = Pixel8{0, 0, 0, 0};
    if (t != nullptr && static_cast<uint32_t>(x) < static_cast<uint32_t>(t->columns) &&
        static_cast<uint32_t>(y) < static_cast<uint32_t>(t->rows)) {
        return t->sample(t->effect, t->columnX[x], t->rowY[y], &ctx.sampling, &sample);
    }
    const Fixed sx = SampleCoordinate(ctx.lightX, ctx.projection, x, ctx.offsetX);
    const Fixed sy = SampleCoordinate(ctx.lightY, ctx.projection, y, ctx.offsetY);
    return ctx.host->utility->SampleSubpixel(ctx.host->effectRef, sx, sy, &ctx.sampling, &sample);
}

// The shadow alpha: the sample's alpha times the opacity, truncated. An
// opacity outside 0..1 is held to the byte's range.
uint8_t ComputeShadowAlpha(const ShadowContext &ctx, uint8_t a) {
    const float alpha = static_cast<float>(a) * ctx.opacity;
    return TruncateToByte(alpha);
}

uint8_t ShadowAlpha(const ShadowContext &ctx, const ShadingTables *t, uint8_t a) {
    return t != nullptr ? t->shadowPixel[a].alpha : ComputeShadowAlpha(ctx, a);
}

// How a partly transparent sample of alpha a (1 to 254) tints the shadow:
// its transparency lets its own colour through by the colour influence.
// `weight` is set for Blend only.
GlassTint ComputeGlassTint(const ShadowContext &ctx, uint8_t a, float &weight) {
    const float u = static_cast<float>(static_cast<double>(255 - a) * ctx.colorInfluence);
    if (u >= 1.0f) {
        return GlassTint::Own;
    }
    if (u > 0.0f) {
        const float oneMinusU = 1.0f - u;
        weight = oneMinusU * oneMinusU; // weight of the shadow colour
        return GlassTint::Blend;
    }
    return GlassTint::Shadow;
}

Pixel8 ShadowPixel(const ShadowContext &ctx, uint8_t alpha) {
    return Pixel8{alpha, ctx.shadowColor.red, ctx.shadowColor.green, ctx.shadowColor.blue};
}

void WriteShadowColor(const ShadowContext &ctx, uint8_t alpha, Pixel8 &out) {
    out = ShadowPixel(ctx, alpha);
}

// The shadow colour at the shadow alpha of sample alpha a.
void WriteShadow(const ShadowContext &ctx, const ShadingTables *t, uint8_t a, Pixel8 &out) {
    out = t != nullptr ? t->shadowPixel[a] : ShadowPixel(ctx, ComputeShadowAlpha(ctx, a));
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
    const ShadingTables *t = ctx.tables;
    Pixel8 sample;
    const int32_t code = TakeSample(ctx, t, x, y, sample);
    if (sample.alpha == 0) {
        outPixel->alpha = 0;
    } else {
        WriteShadow(ctx, t, sample.alpha, *outPixel);
    }
    return code;
}

int32_t ShadeGlassEdge(void *context, int32_t x, int32_t y, Pixel8 * /*inPixel*/, Pixel8 *outPixel) {
    const ShadowContext &ctx = *static_cast<const ShadowContext *>(context);
    const ShadingTables *t = ctx.tables;
    Pixel8 sample;
    const int32_t code = TakeSample(ctx, t, x, y, sample);
    const uint8_t a = sample.alpha;
    if (a == 0) {
        outPixel->alpha = 0;
        return code;
    }
    const uint8_t alpha = ShadowAlpha(ctx, t, a);
    if (a == 255) {
        WriteShadowColor(ctx, alpha, *outPixel);
        return code;
    }
    float w = 0.0f;
    const GlassTint tint = t != nullptr ? t->glassTint[a] : ComputeGlassTint(ctx, a, w);
    if (tint == GlassTint::Own) {
        *outPixel = Pixel8{alpha, sample.red, sample.green, sample.blue};
    } else if (tint == GlassTint::Blend) {
        if (t != nullptr) {
            w = t->glassWeight[a];
        }
        *outPixel = Pixel8{alpha, Blend(ctx.shadowColor.red, sample.red, w),
                           Blend(ctx.shadowColor.green, sample.green, w),
                           Blend(ctx.shadowColor.blue, sample.blue, w)};
    } else {
        WriteShadowColor(ctx, alpha, *outPixel);
    }
    return code;
}

void PrepareTables(ShadowContext &ctx, ShadingTables &tables, Fixed *coordinates, int32_t columns,
                   int32_t rows) {
    ctx.tables = nullptr; // the tables are made from the context's own arithmetic
    tables.sample = ctx.host->utility->SampleSubpixel;
    tables.effect = ctx.host->effectRef;
    for (int a = 0; a < 256; ++a) {
        const auto alpha = static_cast<uint8_t>(a);
        tables.shadowPixel[a] = ShadowPixel(ctx, ComputeShadowAlpha(ctx, alpha));
        tables.glassWeight[a] = 0.0f;
        tables.glassTint[a] =
            a == 0 || a == 255 ? GlassTint::Shadow : ComputeGlassTint(ctx, alpha, tables.glassWeight[a]);
    }
    tables.columnX = nullptr;
    tables.rowY = nullptr;
    tables.columns = 0;
    tables.rows = 0;
    if (coordinates != nullptr && columns > 0) {
        for (int32_t x = 0; x < columns; ++x) {
            coordinates[x] = SampleCoordinate(ctx.lightX, ctx.projection, x, ctx.offsetX);
        }
        tables.columnX = coordinates;
        tables.columns = columns;
    }
    if (coordinates != nullptr && rows > 0) {
        Fixed *rowY = coordinates + (columns > 0 ? columns : 0);
        for (int32_t y = 0; y < rows; ++y) {
            rowY[y] = SampleCoordinate(ctx.lightY, ctx.projection, y, ctx.offsetY);
        }
        tables.rowY = rowY;
        tables.rows = rows;
    }
    ctx.tables = &tables;
}

} // namespace render
