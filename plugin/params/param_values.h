// param_values.h - reads the current value of each parameter slot.
//
// The host hands the parameters as an array of ParamRecord pointers indexed
// by ParamIndex. These helpers read only current values (never defaults or
// ranges) and turn the Fixed ones into doubles exactly (F × 2^-16); the
// render and the output bounds build their quantities from them.
#pragma once

#include "host_interface.h"
#include "params/param_index.h"

namespace params {

// 2^-16: multiplying by it is exact for every Fixed value.
inline constexpr double kFixedToDouble = 1.0 / 65536.0;

inline double FixedToDouble(Fixed value) {
    return static_cast<double>(value) * kFixedToDouble;
}

// Slot 0: the input layer's world itself lives in the record's value area.
inline PixelWorld *InputLayer(ParamRecord *const params[]) {
    return &params[ParamInput]->u.layer;
}

inline Pixel8 ShadowColor(ParamRecord *const params[]) {
    return params[ParamShadowColor]->u.color.value;
}

// The raw Fixed value of a slider slot.
inline Fixed SliderFixed(ParamRecord *const params[], ParamIndex slot) {
    return params[slot]->u.slider.value;
}

inline Fixed LightSourceX(ParamRecord *const params[]) {
    return params[ParamLightSource]->u.point.x;
}
inline Fixed LightSourceY(ParamRecord *const params[]) {
    return params[ParamLightSource]->u.point.y;
}

inline int32_t RenderPopup(ParamRecord *const params[]) {
    return params[ParamRender]->u.popup.value;
}

inline bool CheckboxOn(ParamRecord *const params[], ParamIndex slot) {
    return params[slot]->u.checkbox.value != 0;
}

// "Projection Distance" shows percent; the shading uses the fraction.
inline double ProjectionFraction(ParamRecord *const params[]) {
    return FixedToDouble(SliderFixed(params, ParamProjectionDistance)) * 0.01;
}

// Half the "Softness" value: the blur radius in full-resolution pixels.
inline double BlurRadius(ParamRecord *const params[]) {
    return FixedToDouble(SliderFixed(params, ParamSoftness)) * 0.5;
}

} // namespace params
