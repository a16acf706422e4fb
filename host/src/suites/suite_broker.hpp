// suite_broker.hpp - the basicSuite broker and the suites it offers.
//
// AcquireSuite gives a suite's table by name and version, or null; every
// acquire and release is counted in the running command's HostEffect, and a
// release of a suite that is not held is refused, so a command's counts stay
// balanced and can be checked after it. The only suite is the parameter
// utility suite, whose RefreshParamControl sets a stored control's uiFlags.
#pragma once

#include "host_interface.h"

namespace penumbrascope::host::suites {

int32_t acquireSuite(const char *name, int32_t version, const void **suite);
int32_t releaseSuite(const char *name, int32_t version);

int32_t refreshParamControl(EffectRef effect, int32_t index, const ParamRecord *record);

// The suite's table as acquireSuite hands it out (a counting substitute while
// a test injects faults).
const ParamUtilsSuite &paramUtilsSuite();

} // namespace penumbrascope::host::suites
