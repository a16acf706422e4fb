// string_lookup.h - asks the host for a display text by string-table entry.
#pragma once

#include "host_interface.h"
#include "strings/string_table.h"

// The display text of entry id, looked up with the reference kept in
// GlobalData. Null when there is no GlobalData or the host gives none.
const char *LookupText(const HostInput *in, StringId id);
