// module_impl.hpp - a loaded module: its library, effects and global data.
//
// Module::Impl runs every command of the module's effects: it prepares the
// command's HostEffect and HostInput and marks the command on the calling
// thread while the module's entry point runs.
#pragma once

#include "host_effect.hpp"
#include "loader/registration.hpp"
#include "loader/shared_library.hpp"
#include "penumbrascope/host.hpp"
#include "strings/translations.hpp"

#include <string>
#include <vector>

namespace penumbrascope {

struct LoadedEffect {
    host::Registration registration;
    FilterMainFn entry = nullptr;
    Handle globalData = nullptr;
    bool setUp = false; // global setup succeeded; teardown is owed
};

struct Module::Impl {
    std::string path;
    ModuleOptions options;
    host::Translations translations;
    host::SharedLibrary library;
    std::vector<LoadedEffect> effects;
    std::vector<EffectInfo> infos;

    // Tags the command's string tables and handles with this module, and
    // gives it the translations and the world cap.
    void prepare(HostEffect &effect) const;
    // A HostInput for a command of effect `index`: the operation tables, the
    // effect's global data, downsample 1/1, everything else zero.
    HostInput makeInput(size_t index, HostEffect &effect) const;
    HostOutput makeOutput(size_t index) const;
    // Runs `command` on this thread.
    int32_t run(size_t index, int32_t command, HostEffect &effect, HostInput &in, HostOutput &out,
                ParamRecord **params, PixelWorld *output) const;
};

// The message that the module flagged for display (bit 0x100), shown with
// line breaks, or "".
std::string moduleMessage(const HostOutput &out);

// A failed command as a Status: `what` failed, the code, the module's
// flagged message and the host's reason when there is one.
Status commandStatus(int32_t code, const std::string &what, const HostOutput &out, const HostEffect &effect);

} // namespace penumbrascope
