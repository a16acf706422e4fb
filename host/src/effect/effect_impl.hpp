// effect_impl.hpp - one effect instance: its module, parameters and controls.
#pragma once

#include "loader/module_impl.hpp"
#include "params/param_store.hpp"
#include "penumbrascope/host.hpp"

#include <memory>
#include <vector>

namespace penumbrascope {

struct Effect::Impl {
    std::shared_ptr<Module> module; // keeps the module loaded
    size_t index = 0;               // which of the module's effects
    host::ParamStore store;
    std::vector<ControlInfo> controls;

    const Module::Impl &mod() const { return module->impl(); }

    // Parameter setup, then the first control update.
    Status declare();
    // CmdUpdateControls or CmdParamChanged with the current values; the
    // module's RefreshParamControl calls land in the store.
    Status updateControls(int32_t command);
    void refreshControls(); // rebuilds `controls` from the store
};

} // namespace penumbrascope
