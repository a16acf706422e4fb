// filter_main.cpp - the command entry point: dispatch on the command code.
//
// About, global setup and teardown are handled here; parameter setup and the
// control update go to params/, output bounds and render to render/. The
// commands that read GlobalData are refused with ERR_NOT_SET_UP when there is
// none, so no null handle is followed. Unknown commands do nothing.
#include "about_command.h"
#include "entry_points.h"
#include "global_data.h"
#include "global_lifetime.h"
#include "params/control_state.h"
#include "params/params_setup.h"

namespace {
bool NeedsGlobalData(uint32_t command) {
    switch (command) {
    case CMD_ABOUT:
    case CMD_GLOBAL_TEARDOWN:
    case CMD_PARAMS_SETUP:
    case CMD_PARAM_CHANGED:
    case CMD_UPDATE_CONTROLS:
        return true;
    default:
        return false;
    }
}
} // namespace

int32_t FilterMain(int32_t command, HostInput *in, HostOutput *out, ParamRecord *params[],
                   PixelWorld *output) {
    // Compared unsigned: a negative code is one above 14.
    const uint32_t code = static_cast<uint32_t>(command);
    if (NeedsGlobalData(code) && !GlobalDataOf(in))
        return ERR_NOT_SET_UP;

    switch (code) {
    case CMD_ABOUT:
        return About(in, out);
    case CMD_GLOBAL_SETUP:
        return GlobalSetup(in, out);
    case CMD_GLOBAL_TEARDOWN:
        return GlobalTeardown(in, out);
    case CMD_PARAMS_SETUP:
        return ParamsSetup(in, out);
    case CMD_FRAME_SETUP:
        return FrameSetup(in, out, params, output);
    case CMD_RENDER:
        return Render(in, out, params, output);
    case CMD_PARAM_CHANGED:
    case CMD_UPDATE_CONTROLS:
        return UpdateControlState(in, out, params);
    default:
        return ERR_NONE;
    }
}
