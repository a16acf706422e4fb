// about_command.h - the about text, shown through HostOutput's message.
#pragma once

#include "host_interface.h"

// Requires GlobalData (FilterMain checks it first). Always returns 0.
int32_t About(HostInput *in, HostOutput *out);

// Whether text may be handed to FormatText as the about format: its only
// conversions are "%%" and at most two "%ld", the two numbers passed.
bool IsAboutFormat(const char *text);
