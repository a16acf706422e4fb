// penumbrascope/platform/prefault.hpp - fresh memory faulted in by several
// threads at once (conventions in platform.hpp).
//
// A large fresh allocation costs one page fault per 4 KiB on first touch,
// and the kernel zeroes each page then. Memory that one thread is about to
// fill (a decoder's rows, a result vector) is faulted in first by the pool's
// workers, a few megabytes each, so that the kernel's share of the work runs
// in parallel.
//
// Large pixel blocks also ask for the kernel's transparent huge pages where
// it gives them on request: a 2 MiB page takes one fault instead of 512, so
// a 4K image's 33 MB cost 16 faults instead of 8100. Where huge pages are
// off (or always on), the request changes nothing.
#pragma once

#include <cstddef>

namespace penumbrascope::platform {

// Faults in the whole pages of [data, data + bytes) for writing on
// `threads` workers, without touching their contents. Best effort: where the
// kernel cannot fault pages in ahead, nothing happens (the pages then fault
// on first write).
// Huge pages are asked for first (preferHugePages).
void prefault(void *data, size_t bytes, int threads);

// Asks for huge pages for the whole pages of [data, data + bytes) of fresh
// memory of at least a few megabytes, before it is first touched; smaller
// ranges are left as they are. Best effort, like prefault.
void preferHugePages(void *data, size_t bytes);

} // namespace penumbrascope::platform
