// rgba_conversion.cpp - caller images (packed R, G, B, A rows) to worlds and back.
//
// Both directions only reorder bytes: read as a little-endian 32-bit word,
// R, G, B, A becomes A, R, G, B by rotating left by 8 bits, and back by
// rotating right, which compilers turn into vector shifts. Rows are converted
// in parallel bands.
#include "effect_settings.hpp"
#include "parallel_rows.hpp"
#include "pixel_ops.hpp"
#include "world_access.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace penumbrascope::host::pixels {

static_assert(std::endian::native == std::endian::little, "pixel byte order assumes little-endian words");

namespace {

// width * height * 4, or false when it does not fit a size_t.
bool imageBytes(int32_t width, int32_t height, size_t &bytes) {
    if (width < 0 || height < 0)
        return false;
    const uint64_t pixels = uint64_t(width) * uint64_t(height); // < 2^62
    if (pixels > std::numeric_limits<size_t>::max() / 4)
        return false;
    bytes = static_cast<size_t>(pixels * 4);
    return true;
}

} // namespace

int32_t worldFromRgba(EffectRef effect, const uint8_t *rgba, size_t rgbaSize, int32_t width, int32_t height,
                      PixelWorld *world) {
    size_t bytes = 0;
    if (world == nullptr || !imageBytes(width, height, bytes) || rgbaSize != bytes || (bytes != 0 && !rgba))
        return kErrBadArgument;
    if (const int32_t code = newWorld(effect, width, height, 0, world); code != ERR_NONE)
        return code;
    const size_t stride = size_t(width) * 4;
    parallelChunks(effectThreads(effect), height, rowGrain(width), [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t *in = rgba + size_t(y) * stride;
            auto *out = reinterpret_cast<uint8_t *>(rowOf(*world, y));
            for (int32_t x = 0; x < width; ++x) {
                uint32_t v;
                std::memcpy(&v, in + size_t(x) * 4, 4);
                v = std::rotl(v, 8);
                std::memcpy(out + size_t(x) * 4, &v, 4);
            }
        }
    });
    return ERR_NONE;
}

int32_t rgbaFromWorld(EffectRef effect, const PixelWorld *world, uint8_t *rgba, size_t rgbaSize) {
    size_t bytes = 0;
    if (!usableWorld(world) || !imageBytes(world->width, world->height, bytes) || rgbaSize < bytes ||
        (bytes != 0 && !rgba))
        return kErrBadArgument;
    const int32_t width = world->width;
    const size_t stride = size_t(width) * 4;
    parallelChunks(effectThreads(effect), world->height, rowGrain(width), [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const auto *in = reinterpret_cast<const uint8_t *>(rowOf(*world, y));
            uint8_t *out = rgba + size_t(y) * stride;
            for (int32_t x = 0; x < width; ++x) {
                uint32_t v;
                std::memcpy(&v, in + size_t(x) * 4, 4);
                v = std::rotr(v, 8);
                std::memcpy(out + size_t(x) * 4, &v, 4);
            }
        }
    });
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
