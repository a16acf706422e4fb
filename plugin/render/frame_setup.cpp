// frame_setup.cpp - FrameSetup: the output world's size and the input
// layer's place in it.
//
// By default the output is the layer's size with the layer at (0, 0). With
// "Resize Layer" on, a nonzero opacity and a shadow that is projected or
// softened, the layer's box grown by the blur margin is projected away from
// the light (inverting the sampling rule of the shading), given a margin of
// one pixel before and two after, widened to hold the layer itself unless
// "Shadow Only" is on, and floored. Sizes are capped at 30000. Every working
// value is a double; whatever cannot be represented keeps the defaults.
#include <algorithm>
#include <cmath>

#include "entry/entry_points.h"
#include "params/param_values.h"
#include "render/blur_margin.h"

namespace {

constexpr double kMaxOutputSize = 30000.0;
// Beyond this magnitude a double no longer holds every integer.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

struct Extent {
    double left, top, right, bottom;
};

// The grown extent, or false when the blur margin cannot be represented.
bool ShadowExtent(const HostInput &in, ParamRecord *const params[], int32_t width, int32_t height,
                  Extent &extent) {
    render::BlurMargin margin;
    if (!render::ComputeBlurMargin(params::BlurRadius(params), in.downsampleX, in.downsampleY, width, height,
                                   margin)) {
        return false;
    }
    // The unprojected box: the padded copy's margins before the layer; its
    // right and bottom edges are the padded copy's width and height.
    const double boxLeft = -static_cast<double>(margin.px);
    const double boxTop = -static_cast<double>(margin.py);
    const double boxRight = static_cast<double>(margin.paddedWidth);
    const double boxBottom = static_cast<double>(margin.paddedHeight);

    double left = boxLeft, right = boxRight, top = boxTop, bottom = boxBottom;
    const double e = std::min(0.75, params::ProjectionFraction(params));
    if (e > 0) {
        const double lx = params::FixedToDouble(params::LightSourceX(params));
        const double ly = params::FixedToDouble(params::LightSourceY(params));
        const double k = 1.0 / (1.0 - e);
        left = (boxLeft - lx) * k + lx;
        right = (boxRight - lx) * k + lx;
        top = (boxTop - ly) * k + ly;
        bottom = (boxBottom - ly) * k + ly;
    }
    extent.left = std::min(left, right) - 1;
    extent.right = std::max(left, right) + 2;
    extent.top = std::min(top, bottom) - 1;
    extent.bottom = std::max(top, bottom) + 2;
    if (!params::CheckboxOn(params, ParamShadowOnly)) {
        extent.left = std::min(extent.left, boxLeft);
        extent.right = std::max(extent.right, boxRight);
        extent.top = std::min(extent.top, boxTop);
        extent.bottom = std::max(extent.bottom, boxBottom);
    }
    return true;
}

bool WithinExactRange(double v) {
    return v >= -kExactIntegerLimit && v <= kExactIntegerLimit;
}

} // namespace

int32_t FrameSetup(HostInput *in, HostOutput *out, ParamRecord *params[], PixelWorld * /*output*/) {
    const PixelWorld &layer = *params::InputLayer(params);
    const int32_t width = layer.width;
    const int32_t height = layer.height;
    out->width = width;
    out->height = height;
    out->originH = 0;
    out->originV = 0;

    if (params::SliderFixed(params, ParamOpacity) == 0 || !params::CheckboxOn(params, ParamResizeLayer) ||
        (params::SliderFixed(params, ParamProjectionDistance) == 0 &&
         params::SliderFixed(params, ParamSoftness) == 0)) {
        return 0;
    }

    Extent extent;
    if (!ShadowExtent(*in, params, width, height, extent)) {
        return 0;
    }
    const double left = std::floor(extent.left);
    const double right = std::floor(extent.right);
    const double top = std::floor(extent.top);
    const double bottom = std::floor(extent.bottom);
    if (!WithinExactRange(left) || !WithinExactRange(right) || !WithinExactRange(top) ||
        !WithinExactRange(bottom)) {
        return 0;
    }
    const double grownWidth = std::min(right - left, kMaxOutputSize);
    const double grownHeight = std::min(bottom - top, kMaxOutputSize);
    if (grownWidth < width || grownHeight < height) {
        return 0;
    }
    // The origin is the negated left and top edges; one that does not fit
    // int32 keeps the defaults.
    const double originH = -left;
    const double originV = -top;
    if (!(originH >= INT32_MIN && originH <= INT32_MAX && originV >= INT32_MIN && originV <= INT32_MAX)) {
        return 0;
    }
    out->width = static_cast<int32_t>(grownWidth);
    out->height = static_cast<int32_t>(grownHeight);
    out->originH = static_cast<int32_t>(originH);
    out->originV = static_cast<int32_t>(originV);
    return 0;
}
