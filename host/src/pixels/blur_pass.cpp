// blur_pass.cpp - BlurPass: one direction of the separable soft blur, in place.
//
// Lines (rows for the horizontal pass, columns for the vertical) are handled
// kLanes at a time: a block of lines is gathered into a buffer where each
// position holds kLanes floats, one per line and channel, so the running sums
// of the three boxes advance all lanes together in plain loops the compiler
// vectorises, whatever the direction. Every lane gets exactly the same
// arithmetic, so a pixel's result does not depend on which block or thread
// handled it. Each box costs a constant amount per position (running sum
// plus two fractional ends), independent of the radius.
// The buffer holds the line with ceil(radius) + 1 zeros on each side: the
// first boxes are evaluated over the extra reach that the later ones read,
// so the result is the full convolution with everything beyond the world
// transparent. All-channel blurs carry alpha and alpha * colour and divide
// back at the end.
#include "box_kernel.hpp"
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace penumbrascope::host::pixels {

namespace {

constexpr int kLanes = 16;

struct Kernel {
    std::array<Box, 3> boxes;
    int total = 0; // sum of the reaches
};

// One box over output positions [lo, hi); `in` is defined on
// [lo - reach, hi + reach). Positions index kLanes-float slots.
template <bool Fractional> void runBox(const float *in, float *out, long lo, long hi, const Box &box) {
    const long n = box.n;
    const float f = box.f;
    const float norm = box.norm;
    alignas(64) float sum[kLanes];
    for (int j = 0; j < kLanes; ++j)
        sum[j] = 0.0f;
    for (long k = lo - n; k <= lo + n; ++k) {
        const float *v = in + k * kLanes;
        for (int j = 0; j < kLanes; ++j)
            sum[j] += v[j];
    }
    for (long i = lo; i < hi; ++i) {
        float *o = out + i * kLanes;
        if (i > lo) {
            const float *add = in + (i + n) * kLanes;
            const float *sub = in + (i - n - 1) * kLanes;
            for (int j = 0; j < kLanes; ++j)
                sum[j] += add[j] - sub[j];
        }
        if constexpr (Fractional) {
            const float *left = in + (i - n - 1) * kLanes;
            const float *right = in + (i + n + 1) * kLanes;
            for (int j = 0; j < kLanes; ++j)
                o[j] = (sum[j] + f * (left[j] + right[j])) * norm;
        } else {
            for (int j = 0; j < kLanes; ++j)
                o[j] = sum[j] * norm;
        }
    }
}

// Blurs the lanes of `a` (length positions, padded by total + 1 on each
// side, zeros outside the line). Returns the buffer holding the result.
float *blurLanes(float *a, float *b, long length, const Kernel &kernel) {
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

inline uint8_t toByte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return static_cast<uint8_t>(v + 0.5f);
}

// Premultiplied lanes back to a straight pixel.
inline void storeAll(const float *lane, Pixel8 &p) {
    const uint8_t alpha = toByte(lane[0]);
    p.alpha = alpha;
    if (alpha == 0) {
        p.red = p.green = p.blue = 0;
        return;
    }
    const float inv = 1.0f / lane[0];
    p.red = toByte(lane[1] * inv);
    p.green = toByte(lane[2] * inv);
    p.blue = toByte(lane[3] * inv);
}

inline void loadAll(const Pixel8 &p, float *lane) {
    const float a = p.alpha;
    lane[0] = a;
    lane[1] = a * p.red;
    lane[2] = a * p.green;
    lane[3] = a * p.blue;
}

struct Pass {
    PixelWorld *world;
    bool horizontal;
    bool allChannels;
    Kernel kernel;
    long length;       // positions per line
    long lines;        // lines in the world
    int linesPerBlock; // kLanes, or kLanes / 4 with all channels
    long pad;          // zero positions on each side
    long slots() const { return length + 2 * pad; }
};

// Gathers lines [first, first + count) into buffer positions [0, length).
// Rows are read sequentially: a horizontal block reads its rows one after
// the other, a vertical block reads the same few pixels of every row.
void gather(const Pass &p, long first, int count, float *buf) {
    std::memset(buf - p.pad * kLanes, 0, sizeof(float) * kLanes * p.pad);
    std::memset(buf + p.length * kLanes, 0, sizeof(float) * kLanes * p.pad);
    if (count < p.linesPerBlock)
        std::memset(buf, 0, sizeof(float) * kLanes * p.length);
    const PixelWorld &w = *p.world;
    if (p.horizontal) {
        for (int j = 0; j < count; ++j) {
            const Pixel8 *row = rowOf(w, first + j);
            if (p.allChannels)
                for (long x = 0; x < p.length; ++x)
                    loadAll(row[x], buf + x * kLanes + 4 * j);
            else
                for (long x = 0; x < p.length; ++x)
                    buf[x * kLanes + j] = row[x].alpha;
        }
        return;
    }
    for (long y = 0; y < p.length; ++y) {
        const Pixel8 *px = rowOf(w, y) + first;
        float *slot = buf + y * kLanes;
        if (p.allChannels)
            for (int j = 0; j < count; ++j)
                loadAll(px[j], slot + 4 * j);
        else
            for (int j = 0; j < count; ++j)
                slot[j] = px[j].alpha;
    }
}

void scatter(const Pass &p, long first, int count, const float *buf) {
    const PixelWorld &w = *p.world;
    if (p.horizontal) {
        for (int j = 0; j < count; ++j) {
            Pixel8 *row = rowOf(w, first + j);
            if (p.allChannels)
                for (long x = 0; x < p.length; ++x)
                    storeAll(buf + x * kLanes + 4 * j, row[x]);
            else
                for (long x = 0; x < p.length; ++x)
                    row[x].alpha = toByte(buf[x * kLanes + j]);
        }
        return;
    }
    for (long y = 0; y < p.length; ++y) {
        Pixel8 *px = rowOf(w, y) + first;
        const float *slot = buf + y * kLanes;
        if (p.allChannels)
            for (int j = 0; j < count; ++j)
                storeAll(slot + 4 * j, px[j]);
        else
            for (int j = 0; j < count; ++j)
                px[j].alpha = toByte(slot[j]);
    }
}

void runBlocks(const Pass &p, long firstBlock, long endBlock) {
    const size_t slots = static_cast<size_t>(p.slots()) * kLanes;
    std::unique_ptr<float[]> a(new float[slots]);
    std::unique_ptr<float[]> b(new float[slots]);
    float *lineA = a.get() + p.pad * kLanes;
    float *lineB = b.get() + p.pad * kLanes;
    for (long block = firstBlock; block < endBlock; ++block) {
        const long first = block * p.linesPerBlock;
        const int count = static_cast<int>(std::min<long>(p.linesPerBlock, p.lines - first));
        gather(p, first, count, lineA);
        const float *result = blurLanes(lineA, lineB, p.length, p.kernel);
        scatter(p, first, count, result);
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

    Pass p{};
    p.world = world;
    p.horizontal = direction == BLUR_HORIZONTAL;
    p.allChannels = channels == BLUR_ALL_CHANNELS;
    p.kernel.boxes = splitRadius(radius);
    for (const Box &box : p.kernel.boxes)
        p.kernel.total += box.reach;
    p.length = p.horizontal ? world->width : world->height;
    p.lines = p.horizontal ? world->height : world->width;
    p.linesPerBlock = p.allChannels ? kLanes / 4 : kLanes;
    p.pad = p.kernel.total + 1;

    const long blocks = (p.lines + p.linesPerBlock - 1) / p.linesPerBlock;
    // Enough blocks per chunk that the buffers are reused over a few hundred
    // thousand pixels.
    const long pixelsPerBlock = p.length * p.linesPerBlock;
    const long grain = std::max<long>(1, (long{1} << 17) / std::max<long>(1, pixelsPerBlock));
    try {
        parallelChunks(effectThreads(in), blocks, grain,
                       [&](int64_t begin, int64_t end) { runBlocks(p, begin, end); });
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
