// run_plugin.hpp - one run of plug-in-penumbrascope: load the module, take
// the values (from the script, the last run or the dialog), check sizes,
// render and put the result into the image.
#pragma once

#include "procedure_args.hpp"

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

namespace penumbrascope::gimp {

inline constexpr const char *kProcedureName = "plug-in-penumbrascope";

struct RunRequest {
    GimpRunMode mode = GIMP_RUN_INTERACTIVE;
    gint32 image = -1;
    gint32 drawable = -1;
    std::vector<ArgValue> args; // after the drawable; used when non-interactive
    // Set when another process took the values (the menu entry's, handed
    // over to the resident extension): the remembered-values text to render
    // with, in place of `args`, the dialog and the last run's values.
    std::optional<std::string> values;
    // The temporary procedure through which that process shows the run's
    // progress (a fraction and the text); empty: this process's own progress.
    std::string progressRelay;
};

// GIMP's status for the run; `message` is set when it is an error.
GimpPDBStatusType runPlugin(const RunRequest &request, std::string &message);

// The procedure's arguments after run-mode, image and drawable, from the
// module found as the tool finds it (loaded once per process, for this and
// every run); empty with `error` set when it cannot be loaded.
std::vector<ProcedureArg> registeredArgs(std::string &error);

// The values of a non-interactive call, `args` after the drawable, as the
// remembered-values text a hand-over carries; false with `message` (and
// GIMP's status in `status`) when the module cannot be loaded or a value is
// refused.
bool valuesText(const std::vector<ArgValue> &args, std::string &text, GimpPDBStatusType &status,
                std::string &message);

// The dialog of a run that another process renders: the last values shown
// over the layer, read without GEGL, and the values chosen put into
// `request.values` as remembered-values text. False with GIMP's status
// otherwise: GIMP_PDB_CANCEL when the dialog was cancelled, an error with
// `message`, or GIMP_PDB_PASS_THROUGH when the layer cannot be read so (the
// run is then this process's own).
bool chooseValues(RunRequest &request, GimpPDBStatusType &status, std::string &message);

// A run keeps its result's pixels past its end, so that freeing them does
// not hold up the call's return; this frees them (the extension calls it
// once a call has returned; a plug-in process frees them as it ends).
void releaseFinishedRender();

// Loads the module ahead of the calls that need it, so that the extension's
// calls find it loaded; false when it cannot be loaded (each call then says
// why).
bool preloadModule();

} // namespace penumbrascope::gimp
