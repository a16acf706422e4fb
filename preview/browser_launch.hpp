// browser_launch.hpp - opens a URL in the desktop's browser.
#pragma once

#include <penumbrascope/host.hpp>

#include <functional>
#include <string>

namespace penumbrascope::cli::preview {

// Called, on a thread of its own, with a message when the launcher ran but
// failed (no browser found, say).
using LaunchFailed = std::function<void(const std::string &message)>;

// Starts `xdg-open URL` directly (no shell), its output discarded, and does
// not wait for it; `failed` hears about a launcher that ends in failure.
Status openInBrowser(const std::string &url, LaunchFailed failed = {});

} // namespace penumbrascope::cli::preview
