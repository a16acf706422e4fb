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
            for (int32_t x = 0; x < w; ++x) {
                uint32_t a = 0;
                if (rowIn) {
                    const float fx = float(x);
                    const float sx = (s.lightX - fx) * s.projection + fx;
                    const int32_t X = int32_t(sx * 256.0f);
                    const int32_t ix = X >> 8;
                    if (ix >= 0 && ix + 1 < w) {
                        const uint32_t wx = uint32_t(X) & 255u;
                        const uint32_t top = r0[ix] * (256 - wx) + r0[ix + 1] * wx;
                        const uint32_t bottom = r1[ix] * (256 - wx) + r1[ix + 1] * wx;
                        a = (top * (256 - wy) + bottom * wy + 32768) >> 16;
                    }
                }
                const uint32_t sa = (a * s.opacity + 127) / 255;
                const uint8_t *l = layer + size_t(x) * 4;
                const uint32_t la = l[0];
                // Layer over black shadow: alpha la + sa (1 - la), colour la * c / alpha.
                const uint32_t oa = la + (sa * (255 - la) + 127) / 255;
                const uint32_t k = (la * recip[oa] + 128) >> 8; // la / oa in 8.8
                uint8_t *o = out + size_t(x) * 4;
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
        std::vector<int32_t> a(size_t(len) + 2, 0), b(size_t(len) + 2, 0);
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t *row = alpha + size_t(y) * width;
            std::fill(a.begin(), a.end(), 0);
            for (int32_t x = 0; x < width; ++x)
                a[size_t(x + kReach)] = row[x];
            int32_t *in = a.data(), *out = b.data();
            for (int n : kHalves) {
                int32_t sum = 0;
                for (int k = 0; k < 2 * n; ++k)
                    sum += in[k];
                std::fill(out, out + n, 0);
                for (int32_t i = n; i < len - n; ++i) {
                    sum += in[i + n];
                    out[i] = sum;
                    sum -= in[i - n];
                }
                std::fill(out + len - n, out + len, 0);
                std::swap(in, out);
            }
            for (int32_t x = 0; x < width; ++x)
                row[x] = uint8_t((uint32_t(in[x + kReach]) * (65536u / kNorm + 1) + 32768u) >> 16);
        }
    });
    // Vertical: strips of 64 columns, running sums over rows for all lanes.
    constexpr int kStrip = 64;
    const int64_t strips = (width + kStrip - 1) / kStrip;
    inArena(threads, strips, 1, [&](int64_t s0, int64_t s1) {
        const int32_t len = height + 2 * kReach;
        std::vector<int32_t> a(size_t(len) * kStrip), b(size_t(len) * kStrip);
        for (int64_t s = s0; s < s1; ++s) {
            const int32_t x0 = int32_t(s * kStrip), cols = std::min<int32_t>(kStrip, width - x0);
            std::fill(a.begin(), a.end(), 0);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t j = 0; j < cols; ++j)
                    a[size_t(y + kReach) * kStrip + j] = alpha[size_t(y) * width + x0 + j];
            int32_t *in = a.data(), *out = b.data();
            for (int n : kHalves) {
                int32_t sum[kStrip] = {};
                for (int k = 0; k < 2 * n; ++k)
                    for (int j = 0; j < kStrip; ++j)
                        sum[j] += in[k * kStrip + j];
                for (int32_t i = n; i < len - n; ++i) {
                    const int32_t *add = in + (i + n) * kStrip, *sub = in + (i - n) * kStrip;
                    int32_t *o = out + i * kStrip;
                    for (int j = 0; j < kStrip; ++j) {
                        sum[j] += add[j];
                        o[j] = sum[j];
                        sum[j] -= sub[j];
                    }
                }
                std::fill(out, out + n * kStrip, 0);
                std::fill(out + (len - n) * kStrip, out + len * kStrip, 0);
                std::swap(in, out);
            }
            for (int32_t y = 0; y < height; ++y)
                for (int32_t j = 0; j < cols; ++j)
                    alpha[size_t(y) * width + x0 + j] = uint8_t(
                        (uint32_t(in[size_t(y + kReach) * kStrip + j]) * (65536u / kNorm + 1) + 32768u) >>
                        16);
        }
    });
}

} // namespace penumbrascope::bench
