// message_text.hpp - untrusted text as an error message shows it: control
// characters and stray bytes escaped (terminal_text.hpp), so that a message
// stays one line whatever it echoes, and a long value cut short.
#pragma once

#include "penumbrascope/cli/terminal_text.hpp"

#include <string>
#include <string_view>

namespace penumbrascope::cli {

// Whole, escaped: for file names.
inline std::string printable(std::string_view text) {
    return printableText(text);
}

// In double quotes, escaped and cut short when long: for values.
inline std::string inQuotes(std::string_view text) {
    return quotedValue(text);
}

} // namespace penumbrascope::cli
