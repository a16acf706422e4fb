// dialog.hpp - the plug-in's dialog, generated from the effect's controls:
// a widget per control (colour button, slider with its number, X and Y of a
// point, choice list, checkbox), enabled as the module says after each
// change, and a preview of the result in which a click or a drag places the
// light.
#pragma once

#include "procedure_args.hpp"

#include "penumbrascope/host.hpp"

#include <string>

namespace penumbrascope::gimp {

// Shows the dialog over `layer`, setting each value on `effect` as it
// changes; true when the user chose OK. The preview renders on `threads`
// threads (0: all cores).
bool runDialog(Effect &effect, PluginOptions &options, const Image &layer, const std::string &title,
               int threads);

} // namespace penumbrascope::gimp
