// preview_shot_test.cpp - shots in the preview, opened from the preview's
// own command line and driven over HTTP: the shot document, frame N with
// the page's keys against the tool's render of the copied command, the
// command lines' round trip, and bad input answered with the tool's line.
#include "preview_arguments.hpp"
#include "preview_open.hpp"
#include "preview_server.hpp"

#include <penumbrascope/frontend/loaded_effect.hpp>
#include <penumbrascope/imageio/image_reader.hpp>
#include <penumbrascope/imageio/image_writer.hpp>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace penumbrascope::cli::preview {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int W = 40, H = 30, kFrames = 48;

// Frame `frame`'s layer: an opaque square that moves one pixel a frame, so
// that a frame rendered from another frame's file shows.
Image movingSquare(int frame) {
    Image image{W, H, std::vector<uint8_t>(size_t(W) * H * 4, 0)};
    const int left = 4 + frame % 20;
    for (int y = 10; y < 20; ++y)
        for (int x = left; x < left + 10; ++x) {
            uint8_t *p = &image.rgba[(size_t(y) * W + x) * 4];
            p[0] = 200, p[1] = 120, p[2] = 40, p[3] = 255;
        }
    return image;
}

void writePng(const fs::path &path, const Image &image) {
    std::vector<uint8_t> png;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(imageio::encodeImage(imageio::Format::Png, {image.width, image.height, image.rgba}, {}, png,
                                     notes, error))
        << error;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
}

imageio::Image readImage(const fs::path &path) {
    imageio::ReadResult read;
    std::string error;
    EXPECT_TRUE(imageio::readImageFile(path.string(), {}, read, error)) << error;
    return read.image;
}

// A shell word.
std::string quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command line for a POSIX shell; its exit status and the last line
// it wrote on standard error.
int runShell(const std::string &command, std::string &lastError) {
    const std::string log =
        (fs::temp_directory_path() / ("shot-test-" + std::to_string(::getpid()) + ".err")).string();
    const int status = std::system((command + " 2>" + quoted(log)).c_str());
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lastError = line;
    fs::remove(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The words of a command line as the shell splits it.
std::vector<std::string> shellWords(const std::string &command) {
    std::vector<std::string> words;
    std::FILE *pipe = ::popen(("set -- " + command + "; printf '%s\\n' \"$@\"").c_str(), "r");
    if (!pipe)
        return words;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string word(line);
        if (!word.empty() && word.back() == '\n')
            word.pop_back();
        words.push_back(word);
    }
    ::pclose(pipe);
    return words;
}

// The tool's command for one of our command lines: its program replaced by
// the built tool.
std::string withTool(const std::string &command) {
    const std::string program = "penumbrascope ";
    EXPECT_EQ(command.rfind(program, 0), 0u) << command;
    return std::string(PENUMBRASCOPE_TOOL_PATH) + " --quiet " + command.substr(program.size());
}

const std::string kError = "penumbrascope: error: ";

class PreviewShotTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ModuleChoice choice;
        choice.path = PENUMBRASCOPE_MODULE_PATH;
        std::string error;
        bool translationFailed = false;
        loaded_ = std::make_unique<LoadedEffect>();
        ASSERT_TRUE(loaded_->load(choice, error, translationFailed)) << error;
    }
    static void TearDownTestSuite() { loaded_.reset(); }

    void SetUp() override {
        // A space in the folder's name tests the quoting of the command lines.
        dir_ = fs::temp_directory_path() / ("preview shot-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (int frame = 1; frame <= kFrames; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "layer.%04d.png", frame);
            writePng(dir_ / name, movingSquare(frame));
        }
        writePng(dir_ / "still.png", movingSquare(0));
    }

    void TearDown() override {
        client_.reset();
        server_.reset();
        fs::remove_all(dir_);
    }

    std::string framesPattern() const { return (dir_ / "layer.####.png").string(); }
    std::string still() const { return (dir_ / "still.png").string(); }

    // Opens the preview for `words` (after "preview") as the command does.
    // False with the error line and exit code.
    bool open(std::vector<std::string> words, std::string &error, int &code,
              const std::string &tool = PENUMBRASCOPE_TOOL_PATH) {
        client_.reset();
        server_.reset();
        words.insert(words.begin(), "preview");
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        PreviewArguments arguments;
        std::string usage;
        code = 2;
        if (!parsePreviewArguments(int(argv.size()), argv.data(), loaded_->optionControls(), arguments, usage,
                                   error))
            return false;
        OpenedPreview opened;
        if (!openPreview(arguments, *loaded_, opened, code, error))
            return false;
        opened.options.toolPath = tool;
        server_ = std::make_unique<PreviewServer>(std::move(opened.defaults), std::move(opened.layer),
                                                  std::move(opened.options), std::move(opened.start));
        const Status status = server_->start(0);
        EXPECT_TRUE(status) << status.message;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        return bool(status);
    }
    void open(std::vector<std::string> words, const std::string &tool = PENUMBRASCOPE_TOOL_PATH) {
        std::string error;
        int code = 0;
        ASSERT_TRUE(open(std::move(words), error, code, tool)) << error;
    }

    // The job's progress once it has stopped running (or after a minute).
    json finished(const std::string &job) {
        json progress;
        for (int i = 0; i < 600; ++i) {
            auto res = client_->Get(("/api/shot/render/" + job).c_str());
            EXPECT_TRUE(res && res->status == 200);
            if (!res)
                return {};
            progress = json::parse(res->body);
            if (progress["state"] != "running")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return progress;
    }

    httplib::Result post(const std::string &path, const json &body) {
        return client_->Post(path.c_str(), body.dump(), "application/json");
    }
    json controls() {
        auto res = client_->Get("/api/controls");
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body) : json{};
    }
    // Frame `frame` at full size as RGBA rows, with its size and frame header.
    imageio::Image render(const json &request) {
        json body = request;
        body["encoding"] = "rgba";
        auto res = post("/api/render", body);
        EXPECT_TRUE(res);
        if (!res)
            return {};
        EXPECT_EQ(res->status, 200) << res->body;
        if (request.contains("frame")) {
            EXPECT_EQ(res->get_header_value("X-Frame"), std::to_string(request["frame"].get<int64_t>()));
        }
        imageio::Image image;
        image.width = std::stoi(res->get_header_value("X-Width"));
        image.height = std::stoi(res->get_header_value("X-Height"));
        image.rgba.assign(res->body.begin(), res->body.end());
        return image;
    }
    std::string command(const json &request, const std::string &which = "command") {
        auto res = post("/api/command", request);
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "");
        return res ? json::parse(res->body)[which].get<std::string>() : "";
    }

    static std::unique_ptr<LoadedEffect> loaded_;
    fs::path dir_;
    std::unique_ptr<PreviewServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

std::unique_ptr<LoadedEffect> PreviewShotTest::loaded_;

// The keys the page sends: the light from above left to above right.
const json kLightKeys = {{"Light Source",
                          {{{"frame", 1}, {"value", {{"x", 10}, {"y", -12}}}},
                           {{"frame", 48}, {"value", {{"x", 90}, {"y", -12}}}}}}};

// A shot opens from a frame field (its files on disk) and from a still with
// --frames, with the command line's keys, rate and interpolation.
TEST_F(PreviewShotTest, AShotOpensFromAFrameFieldOrAStillWithFrames) {
    const struct {
        const char *how;
        std::vector<std::string> words;
        int fps;
        const char *interpolate;
    } cases[] = {
        {"frame field", {framesPattern(), "--light-source", "1:10,-12 48:90,-12"}, 24, "linear"},
        {"still",
         {still(), "--frames", "1-48", "--light-source=1:10,-12 48:90,-12", "--fps", "30", "--interpolate",
          "smooth"},
         30,
         "smooth"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        open(c.words);
        const json doc = controls();
        ASSERT_TRUE(doc["shot"].is_object()) << doc.dump();
        std::vector<int64_t> frames;
        for (int f = 1; f <= kFrames; ++f)
            frames.push_back(f);
        EXPECT_EQ(doc["shot"]["frames"], json(frames));
        EXPECT_EQ(doc["shot"]["fps"], c.fps);
        EXPECT_EQ(doc["shot"]["interpolate"], c.interpolate);
        EXPECT_TRUE(doc["shot"]["canvas"].is_null()); // nothing grows without --resize-layer
        EXPECT_EQ(doc["keys"], kLightKeys);
        for (const json &control : doc["controls"])
            if (control["key"] == "Light Source") {
                EXPECT_EQ(control["value"], (json{{"x", 10}, {"y", -12}})); // the first frame's
            }
    }
    // The "before" view of a frame is that frame's own layer.
    open({framesPattern()});
    for (int frame : {1, 24}) {
        auto res = client_->Get(("/api/layer?frame=" + std::to_string(frame)).c_str());
        ASSERT_TRUE(res && res->status == 200);
        imageio::ReadResult read;
        std::string error;
        ASSERT_TRUE(imageio::readImageMemory(reinterpret_cast<const uint8_t *>(res->body.data()),
                                             res->body.size(), {}, read, error));
        EXPECT_TRUE(read.image.rgba == movingSquare(frame).rgba) << frame;
    }
    EXPECT_EQ(client_->Get("/api/layer?frame=49")->status, 400);
    // A single image is no shot.
    open({still()});
    EXPECT_TRUE(controls()["shot"].is_null());
    EXPECT_EQ(controls()["keys"], json::object());
}

// Frame 24 with the page's keys is the tool's frame 24 of the copied
// command, byte for byte, on the shot's canvas; the preview command shown
// reopens the shot with the same keys and the same frame.
TEST_F(PreviewShotTest, AFrameIsTheToolsFrameOfTheCopiedCommand) {
    const struct {
        const char *how;
        std::vector<std::string> words;
        const char *frame24; // the tool's output of frame 24
    } cases[] = {
        {"frame field", {framesPattern()}, "layer-preview.0024.png"},
        {"still", {still(), "--frames", "1-48"}, "still-preview.0024.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        open(c.words);
        const json request{{"values", {{"Resize Layer", true}, {"Softness", 4}}}, {"keys", kLightKeys}};
        const std::string line = command(request);
        std::string error;
        ASSERT_EQ(runShell(withTool(line), error), 0) << line << "\n" << error;
        const imageio::Image tool = readImage(dir_ / c.frame24);
        json at24 = request;
        at24["frame"] = 24;
        const imageio::Image shown = render(at24);
        EXPECT_EQ(shown.width, tool.width);
        EXPECT_EQ(shown.height, tool.height);
        EXPECT_TRUE(shown.rgba == tool.rgba) << line;
        // The frames differ: frame 24 is not the first frame's picture.
        json at1 = request;
        at1["frame"] = 1;
        EXPECT_FALSE(render(at1).rgba == shown.rgba);

        // The preview command reopens the shot where it was.
        std::vector<std::string> words = shellWords(command(request, "previewCommand"));
        ASSERT_GE(words.size(), 3u);
        ASSERT_EQ(words[0], "penumbrascope");
        ASSERT_EQ(words[1], "preview");
        open(std::vector<std::string>(words.begin() + 2, words.end()));
        EXPECT_EQ(controls()["keys"], kLightKeys);
        json reopened = request;
        reopened.erase("keys");
        reopened["keys"] = controls()["keys"];
        reopened["frame"] = 24;
        EXPECT_TRUE(render(reopened).rgba == tool.rgba);
    }
}

// Save with a frame writes that frame alone, as the tool renders one frame
// of the shot to a single image: the same file, byte for byte.
TEST_F(PreviewShotTest, SaveWritesTheFrameTheToolRendersAlone) {
    open({framesPattern()});
    const json request{
        {"values", {{"Resize Layer", true}}}, {"keys", kLightKeys}, {"frame", 24}, {"name", "saved.png"}};
    auto res = post("/api/save", request);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    std::string error;
    const std::string command = std::string(PENUMBRASCOPE_TOOL_PATH) + " --quiet " + quoted(framesPattern()) +
                                " " + quoted((dir_ / "alone.png").string()) +
                                " --frames=24 '--light-source=1:10,-12 48:90,-12' --resize-layer";
    ASSERT_EQ(runShell(command, error), 0) << error;
    std::ifstream saved(dir_ / "saved.png", std::ios::binary), alone(dir_ / "alone.png", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(saved), {}) ==
                std::string(std::istreambuf_iterator<char>(alone), {}));
}

// Keys in a keys file and an interpolation the command line chose reach the
// tool's command unchanged: the frame between keys is the tool's.
TEST_F(PreviewShotTest, KeysFileAndSmoothInterpolationGiveTheToolsFrame) {
    const fs::path keys = dir_ / "keys.json";
    std::ofstream(keys)
        << R"({"opacity": {"1": 20, "48": 90}, "light-source": {"1": "25%,-40%", "48": "200%,-40%"}})";
    open({framesPattern(), "--keys", keys.string(), "--interpolate", "smooth"});
    const json doc = controls();
    EXPECT_EQ(doc["keys"]["Light Source"][1]["value"], (json{{"x", 80}, {"y", -12}})); // percent of the layer
    const json request{{"values", json::object()}, {"keys", doc["keys"]}, {"frame", 17}};
    const std::string line = command(request);
    EXPECT_NE(line.find("--interpolate=smooth"), std::string::npos) << line;
    std::string error;
    ASSERT_EQ(runShell(withTool(line), error), 0) << line << "\n" << error;
    EXPECT_TRUE(render(request).rgba == readImage(dir_ / "layer-preview.0017.png").rgba) << line;
}

// The controls document for a frame gives a keyed control's value at that
// frame (the page shows it between keys), and the other values as sent.
TEST_F(PreviewShotTest, ControlsForAFrameGiveTheKeyedValuesThere) {
    open({framesPattern()});
    const auto valueAt = [&](const json &request, const std::string &control) {
        auto res = post("/api/controls", request);
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "");
        const json document = res ? json::parse(res->body) : json::object();
        for (const json &c : document.value("controls", json::array()))
            if (c["key"] == control)
                return c["value"];
        return json{};
    };
    const struct {
        int frame;
        double x;
    } cases[] = {{1, 10}, {24, 10 + 80.0 * 23 / 47}, {48, 90}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        const json request{{"values", {{"Opacity", 0.3}}}, {"keys", kLightKeys}, {"frame", c.frame}};
        const json light = valueAt(request, "Light Source");
        EXPECT_NEAR(light["x"].get<double>(), c.x, 1e-3);
        EXPECT_NEAR(light["y"].get<double>(), -12, 1e-3);
        EXPECT_NEAR(valueAt(request, "Opacity").get<double>(), 0.3, 1e-5);
    }
    auto res = post("/api/controls", json{{"keys", kLightKeys}, {"frame", 49}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("must be a frame of the shot"), std::string::npos) << res->body;
}

// What the tool refuses, the preview refuses with the tool's own line, at
// the command line or in a request; a frame whose file is missing fails
// alone, as in the tool.
TEST_F(PreviewShotTest, BadInputGetsTheToolsLine) {
    const std::string out = quoted((dir_ / "out.####.png").string());
    const std::string tool = std::string(PENUMBRASCOPE_TOOL_PATH) + " --quiet ";
    // On the command line: the preview's error is the tool's for the same words.
    const struct {
        const char *what;
        std::vector<std::string> words;
        std::string toolWords;
        int code;
    } lines[] = {
        {"malformed key",
         {framesPattern(), "--light-source", "1:10,-12 48:9x"},
         "--light-source '1:10,-12 48:9x'",
         2},
        {"key past the last frame number",
         {framesPattern(), "--opacity", "1:20 1000000000:80"},
         "--opacity '1:20 1000000000:80'",
         2},
        {"no frames", {(dir_ / "none.####.png").string()}, "", 1},
        {"unknown interpolation", {framesPattern(), "--interpolate", "bouncy"}, "--interpolate bouncy", 2},
        {"missing keys file",
         {framesPattern(), "--keys", (dir_ / "none.json").string()},
         "--keys " + quoted((dir_ / "none.json").string()),
         2},
        {"malformed frame list", {still(), "--frames", "1-x"}, "--frames 1-x", 2},
    };
    for (const auto &c : lines) {
        SCOPED_TRACE(c.what);
        std::string error, toolError;
        int code = 0;
        ASSERT_FALSE(open(c.words, error, code));
        EXPECT_EQ(code, c.code);
        const std::string input = c.words[0];
        EXPECT_EQ(runShell(tool + c.toolWords + " " + quoted(input) + " " + out, toolError), c.code);
        EXPECT_EQ(kError + error, toolError);
    }

    // In a request: the tool's line for the same keys on its command line.
    fs::remove(dir_ / "layer.0030.png");
    open({framesPattern(), "--frames", "1-48"});
    const struct {
        const char *what;
        json request;
        std::string toolWords;
    } requests[] = {
        {"value out of range",
         {{"keys", {{"Opacity", {{{"frame", 1}, {"value", 2.5}}}}}}},
         "--opacity '1:250'"},
        {"repeated frame",
         {{"keys", {{"Opacity", {{{"frame", 3}, {"value", 0.2}}, {{"frame", 3}, {"value", 0.4}}}}}}},
         "--opacity '3:20 3:40'"},
        {"missing frame file", {{"frame", 30}}, "--frames 30"},
    };
    for (const auto &c : requests) {
        SCOPED_TRACE(c.what);
        auto res = post("/api/render", c.request);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        std::string toolError;
        EXPECT_NE(runShell(tool + c.toolWords + " " + quoted(framesPattern()) + " " + out, toolError), 0);
        EXPECT_EQ(kError + json::parse(res->body)["error"].get<std::string>(), toolError);
    }
    // The other frames still render.
    EXPECT_EQ(render({{"frame", 31}}).width, W);
    // Keys after the shot's last frame are the tool's too: they hold, and
    // the frames interpolate towards them.
    const json beyond{{"Opacity", {{{"frame", 1}, {"value", 0.2}}, {{"frame", 96}, {"value", 0.9}}}}};
    EXPECT_FALSE(render({{"frame", 24}, {"keys", beyond}}).rgba == render({{"frame", 24}}).rgba);
    // A frame that is not the shot's.
    auto res = post("/api/render", json{{"frame", 49}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

// "Render shot" runs the tool with the copied command's words: its frames
// are those the command writes, byte for byte. A frame that fails makes the
// job fail with the tool's last line; one job runs at a time, and cancel
// stops it.
TEST_F(PreviewShotTest, RenderShotWritesTheCopiedCommandsFrames) {
    open({framesPattern()});
    const json request{{"values", {{"Resize Layer", true}, {"Opacity", 0.7}}},
                       {"keys", kLightKeys},
                       {"name", "job.####.png"}};
    auto res = post("/api/shot/render", request);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
    const json started = json::parse(res->body);
    const std::string line = command(request);
    EXPECT_EQ(started["command"], line);
    const json done = finished(started["job"]);
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(done["done"], kFrames);
    EXPECT_EQ(done["total"], kFrames);
    EXPECT_EQ(done["output"], (dir_ / "job.####.png").string());
    std::vector<std::string> written;
    for (int frame = 1; frame <= kFrames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "job.%04d.png", frame);
        std::ifstream in(dir_ / name, std::ios::binary);
        written.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(written.back().empty()) << name;
        fs::remove(dir_ / name);
    }
    std::string error;
    ASSERT_EQ(runShell(withTool(line), error), 0) << line << "\n" << error;
    for (int frame = 1; frame <= kFrames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "job.%04d.png", frame);
        std::ifstream in(dir_ / name, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == written[size_t(frame - 1)])
            << name;
    }

    // Frames that are there are replaced only when asked, as Save asks.
    res = post("/api/shot/render", request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(json::parse(res->body)["exists"], true);

    // A frame whose file went missing fails the job with the tool's line;
    // the others are written.
    fs::remove(dir_ / "layer.0030.png");
    json replacing = request;
    replacing["replace"] = true;
    res = post("/api/shot/render", replacing);
    ASSERT_TRUE(res && res->status == 202);
    const json failed = finished(json::parse(res->body)["job"]);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["done"], kFrames - 1);
    EXPECT_EQ(failed["message"],
              kError + "frame 30: " + (dir_ / "layer.0030.png").string() + ": No such file or directory");

    // Names that are not a bare name for the shot's frames.
    for (const char *name : {"sub/job.####.png", "job.png", "layer.%04d.png", "job.####.gif"}) {
        SCOPED_TRACE(name);
        json named = request;
        named["name"] = name;
        res = post("/api/shot/render", named);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty());
    }
    EXPECT_EQ(json::parse(post("/api/shot/render", json{{"name", "a/b.####.png"}})->body)["error"],
              "the file name must not contain a path separator");
}

TEST_F(PreviewShotTest, OneShotJobAtATimeAndCancelStopsIt) {
    // A tool that takes its time, so that the job is still running.
    const fs::path slow = dir_ / "slow-tool";
    std::ofstream(slow) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(slow, fs::perms::owner_all);
    open({framesPattern()}, slow.string());
    auto res = post("/api/shot/render", json::object());
    ASSERT_TRUE(res && res->status == 202);
    const std::string job = json::parse(res->body)["job"];
    res = post("/api/shot/render", json::object());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(json::parse(res->body)["job"], job);
    const auto asked = std::chrono::steady_clock::now();
    res = post("/api/shot/render/" + job + "/cancel", json::object());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(finished(job)["state"], "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)); // not the tool's 60 s
    // The next job may start.
    res = post("/api/shot/render", json::object());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);
    EXPECT_EQ(client_->Get("/api/shot/render/999")->status, 404);
}

} // namespace
} // namespace penumbrascope::cli::preview
