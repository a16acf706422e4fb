// stage_log.hpp - when a run's steps happened, for the GIMP benchmark.
//
// When the environment variable PENUMBRASCOPE_GIMP_STAGE_LOG names a file,
// each mark appends one line "NAME SECONDS PID" to it, SECONDS being the
// wall clock since the epoch (as bash's EPOCHREALTIME), so that the marks
// line up with the times a script takes around the procedure call, and PID
// the process that made the mark. Without the
// variable a mark does nothing; the plug-in's output is the same either way.
#pragma once

namespace penumbrascope::gimp {

void markStage(const char *name);

} // namespace penumbrascope::gimp
