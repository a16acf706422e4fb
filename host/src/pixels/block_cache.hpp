// block_cache.hpp - keeps a few large freed pixel blocks for the next world.
//
// A fresh block of tens of megabytes costs a page fault per 4 KiB on first
// touch, which for a 4K render is a good part of its time. Blocks of at least
// kMinBytes given back by DisposeWorld are kept (at most kBlocks of them,
// kMaxBytes in all, the oldest freed first) and handed to a NewWorld that
// needs between 3/4 of a block and all of it. Thread-safe. Disabled under
// AddressSanitizer, so that it still sees a world used after its disposal.
//
// The blur passes' lane buffers (line_floats.hpp) are kept the same way in a
// cache of their own (at most kScratchBlocks of them, kScratchMaxBytes in
// all), so that neither kind pushes the other out; there a block serves a
// request for a quarter of it or more, so that the vertical pass takes the
// block the horizontal one gave back. A shot's run sets the allocator to
// map every block of a megabyte or more afresh and unmap it when freed;
// without this cache, each frame's passes faulted in their buffers anew.
#pragma once

#include <cstddef>

namespace penumbrascope::host::pixels {

// A cached block of at least `bytes` (and at most 4/3 of it; for lane
// buffers at most 4 times it), or null.
// `blockBytes` receives its real size.
void *takeCachedBlock(size_t bytes, size_t &blockBytes);

// Keeps the block, or frees it at once.
void giveBackBlock(void *block, size_t blockBytes);

// The same for the blur passes' lane buffers.
void *takeCachedScratch(size_t bytes, size_t &blockBytes);
void giveBackScratch(void *block, size_t blockBytes);

// Frees every block both caches keep.
void freeCachedBlocks();

// False where the cache keeps nothing (AddressSanitizer builds).
bool cacheKeepsBlocks();

// Allocates or frees a block the way the cache expects (64-byte aligned).
void *allocateBlock(size_t bytes);
void freeBlock(void *block);

} // namespace penumbrascope::host::pixels
