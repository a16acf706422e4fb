// tool_limits_test.cpp - runs sized up before their pixels are read: the
// output's size against --max-pixels, the estimated memory against
// --max-memory, the module's size cap, and the default light of images too
// wide for it. Each refusal comes before anything large is allocated.
#include "tool_runner.hpp"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// A PNG header for w x h with no pixel data: a check that waits for the
// decoder would report the missing data instead.
void writePngHeaderOnly(const std::string &path, uint32_t w, uint32_t h) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png += static_cast<char>((v >> shift) & 0xff);
        }
    }
    png += std::string("\x08\x06\0\0\0\0\0\0\0", 9); // 8-bit RGBA, a CRC nobody checks first
    writeText(path, png);
}

const std::vector<std::string> kFarLight = {"--light-source", "32767,32767", "--projection-distance", "100",
                                            "--resize-layer"};

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

} // namespace

TEST(ToolLimits, OutputSizeAndMemoryAreCheckedBeforeDecoding) {
    TempDir dir;
    writePng(dir.file("dot.png"), testLayer(1, 1));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {"output over --max-pixels", with(kFarLight, {"--max-pixels", "1000000"}),
         dir.file("dot.png") + ": the output would be 30000 x 30000 pixels, over the limit of 1000000 pixels "
                               "(see --max-pixels)"},
        {"over --max-memory", with(kFarLight, {"--max-memory", "2G"}),
         dir.file("dot.png") +
             ": the run needs about 3.8 GB of memory (1 x 1 in, 30000 x 30000 out), more than "
             "the 2.0 GB allowed (see --max-memory)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(with(c.args, {dir.file("dot.png"), dir.file("out.png")}));
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> errLines = lines(run.err);
        ASSERT_EQ(errLines.size(), 2u) << run.err;
        // The cut is told first: the origin lies far outside the capped output.
        EXPECT_EQ(errLines[0],
                  "penumbrascope: warning: " + dir.file("out.png") +
                      ": the output is cut to the module's limit of 30000 pixels a side, so part of "
                      "the shadow is lost, and the layer itself lies outside it (move the light "
                      "closer or lower --projection-distance)");
        EXPECT_EQ(errLines[1], "penumbrascope: error: " + c.error);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
    }
    const ToolRun badSize = runTool({"--max-memory", "lots", dir.file("dot.png"), dir.file("out.png")});
    EXPECT_EQ(badSize.exitCode, 2);
    EXPECT_EQ(badSize.err,
              "penumbrascope: error: --max-memory: expected a size such as 8G or 500M, not \"lots\"\n");
}

TEST(ToolLimits, AShotsCanvasIsCheckedForEveryFrameInFlight) {
    // Each frame alone fits 8 GB (about 3.8 GB); three frames in flight, each
    // with its render and the shared canvas, do not.
    TempDir dir;
    writePng(dir.file("dot.png"), testLayer(1, 1));
    const ToolRun refused = runTool(with(with(kFarLight, {"--frames", "1-3", "--max-memory", "8G"}),
                                         {dir.file("dot.png"), dir.file("out.####.png")}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(lines(refused.err).back(),
              "penumbrascope: error: the shot's canvas of 30000 x 30000 needs about 22.3 GB of memory for 3 "
              "frames in flight, more than the 8.0 GB allowed (see --max-memory, or --threads 1 for one "
              "frame at a time)");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.0001.png")));
    // One frame at a time needs less; the per-frame budget is then the limit.
    const ToolRun alone =
        runTool(with(with(kFarLight, {"--frames", "1-3", "--max-memory", "2G", "--threads", "1"}),
                     {dir.file("dot.png"), dir.file("out.####.png")}));
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_NE(alone.err.find(
                  "the shot's canvas of 30000 x 30000 needs about 7.4 GB of memory for 1 frame in flight"),
              std::string::npos)
        << alone.err;
}

TEST(ToolLimits, ALayerWiderThanTheCapIsNotCalledCut) {
    // The output of a layer 40000 pixels wide is the layer, grown or not:
    // nothing of it is cut, so no warning says so.
    TempDir dir;
    writePngHeaderOnly(dir.file("wide.png"), 40000, 2);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{},
          std::vector<std::string>{"--resize-layer", "--light-source", "10,-5"}}) {
        const ToolRun run = runTool(with(args, {dir.file("wide.png"), dir.file("out.png")}));
        EXPECT_EQ(run.exitCode, 1); // the missing pixels
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
}

TEST(ToolLimits, TooWideForTheDefaultLightIsToldBeforeDecoding) {
    TempDir dir;
    writePngHeaderOnly(dir.file("wide.png"), 131072, 2);
    const ToolRun run = runTool({dir.file("wide.png"), dir.file("out.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "penumbrascope: error: " + dir.file("wide.png") +
                  ": \"Light Source\" lies outside the range of positions the module can take at its "
                  "default for a 131072 x 2 image; give --light-source X,Y in pixels\n");
    // With the light given, the same file gets as far as its missing pixels.
    const ToolRun lit = runTool({"--light-source", "10,1", dir.file("wide.png"), dir.file("out.png")});
    EXPECT_EQ(lit.exitCode, 1);
    EXPECT_NE(lit.err.find("PNG"), std::string::npos) << lit.err;
}
