// messages.cpp - the tool's error, warning and note lines. Whatever they
// echo (file names, values) is shown escaped, so each stays one line.
#include "messages.hpp"
#include "penumbrascope/cli/terminal_text.hpp"

#include <iostream>

namespace penumbrascope::cli {
namespace {

constexpr const char *kPrefix = "penumbrascope: ";

} // namespace

int fail(int code, const std::string &message) {
    std::cerr << kPrefix << "error: " << printableText(message) << "\n";
    return code;
}

void warn(const std::string &message) {
    std::cerr << kPrefix << "warning: " << printableText(message) << "\n";
}

void note(const std::string &subject, const std::string &text) {
    std::cerr << kPrefix << "note: " << printableText(subject) << ": " << printableText(text) << "\n";
}

void detail(const std::string &text) {
    std::cerr << kPrefix << printableText(text) << "\n";
}

} // namespace penumbrascope::cli
