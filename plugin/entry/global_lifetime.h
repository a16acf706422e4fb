// global_lifetime.h - global setup and teardown: the string table's attach
// and detach, and the GlobalData block that holds its reference.
#pragma once

#include "host_interface.h"

// The plug-in's version word, reported at global setup.
inline constexpr uint32_t kModuleVersionWord = 0x88600u;

int32_t GlobalSetup(HostInput *in, HostOutput *out);

// Requires GlobalData (FilterMain checks it first).
int32_t GlobalTeardown(HostInput *in, HostOutput *out);
