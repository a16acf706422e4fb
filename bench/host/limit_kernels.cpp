// limit_kernels.cpp - the machine-limit kernels and their references (see limit_kernels.hpp).
//
// Work is split into row bands with tbb::parallel_for in an arena of the
// requested size. The blur keeps integer running sums down the columns, as
// whole rows of 16- and 32-bit sums that the compiler turns into vector
// adds; the rows are blurred as the columns of the transposed plane, the
// transposes done in 16 x 16 blocks in vector registers. The composite walks
// each row with a fixed 16.16 step and 8-bit bilinear weights into a row of
// shadow alpha, then composites the row, runs of clear or opaque layer
// pixels four at a time, with one division where the layer is partly
// transparent. The references are the direct definitions in double
// precision.
#include "limit_kernels.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A sum of the three boxes (at most 255 x kNorm) as the nearest byte (kNorm
// is odd: no ties), dividing by a multiply and a shift that the compiler
// vectorises: with M = ceil(2^32 / kNorm), M x kNorm - 2^32 = 500 and
// 500 x (255 x kNorm + kNorm / 2) < 2^32, so the product's high half is the
// exact quotient.
constexpr uint64_t kNormMultiplier = ((uint64_t{1} << 32) + kNorm - 1) / kNorm;
static_assert((kNormMultiplier * kNorm - (uint64_t{1} << 32)) * (255 * kNorm + kNorm / 2) <
              (uint64_t{1} << 32));

inline uint8_t normalised(uint32_t sum) {
    return uint8_t((uint64_t{sum + kNorm / 2} * kNormMultiplier) >> 32);
}

// normalised() of a row of sums, sixteen at a time in vector registers.
void normaliseRow(const uint32_t *sums, uint8_t *out, int32_t width) {
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi32(int32_t(kNorm / 2)), m = _mm_set1_epi32(int32_t(kNormMultiplier));
    const __m128i high = _mm_set1_epi64x(int64_t(0xffffffff00000000ull));
    auto quotients = [&](const uint32_t *p) {
        const __m128i t = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), half);
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(t, m), 32);
        const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(t, 32), m), high);
        return _mm_or_si128(even, odd);
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_packs_epi32(quotients(sums + x), quotients(sums + x + 4));
        const __m128i b = _mm_packs_epi32(quotients(sums + x + 8), quotients(sums + x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(a, b));
    }
#endif
    for (; x < width; ++x)
        out[x] = normalised(sums[x]);
}

// The rows of a strip of columns streamed top to bottom through the three
// boxes: each box keeps one running sum per column (16 bits for the first
// two, 255 x 9 x 7 at most, 32 for the last) and reads its input rows from
// a ring that the box before it fills; a box makes row i once its input
// holds row i + n.
class ColumnStrip {
  public:
    explicit ColumnStrip(int32_t columns) : columns_(columns) {
        for (auto *ring : {&in_, &first_, &second_})
            ring->assign(size_t(kRingRows) * size_t(columns), 0);
        sum16_[0].assign(size_t(columns), 0);
        sum16_[1].assign(size_t(columns), 0);
        sum32_.assign(size_t(columns), 0);
    }

    void run(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t x0) {
        const int32_t s = std::min(columns_, width - x0);
        const int n1 = kLimitBoxes[0], n2 = kLimitBoxes[1], n3 = kLimitBoxes[2];
        const int64_t lo1 = -(n2 + n3), lo2 = -n3;
        int64_t loaded = lo1 - n1 - 2;
        for (int64_t r = lo1; r < height - lo1; ++r) {
            for (; loaded < r + n1; ++loaded) {
                uint16_t *row = ringRow(in_, loaded + 1);
                const int64_t y = loaded + 1;
                if (y + 8 < height && y + 8 >= 0)
                    for (int32_t x = 0; x < s; x += 64)
                        __builtin_prefetch(src + size_t(y + 8) * width + x0 + x);
                if (y < 0 || y >= height)
                    std::fill(row, row + s, uint16_t{0});
                else
                    for (int32_t x = 0; x < s; ++x)
                        row[x] = src[size_t(y) * width + x0 + x];
            }
            step(in_, sum16_[0].data(), ringRow(first_, r), r, lo1, n1, s);
            const int64_t r2 = r - n2;
            if (r2 < lo2)
                continue;
            step(first_, sum16_[1].data(), ringRow(second_, r2), r2, lo2, n2, s);
            const int64_t r3 = r2 - n3;
            if (r3 < 0)
                continue;
            step(second_, sum32_.data(), rowOut_.data(), r3, 0, n3, s);
            normaliseRow(rowOut_.data(), dst + size_t(r3) * width + x0, s);
        }
    }

  private:
    static constexpr int64_t kRingRows = 16; // at least 2 n + 2 for every box

    uint16_t *ringRow(std::vector<uint16_t> &ring, int64_t r) {
        return ring.data() + size_t(r & (kRingRows - 1)) * size_t(columns_);
    }

    // Row i of a box of half-width n whose first row is lo: its sums, then out.
    template <class Sum, class Out>
    void step(std::vector<uint16_t> &input, Sum *sum, Out *out, int64_t i, int64_t lo, int n, int32_t s) {
        if (i == lo) {
            std::fill(sum, sum + s, Sum{0});
            for (int64_t k = lo - n; k <= lo + n; ++k) {
                const uint16_t *v = ringRow(input, k);
                for (int32_t x = 0; x < s; ++x)
                    sum[x] += v[x];
            }
        } else {
            const uint16_t *add = ringRow(input, i + n), *sub = ringRow(input, i - n - 1);
            for (int32_t x = 0; x < s; ++x)
                sum[x] += Sum(add[x] - sub[x]);
        }
        for (int32_t x = 0; x < s; ++x)
            out[x] = Out(sum[x]);
    }

    int32_t columns_;
    std::vector<uint16_t> in_, first_, second_, sum16_[2];
    std::vector<uint32_t> sum32_, rowOut_ = std::vector<uint32_t>(size_t(columns_));
};

void blurColumns(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int threads) {
    // Strips of at most 1024 columns, at least four per worker when there is room.
    const int cores = tbb::info::default_concurrency();
    const int64_t workers = threads > 0 && threads < cores ? threads : cores;
    int64_t strip = std::min<int64_t>(1024, width);
    if (workers > 1)
        strip = std::min<int64_t>(strip, std::max<int64_t>(64, (width + 4 * workers - 1) / (4 * workers)));
    const int64_t strips = (width + strip - 1) / strip;
    inArena(threads, strips, 1, [&](int64_t s0, int64_t s1) {
        ColumnStrip columns(static_cast<int32_t>(strip));
        for (int64_t k = s0; k < s1; ++k)
            columns.run(src, dst, width, height, int32_t(k * strip));
    });
}

// One 16 x 16 block of bytes transposed: sixteen rows interleaved in
// vector registers a byte, two, four, then eight bytes at a time (SSE2 is
// part of every x86-64), or byte by byte elsewhere.
void transposeBlock(const uint8_t *src, size_t srcStride, uint8_t *dst, size_t dstStride) {
#if defined(__SSE2__)
    __m128i r[16];
    for (int i = 0; i < 16; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + size_t(i) * srcStride));
    // Bytes: x[h][k] holds columns 8h..8h+7 of rows 2k, 2k + 1.
    __m128i x[2][8];
    for (int k = 0; k < 8; ++k) {
        x[0][k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
        x[1][k] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
    }
    // Pairs: y[g][q] holds columns 4g..4g+3 of rows 4q..4q+3.
    __m128i y[4][4];
    for (int h = 0; h < 2; ++h)
        for (int q = 0; q < 4; ++q) {
            y[2 * h][q] = _mm_unpacklo_epi16(x[h][2 * q], x[h][2 * q + 1]);
            y[2 * h + 1][q] = _mm_unpackhi_epi16(x[h][2 * q], x[h][2 * q + 1]);
        }
    // Quads: z[c][o] holds columns 2c, 2c + 1 of rows 8o..8o+7.
    __m128i z[8][2];
    for (int g = 0; g < 4; ++g)
        for (int o = 0; o < 2; ++o) {
            z[2 * g][o] = _mm_unpacklo_epi32(y[g][2 * o], y[g][2 * o + 1]);
            z[2 * g + 1][o] = _mm_unpackhi_epi32(y[g][2 * o], y[g][2 * o + 1]);
        }
    for (int c = 0; c < 8; ++c) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + size_t(2 * c) * dstStride),
                         _mm_unpacklo_epi64(z[c][0], z[c][1]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + size_t(2 * c + 1) * dstStride),
                         _mm_unpackhi_epi64(z[c][0], z[c][1]));
    }
#else
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            dst[size_t(j) * dstStride + i] = src[size_t(i) * srcStride + j];
#endif
}

// dst (height x width bytes) = src (width x height) transposed.
void transposePlane(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int threads) {
    const int64_t bands = (height + 15) / 16;
    inArena(threads, bands, 4, [&](int64_t b0, int64_t b1) {
        for (int64_t band = b0; band < b1; ++band) {
            const int64_t y0 = band * 16;
            int64_t x0 = 0;
            if (y0 + 16 <= height)
                for (; x0 + 16 <= width; x0 += 16)
                    transposeBlock(src + size_t(y0) * width + x0, size_t(width),
                                   dst + size_t(x0) * height + y0, size_t(height));
            for (int64_t y = y0; y < std::min<int64_t>(height, y0 + 16); ++y)
                for (int64_t x = (y0 + 16 <= height ? x0 : 0); x < width; ++x)
                    dst[size_t(x) * height + y] = src[size_t(y) * width + x];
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
    transposed.resize(alpha.size());
    transposedBlurred.resize(alpha.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
            uint8_t *q = &layer[(size_t(y) * w + x) * 4];
            q[0] = p[3], q[1] = p[0], q[2] = p[1], q[3] = p[2];
            alpha[size_t(y + kLimitMargin) * paddedWidth + size_t(x + kLimitMargin)] = p[3];
        }
}

void limitBlur(LimitScene &s, int threads) {
    // The rows are blurred as the columns of the transposed plane.
    transposePlane(s.alpha.data(), s.paddedWidth, s.paddedHeight, s.transposed.data(), threads);
    blurColumns(s.transposed.data(), s.transposedBlurred.data(), s.paddedHeight, s.paddedWidth, threads);
    transposePlane(s.transposedBlurred.data(), s.paddedHeight, s.paddedWidth, s.between.data(), threads);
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

// One pixel of the layer over black shadow of alpha sa: alpha la + sa (1 -
// la), colour la x c / alpha, the alpha in units of 1/255 so that the
// colour's divisor is exact.
inline void overShadow(const uint8_t *l, uint32_t sa, uint8_t *o) {
    const uint32_t la = l[0];
    if (la == 255) {
        std::memcpy(o, l, 4);
        return;
    }
    if (la == 0) {
        o[0] = uint8_t(sa), o[1] = o[2] = o[3] = 0;
        return;
    }
    const uint32_t alpha255 = la * 255 + sa * (255 - la);
    const float k = float(la * 255) / float(alpha255);
    o[0] = uint8_t((alpha255 * 257 + 32768) >> 16); // / 255, rounded
    o[1] = uint8_t(float(l[1]) * k + 0.5f);
    o[2] = uint8_t(float(l[2]) * k + 0.5f);
    o[3] = uint8_t(float(l[3]) * k + 0.5f);
}

// A row of the layer over its shadow row; four clear or four opaque layer
// pixels at a time in vector registers.
void compositeRow(const uint8_t *layer, const uint8_t *shadow, uint8_t *out, int32_t w) {
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i alphaMask = _mm_set1_epi32(0xff);
    for (; x + 4 <= w; x += 4) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(layer + size_t(x) * 4));
        const __m128i la = _mm_and_si128(l, alphaMask);
        __m128i *o = reinterpret_cast<__m128i *>(out + size_t(x) * 4);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(la, alphaMask)) == 0xffff) {
            _mm_storeu_si128(o, l);
        } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(la, _mm_setzero_si128())) == 0xffff) {
            int32_t four;
            std::memcpy(&four, shadow + x, 4);
            const __m128i bytes = _mm_cvtsi32_si128(four);
            _mm_storeu_si128(
                o, _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_setzero_si128()));
        } else {
            for (int32_t k = x; k < x + 4; ++k)
                overShadow(layer + size_t(k) * 4, shadow[k], out + size_t(k) * 4);
        }
    }
#endif
    for (; x < w; ++x)
        overShadow(layer + size_t(x) * 4, shadow[x], out + size_t(x) * 4);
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
    const uint32_t opacity = s.opacity;
    inArena(threads, s.height, 16, [&](int64_t y0, int64_t y1) {
        std::vector<uint8_t> shadow(size_t(w), 0);
        for (int64_t y = y0; y < y1; ++y) {
            const float fy = float(y);
            const float sy = (s.lightY - fy) * s.projection + fy + float(kLimitMargin);
            const int32_t Y = int32_t(sy * 256.0f); // 24.8
            const int32_t iy = Y >> 8;
            const uint32_t wy = uint32_t(Y) & 255u;
            const bool rowIn = iy >= 0 && iy + 1 < ph;
            const int64_t from = rowIn ? firstX : w, to = rowIn ? endX : w;
            // The shadow's alpha along the row: the gather, then a * opacity / 255.
            std::fill(shadow.begin(), shadow.begin() + from, uint8_t{0});
            std::fill(shadow.begin() + std::max(from, to), shadow.end(), uint8_t{0});
            if (rowIn) {
                const uint8_t *r0 = plane + size_t(iy) * pw, *r1 = r0 + pw;
                for (int64_t x = from; x < to; ++x) {
                    const int64_t X = x0 + x * step;
                    const int64_t ix = X >> 16;
                    const uint32_t wx = uint32_t(X >> 8) & 255u;
                    const uint32_t top = r0[ix] * (256 - wx) + r0[ix + 1] * wx;
                    const uint32_t bottom = r1[ix] * (256 - wx) + r1[ix + 1] * wx;
                    const uint32_t a = (top * (256 - wy) + bottom * wy + 32768) >> 16;
                    shadow[size_t(x)] = uint8_t((a * opacity * 257 + 32768) >> 16);
                }
            }
            compositeRow(s.layer.data() + size_t(y) * w * 4, shadow.data(), s.out.data() + size_t(y) * w * 4,
                         w);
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
