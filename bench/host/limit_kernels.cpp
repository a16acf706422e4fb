// limit_kernels.cpp - the machine-limit kernels (see limit_kernels.hpp).
//
// Work is split into row bands (column strips for the vertical blur) with
// tbb::parallel_for in an arena of the requested size. Inner loops are
// written so the compiler vectorises them: integer running sums over lanes of
// columns, fixed-point bilinear weights, a reciprocal table for the
// composite's division.
#include "limit_kernels.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace penumbrascope::bench {

namespace {

template <class Body> void inArena(int threads, int64_t count, int64_t grain, const Body &body) {
    const int cores = tbb::info::default_concurrency();
    if (threads == 1) {
        body(int64_t{0}, count);
        return;
    }
    tbb::task_arena arena(threads > 0 && threads < cores ? threads : cores);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<int64_t>(0, count, size_t(std::max<int64_t>(1, grain))),
                          [&](const tbb::blocked_range<int64_t> &r) { body(r.begin(), r.end()); });
    });
}

constexpr int kHalves[3] = {4, 3, 3};
constexpr int kReach = 10;
constexpr uint32_t kNorm = 9 * 7 * 7;

// 1 / alpha in 16.16, for the composite's un-premultiply.
const std::array<uint32_t, 256> &reciprocals() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (int a = 1; a < 256; ++a)
            t[a] = uint32_t((65536.0 * 255.0) / a + 0.5);
        return t;
    }();
    return table;
}

} // namespace

void limitCopy(void *dst, const void *src, size_t bytes, int threads) {
    constexpr size_t kChunk = size_t{1} << 20;
    const int64_t chunks = int64_t((bytes + kChunk - 1) / kChunk);
    inArena(threads, chunks, 1, [&](int64_t b, int64_t e) {
        const size_t from = size_t(b) * kChunk, to = std::min(bytes, size_t(e) * kChunk);
        std::memcpy(static_cast<uint8_t *>(dst) + from, static_cast<const uint8_t *>(src) + from, to - from);
    });
}

void limitGatherComposite(const GatherScene &s, int threads) {
    const auto &recip = reciprocals();
    const int32_t w = s.width, h = s.height;
    // Sample x is x + (light - x) * e = x * (1 - e) + light * e: a fixed
    // step per pixel along a row, in 16.16.
    const int64_t step = int64_t(std::llround((1.0 - s.projection) * 65536.0));
    const int64_t x0 = int64_t(std::llround(double(s.lightX) * s.projection * 65536.0));
    // Columns whose sample and its right neighbour lie inside the plane.
    const int64_t firstX = step > 0 ? std::max<int64_t>(0, (-x0 + step - 1) / step) : 0;
    const int64_t endX = step > 0 ? std::min<int64_t>(w, ((int64_t(w - 1) << 16) - x0 + step - 1) / step) : w;
    inArena(threads, h, 16, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const float fy = float(y);
            const float sy = (s.lightY - fy) * s.projection + fy;
            const int32_t Y = int32_t(sy * 256.0f); // 24.8
            const int32_t iy = Y >> 8;
            const uint32_t wy = uint32_t(Y) & 255u;
            const uint8_t *layer = s.layer + size_t(y) * w * 4;
            uint8_t *out = s.out + size_t(y) * w * 4;
            const bool rowIn = iy >= 0 && iy + 1 < h;
            const uint8_t *r0 = rowIn ? s.alpha + size_t(iy) * w : nullptr;
            const uint8_t *r1 = rowIn ? r0 + w : nullptr;
            const int64_t from = rowIn ? firstX : w, to = rowIn ? endX : w;
            for (int64_t x = 0; x < w; ++x) {
                uint32_t a = 0;
                if (x >= from && x < to) {
                    const int64_t X = x0 + x * step;
                    const int64_t ix = X >> 16;
                    const uint32_t wx = uint32_t(X >> 8) & 255u;
                    const uint32_t top = r0[ix] * (256 - wx) + r0[ix + 1] * wx;
                    const uint32_t bottom = r1[ix] * (256 - wx) + r1[ix + 1] * wx;
                    a = (top * (256 - wy) + bottom * wy + 32768) >> 16;
                }
                const uint32_t sa = (a * s.opacity * 257 + 32768) >> 16; // a * opacity / 255
                const uint8_t *l = layer + size_t(x) * 4;
                uint8_t *o = out + size_t(x) * 4;
                const uint32_t la = l[0];
                if (la == 255) {
                    std::memcpy(o, l, 4);
                    continue;
                }
                if (la == 0) {
                    o[0] = uint8_t(sa), o[1] = o[2] = o[3] = 0;
                    continue;
                }
                // Layer over black shadow: alpha la + sa (1 - la), colour la * c / alpha.
                const uint32_t oa = la + ((sa * (255 - la) * 257 + 32768) >> 16);
                const uint32_t k = (la * recip[oa] + 128) >> 8; // la / oa in 8.8
                o[0] = uint8_t(oa);
                o[1] = uint8_t(std::min<uint32_t>(255, (l[1] * k + 128) >> 8));
                o[2] = uint8_t(std::min<uint32_t>(255, (l[2] * k + 128) >> 8));
                o[3] = uint8_t(std::min<uint32_t>(255, (l[3] * k + 128) >> 8));
            }
        }
    });
}

void limitBoxBlurAlpha(uint8_t *alpha, int32_t width, int32_t height, int threads) {
    // Horizontal: each row through three running sums in int32 buffers.
    inArena(threads, height, 16, [&](int64_t y0, int64_t y1) {
        const int32_t len = width + 2 * kReach;
        std::vector<int32_t> a(size_t(len), 0), b(size_t(len), 0);
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t *row = alpha + size_t(y) * width;
            for (int32_t x = 0; x < width; ++x)
                a[size_t(x + kReach)] = row[x];
            int32_t *in = a.data(), *out = b.data();
            for (int n : kHalves) {
                int32_t sum = 0;
                for (int k = 0; k < 2 * n; ++k)
                    sum += in[k];
                for (int32_t i = n; i < len - n; ++i) {
                    sum += in[i + n];
                    out[i] = sum;
                    sum -= in[i - n];
                }
                std::fill(out, out + n, 0);
                std::fill(out + len - n, out + len, 0);
                std::swap(in, out);
            }
            for (int32_t x = 0; x < width; ++x)
                row[x] = uint8_t((uint32_t(in[x + kReach]) * (65536u / kNorm + 1) + 32768u) >> 16);
            std::fill(a.begin(), a.begin() + kReach, 0);
            std::fill(a.end() - kReach, a.end(), 0);
        }
    });
    // Vertical: bands of rows, each box a running sum down whole rows, so
    // every step is a contiguous vector add over the row. The first two boxes
    // keep 16-bit sums (at most 255 * 9 * 7); each band reads kReach rows of
    // halo above and below.
    constexpr int64_t kBand = 64;
    const std::vector<uint8_t> source(alpha, alpha + size_t(width) * height);
    const int64_t bands = (height + kBand - 1) / kBand;
    inArena(threads, bands, 1, [&](int64_t b0, int64_t b1) {
        const int64_t rows = kBand + 2 * kReach;
        std::vector<uint16_t> s1(size_t(rows) * width), s2(size_t(rows) * width);
        std::vector<uint32_t> sum(static_cast<size_t>(width));
        auto src = [&](int64_t y) -> const uint8_t * { return source.data() + size_t(y) * width; };
        for (int64_t band = b0; band < b1; ++band) {
            const int64_t top = band * kBand, bottom = std::min<int64_t>(height, top + kBand);
            // Box 1 (half 4) over rows [top - 6, bottom + 6), box 2 (half 3)
            // over [top - 3, bottom + 3), box 3 (half 3) over [top, bottom).
            auto runBox = [&](int n, int64_t lo, int64_t hi, auto &&input, auto &&output) {
                std::fill(sum.begin(), sum.end(), 0u);
                for (int64_t k = lo - n; k < lo + n; ++k)
                    if (const auto *r = input(k))
                        for (int32_t x = 0; x < width; ++x)
                            sum[x] += r[x];
                for (int64_t i = lo; i < hi; ++i) {
                    if (const auto *r = input(i + n))
                        for (int32_t x = 0; x < width; ++x)
                            sum[x] += r[x];
                    output(i, sum.data());
                    if (const auto *r = input(i - n))
                        for (int32_t x = 0; x < width; ++x)
                            sum[x] -= r[x];
                }
            };
            const int64_t base = top - kReach; // row of s1/s2 index 0
            auto plane = [&](std::vector<uint16_t> &p, int64_t lo, int64_t hi) {
                return [&p, lo, hi, base, width](int64_t y) -> const uint16_t * {
                    return y >= lo && y < hi ? p.data() + size_t(y - base) * width : nullptr;
                };
            };
            auto store = [&](std::vector<uint16_t> &p) {
                return [&p, base, width](int64_t y, const uint32_t *v) {
                    uint16_t *o = p.data() + size_t(y - base) * width;
                    for (int32_t x = 0; x < width; ++x)
                        o[x] = uint16_t(v[x]);
                };
            };
            runBox(
                4, top - 6, bottom + 6,
                [&](int64_t y) -> const uint8_t * { return y >= 0 && y < height ? src(y) : nullptr; },
                store(s1));
            runBox(3, top - 3, bottom + 3, plane(s1, top - 6, bottom + 6), store(s2));
            runBox(3, top, bottom, plane(s2, top - 3, bottom + 3), [&](int64_t y, const uint32_t *v) {
                uint8_t *o = alpha + size_t(y) * width;
                for (int32_t x = 0; x < width; ++x)
                    o[x] = uint8_t((v[x] * (65536u / kNorm + 1) + 32768u) >> 16);
            });
        }
    });
}

} // namespace penumbrascope::bench
