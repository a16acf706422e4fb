// format_text_test.cpp - FormatText/CopyText: conversions, bounds, truncation.
#include "host_interface.h"
#include "text/format_text.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace penumbrascope::host::text;

// A buffer with guard bytes after the 256 that the operation may write.
struct Buffer {
    char bytes[HOST_MESSAGE_SIZE + 16];
    Buffer() { std::memset(bytes, '#', sizeof bytes); }
    bool guardIntact() const {
        for (size_t i = HOST_MESSAGE_SIZE; i < sizeof bytes; ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

TEST(FormatText, FillsOnlyTheSupportedConversions) {
    Buffer b;
    ASSERT_EQ(
        formatText(b.bytes, "v%ld.%ld, %d%% of %s", int64_t{1}, int64_t{-9000000000}, int32_t{-7}, "all"), 0);
    EXPECT_STREQ(b.bytes, "v1.-9000000000, -7% of all");

    // %n and other conversions are text and take no argument, so the %s after
    // them still gets the first argument.
    ASSERT_EQ(formatText(b.bytes, "%n %x %f %s", "first"), 0);
    EXPECT_STREQ(b.bytes, "%n %x %f first");
    ASSERT_EQ(formatText(b.bytes, "[%s] trailing %", static_cast<const char *>(nullptr)), 0);
    EXPECT_STREQ(b.bytes, "[(null)] trailing %");
}

TEST(FormatText, StopsAt256BytesAndKeepsUtf8Whole) {
    struct Case {
        std::string text;
        size_t expectedLength;
    };
    const std::string twoByte = "\xC3\xA9"; // é
    const Case cases[] = {
        {std::string(255, 'a'), 255},
        {std::string(400, 'a'), 255},
        {std::string(254, 'a') + twoByte, 254}, // é would need bytes 255 and 256
        {std::string(253, 'a') + twoByte + "b", 255},
        {std::string(253, 'a') + "\xE2\x82\xAC", 253}, // a three-byte sign cut after two
    };
    for (const Case &c : cases) {
        Buffer viaFormat, viaString, viaCopy;
        ASSERT_EQ(formatText(viaFormat.bytes, c.text.c_str()), 0);
        ASSERT_EQ(formatText(viaString.bytes, "%s", c.text.c_str()), 0);
        ASSERT_EQ(copyText(viaCopy.bytes, c.text.c_str()), 0);
        for (const Buffer *b : {&viaFormat, &viaString, &viaCopy}) {
            EXPECT_EQ(std::strlen(b->bytes), c.expectedLength) << c.text.size();
            EXPECT_EQ(std::string(b->bytes), c.text.substr(0, c.expectedLength));
            EXPECT_TRUE(b->guardIntact());
        }
    }
    Buffer b;
    std::string longNumbers;
    for (int i = 0; i < 40; ++i)
        longNumbers += "%ld";
    ASSERT_EQ(formatText(b.bytes, longNumbers.c_str(), 1111111111L, 1111111111L, 1111111111L, 1111111111L,
                         1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L,
                         1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L,
                         1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L,
                         1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L,
                         1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L,
                         1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L, 1111111111L),
              0);
    EXPECT_EQ(std::strlen(b.bytes), 255u);
    EXPECT_TRUE(b.guardIntact());
}

TEST(FormatText, RefusesMissingBuffers) {
    Buffer b;
    EXPECT_NE(formatText(nullptr, "x"), 0);
    EXPECT_NE(formatText(b.bytes, nullptr), 0);
    EXPECT_STREQ(b.bytes, "");
    EXPECT_NE(copyText(nullptr, "x"), 0);
    EXPECT_NE(copyText(b.bytes, nullptr), 0);
}

TEST(FormatText, ConversionsOfListsWhatWouldBeFilled) {
    EXPECT_EQ(conversionsOf("Penumbrascope, v%ld.%ld#{cr}"), "ll");
    EXPECT_EQ(conversionsOf("%d%%%s %n %x %"), "ds");
    EXPECT_EQ(conversionsOf("no conversions"), "");
}

} // namespace
