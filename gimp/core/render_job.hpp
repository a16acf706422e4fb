// render_job.hpp - a render on a thread of its own while the calling thread
// reports its progress.
//
// GIMP's progress bar is driven by calls over the plug-in's pipe to GIMP,
// which only the plug-in's main thread may make; the host reports progress
// from its rendering threads. So the render runs elsewhere and the caller
// is woken every `interval` (and once at the end) to pass on the latest
// fraction.
#pragma once

#include "penumbrascope/host.hpp"

#include <chrono>
#include <functional>

namespace penumbrascope::gimp {

// Renders `input` (its pixels are released once the render has taken them
// in) and calls `report(fraction)` on the calling thread while it runs.
// A failed allocation becomes an error status.
Status renderReporting(const Effect &effect, Image &&input, int threads, RenderResult &result,
                       const std::function<void(double)> &report,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(100));

} // namespace penumbrascope::gimp
