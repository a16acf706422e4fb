// blur_pass_test.cpp - the blur against a direct convolution with the documented kernel.
//
// The reference builds the kernel from its definition (three boxes whose
// half-widths add up to the radius, only one fractional at a time), convolves
// each line in double precision with transparent pixels beyond the world and
// rounds. The service may differ from it by float rounding, never by more
// than one level.
#include "blur_lanes.hpp"
#include "box_kernel.hpp"
#include "host_effect.hpp"
#include "test_worlds.hpp"
#include "vector_width.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace penumbrascope::host::pixels {
namespace {

using testing::OwnedWorld;

// Weights at offsets -(n+1)..n+1 of a box of half-width `half`.
std::vector<double> box(double half) {
    const int n = int(std::floor(half));
    const double f = half - n;
    std::vector<double> w(2 * n + 3, 1.0);
    w.front() = w.back() = f;
    for (double &v : w)
        v /= 2 * n + 1 + 2 * f;
    return w;
}

std::vector<double> convolve(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> c(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            c[i + j] += a[i] * b[j];
    return c;
}

// The whole kernel, centred: index k is offset k - (size - 1) / 2.
std::vector<double> kernel(double radius) {
    const double m = std::floor(radius / 3), t = radius - 3 * m;
    std::vector<double> k{1.0};
    for (int i = 0; i < 3; ++i)
        k = convolve(k, box(m + std::clamp(t - i, 0.0, 1.0)));
    return k;
}

// Reference blur of one direction; all channels premultiplied when `all`.
void referenceBlur(OwnedWorld &w, bool horizontal, bool all, double radius) {
    const std::vector<double> k = kernel(radius);
    const long half = long(k.size() - 1) / 2;
    const long length = horizontal ? w->width : w->height, lines = horizontal ? w->height : w->width;
    for (long line = 0; line < lines; ++line) {
        auto px = [&](long i) -> Pixel8 & {
            return horizontal ? w.at(int32_t(i), int32_t(line)) : w.at(int32_t(line), int32_t(i));
        };
        std::vector<Pixel8> in(length);
        for (long i = 0; i < length; ++i)
            in[i] = px(i);
        for (long i = 0; i < length; ++i) {
            double a = 0, c[3] = {0, 0, 0};
            for (long o = -half; o <= half; ++o) {
                const long s = i - o;
                if (s < 0 || s >= length)
                    continue;
                const double wt = k[o + half];
                a += wt * in[s].alpha;
                c[0] += wt * in[s].alpha * in[s].red;
                c[1] += wt * in[s].alpha * in[s].green;
                c[2] += wt * in[s].alpha * in[s].blue;
            }
            Pixel8 &out = px(i);
            out.alpha = uint8_t(std::floor(a + 0.5));
            if (all) {
                out.red = out.alpha ? uint8_t(std::floor(c[0] / a + 0.5)) : 0;
                out.green = out.alpha ? uint8_t(std::floor(c[1] / a + 0.5)) : 0;
                out.blue = out.alpha ? uint8_t(std::floor(c[2] / a + 0.5)) : 0;
            }
        }
    }
}

int32_t blur(OwnedWorld &w, uint32_t flags, double radius, int threads = 0) {
    HostEffect effect;
    effect.threads = threads;
    HostInput in{};
    in.effectRef = &effect;
    const int32_t block[3] = {33, 45, 99};
    return blurPass(&in, nullptr, block, flags, w.get(), radius);
}

// Largest per-channel difference; colour is compared only where alpha is
// clearly above zero (it is a quotient of two small numbers below that).
int maxDifference(const OwnedWorld &a, const OwnedWorld &b) {
    int worst = 0;
    for (int32_t y = 0; y < a->height; ++y)
        for (int32_t x = 0; x < a->width; ++x) {
            const Pixel8 p = a.at(x, y), q = b.at(x, y);
            worst = std::max(worst, std::abs(p.alpha - q.alpha));
            if (std::min(p.alpha, q.alpha) >= 16)
                for (auto m : {&Pixel8::red, &Pixel8::green, &Pixel8::blue})
                    worst = std::max(worst, std::abs(p.*m - q.*m));
        }
    return worst;
}

TEST(BlurPass, MatchesDirectConvolutionWithTheKernel) {
    for (uint32_t channels : {BLUR_ALPHA_ONLY, BLUR_ALL_CHANNELS})
        for (uint32_t direction : {BLUR_HORIZONTAL, BLUR_VERTICAL})
            for (double radius : {0.3, 1.0, 2.5, 4.75, 7.0, 30.0}) {
                SCOPED_TRACE(::testing::Message()
                             << "flags " << (channels | direction) << " radius " << radius);
                OwnedWorld got(23, 17), want(23, 17), before(23, 17);
                for (OwnedWorld *w : {&got, &want, &before})
                    testing::fillRandom(*w, 31);
                ASSERT_EQ(blur(got, channels | direction, radius), ERR_NONE);
                referenceBlur(want, direction == BLUR_HORIZONTAL, channels == BLUR_ALL_CHANNELS, radius);
                EXPECT_LE(maxDifference(got, want), 1);
                if (channels == BLUR_ALPHA_ONLY)
                    for (int32_t y = 0; y < 17; ++y)
                        for (int32_t x = 0; x < 23; ++x) {
                            const Pixel8 p = got.at(x, y), q = before.at(x, y);
                            ASSERT_TRUE(p.red == q.red && p.green == q.green && p.blue == q.blue);
                        }
            }
}

TEST(BlurPass, UniformOpaqueInteriorStaysExactlyOpaqueAndItsColour) {
    for (uint32_t channels : {BLUR_ALPHA_ONLY, BLUR_ALL_CHANNELS}) {
        OwnedWorld w(61, 45);
        for (int32_t y = 0; y < 45; ++y)
            for (int32_t x = 0; x < 61; ++x)
                w.at(x, y) = Pixel8{255, 200, 100, 7};
        const double radius = 9.6; // reaches 10
        ASSERT_EQ(blur(w, channels | BLUR_HORIZONTAL, radius), ERR_NONE);
        ASSERT_EQ(blur(w, channels | BLUR_VERTICAL, radius), ERR_NONE);
        for (int32_t y = 10; y < 35; ++y)
            for (int32_t x = 10; x < 51; ++x)
                ASSERT_TRUE(testing::samePixel(w.at(x, y), Pixel8{255, 200, 100, 7})) << x << "," << y;
        EXPECT_LT(w.at(0, 0).alpha, 255); // the edges do fade
    }
}

TEST(BlurPass, KeepsTotalAlphaWithinTheRendersMargin) {
    // Content with exactly floor(radius) + 1 transparent pixels around it,
    // as the render pads its copy: nothing may spill out of the world.
    for (double radius : {0.5, 3.0, 5.0, 7.25, 12.9}) {
        SCOPED_TRACE(radius);
        const int margin = int(std::floor(radius)) + 1;
        OwnedWorld w(19 + 2 * margin, 11 + 2 * margin);
        fillWorld(nullptr, nullptr, nullptr, w.get());
        OwnedWorld content(19, 11);
        testing::fillRandom(content, 8);
        const HostRect place{margin, margin, margin + 19, margin + 11};
        ASSERT_EQ(copyWorld(nullptr, content.get(), w.get(), nullptr, &place), ERR_NONE);
        auto totalAlpha = [&] {
            double sum = 0;
            for (int32_t y = 0; y < w->height; ++y)
                for (int32_t x = 0; x < w->width; ++x)
                    sum += w.at(x, y).alpha;
            return sum;
        };
        const double before = totalAlpha();
        ASSERT_EQ(blur(w, BLUR_ALPHA_ONLY | BLUR_HORIZONTAL, radius), ERR_NONE);
        ASSERT_EQ(blur(w, BLUR_ALPHA_ONLY | BLUR_VERTICAL, radius), ERR_NONE);
        // Rounding noise is a few levels in all; a kernel that does not sum
        // to one, or spills out, is off by several percent.
        EXPECT_NEAR(totalAlpha(), before, 0.005 * before);
        EXPECT_EQ(w.at(0, 0).alpha, 0);
    }
}

TEST(BlurPass, ChangesContinuouslyWithTheRadius) {
    // A single opaque pixel and a hard step are the most sensitive inputs.
    OwnedWorld base(41, 1);
    fillWorld(nullptr, nullptr, nullptr, base.get());
    base.at(12, 0) = Pixel8{255, 9, 9, 9};
    for (int32_t x = 28; x < 41; ++x)
        base.at(x, 0) = Pixel8{255, 9, 9, 9};
    OwnedWorld previous(41, 1);
    copyWorld(nullptr, base.get(), previous.get(), nullptr, nullptr);
    int worst = 0;
    // Steps of 0.001 move any pixel by well under one level (the steepest
    // slope, at radius 0, is 2 * 255 per pixel of radius); a jump in the
    // kernel, such as at a box changing from fractional to whole, shows.
    for (int step = 1; step <= 9000; ++step) { // radius 0.001 .. 9.000
        OwnedWorld w(41, 1);
        copyWorld(nullptr, base.get(), w.get(), nullptr, nullptr);
        ASSERT_EQ(blur(w, BLUR_ALPHA_ONLY | BLUR_HORIZONTAL, step * 0.001), ERR_NONE);
        worst = std::max(worst, maxDifference(w, previous));
        copyWorld(nullptr, w.get(), previous.get(), nullptr, nullptr);
    }
    EXPECT_LE(worst, 1);
}

TEST(BlurPass, ReachesCeilOfTheRadiusAndNoFurther) {
    for (double radius : {0.2, 1.0, 2.01, 4.5, 6.0, 10.0, 11.7}) {
        SCOPED_TRACE(radius);
        OwnedWorld w(81, 1);
        fillWorld(nullptr, nullptr, nullptr, w.get());
        w.at(40, 0) = Pixel8{255, 0, 0, 0};
        ASSERT_EQ(blur(w, BLUR_ALPHA_ONLY | BLUR_HORIZONTAL, radius), ERR_NONE);
        const int reach = int(std::ceil(radius));
        for (int32_t x = 0; x < 81; ++x)
            if (std::abs(x - 40) > reach) {
                ASSERT_EQ(w.at(x, 0).alpha, 0) << "at distance " << std::abs(x - 40);
            }
    }
}

TEST(BlurPass, SameBitsForAnyThreadCount) {
    for (uint32_t channels : {BLUR_ALPHA_ONLY, BLUR_ALL_CHANNELS}) {
        OwnedWorld first(301, 203);
        testing::fillRandom(first, 77);
        ASSERT_EQ(blur(first, channels | BLUR_HORIZONTAL, 7.3, 1), ERR_NONE);
        ASSERT_EQ(blur(first, channels | BLUR_VERTICAL, 7.3, 1), ERR_NONE);
        for (int threads : {3, 7, 64}) {
            OwnedWorld w(301, 203);
            testing::fillRandom(w, 77);
            ASSERT_EQ(blur(w, channels | BLUR_HORIZONTAL, 7.3, threads), ERR_NONE);
            ASSERT_EQ(blur(w, channels | BLUR_VERTICAL, 7.3, threads), ERR_NONE);
            EXPECT_TRUE(testing::sameWorlds(w, first)) << threads << " threads";
        }
    }
}

// The kernel's single-precision steps, one line at a time: per line the
// boxes in order, each a running sum that starts from zero at its first
// position (the reach the later boxes still need before the line), adds
// (entering - leaving) and, when fractional, f x (left + right) before the
// norm; all-channel lines carry alpha and alpha x colour. The service must
// give exactly these bytes however it groups lines and threads.
void lineByLineBlur(OwnedWorld &w, bool horizontal, bool all, double radius) {
    const std::array<Box, 3> boxes = splitRadius(radius);
    int total = 0;
    for (const Box &b : boxes)
        total += b.reach;
    const long length = horizontal ? w->width : w->height, lines = horizontal ? w->height : w->width;
    const long pad = total + 1, lanes = all ? 4 : 1;
    for (long line = 0; line < lines; ++line) {
        auto px = [&](long i) -> Pixel8 & {
            return horizontal ? w.at(int32_t(i), int32_t(line)) : w.at(int32_t(line), int32_t(i));
        };
        std::vector<float> a((length + 2 * pad) * lanes, 0.0f), b(a.size(), 0.0f);
        auto at = [&](std::vector<float> &v, long i) { return &v[size_t((i + pad) * lanes)]; };
        for (long i = 0; i < length; ++i) {
            const float alpha = px(i).alpha;
            at(a, i)[0] = alpha;
            if (all) {
                at(a, i)[1] = alpha * px(i).red;
                at(a, i)[2] = alpha * px(i).green;
                at(a, i)[3] = alpha * px(i).blue;
            }
        }
        std::vector<float> *in = &a, *out = &b;
        long after = total;
        for (const Box &box : boxes) {
            if (box.reach == 0)
                continue;
            after -= box.reach;
            for (long c = 0; c < lanes; ++c) {
                float sum = 0.0f;
                for (long k = -after - box.n; k <= -after + box.n; ++k)
                    sum += at(*in, k)[c];
                for (long i = -after; i < length + after; ++i) {
                    if (i > -after)
                        sum += at(*in, i + box.n)[c] - at(*in, i - box.n - 1)[c];
                    at(*out, i)[c] =
                        box.f > 0.0f
                            ? (sum + box.f * (at(*in, i - box.n - 1)[c] + at(*in, i + box.n + 1)[c])) *
                                  box.norm
                            : sum * box.norm;
                }
            }
            std::swap(in, out);
        }
        for (long i = 0; i < length; ++i) {
            const float *v = at(*in, i);
            Pixel8 &p = px(i);
            p.alpha = toByte(v[0]);
            if (all) {
                const float inv = 1.0f / v[0];
                p.red = p.alpha ? toByte(v[1] * inv) : 0;
                p.green = p.alpha ? toByte(v[2] * inv) : 0;
                p.blue = p.alpha ? toByte(v[3] * inv) : 0;
            }
        }
    }
}

// Runs the blur at one vector width while alive, at the widest again after.
struct ForcedWidth {
    explicit ForcedWidth(VectorWidth width) { forceVectorWidth(true, width); }
    ~ForcedWidth() { forceVectorWidth(false); }
    ForcedWidth(const ForcedWidth &) = delete;
    ForcedWidth &operator=(const ForcedWidth &) = delete;
};

// Every vector width the blur is built for that this processor can run.
std::vector<VectorWidth> widthsHere() {
    std::vector<VectorWidth> widths;
    for (VectorWidth w : {VectorWidth::Sse2, VectorWidth::Avx2, VectorWidth::Avx512})
        if (static_cast<int>(w) <= static_cast<int>(widestVectorWidth()))
            widths.push_back(w);
    return widths;
}

TEST(BlurPass, GivesExactlyTheKernelsSinglePrecisionSteps) {
    struct Case {
        int32_t w, h;
        double radius;
    };
    // Narrow and wide worlds, radii with and without a fractional box, one
    // reaching past the whole world; at each vector width the processor has.
    for (const VectorWidth width : widthsHere())
        for (const Case c : {Case{1, 1, 2.0}, Case{37, 3, 0.4}, Case{131, 67, 10.0}, Case{509, 29, 4.75},
                             Case{23, 300, 13.37}, Case{40, 11, 60.5}})
            for (uint32_t channels : {BLUR_ALPHA_ONLY, BLUR_ALL_CHANNELS})
                for (uint32_t direction : {BLUR_HORIZONTAL, BLUR_VERTICAL})
                    for (int threads : {1, 0}) {
                        SCOPED_TRACE(::testing::Message()
                                     << c.w << "x" << c.h << " radius " << c.radius << " flags "
                                     << (channels | direction) << " threads " << threads << " width "
                                     << static_cast<int>(width));
                        const ForcedWidth forced(width);
                        OwnedWorld got(c.w, c.h), want(c.w, c.h);
                        testing::fillRandom(got, uint32_t(c.w * 7 + c.h));
                        testing::fillRandom(want, uint32_t(c.w * 7 + c.h));
                        ASSERT_EQ(blur(got, channels | direction, c.radius, threads), ERR_NONE);
                        lineByLineBlur(want, direction == BLUR_HORIZONTAL, channels == BLUR_ALL_CHANNELS,
                                       c.radius);
                        ASSERT_TRUE(testing::sameWorlds(got, want));
                    }
}

TEST(BlurPass, DegenerateRadiiAreSafe) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (double radius : {0.0, -1.0, -inf, nan, 1e-300}) {
        OwnedWorld w(9, 7), before(9, 7);
        testing::fillRandom(w, 5);
        testing::fillRandom(before, 5);
        ASSERT_EQ(blur(w, BLUR_ALL_CHANNELS | BLUR_VERTICAL, radius), ERR_NONE);
        if (radius != 1e-300) // a positive radius that small blurs by nothing visible
            EXPECT_TRUE(testing::sameWorlds(w, before)) << radius;
        else
            EXPECT_LE(maxDifference(w, before), 1);
    }
    // Enormous radii spread the content over the capped reach: all but gone.
    for (double radius : {inf, 1e300, 3e9})
        for (uint32_t flags : {0x41u, 0x21u, 0x2fu}) {
            OwnedWorld w(9, 7);
            testing::fillRandom(w, 5);
            ASSERT_EQ(blur(w, flags, radius), ERR_NONE);
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 9; ++x)
                    ASSERT_EQ(w.at(x, y).alpha, 0);
        }
}

TEST(BlurPass, RefusesUnknownFlagsAndMalformedWorlds) {
    OwnedWorld w(4, 4);
    testing::fillRandom(w, 2);
    const uint32_t bad[] = {0x61, 0x01, 0x0f, 0x43, 0x2e};
    for (uint32_t flags : bad)
        EXPECT_EQ(blur(w, flags, 2.0), kErrBadArgument) << flags;
    EXPECT_EQ(blur(w, BLUR_HORIZONTAL, 2.0), ERR_NONE); // no channels: nothing to do
    PixelWorld shortRows{4, 4, 4, w->data, nullptr};
    EXPECT_EQ(blurPass(nullptr, nullptr, nullptr, 0x41, &shortRows, 2.0), kErrBadArgument);
    EXPECT_EQ(blurPass(nullptr, nullptr, nullptr, 0x41, nullptr, 2.0), kErrBadArgument);
}

} // namespace
} // namespace penumbrascope::host::pixels
