// prefault.cpp - MADV_POPULATE_WRITE over chunks of a few megabytes, one
// chunk at a time per worker; it faults pages in as a write would without
// touching their contents.
#include "prefault.hpp"

#include "ordered_tasks.hpp"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace penumbrascope::imageio {

void prefaultMemory(void *data, size_t bytes, int threads) {
#ifdef MADV_POPULATE_WRITE
    const long page = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || page <= 0) {
        return;
    }
    const auto pageBytes = static_cast<uintptr_t>(page);
    // Whole pages inside the range only: the pages at its ends may hold
    // others' data, which must not be touched (nor need to be).
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + pageBytes - 1) / pageBytes * pageBytes;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / pageBytes * pageBytes;
    if (end <= first) {
        return;
    }
    constexpr uintptr_t kChunk = uintptr_t{4} << 20;
    OrderedWork work;
    work.count = static_cast<size_t>((end - first + kChunk - 1) / kChunk);
    work.threads = threads;
    work.produce = [&](size_t chunk, int) {
        const uintptr_t from = first + chunk * kChunk;
        const uintptr_t to = std::min(end, from + kChunk);
        (void)::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
        return true; // a refusal leaves the pages to fault as they are written
    };
    work.consume = [](size_t) { return true; };
    runOrdered(work);
#else
    (void)data;
    (void)bytes;
    (void)threads;
#endif
}

} // namespace penumbrascope::imageio
