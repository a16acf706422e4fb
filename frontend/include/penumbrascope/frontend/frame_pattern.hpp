// frame_pattern.hpp - file names that hold a frame number.
//
// A file name may hold one frame field, written printf style ("%d", or
// "%04d" for at least four digits with leading zeros) or as a run of "#"
// ("####": at least four digits). Once a name has a field, "%%" in it stands
// for one "%". Only the file name is looked at; its folder is taken as it is.
// A name without a field names a single file, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penumbrascope::cli {

struct FramePattern {
    bool hasField = false;
    std::string folder; // the part up to and including the last "/", as given
    std::string prefix; // the file name before the field ("%%" already made "%")
    std::string suffix; // the file name after it
    int digits = 1;     // the least number of digits written
};

// Returns false with a message (naming `path`) for a name with more than one
// field or a field wider than 18 digits.
bool parseFramePattern(std::string_view path, FramePattern &pattern, std::string &error);

// The path of `frame` (or the path itself for a name without a field).
std::string framePath(const FramePattern &pattern, int64_t frame);

// The frame whose path is exactly `fileName` (a name without its folder).
std::optional<int64_t> frameOfFileName(const FramePattern &pattern, std::string_view fileName);

// The frames whose files exist in the pattern's folder, ascending. Returns
// false with a message when the folder cannot be read or holds more than
// kMaxFrameCount matching files.
bool framesOnDisk(const FramePattern &pattern, std::vector<int64_t> &frames, std::string &error);

// What a frame's file of a sequence INPUT is when it is there but is not a
// regular file ("a named pipe", "a folder", ...), else empty. Such a frame
// is not read: a named pipe would hold the whole shot until a writer came.
std::string irregularFrameFile(const std::string &path);

} // namespace penumbrascope::cli
