// prefault.hpp - fresh memory faulted in by several threads before a codec
// fills it.
//
// A freshly allocated image is backed by no memory until each page is first
// written, and a decoder that fills it from one thread (a file read, one
// inflate call) takes every one of those page faults in turn. Faulting the
// pages in first, a few megabytes per thread, spreads that cost.
#pragma once

#include <cstddef>

namespace penumbrascope::imageio {

// `threads` 0: every core this process may run on. Does nothing where the
// kernel cannot fault pages in ahead (the pages then fault on first write).
void prefaultMemory(void *data, size_t bytes, int threads);

} // namespace penumbrascope::imageio
