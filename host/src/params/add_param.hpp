// add_param.hpp - the AddParam operation of the module's interface.
#pragma once

#include "host_interface.h"

namespace penumbrascope::host::params {

// Appends a checked copy of `record` to the store of the running parameter
// setup. Refused (kErrNotInCommand) for an effect that is not the command's
// or a command that takes no declarations.
int32_t addParam(EffectRef effect, int32_t index, const ParamRecord *record);

} // namespace penumbrascope::host::params
