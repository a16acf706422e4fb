// tool_output_test.cpp - what the tool does to the file at OUTPUT: -n keeps
// an existing one, a symbolic link is written through with the target's mode
// kept, and an input whose other pages the output would lose is not
// replaced.
#include "tool_runner.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>

#include <sys/stat.h>

using namespace tooltest;
namespace fs = std::filesystem;

namespace {

// `pages` opaque grey pages of w x h.
void writeTiffPages(const std::string &path, uint32_t w, uint32_t h, int pages) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> row(w, 90);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        for (uint32_t y = 0; y < h; ++y) {
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

mode_t modeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(ToolOutput, NoClobberKeepsAnExistingOutput) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(20, 16));
    writeText(dir.file("taken.png"), "keep me");
    for (const char *flag : {"-n", "--no-clobber"}) {
        SCOPED_TRACE(flag);
        const ToolRun run = runTool({flag, dir.file("in.png"), dir.file("taken.png")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  "penumbrascope: error: " + dir.file("taken.png") + ": already exists (not replaced)\n");
        EXPECT_EQ(readText(dir.file("taken.png")), "keep me");
    }
    const ToolRun fresh = runTool({"-n", "-q", dir.file("in.png"), dir.file("fresh.png")});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(readImage(dir.file("fresh.png")).width, 20);
}

TEST(ToolOutput, LinkIsWrittenThroughAndTheModeKept) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(20, 16));
    fs::create_directory(dir.path / "store");
    writeText(dir.file("store/shadow.png"), "old");
    fs::permissions(dir.path / "store" / "shadow.png",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("store/shadow.png", dir.path / "shadow.png");
    const ToolRun run = runTool({"-q", dir.file("in.png"), dir.file("shadow.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.path / "shadow.png"));
    EXPECT_EQ(readImage(dir.file("store/shadow.png")).width, 20);
    EXPECT_EQ(modeOf(dir.file("store/shadow.png")), 0640u);
}

// "-" is standard input even where the current folder holds a file of that
// name: the run is not sized by that file's header.
TEST(ToolOutput, StandardInputIsNotSizedByAFileNamedDash) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(20, 16));
    writePng(dir.file("-"), testLayer(200, 200));
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    const ToolRun run =
        runToolWithStandardInput({"--max-pixels", "1000", "-", dir.file("out.png")}, dir.file("in.png"));
    fs::current_path(before);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readImage(dir.file("out.png")).width, 20);
}

TEST(ToolOutput, MultiPageInputIsNotReplacedByOnePage) {
    TempDir dir;
    writeTiffPages(dir.file("pages.tif"), 12, 10, 3);
    const std::string before = readText(dir.file("pages.tif"));
    fs::create_symlink("pages.tif", dir.path / "alias.tif");
    for (const char *output : {"pages.tif", "alias.tif"}) {
        SCOPED_TRACE(output);
        const ToolRun run = runTool({dir.file("pages.tif"), dir.file(output)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  "penumbrascope: error: " + dir.file(output) +
                      ": is the input, whose 3 pages the output cannot keep; write to another file\n");
        EXPECT_EQ(readText(dir.file("pages.tif")), before);
    }
    // Nor when the input comes on standard input from the output itself.
    const ToolRun piped = runToolWithStandardInput({"-", dir.file("pages.tif")}, dir.file("pages.tif"));
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, "penumbrascope: error: " + dir.file("pages.tif") +
                             ": is the input, whose 3 pages the output cannot keep; write to another file\n");
    EXPECT_EQ(readText(dir.file("pages.tif")), before);
    // Elsewhere it is read, with a note on the pages.
    const ToolRun run = runTool({dir.file("pages.tif"), dir.file("first.tif")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(dir.file("pages.tif") + ": the file has 3 pages; only the first is used"),
              std::string::npos)
        << run.err;
    // A single page may be replaced in place.
    writeTiffPages(dir.file("single.tif"), 12, 10, 1);
    EXPECT_EQ(runTool({"-q", dir.file("single.tif"), dir.file("single.tif")}).exitCode, 0);
}
