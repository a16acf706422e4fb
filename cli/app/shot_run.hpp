// shot_run.hpp - carrying out a run's frames: a bounded pipeline in which the
// next frames are read while others render and earlier ones are encoded,
// with a progress bar over the frames, a summary, per-frame failures that
// let the other frames go on, resuming, and a clean stop on an interrupt.
#pragma once

#include "run_plan.hpp"

#include "penumbrascope/host.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace penumbrascope::cli {

// Renders plan.frames with `effect` (the shot's keyframes applied per
// frame); the exit code of the run. A single image runs as a shot of one
// frame whose lines are printed as they come.
int runShot(const RunPlan &plan, const Effect &effect);

// "3, 7-9, 12": ascending frame numbers with runs joined.
std::string frameRanges(const std::vector<int64_t> &frames);

} // namespace penumbrascope::cli
