// fill_world.cpp - FillWorld: sets a clipped rectangle to one colour.
//
// Rows are filled in parallel bands; a transparent fill is a memset.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <algorithm>
#include <cstring>

namespace penumbrascope::host::pixels {

int32_t fillWorld(EffectRef effect, const Pixel8 *color, const HostRect *rect, PixelWorld *world) {
    if (!usableWorld(world))
        return kErrBadArgument;
    const Span s = clipToWorld(rect, *world);
    if (s.empty())
        return ERR_NONE;
    const Pixel8 value = color != nullptr ? *color : Pixel8{0, 0, 0, 0};
    const bool zero = value.alpha == 0 && value.red == 0 && value.green == 0 && value.blue == 0;
    parallelChunks(effectThreads(effect), s.height(), rowGrain(s.width()), [&](int64_t begin, int64_t end) {
        for (int64_t y = s.top + begin; y < s.top + end; ++y) {
            Pixel8 *row = rowOf(*world, y) + s.left;
            if (zero)
                std::memset(row, 0, static_cast<size_t>(s.width()) * sizeof(Pixel8));
            else
                std::fill(row, row + s.width(), value);
        }
    });
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
