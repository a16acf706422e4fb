// suite_helpers.cpp - the exported helpers that obtain and give back a host
// suite through basicSuite, reporting a failure in HostOutput's message.
//
// The failure text is handed to FormatText as a "%s" argument, never as the
// format, so it is shown verbatim; a null text falls back to a literal.
#include "entry_points.h"

namespace {

constexpr char kAcquireFallback[] = "Not able to acquire Vexel Suite.";
constexpr char kReleaseFallback[] = "Not able to release Vexel Suite.";

void ShowFailure(HostInput *in, HostOutput *out, const char *text) {
    out->outFlags |= OUT_FLAG_DISPLAY_MESSAGE;
    in->utility->FormatText(out->message, "%s", text);
}

} // namespace

int32_t Vexel_AcquireSuite(HostInput *in, HostOutput *out, const char *name, int32_t version,
                           const char *failureText, const void **suite) {
    if (in->basicSuite && in->basicSuite->AcquireSuite && suite) {
        in->basicSuite->AcquireSuite(name, version, suite); // only the place decides
        if (*suite)
            return ERR_NONE;
    }
    ShowFailure(in, out, failureText ? failureText : kAcquireFallback);
    return ERR_SUITE;
}

int32_t Vexel_ReleaseSuite(HostInput *in, HostOutput *out, const char *name, int32_t version,
                           const char *failureText) {
    if (in->basicSuite) {
        if (in->basicSuite->ReleaseSuite)
            in->basicSuite->ReleaseSuite(name, version); // what it reports is ignored
        return ERR_NONE;
    }
    ShowFailure(in, out, failureText ? failureText : kReleaseFallback);
    return ERR_SUITE;
}
