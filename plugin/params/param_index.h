// param_index.h - the parameter slots, in declaration order.
#pragma once

#include <cstdint>

enum ParamIndex : int32_t {
    ParamInput = 0, // the input layer, supplied by the host
    ParamShadowColor = 1,
    ParamOpacity = 2,
    ParamLightSource = 3,
    ParamProjectionDistance = 4,
    ParamSoftness = 5,
    ParamRender = 6,
    ParamColorInfluence = 7,
    ParamShadowOnly = 8,
    ParamResizeLayer = 9,
    ParamSlotCount = 10,
};

enum RenderMode : int32_t {
    RenderRegular = 1,
    RenderGlassEdge = 2,
};
