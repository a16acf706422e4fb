// messages.hpp - the tool's lines on standard error: "penumbrascope: error:
// ...", warnings and notes, each one line.
#pragma once

#include <string>

namespace penumbrascope::cli {

// Prints the error and returns `code`, so that a caller can `return fail(...)`.
int fail(int code, const std::string &message);
void warn(const std::string &message);
// "penumbrascope: note: SUBJECT: TEXT" (the subject is usually a file).
void note(const std::string &subject, const std::string &text);
// "penumbrascope: TEXT": what -v tells about each stage.
void detail(const std::string &text);

} // namespace penumbrascope::cli
