// example_layer_test.cpp - the committed example PNG is what the example
// generator draws, and the layer has what the demo needs: transparency,
// anti-aliased edges, and semi-transparent coloured pixels.
#include "example_layer.hpp"
#include "penumbrascope/imageio/image_reader.hpp"

#include <gtest/gtest.h>

using namespace penumbrascope;

TEST(ExampleLayer, CommittedFileMatchesTheGenerator) {
    const imageio::Image drawn = examples::drawExampleLayer();
    imageio::ReadResult committed;
    std::string error;
    ASSERT_TRUE(imageio::readImageFile(PENUMBRASCOPE_EXAMPLE_PNG, {}, committed, error)) << error;
    EXPECT_EQ(committed.image.width, drawn.width);
    EXPECT_EQ(committed.image.height, drawn.height);
    EXPECT_TRUE(committed.image.rgba == drawn.rgba)
        << "regenerate examples/layer.png with make_example_layer";
}

TEST(ExampleLayer, HasWhatTheDemoShows) {
    const imageio::Image layer = examples::drawExampleLayer();
    size_t clear = 0, edge = 0, tintedGlass = 0, opaque = 0;
    for (size_t i = 0; i < layer.rgba.size(); i += 4) {
        const uint8_t *p = &layer.rgba[i];
        if (p[3] == 0) {
            ++clear;
        } else if (p[3] == 255) {
            ++opaque;
        } else if (p[3] > 100 && p[3] < 130 && (p[0] != p[1] || p[1] != p[2])) {
            ++tintedGlass;
        } else {
            ++edge;
        }
    }
    const size_t total = layer.rgba.size() / 4;
    EXPECT_GT(clear, total / 3);
    EXPECT_GT(opaque, total / 20);
    EXPECT_GT(tintedGlass, total / 10);
    EXPECT_GT(edge, 500u); // anti-aliasing around every outline
}
