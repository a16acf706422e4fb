// downscale_world.cpp - a world at 1/N of its size, for proxy renders.
//
// Each output pixel averages its N x N block of the source in premultiplied
// space: alpha = sum(a) / count and colour = sum(a * c) / sum(a), from exact
// integer sums, each rounded to nearest (halves up). Blocks cut off by the
// right or bottom edge average the pixels they hold, so an opaque layer stays
// opaque up to its edges. Output rows are made in parallel bands.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <algorithm>
#include <vector>

namespace penumbrascope::host::pixels {

int32_t downscaleWorld(EffectRef effect, const PixelWorld *src, int32_t factor, PixelWorld *dst) {
    if (dst == nullptr || !usableWorld(src) || factor < 1)
        return kErrBadArgument;
    const int64_t n = factor;
    const auto outW = static_cast<int32_t>((int64_t{src->width} + n - 1) / n);
    const auto outH = static_cast<int32_t>((int64_t{src->height} + n - 1) / n);
    if (const int32_t code = newWorld(effect, outW, outH, 0, dst); code != ERR_NONE)
        return code;
    if (factor == 1) {
        copyWorld(effect, src, dst, nullptr, nullptr);
        return ERR_NONE;
    }
    try {
        parallelChunks(effectThreads(effect), outH, 1, [&](int64_t begin, int64_t end) {
            // Per output column: count, sum(a), sum(a * r), sum(a * g), sum(a * b).
            std::vector<uint64_t> sums(size_t(outW) * 5);
            for (int64_t oy = begin; oy < end; ++oy) {
                std::fill(sums.begin(), sums.end(), 0);
                const int64_t y1 = std::min<int64_t>(src->height, (oy + 1) * n);
                for (int64_t y = oy * n; y < y1; ++y) {
                    const Pixel8 *row = rowOf(*src, y);
                    for (int64_t x = 0; x < src->width; ++x) {
                        uint64_t *s = &sums[size_t(x / n) * 5];
                        const uint64_t a = row[x].alpha;
                        s[0] += 1;
                        s[1] += a;
                        s[2] += a * row[x].red;
                        s[3] += a * row[x].green;
                        s[4] += a * row[x].blue;
                    }
                }
                Pixel8 *out = rowOf(*dst, oy);
                for (int32_t ox = 0; ox < outW; ++ox) {
                    const uint64_t *s = &sums[size_t(ox) * 5];
                    Pixel8 p{static_cast<uint8_t>((2 * s[1] + s[0]) / (2 * s[0])), 0, 0, 0};
                    if (s[1] != 0) {
                        p.red = static_cast<uint8_t>((2 * s[2] + s[1]) / (2 * s[1]));
                        p.green = static_cast<uint8_t>((2 * s[3] + s[1]) / (2 * s[1]));
                        p.blue = static_cast<uint8_t>((2 * s[4] + s[1]) / (2 * s[1]));
                    }
                    out[ox] = p;
                }
            }
        });
    } catch (const std::bad_alloc &) {
        disposeWorld(effect, dst);
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
