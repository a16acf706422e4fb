// handles.hpp - NewHandle/DisposeHandle: host-owned blocks behind handles.
//
// Each handle is recorded with the module of the command that made it, so a
// handle that the module never gives back is freed when the module unloads,
// and DisposeHandle ignores anything that is not a live handle of ours.
#pragma once

#include "host_interface.h"

#include <cstddef>
#include <cstdint>

namespace penumbrascope::host::memory {

inline constexpr int64_t kMaxHandleBytes = int64_t{1} << 30;

Handle newHandle(int64_t size); // zero-filled block; null for a size <= 0 or above the cap
void disposeHandle(Handle handle);

size_t liveHandles(const void *module);
void releaseHandlesOf(const void *module); // at unload

} // namespace penumbrascope::host::memory
