// global_data.h - the one block the module keeps between commands.
//
// Global setup obtains it with NewHandle(8) and stores the handle in both
// HostInput and HostOutput; teardown gives it back. Every text lookup reads
// stringTableRef afresh through HostInput's handle.
#pragma once

#include "host_interface.h"

struct GlobalData {
    void *stringTableRef; // what OpenStringTable left in its holder
};
static_assert(sizeof(GlobalData) == 8, "GlobalData is an 8-byte host block");

// The block behind in->globalData, or null when there is none (before a
// successful setup, after teardown, or a handle whose block is missing).
inline GlobalData *GlobalDataOf(const HostInput *in) {
    if (!in || !in->globalData || !*in->globalData)
        return nullptr;
    return static_cast<GlobalData *>(*in->globalData);
}
