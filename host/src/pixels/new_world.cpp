// new_world.cpp - NewWorld and DisposeWorld: the host's pixel allocations.
//
// Rows start on 64-byte boundaries (rowBytes is width * 4 rounded up to 64),
// so rows never share a cache line and vector loads stay aligned. Every size
// is checked before allocating: no product may overflow and the total may not
// exceed the effect's cap. The record's hostPrivate marks worlds made here, so
// DisposeWorld frees only those and a disposed (zeroed) record is harmless.
#include "effect_settings.hpp"
#include "pixel_ops.hpp"

#include <cstring>
#include <limits>
#include <new>

namespace penumbrascope::host::pixels {

namespace {

constexpr std::align_val_t kRowAlignment{64};

// The address stored in hostPrivate of every world made here.
char worldTag;

} // namespace

int32_t newWorld(EffectRef effect, int32_t width, int32_t height, uint32_t /*flags*/, PixelWorld *world) {
    if (world == nullptr)
        return kErrBadArgument;
    std::memset(world, 0, sizeof *world);
    if (width < 0 || height < 0)
        return ERR_OUT_OF_MEMORY;
    const uint64_t rowBytes = (uint64_t(width) * 4 + 63) / 64 * 64; // width < 2^31: no overflow
    if (height != 0 && rowBytes > std::numeric_limits<uint64_t>::max() / uint64_t(height))
        return ERR_OUT_OF_MEMORY;
    const uint64_t bytes = rowBytes * uint64_t(height);
    if (bytes > effectWorldCap(effect) || bytes > std::numeric_limits<size_t>::max())
        return ERR_OUT_OF_MEMORY;
    void *data = nullptr;
    if (bytes != 0) {
        data = ::operator new(static_cast<size_t>(bytes), kRowAlignment, std::nothrow);
        if (data == nullptr)
            return ERR_OUT_OF_MEMORY;
    }
    world->width = width;
    world->height = height;
    world->rowBytes = static_cast<int64_t>(rowBytes);
    world->data = static_cast<Pixel8 *>(data);
    world->hostPrivate = &worldTag;
    if (effect != nullptr)
        effect->liveWorlds.fetch_add(1, std::memory_order_relaxed);
    return ERR_NONE;
}

int32_t disposeWorld(EffectRef effect, PixelWorld *world) {
    if (world == nullptr)
        return kErrBadArgument;
    if (world->hostPrivate == nullptr && world->data == nullptr)
        return ERR_NONE; // already disposed, or never made
    if (world->hostPrivate != &worldTag)
        return kErrBadArgument;
    if (world->data != nullptr)
        ::operator delete(world->data, kRowAlignment);
    std::memset(world, 0, sizeof *world);
    if (effect != nullptr)
        effect->liveWorlds.fetch_sub(1, std::memory_order_relaxed);
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
