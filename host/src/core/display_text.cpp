// display_text.cpp - turns a module's display text into text to print.
#include "penumbrascope/host.hpp"

namespace penumbrascope {

std::string displayText(std::string_view text) {
    constexpr std::string_view token = "#{cr}";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, token.size()) == token) {
            out += '\n';
            i += token.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace penumbrascope
