// string_table_test.cpp - the exported table, header and reference, read as
// raw 64-bit little-endian words at the offsets the host reads them.
#include "strings/string_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies the bytes out with memcpy, so the address needs no alignment and the table's own type
// does not matter.
uint64_t Word(const void *base, size_t offset) {
    uint64_t w;
    std::memcpy(&w, static_cast<const unsigned char *>(base) + offset, sizeof w);
    return w;
}

// Takes the word as an address, which needs 64-bit pointers. A zero word comes back as a null
// pointer.
const char *TextAt(const void *base, size_t offset) {
    return reinterpret_cast<const char *>(Word(base, offset));
}

// The four-digit entry number and '=' follow this stem, so entry 5 begins
// $$$/Vexel/Penumbrascope/LStr/0005=.
constexpr char kKeyStem[] = "$$$/Vexel/Penumbrascope/LStr/";

// Default display texts of entries 1 to 16 (entry 0 is checked on its own).
const char *const kTexts[] = {
    nullptr,
    "Shadow Color",
    "Opacity",
    "Light Source",
    "Projection Distance",
    "Softness",
    "Render",
    "Regular|Glass Edge",
    "Color Influence",
    " ",
    "Shadow Only",
    " ",
    "Resize Layer",
    "Failed to acquire suite.",
    "Currently not used",
    "Color Influence",
    "Failed to release suite.",
};

TEST(StringTableTest, SizesAreThoseTheHostReads) {
    // 576 is 18 records of 32 bytes: entries 0 to 16 and the sentinel.
    EXPECT_EQ(sizeof ZVRK_Penumbrascope_G_ztab, 576u);
    EXPECT_EQ(sizeof ZVRK_Penumbrascope_G_zhdr, 32u);
    EXPECT_EQ(sizeof ZVRK_Penumbrascope_G_zref, 8u);
}

// Each entry is "key=text", the key ending in its own position, and three
// zero words.
TEST(StringTableTest, EntriesAreKeyedByTheirPosition) {
    const void *table = ZVRK_Penumbrascope_G_ztab;
    for (int i = 1; i <= 16; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        // The stem has 29 characters; four digits, '=' and the terminator bring it to 35, which
        // fits.
        char key[64];
        std::snprintf(key, sizeof key, "%s%04d=", kKeyStem, i);
        // Entry i starts i * 32 bytes in, so entry 16 is at 512.
        const size_t at = static_cast<size_t>(i) * 32;
        // Ends the test here on null, since building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(TextAt(table, at), nullptr);
        EXPECT_EQ(std::string(TextAt(table, at)), std::string(key) + kTexts[i]);
        EXPECT_EQ(Word(table, at + 8), 0u);
        EXPECT_EQ(Word(table, at + 16), 0u);
        EXPECT_EQ(Word(table, at + 24), 0u);
    }
}

TEST(StringTableTest, EntryZeroIsTheAboutFormat) {
    const std::string text = TextAt(ZVRK_Penumbrascope_G_ztab, 0);
    // The #{cr} marks are compared as plain characters; nothing here expands them.
    const std::string head = std::string(kKeyStem) + "0000=Penumbrascope, v%ld.%ld#{cr}#{cr}";
    const std::string tail = "#{cr}#{cr}Casts a projected shadow.";
    // Strictly longer, so the notice has at least one character and the unsigned subtractions
    // below cannot wrap round.
    ASSERT_GT(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The notice between them is one line with no conversions of its own.
    const std::string notice = text.substr(head.size(), text.size() - head.size() - tail.size());
    EXPECT_FALSE(notice.empty());
    EXPECT_EQ(notice.find("#{cr}"), std::string::npos) << notice;
    EXPECT_EQ(notice.find('%'), std::string::npos) << notice;
    EXPECT_EQ(Word(ZVRK_Penumbrascope_G_ztab, 8), 0u);
}

TEST(StringTableTest, SentinelFollowsEntrySixteen) {
    // Read as words this is 0, all ones, all ones, 0. It starts at 17 * 32 = 544 and ends with the
    // table at 576.
    const unsigned char expected[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char *>(ZVRK_Penumbrascope_G_ztab) + 17 * 32,
                          expected, sizeof expected),
              0);
}

TEST(StringTableTest, HeaderAndReference) {
    const void *header = &ZVRK_Penumbrascope_G_zhdr;
    const char *name = TextAt(header, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "ZVRK_Penumbrascope");
    // Held to the literal and to strlen, so a changed name and a stale length are both noticed.
    EXPECT_EQ(Word(header, 8), 18u);
    EXPECT_EQ(Word(header, 8), std::strlen(name));
    EXPECT_EQ(Word(header, 16), reinterpret_cast<uintptr_t>(ZVRK_Penumbrascope_G_ztab));
    EXPECT_EQ(Word(header, 24), 0u);
    // The reference is one word with the header's address, so the chain runs from reference to
    // header to table.
    EXPECT_EQ(Word(&ZVRK_Penumbrascope_G_zref, 0), reinterpret_cast<uintptr_t>(header));
}

} // namespace
