// prefault.hpp - fresh memory faulted in by several threads at once.
//
// A large fresh allocation costs one page fault per 4 KiB on first touch,
// and the kernel zeroes each page then. Memory that one thread is about to
// fill (a result vector, which the standard library zero-fills) is faulted
// in first by the render's workers, so that the kernel's share of the work
// runs in parallel.
#pragma once

#include <cstddef>

namespace penumbrascope::host::pixels {

// Faults in the whole pages of [data, data + bytes) for writing on
// `threads` workers (0 = all cores). Best effort: where the system offers no
// way to do so, nothing happens.
void prefault(int threads, void *data, size_t bytes);

} // namespace penumbrascope::host::pixels
