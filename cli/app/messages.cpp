// messages.cpp - the tool's error, warning and note lines.
#include "messages.hpp"

#include <iostream>

namespace penumbrascope::cli {
namespace {

constexpr const char *kPrefix = "penumbrascope: ";

} // namespace

int fail(int code, const std::string &message) {
    std::cerr << kPrefix << "error: " << message << "\n";
    return code;
}

void warn(const std::string &message) {
    std::cerr << kPrefix << "warning: " << message << "\n";
}

void note(const std::string &subject, const std::string &text) {
    std::cerr << kPrefix << "note: " << subject << ": " << text << "\n";
}

} // namespace penumbrascope::cli
