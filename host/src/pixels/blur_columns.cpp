// blur_columns.cpp - the vertical pass of BlurPass: rows streamed down strips of columns.
//
// A strip's lanes are its columns (four per pixel with all channels: alpha
// and alpha x colour). Rows enter at the top of the strip and each of the
// boxes keeps one running sum per lane, reading its input rows from a small
// ring: the first box from the rows taken from the world, each later box
// from the ring its predecessor fills. A box produces row i once its input
// holds row i + reach, so the boxes run one behind the other down the strip
// and the finished row goes back into the world well after every box has
// read it. Every row touches memory once, in order, and the rings stay in
// the core's cache; each step is a loop over groups of 16 lanes, built for
// AVX-512, AVX2 and SSE2, the widest the processor has chosen at each call.
// Per lane the sums take exactly the steps of the line-by-line form of the
// kernel (box_kernel.hpp): each box's sum starts from zero at its first
// position with its window added in order, then adds (entering - leaving);
// a fractional box adds f x (left + right) before the norm. So the bytes
// are the same whatever the strips, threads or vector width.
#include "blur_columns.hpp"

#include "blur_lanes.hpp"
#include "line_floats.hpp"
#include "parallel_rows.hpp"
#include "vector_width.hpp"
#include "world_access.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace penumbrascope::host::pixels {

namespace {

// The lanes of a row are taken kGroup at a time, as one group of floats
// that the widest vectors the processor has hold in one, two or four
// registers; every row starts on a 64-byte line.
constexpr long kGroup = 16;
static_assert(kGroup * sizeof(float) == LineFloats::kLineBytes);

// Rows [r - (size - 1), r] of a stream of rows, each `lanes` floats.
class Ring {
  public:
    Ring(float *base, long rows, long lanes) : base_(base), mask_(rows - 1), lanes_(lanes) {}
    float *row(long r) const { return base_ + (r & mask_) * lanes_; }

  private:
    float *base_;
    long mask_; // rows is a power of two
    long lanes_;
};

// Rows needed by a box of this reach at once, and what its ring holds.
long windowRows(const Box &box) {
    return 2L * box.reach + 2;
}

long ringRows(const Box &box) {
    return long(std::bit_ceil(static_cast<unsigned long>(windowRows(box))));
}

// One box's running sums down a strip: produces rows [lo, hi) from `in`
// into `out`.
struct BoxStream {
    const Box *box;
    long lo, hi;
    const Ring *in;
    float *sum;

    // `lanes` is a multiple of kGroup.
    [[gnu::always_inline]] void produce(long i, float *out, long lanes) const {
        const Box &b = *box;
        if (i == lo) {
            std::fill(sum, sum + lanes, 0.0f);
            for (long k = lo - b.n; k <= lo + b.n; ++k) {
                const float *v = in->row(k);
                for (long j = 0; j < lanes; j += kGroup)
                    lanesAt<Floats16>(sum + j) = lanesAt<Floats16>(sum + j) + lanesAt<Floats16>(v + j);
            }
            finish(i, out, lanes);
            return;
        }
        const float *add = in->row(i + b.n);
        const float *sub = in->row(i - b.n - 1);
        if (b.f > 0.0f) {
            const float *right = in->row(i + b.n + 1);
            const float f = b.f, norm = b.norm;
            for (long j = 0; j < lanes; j += kGroup) {
                const Floats16 s =
                    lanesAt<Floats16>(sum + j) + (lanesAt<Floats16>(add + j) - lanesAt<Floats16>(sub + j));
                lanesAt<Floats16>(sum + j) = s;
                lanesAt<Floats16>(out + j) =
                    (s + f * (lanesAt<Floats16>(sub + j) + lanesAt<Floats16>(right + j))) * norm;
            }
        } else {
            const float norm = b.norm;
            for (long j = 0; j < lanes; j += kGroup) {
                const Floats16 s =
                    lanesAt<Floats16>(sum + j) + (lanesAt<Floats16>(add + j) - lanesAt<Floats16>(sub + j));
                lanesAt<Floats16>(sum + j) = s;
                lanesAt<Floats16>(out + j) = s * norm;
            }
        }
    }

    // The box's output at row i from its sums.
    [[gnu::always_inline]] void finish(long i, float *out, long lanes) const {
        const Box &b = *box;
        const float norm = b.norm;
        if (b.f > 0.0f) {
            const float *left = in->row(i - b.n - 1);
            const float *right = in->row(i + b.n + 1);
            const float f = b.f;
            for (long j = 0; j < lanes; j += kGroup)
                lanesAt<Floats16>(out + j) =
                    (lanesAt<Floats16>(sum + j) +
                     f * (lanesAt<Floats16>(left + j) + lanesAt<Floats16>(right + j))) *
                    norm;
        } else {
            for (long j = 0; j < lanes; j += kGroup)
                lanesAt<Floats16>(out + j) = lanesAt<Floats16>(sum + j) * norm;
        }
    }
};

struct Columns {
    PixelWorld *world;
    bool allChannels;
    int boxCount; // boxes with a reach, in order
    Box boxes[3];
    long total;         // sum of their reaches
    long stripPixels;   // columns per strip
    long lanesPerPixel; // 1, or 4 with all channels
    // Lanes of a strip's row, a multiple of kGroup: the ones past the last
    // pixel stay zero.
    long lanes() const { return (stripPixels * lanesPerPixel + kGroup - 1) / kGroup * kGroup; }
    long ringFloats(long lanes) const {
        long rows = 1; // the finished row
        for (int k = 0; k < boxCount; ++k)
            rows += ringRows(boxes[k]);
        return rows * lanes + boxCount * lanes;
    }
};

// Row y of the strip from the world as lanes; rows outside are
// transparent, and so are the lanes past the strip's last pixel.
[[gnu::always_inline]] inline void loadRow(const Columns &c, long y, long x0, long pixels, float *lanes) {
    const PixelWorld &w = *c.world;
    std::fill(lanes + pixels * c.lanesPerPixel, lanes + c.lanes(), 0.0f);
    if (y < 0 || y >= w.height) {
        std::fill(lanes, lanes + pixels * c.lanesPerPixel, 0.0f);
        return;
    }
    const Pixel8 *px = rowOf(w, y) + x0;
    if (c.allChannels)
        for (long x = 0; x < pixels; ++x)
            loadAll(px[x], lanes + 4 * x);
    else
        loadAlpha(px, pixels, lanes);
}

[[gnu::always_inline]] inline void storeRow(const Columns &c, long y, long x0, long pixels,
                                            const float *lanes) {
    Pixel8 *px = rowOf(*c.world, y) + x0;
    if (c.allChannels)
        for (long x = 0; x < pixels; ++x)
            storeAll(lanes + 4 * x, px[x]);
    else
        storeAlpha(lanes, pixels, px);
}

// One strip, at columns [x0, x0 + stripPixels); built once per vector
// width below.
[[gnu::always_inline]] inline void blurStripAtAnyWidth(const Columns &c, long x0, float *scratch) {
    const PixelWorld &w = *c.world;
    const long pixels = std::min(c.stripPixels, long{w.width} - x0);
    const long lanes = c.lanes();
    // Rings: the world's rows, then each box's output but the last.
    Ring rings[3] = {{nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}};
    float *next = scratch;
    for (int k = 0; k < c.boxCount; ++k) {
        rings[k] = Ring(next, ringRows(c.boxes[k]), lanes);
        next += ringRows(c.boxes[k]) * lanes;
    }
    float *finished = next;
    next += lanes;
    BoxStream streams[3];
    long after = c.total; // reach still needed beyond the strip by later boxes
    for (int k = 0; k < c.boxCount; ++k) {
        after -= c.boxes[k].reach;
        streams[k] = BoxStream{&c.boxes[k], -after, w.height + after, &rings[k], next};
        next += lanes;
    }
    long loaded = -c.total - 1; // the last row taken from the world
    const long firstReach = c.boxes[0].reach;
    for (long r = streams[0].lo; r < streams[0].hi; ++r) {
        for (; loaded < r + firstReach; ++loaded) {
            // The strip's part of a row a few rows ahead, one cache line at
            // a time: rows lie far apart, beyond what the hardware foresees.
            if (const long ahead = loaded + 5; ahead >= 0 && ahead < w.height) {
                const char *from = reinterpret_cast<const char *>(rowOf(w, ahead) + x0);
                for (long b = 0; b < pixels * long{sizeof(Pixel8)}; b += 64)
                    __builtin_prefetch(from + b);
            }
            loadRow(c, loaded + 1, x0, pixels, rings[0].row(loaded + 1));
        }
        // Box k makes row i once box k - 1 has made row i + reach_k.
        long i = r;
        for (int k = 0; k < c.boxCount; ++k) {
            if (k > 0)
                i -= c.boxes[k].reach;
            if (i < streams[k].lo || i >= streams[k].hi)
                break;
            const bool last = k + 1 == c.boxCount;
            float *out = last ? finished : rings[k + 1].row(i);
            streams[k].produce(i, out, lanes);
            if (last)
                storeRow(c, i, x0, pixels, finished);
        }
    }
}

using BlurStrip = void (*)(const Columns &c, long x0, float *scratch);

void blurStripSse2(const Columns &c, long x0, float *scratch) {
    blurStripAtAnyWidth(c, x0, scratch);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void blurStripAvx2(const Columns &c, long x0, float *scratch) {
    blurStripAtAnyWidth(c, x0, scratch);
}

__attribute__((target("avx512f"))) void blurStripAvx512(const Columns &c, long x0, float *scratch) {
    blurStripAtAnyWidth(c, x0, scratch);
}
#endif

BlurStrip blurStripFor(VectorWidth width) {
#if defined(__x86_64__)
    if (width == VectorWidth::Avx512)
        return &blurStripAvx512;
    if (width == VectorWidth::Avx2)
        return &blurStripAvx2;
#endif
    (void)width;
    return &blurStripSse2;
}

} // namespace

int32_t blurColumns(int threads, PixelWorld *world, bool allChannels, const std::array<Box, 3> &boxes) {
    Columns c{};
    c.world = world;
    c.allChannels = allChannels;
    for (const Box &b : boxes)
        if (b.reach > 0) {
            c.boxes[c.boxCount++] = b;
            c.total += b.reach;
        }
    if (c.boxCount == 0)
        return ERR_NONE;
    c.lanesPerPixel = allChannels ? 4 : 1;
    // Strips as wide as the rings' budget allows, narrower when that leaves
    // fewer than four strips per worker, at least one pixel.
    constexpr long kRingBudget = long{256} << 10; // bytes per worker
    const long perPixel = c.ringFloats(c.lanesPerPixel) * long{sizeof(float)};
    const long workers = platform::threadCount(threads);
    const long width = world->width;
    long strip = std::max<long>(1, kRingBudget / perPixel);
    if (workers > 1)
        strip = std::min(strip, std::max<long>(16, (width + 4 * workers - 1) / (4 * workers)));
    strip = std::min(strip, width);
    if (strip >= 16)
        strip -= strip % 16;
    c.stripPixels = strip;
    const long strips = (width + strip - 1) / strip;
    const BlurStrip blurStrip = blurStripFor(vectorWidth());
    try {
        LineFloatSlots scratch(static_cast<size_t>(std::min(workers, strips)),
                               size_t(c.ringFloats(c.lanes())));
        parallelChunks(threads, strips, 1, [&](int64_t begin, int64_t end) {
            const LineFloatSlots::Lease lease(scratch);
            for (int64_t s = begin; s < end; ++s)
                blurStrip(c, s * strip, lease.get());
        });
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
