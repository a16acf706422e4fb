// about_command.cpp - formats entry 0 with the version numbers 1 and 1.
//
// Entry 0 comes from the host, possibly translated, and is used as a
// format. A format whose conversions do not match the two int64 numbers
// passed would make FormatText read arguments that are not there, so such
// a text is shown verbatim instead. The message's 256-byte limit is kept by
// FormatText (see host_interface.h).
#include "about_command.h"

#include "strings/string_lookup.h"

namespace {
constexpr int64_t kVersionMajor = 1;
constexpr int64_t kVersionMinor = 1;
} // namespace

bool IsAboutFormat(const char *text) {
    int numbers = 0;
    for (const char *p = text; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
        } else if (p[1] == 'l' && p[2] == 'd') {
            if (++numbers > 2)
                return false;
            p += 2;
        } else {
            return false;
        }
    }
    return true;
}

int32_t About(HostInput *in, HostOutput *out) {
    const char *text = LookupText(in, StrAbout);
    if (!text)
        return ERR_NONE; // no text to show; the message stays as it was
    if (IsAboutFormat(text))
        in->utility->FormatText(out->message, text, kVersionMajor, kVersionMinor);
    else
        in->utility->FormatText(out->message, "%s", text);
    return ERR_NONE;
}
