// penumbrascope/platform/prefault.hpp - fresh memory faulted in by several
// threads at once (conventions in platform.hpp).
//
// A large fresh allocation costs one page fault per 4 KiB on first touch,
// and the kernel zeroes each page then. Memory that one thread is about to
// fill (a decoder's rows, a result vector) is faulted in first by the pool's
// workers, a few megabytes each, so that the kernel's share of the work runs
// in parallel.
//
// No transparent huge pages are asked for (MADV_HUGEPAGE): where a virtual
// machine hands memory freed a few seconds ago back to its host, each
// fresh 2 MiB page costs a host fault per 4 KiB behind it, and a one-off
// run took twice as long as with plain pages; back to back it saved under
// a fifth.
#pragma once

#include <cstddef>

namespace penumbrascope::platform {

// Faults in the whole pages of [data, data + bytes) for writing on
// `threads` workers, leaving their contents as they were (each page takes a
// write that changes nothing). The pages at the ends that the range only
// partly covers are left alone.
void prefault(void *data, size_t bytes, int threads);

} // namespace penumbrascope::platform
