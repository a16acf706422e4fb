// limit_kernels.cpp - the machine-limit kernels and their references (see limit_kernels.hpp).
//
// Work is split into row bands with tbb::parallel_for in an arena of the
// requested size. The blur keeps integer running sums: along rows eight
// at a time, side by side in vector lanes, and down the columns as whole rows of 16- and 32-bit sums that the
// compiler turns into vector adds. The composite walks each row with a fixed
// 16.16 step, 8-bit bilinear weights and one division where the layer is
// partly transparent. The references are the direct definitions in double precision.
#include "limit_kernels.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace penumbrascope::bench {

namespace {

template <class Body> void inArena(int threads, int64_t count, int64_t grain, const Body &body) {
    if (threads == 1 || count <= grain) {
        body(int64_t{0}, count);
        return;
    }
    const int cores = tbb::info::default_concurrency();
    tbb::task_arena arena(threads > 0 && threads < cores ? threads : cores);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<int64_t>(0, count, size_t(std::max<int64_t>(1, grain))),
                          [&](const tbb::blocked_range<int64_t> &r) { body(r.begin(), r.end()); });
    });
}

constexpr uint32_t kNorm = (2 * kLimitBoxes[0] + 1) * (2 * kLimitBoxes[1] + 1) * (2 * kLimitBoxes[2] + 1);

// A sum of the three boxes as the nearest byte (kNorm is odd: no ties).
inline uint8_t normalised(uint32_t sum) {
    return uint8_t((sum + kNorm / 2) / kNorm);
}

constexpr int kLanes = 8; // rows blurred side by side

// Running box sums of half-width n over positions [lo, hi) of kLanes rows
// held side by side (position i of row j at [i * kLanes + j]); `in` is
// defined on [lo - n, hi + n).
inline void boxRun(const int32_t *in, int32_t *out, int64_t lo, int64_t hi, int n) {
    int32_t sum[kLanes] = {};
    for (int64_t k = lo - n; k <= lo + n; ++k)
        for (int j = 0; j < kLanes; ++j)
            sum[j] += in[k * kLanes + j];
    for (int j = 0; j < kLanes; ++j)
        out[lo * kLanes + j] = sum[j];
    for (int64_t i = lo + 1; i < hi; ++i)
        for (int j = 0; j < kLanes; ++j) {
            sum[j] += in[(i + n) * kLanes + j] - in[(i - n - 1) * kLanes + j];
            out[i * kLanes + j] = sum[j];
        }
}

void blurRows(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int threads) {
    const int64_t groups = (height + kLanes - 1) / kLanes;
    inArena(threads, groups, 4, [&](int64_t g0, int64_t g1) {
        const size_t slots = size_t(width + 2 * kLimitReach) * kLanes;
        std::vector<int32_t> a(slots, 0), b(slots, 0);
        int32_t *in = a.data() + kLimitReach * kLanes, *mid = b.data() + kLimitReach * kLanes;
        for (int64_t g = g0; g < g1; ++g) {
            const int64_t y0 = g * kLanes, rows = std::min<int64_t>(kLanes, height - y0);
            for (int32_t x = 0; x < width; ++x)
                for (int64_t j = 0; j < kLanes; ++j)
                    in[x * kLanes + j] = j < rows ? src[size_t(y0 + j) * width + x] : 0;
            // Each box is evaluated over the reach the later ones still read.
            const int after1 = kLimitBoxes[1] + kLimitBoxes[2], after2 = kLimitBoxes[2];
            boxRun(in, mid, -after1, width + after1, kLimitBoxes[0]);
            boxRun(mid, in, -after2, width + after2, kLimitBoxes[1]);
            boxRun(in, mid, 0, width, kLimitBoxes[2]);
            // The second box wrote into the margins that the next group's first box reads.
            std::fill(in - kLimitReach * kLanes, in, 0);
            std::fill(in + width * kLanes, in + (width + kLimitReach) * kLanes, 0);
            for (int64_t j = 0; j < rows; ++j) {
                uint8_t *out = dst + size_t(y0 + j) * width;
                for (int32_t x = 0; x < width; ++x)
                    out[x] = normalised(uint32_t(mid[x * kLanes + j]));
            }
        }
    });
}

// One box down the columns of rows [lo, hi): `input(y)` gives row y of the
// source (null for transparent rows), `output(y, sums)` takes row y.
template <class Sum, class Input, class Output>
void boxColumns(int32_t width, int n, int64_t lo, int64_t hi, std::vector<Sum> &sum, const Input &input,
                const Output &output) {
    std::fill(sum.begin(), sum.end(), Sum{0});
    Sum *s = sum.data();
    for (int64_t k = lo - n; k < lo + n; ++k)
        if (const auto *r = input(k))
            for (int32_t x = 0; x < width; ++x)
                s[x] += r[x];
    for (int64_t i = lo; i < hi; ++i) {
        if (const auto *r = input(i + n))
            for (int32_t x = 0; x < width; ++x)
                s[x] += r[x];
        output(i, s);
        if (const auto *r = input(i - n))
            for (int32_t x = 0; x < width; ++x)
                s[x] -= r[x];
    }
}

void blurColumns(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int threads) {
    constexpr int64_t kBand = 64;
    const int64_t bands = (height + kBand - 1) / kBand;
    inArena(threads, bands, 1, [&](int64_t b0, int64_t b1) {
        // Box sums stay within 16 bits until the last box (255 x 9 x 7).
        const int64_t rows = kBand + 2 * kLimitReach;
        std::vector<uint16_t> s1(size_t(rows) * size_t(width)), s2(size_t(rows) * size_t(width));
        std::vector<uint16_t> sum16(static_cast<size_t>(width));
        std::vector<uint32_t> sum32(static_cast<size_t>(width));
        for (int64_t band = b0; band < b1; ++band) {
            const int64_t top = band * kBand, bottom = std::min<int64_t>(height, top + kBand);
            const int64_t base = top - kLimitReach; // row of s1 and s2 at index 0
            const int after1 = kLimitBoxes[1] + kLimitBoxes[2], after2 = kLimitBoxes[2];
            auto rowsOf = [&](std::vector<uint16_t> &p, int64_t lo, int64_t hi) {
                return [&p, lo, hi, base, width](int64_t y) -> const uint16_t * {
                    return y >= lo && y < hi ? p.data() + size_t(y - base) * width : nullptr;
                };
            };
            auto into = [&](std::vector<uint16_t> &p) {
                return [&p, base, width](int64_t y, const uint16_t *v) {
                    std::memcpy(p.data() + size_t(y - base) * width, v, size_t(width) * sizeof(uint16_t));
                };
            };
            boxColumns(
                width, kLimitBoxes[0], top - after1, bottom + after1, sum16,
                [&](int64_t y) -> const uint8_t * {
                    return y >= 0 && y < height ? src + size_t(y) * width : nullptr;
                },
                into(s1));
            boxColumns(width, kLimitBoxes[1], top - after2, bottom + after2, sum16,
                       rowsOf(s1, top - after1, bottom + after1), into(s2));
            boxColumns(width, kLimitBoxes[2], top, bottom, sum32, rowsOf(s2, top - after2, bottom + after2),
                       [&](int64_t y, const uint32_t *v) {
                           uint8_t *o = dst + size_t(y) * width;
                           for (int32_t x = 0; x < width; ++x)
                               o[x] = normalised(v[x]);
                       });
        }
    });
}

// The direct definitions: the kernel of the three boxes convolved in double
// precision with transparent pixels outside, rounded; the bilinear sample,
// the shadow and the over-composite from their formulas.
std::vector<double> boxKernel() {
    std::vector<double> k{1.0};
    for (int n : kLimitBoxes) {
        std::vector<double> next(k.size() + 2 * n, 0.0);
        for (size_t i = 0; i < k.size(); ++i)
            for (int j = 0; j <= 2 * n; ++j)
                next[i + j] += k[i] / (2 * n + 1);
        k = next;
    }
    return k;
}

std::vector<uint8_t> referenceBlur(const std::vector<uint8_t> &alpha, int32_t w, int32_t h) {
    const std::vector<double> k = boxKernel();
    std::vector<uint8_t> mid(alpha.size()), out(alpha.size());
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<uint8_t> &in = pass == 0 ? alpha : mid;
        std::vector<uint8_t> &to = pass == 0 ? mid : out;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                double v = 0;
                for (int o = -kLimitReach; o <= kLimitReach; ++o) {
                    const int32_t sx = pass == 0 ? x + o : x, sy = pass == 0 ? y : y + o;
                    if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                        v += k[size_t(o + kLimitReach)] * in[size_t(sy) * w + sx];
                }
                to[size_t(y) * w + x] = uint8_t(std::floor(v + 0.5));
            }
    }
    return out;
}

std::vector<uint8_t> referenceComposite(const LimitScene &s) {
    std::vector<uint8_t> out(s.layer.size());
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const double sx = x + (s.lightX - x) * double(s.projection) + kLimitMargin;
            const double sy = y + (s.lightY - y) * double(s.projection) + kLimitMargin;
            const double fx = std::floor(sx), fy = std::floor(sy);
            double a = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int64_t px = int64_t(fx) + dx, py = int64_t(fy) + dy;
                    if (px < 0 || py < 0 || px >= s.paddedWidth || py >= s.paddedHeight)
                        continue;
                    const double wt = (dx ? sx - fx : 1 - (sx - fx)) * (dy ? sy - fy : 1 - (sy - fy));
                    a += wt * s.blurred[size_t(py) * s.paddedWidth + size_t(px)];
                }
            // The shadow is stored as a byte, as the render stores it.
            const double shadow = std::floor(std::floor(a + 0.5) * s.opacity / 255.0 + 0.5);
            const uint8_t *l = &s.layer[(size_t(y) * s.width + x) * 4];
            uint8_t *o = &out[(size_t(y) * s.width + x) * 4];
            const double la = l[0], oa = la + shadow * (255 - la) / 255;
            o[0] = uint8_t(std::floor(oa + 0.5));
            for (int c = 1; c < 4; ++c)
                o[c] = oa > 0 ? uint8_t(std::floor(la * l[c] / oa + 0.5)) : 0;
        }
    return out;
}

} // namespace

LimitScene::LimitScene(const std::vector<uint8_t> &rgba, int32_t w, int32_t h, float lx, float ly, float e,
                       uint8_t op)
    : width(w), height(h), paddedWidth(w + 2 * kLimitMargin), paddedHeight(h + 2 * kLimitMargin), lightX(lx),
      lightY(ly), projection(e), opacity(op) {
    const size_t pixels = size_t(w) * size_t(h);
    layer.resize(pixels * 4);
    out.resize(pixels * 4);
    alpha.assign(size_t(paddedWidth) * size_t(paddedHeight), 0);
    blurred.resize(alpha.size());
    between.resize(alpha.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
            uint8_t *q = &layer[(size_t(y) * w + x) * 4];
            q[0] = p[3], q[1] = p[0], q[2] = p[1], q[3] = p[2];
            alpha[size_t(y + kLimitMargin) * paddedWidth + size_t(x + kLimitMargin)] = p[3];
        }
}

void limitBlur(LimitScene &s, int threads) {
    blurRows(s.alpha.data(), s.between.data(), s.paddedWidth, s.paddedHeight, threads);
    blurColumns(s.between.data(), s.blurred.data(), s.paddedWidth, s.paddedHeight, threads);
}

void limitCopy(void *dst, const void *src, size_t bytes, int threads) {
    constexpr size_t kChunk = size_t{1} << 20;
    const int64_t chunks = int64_t((bytes + kChunk - 1) / kChunk);
    inArena(threads, chunks, 1, [&](int64_t b, int64_t e) {
        const size_t from = size_t(b) * kChunk, to = std::min(bytes, size_t(e) * kChunk);
        std::memcpy(static_cast<uint8_t *>(dst) + from, static_cast<const uint8_t *>(src) + from, to - from);
    });
}

void limitGatherComposite(LimitScene &s, int threads) {
    const int32_t w = s.width, pw = s.paddedWidth, ph = s.paddedHeight;
    // Sample x is x + (light - x) * e = x * (1 - e) + light * e: a fixed
    // step per pixel along a row, in 16.16, in the padded plane.
    const int64_t step = int64_t(std::llround((1.0 - s.projection) * 65536.0));
    const int64_t x0 = int64_t(std::llround((double(s.lightX) * s.projection + kLimitMargin) * 65536.0));
    // Columns whose sample and its right neighbour lie inside the plane.
    const int64_t firstX = step > 0 ? std::max<int64_t>(0, (-x0 + step - 1) / step) : 0;
    const int64_t endX =
        step > 0 ? std::min<int64_t>(w, ((int64_t(pw - 1) << 16) - x0 + step - 1) / step) : w;
    const uint8_t *plane = s.blurred.data();
    inArena(threads, s.height, 16, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const float fy = float(y);
            const float sy = (s.lightY - fy) * s.projection + fy + float(kLimitMargin);
            const int32_t Y = int32_t(sy * 256.0f); // 24.8
            const int32_t iy = Y >> 8;
            const uint32_t wy = uint32_t(Y) & 255u;
            const uint8_t *layer = s.layer.data() + size_t(y) * w * 4;
            uint8_t *out = s.out.data() + size_t(y) * w * 4;
            const bool rowIn = iy >= 0 && iy + 1 < ph;
            const uint8_t *r0 = rowIn ? plane + size_t(iy) * pw : nullptr;
            const uint8_t *r1 = rowIn ? r0 + pw : nullptr;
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
                // Layer over black shadow: alpha la + sa (1 - la), colour la * c / alpha,
                // the alpha in units of 1/255 so that the colour's divisor is exact.
                const uint32_t alpha255 = la * 255 + sa * (255 - la);
                const float k = float(la * 255) / float(alpha255);
                o[0] = uint8_t((alpha255 * 257 + 32768) >> 16); // / 255, rounded
                o[1] = uint8_t(float(l[1]) * k + 0.5f);
                o[2] = uint8_t(float(l[2]) * k + 0.5f);
                o[3] = uint8_t(float(l[3]) * k + 0.5f);
            }
        }
    });
}

std::string checkLimitKernels(const std::vector<uint8_t> &rgba, int32_t width, int32_t height, int threads) {
    LimitScene s(rgba, width, height, float(width) / 2, float(height) / 4, 0.5f, 128);
    limitBlur(s, threads);
    const std::vector<uint8_t> blurred = referenceBlur(s.alpha, s.paddedWidth, s.paddedHeight);
    for (size_t i = 0; i < blurred.size(); ++i)
        if (blurred[i] != s.blurred[i]) {
            std::ostringstream m;
            m << "limit blur differs from its reference at pixel " << i << ": " << int(s.blurred[i])
              << " for " << int(blurred[i]);
            return m.str();
        }
    limitGatherComposite(s, threads);
    const std::vector<uint8_t> composite = referenceComposite(s);
    for (size_t i = 0; i < composite.size(); ++i)
        if (std::abs(int(composite[i]) - int(s.out[i])) > 1) {
            std::ostringstream m;
            m << "limit composite differs from its reference at byte " << i << ": " << int(s.out[i])
              << " for " << int(composite[i]);
            return m.str();
        }
    return {};
}

} // namespace penumbrascope::bench
