// translations.cpp - reads and checks a translation file.
#include "strings/translations.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace penumbrascope::host {

// Decodes each sequence to its code point so that the value can be checked along with the byte
// pattern: C3 A9 gives 3 << 6 | 0x29 = 0xE9. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte in leading position, or a byte from 0xF8 up.
            return false;
        }
        if (i + len > text.size())
            return false;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len. It refuses overlong forms:
        // C0 AF decodes to 0x2F, below the 0x80 that two bytes require.
        static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Replaces whatever was held before. The source is stored first because the error messages are
// built from it.
bool Translations::parse(std::string_view content, std::string_view source, std::string &error) {
    source_ = source;
    entries_.clear();
    if (content.size() > kMaxFileBytes) {
        error = source_ + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    // A byte order mark left in place would become part of the first line, and a key there would
    // no longer begin with "$$$/".
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);

    int lineNumber = 0;
    while (!content.empty()) {
        // Blank lines and comments count too, so reported numbers match what an editor shows.
        ++lineNumber;
        size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        // One bad line discards the entries already read, so a failed parse leaves no partial set.
        auto fail = [&](const std::string &why) {
            error = source_ + " line " + std::to_string(lineNumber) + ": " + why;
            entries_.clear();
            return false;
        };
        // The blank test must come first, because front() needs a nonempty line. A "#" marks a
        // comment only in the first column.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#')
            continue;
        if (line.find('\0') != std::string_view::npos)
            return fail("contains a NUL byte");
        if (!isValidUtf8(line))
            return fail("is not valid UTF-8");
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("expected key=text, found no \"=\"");
        std::string_view key = line.substr(0, eq);
        std::string_view text = line.substr(eq + 1);
        if (!key.starts_with("$$$/") || key.size() == 4)
            return fail("the key must begin with \"$$$/\" and name an entry");
        if (key.find_first_of(" \t") != std::string_view::npos)
            return fail("the key contains a space");
        if (text.size() > kMaxTextBytes)
            return fail("the text is longer than " + std::to_string(kMaxTextBytes) + " bytes");
        // try_emplace leaves an existing entry alone, so on a duplicate the iterator still gives
        // the line of the first one.
        auto [it, inserted] = entries_.try_emplace(std::string(key), Entry{std::string(text), lineNumber});
        if (!inserted)
            return fail("key " + std::string(key) + " was already given on line " +
                        std::to_string(it->second.line));
    }
    return true;
}

bool Translations::load(const std::string &path, std::string &error) {
    std::error_code ec;
    // Linux lets a folder be opened for reading and fails only at the read, so it is caught here
    // with a clearer message. A missing path yields false and is reported by the open below.
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": is a folder, not a translation file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot read the translation file: " + std::strerror(errno);
        return false;
    }
    // The size is measured before the buffer is allocated, so an oversized file costs no memory.
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes) {
        error = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    file.seekg(0);
    std::string content(static_cast<size_t>(size), '\0');
    if (!file.read(content.data(), size)) {
        error = path + ": cannot read the translation file";
        return false;
    }
    // Only from here on are the old entries replaced; the failures above leave them in place.
    return parse(content, path, error);
}

// Null when the key is absent. The pointer leads into entries_, so the next parse makes it stale.
const Translations::Entry *Translations::find(std::string_view key) const {
    auto it = entries_.find(std::string(key));
    return it == entries_.end() ? nullptr : &it->second;
}

} // namespace penumbrascope::host
