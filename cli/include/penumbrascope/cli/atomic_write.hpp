// atomic_write.hpp - write a file so that it is either complete or absent.
//
// The bytes go to a temporary file in the destination's folder, which is
// flushed to disk and then renamed over the destination. A failure removes
// the temporary file and leaves an existing file at the destination as it
// was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace penumbrascope::cli {

// Returns false and sets `error` (naming the folder or file) on failure.
bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, std::string &error);

} // namespace penumbrascope::cli
