// block_cache.cpp - the cache of freed pixel blocks (see block_cache.hpp).
#include "block_cache.hpp"

#include <array>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PENUMBRASCOPE_NO_BLOCK_CACHE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PENUMBRASCOPE_NO_BLOCK_CACHE 1
#endif
#endif

namespace penumbrascope::host::pixels {

namespace {

constexpr std::align_val_t kAlignment{64};
[[maybe_unused]] constexpr size_t kMinBytes = size_t{1} << 20;
constexpr size_t kMaxBytes = size_t{256} << 20;
constexpr size_t kBlocks = 4;
// One pass at a time for each of the up to three frames a shot has in
// flight (the vertical pass takes the horizontal one's larger block), about
// 8 MB each on a 3840-wide layer.
constexpr size_t kScratchBlocks = 4;
constexpr size_t kScratchMaxBytes = size_t{64} << 20;
constexpr size_t kMostBlocks = kScratchBlocks > kBlocks ? kScratchBlocks : kBlocks;

struct Cached {
    void *block = nullptr;
    size_t bytes = 0;
};

class Cache {
  public:
    // A block serves a request for at least `quarters` quarters of it.
    Cache(size_t blocks, size_t maxBytes, size_t quarters)
        : limit_(blocks), maxBytes_(maxBytes), quarters_(quarters) {}
    void *take(size_t bytes, size_t &blockBytes) {
        std::lock_guard lock(mutex_);
        size_t best = count_;
        for (size_t i = 0; i < count_; ++i) {
            const size_t b = blocks_[i].bytes;
            if (b >= bytes && b / 4 * quarters_ <= bytes && (best == count_ || b < blocks_[best].bytes))
                best = i;
        }
        if (best == count_)
            return nullptr;
        const Cached found = blocks_[best];
        for (size_t i = best; i + 1 < count_; ++i)
            blocks_[i] = blocks_[i + 1];
        --count_;
        total_ -= found.bytes;
        blockBytes = found.bytes;
        return found.block;
    }
    void keep(void *block, size_t bytes) {
        void *evicted[kMostBlocks + 1];
        size_t nEvicted = 0;
        {
            std::lock_guard lock(mutex_);
            if (bytes > maxBytes_) {
                evicted[nEvicted++] = block;
            } else {
                while (count_ > 0 && (count_ == limit_ || total_ + bytes > maxBytes_)) {
                    evicted[nEvicted++] = blocks_[0].block;
                    total_ -= blocks_[0].bytes;
                    for (size_t i = 0; i + 1 < count_; ++i)
                        blocks_[i] = blocks_[i + 1];
                    --count_;
                }
                blocks_[count_++] = Cached{block, bytes};
                total_ += bytes;
            }
        }
        for (size_t i = 0; i < nEvicted; ++i)
            freeBlock(evicted[i]);
    }

    void clear() {
        Cached kept[kMostBlocks];
        size_t n = 0;
        {
            std::lock_guard lock(mutex_);
            for (n = 0; n < count_; ++n)
                kept[n] = blocks_[n];
            count_ = 0;
            total_ = 0;
        }
        for (size_t i = 0; i < n; ++i)
            freeBlock(kept[i].block);
    }

  private:
    const size_t limit_;
    const size_t maxBytes_;
    const size_t quarters_;
    std::mutex mutex_;
    std::array<Cached, kMostBlocks> blocks_{};
    size_t count_ = 0;
    size_t total_ = 0;
};

// Never destroyed, so a world disposed during static destruction still finds them.
[[maybe_unused]] Cache &cache() {
    static Cache *c = new Cache(kBlocks, kMaxBytes, 3);
    return *c;
}
[[maybe_unused]] Cache &scratchCache() {
    static Cache *c = new Cache(kScratchBlocks, kScratchMaxBytes, 1);
    return *c;
}

} // namespace

void *allocateBlock(size_t bytes) {
    return ::operator new(bytes, kAlignment, std::nothrow);
}

void freeBlock(void *block) {
    ::operator delete(block, kAlignment);
}

#ifdef PENUMBRASCOPE_NO_BLOCK_CACHE
void *takeCachedBlock(size_t, size_t &) {
    return nullptr;
}
void *takeCachedScratch(size_t, size_t &) {
    return nullptr;
}
void giveBackScratch(void *block, size_t) {
    freeBlock(block);
}
void freeCachedBlocks() {}
bool cacheKeepsBlocks() {
    return false;
}
void giveBackBlock(void *block, size_t) {
    freeBlock(block);
}
#else
void *takeCachedBlock(size_t bytes, size_t &blockBytes) {
    return bytes >= kMinBytes ? cache().take(bytes, blockBytes) : nullptr;
}
void giveBackBlock(void *block, size_t blockBytes) {
    if (blockBytes >= kMinBytes)
        cache().keep(block, blockBytes);
    else
        freeBlock(block);
}
void *takeCachedScratch(size_t bytes, size_t &blockBytes) {
    return bytes >= kMinBytes ? scratchCache().take(bytes, blockBytes) : nullptr;
}
void giveBackScratch(void *block, size_t blockBytes) {
    if (blockBytes >= kMinBytes)
        scratchCache().keep(block, blockBytes);
    else
        freeBlock(block);
}
void freeCachedBlocks() {
    cache().clear();
    scratchCache().clear();
}
bool cacheKeepsBlocks() {
    return true;
}
#endif

} // namespace penumbrascope::host::pixels
