// format_text.hpp - the module's text operations FormatText and CopyText.
//
// Both write at most HOST_MESSAGE_SIZE bytes, terminator included, and cut a
// longer result at a UTF-8 character boundary. FormatText fills only %d
// (int32), %ld (int64) and %s (text; null prints "(null)"); "%%" is a percent
// sign; any other conversion, %n included, is copied as literal text and
// consumes no argument.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace penumbrascope::host::text {

int32_t formatText(char *dest, const char *format, ...);
int32_t formatTextV(char *dest, const char *format, va_list args);
int32_t copyText(char *dest, const char *text);

// The conversions that formatText would fill in `format`, in order, one
// letter each: 'd', 'l' (for %ld) or 's'. Two texts that may stand for one
// another must have the same conversions.
std::string conversionsOf(std::string_view format);

} // namespace penumbrascope::host::text
