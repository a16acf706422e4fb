// gimp_headless_test.cpp - the plug-in inside a real GIMP, mostly without a display.
//
// The plug-in is installed with `cmake --install` into a fresh home's GIMP
// folder; one gimp-console batch runs a few settings (each render mode,
// "Resize Layer" on and off, the shadow on its own layer, an RGB layer,
// the last values again, a selection, a layer over the size limit) and
// exports every layer. Each export must equal the tool's output for the same
// settings byte for byte (within a selection, its part), and each grown
// layer's offsets the origin the tool prints. The calls are served by the
// plug-in's resident extension, and with it turned off by a process each.
// GIMP's record of the plug-in must lead the dialog's help id to its page.
// A second GIMP run with a damaged module checks that the failure reaches
// GIMP as the procedure's error message. The menu entry's path (a process of
// the plug-in's own handing the run to the resident one) is run from
// scripts, and its dialog in a GIMP with a virtual display.
//
// The program exits 77 (skipped) when gimp-console-2.10 is not installed.
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using tooltest::TempDir;

constexpr const char *kGimp = "gimp-console-2.10";

std::string findOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

struct Outcome {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs `args` with the environment's HOME and XDG folders pointing into
// `home`, output to a file, killed (with its plug-ins) after `timeout`.
Outcome runIn(const fs::path &home, const std::vector<std::string> &args,
              std::chrono::seconds timeout = std::chrono::seconds(300)) {
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["LC_ALL"] = "C.UTF-8";
    env.erase("DISPLAY");
    env.erase("LANGUAGE");
    // A sanitized plug-in runs inside GIMP's process tree, whose libraries
    // are not ours to hold to leak checks.
    env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + (env["ASAN_OPTIONS"].empty() ? "" : ":") + "detect_leaks=0";
    std::vector<std::string> entries;
    for (const auto &[k, v] : env) {
        entries.push_back(k + "=" + v);
    }
    std::vector<char *> envp, argv;
    for (std::string &s : entries) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words = args;
    for (std::string &s : words) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    const fs::path log = home / "run.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    Outcome run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << args[0] << " did not finish within " << timeout.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL); // plug-ins left behind, if any
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = tooltest::readText(log.string());
    return run;
}

// The plug-in installed as a user installs it, into `home`'s own prefix
// (never the build's configured one, which may be a system folder).
Outcome installPlugin(const fs::path &home) {
    return runIn(home, {PENUMBRASCOPE_CMAKE, "--install", PENUMBRASCOPE_BUILD_DIR, "--component", "gimp",
                        "--prefix", (home / ".local").string()});
}

// One setting: the tool's options and the procedure's values for it.
struct Case {
    std::string tag;
    std::vector<std::string> tool;
    std::string script;          // the values after the drawable, in Script-Fu
    int flatten = 0;             // run on the flattened (RGB, no alpha) layer
    int x = 0, y = 0;            // the layer's offsets in the image
    bool lastValues = false;     // RUN-WITH-LAST-VALS, with `script` ignored
    size_t layers = 1;           // layers in the image afterwards
    std::string precision = "0"; // the image converted to this precision first
};

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"regular",
         {"--opacity", "60", "--light-source", "200,-150", "--projection-distance", "30"},
         "'(0 0 0) 60 200 -150 30 0 1 100 0 0 0"},
        {"glass",
         {"--shadow-color", "#3050A0", "--light-source", "100,-120", "--projection-distance", "40",
          "--softness", "15", "--render", "glass-edge", "--color-influence", "150", "--resize-layer"},
         "'(48 80 160) 50 100 -120 40 15 2 150 0 1 0"},
        // RUN-WITH-LAST-VALS right after "glass" repeats it.
        {"last",
         {"--shadow-color", "#3050A0", "--light-source", "100,-120", "--projection-distance", "40",
          "--softness", "15", "--render", "glass-edge", "--color-influence", "150", "--resize-layer"},
         "'(0 0 0) 50 10 10 10 0 1 100 0 0 0",
         0,
         0,
         0,
         true},
        // Its own layer: the shadow alone, below the untouched layer.
        {"own",
         {"--shadow-only", "--resize-layer", "--light-source", "200,-300", "--projection-distance", "30",
          "--softness", "6"},
         "'(0 0 0) 50 200 -300 30 6 1 100 0 1 1",
         0,
         7,
         5,
         false,
         2},
        {"rgb",
         {"--opacity", "80", "--light-source", "-300,-200", "--projection-distance", "20", "--render",
          "glass-edge", "--resize-layer"},
         "'(0 0 0) 80 -300 -200 20 0 2 100 0 1 0",
         1},
        // A 16-bit image: rendered from its 8-bit values, written back.
        {"deep",
         {"--opacity", "60", "--light-source", "200,-150", "--projection-distance", "30", "--resize-layer"},
         "'(0 0 0) 60 200 -150 30 0 1 100 0 1 0",
         0,
         0,
         0,
         false,
         1,
         "PRECISION-U16-GAMMA"},
    };
    return all;
}

// The settings rendered with a selection of 200 x 150 pixels at 100,80.
constexpr const char *kSelectionScript = "'(0 0 0) 70 -50 -40 30 4 1 100 0 0 0";
const std::vector<std::string> kSelectionTool = {
    "--opacity", "70", "--light-source=-50,-40", "--projection-distance", "30", "--softness", "4"};

std::string quoted(const std::string &s) {
    return "\"" + s + "\"";
}

struct LayerReport {
    int x = 0, y = 0, position = -1;
    std::string name;
};

// "penumbrascope-test TAG INDEX X Y POSITION NAME" lines, by "TAG-INDEX".
std::map<std::string, LayerReport> layerReports(const std::string &output) {
    std::map<std::string, LayerReport> reports;
    for (const std::string &line : tooltest::lines(output)) {
        const size_t at = line.find("penumbrascope-test ");
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream in(line.substr(at + 19));
        std::string tag;
        int index = 0;
        LayerReport r;
        in >> tag >> index >> r.x >> r.y >> r.position;
        std::getline(in >> std::ws, r.name);
        reports[tag + "-" + std::to_string(index)] = r;
    }
    return reports;
}

// Where the tool says the input's top-left landed (0,0 when not grown).
std::pair<int, int> printedOrigin(const std::string &out) {
    const std::string marker = "the input's top-left at ";
    const size_t at = out.find(marker);
    if (at == std::string::npos) {
        return {0, 0};
    }
    int x = 0, y = 0;
    char comma = 0;
    std::istringstream(out.substr(at + marker.size())) >> x >> comma >> y;
    return {x, y};
}

void expectSamePixels(const std::string &got, const std::string &want) {
    const auto a = tooltest::readImage(got), b = tooltest::readImage(want);
    ASSERT_EQ(a.width, b.width) << got;
    ASSERT_EQ(a.height, b.height) << got;
    EXPECT_TRUE(a.rgba == b.rgba) << got << " differs from " << want;
}

void expectNoSanitizerReport(const std::string &output) {
    for (const char *word : {"AddressSanitizer", "ThreadSanitizer", "LeakSanitizer", "runtime error:"}) {
        EXPECT_EQ(output.find(word), std::string::npos) << output;
    }
}

// A Script-Fu call of the helper file's case procedure for `c`, writing
// into `dir`.
std::string caseCall(const Case &c, const fs::path &dir) {
    const std::string mode = c.lastValues ? "RUN-WITH-LAST-VALS" : "RUN-NONINTERACTIVE";
    return "(penumbrascope-test-case " + quoted(c.tag) + " " + quoted(PENUMBRASCOPE_EXAMPLE_PNG) + " " +
           quoted(dir.string()) + " " + std::to_string(c.flatten) + " " + c.precision + " " +
           std::to_string(c.x) + " " + std::to_string(c.y) + " " + mode + " (list " + c.script + "))";
}

// One batch command: the helper file loaded, then `calls`.
std::string batch(const std::string &calls) {
    return "(begin (load " + quoted(PENUMBRASCOPE_SOURCE_DIR "/tests/gimp/headless.scm") + ") " + calls + ")";
}

// The README's ```scheme block.
std::string readmeScript() {
    const std::string readme = tooltest::readText(PENUMBRASCOPE_SOURCE_DIR "/README.md");
    const std::string fence = "```scheme\n";
    const size_t begin = readme.find(fence);
    const size_t end = begin == std::string::npos ? begin : readme.find("```", begin + fence.size());
    return end == std::string::npos ? "" : readme.substr(begin + fence.size(), end - begin - fence.size());
}

// The home with the plug-in installed, and the one GIMP run over all cases.
class Headless : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = new TempDir;
        const Outcome install = installPlugin(home_->path);
        ASSERT_EQ(install.exitCode, 0) << install.output;
        std::string calls;
        for (const Case &c : cases()) {
            calls += caseCall(c, home_->path);
        }
        std::vector<std::string> args = {"env", "PENUMBRASCOPE_GIMP_STAGE_LOG=" + home_->file("stages.log"),
                                         kGimp, "-i",
                                         "-d",  "-f",
                                         "-b",  batch(calls),
                                         "-b",  batch("(penumbrascope-test-too-large)"),
                                         "-b",  batch("(penumbrascope-test-far-light)")};
        // Each refusal ends its own batch command.
        for (const std::string refusal : {"group", "pixels", "position", "grayscale"}) {
            args.insert(args.end(), {"-b", batch("(penumbrascope-test-locked " + quoted(refusal) + " " +
                                                 quoted(PENUMBRASCOPE_EXAMPLE_PNG) + ")")});
        }
        args.insert(args.end(),
                    {"-b", batch("(penumbrascope-test-selection \"selected\" " +
                                 quoted(PENUMBRASCOPE_EXAMPLE_PNG) + " " + quoted(home_->path.string()) +
                                 " 100 80 200 150 (list " + kSelectionScript + "))")});
        // The README's script, on the example layer.
        args.insert(args.end(), {"-b", "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE " +
                                           quoted(PENUMBRASCOPE_EXAMPLE_PNG) +
                                           " \"layer.png\"))) "
                                           "(layer (car (gimp-image-get-active-layer image)))) " +
                                           readmeScript() + " (gimp-message \"penumbrascope-readme ran\"))"});
        args.insert(args.end(), {"-b", "(gimp-quit 0)"});
        gimp_ = new Outcome(runIn(home_->path, args));
    }
    static void TearDownTestSuite() {
        delete gimp_;
        delete home_;
    }
    static fs::path pluginFolder() { return home_->path / ".config/GIMP/2.10/plug-ins/penumbrascope-gimp"; }

    static TempDir *home_;
    static Outcome *gimp_;
};

TempDir *Headless::home_ = nullptr;
Outcome *Headless::gimp_ = nullptr;

TEST_F(Headless, InstallPutsThePluginAndModuleInTheUsersGimpFolder) {
    EXPECT_EQ(::access((pluginFolder() / "penumbrascope-gimp").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(pluginFolder() / "penumbrascope.so"));
}

// The dialog's Help: the plug-in registered a help folder (GIMP keeps it in
// pluginrc) whose English index maps the dialog's help id, the procedure's
// name, to a page that was installed there, as GIMP's help system looks
// it up.
TEST_F(Headless, TheDialogsHelpIdLeadsToAnInstalledPage) {
    ASSERT_EQ(gimp_->exitCode, 0) << gimp_->output;
    const std::string pluginrc = tooltest::readText((home_->path / ".config/GIMP/2.10/pluginrc").string());
    const std::string def = "(help-def \"plug-in-penumbrascope\" \"file://";
    const size_t at = pluginrc.find(def);
    ASSERT_NE(at, std::string::npos) << pluginrc;
    const size_t start = at + def.size();
    // The test's folders have no characters that a URI escapes.
    const fs::path folder = pluginrc.substr(start, pluginrc.find('"', start) - start);
    const std::string index = tooltest::readText((folder / "en/gimp-help.xml").string());
    const std::string item = "<help-item id=\"plug-in-penumbrascope\" ref=\"";
    const size_t ref = index.find(item);
    ASSERT_NE(ref, std::string::npos) << index;
    const size_t refStart = ref + item.size();
    const fs::path page = folder / "en" / index.substr(refStart, index.find('"', refStart) - refStart);
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    EXPECT_NE(tooltest::readText(page.string()).find("<h1>Penumbrascope</h1>"), std::string::npos);
}

// The case's rendered layer, exported into `dir` by a GIMP run that printed
// `output`, equals the tool's render and sits at the tool's origin.
void expectRenderedAsTheTool(const Case &c, const TempDir &dir, const std::string &output) {
    SCOPED_TRACE(c.tag);
    const auto reports = layerReports(output);
    const std::string input =
        c.flatten ? dir.file(c.tag + "-input.png") : std::string(PENUMBRASCOPE_EXAMPLE_PNG);
    const std::string expected = dir.file(c.tag + "-tool.png");
    std::vector<std::string> toolArgs = c.tool;
    toolArgs.insert(toolArgs.end(), {input, expected});
    const tooltest::ToolRun tool = tooltest::runTool(toolArgs);
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const auto [ox, oy] = printedOrigin(tool.out);

    // The rendered layer is the last one: the drawable, or the shadow
    // layer below it.
    const size_t rendered = c.layers - 1;
    const std::string key = c.tag + "-" + std::to_string(rendered);
    ASSERT_EQ(reports.count(key), 1u) << output;
    expectSamePixels(dir.file(key + ".png"), expected);
    EXPECT_EQ(reports.at(key).x, c.x - ox);
    EXPECT_EQ(reports.at(key).y, c.y - oy);
    EXPECT_EQ(reports.count(c.tag + "-" + std::to_string(c.layers)), 0u) << "one layer too many";
}

// The processes that made the stage mark `mark`, one entry a mark, from the
// plug-in's stage log: with "run" those that started a call, with "served"
// the one that took the calls handed over to it.
std::vector<std::string> callingProcesses(const std::string &stageLog, const std::string &mark = "run") {
    std::vector<std::string> pids;
    for (const std::string &line : tooltest::lines(tooltest::readText(stageLog))) {
        std::istringstream in(line);
        std::string name, seconds, pid;
        if (in >> name >> seconds >> pid && name == mark) {
            pids.push_back(pid);
        }
    }
    return pids;
}

TEST_F(Headless, EveryLayerEqualsTheToolsOutputAndSitsAtItsOrigin) {
    ASSERT_EQ(gimp_->exitCode, 0) << gimp_->output;
    expectNoSanitizerReport(gimp_->output);
    for (const Case &c : cases()) {
        expectRenderedAsTheTool(c, *home_, gimp_->output);
    }
}

// GIMP starts the plug-in's extension once; every call by name in the
// session, each case and each refusal, is served by that one process.
TEST_F(Headless, CallsByNameAreServedByOneResidentProcess) {
    const std::vector<std::string> pids = callingProcesses(home_->file("stages.log"));
    ASSERT_GE(pids.size(), cases().size());
    EXPECT_EQ(std::count(pids.begin(), pids.end(), pids.front()), static_cast<long>(pids.size()));
}

// With the extension turned off each call starts the plug-in's own
// procedure, as the menu entry does, and renders as the tool does.
TEST_F(Headless, WithoutTheResidentProcessEachCallRunsInItsOwnAndRendersTheSame) {
    const TempDir out;
    const std::vector<Case> own = {cases()[0], cases()[1]};
    std::string calls;
    for (const Case &c : own) {
        calls += caseCall(c, out.path);
    }
    const Outcome run = runIn(home_->path, {"env", "PENUMBRASCOPE_GIMP_RESIDENT=0",
                                            "PENUMBRASCOPE_GIMP_STAGE_LOG=" + out.file("stages.log"), kGimp,
                                            "-i", "-d", "-f", "-b", batch(calls), "-b", "(gimp-quit 0)"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectNoSanitizerReport(run.output);
    for (const Case &c : own) {
        expectRenderedAsTheTool(c, out, run.output);
    }
    const std::vector<std::string> pids = callingProcesses(out.file("stages.log"));
    ASSERT_EQ(pids.size(), own.size());
    EXPECT_NE(pids[0], pids[1]);
}

// The menu entry and Repeat start the plug-in's own process for each run,
// which hands it to the resident process: none of them sets up GEGL, every
// render is the tool's, a refusal is GIMP's one error of the run, and a run
// whose caller is gone (GIMP's Cancel ends it) leaves the layer as it was.
TEST_F(Headless, TheMenuEntrysProcessesHandTheirRunsToTheResidentOne) {
    const TempDir out;
    // "last" is Repeat: the values "glass" left behind.
    const std::vector<Case> menu = {cases()[1], cases()[2], cases()[3]};
    std::string calls;
    for (const Case &c : menu) {
        calls += caseCall(c, out.path);
    }
    const Outcome run = runIn(
        home_->path,
        {"env", "PENUMBRASCOPE_GIMP_RESIDENT=menu", "PENUMBRASCOPE_GIMP_STAGE_LOG=" + out.file("stages.log"),
         kGimp, "-i", "-d", "-f", "-b", batch(calls), "-b",
         batch("(penumbrascope-test-locked \"pixels\" " + quoted(PENUMBRASCOPE_EXAMPLE_PNG) + ")"), "-b",
         batch("(penumbrascope-test-cancelled \"cancelled\" " + quoted(PENUMBRASCOPE_EXAMPLE_PNG) + " " +
               quoted(out.path.string()) + " \"opacity=60\nlight-source=200,-150\nresize-layer=on\n\")"),
         "-b", "(gimp-quit 0)"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectNoSanitizerReport(run.output);
    for (const Case &c : menu) {
        expectRenderedAsTheTool(c, out, run.output);
    }
    const std::string stages = out.file("stages.log");
    const std::vector<std::string> callers = callingProcesses(stages);
    const std::vector<std::string> served = callingProcesses(stages, "served");
    ASSERT_EQ(callers.size(), menu.size() + 1) << run.output;
    ASSERT_EQ(served.size(), menu.size() + 2) << run.output;
    for (size_t i = 0; i < callers.size(); ++i) {
        EXPECT_EQ(std::count(callers.begin(), callers.end(), callers[i]), 1) << "one process a run";
        EXPECT_EQ(std::count(served.begin(), served.end(), callers[i]), 0) << "handed to another process";
    }
    EXPECT_EQ(std::count(served.begin(), served.end(), served.front()), static_cast<long>(served.size()));
    EXPECT_TRUE(callingProcesses(stages, "gegl").empty()) << "a menu process set up GEGL";

    EXPECT_NE(run.output.find("Procedure execution of plug-in-penumbrascope failed: Penumbrascope: "
                              "the layer's pixels are locked"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("resident-run"), std::string::npos) << "the error shown twice:\n" << run.output;
    expectSamePixels(out.file("cancelled-0.png"), PENUMBRASCOPE_EXAMPLE_PNG);
}

// The menu entry's dialog in a real GIMP with a display (a virtual X
// server): OK on the dialog, which shows the last values, renders them as
// the tool does, and so does Repeat after it; Escape leaves the layer as it
// was. The dialog's process reads the layer for its preview without GEGL
// and hands the render to the resident process.
TEST(HeadlessDisplay, TheDialogsRunIsHandedToTheResidentProcess) {
#if defined(__SANITIZE_THREAD__)
    // Under this build GIMP's PNG export of a layer made some seconds after
    // a plug-in's dialog has closed comes out cut short (so it does after
    // the in-process dialog, and in the release build when the export is
    // held back a few seconds); the release and AddressSanitizer builds run
    // the test.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const std::string xvfb = findOnPath("xvfb-run"), xdotool = findOnPath("xdotool");
    if (xvfb.empty() || xdotool.empty() || findOnPath("gimp-2.10").empty()) {
        GTEST_SKIP() << "needs xvfb-run, xdotool and gimp-2.10";
    }
    const TempDir home;
    const Outcome install = installPlugin(home.path);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const Case &glass = cases()[1];
    const auto renamed = [&](const std::string &tag, bool lastValues) {
        Case c = glass;
        c.tag = tag;
        c.lastValues = lastValues;
        return c;
    };
    Case dialog = renamed("dialog", true), repeat = renamed("repeat", true), cancel = renamed("cancel", true);
    // penumbrascope-test-case takes the run mode's name from lastValues.
    const auto call = [&](const Case &c, const std::string &mode) {
        std::string text = caseCall(c, home.path);
        text.replace(text.find("RUN-WITH-LAST-VALS"), 18, mode);
        return text;
    };
    // Messages on standard error, as without a display.
    const std::string calls = "(gimp-message-set-handler CONSOLE)" + caseCall(glass, home.path) +
                              call(dialog, "RUN-INTERACTIVE") + call(repeat, "RUN-WITH-LAST-VALS") +
                              call(cancel, "RUN-INTERACTIVE");
    // OK on the first dialog, Escape on the second, each sent until the
    // dialog has gone.
    const std::string script = "for key in Return Escape; do\n"
                               "  id=\n"
                               "  for _ in $(seq 1200); do\n"
                               "    id=$(xdotool search --name '^Penumbrascope$' 2>/dev/null | head -n 1)\n"
                               "    [ -n \"$id\" ] && break\n"
                               "    sleep 0.1\n"
                               "  done\n"
                               "  [ -n \"$id\" ] || break\n"
                               "  while xdotool getwindowname \"$id\" >/dev/null 2>&1; do\n"
                               "    sleep 1\n"
                               "    xdotool key --window \"$id\" $key 2>/dev/null\n"
                               "  done\n"
                               "done &\n"
                               "exec gimp-2.10 -n -s -d -f -b \"$(cat \"$0.scm\")\" -b '(gimp-quit 0)'\n";
    tooltest::writeText(home.file("dialog.sh"), script);
    tooltest::writeText(home.file("dialog.sh.scm"), batch(calls));
    const Outcome run =
        runIn(home.path, {"env", "PENUMBRASCOPE_GIMP_RESIDENT=menu",
                          "PENUMBRASCOPE_GIMP_STAGE_LOG=" + home.file("stages.log"), xvfb, "-a", "-s",
                          "-screen 0 1600x1000x24", "sh", home.file("dialog.sh")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectNoSanitizerReport(run.output);
    for (const Case &c : {glass, dialog, repeat}) {
        expectRenderedAsTheTool(c, home, run.output);
    }
    expectSamePixels(home.file("cancel-0.png"), PENUMBRASCOPE_EXAMPLE_PNG);

    const std::string stages = home.file("stages.log");
    const std::vector<std::string> callers = callingProcesses(stages),
                                   dialogs = callingProcesses(stages, "ui");
    const std::vector<std::string> served = callingProcesses(stages, "served");
    ASSERT_EQ(callers.size(), 4u) << run.output;
    ASSERT_EQ(dialogs.size(), 2u) << run.output;
    EXPECT_EQ(dialogs[0], callers[1]);
    EXPECT_EQ(dialogs[1], callers[3]);
    ASSERT_EQ(served.size(), 3u) << "the cancelled dialog hands nothing over";
    EXPECT_EQ(std::count(served.begin(), served.end(), served.front()), 3);
    EXPECT_EQ(std::count(callers.begin(), callers.end(), served.front()), 0);
    EXPECT_TRUE(callingProcesses(stages, "gegl").empty()) << "a menu process set up GEGL";
}

TEST_F(Headless, TheShadowLayerLiesBelowTheUntouchedLayer) {
    const auto reports = layerReports(gimp_->output);
    ASSERT_EQ(reports.count("own-0"), 1u) << gimp_->output;
    ASSERT_EQ(reports.count("own-1"), 1u) << gimp_->output;
    const LayerReport &layer = reports.at("own-0"), &shadow = reports.at("own-1");
    EXPECT_EQ(layer.position, 0);
    EXPECT_EQ(shadow.position, 1);
    EXPECT_EQ(shadow.name, "Penumbrascope");
    EXPECT_EQ(layer.x, 7);
    EXPECT_EQ(layer.y, 5);
    expectSamePixels(home_->file("own-0.png"), PENUMBRASCOPE_EXAMPLE_PNG);
}

TEST_F(Headless, AHigherPrecisionLayerIsConvertedWithAMessage) {
    EXPECT_NE(gimp_->output.find("Penumbrascope renders 8-bit non-linear RGBA: the layer's 16-bit"),
              std::string::npos)
        << gimp_->output;
}

// As GIMP's filters do, the plug-in changes the selected part alone: there
// the tool's pixels, elsewhere the layer's own.
TEST_F(Headless, ASelectionLimitsTheChangeToItsPart) {
    const std::string expected = home_->file("selected-tool.png");
    std::vector<std::string> toolArgs = kSelectionTool;
    toolArgs.insert(toolArgs.end(), {PENUMBRASCOPE_EXAMPLE_PNG, expected});
    const tooltest::ToolRun tool = tooltest::runTool(toolArgs);
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const auto got = tooltest::readImage(home_->file("selected-0.png"));
    const auto rendered = tooltest::readImage(expected);
    const auto layer = tooltest::readImage(PENUMBRASCOPE_EXAMPLE_PNG);
    ASSERT_EQ(got.width, layer.width) << gimp_->output;
    ASSERT_EQ(got.height, layer.height);
    ASSERT_EQ(rendered.width, layer.width);
    size_t wrong = 0, changedOutside = 0;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            const bool selected = x >= 100 && x < 300 && y >= 80 && y < 230;
            const size_t at = (size_t(y) * size_t(got.width) + size_t(x)) * 4;
            const auto &want = selected ? rendered.rgba : layer.rgba;
            wrong += !std::equal(&got.rgba[at], &got.rgba[at] + 4, &want[at]);
            changedOutside +=
                !selected && !std::equal(&rendered.rgba[at], &rendered.rgba[at] + 4, &layer.rgba[at]);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(changedOutside, 1000u) << "the shadow must fall outside the selection too";
}

TEST_F(Headless, TheReadmesScriptRuns) {
    ASSERT_NE(readmeScript().find("plug-in-penumbrascope"), std::string::npos);
    EXPECT_NE(gimp_->output.find("penumbrascope-readme ran"), std::string::npos) << gimp_->output;
}

TEST_F(Headless, LayersThatCannotBeRenderedAreRefusedWithAMessage) {
    for (const char *message : {
             "the layer is 30001 x 30000 pixels, too large to render",
             "the shadow would make the layer 30000 x 30000 pixels, more than GIMP's maximum new image size "
             "of 128.0 MiB allows (Edit > Preferences > System Resources)",
             "a layer group has no pixels of its own; choose a layer inside the group",
             "the layer's pixels are locked",
             "the layer's position is locked, so Resize Layer cannot grow it",
             "the layer is grayscale, and only RGB and RGBA layers can be rendered; Image > Mode > RGB",
         }) {
        EXPECT_NE(gimp_->output.find(std::string("Procedure execution of plug-in-penumbrascope failed: "
                                                 "Penumbrascope: ") +
                                     message),
                  std::string::npos)
            << message << "\n"
            << gimp_->output;
    }
}

void expectModuleError(const Outcome &run, const fs::path &module) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Procedure execution of plug-in-penumbrascope failed"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Penumbrascope: cannot load the module " + module.string()), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("crash"), std::string::npos) << run.output;
    expectNoSanitizerReport(run.output);
}

// Damaged after GIMP registered the plug-in with it.
TEST_F(Headless, ABrokenModuleGivesGimpsErrorNotACrash) {
    const fs::path module = pluginFolder() / "penumbrascope.so";
    tooltest::writeText(module.string(), "not a module\n");
    Case broken = cases().front();
    broken.tag = "broken";
    const Outcome run = runIn(home_->path, {kGimp, "-i", "-d", "-f", "-b",
                                            batch(caseCall(broken, home_->path)), "-b", "(gimp-quit 0)"});
    expectModuleError(run, module);
    EXPECT_FALSE(fs::exists(home_->path / "broken-0.png"));
}

// Missing when GIMP first meets the plug-in: it registers without the
// effect's arguments and still says why it cannot run.
TEST(HeadlessFreshHome, AMissingModuleGivesGimpsErrorNotACrash) {
    const TempDir home;
    const Outcome install = installPlugin(home.path);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path module = home.path / ".config/GIMP/2.10/plug-ins/penumbrascope-gimp/penumbrascope.so";
    ASSERT_TRUE(fs::remove(module));
    const std::string call = "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE " +
                             quoted(PENUMBRASCOPE_EXAMPLE_PNG) +
                             " \"layer.png\"))) "
                             "(layer (car (gimp-image-get-active-layer img)))) "
                             "(plug-in-penumbrascope RUN-NONINTERACTIVE img layer))";
    expectModuleError(runIn(home.path, {kGimp, "-i", "-d", "-f", "-b", call, "-b", "(gimp-quit 0)"}), module);
}

// GIMP sets its user folder up on its first start only when the folder is
// missing; one made before that start leaves GIMP without its data folders,
// and every later run complains. The install lets GIMP set it up first.
TEST(HeadlessFreshHome, GimpsFirstRunAfterTheInstallIsCleanAndFindsThePlugin) {
    const TempDir home;
    const Outcome install = installPlugin(home.path);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const Outcome first = runIn(home.path, {kGimp, "-i", "-b", "(gimp-quit 0)"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    for (const char *word : {"Error", "error", "Failed", "does not exist"}) {
        EXPECT_EQ(first.output.find(word), std::string::npos) << first.output;
    }
    const fs::path user = home.path / ".config/GIMP/2.10";
    for (const char *folder : {"gradients", "brushes", "patterns", "scripts"}) {
        EXPECT_TRUE(fs::is_directory(user / folder)) << folder;
    }
    EXPECT_NE(tooltest::readText((user / "pluginrc").string()).find("plug-in-penumbrascope"),
              std::string::npos)
        << "GIMP did not register the plug-in";
}

// A staged install (a package's) goes into GIMP's system plug-in folder
// under the prefix and leaves the home alone.
TEST(HeadlessFreshHome, AStagedInstallGoesIntoGimpsSystemFolder) {
    const TempDir home, stage;
    const Outcome install =
        runIn(home.path, {"env", "DESTDIR=" + stage.path.string(), PENUMBRASCOPE_CMAKE, "--install",
                          PENUMBRASCOPE_BUILD_DIR, "--component", "gimp", "--prefix", "/usr"});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path folder = stage.path / "usr/lib/gimp/2.0/plug-ins/penumbrascope-gimp";
    EXPECT_EQ(::access((folder / "penumbrascope-gimp").c_str(), X_OK), 0) << install.output;
    EXPECT_TRUE(fs::is_regular_file(folder / "penumbrascope.so"));
    EXPECT_FALSE(fs::exists(home.path / ".config")) << install.output;
}

} // namespace

int main(int argc, char **argv) {
    if (findOnPath(kGimp).empty()) {
        std::printf("%s is not installed: the headless GIMP test is skipped\n", kGimp);
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
