// plugin_data_entry.cpp - registration: describes the module's effects to
// the host, one RegisterEffect call per descriptor.
//
// The descriptors and their texts are built in a list owned by this call and
// released before it returns. Building them allocates; no exception leaves
// the module: an allocation failure (or any other exception) returns 4.
#include "entry_points.h"

#include <new>
#include <string>
#include <vector>

namespace {

// Passed to RegisterEffect after the kind code; their meaning is the host's.
constexpr int32_t kRegisterMajor = 13;
constexpr int32_t kRegisterMinor = 26;

// The exported command entry point's name; must stay equal to FilterMain.
constexpr char kEntryPointName[] = "FilterMain";

struct EffectDescriptor {
    std::string displayName;
    std::string matchName;
    std::string category;
    std::string entryPointName;
    int32_t reservedInfo;
    uint32_t declaredOutFlags;  // the bits global setup sets in outFlags
    uint32_t declaredOutFlags2; // and in outFlags2
};

std::vector<EffectDescriptor> BuildDescriptors() {
    std::vector<EffectDescriptor> list;
    list.push_back(EffectDescriptor{
        "$$$/Vexel/Effect/Name/Penumbrascope=Penumbrascope",
        "ZVRK Penumbrascope",
        "$$$/Trivane/FiltersAndEffects/Category/Perspective=Perspective",
        kEntryPointName,
        0,
        OUT_FLAG_DEEP_SETUP,
        OUT_FLAG2_SETUP,
    });
    return list;
}

} // namespace

int32_t PluginDataEntryFunction(void *hostPtr, RegisterEffectFn registerEffect) {
    try {
        const std::vector<EffectDescriptor> list = BuildDescriptors();
        int32_t result = ERR_NONE;
        for (const EffectDescriptor &d : list) {
            if (result != ERR_NONE)
                break;
            result = registerEffect(hostPtr, d.displayName.c_str(), d.matchName.c_str(), d.category.c_str(),
                                    d.entryPointName.c_str(), EFFECT_KIND, kRegisterMajor, kRegisterMinor,
                                    d.reservedInfo);
        }
        return result;
    } catch (...) {
        return ERR_OUT_OF_MEMORY;
    }
}
