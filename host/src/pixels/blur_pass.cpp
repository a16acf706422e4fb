// blur_pass.cpp - BlurPass: one direction of the separable soft blur, in place.
//
// The vertical pass streams rows down strips of columns (blur_columns.cpp).
// The horizontal pass, here, takes rows kLanes at a time: a block of rows is
// gathered into a buffer where each position holds kLanes floats, one per
// row and channel, so the running sums of the three boxes advance all lanes
// together in vector registers. Every lane gets exactly the same
// arithmetic, so a pixel's result does not depend on which block or thread
// handled it. Each box costs a constant amount per position (running sum
// plus two fractional ends), independent of the radius.
// The buffer holds the row with ceil(radius) + 1 zeros on each side: the
// first boxes are evaluated over the extra reach that the later ones read,
// so the result is the full convolution with everything beyond the world
// transparent. All-channel blurs carry alpha and alpha * colour and divide
// back at the end. The boxes are built for the widest vectors the processor
// has (one register holds a position's 16 lanes with AVX-512, two with AVX2,
// four with SSE2), the widest the processor has chosen at each call
// (vector_width.hpp); each lane takes the same IEEE steps at every width, so
// the bytes do not depend on the processor.
#include "blur_columns.hpp"
#include "blur_lanes.hpp"
#include "box_kernel.hpp"
#include "effect_settings.hpp"
#include "line_floats.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "vector_width.hpp"
#include "world_access.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace penumbrascope::host::pixels {

namespace {

constexpr int kLanes = 16;
static_assert(kLanes * sizeof(float) == LineFloats::kLineBytes);

struct Kernel {
    std::array<Box, 3> boxes;
    int total = 0; // sum of the reaches
};

// One box over output positions [lo, hi); `in` is defined on
// [lo - reach, hi + reach). Positions index kLanes-float slots.
template <bool Fractional>
[[gnu::always_inline]] inline void runBox(const float *in, float *out, long lo, long hi, const Box &box) {
    static_assert(sizeof(Floats16) == kLanes * sizeof(float));
    const long n = box.n;
    const float f = box.f;
    const float norm = box.norm;
    Floats16 sum = {};
    for (long k = lo - n; k <= lo + n; ++k)
        sum += lanesAt<Floats16>(in + k * kLanes);
    for (long i = lo; i < hi; ++i) {
        if (i > lo)
            sum += lanesAt<Floats16>(in + (i + n) * kLanes) - lanesAt<Floats16>(in + (i - n - 1) * kLanes);
        if constexpr (Fractional) {
            const Floats16 left = lanesAt<Floats16>(in + (i - n - 1) * kLanes);
            const Floats16 right = lanesAt<Floats16>(in + (i + n + 1) * kLanes);
            lanesAt<Floats16>(out + i * kLanes) = (sum + f * (left + right)) * norm;
        } else {
            lanesAt<Floats16>(out + i * kLanes) = sum * norm;
        }
    }
}

// Blurs the lanes of `a` (length positions, padded by total + 1 on each
// side, zeros outside the line). Returns the buffer holding the result.
// Both buffers' positions start on 64-byte lines. Built once per vector
// width below.
[[gnu::always_inline]] inline float *blurLanesAtAnyWidth(float *a, float *b, long length,
                                                         const Kernel &kernel) {
    long after = kernel.total; // reach still needed beyond the line
    float *in = a;
    float *out = b;
    for (const Box &box : kernel.boxes) {
        if (box.reach == 0)
            continue;
        after -= box.reach;
        if (box.f > 0.0f)
            runBox<true>(in, out, -after, length + after, box);
        else
            runBox<false>(in, out, -after, length + after, box);
        std::swap(in, out);
    }
    return in;
}

using BlurLanes = float *(*)(float *a, float *b, long length, const Kernel &kernel);

float *blurLanesSse2(float *a, float *b, long length, const Kernel &kernel) {
    return blurLanesAtAnyWidth(a, b, length, kernel);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) float *blurLanesAvx2(float *a, float *b, long length, const Kernel &kernel) {
    return blurLanesAtAnyWidth(a, b, length, kernel);
}

__attribute__((target("avx512f"))) float *blurLanesAvx512(float *a, float *b, long length,
                                                          const Kernel &kernel) {
    return blurLanesAtAnyWidth(a, b, length, kernel);
}
#endif

BlurLanes blurLanesFor(VectorWidth width) {
#if defined(__x86_64__)
    if (width == VectorWidth::Avx512)
        return &blurLanesAvx512;
    if (width == VectorWidth::Avx2)
        return &blurLanesAvx2;
#endif
    (void)width;
    return &blurLanesSse2;
}

// All lanes of one position as bytes.
inline void lanesToBytes(const float *slot, uint8_t *bytes) {
    for (int j = 0; j < kLanes; ++j)
        bytes[j] = toByte(slot[j]);
}

#if defined(__SSE2__)
// The alpha of 16 rows at positions [x, x + 4) into the lane slots of those
// four positions, and back: 4 x 4 blocks transposed in vector registers.
inline void gatherAlpha16(const Pixel8 *const *rows, long x, float *slots) {
    for (int g = 0; g < 4; ++g) {
        __m128 v[4];
        for (int r = 0; r < 4; ++r)
            v[r] = alpha4(rows[4 * g + r] + x);
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(slots + k * kLanes + 4 * g, v[k]);
    }
}

inline void scatterAlpha16(const float *slots, long x, Pixel8 *const *rows) {
    for (int g = 0; g < 4; ++g) {
        __m128 v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = _mm_loadu_ps(slots + k * kLanes + 4 * g);
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (int r = 0; r < 4; ++r)
            storeAlpha4(v[r], rows[4 * g + r] + x);
    }
}
#endif

// The horizontal pass: rows taken kLanes at a time (kLanes / 4 with all
// channels) into one buffer of lanes.
struct Rows {
    PixelWorld *world;
    bool allChannels;
    Kernel kernel;
    long length;         // pixels per row
    int linesPerGroup;   // rows in one buffer: kLanes, or kLanes / 4 with all channels
    long pad;            // zero positions on each side
    BlurLanes blurLanes; // the boxes, built for the width to run at
    long slots() const { return length + 2 * pad; }
};

// Rows [first, first + count) into the buffer's positions [0, length), with
// zeros around and in the lanes of rows past the last.
void gather(const Rows &p, long first, long count, float *buf) {
    std::memset(buf - p.pad * kLanes, 0, sizeof(float) * kLanes * p.pad);
    std::memset(buf + p.length * kLanes, 0, sizeof(float) * kLanes * p.pad);
    if (count < p.linesPerGroup)
        std::memset(buf, 0, sizeof(float) * kLanes * p.length);
    const Pixel8 *rows[kLanes];
    for (long j = 0; j < count; ++j)
        rows[j] = rowOf(*p.world, first + j);
    long x = 0;
#if defined(__SSE2__)
    if (!p.allChannels && count == kLanes)
        for (; x + 4 <= p.length; x += 4)
            gatherAlpha16(rows, x, buf + x * kLanes);
#endif
    for (; x < p.length; ++x) {
        float *slot = buf + x * kLanes;
        if (p.allChannels)
            for (long j = 0; j < count; ++j)
                loadAll(rows[j][x], slot + 4 * j);
        else
            for (long j = 0; j < count; ++j)
                slot[j] = rows[j][x].alpha;
    }
}

void scatter(const Rows &p, long first, long count, const float *buf) {
    Pixel8 *rows[kLanes];
    for (long j = 0; j < count; ++j)
        rows[j] = rowOf(*p.world, first + j);
    long x = 0;
#if defined(__SSE2__)
    if (!p.allChannels && count == kLanes)
        for (; x + 4 <= p.length; x += 4)
            scatterAlpha16(buf + x * kLanes, x, rows);
#endif
    for (; x < p.length; ++x) {
        const float *slot = buf + x * kLanes;
        if (p.allChannels) {
            for (long j = 0; j < count; ++j)
                storeAll(slot + 4 * j, rows[j][x]);
        } else {
            alignas(16) uint8_t bytes[kLanes];
            lanesToBytes(slot, bytes);
            for (long j = 0; j < count; ++j)
                rows[j][x].alpha = bytes[j];
        }
    }
}

// Floats a chunk of row groups works in: the buffer and one for the boxes
// to alternate with. Each position's kLanes floats are one 64-byte line, so
// that vector steps as wide as that find their lanes aligned.
size_t scratchFloats(const Rows &p) {
    return static_cast<size_t>(p.slots()) * kLanes * 2;
}

// Groups of rows [firstGroup, endGroup), in `storage` of scratchFloats(p).
void blurRowGroups(const Rows &p, long firstGroup, long endGroup, float *storage) {
    const size_t slots = static_cast<size_t>(p.slots()) * kLanes;
    float *buf = storage + p.pad * kLanes;
    float *spare = storage + slots + p.pad * kLanes;
    const long height = p.world->height;
    for (long group = firstGroup; group < endGroup; ++group) {
        const long first = group * p.linesPerGroup;
        const long count = std::min<long>(p.linesPerGroup, height - first);
        gather(p, first, count, buf);
        if (p.blurLanes(buf, spare, p.length, p.kernel) != buf)
            std::swap(buf, spare); // the spare now holds the result
        scatter(p, first, count, buf);
    }
}

} // namespace

int32_t blurPass(HostInput *in, HostOutput * /*out*/, const int32_t /*passBlock*/[3], uint32_t flags,
                 PixelWorld *world, double radius) {
    const uint32_t direction = flags & BLUR_DIRECTION_MASK;
    const uint32_t channels = flags & 0x0fu;
    if (!usableWorld(world) || (direction != BLUR_HORIZONTAL && direction != BLUR_VERTICAL))
        return kErrBadArgument;
    if (channels != 0 && channels != BLUR_ALPHA_ONLY && channels != BLUR_ALL_CHANNELS)
        return kErrBadArgument;
    if (channels == 0 || !(radius > 0.0) || world->width == 0 || world->height == 0)
        return ERR_NONE; // also NaN
    radius = std::min(radius, kMaxBlurRadius);

    if (direction == BLUR_VERTICAL)
        return blurColumns(effectThreads(in), world, channels == BLUR_ALL_CHANNELS, splitRadius(radius));

    Rows p{};
    p.world = world;
    p.allChannels = channels == BLUR_ALL_CHANNELS;
    p.kernel.boxes = splitRadius(radius);
    for (const Box &box : p.kernel.boxes)
        p.kernel.total += box.reach;
    p.length = world->width;
    p.linesPerGroup = p.allChannels ? kLanes / 4 : kLanes;
    p.pad = p.kernel.total + 1;
    p.blurLanes = blurLanesFor(vectorWidth());
    const long groups = (long{world->height} + p.linesPerGroup - 1) / p.linesPerGroup;
    // Enough groups per chunk that the buffers are reused over a hundred
    // thousand pixels or so.
    const long grain = std::max<long>(1, (long{1} << 17) / std::max<long>(1, p.length * p.linesPerGroup));
    const int threads = effectThreads(in);
    try {
        LineFloatSlots scratch(
            static_cast<size_t>(std::min<long>(platform::threadCount(threads), (groups + grain - 1) / grain)),
            scratchFloats(p));
        parallelChunks(threads, groups, grain, [&](int64_t begin, int64_t end) {
            const LineFloatSlots::Lease lease(scratch);
            blurRowGroups(p, begin, end, lease.get());
        });
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
