// control_state.cpp - enables "Color Influence" in "Glass Edge" mode and
// disables it in "Regular".
//
// The host's own slot-7 record is never written: a copy with the new
// uiFlags goes to the host through the parameter utility suite. A failed
// acquire or release shows only in the message (the helpers write it); the
// result is always 0.
#include "params/control_state.h"

#include "entry_points.h"
#include "params/param_index.h"
#include "strings/string_lookup.h"

#include <cstring>

int32_t UpdateControlState(HostInput *in, HostOutput *out, ParamRecord *params[]) {
    const void *suite = nullptr;
    const ParamRecord *popup = params ? params[ParamRender] : nullptr;
    const ParamRecord *influence = params ? params[ParamColorInfluence] : nullptr;
    const int32_t mode = popup ? popup->u.popup.value : 0;

    const char *acquireFailed = LookupText(in, StrAcquireSuiteFailed);
    if (Vexel_AcquireSuite(in, out, PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION, acquireFailed,
                           &suite) == ERR_NONE &&
        suite) {
        const auto *utils = static_cast<const ParamUtilsSuite *>(suite);
        if (influence && utils->RefreshParamControl) {
            ParamRecord copy;
            std::memcpy(&copy, influence, sizeof copy);
            if (mode == RenderRegular)
                copy.uiFlags = PARAM_UI_DISABLED;
            else if (mode == RenderGlassEdge)
                copy.uiFlags = 0;
            utils->RefreshParamControl(in->effectRef, ParamColorInfluence, &copy); // result not examined
        }
    }

    const char *releaseFailed = LookupText(in, StrReleaseSuiteFailed);
    Vexel_ReleaseSuite(in, out, PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION, releaseFailed);

    out->outFlags |= OUT_FLAG_REFRESH_UI;
    return ERR_NONE;
}
