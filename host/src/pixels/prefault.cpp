// prefault.cpp - fresh memory faulted in by several threads (see prefault.hpp).
//
// Linux's MADV_POPULATE_WRITE faults in a range as a write would, without
// touching its contents; each worker takes chunks of a few megabytes. Older
// kernels refuse it, and then the pages are faulted on first touch as usual.
#include "prefault.hpp"

#include "parallel_rows.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace penumbrascope::host::pixels {

void prefault(int threads, void *data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long page = sysconf(_SC_PAGESIZE);
    if (data == nullptr || page <= 0)
        return;
    const auto first =
        (reinterpret_cast<uintptr_t>(data) + uintptr_t(page) - 1) / uintptr_t(page) * uintptr_t(page);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / uintptr_t(page) * uintptr_t(page);
    if (end <= first)
        return;
    constexpr uintptr_t kChunk = uintptr_t{4} << 20;
    const auto chunks = static_cast<int64_t>((end - first + kChunk - 1) / kChunk);
    parallelChunks(threads, chunks, 1, [&](int64_t begin, int64_t stop) {
        const uintptr_t from = first + uintptr_t(begin) * kChunk;
        const uintptr_t to = std::min(end, first + uintptr_t(stop) * kChunk);
        (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
    });
#else
    (void)threads;
    (void)data;
    (void)bytes;
#endif
}

} // namespace penumbrascope::host::pixels
