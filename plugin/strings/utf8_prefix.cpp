// utf8_prefix.cpp - UTF-8 aware truncation of host texts.
//
// A cut that would land on a continuation byte (10xxxxxx) moves back to the
// start of that sequence, so a multi-byte character is dropped whole. Bytes
// that are not valid UTF-8 are cut where they fall: at most three bytes are
// given back, the longest continuation run of a valid sequence.
#include "strings/utf8_prefix.h"

#include <cstring>

namespace {
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}
} // namespace

size_t Utf8PrefixLength(const char *text, size_t maxBytes) {
    if (!text)
        return 0;
    size_t length = 0;
    while (length <= maxBytes && text[length] != '\0')
        ++length;
    if (length <= maxBytes)
        return length;
    // text[maxBytes] is the first byte left out.
    size_t cut = maxBytes;
    for (int back = 0; back < 3 && cut > 0 && IsContinuation(text[cut]); ++back)
        --cut;
    return IsContinuation(text[cut]) ? maxBytes : cut;
}

void CopyUtf8Prefix(char *dest, size_t capacity, const char *text) {
    size_t n = Utf8PrefixLength(text, capacity - 1);
    if (n > 0)
        std::memcpy(dest, text, n);
    dest[n] = '\0';
}
