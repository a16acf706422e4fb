// tool_runner.hpp - runs the built penumbrascope executable and collects its
// exit code and output; temporary folders and image files for the tests.
#pragma once

#include "penumbrascope/imageio/image.hpp"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tooltest {

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the tool with `args` (the module given explicitly unless `withModule`
// is false).
ToolRun runTool(const std::vector<std::string> &args, bool withModule = true);

// Runs the tool (with the module) with standard output opened on
// `stdoutPath` (e.g. /dev/full); `out` stays empty.
ToolRun runToolWithStandardOutput(const std::vector<std::string> &args, const std::string &stdoutPath);
// Runs the tool (with the module) with standard input read from `stdinPath`.
ToolRun runToolWithStandardInput(const std::vector<std::string> &args, const std::string &stdinPath);
// Starts the tool in the background with standard output and error written
// to the given files; waitTool gives its exit code (128 + the signal that
// ended it, if one did).
pid_t startTool(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath);
int waitTool(pid_t pid);

// Runs the tool with standard error on a pseudo-terminal; returns what was
// written there.
std::string runToolOnTerminal(const std::vector<std::string> &args);

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return (path / name).string(); }
};

void writePng(const std::string &path, const penumbrascope::imageio::Image &image);
penumbrascope::imageio::Image readImage(const std::string &path);
void writeText(const std::string &path, const std::string &text);
std::string readText(const std::string &path);

// A w x h layer: an opaque dark block, a semi-transparent coloured block
// and transparent margins.
penumbrascope::imageio::Image testLayer(int32_t w, int32_t h);

// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string &text);

// The position a PNG file's oFFs chunk holds, read with libspng rather than
// the tool's own reader; INT32_MIN, INT32_MIN when it has none.
std::pair<int32_t, int32_t> storedPngPosition(const std::string &path);

} // namespace tooltest
