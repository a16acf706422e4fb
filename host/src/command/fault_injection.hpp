// fault_injection.hpp - the armed fault, as the operation wrappers see it.
#pragma once

#include "penumbrascope/testing/fault_injection.hpp"

#include <cstdint>

namespace penumbrascope::host::faults {

using testing::HostOperation;

bool armed();
// Counts one call of `operation`: the code to fail it with, or 0.
int32_t check(HostOperation operation);

} // namespace penumbrascope::host::faults
