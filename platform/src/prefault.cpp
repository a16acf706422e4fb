// prefault.cpp - Linux's MADV_POPULATE_WRITE over chunks of a few megabytes,
// one chunk at a time per worker: it faults pages in as a write would,
// without touching their contents. Older kernels refuse it, and then the
// pages are faulted on first touch as usual.
#include "penumbrascope/platform/prefault.hpp"

#include "penumbrascope/platform/parallel.hpp"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace penumbrascope::platform {
namespace {

// The whole pages inside [data, data + bytes): the pages at its ends may
// hold others' data, which must not be touched (nor need to be). False
// when there are none.
bool wholePages(void *data, size_t bytes, uintptr_t &first, uintptr_t &end) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || page <= 0)
        return false;
    const auto pageBytes = static_cast<uintptr_t>(page);
    first = (reinterpret_cast<uintptr_t>(data) + pageBytes - 1) / pageBytes * pageBytes;
    end = (reinterpret_cast<uintptr_t>(data) + bytes) / pageBytes * pageBytes;
    return end > first;
}

} // namespace

void prefault(void *data, size_t bytes, int threads) {
#ifdef MADV_POPULATE_WRITE
    uintptr_t first = 0, end = 0;
    if (!wholePages(data, bytes, first, end))
        return;
    constexpr uintptr_t kChunk = uintptr_t{4} << 20;
    const auto chunks = static_cast<int64_t>((end - first + kChunk - 1) / kChunk);
    parallelChunks(threads, chunks, 1, [&](int64_t begin, int64_t stop) {
        const uintptr_t from = first + uintptr_t(begin) * kChunk;
        const uintptr_t to = std::min(end, first + uintptr_t(stop) * kChunk);
        (void)::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
    (void)threads;
#endif
}

} // namespace penumbrascope::platform
