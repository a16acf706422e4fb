// png_row_filter_test.cpp - the row filter's fast form (AVX2 where the
// processor has it) gives the byte loops' residuals and adaptive choice for
// every filter, on rows that end inside a vector and on the neighbourhoods
// where the filters' arithmetic is easiest to get wrong.
#include "png_row_filter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using penumbrascope::imageio::filterPngRow;
using penumbrascope::imageio::filterPngRowPortable;
using penumbrascope::imageio::PngRowFilter;

enum class Content { Noise, Extremes, Ties, Smooth };

// Two rows (above, current) of `width` pixels.
std::vector<uint8_t> makeRows(size_t width, Content content, uint32_t seed) {
    std::vector<uint8_t> rows(width * 8);
    uint32_t state = seed;
    for (size_t i = 0; i < rows.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const uint8_t noise = static_cast<uint8_t>(state >> 24);
        switch (content) {
        case Content::Noise:
            rows[i] = noise;
            break;
        case Content::Extremes: // 0 and 255 mixed: the widest paeth distances, odd sums for average
            rows[i] = noise & 1 ? 255 : (noise & 2 ? 0 : 1);
            break;
        case Content::Ties: // few values: equal neighbours, paeth's tie rules, equal costs
            rows[i] = static_cast<uint8_t>((noise % 3) * 64);
            break;
        case Content::Smooth: // gradients: small residuals, filters close in cost
            rows[i] = static_cast<uint8_t>(i / 4 + (i >= width * 4 ? 3 : 0) + (noise & 1));
            break;
        }
    }
    return rows;
}

TEST(PngRowFilter, FastFormMatchesByteLoops) {
    const PngRowFilter filters[] = {PngRowFilter::None,    PngRowFilter::Sub,   PngRowFilter::Up,
                                    PngRowFilter::Average, PngRowFilter::Paeth, PngRowFilter::Adaptive};
    // In pixels: shorter than a vector, exactly whole vectors after the first
    // pixel, one byte-loop pixel after them, a frame's width.
    const size_t widths[] = {1, 2, 7, 9, 10, 17, 33, 100, 3840};
    std::set<int> adaptiveChoices;
    for (const Content content : {Content::Noise, Content::Extremes, Content::Ties, Content::Smooth}) {
        for (const size_t width : widths) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                const std::vector<uint8_t> rows = makeRows(width, content, seed);
                const uint8_t *above = rows.data();
                const uint8_t *current = rows.data() + width * 4;
                for (const PngRowFilter filter : filters) {
                    for (const bool first : {false, true}) {
                        const uint8_t *previous = first ? nullptr : above;
                        std::vector<uint8_t> fast(width * 4 + 1), reference(width * 4 + 1);
                        const uint8_t type = filterPngRow(previous, current, width * 4, filter, fast.data());
                        const uint8_t expected =
                            filterPngRowPortable(previous, current, width * 4, filter, reference.data());
                        const std::string where =
                            "content " + std::to_string(static_cast<int>(content)) + ", width " +
                            std::to_string(width) + ", seed " + std::to_string(seed) + ", filter " +
                            std::to_string(static_cast<int>(filter)) + (first ? ", first row" : "");
                        EXPECT_EQ(type, expected) << where;
                        EXPECT_EQ(fast, reference) << where;
                        if (filter == PngRowFilter::Adaptive && !first) {
                            adaptiveChoices.insert(type);
                        }
                    }
                }
            }
        }
    }
    // The rows above make the adaptive choice land on every filter type, so
    // each one's cost is compared too, not only its residuals.
    EXPECT_EQ(adaptiveChoices.size(), 5u);
}

} // namespace
