// callback_address.cpp - GetCallbackAddress: hands out the host's extra routines.
//
// The only routine on offer is the blur pass (CALLBACK_BLUR_PASS).
#include "pixel_ops.hpp"

namespace penumbrascope::host::pixels {

int32_t getCallbackAddress(EffectRef /*effect*/, int32_t /*quality*/, int32_t /*modeWord*/, int32_t routineId,
                           HostCallback *routine) {
    if (routine == nullptr)
        return kErrBadArgument;
    if (routineId != CALLBACK_BLUR_PASS) {
        *routine = nullptr;
        return kErrBadArgument;
    }
    // The caller casts back to BlurPassFn before calling; function pointers
    // convert to one another and back without loss.
    *routine = reinterpret_cast<HostCallback>(&blurPass);
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
