// tool_test.cpp - the built tool end to end: every effect option reaches the
// module with the value it stands for (checked by comparing the tool's output
// with a render made in process through the host library), the grown output
// of "Resize Layer" and its stored position, the control listing, its
// translation, the about text, notes and warnings.
#include "penumbrascope/host.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include <sched.h>
#include <sys/wait.h>

using namespace tooltest;
using penumbrascope::imageio::Image;

namespace {

// Renders `layer` in process with the controls set by `set`.
Image referenceRender(const Image &layer, const std::function<void(penumbrascope::Effect &)> &set,
                      int downsample = 1) {
    penumbrascope::Status st;
    auto module = penumbrascope::Module::load(PENUMBRASCOPE_MODULE, {}, st);
    EXPECT_TRUE(module) << st.message;
    auto effect = module->createEffect(0, st);
    EXPECT_TRUE(effect) << st.message;
    set(*effect);
    penumbrascope::Image input{layer.width, layer.height, layer.rgba};
    penumbrascope::RenderSettings settings;
    settings.downsample = downsample;
    penumbrascope::RenderResult result;
    st = effect->render(input, settings, result);
    EXPECT_TRUE(st.ok()) << st.message;
    return {result.image.width, result.image.height, result.image.rgba};
}

void set(penumbrascope::Effect &effect, const char *name, const penumbrascope::ControlValue &value) {
    const int index = effect.findControl(name);
    ASSERT_GE(index, 0) << name;
    const penumbrascope::Status st = effect.setValue(index, value);
    ASSERT_TRUE(st.ok()) << name << ": " << st.message;
}

bool sameImage(const Image &a, const Image &b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

} // namespace

TEST(Tool, EachOptionReachesTheModule) {
    TempDir dir;
    const Image layer = testLayer(60, 40);
    const std::string in = dir.file("in.png");
    writePng(in, layer);
    using penumbrascope::Color;
    using penumbrascope::Point;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<const char *, penumbrascope::ControlValue>> values;
        std::vector<std::string> baseline; // the same without the option under test
        int downsample = 1;
    };
    const std::vector<Case> cases = {
        {{"--opacity", "30"}, {{"Opacity", 0.3}}, {}},
        {{"--shadow-color", "#FF2000"}, {{"Shadow Color", Color{255, 32, 0}}}, {}},
        {{"--light-source", "10,5"}, {{"Light Source", Point{10, 5}}}, {}},
        {{"--projection-distance", "35"}, {{"Projection Distance", 35.0}}, {}},
        {{"--softness", "8"}, {{"Softness", 8.0}}, {}},
        {{"--render", "glass-edge"}, {{"Render", 2}}, {}},
        {{"--render", "2", "--color-influence", "50"},
         {{"Render", 2}, {"Color Influence", 0.5}},
         {"--render", "2"}},
        {{"--shadow-only"}, {{"Shadow Only", true}}, {}},
        {{"--resize-layer"}, {{"Resize Layer", true}}, {}},
        {{"--resize-layer", "--shadow-only=off"}, {{"Resize Layer", true}}, {"--shadow-only"}},
        {{"--downsample", "2"}, {}, {}, 2},
        // Other forms of the same values; the last one given wins.
        {{"--opacity", "10", "--opacity", "30%"}, {{"Opacity", 0.3}}, {}},
        {{"--light-source", "50%,10%"}, {{"Light Source", Point{30, 4}}}, {}},
        {{"--shadow-color", "rebeccapurple"}, {{"Shadow Color", Color{0x66, 0x33, 0x99}}}, {}},
        {{"--shadow-color", "rgb(255, 32, 0)"}, {{"Shadow Color", Color{255, 32, 0}}}, {}},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &a : c.args) {
            label += a + " ";
        }
        SCOPED_TRACE(label);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", in, dir.file("out.png")});
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, ""); // quiet
        const Image got = readImage(dir.file("out.png"));
        const Image want = referenceRender(
            layer,
            [&](penumbrascope::Effect &e) {
                for (const auto &[name, value] : c.values) {
                    set(e, name, value);
                }
            },
            c.downsample);
        EXPECT_TRUE(sameImage(got, want));

        std::vector<std::string> base = c.baseline;
        base.insert(base.end(), {"-q", in, dir.file("base.png")});
        ASSERT_EQ(runTool(base).exitCode, 0);
        EXPECT_FALSE(sameImage(got, readImage(dir.file("base.png")))) << "the option changed nothing";
    }
}

TEST(Tool, ThreadCountDoesNotChangeTheResult) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(64, 48));
    const std::vector<std::string> look = {"--softness", "6",  "--render",
                                           "glass-edge", "-q", dir.file("in.png")};
    auto withThreads = [&](const char *n, const std::string &out) {
        std::vector<std::string> args = {"--threads", n};
        args.insert(args.end(), look.begin(), look.end());
        args.push_back(out);
        return runTool(args).exitCode;
    };
    ASSERT_EQ(withThreads("1", dir.file("one.png")), 0);
    ASSERT_EQ(withThreads("0", dir.file("all.png")), 0);
    EXPECT_TRUE(sameImage(readImage(dir.file("one.png")), readImage(dir.file("all.png"))));
}

// Every codec splits its work over the threads (TIFF strips read and
// converted side by side, PNG bands, WebP's YUV bands) and hands it on in
// order: one thread and all of them make the same file, byte for byte, for
// each format written and each format read. The layer is large enough for
// several uncompressed TIFF strips.
TEST(Tool, ThreadCountDoesNotChangeTheBytes) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(700, 520));
    const std::vector<std::string> look = {"--softness", "6", "--light-source", "300,200", "-q"};
    auto render = [&](const char *threads, const std::string &in, const std::string &out,
                      const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"--threads", threads, in, out};
        args.insert(args.end(), look.begin(), look.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readText(out);
    };
    struct Case {
        const char *name;
        std::string input;  // made by an earlier case when not in.png
        std::string output; // its extension picks the format
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"PNG to PNG", "in.png", "out.png", {}},
        {"PNG to TIFF", "in.png", "plain.tif", {"--tiff-compression", "none"}},
        {"PNG to deflate TIFF", "in.png", "deflate.tif", {"--tiff-compression", "deflate"}},
        {"PNG to LZW TIFF", "in.png", "lzw.tif", {"--tiff-compression", "lzw"}},
        {"PNG to JPEG", "in.png", "out.jpg", {}},
        {"PNG to WebP", "in.png", "out.webp", {}},
        {"TIFF to TIFF", "plain.tif", "again.tif", {"--tiff-compression", "none"}},
        {"deflate TIFF to PNG", "deflate.tif", "from-deflate.png", {}},
        {"JPEG to PNG", "out.jpg", "from-jpeg.png", {}},
        {"WebP to TIFF", "out.webp", "from-webp.tif", {"--tiff-compression", "none"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = render("1", dir.file(c.input), dir.file(c.output), c.extra);
        const std::string all = render("0", dir.file(c.input), dir.file("all-" + c.output), c.extra);
        EXPECT_FALSE(one.empty());
        EXPECT_TRUE(one == all) << one.size() << " bytes against " << all.size();
    }
}

TEST(Tool, ResizeLayerGrowsTheOutputAndStoresItsPosition) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(100, 80));
    for (const char *shadowOnly : {"--shadow-only=off", "--shadow-only"}) {
        SCOPED_TRACE(shadowOnly);
        const ToolRun run = runTool({"--light-source", "50,40", "--projection-distance", "50",
                                     "--resize-layer", shadowOnly, dir.file("in.png"), dir.file("out.png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, dir.file("out.png") + ": 209 x 169, the input's top-left at 53,43\n");
        const Image out = readImage(dir.file("out.png"));
        EXPECT_EQ(out.width, 209);
        EXPECT_EQ(out.height, 169);
        // oFFs: the output's top-left relative to the layer's.
        EXPECT_EQ(storedPngPosition(dir.file("out.png")), std::make_pair(-53, -43));
    }
    // Far up and left with "Shadow Only": the output starts right of and
    // below the layer's top-left, a position TIFF can hold.
    const ToolRun tiff =
        runTool({"--light-source", "-300,-300", "--projection-distance", "50", "--resize-layer",
                 "--shadow-only", dir.file("in.png"), dir.file("out.tif")});
    ASSERT_EQ(tiff.exitCode, 0) << tiff.err;
    EXPECT_EQ(tiff.out, dir.file("out.tif") + ": 209 x 169, the input's top-left at -297,-297\n");
    EXPECT_EQ(tiff.err, "");
    EXPECT_EQ(readImage(dir.file("out.tif")).width, 209);
    // The usual case for TIFF: the position is negative and left out, with a note.
    const ToolRun note = runTool({"--light-source", "50,40", "--projection-distance", "50", "--resize-layer",
                                  dir.file("in.png"), dir.file("grown.tif")});
    ASSERT_EQ(note.exitCode, 0) << note.err;
    EXPECT_NE(note.err.find("penumbrascope: note: "), std::string::npos) << note.err;
    EXPECT_EQ(readImage(dir.file("grown.tif")).height, 169);
    // Without growth nothing is said about an origin.
    const ToolRun plain = runTool({dir.file("in.png"), dir.file("plain.png")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, dir.file("plain.png") + ": 100 x 80\n");
}

// An input that says where it lies on a canvas (a grown render rendered
// again, as a compositor chains them) keeps saying so: the output's position
// is the input's plus the output's own against the layer, whatever else
// --strip leaves out, and at 1/N for a proxy.
TEST(Tool, TheInputsOwnPositionIsKept) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(100, 80));
    const std::vector<std::string> grow = {"--light-source", "50,40", "--projection-distance", "50",
                                           "--resize-layer"};
    std::vector<std::string> first = grow;
    first.insert(first.end(), {dir.file("in.png"), dir.file("grown.png")});
    ASSERT_EQ(runTool(first).exitCode, 0);
    ASSERT_EQ(storedPngPosition(dir.file("grown.png")), std::make_pair(-53, -43));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::pair<int32_t, int32_t> position;
    };
    const Case cases[] = {
        {"as it was", {}, {-53, -43}},
        {"stripped", {"--strip"}, {-53, -43}},
        {"a proxy", {"--downsample", "2"}, {-27, -22}},
        // Grown again, by the same setting: the second output's top-left
        // lies 53,43 up and left of the grown input's (as printed), which
        // lies 53,43 up and left of the layer's.
        {"grown again", grow, {-53 - 53, -43 - 43}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {dir.file("grown.png"), dir.file("again.png")});
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (c.args == grow) {
            EXPECT_NE(run.out.find("the input's top-left at 53,43"), std::string::npos) << run.out;
        }
        EXPECT_EQ(storedPngPosition(dir.file("again.png")), c.position);
    }
    // A TIFF's position, in its resolution's units, arrives in pixels.
    const ToolRun tiff =
        runTool({"--light-source", "-300,-300", "--projection-distance", "50", "--resize-layer",
                 "--shadow-only", dir.file("in.png"), dir.file("far.tif")});
    ASSERT_EQ(tiff.exitCode, 0) << tiff.err;
    ASSERT_EQ(runTool({dir.file("far.tif"), dir.file("far.png")}).exitCode, 0);
    EXPECT_EQ(storedPngPosition(dir.file("far.png")), std::make_pair(297, 297));
}

// "--" ends the options, so that a file whose name starts with "-" can be
// given.
TEST(Tool, DoubleDashEndsTheOptions) {
    TempDir dir;
    writePng(dir.file("-x.png"), testLayer(30, 20));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path); // the tool starts here too
    const ToolRun run = runTool({"-q", "--", "-x.png", "-y.png"});
    std::filesystem::current_path(before);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readImage(dir.file("-y.png")).width, 30);
    const ToolRun without = runTool({"-q", dir.file("in.png"), "-x.png"});
    EXPECT_EQ(without.exitCode, 2);
    EXPECT_NE(without.err.find("unknown option -x.png"), std::string::npos) << without.err;
}

// The summary names the output escaped, so that it stays one line.
TEST(Tool, OutputNamesAreShownEscaped) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(30, 20));
    const ToolRun run = runTool({dir.file("in.png"), dir.file("two\nlines.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dir.file("two\\nlines.png") + ": 30 x 20\n");
    EXPECT_EQ(readImage(dir.file("two\nlines.png")).width, 30);
}

namespace {

// Where the input's top-left lies in the output, from the tool's summary
// line ("out.png: W x H, the input's top-left at X,Y").
std::pair<int, int> printedOrigin(const std::string &out) {
    const size_t at = out.find("top-left at ");
    if (at == std::string::npos) {
        return {0, 0};
    }
    int x = 0, y = 0;
    std::sscanf(out.c_str() + at + 12, "%d,%d", &x, &y);
    return {x, y};
}

} // namespace

// --offset DX,DY: the shadow of the layer's centre lies DX,DY away and the
// shadow is at most 1 % larger than the layer; the note names the light and
// distance chosen, and those options give the same picture.
TEST(Tool, OffsetCastsAClassicDropShadow) {
    TempDir dir;
    Image square{80, 60, std::vector<uint8_t>(80 * 60 * 4, 0)};
    for (int y = 20; y < 40; ++y) {
        for (int x = 30; x < 50; ++x) {
            square.rgba[(static_cast<size_t>(y) * 80 + x) * 4 + 3] = 255;
        }
    }
    writePng(dir.file("in.png"), square);
    // 400,0 needs a light beyond a point's range at 1 %: the nearest light
    // that fits is taken, and the note says how much larger the shadow is.
    for (const auto &[dx, dy] : {std::pair{6, 4}, std::pair{-9, 3}, std::pair{0, -12}, std::pair{400, 0}}) {
        const std::string offset = std::to_string(dx) + "," + std::to_string(dy);
        SCOPED_TRACE(offset);
        const ToolRun run = runTool({"--offset=" + offset, "--shadow-only", "--resize-layer", "--opacity",
                                     "100", dir.file("in.png"), dir.file("out.png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Image out = readImage(dir.file("out.png"));
        const auto [ox, oy] = printedOrigin(run.out);
        double sum = 0, sx = 0, sy = 0;
        int left = out.width, right = -1;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const double a = out.rgba[(static_cast<size_t>(y) * out.width + x) * 4 + 3];
                sum += a, sx += a * (x - ox), sy += a * (y - oy);
                if (a > 0) {
                    left = std::min(left, x), right = std::max(right, x);
                }
            }
        }
        ASSERT_GT(sum, 0);
        EXPECT_NEAR(sx / sum, 40 + dx, 0.6);
        EXPECT_NEAR(sy / sum, 30 + dy, 0.6);
        // 20 x 20 pixels enlarged 1 %: 408 pixels' worth of shadow, 21 columns
        // and one more where the sampler spreads an edge over two.
        EXPECT_NEAR(sum / 255, 400 * 1.01 * 1.01, 3);
        EXPECT_LE(right - left + 1, 22);

        // The note names the options it stands for; they give the same image.
        const std::string prefix =
            "penumbrascope: note: " + dir.file("in.png") + ": --offset " + offset + " is ";
        ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        const std::string said = run.err.substr(prefix.size());
        const size_t aside = said.find(" (the shadow is ");
        EXPECT_EQ(aside != std::string::npos, dx == 400) << said;
        std::vector<std::string> args;
        std::istringstream words(said.substr(0, aside));
        for (std::string w; words >> w;) {
            args.push_back(w);
        }
        args.insert(args.end(), {"--shadow-only", "--resize-layer", "--opacity", "100", "-q",
                                 dir.file("in.png"), dir.file("same.png")});
        ASSERT_EQ(runTool(args).exitCode, 0);
        EXPECT_TRUE(sameImage(readImage(dir.file("same.png")), out));
    }
}

// --trim crops to the visible pixels and keeps the stored position (and the
// printed origin) right: the trimmed output is the untrimmed one's visible
// part, placed where it was.
TEST(Tool, TrimKeepsThePositionRight) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(100, 80));
    for (const std::vector<std::string> &look :
         {std::vector<std::string>{"--light-source", "-200,-150", "--projection-distance", "40",
                                   "--resize-layer"},
          std::vector<std::string>{"--light-source", "50,40", "--projection-distance", "10"}}) {
        SCOPED_TRACE(look[1]);
        std::vector<std::string> full = look, trimmed = look;
        full.insert(full.end(), {dir.file("in.png"), dir.file("full.png")});
        trimmed.insert(trimmed.end(), {"--trim", dir.file("in.png"), dir.file("trim.png")});
        const ToolRun a = runTool(full), b = runTool(trimmed);
        ASSERT_EQ(a.exitCode, 0) << a.err;
        ASSERT_EQ(b.exitCode, 0) << b.err;
        const Image big = readImage(dir.file("full.png")), small = readImage(dir.file("trim.png"));
        const auto [ax, ay] = printedOrigin(a.out);
        const auto [bx, by] = printedOrigin(b.out);
        // The trimmed image's top-left within the untrimmed one.
        const int left = ax - bx, top = ay - by;
        ASSERT_GE(left, 0);
        ASSERT_GE(top, 0);
        ASSERT_LT(small.width * small.height, big.width * big.height);
        int64_t visibleBig = 0, visibleSmall = 0;
        for (size_t i = 3; i < big.rgba.size(); i += 4) {
            visibleBig += big.rgba[i] != 0;
        }
        bool same = true;
        for (int y = 0; y < small.height; ++y) {
            for (int x = 0; x < small.width; ++x) {
                for (int k = 0; k < 4; ++k) {
                    same &= small.rgba[(static_cast<size_t>(y) * small.width + x) * 4 + k] ==
                            big.rgba[(static_cast<size_t>(y + top) * big.width + x + left) * 4 + k];
                }
                visibleSmall += small.rgba[(static_cast<size_t>(y) * small.width + x) * 4 + 3] != 0;
            }
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(visibleSmall, visibleBig) << "a visible pixel was cut";
        // Each edge row and column holds a visible pixel.
        auto alpha = [&](int x, int y) {
            return small.rgba[(static_cast<size_t>(y) * small.width + x) * 4 + 3];
        };
        bool topRow = false, bottomRow = false, leftColumn = false, rightColumn = false;
        for (int x = 0; x < small.width; ++x) {
            topRow |= alpha(x, 0) != 0, bottomRow |= alpha(x, small.height - 1) != 0;
        }
        for (int y = 0; y < small.height; ++y) {
            leftColumn |= alpha(0, y) != 0, rightColumn |= alpha(small.width - 1, y) != 0;
        }
        EXPECT_TRUE(topRow && bottomRow && leftColumn && rightColumn);
        EXPECT_EQ(storedPngPosition(dir.file("trim.png")), (std::pair{-bx, -by}));
    }
}

// -v: each stage with its time, and what the input holds; -q after it wins.
TEST(Tool, VerboseTellsTheStages) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(60, 40));
    const ToolRun run = runTool({"-v", dir.file("in.png"), dir.file("out.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> said = lines(run.err);
    ASSERT_EQ(said.size(), 3u) << run.err;
    EXPECT_EQ(said[0].rfind("penumbrascope: read " + dir.file("in.png") + " in ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(" ms: PNG, 60 x 40, 70 % transparent, 15 % semi-transparent"), std::string::npos)
        << said[0];
    EXPECT_EQ(said[1].rfind("penumbrascope: render in ", 0), 0u) << said[1];
    EXPECT_NE(said[1].find(" ms: 60 x 40, the input's top-left at 0,0"), std::string::npos) << said[1];
    EXPECT_EQ(said[2].rfind("penumbrascope: write " + dir.file("out.png") + " in ", 0), 0u) << said[2];
    EXPECT_EQ(said[2].substr(said[2].size() - 3), " ms");
    const ToolRun quiet = runTool({"-v", "-q", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

// -v names the threads the render may use: the cores the tool may run on
// (its affinity mask, as taskset sets it), bounded by --threads.
TEST(Tool, VerboseCountsTheCoresItMayRunOn) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(60, 40));
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int cores = CPU_COUNT(&all);
    struct Case {
        bool oneCore;
        std::vector<std::string> threads;
        std::string said;
    };
    const std::vector<Case> cases = {
        {true, {}, "up to 1 thread"},
        {true, {"--threads", "8"}, "up to 1 thread"},
        {false, {"--threads", "1"}, "up to 1 thread"},
        {false, {}, "up to " + std::to_string(cores) + (cores == 1 ? " thread" : " threads")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        cpu_set_t mask = all;
        if (c.oneCore) {
            CPU_ZERO(&mask);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &mask);
                    break;
                }
        }
        // The tool inherits this thread's mask.
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        std::vector<std::string> args = {"-v", dir.file("in.png"), dir.file("out.png")};
        args.insert(args.begin(), c.threads.begin(), c.threads.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(", " + c.said + "\n"), std::string::npos) << run.err;
    }
}

TEST(Tool, OutputOptionsReachTheEncoders) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(200, 150));
    auto sizeWith = [&](std::vector<std::string> args, const std::string &name) {
        args.insert(args.end(), {"-q", "--softness", "10", dir.file("in.png"), dir.file(name)});
        EXPECT_EQ(runTool(args).exitCode, 0) << name;
        return std::filesystem::file_size(dir.file(name));
    };
    EXPECT_GT(sizeWith({"--png-level", "0"}, "stored.png"), 2 * sizeWith({"--png-level", "9"}, "best.png"));
    EXPECT_GT(sizeWith({"--tiff-compression", "none"}, "plain.tif"),
              2 * sizeWith({"--tiff-compression", "LZW"}, "lzw.tif"));
    EXPECT_GT(sizeWith({"--tiff-compression", "none"}, "plain.tif"), 2 * sizeWith({}, "deflate.tif"));
    // The row filter: up unless --png-filter names another; the file is the
    // one the encoder makes of the same pixels with that filter.
    for (const auto &[args, filter] :
         {std::pair{std::vector<std::string>{}, penumbrascope::imageio::PngRowFilter::Up},
          std::pair{std::vector<std::string>{"--png-filter", "Paeth"},
                    penumbrascope::imageio::PngRowFilter::Paeth},
          std::pair{std::vector<std::string>{"--png-filter", "adaptive"},
                    penumbrascope::imageio::PngRowFilter::Adaptive}}) {
        sizeWith(args, "filtered.png");
        penumbrascope::imageio::WriteOptions options;
        options.pngFilter = filter;
        std::vector<uint8_t> expected;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(penumbrascope::imageio::encodeImage(penumbrascope::imageio::Format::Png,
                                                        readImage(dir.file("filtered.png")), options,
                                                        expected, notes, error))
            << error;
        const std::string file = readText(dir.file("filtered.png"));
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.end()), expected)
            << (args.empty() ? "default" : args[1]);
    }
    // Same pixels whatever the encoding.
    const Image reference = readImage(dir.file("best.png"));
    for (const char *name : {"stored.png", "plain.tif", "lzw.tif", "deflate.tif"}) {
        EXPECT_TRUE(sameImage(readImage(dir.file(name)), reference)) << name;
    }
}

TEST(Tool, ListControls) {
    const ToolRun run = runTool({"--list-controls"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(rows.size(), 10u) << run.out;
    const char *options[] = {"--shadow-color",        "--opacity",     "--light-source",
                             "--projection-distance", "--softness",    "--render",
                             "--color-influence",     "--shadow-only", "--resize-layer"};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(rows[i + 1].rfind(std::string(options[i]) + " ", 0), 0u) << rows[i + 1];
    }
    EXPECT_NE(rows[2].find("Opacity"), std::string::npos);
    EXPECT_NE(rows[2].find("0 to 100 %"), std::string::npos) << rows[2];
    EXPECT_NE(rows[6].find("Regular, Glass Edge"), std::string::npos) << rows[6];
    EXPECT_NE(rows[7].find("0 to 200 %"), std::string::npos) << rows[7];
    EXPECT_EQ(rows[7].substr(rows[7].size() - 2), "no"); // disabled in "Regular"
    EXPECT_NE(rows[9].find("Resize Layer"), std::string::npos);

    const ToolRun glass = runTool({"--render", "glass-edge", "--list-controls"});
    ASSERT_EQ(glass.exitCode, 0) << glass.err;
    const std::string influence = lines(glass.out).at(7);
    EXPECT_EQ(influence.substr(influence.size() - 3), "yes") << influence;

    // The VALUE column: the values given, a point in percent as given, and
    // what --offset sets.
    auto value = [](const std::string &listing, size_t row) {
        const std::vector<std::string> rows = lines(listing);
        const size_t column = rows.at(0).find("VALUE");
        const std::string &r = rows.at(row);
        return r.substr(column, r.find(' ', column) - column);
    };
    const ToolRun set = runTool({"--opacity", "30", "--light-source", "50%,10%", "--render", "2",
                                 "--shadow-only", "--shadow-color", "red", "--list-controls"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(value(set.out, 1), "#FF0000");
    EXPECT_EQ(value(set.out, 2), "30");
    EXPECT_EQ(value(set.out, 3), "50%,10%");
    EXPECT_EQ(value(set.out, 6), "Glass");
    EXPECT_EQ(value(set.out, 8), "on");
    EXPECT_EQ(value(run.out, 3), "25%,25%");
    const ToolRun offset = runTool({"--offset", "5,5", "--light-source=-3,7", "--list-controls"});
    EXPECT_EQ(offset.exitCode, 2);
    const ToolRun placed = runTool({"--light-source=-3,7", "--list-controls"});
    EXPECT_EQ(value(placed.out, 3), "-3,7");
    const ToolRun fromOffset = runTool({"--offset", "5,5", "--list-controls"});
    EXPECT_EQ(value(fromOffset.out, 3), "from");
    // Keyframes are a shot's, frame by frame: the default is not what holds.
    const ToolRun keyed = runTool({"--opacity", "1:10 5:50", "--list-controls"});
    EXPECT_EQ(value(keyed.out, 2), "keyframes");
}

TEST(Tool, TranslatedTexts) {
    TempDir dir;
    writeText(dir.file("de.txt"), "# German\n"
                                  "$$$/Vexel/Penumbrascope/LStr/0002=Deckkraft\n"
                                  "$$$/Vexel/Penumbrascope/LStr/0007=Normal|Glaskante\n"
                                  "$$$/Vexel/Penumbrascope/LStr/0012=Ebene vergrößern\n");
    const ToolRun run = runTool({"--strings", dir.file("de.txt"), "--list-controls"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(rows.size(), 10u) << run.out;
    // Options keep their names; the shown texts are translated.
    EXPECT_EQ(rows[2].rfind("--opacity ", 0), 0u);
    EXPECT_NE(rows[2].find("Deckkraft"), std::string::npos) << rows[2];
    EXPECT_NE(rows[6].find("Normal, Glaskante"), std::string::npos) << rows[6];
    EXPECT_EQ(rows[9].rfind("--resize-layer ", 0), 0u);
    EXPECT_NE(rows[9].find("Ebene vergrößern"), std::string::npos) << rows[9];
    // Columns stay aligned with multi-byte characters: "checkbox" starts in
    // the same column (counted in characters) on every checkbox row.
    auto column = [](const std::string &row, const std::string &word) {
        const size_t at = row.find(word);
        size_t chars = 0;
        for (size_t i = 0; i < at; ++i) {
            chars += (row[i] & 0xC0) != 0x80;
        }
        return chars;
    };
    EXPECT_EQ(column(rows[8], "checkbox"), column(rows[9], "checkbox"));

    // A translation's control characters reach the terminal escaped, in the
    // table and in the help alike.
    writeText(dir.file("odd.txt"), "$$$/Vexel/Penumbrascope/LStr/0002=Deck\x1b[31mkraft\n"
                                   "$$$/Vexel/Penumbrascope/LStr/0007=Nor\tmal|Glaskante\n");
    for (const char *listing : {"--list-controls", "--help"}) {
        const ToolRun odd = runTool({"--strings", dir.file("odd.txt"), listing});
        ASSERT_EQ(odd.exitCode, 0) << odd.err;
        EXPECT_EQ(odd.out.find_first_of(std::string("\x1b\t\r", 3)), std::string::npos) << listing;
        EXPECT_NE(odd.out.find("Deck\\x1b[31mkraft"), std::string::npos) << odd.out;
    }

    // Translated and default choice names both work.
    writePng(dir.file("in.png"), testLayer(40, 30));
    for (const char *choice : {"glaskante", "glass-edge"}) {
        const ToolRun render = runTool({"--strings", dir.file("de.txt"), "--render", choice, "-q",
                                        dir.file("in.png"), dir.file("o.png")});
        EXPECT_EQ(render.exitCode, 0) << choice << ": " << render.err;
    }
    // --list-strings: each key with its text as shown, in the form of a
    // strings file, so that its output is a template for a translation.
    const ToolRun keyed = runTool({"--strings", dir.file("de.txt"), "--list-strings"});
    ASSERT_EQ(keyed.exitCode, 0) << keyed.err;
    const std::vector<std::string> entries = lines(keyed.out);
    ASSERT_EQ(entries.size(), 17u) << keyed.out;
    EXPECT_EQ(entries[2], "$$$/Vexel/Penumbrascope/LStr/0002=Deckkraft");
    EXPECT_EQ(entries[4], "$$$/Vexel/Penumbrascope/LStr/0004=Projection Distance");
    writeText(dir.file("template.txt"), keyed.out);
    const ToolRun again = runTool({"--strings", dir.file("template.txt"), "--list-strings"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, keyed.out);

    // A malformed translation file is reported with its line.
    writeText(dir.file("bad.txt"), "$$$/Vexel/Penumbrascope/LStr/0002=Deckkraft\nno equals sign here\n");
    const ToolRun bad = runTool({"--strings", dir.file("bad.txt"), "--list-controls"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(lines(bad.err).size(), 1u) << bad.err;
    EXPECT_EQ(bad.err.rfind("penumbrascope: error: ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find(dir.file("bad.txt") + " line 2"), std::string::npos) << bad.err;
}

TEST(Tool, AboutHelpVersion) {
    const ToolRun about = runTool({"--about"});
    ASSERT_EQ(about.exitCode, 0) << about.err;
    EXPECT_EQ(about.out.rfind("Penumbrascope, v1.1\n", 0), 0u) << about.out;
    EXPECT_NE(about.out.find("Casts a projected shadow.\n"), std::string::npos) << about.out;

    const ToolRun help = runTool({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    for (const char *option : {"--projection-distance", "--resize-layer", "--png-level", "--max-pixels",
                               "penumbrascope preview INPUT", "penumbrascope submit --tasks N"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const ToolRun version = runTool({"--version"}, false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "penumbrascope 1.1\n");
}

// `preview` is handed to the preview's own executable, arguments and exit
// status included.
TEST(Tool, PreviewRunsThePreviewExecutable) {
    const ToolRun help = runTool({"preview", "--help"}, false);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: penumbrascope preview"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--port"), std::string::npos) << help.out;

    // Its errors are the tool's: one line, 1 for an input that fails, 2 for
    // a usage error.
    TempDir dir;
    const ToolRun missing = runTool({"preview", dir.file("missing.png")}, false);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.rfind("penumbrascope: error: ", 0), 0u) << missing.err;
    EXPECT_NE(missing.err.find("missing.png"), std::string::npos) << missing.err;
    EXPECT_EQ(lines(missing.err).size(), 1u) << missing.err;
    // A line break in the name is shown escaped, as the tool shows it.
    const ToolRun oddName = runTool({"preview", dir.file("no\nsuch.png")}, false);
    EXPECT_EQ(oddName.exitCode, 1);
    EXPECT_NE(oddName.err.find(dir.file("no\\nsuch.png")), std::string::npos) << oddName.err;
    EXPECT_EQ(lines(oddName.err).size(), 1u) << oddName.err;
    const ToolRun badValue = runTool({"preview", dir.file("missing.png"), "--opacity", "200"}, false);
    EXPECT_EQ(badValue.exitCode, 2);
    EXPECT_EQ(badValue.err.rfind("penumbrascope: error: --opacity: ", 0), 0u) << badValue.err;
    EXPECT_EQ(lines(badValue.err).size(), 1u) << badValue.err;
}

TEST(Tool, FindsTheModuleBesideItself) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(20, 20));
    const ToolRun run = runTool({"-q", dir.file("in.png"), dir.file("out.png")}, false);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const ToolRun missing =
        runTool({"--module", dir.file("nothing.so"), dir.file("in.png"), dir.file("out2.png")}, false);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.rfind("penumbrascope: error: ", 0), 0u) << missing.err;
    EXPECT_NE(missing.err.find(dir.file("nothing.so")), std::string::npos) << missing.err;
    EXPECT_EQ(lines(missing.err).size(), 1u) << missing.err;
    // A copy of the tool away from any module says where it looked and what to do.
    std::filesystem::create_directory(dir.file("bin"));
    std::filesystem::copy_file(PENUMBRASCOPE_TOOL, dir.file("bin/penumbrascope"));
    const ToolRun copied = [&] {
        const std::string command = dir.file("bin/penumbrascope") + " " + dir.file("in.png") + " " +
                                    dir.file("out3.png") + " 2> " + dir.file("err.txt");
        const int status = std::system(command.c_str());
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", readText(dir.file("err.txt"))};
    }();
    EXPECT_EQ(copied.exitCode, 1);
    EXPECT_EQ(lines(copied.err).size(), 1u) << copied.err;
    EXPECT_NE(copied.err.find(dir.file("bin/penumbrascope.so")), std::string::npos) << copied.err;
    EXPECT_NE(copied.err.find("../lib/penumbrascope/"), std::string::npos) << copied.err;
    EXPECT_NE(copied.err.find("--module PATH"), std::string::npos) << copied.err;
}

TEST(Tool, ProgressBarOnlyOnATerminal) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(400, 300));
    const std::vector<std::string> args = {"--softness", "10", dir.file("in.png"), dir.file("out.png")};
    const std::string shown = runToolOnTerminal(args);
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    // The line is cleared at the end: the last thing written is a carriage return.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\r');
    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "-q");
    EXPECT_EQ(runToolOnTerminal(quiet), "");
    // Not a terminal: nothing but the summary line on standard output.
    const ToolRun piped = runTool(args);
    EXPECT_EQ(piped.err, "");
}

TEST(Tool, WarningsAndNotes) {
    TempDir dir;
    writePng(dir.file("in.png"), testLayer(30, 20));
    const ToolRun disabled =
        runTool({"--color-influence", "50", "-q", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(disabled.exitCode, 0);
    EXPECT_EQ(
        disabled.err,
        "penumbrascope: warning: --color-influence has no effect with the other settings (the control is "
        "disabled)\n");
    const ToolRun enabled = runTool(
        {"--render", "glass-edge", "--color-influence", "50", "-q", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(enabled.exitCode, 0);
    EXPECT_EQ(enabled.err, "");
    // In a shot whose Render is keyed, the control counts in some frames:
    // nothing says it has no effect.
    writeText(dir.file("keys.json"), R"({"render": {"1": "regular", "3": "glass-edge"}})");
    for (const std::vector<std::string> &keyed :
         {std::vector<std::string>{"--render", "1:regular 3:glass-edge"},
          std::vector<std::string>{"--render", "1:glass-edge 3:regular"},
          std::vector<std::string>{"--keys", dir.file("keys.json")}}) {
        std::vector<std::string> args = keyed;
        args.insert(args.end(), {"--color-influence", "50", "-q", "--frames", "1-4", dir.file("in.png"),
                                 dir.file("out.%d.png")});
        const ToolRun shot = runTool(args);
        EXPECT_EQ(shot.exitCode, 0) << keyed[1];
        EXPECT_EQ(shot.err, "") << keyed[1];
    }

    // A 16-bit input is reduced with a note (and silently with -q).
    Image wide = testLayer(30, 20);
    std::vector<uint8_t> samples;
    for (uint8_t v : wide.rgba) {
        samples.insert(samples.end(), {v, v}); // big-endian 16-bit, v * 257
    }
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{30, 20, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    ASSERT_EQ(spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), 0);
    size_t size = 0;
    int rc = 0;
    void *png = spng_get_png_buffer(ctx, &size, &rc);
    spng_ctx_free(ctx);
    writeText(dir.file("wide.png"), std::string(static_cast<char *>(png), size));
    std::free(png);
    const ToolRun note = runTool({dir.file("wide.png"), dir.file("from-wide.png")});
    EXPECT_EQ(note.exitCode, 0) << note.err;
    EXPECT_EQ(note.err,
              "penumbrascope: note: " + dir.file("wide.png") + ": 16-bit samples reduced to 8 bits\n");
    const ToolRun quiet = runTool({"-q", dir.file("wide.png"), dir.file("from-wide.png")});
    EXPECT_EQ(quiet.err, "");
    // The reduction is exact for v * 257, so the render equals the 8-bit one
    // (in.png holds the same layer at 8 bits).
    ASSERT_EQ(runTool({"-q", dir.file("in.png"), dir.file("from-narrow.png")}).exitCode, 0);
    EXPECT_TRUE(sameImage(readImage(dir.file("from-wide.png")), readImage(dir.file("from-narrow.png"))));
}

// The README shows what the tool prints and renders today.
TEST(Tool, ReadmeIsCurrent) {
    const std::string readme = readText(PENUMBRASCOPE_SOURCE_DIR "/README.md");
    const std::string open = "<!-- list-controls -->\n```text\n", close = "```\n<!-- /list-controls -->";
    const size_t begin = readme.find(open), end = readme.find(close);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const ToolRun listing = runTool({"--list-controls"});
    ASSERT_EQ(listing.exitCode, 0);
    EXPECT_EQ(readme.substr(begin + open.size(), end - begin - open.size()), listing.out)
        << "paste the output of penumbrascope --list-controls into README.md";

    TempDir dir;
    const ToolRun demo = runTool({"-q", "--light-source", "100,-120", "--projection-distance", "40",
                                  "--softness", "15", "--render", "glass-edge", "--resize-layer",
                                  PENUMBRASCOPE_SOURCE_DIR "/examples/layer.png", dir.file("after.png")});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_TRUE(sameImage(readImage(dir.file("after.png")),
                          readImage(PENUMBRASCOPE_SOURCE_DIR "/examples/layer-shadow.png")))
        << "re-render examples/layer-shadow.png with the settings of scripts/demo (and --png-level 9)";
    EXPECT_NE(readText(PENUMBRASCOPE_SOURCE_DIR "/scripts/demo")
                  .find("--light-source 100,-120 --projection-distance 40 "
                        "--softness 15"),
              std::string::npos)
        << "scripts/demo and the README's picture use the same settings";
}
