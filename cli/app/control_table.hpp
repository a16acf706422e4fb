// control_table.hpp - the text that --list-controls prints.
#pragma once

#include "penumbrascope/host.hpp"

#include <string>
#include <vector>

namespace penumbrascope::cli {

// One row per control, under a header: option (from `optionSource`, the
// untranslated controls), display name, type, default, range, choices and
// enabled state (from `shown`, the controls in the display language).
std::string controlTable(const std::vector<ControlInfo> &optionSource, const std::vector<ControlInfo> &shown);

} // namespace penumbrascope::cli
