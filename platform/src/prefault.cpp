// prefault.cpp - fresh pages faulted in by a write to each, in chunks spread
// over the pool's workers.
//
// Each page takes an atomic OR of zero into its first byte: a write as far
// as the kernel is concerned, so the page is faulted in for writing, while
// its contents (and any other thread's write to that byte) stay as they
// were. Linux's MADV_POPULATE_WRITE does the same without the trap per
// page, but it holds the process's memory-map lock for reading across each
// call, and a worker being started (whose stack must be mapped) waits for
// it: on a pool that has not run yet, populating 33 MB took 9-12 ms against
// 3-4 ms touched page by page, and about the same once the pool runs.
#include "penumbrascope/platform/prefault.hpp"

#include "penumbrascope/platform/parallel.hpp"

#include <algorithm>
#include <cstdint>

#include <unistd.h>

namespace penumbrascope::platform {
namespace {

// The whole pages inside [data, data + bytes): the pages at its ends may
// hold others' data, which must not be touched (nor need to be). False
// when there are none.
bool wholePages(void *data, size_t bytes, uintptr_t &first, uintptr_t &end, uintptr_t &pageBytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || page <= 0)
        return false;
    pageBytes = static_cast<uintptr_t>(page);
    first = (reinterpret_cast<uintptr_t>(data) + pageBytes - 1) / pageBytes * pageBytes;
    end = (reinterpret_cast<uintptr_t>(data) + bytes) / pageBytes * pageBytes;
    return end > first;
}

} // namespace

void prefault(void *data, size_t bytes, int threads) {
    uintptr_t first = 0, end = 0, pageBytes = 0;
    if (!wholePages(data, bytes, first, end, pageBytes))
        return;
    // A chunk of 256 KiB is some 64 faults, a few tens of microseconds.
    constexpr uintptr_t kChunk = uintptr_t{256} << 10;
    const auto chunks = static_cast<int64_t>((end - first + kChunk - 1) / kChunk);
    parallelChunks(threads, chunks, 1, [&](int64_t begin, int64_t stop) {
        const uintptr_t from = first + uintptr_t(begin) * kChunk;
        const uintptr_t to = std::min(end, first + uintptr_t(stop) * kChunk);
        for (uintptr_t page = from; page < to; page += pageBytes)
            __atomic_fetch_or(reinterpret_cast<unsigned char *>(page), static_cast<unsigned char>(0),
                              __ATOMIC_RELAXED);
    });
}

} // namespace penumbrascope::platform
