// registration.hpp - collects what a module registers through RegisterEffect.
#pragma once

#include "host_interface.h"

#include <string>
#include <vector>

namespace penumbrascope::host {

struct Registration {
    std::string displayName; // as registered: "key=text" or plain text
    std::string matchName;
    std::string category;
    std::string entryPointName;
    uint32_t kind = 0;
    int32_t major = 0, minor = 0, reservedInfo = 0;
};

struct RegistrationList {
    static constexpr size_t kMaxEffects = 64;
    static constexpr size_t kMaxTextBytes = 1024;

    std::vector<Registration> effects;
    std::string error; // the first refused registration
};

// The RegisterEffect callback; hostPtr is a RegistrationList. Copies the
// texts (which live only during the call) and refuses null, unterminated or
// empty ones with kErrBadArgument.
int32_t registerEffect(void *hostPtr, const char *displayName, const char *matchName, const char *category,
                       const char *entryPointName, uint32_t kind, int32_t major, int32_t minor,
                       int32_t reservedInfo);

} // namespace penumbrascope::host
