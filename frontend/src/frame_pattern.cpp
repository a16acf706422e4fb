// frame_pattern.cpp - finding the frame field in a file name, writing a
// frame's name and recognising the names of frames on disk.
#include "penumbrascope/frontend/frame_pattern.hpp"

#include "penumbrascope/frontend/frame_list.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <sys/stat.h>

namespace penumbrascope::cli {
namespace {

constexpr int kMaxDigits = 18;

// A printf field at `name[i]` ("%d", "%0Nd"): its length and width, or 0.
size_t printfField(std::string_view name, size_t i, int &digits) {
    if (name[i] != '%') {
        return 0;
    }
    size_t j = i + 1;
    if (j < name.size() && name[j] == 'd') {
        digits = 1;
        return 2;
    }
    if (j >= name.size() || name[j] != '0') {
        return 0;
    }
    const size_t first = ++j;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9') {
        ++j;
    }
    if (j == first || j >= name.size() || name[j] != 'd' || j - first > 9) {
        return 0;
    }
    int width = 0;
    std::from_chars(name.data() + first, name.data() + j, width);
    digits = std::max(width, 1);
    return j + 1 - i;
}

// The frame's number as the field writes it: zeros in front up to `digits`.
std::string paddedNumber(int64_t frame, int digits) {
    std::string number = std::to_string(frame);
    if (number.size() < static_cast<size_t>(digits)) {
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    }
    return number;
}

// "%%" becomes "%" in the text around a field.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

} // namespace

bool parseFramePattern(std::string_view path, FramePattern &pattern, std::string &error) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(nameStart);
    FramePattern found;
    found.folder = std::string(path.substr(0, nameStart));
    size_t fieldAt = std::string_view::npos, fieldLength = 0;
    for (size_t i = 0; i < name.size();) {
        int digits = 0;
        size_t length = printfField(name, i, digits);
        if (length == 0 && name[i] == '#') {
            length = name.find_first_not_of('#', i);
            length = (length == std::string_view::npos ? name.size() : length) - i;
            digits = static_cast<int>(std::min<size_t>(length, kMaxDigits + 1));
        }
        if (length == 0) {
            // "%%" is one character of the name, not the start of a field.
            i += name[i] == '%' && i + 1 < name.size() && name[i + 1] == '%' ? 2 : 1;
            continue;
        }
        if (fieldAt != std::string_view::npos) {
            error = printableText(path) + ": more than one frame field in the file name";
            return false;
        }
        if (digits > kMaxDigits) {
            error = printableText(path) + ": a frame field of more than " + std::to_string(kMaxDigits) +
                    " digits";
            return false;
        }
        fieldAt = i;
        fieldLength = length;
        found.digits = digits;
        i += length;
    }
    if (fieldAt == std::string_view::npos) {
        pattern = FramePattern{};
        pattern.prefix = std::string(path);
        return true;
    }
    found.hasField = true;
    found.prefix = unescape(name.substr(0, fieldAt));
    found.suffix = unescape(name.substr(fieldAt + fieldLength));
    pattern = std::move(found);
    return true;
}

std::string framePath(const FramePattern &pattern, int64_t frame) {
    if (!pattern.hasField) {
        return pattern.prefix;
    }
    return pattern.folder + pattern.prefix + paddedNumber(frame, pattern.digits) + pattern.suffix;
}

std::optional<int64_t> frameOfFileName(const FramePattern &pattern, std::string_view fileName) {
    if (!pattern.hasField || fileName.size() <= pattern.prefix.size() + pattern.suffix.size() ||
        !fileName.starts_with(pattern.prefix) || !fileName.ends_with(pattern.suffix)) {
        return std::nullopt;
    }
    const std::string_view digits = fileName.substr(
        pattern.prefix.size(), fileName.size() - pattern.prefix.size() - pattern.suffix.size());
    // A field wider than a frame number's digits pads with zeros.
    std::string_view significant = digits;
    while (significant.size() > 1 && significant.front() == '0') {
        significant.remove_prefix(1);
    }
    int64_t frame = 0;
    if (!parseFrameNumber(significant, frame)) {
        return std::nullopt;
    }
    // Only the one spelling the pattern writes: "0007" for "####", not "07"
    // or "00007".
    if (paddedNumber(frame, pattern.digits) != digits) {
        return std::nullopt;
    }
    return frame;
}

bool framesOnDisk(const FramePattern &pattern, std::vector<int64_t> &frames, std::string &error) {
    namespace fs = std::filesystem;
    const fs::path folder = pattern.folder.empty() ? fs::path(".") : fs::path(pattern.folder);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        error = printableText(folder.string()) + ": cannot list the folder: " + ec.message();
        return false;
    }
    std::vector<int64_t> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            error = printableText(folder.string()) + ": cannot list the folder: " + ec.message();
            return false;
        }
        const auto frame = frameOfFileName(pattern, it->path().filename().string());
        if (!frame) {
            continue;
        }
        if (found.size() == kMaxFrameCount) {
            error = printableText(folder.string()) + ": more than " + std::to_string(kMaxFrameCount) +
                    " frames match";
            return false;
        }
        found.push_back(*frame);
    }
    if (ec) {
        error = printableText(folder.string()) + ": cannot list the folder: " + ec.message();
        return false;
    }
    std::sort(found.begin(), found.end());
    frames = std::move(found);
    return true;
}

std::string irregularFrameFile(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return "";
    }
    return S_ISFIFO(st.st_mode)                         ? "a named pipe"
           : S_ISDIR(st.st_mode)                        ? "a folder"
           : S_ISSOCK(st.st_mode)                       ? "a socket"
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                        : "a special file";
}

} // namespace penumbrascope::cli
