// string_lookup.cpp - display-text lookup through the attached table.
#include "strings/string_lookup.h"

#include "global_data.h"

const char *LookupText(const HostInput *in, StringId id) {
    const GlobalData *global = GlobalDataOf(in);
    if (!global)
        return nullptr;
    return in->interaction->LookupString(global->stringTableRef, id, 0, 0);
}
