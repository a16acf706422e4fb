// hand_off.hpp - the menu entry's runs handed to the resident extension.
//
// The menu entry, "Repeat" and "Re-show" start a process of the plug-in's
// own for each run. When the resident extension (see main.cpp) is serving,
// that process sets up no GEGL: it takes the values (the script's, the last
// run's, or the dialog's, shown over the layer read through libgimp's tile
// transfer), hands the run to the extension by name, and shows the run's
// progress for it, so that GIMP's Cancel ends this process and the
// extension, finding it gone, leaves the image as it was. The extension
// reads the layer, renders, and puts the result in as one undo step, as it
// does for a call by name.
//
//   if (handOffAvailable())
//       status = handOff(request, message);
#pragma once

#include "run_plugin.hpp"

#include <libgimp/gimp.h>

#include <string>

namespace penumbrascope::gimp {

// The procedure through which the extension takes the menu entry's runs:
// run-mode, image, drawable, the values as remembered-values text (ignored
// for RUN-WITH-LAST-VALS) and the name of the caller's progress relay;
// returns a message, set when the status is an error.
inline constexpr const char *kHandOffName = "plug-in-penumbrascope-resident-run";

// True when the extension's hand-off procedure is registered.
bool handOffAvailable();

// Runs `request` in the extension; its `values` must be set unless the mode
// is GIMP_RUN_WITH_LAST_VALS. GIMP's status, `message` set on an error.
GimpPDBStatusType handOff(const RunRequest &request, std::string &message);

} // namespace penumbrascope::gimp
