// utf8_prefix_test.cpp - fitting texts into a fixed field on a UTF-8
// character boundary.
#include "strings/utf8_prefix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Utf8PrefixTest, CutsOnCharacterBoundaries) {
    const std::string a31(31, 'a');
    const std::string a30(30, 'a');
    const std::string a29(29, 'a');
    struct Case {
        std::string text;
        size_t max;
        size_t length;
    } cases[] = {
        {"", 31, 0},
        {"Opacity", 31, 7},
        {a31, 31, 31},
        {a31 + "b", 31, 31},
        {a30 + "\xC3\xA9", 31, 30},         // é would straddle the cut
        {a29 + "\xC3\xA9", 31, 31},         // é ends exactly at the cut
        {a29 + "\xE2\x82\xAC", 31, 29},     // € (3 bytes) straddles
        {a30 + "\xF0\x9F\x98\x80", 31, 30}, // a 4-byte character straddles
        {a29 + "\xF0\x9F\x98\x80", 31, 29},
        {"\xC3\xA9\xC3\xA9", 3, 2},
        {"\xC3\xA9", 1, 0},
        {std::string(26, 'a') + std::string(10, '\x80'), 31, 31}, // not UTF-8: cut where it falls
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8PrefixLength(c.text.c_str(), c.max), c.length);
    }
    EXPECT_EQ(Utf8PrefixLength(nullptr, 31), 0u);
}

TEST(Utf8PrefixTest, CopyTerminatesWithinTheField) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    CopyUtf8Prefix(field, sizeof field, "abcdef\xC3\xA9z");
    EXPECT_STREQ(field, "abcdef");
    CopyUtf8Prefix(field, sizeof field, nullptr);
    EXPECT_STREQ(field, "");
}

} // namespace
