// new_world.cpp - NewWorld and DisposeWorld: the host's pixel allocations.
//
// Rows start on 64-byte boundaries (rowBytes is width * 4 rounded up to 64),
// so rows never share a cache line and vector loads stay aligned. Every size
// is checked before allocating: no product may overflow and the total may not
// exceed the effect's cap. The pixels follow a 64-byte header in their block
// that records the block's size and a mark; with hostPrivate pointing at a
// tag of this file, DisposeWorld frees only worlds made here, and a disposed
// (zeroed) record is harmless. Large blocks go through the block cache.
// A world the module asks for is first touched however the module goes
// about it (the render clears narrow bands of its padded copy first, a page
// of each row, all on one thread), so its pages, when fresh, are faulted
// in on all the render's workers before the module has it; the host's own
// worlds are first written by passes that already run on all of them.
#include "block_cache.hpp"
#include "effect_settings.hpp"
#include "pixel_ops.hpp"

#include "penumbrascope/platform/prefault.hpp"

#include <cstring>
#include <limits>

namespace penumbrascope::host::pixels {

namespace {

constexpr size_t kHeaderBytes = 64;
constexpr uint64_t kMark = 0x50534e5757524c44ull;
// Below this a block is a few hundred pages: not worth a pass on the workers.
constexpr size_t kPrefaultBytes = size_t{1} << 20;

struct Header {
    uint64_t blockBytes;
    uint64_t mark;
};

// The address stored in hostPrivate of every world made here.
char worldTag;

enum class FreshPages { AsTheyCome, FaultedIn };

int32_t makeWorld(EffectRef effect, int32_t width, int32_t height, FreshPages fresh, PixelWorld *world) {
    if (world == nullptr)
        return kErrBadArgument;
    std::memset(world, 0, sizeof *world);
    if (width < 0 || height < 0)
        return ERR_OUT_OF_MEMORY;
    const uint64_t rowBytes = (uint64_t(width) * 4 + 63) / 64 * 64; // width < 2^31: no overflow
    if (height != 0 && rowBytes > std::numeric_limits<uint64_t>::max() / uint64_t(height))
        return ERR_OUT_OF_MEMORY;
    const uint64_t bytes = rowBytes * uint64_t(height);
    if (bytes > effectWorldCap(effect) || bytes > std::numeric_limits<size_t>::max() - kHeaderBytes)
        return ERR_OUT_OF_MEMORY;
    Pixel8 *data = nullptr;
    if (bytes != 0) {
        size_t blockBytes = 0;
        void *block = takeCachedBlock(size_t(bytes) + kHeaderBytes, blockBytes);
        if (block == nullptr) {
            blockBytes = size_t(bytes) + kHeaderBytes;
            block = allocateBlock(blockBytes);
            if (block == nullptr)
                return ERR_OUT_OF_MEMORY;
            if (fresh == FreshPages::FaultedIn && blockBytes >= kPrefaultBytes)
                platform::prefault(block, blockBytes, effectThreads(effect));
        }
        *static_cast<Header *>(block) = Header{blockBytes, kMark};
        data = reinterpret_cast<Pixel8 *>(static_cast<uint8_t *>(block) + kHeaderBytes);
    }
    world->width = width;
    world->height = height;
    world->rowBytes = static_cast<int64_t>(rowBytes);
    world->data = data;
    world->hostPrivate = &worldTag;
    if (effect != nullptr)
        effect->liveWorlds.fetch_add(1, std::memory_order_relaxed);
    return ERR_NONE;
}

} // namespace

int32_t newWorld(EffectRef effect, int32_t width, int32_t height, uint32_t /*flags*/, PixelWorld *world) {
    return makeWorld(effect, width, height, FreshPages::AsTheyCome, world);
}

int32_t moduleNewWorld(EffectRef effect, int32_t width, int32_t height, uint32_t /*flags*/,
                       PixelWorld *world) {
    return makeWorld(effect, width, height, FreshPages::FaultedIn, world);
}

int32_t disposeWorld(EffectRef effect, PixelWorld *world) {
    if (world == nullptr)
        return kErrBadArgument;
    if (world->hostPrivate == nullptr && world->data == nullptr)
        return ERR_NONE; // already disposed, or never made
    if (world->hostPrivate != &worldTag)
        return kErrBadArgument;
    if (world->data != nullptr) {
        void *block = reinterpret_cast<uint8_t *>(world->data) - kHeaderBytes;
        Header *header = static_cast<Header *>(block);
        if (header->mark != kMark)
            return kErrBadArgument;
        header->mark = 0;
        giveBackBlock(block, header->blockBytes);
    }
    std::memset(world, 0, sizeof *world);
    if (effect != nullptr)
        effect->liveWorlds.fetch_sub(1, std::memory_order_relaxed);
    return ERR_NONE;
}

} // namespace penumbrascope::host::pixels
