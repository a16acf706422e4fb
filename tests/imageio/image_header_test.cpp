// image_header_test.cpp - sizing a file up from its header: each format's
// size as the reader will show it (an EXIF orientation turning it), and the
// files whose header cannot say (a WebP with EXIF, a pipe).
#include "metadata_fixtures.hpp"
#include "penumbrascope/imageio/image_header.hpp"
#include "penumbrascope/imageio/image_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace penumbrascope::imageio;

TEST(ImageHeader, SizeAsTheReaderShowsIt) {
    fixtures::Carried turned;
    turned.orientation = 6;
    fixtures::JpegSource jpeg;
    jpeg.width = 24, jpeg.height = 10;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool known;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"png", fixtures::pngWith({}, 24, 10), true, 24, 10},
        {"png turned by eXIf", fixtures::pngWith(turned, 24, 10), true, 10, 24},
        {"tiff", fixtures::tiffWith({}, 24, 10), true, 24, 10},
        {"jpeg", fixtures::jpegWith(nullptr, jpeg), true, 24, 10},
        {"jpeg turned by EXIF", fixtures::jpegWith(&turned, jpeg), true, 10, 24},
        {"webp", fixtures::webpPixels(fixtures::opaquePixels(24, 10), 24, 10, true), true, 24, 10},
        {"webp with EXIF", fixtures::webpWith(turned, 24, 10), false, 0, 0},
    };
    const auto path =
        std::filesystem::temp_directory_path() / ("penumbrascope_header_" + std::to_string(::getpid()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.bytes.data()), c.bytes.size());
        ImageHeader header;
        std::string error;
        ASSERT_EQ(readImageHeader(path.string(), header, error), c.known) << error;
        if (c.known) {
            EXPECT_EQ(header.width, c.width);
            EXPECT_EQ(header.height, c.height);
            // The decoder agrees.
            ReadResult read;
            ASSERT_TRUE(readImageFile(path.string(), {}, read, error)) << error;
            EXPECT_EQ(uint32_t(read.image.width), c.width);
            EXPECT_EQ(uint32_t(read.image.height), c.height);
        }
    }
    std::filesystem::remove(path);
}
