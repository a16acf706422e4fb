// global_lifetime.cpp - attaches the exported string table and keeps its
// reference in a host block; detaches and frees it at teardown.
//
// The host is handed a local copy of ZVRK_Penumbrascope_G_zref, never the
// symbol's own address, and may replace the value with a reference of its
// own. Whatever the holder then contains is what lookups and the detach use.
#include "global_lifetime.h"

#include "global_data.h"
#include "strings/string_table.h"

namespace {
constexpr char kSetupFailedText[] = "Penumbrascope could not be initialized.";
} // namespace

int32_t GlobalSetup(HostInput *in, HostOutput *out) {
    void *holder = ZVRK_Penumbrascope_G_zref;
    int32_t code = in->interaction->OpenStringTable(&holder, STRING_TABLE_OPEN_CODE);

    Handle handle = nullptr;
    if (code == ERR_NONE) {
        handle = in->utility->NewHandle(static_cast<int64_t>(sizeof(GlobalData)));
        if (handle && !*handle) {
            // A handle without a block cannot hold the reference.
            in->utility->DisposeHandle(handle);
            handle = nullptr;
        }
        if (!handle)
            code = ERR_OUT_OF_MEMORY;
    }

    if (handle) {
        static_cast<GlobalData *>(*handle)->stringTableRef = holder;
        out->globalData = handle;
        in->globalData = handle;
        out->version = kModuleVersionWord;
        out->outFlags |= OUT_FLAG_DEEP_SETUP;
        out->outFlags2 |= OUT_FLAG2_SETUP;
        return ERR_NONE;
    }

    // Not set up: give back whatever the holder refers to, attached or not.
    if (holder)
        in->interaction->CloseStringTable(&holder);
    out->outFlags |= OUT_FLAG_DISPLAY_MESSAGE;
    in->utility->CopyText(out->message, kSetupFailedText);
    return code;
}

int32_t GlobalTeardown(HostInput *in, HostOutput *out) {
    GlobalData *global = GlobalDataOf(in);
    void *holder = global->stringTableRef;
    in->interaction->CloseStringTable(&holder); // what the detach reports is ignored

    // The slot is cleared through HostOutput's handle; when the host left
    // that one empty, through HostInput's, which names the same block.
    GlobalData *viaOut =
        out->globalData && *out->globalData ? static_cast<GlobalData *>(*out->globalData) : global;
    viaOut->stringTableRef = nullptr;

    in->utility->DisposeHandle(in->globalData);
    out->globalData = nullptr;
    in->globalData = nullptr;
    return ERR_NONE;
}
