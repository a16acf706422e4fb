// frame_run.hpp - carrying out a run plan: each frame read, rendered and
// written atomically, with its notes and result line.
#pragma once

#include "run_plan.hpp"

#include "penumbrascope/host.hpp"

namespace penumbrascope::cli {

// Renders every frame of `plan` with `effect`; the exit code of the run.
int runPlan(const RunPlan &plan, const Effect &effect);

// One frame: read its input, render, write its output. Prints the frame's
// notes, its error line on failure and its result line.
int runFrame(const FrameJob &job, const RunPlan &plan, const Effect &effect);

} // namespace penumbrascope::cli
