// sample_subpixel_test.cpp - the sampler against an exact rational reference.
#include "test_worlds.hpp"

#include <climits>
#include <random>
#include <vector>

namespace penumbrascope::host::pixels {
namespace {

// Compares sampleSubpixel with a model that works in whole integers, at edges, likely rounding
// ties and 40000 random positions. Coordinates are fixed-point with 65536 steps to a pixel, and a
// whole value addresses the pixel itself. Between pixels, the model blends four neighbours with
// colour weighted by alpha, and neighbours outside the world count as clear. The remaining tests
// check single properties with small worlds, mostly through the same sample helper.
__extension__ typedef unsigned __int128 Wide;

using testing::OwnedWorld;

// The blend also asks for the column or row just past the last one, which is how the world fades
// out at its right and bottom edges.
Pixel8 pixelOrClear(const OwnedWorld &w, int64_t i, int64_t j) {
    if (i < 0 || j < 0 || i >= w->width || j >= w->height)
        return Pixel8{0, 0, 0, 0};
    return w.at(int32_t(i), int32_t(j));
}

// Bilinear mix of premultiplied neighbours in exact integers; each channel is
// rounded half up by integer division.
Pixel8 reference(const OwnedWorld &w, Fixed x, Fixed y) {
    // The size is widened before multiplying, as a width of 32768 would already overflow int32_t.
    // A position of exactly width * 65536 is outside.
    if (x < 0 || y < 0 || int64_t{x} >= int64_t{w->width} * 65536 || int64_t{y} >= int64_t{w->height} * 65536)
        return Pixel8{0, 0, 0, 0};
    // Negative positions have already returned, so division and remainder give the pixel and the
    // fraction: 98304 becomes i = 1 and fx = 32768.
    const int64_t i = x / 65536, j = y / 65536, fx = x % 65536, fy = y % 65536;
    // A whole position returns the stored bytes. Blending would lose the colour of a pixel with
    // zero alpha.
    if (fx == 0 && fy == 0)
        return pixelOrClear(w, i, j);
    Wide a = 0, p[3] = {0, 0, 0};
    for (int dj = 0; dj < 2; ++dj)
        for (int di = 0; di < 2; ++di) {
            // The four weights add up to 65536 * 65536, or 2 to the 32nd; at fx = fy = 32768 each
            // is a quarter of that.
            const uint64_t wt = uint64_t(di ? fx : 65536 - fx) * uint64_t(dj ? fy : 65536 - fy);
            const Pixel8 q = pixelOrClear(w, i + di, j + dj);
            a += Wide(wt) * q.alpha;
            p[0] += Wide(wt) * q.alpha * q.red;
            p[1] += Wide(wt) * q.alpha * q.green;
            p[2] += Wide(wt) * q.alpha * q.blue;
        }
    // The total weight. Adding half the divisor before dividing rounds half up: alpha 255 at half
    // weight is 127.5 and becomes 128.
    const Wide one = Wide(1) << 32;
    Pixel8 out{uint8_t((2 * a + one) / (2 * one)), 0, 0, 0};
    // Dividing by the summed alpha, not by the total weight, undoes the premultiplication. When it
    // is zero there is no colour to recover and the channels stay 0.
    if (a != 0) {
        out.red = uint8_t((2 * p[0] + a) / (2 * a));
        out.green = uint8_t((2 * p[1] + a) / (2 * a));
        out.blue = uint8_t((2 * p[2] + a) / (2 * a));
    }
    return out;
}

Pixel8 sample(const OwnedWorld &w, Fixed x, Fixed y) {
    SamplingBlock block{w.get(), 0, 0};
    // Starts with nonzero bytes so that an output left unwritten does not pass for a clear pixel.
    Pixel8 out{9, 9, 9, 9};
    EXPECT_EQ(sampleSubpixel(nullptr, x, y, &block, &out), ERR_NONE);
    return out;
}

TEST(SampleSubpixel, MatchesExactReferenceEverywhere) {
    OwnedWorld w(7, 5);
    testing::fillRandom(w, 11);
    std::vector<std::pair<Fixed, Fixed>> positions = {{INT32_MIN, INT32_MIN},
                                                      {INT32_MIN, 65536},
                                                      {65536, INT32_MIN},
                                                      {INT32_MAX, INT32_MAX},
                                                      {-1, 0},
                                                      {0, -1},
                                                      {7 * 65536, 0},
                                                      {0, 5 * 65536},
                                                      {7 * 65536 - 1, 65536},
                                                      {65536, 5 * 65536 - 1},
                                                      {7 * 65536 - 1, 5 * 65536 - 1},
                                                      {32768, 32768},
                                                      {6 * 65536 + 32768, 4 * 65536 + 32768}};
    std::mt19937 rng(5);
    // Reaches two pixels before the origin and past both far edges of the 7 x 5 world, so samples
    // fall on every side.
    std::uniform_int_distribution<int32_t> any(-2 * 65536, 9 * 65536), frac(0, 65535);
    for (int k = 0; k < 40000; ++k)
        positions.emplace_back(any(rng), any(rng));
    // Halves and other exact splits, where rounding ties are likely.
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t i = 0; i < 7; ++i)
            for (int32_t f : {16384, 32768, 49152})
                positions.emplace_back(i * 65536 + f, j * 65536 + (f == 32768 ? 32768 : 0));
    // Counts every mismatch but prints only the first five, which keeps a broad failure readable.
    int failures = 0;
    for (const auto &[x, y] : positions) {
        const Pixel8 got = sample(w, x, y), want = reference(w, x, y);
        if (!testing::samePixel(got, want) && ++failures <= 5)
            ADD_FAILURE() << "at " << x << "," << y << ": " << testing::show(got) << " want "
                          << testing::show(want);
    }
    EXPECT_EQ(failures, 0);
}

TEST(SampleSubpixel, WholePixelPositionsGiveThePixelsOwnBytes) {
    OwnedWorld w(5, 3);
    testing::fillRandom(w, 12);
    w.at(2, 1) = Pixel8{0, 77, 88, 99}; // junk colour under zero alpha is kept too
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_TRUE(testing::samePixel(sample(w, x * 65536, y * 65536), w.at(x, y))) << x << "," << y;
}

TEST(SampleSubpixel, ColourNeverDarkensTowardsTransparency) {
    // Opaque orange next to transparent pixels holding junk (black, green).
    OwnedWorld w(3, 2);
    w.at(0, 0) = w.at(0, 1) = Pixel8{255, 250, 120, 10};
    w.at(1, 0) = Pixel8{0, 0, 0, 0};
    w.at(1, 1) = Pixel8{0, 0, 255, 0};
    w.at(2, 0) = w.at(2, 1) = Pixel8{0, 0, 0, 0};
    int lastAlpha = 256;
    // Stays strictly between the first two columns, so the opaque one always keeps some weight.
    // Alpha falls as fx grows, while the colour must not move.
    for (Fixed fx = 1; fx < 65536; fx += 997) {
        const Pixel8 s = sample(w, fx, 40000);
        EXPECT_EQ(s.red, 250);
        EXPECT_EQ(s.green, 120);
        EXPECT_EQ(s.blue, 10);
        EXPECT_LE(s.alpha, lastAlpha);
        lastAlpha = s.alpha;
    }
}

TEST(SampleSubpixel, FadesAcrossTheLastPixelAndIsClearBeyond) {
    OwnedWorld w(2, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            w.at(x, y) = Pixel8{255, 10, 20, 30};
    EXPECT_TRUE(testing::samePixel(sample(w, 65536 + 32768, 0), Pixel8{128, 10, 20, 30})); // 127.5 rounds up
    // Only a quarter of the weight lies on the last pixel and the rest is outside: 255 / 4 is
    // 63.75, which rounds to 64, with the colour unchanged.
    EXPECT_TRUE(testing::samePixel(sample(w, 65536 + 32768, 65536 + 32768), Pixel8{64, 10, 20, 30}));
    EXPECT_TRUE(testing::samePixel(sample(w, 2 * 65536, 0), Pixel8{0, 0, 0, 0}));
    EXPECT_TRUE(testing::samePixel(sample(w, -1, 0), Pixel8{0, 0, 0, 0}));
}

TEST(SampleSubpixel, RefusesMissingRecords) {
    OwnedWorld w(2, 2);
    Pixel8 out{1, 1, 1, 1};
    EXPECT_EQ(sampleSubpixel(nullptr, 0, 0, nullptr, &out), kErrBadArgument);
    // A refused call still clears the output, which held ones before.
    EXPECT_TRUE(testing::samePixel(out, Pixel8{0, 0, 0, 0}));
    SamplingBlock noSource{nullptr, 0, 0};
    EXPECT_EQ(sampleSubpixel(nullptr, 0, 0, &noSource, &out), kErrBadArgument);
    SamplingBlock block{w.get(), 0, 0};
    EXPECT_EQ(sampleSubpixel(nullptr, 0, 0, &block, nullptr), kErrBadArgument);
}

} // namespace
} // namespace penumbrascope::host::pixels
