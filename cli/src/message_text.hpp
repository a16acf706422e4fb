// message_text.hpp - untrusted text as an error message shows it: in double
// quotes, with control characters written as \xNN, so that a message stays
// one line whatever it echoes.
#pragma once

#include <string>
#include <string_view>

namespace penumbrascope::cli {

inline std::string printable(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string inQuotes(std::string_view text) {
    std::string out(1, '"');
    out += printable(text);
    out += '"';
    return out;
}

} // namespace penumbrascope::cli
