// image_format_test.cpp - format detection by signature and by extension.
#include "penumbrascope/imageio/image_format.hpp"

#include <gtest/gtest.h>

#include <string>

using penumbrascope::imageio::Format;
using penumbrascope::imageio::formatFromExtension;
using penumbrascope::imageio::formatFromSignature;

TEST(ImageFormat, Signatures) {
    struct Case {
        std::string bytes;
        std::optional<Format> format;
    };
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8), Format::Png},
        {std::string("\x89PNG\r\n\x1a", 7), std::nullopt}, // one byte short
        {std::string("II*\0", 4), Format::Tiff},
        {std::string("MM\0*", 4), Format::Tiff},
        {std::string("II+\0", 4), Format::Tiff}, // BigTIFF
        {std::string("II\0*", 4), std::nullopt}, // byte order and magic disagree
        {"\xff\xd8\xff\xe0", Format::Jpeg},
        {std::string("\xff\xd8\x00", 3), std::nullopt}, // no marker after start-of-image
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), Format::WebP},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt}, // another RIFF form
        {"GIF89a", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatFromSignature(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()),
                  c.format)
            << testing::PrintToString(c.bytes);
    }
}

TEST(ImageFormat, Extensions) {
    EXPECT_EQ(formatFromExtension("out.png"), Format::Png);
    EXPECT_EQ(formatFromExtension("dir.x/OUT.PNG"), Format::Png);
    EXPECT_EQ(formatFromExtension("a.tif"), Format::Tiff);
    EXPECT_EQ(formatFromExtension("a.TiFf"), Format::Tiff);
    EXPECT_EQ(formatFromExtension("a.jpg"), Format::Jpeg);
    EXPECT_EQ(formatFromExtension("a.JPEG"), Format::Jpeg);
    EXPECT_EQ(formatFromExtension("a.webp"), Format::WebP);
    EXPECT_EQ(formatFromExtension("a.gif"), std::nullopt);
    EXPECT_EQ(formatFromExtension("png"), std::nullopt);
    EXPECT_EQ(formatFromExtension(".png"), std::nullopt); // a hidden file with no extension
    EXPECT_EQ(formatFromExtension("dir.png/out"), std::nullopt);
}
