// tool_errors_test.cpp - bad input: each case exits with its code (1 input
// or render failure, 2 usage), prints exactly one line
// "penumbrascope: error: ..." naming the file or option, and leaves no
// output file; an existing output file is left as it was.
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tooltest;
namespace fs = std::filesystem;

TEST(ToolErrors, BadInputTable) {
    TempDir dir;
    const std::string good = dir.file("good.png");
    writePng(good, testLayer(40, 30));
    const std::string png = readText(good);
    writeText(dir.file("empty.png"), "");
    writeText(dir.file("text.png"), "this is not an image\n");
    writeText(dir.file("truncated.png"), png.substr(0, png.size() / 2));
    // A TIFF of many deflate strips, the strips a third of the way in
    // damaged: the read fails midway, after the strips before them are in.
    writePng(dir.file("wide.png"), testLayer(300, 200));
    const ToolRun made =
        runTool({dir.file("wide.png"), dir.file("damaged.tif"), "--tiff-compression", "deflate"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string tiff = readText(dir.file("damaged.tif"));
    for (size_t i = 0; i < 64; ++i) {
        tiff[tiff.size() / 3 + i] = static_cast<char>(tiff[tiff.size() / 3 + i] ^ 0x5a);
    }
    writeText(dir.file("damaged.tif"), tiff);
    writeText(dir.file("a-file"), "x");
    fs::create_directory(dir.file("sub"));
    // root writes into read-only folders, but not into /proc.
    std::string unwritable = dir.file("locked");
    fs::create_directory(unwritable);
    fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0) {
        unwritable = "/proc";
    }

    struct Case {
        const char *name;
        std::vector<std::string> args; // OUTPUT is appended unless `output` is set
        int code;
        std::string mentions;
        std::string output = "";
    };
    const std::string out = dir.file("out.png");
    const std::vector<Case> cases = {
        {"missing file",
         {dir.file("missing.png")},
         1,
         dir.file("missing.png") + ": No such file or directory"},
        {"not an image",
         {dir.file("text.png")},
         1,
         dir.file("text.png") + ": not a PNG, TIFF, JPEG or WebP image"},
        {"control characters in a file name",
         {dir.file("no\nsuch\x1b[2J.png")},
         1,
         dir.file("no\\nsuch\\x1b[2J.png") + ": No such file or directory"},
        {"truncated PNG", {dir.file("truncated.png")}, 1, dir.file("truncated.png") + ": "},
        {"TIFF damaged midway",
         {dir.file("damaged.tif")},
         1,
         dir.file("damaged.tif") + ": truncated or corrupt TIFF data"},
        {"TIFF damaged midway, to TIFF",
         {dir.file("damaged.tif")},
         1,
         dir.file("damaged.tif") + ": truncated or corrupt TIFF data",
         dir.file("out.tif")},
        {"zero-byte file", {dir.file("empty.png")}, 1, dir.file("empty.png") + ": the file is empty"},
        {"over the pixel limit",
         {"--max-pixels", "1000", good},
         1,
         "over the limit of 1000 pixels (see --max-pixels)"},
        {"over the pixel limit as WxH", {"--max-pixels", "39x30", good}, 1, "limit of 1170 pixels"},
        {"malformed pixel limit", {"--max-pixels", "lots", good}, 2, "--max-pixels"},
        {"unknown option", {"--brightness", "5", good}, 2, "unknown option --brightness (see --help)"},
        {"mistyped option", {"--opactiy", "5", good}, 2, "unknown option --opactiy; did you mean --opacity?"},
        {"value just past the range",
         {"--opacity", "100.0000001", good},
         2,
         "--opacity: 100.0000001 is outside the range 0 to 100"},
        {"control characters in a value",
         {"--opacity", "5\n\x1b[2J", good},
         2,
         "--opacity: \"5\\n\\x1b[2J\" is not a number"},
        {"checkbox given -1", {"--shadow-only=-1", good}, 2, "--shadow-only: expected on or off, not \"-1\""},
        {"threads at the least int",
         {"--threads=-2147483648", good},
         2,
         "--threads: -2147483648 is outside the range 0 to 1024"},
        {"percent point beyond reach",
         {"--light-source", "99999%,0", good},
         2,
         "--light-source: 99999%,0 is 39999.6,0 in a layer of 40 x 30"},
        {"offset with its light",
         {"--offset", "4,4", "--light-source", "1,1", good},
         2,
         "--offset sets --light-source and --projection-distance; give it without --light-source"},
        {"malformed offset", {"--offset", "4", good}, 2, "--offset: malformed offset \"4\": expected DX,DY"},
        {"value out of range", {"--opacity", "150", good}, 2, "--opacity: 150 is outside the range 0 to 100"},
        {"value below range", {"--softness", "-1", good}, 2, "--softness: -1 is outside the range 0 to 100"},
        {"not a number",
         {"--projection-distance", "far", good},
         2,
         "--projection-distance: \"far\" is not a number"},
        {"malformed colour",
         {"--shadow-color", "#12345", good},
         2,
         "--shadow-color: malformed colour \"#12345\""},
        {"malformed point", {"--light-source", "12", good}, 2, "--light-source: malformed point"},
        {"unknown choice", {"--render", "fancy", good}, 2, "--render: unknown choice \"fancy\""},
        {"option without its value", {good, "--opacity"}, 2, "--opacity"},
        {"output format not written",
         {good},
         2,
         "out.gif: GIF is not a format the tool writes; use .png",
         dir.file("out.gif")},
        {"unknown output extension",
         {good},
         2,
         "out.xyz: unknown extension \".xyz\"; use .png",
         dir.file("out.xyz")},
        {"output extension with a blank after it",
         {good},
         2,
         "out.png : unknown extension \".png \"; use .png",
         dir.file("out.png ")},
        {"output without extension",
         {good},
         2,
         "out: the name has no extension to tell the output format",
         dir.file("out")},
        {"output is a folder",
         {good},
         2,
         dir.file("sub") + ": is a folder; give the output file's name",
         dir.file("sub")},
        {"output names a folder", {good}, 2, "sub/: is a folder", dir.file("sub") + "/"},
        {"output folder missing", {good}, 1, "does not exist", dir.file("no/such/folder/out.png")},
        {"output folder is a file", {good}, 1, "a-file is not a folder", dir.file("a-file") + "/out.png"},
        {"unwritable output folder", {good}, 1, "cannot write in " + unwritable, unwritable + "/out.png"},
        {"no output", {}, 2, "expected INPUT and OUTPUT", "-"},
        {"level out of range", {"--png-level", "10", good}, 2, "--png-level"},
        {"negative threads", {"--threads", "-2", good}, 2, "--threads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        const std::string output = c.output.empty() ? out : c.output;
        if (output != "-") {
            args.push_back(output);
        }
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, c.code) << run.err;
        const std::vector<std::string> errLines = lines(run.err);
        ASSERT_EQ(errLines.size(), 1u) << run.err;
        EXPECT_EQ(errLines[0].rfind("penumbrascope: error: ", 0), 0u) << errLines[0];
        EXPECT_NE(errLines[0].find(c.mentions), std::string::npos) << errLines[0];
        EXPECT_EQ(run.out, "");
        if (!fs::is_directory(output)) {
            EXPECT_FALSE(fs::exists(output)) << output;
        }
    }
    // Nothing but the inputs in the folder: no temporary files either.
    for (const auto &entry : fs::directory_iterator(dir.path)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// What the tool prints must arrive: a failed write to standard output is an
// error, after the work itself, on a full device and on a pipe whose reader
// has gone (the signal that write raises does not end the tool without a
// word).
TEST(ToolErrors, FailedWriteToStandardOutput) {
    int closedPipe[2];
    ASSERT_EQ(::pipe2(closedPipe, O_CLOEXEC), 0);
    ::close(closedPipe[0]);
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(40, 30));
    const std::pair<std::string, std::string> streams[] = {
        {"/dev/full", "No space left on device"},
        {"/dev/fd/" + std::to_string(closedPipe[1]), "Broken pipe"},
    };
    for (const auto &[stdoutPath, reason] : streams) {
        SCOPED_TRACE(stdoutPath);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--list-controls"}, std::vector<std::string>{"--help"}}) {
            const ToolRun run = runToolWithStandardOutput(args, stdoutPath);
            EXPECT_EQ(run.exitCode, 1) << args[0];
            EXPECT_EQ(run.err, "penumbrascope: error: cannot write to standard output: " + reason + "\n")
                << args[0];
        }
        // An image for standard output that does not arrive is one error, not two.
        const ToolRun image =
            runToolWithStandardOutput({"--output-format", "png", dir.file("in.png"), "-"}, stdoutPath);
        EXPECT_EQ(image.exitCode, 1);
        EXPECT_EQ(lines(image.err).size(), 1u) << image.err;
        EXPECT_NE(image.err.find(reason), std::string::npos) << image.err;
    }
    ::close(closedPipe[1]);
}

// A file system that takes no more (a file size limit stands in for a full
// disk): each encoder's failure names the system's reason, and nothing is
// left behind.
TEST(ToolErrors, OutputThatDoesNotFitNamesTheReason) {
    TempDir dir;
    penumbrascope::imageio::Image noise = testLayer(200, 150); // compresses to well over the limit
    uint32_t x = 12345;
    for (uint8_t &byte : noise.rgba) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    writePng(dir.file("in.png"), noise);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0); // the tool inherits it
    for (const char *name : {"out.png", "out.tif", "out.jpg", "out.webp"}) {
        SCOPED_TRACE(name);
        struct rlimit small = saved;
        small.rlim_cur = 4096; // above the length of an error line, which goes to a file
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const ToolRun run = runTool({"--png-level", "0", "--tiff-compression", "none", "--jpeg-quality",
                                     "100", "--webp-lossless", dir.file("in.png"), dir.file(name)});
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "penumbrascope: error: " + dir.file(name) + ": write failed: File too large\n");
    }
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
    for (const auto &entry : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename(), "in.png");
    }
}

TEST(ToolErrors, ExistingOutputIsKeptOnFailure) {
    TempDir dir;
    writeText(dir.file("out.png"), "previous contents");
    writeText(dir.file("bad.png"), "\x89PNG\r\n\x1a\n broken");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{dir.file("bad.png"), dir.file("out.png")},
          std::vector<std::string>{"--opacity", "101", dir.file("bad.png"), dir.file("out.png")}}) {
        const ToolRun run = runTool(args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(readText(dir.file("out.png")), "previous contents");
    }
    // And replaced on success.
    writePng(dir.file("good.png"), testLayer(10, 10));
    ASSERT_EQ(runTool({"-q", dir.file("good.png"), dir.file("out.png")}).exitCode, 0);
    EXPECT_EQ(readImage(dir.file("out.png")).width, 10);
}
