// effect_settings.hpp - what the pixel services read from an EffectRef.
//
// A null EffectRef is allowed everywhere; it stands for HostEffect's
// defaults (all cores, the default world cap, no progress, nothing counted).
#pragma once

#include "host_effect.hpp"

#include <cstdint>

namespace penumbrascope::host::pixels {

// Worker count for parallel services: 0 means all cores.
inline int effectThreads(EffectRef effect) {
    return effect != nullptr && effect->threads > 0 ? effect->threads : 0;
}

inline int effectThreads(const HostInput *in) {
    return in != nullptr ? effectThreads(in->effectRef) : 0;
}

inline uint64_t effectWorldCap(EffectRef effect) {
    return effect != nullptr ? effect->maxWorldBytes : HostEffect{}.maxWorldBytes;
}

} // namespace penumbrascope::host::pixels
