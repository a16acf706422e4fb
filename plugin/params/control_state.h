// control_state.h - keeps "Color Influence" enabled only in "Glass Edge".
#pragma once

#include "host_interface.h"

// Pushes a copy of the "Color Influence" record whose uiFlags follow the
// "Render" popup, and asks the host to refresh the controls. Always 0.
int32_t UpdateControlState(HostInput *in, HostOutput *out, ParamRecord *params[]);
