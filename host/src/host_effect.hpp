// host_effect.hpp - what an EffectRef points to while the host runs a command.
//
// The module's interface declares EffectRef as a pointer to an incomplete
// `struct HostEffect`; the host completes it here. One HostEffect lives for
// one command (a render, a parameter setup, ...) of one effect instance; the
// pixel services read their settings from it and count the worlds they hand
// out. Commands running at the same time on different threads each have
// their own.
#pragma once

#include "host_interface.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace penumbrascope::host {
class ParamStore;
class Translations;
} // namespace penumbrascope::host

struct HostEffect {
    int threads = 0;                                       // IteratePixels: 0 = all cores
    const std::function<void(double)> *progress = nullptr; // may be null
    uint64_t maxWorldBytes = 8ull << 30;                   // cap on one world's pixel bytes
    std::atomic<int64_t> liveWorlds{0};                    // NewWorld minus DisposeWorld
    void *owner = nullptr;                                 // the host's per-instance state

    // Interaction state of the command (strings, parameters, suites).
    const void *module = nullptr; // tags string tables and handles for cleanup at unload
    const penumbrascope::host::Translations *translations = nullptr; // for OpenStringTable
    penumbrascope::host::ParamStore *params = nullptr; // AddParam/RefreshParamControl target; null: refused
    std::atomic<int32_t> suitesAcquired{0};
    std::atomic<int32_t> suitesReleased{0};

    // The host's own reason for the first operation it refused in this
    // command, so that a failed command can say more than a code.
    mutable std::mutex hostErrorMutex;
    std::string hostError;

    void noteError(const std::string &message) {
        std::lock_guard lock(hostErrorMutex);
        if (hostError.empty())
            hostError = message;
    }
    std::string error() const {
        std::lock_guard lock(hostErrorMutex);
        return hostError;
    }
};
