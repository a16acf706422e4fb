// params_setup.h - declares the effect's nine controls to the host.
#pragma once

#include "host_interface.h"

// Adds the controls in ParamIndex order, then reports ten slots in
// out->numParams. Returns 0 or the first nonzero host code.
int32_t ParamsSetup(HostInput *in, HostOutput *out);
