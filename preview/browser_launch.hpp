// browser_launch.hpp - opens a URL in the desktop's browser.
#pragma once

#include <penumbrascope/host.hpp>

#include <string>

namespace penumbrascope::cli::preview {

// Starts `xdg-open URL` directly (no shell) and does not wait for it.
Status openInBrowser(const std::string &url);

} // namespace penumbrascope::cli::preview
