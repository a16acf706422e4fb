// utf8_prefix.h - fits a host text into a fixed-size field.
#pragma once

#include <cstddef>

// The length in bytes of the longest prefix of text that has at most
// maxBytes bytes and does not end inside a UTF-8 sequence. A null text
// has length 0.
size_t Utf8PrefixLength(const char *text, size_t maxBytes);

// Copies that prefix of text into dest (capacity bytes, at least 1) and
// terminates it. A null text gives an empty string.
void CopyUtf8Prefix(char *dest, size_t capacity, const char *text);
