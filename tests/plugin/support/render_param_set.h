// render_param_set.h - the ten parameter slots that FrameSetup and Render
// read, filled as a host would pass them, with setters in the units the
// controls show ("Opacity" 50 is 50 %, "Softness" 10 is a radius of 5).
//
//   RenderParamSet p(100, 80);            // input layer 100 × 80, no pixels
//   p.opacityPercent(100).light(50, 40).resizeLayer(true);
//   FrameSetup(&in, &out, p.array(), nullptr);
#pragma once

#include "host_interface.h"
#include "params/param_index.h"

#include <cmath>
#include <cstring>

// Holds one record per parameter slot and a parallel array of pointers to them, the form in which
// the render entry points take their parameters. The constructor builds a complete default set,
// and the chained setters then overwrite single values in place, so a test states only what it
// varies. The pointers lead into this same object, so it must stay alive and in place while
// array() is in use; a copy's pointers would still lead to the original's records.
class RenderParamSet {
  public:
    RenderParamSet(int32_t width, int32_t height) {
        // Must come first: it clears whole records, so the ids and defaults have to be written
        // afterwards. The two checkboxes get no value below and so start at 0, off.
        std::memset(records_, 0, sizeof records_);
        for (int i = 0; i < PARAM_COUNT; ++i) {
            records_[i].id = i;
            pointers_[i] = &records_[i];
        }
        records_[ParamInput].u.layer.width = width;
        records_[ParamInput].u.layer.height = height;
        records_[ParamShadowColor].type = PARAM_COLOR;
        records_[ParamShadowColor].u.color.value = Pixel8{255, 0, 0, 0};
        slider(ParamOpacity, 0.5);
        records_[ParamLightSource].type = PARAM_POINT;
        light(25, 25);
        slider(ParamProjectionDistance, 10.0);
        slider(ParamSoftness, 0);
        records_[ParamRender].type = PARAM_POPUP;
        records_[ParamRender].u.popup.value = RenderRegular;
        slider(ParamColorInfluence, 1.0);
        records_[ParamShadowOnly].type = PARAM_CHECKBOX;
        records_[ParamResizeLayer].type = PARAM_CHECKBOX;
    }

    ParamRecord **array() { return pointers_; }
    ParamRecord &record(ParamIndex slot) { return records_[slot]; }

    // The layer slot holds the world itself; point it at real pixels.
    RenderParamSet &layer(const PixelWorld &world) {
        // Replaces the whole world record, including the width and height given to the
        // constructor.
        records_[ParamInput].u.layer = world;
        return *this;
    }
    RenderParamSet &shadowColor(uint8_t r, uint8_t g, uint8_t b) {
        records_[ParamShadowColor].u.color.value = Pixel8{255, r, g, b};
        return *this;
    }
    // Opacity and colour influence are stored as fractions, so 50 becomes 0.5, or 32768 in 16.16.
    // Projection distance and softness are stored unscaled: 10 becomes 655360.
    RenderParamSet &opacityPercent(double percent) { return slider(ParamOpacity, percent / 100.0); }
    RenderParamSet &light(double x, double y) {
        records_[ParamLightSource].u.point.x = toFixed(x);
        records_[ParamLightSource].u.point.y = toFixed(y);
        return *this;
    }
    RenderParamSet &projectionDistance(double percent) { return slider(ParamProjectionDistance, percent); }
    RenderParamSet &softness(double value) { return slider(ParamSoftness, value); }
    RenderParamSet &renderMode(int32_t popupValue) {
        records_[ParamRender].u.popup.value = popupValue;
        return *this;
    }
    RenderParamSet &colorInfluencePercent(double percent) {
        return slider(ParamColorInfluence, percent / 100.0);
    }
    RenderParamSet &shadowOnly(bool on) {
        records_[ParamShadowOnly].u.checkbox.value = on ? 1 : 0;
        return *this;
    }
    RenderParamSet &resizeLayer(bool on) {
        records_[ParamResizeLayer].u.checkbox.value = on ? 1 : 0;
        return *this;
    }
    // A slider's raw 16.16 value.
    RenderParamSet &sliderFixed(ParamIndex slot, Fixed value) {
        // Setting the type here as well is what lets the constructor fill its sliders through
        // slider() alone.
        records_[slot].type = PARAM_FIXED_SLIDER;
        records_[slot].u.slider.value = value;
        return *this;
    }

    // Rounds to the nearest step instead of truncating: 0.07 * 65536 is 4587.52 and gives 4588.
    // The value must lie below 32768 in size to fit 16.16.
    static Fixed toFixed(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }

  private:
    RenderParamSet &slider(ParamIndex slot, double value) { return sliderFixed(slot, toFixed(value)); }

    ParamRecord records_[PARAM_COUNT];
    ParamRecord *pointers_[PARAM_COUNT];
};
