// frame_check.hpp - what is checked about a frame before its pixels are read:
// the output's size from the effect's bounds (against the pixel limit and
// the module's size cap), the run's memory against the budget, and whether
// the defaults that scale with the image (the light at a share of its size)
// can be given to the module at all.
#pragma once

#include "run_plan.hpp"

#include "penumbrascope/host.hpp"

namespace penumbrascope::cli {

// False, with the error printed, when the frame cannot or must not be run.
// Prints warnings for an output the module's cap cuts. `width` x `height` is
// the input's size and `bits` its sample depth.
bool checkFrame(const FrameJob &job, const RunPlan &plan, const Effect &effect, uint32_t width,
                uint32_t height, int bits);

} // namespace penumbrascope::cli
