// remembered_values.hpp - the values GIMP keeps between runs of the plug-in,
// as text: one "option=value" line per control that has been set, in the
// tool's option names and value texts, then the plug-in's own options.
//
// Text rather than a record keeps the values readable by a module that has
// gained, lost or reordered controls: lines that no longer fit are skipped.
// A control that was never set (the light's default, a share of the layer's
// size) is not written, so it follows the next layer's size.
#pragma once

#include "procedure_args.hpp"

#include "penumbrascope/host.hpp"

#include <string>
#include <string_view>

namespace penumbrascope::gimp {

std::string rememberedText(const Effect &effect, const PluginOptions &options);

// Sets the values that `text` holds, in the controls' order. Lines naming no
// control, or whose value the control refuses, are skipped.
void restoreRemembered(std::string_view text, Effect &effect, PluginOptions &options);

} // namespace penumbrascope::gimp
