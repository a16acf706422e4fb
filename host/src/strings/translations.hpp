// translations.hpp - a file of "key=text" lines that replace display texts.
//
// One translation a line, UTF-8; blank lines and lines that start with "#"
// are skipped; a "\r" before the line end is dropped. Keys begin "$$$/". A
// malformed file is an error that names the file and the line.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace penumbrascope::host {

class Translations {
  public:
    struct Entry {
        std::string text;
        int line = 0;
    };

    static constexpr size_t kMaxFileBytes = 4u << 20;
    static constexpr size_t kMaxTextBytes = 255; // what fits a 256-byte message

    // `source` names the file in error messages.
    bool parse(std::string_view content, std::string_view source, std::string &error);
    bool load(const std::string &path, std::string &error);

    const Entry *find(std::string_view key) const;
    const std::string &source() const { return source_; }
    bool empty() const { return entries_.empty(); }

  private:
    std::string source_;
    std::unordered_map<std::string, Entry> entries_;
};

// True when `text` is well-formed UTF-8 (no overlong forms or surrogates).
bool isValidUtf8(std::string_view text);

} // namespace penumbrascope::host
