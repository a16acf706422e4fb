// module_path.cpp - candidate locations of the effect module.
#include "penumbrascope/cli/module_path.hpp"

#include <filesystem>

#ifndef PENUMBRASCOPE_BUILD_MODULE
#define PENUMBRASCOPE_BUILD_MODULE ""
#endif

namespace penumbrascope::cli {

std::vector<std::string> defaultModuleCandidates() {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = exe.parent_path();
        candidates.push_back((dir / "penumbrascope.so").string());
        candidates.push_back((dir.parent_path() / "lib" / "penumbrascope" / "penumbrascope.so").string());
    }
    const std::string built = PENUMBRASCOPE_BUILD_MODULE;
    if (!built.empty()) {
        candidates.push_back(built);
    }
    return candidates;
}

std::string findDefaultModule() {
    const std::vector<std::string> candidates = defaultModuleCandidates();
    for (const std::string &c : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(c, ec)) {
            return c;
        }
    }
    return candidates.empty() ? std::string("penumbrascope.so") : candidates.front();
}

} // namespace penumbrascope::cli
