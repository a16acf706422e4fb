// preview_server_test.cpp - the preview server in-process on a free port,
// driven over HTTP with httplib's client, against the real module.
#include "color_fixtures.hpp"
#include "preview_server.hpp"
#include "save_render.hpp"

#include <penumbrascope/frontend/hidden_shadow.hpp>
#include <penumbrascope/frontend/value_parsing.hpp>
#include <penumbrascope/imageio/image_reader.hpp>
#include <penumbrascope/imageio/image_writer.hpp>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace penumbrascope::cli::preview {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int W = 64, H = 48;

// A transparent layer with an opaque white square in its middle.
Image squareLayer() {
    Image image{W, H, std::vector<uint8_t>(size_t(W) * H * 4, 0)};
    for (int y = 16; y < 32; ++y)
        for (int x = 24; x < 40; ++x) {
            uint8_t *p = &image.rgba[(size_t(y) * W + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    return image;
}

std::shared_ptr<Module> loadModule(const ModuleOptions &options = {}) {
    Status status;
    auto module = Module::load(PENUMBRASCOPE_MODULE_PATH, options, status);
    EXPECT_TRUE(module) << status.message;
    return module;
}

std::unique_ptr<Effect> newEffect(Module &module) {
    Status status;
    auto effect = module.createEffect(0, status);
    EXPECT_TRUE(effect) << status.message;
    return effect;
}

imageio::Image decodePng(const std::string &bytes) {
    imageio::ReadResult read;
    std::string error;
    EXPECT_TRUE(imageio::readImageMemory(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), {},
                                         read, error))
        << error;
    return read.image;
}

// The layer as a PNG with a resolution and a text entry, which a saved
// render keeps as the tool's output does.
void writeLayerFile(const std::string &path) {
    const Image layer = squareLayer();
    imageio::WriteOptions options;
    options.metadata.resolution = imageio::Resolution{imageio::Resolution::Unit::Inch, 300, 300};
    options.metadata.text = {{"Title", "square", "", ""}};
    options.position = imageio::Position{3, 2}; // where the layer lies on its canvas
    std::vector<uint8_t> png;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(imageio::encodeImage(imageio::Format::Png, {layer.width, layer.height, layer.rgba}, options,
                                     png, notes, error))
        << error;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), png.size());
}

// A file's bytes.
std::string fileBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

imageio::Image readPngFile(const fs::path &path) {
    imageio::ReadResult read;
    std::string error;
    EXPECT_TRUE(imageio::readImageFile(path.string(), {}, read, error)) << error;
    return read.image;
}

// What the host renders for these request values, without the server.
RenderResult directRender(Module &module, const json &values, int downsample = 1) {
    auto effect = newEffect(module);
    for (const auto &[key, value] : values.items()) {
        const int index = effect->findControl(key);
        EXPECT_GE(index, 0) << key;
        ControlValue v;
        if (value.is_boolean())
            v = value.get<bool>();
        else if (value.is_number_integer() && key == "Render")
            v = value.get<int>();
        else if (value.is_number())
            v = value.get<double>();
        else if (value.is_object())
            v = Point{value["x"].get<double>(), value["y"].get<double>()};
        else if (value.is_string())
            v = Color{uint8_t(std::stoi(value.get<std::string>().substr(1, 2), nullptr, 16)),
                      uint8_t(std::stoi(value.get<std::string>().substr(3, 2), nullptr, 16)),
                      uint8_t(std::stoi(value.get<std::string>().substr(5, 2), nullptr, 16))};
        EXPECT_TRUE(effect->setValue(index, v)) << key;
    }
    RenderSettings settings;
    settings.downsample = downsample;
    RenderResult result;
    const Status status = effect->render(squareLayer(), settings, result);
    EXPECT_TRUE(status) << status.message;
    return result;
}

class PreviewServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = loadModule(); }
    static void TearDownTestSuite() { module_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(module_);
        // A space in the folder's name tests the quoting of the command line.
        dir_ = fs::temp_directory_path() / ("preview test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        PreviewOptions options;
        options.inputPath = (dir_ / "layer.png").string();
        writeLayerFile(options.inputPath);
        imageio::ReadResult read; // the metadata as the preview command reads it
        std::string error;
        ASSERT_TRUE(imageio::readImageFile(options.inputPath, {}, read, error)) << error;
        options.metadata = std::move(read.metadata);
        server_ = std::make_unique<PreviewServer>(newEffect(*module_), squareLayer(), options);
        const Status status = server_->start(0);
        ASSERT_TRUE(status) << status.message;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    }

    void TearDown() override {
        client_.reset();
        server_.reset();
        fs::remove_all(dir_);
    }

    httplib::Result post(const std::string &path, const std::string &body) {
        return client_->Post(path.c_str(), body, "application/json");
    }
    httplib::Result post(const std::string &path, const json &body) { return post(path, body.dump()); }

    static json findControl(const json &doc, const std::string &key) {
        for (const json &control : doc["controls"])
            if (control["key"] == key)
                return control;
        ADD_FAILURE() << "no control " << key;
        return {};
    }

    static std::shared_ptr<Module> module_;
    fs::path dir_;
    std::unique_ptr<PreviewServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

std::shared_ptr<Module> PreviewServerTest::module_;

TEST_F(PreviewServerTest, ControlsDescribeTheModulesDeclarations) {
    auto res = client_->Get("/api/controls");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const json doc = json::parse(res->body);
    EXPECT_EQ(doc["layer"], (json{{"width", W}, {"height", H}}));
    EXPECT_EQ(doc["input"], "layer.png");

    std::vector<std::string> keys, types;
    for (const json &control : doc["controls"]) {
        keys.push_back(control["key"]);
        types.push_back(control["type"]);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Shadow Color", "Opacity", "Light Source",
                                              "Projection Distance", "Softness", "Render", "Color Influence",
                                              "Shadow Only", "Resize Layer"}));
    EXPECT_EQ(types, (std::vector<std::string>{"color", "slider", "point", "slider", "slider", "popup",
                                               "slider", "checkbox", "checkbox"}));

    const json opacity = findControl(doc, "Opacity");
    EXPECT_EQ(opacity["percent"], true);
    EXPECT_EQ(opacity["unit"], "%");
    EXPECT_EQ(opacity["validMin"], 0.0);
    EXPECT_EQ(opacity["validMax"], 1.0);
    EXPECT_EQ(opacity["default"], 0.5);
    const json distance = findControl(doc, "Projection Distance");
    EXPECT_EQ(distance["percent"], false);
    EXPECT_EQ(distance["validMax"], 100.0);
    EXPECT_EQ(distance["sliderMax"], 50.0);
    EXPECT_EQ(findControl(doc, "Shadow Color")["value"], "#000000");
    EXPECT_EQ(findControl(doc, "Render")["choices"], (json{"Regular", "Glass Edge"}));
    EXPECT_EQ(findControl(doc, "Render")["supervised"], true);
    EXPECT_EQ(findControl(doc, "Shadow Only")["value"], false);
    // The light's declared default is 25% of the layer; the page gets pixels.
    EXPECT_EQ(findControl(doc, "Light Source")["value"], (json{{"x", W * 0.25}, {"y", H * 0.25}}));
    EXPECT_EQ(findControl(doc, "Color Influence")["enabled"], false);
    EXPECT_EQ(opacity["enabled"], true);
}

TEST_F(PreviewServerTest, ColorInfluenceIsEnabledOnlyInGlassEdge) {
    const auto enabledFor = [&](int render) {
        auto res = post("/api/controls", json{{"values", {{"Render", render}}}});
        EXPECT_TRUE(res && res->status == 200);
        return findControl(json::parse(res->body), "Color Influence")["enabled"].get<bool>();
    };
    EXPECT_TRUE(enabledFor(2));
    EXPECT_FALSE(enabledFor(1));
    EXPECT_TRUE(enabledFor(2));
    // Each request has its own copy: the server's own state stays "Regular".
    auto res = client_->Get("/api/controls");
    ASSERT_TRUE(res);
    EXPECT_EQ(findControl(json::parse(res->body), "Color Influence")["enabled"], false);
}

TEST_F(PreviewServerTest, RenderMatchesTheHostsRenderOfTheSameValues) {
    const json moved = {{"Opacity", 1.0}, {"Light Source", {{"x", 4.0}, {"y", 24.0}}}};
    const json grown = {
        {"Resize Layer", true}, {"Projection Distance", 50.0}, {"Light Source", {{"x", 32.0}, {"y", 8.0}}}};
    const struct {
        const char *what;
        json values;
        int downsample;
    } cases[] = {
        {"defaults", json::object(), 1},
        {"light moved, full opacity", moved, 1},
        {"grown output", grown, 1},
        {"grown output at a proxy downsample", grown, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto res = post("/api/render", json{{"values", c.values}, {"downsample", c.downsample}, {"seq", 3}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        const RenderResult expected = directRender(*module_, c.values, c.downsample);
        EXPECT_EQ(res->get_header_value("X-Origin-X"), std::to_string(expected.originX));
        EXPECT_EQ(res->get_header_value("X-Origin-Y"), std::to_string(expected.originY));
        EXPECT_EQ(res->get_header_value("X-Width"), std::to_string(expected.image.width));
        EXPECT_EQ(res->get_header_value("X-Downsample"), std::to_string(c.downsample));
        EXPECT_EQ(res->get_header_value("X-Seq"), "3");
        EXPECT_EQ(res->get_header_value("Server-Timing").rfind("render;dur=", 0), 0u);
        EXPECT_NE(res->get_header_value("Server-Timing").find(", scale;dur="), std::string::npos);
        const imageio::Image image = decodePng(res->body);
        EXPECT_EQ(image.width, expected.image.width);
        EXPECT_EQ(image.height, expected.image.height);
        EXPECT_TRUE(image.rgba == expected.image.rgba);
    }
    // The values reach the render: the moved light changes the picture, the
    // grown output is larger than the layer and the layer sits inside it.
    const RenderResult plain = directRender(*module_, json::object());
    EXPECT_FALSE(plain.image.rgba == directRender(*module_, moved).image.rgba);
    const RenderResult big = directRender(*module_, grown);
    EXPECT_GT(big.image.width, W);
    EXPECT_GT(big.originX, 0);
}

TEST_F(PreviewServerTest, ConcurrentRendersEachGetTheirOwnValues) {
    constexpr int threads = 6, perThread = 3;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", server_->port());
            for (int i = 0; i < perThread; ++i) {
                const json values = {{"Opacity", 0.1 + 0.05 * (t * perThread + i)},
                                     {"Light Source", {{"x", 2.0 * t}, {"y", 5.0 * i}}}};
                auto res = client.Post("/api/render", json{{"values", values}}.dump(), "application/json");
                if (!res || res->status != 200) {
                    failures[t] = "request failed";
                    return;
                }
                if (decodePng(res->body).rgba != directRender(*module_, values).image.rgba)
                    failures[t] = "image does not match its values";
            }
        });
    for (auto &thread : pool)
        thread.join();
    for (const std::string &failure : failures)
        EXPECT_EQ(failure, "");
}

TEST_F(PreviewServerTest, BadRequestsGet400AndTheNextRequestIsServed) {
    const struct {
        const char *path;
        std::string body;
        const char *mentions;
    } cases[] = {
        {"/api/render", "{\"values\": {", "malformed JSON"},
        {"/api/render", "[1, 2]", "JSON object"},
        {"/api/render", R"({"values": {"Brightness": 1}})", "Brightness"},
        {"/api/render", R"({"values": {"Opacity": 1.5}})", "Opacity"},
        {"/api/render", R"({"values": {"Projection Distance": -1}})", "Projection Distance"},
        {"/api/render", R"({"values": {"Opacity": "half"}})", "Opacity"},
        {"/api/render", R"({"values": {"Shadow Only": 1}})", "Shadow Only"},
        {"/api/render", R"({"values": {"Render": 3}})", "Render"},
        {"/api/render", R"({"values": {"Render": 1e30}})", "Render"},
        {"/api/render", R"({"values": {"Shadow Color": "#12345"}})", "Shadow Color"},
        {"/api/render", R"({"values": {"Light Source": {"x": 3}}})", "Light Source"},
        {"/api/render", R"({"values": {"Light Source": {"x": 1e9, "y": 0}}})", "Light Source"},
        {"/api/render", R"({"values": 7})", "values"},
        {"/api/render", R"({"downsample": 0})", "downsample"},
        {"/api/render", R"({"downsample": 2.5})", "downsample"},
        {"/api/render", R"({"seq": -1})", "seq"},
        {"/api/controls", R"({"values": {"Softness": 1000}})", "Softness"},
        {"/api/save", R"({"values": {"Brightness": 1}})", "Brightness"},
        {"/api/command", "nonsense", "malformed JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        auto res = post(c.path, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        const json body = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(body.contains("error"));
        EXPECT_NE(body["error"].get<std::string>().find(c.mentions), std::string::npos) << body["error"];

        auto next = post("/api/render", json{{"values", {{"Opacity", 0.25}}}});
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
}

// A value outside its range is refused on every route that takes values,
// with the tool's message for that value typed, under the control's name
// once; nothing is clamped into range.
TEST_F(PreviewServerTest, OutOfRangeValuesGetTheToolsMessageNamingTheControlOnce) {
    const struct {
        const char *key;
        json value;
        const char *typed; // the same value as typed for the tool
        const char *message;
    } cases[] = {
        {"Opacity", 2.5, "250", "Opacity: 250 is outside the range 0 to 100"},
        {"Opacity", -0.01, "-1", "Opacity: -1 is outside the range 0 to 100"},
        {"Softness", 101, "101", "Softness: 101 is outside the range 0 to 100"},
        {"Light Source",
         {{"x", -99999}, {"y", 10}},
         "-99999,10",
         "Light Source: -99999 is outside the range -32768 to 32767"},
        {"Light Source",
         {{"x", 5}, {"y", 32768}},
         "5,32768",
         "Light Source: 32768 is outside the range -32768 to 32767"},
    };
    auto effect = newEffect(*module_);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        ParsedValue parsed;
        std::string tool;
        ASSERT_FALSE(
            parseValue(effect->controls()[size_t(effect->findControl(c.key))], c.typed, parsed, tool));
        EXPECT_EQ(std::string(c.key) + ": " + tool, c.message) << "the tool words it otherwise";
        for (const char *path : {"/api/render", "/api/controls", "/api/save", "/api/command"}) {
            auto res = post(path, json{{"values", {{c.key, c.value}}}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 400) << path;
            EXPECT_EQ(json::parse(res->body, nullptr, false).value("error", ""), c.message) << path;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "layer-preview.png")) << "a refused save wrote nothing";
    // The ends of the ranges are values like any other.
    auto edge = post("/api/render",
                     json{{"values", {{"Opacity", 1.0}, {"Light Source", {{"x", -32768}, {"y", 32767}}}}}});
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->status, 200) << edge->body;
}

TEST_F(PreviewServerTest, OnlyTheEmbeddedPageIsServed) {
    for (const char *path : {"/", "/index.html", "/app.js", "/style.css"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    EXPECT_EQ(client_->Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(client_->Get("/")->body.find("<script type=\"module\" src=\"/app.js\">"), std::string::npos);

    // Files that do exist beside the input are still not served.
    std::ofstream(dir_ / "secret.txt") << "not served";
    for (const char *path : {"/nothing", "/api/unknown", "/layer.png", "/secret.txt", "/../secret.txt",
                             "/%2e%2e/secret.txt", "/index.html.bak", "/etc/passwd", "//etc/passwd"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    auto res = post("/api/nothing", json::object());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(PreviewServerTest, RequestsFromOtherHostsAndPagesAreRefused) {
    auto rebound = client_->Get("/api/controls", httplib::Headers{{"Host", "attacker.example:80"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto crossOrigin = client_->Post("/api/save", httplib::Headers{{"Origin", "http://attacker.example"}},
                                     "{}", "application/json");
    ASSERT_TRUE(crossOrigin);
    EXPECT_EQ(crossOrigin->status, 403);
    auto plainText = client_->Post("/api/save", "{}", "text/plain");
    ASSERT_TRUE(plainText);
    EXPECT_EQ(plainText->status, 415);
    EXPECT_FALSE(fs::exists(server_->savePath()));

    const std::string self = "http://127.0.0.1:" + std::to_string(server_->port());
    auto sameOrigin =
        client_->Post("/api/controls", httplib::Headers{{"Origin", self}}, "{}", "application/json");
    ASSERT_TRUE(sameOrigin);
    EXPECT_EQ(sameOrigin->status, 200);
}

TEST_F(PreviewServerTest, SaveWritesTheFullRenderBesideTheInput) {
    const json values = {{"Opacity", 0.9},
                         {"Light Source", {{"x", 60.0}, {"y", 40.0}}},
                         {"Resize Layer", true},
                         {"Projection Distance", 30.0}};
    const fs::path elsewhere = dir_ / "elsewhere.png";
    // A path in the request is not how the file is named.
    auto res = post("/api/save", json{{"values", values}, {"path", elsewhere.string()}, {"downsample", 4}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const fs::path saved = dir_ / "layer-preview.png";
    EXPECT_EQ(json::parse(res->body)["path"], saved.string());
    EXPECT_FALSE(fs::exists(elsewhere));

    const imageio::Image image = readPngFile(saved);
    const RenderResult expected = directRender(*module_, values);
    EXPECT_EQ(image.width, expected.image.width);
    EXPECT_EQ(image.height, expected.image.height);
    EXPECT_TRUE(image.rgba == expected.image.rgba);

    // The input and the saved file: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(PreviewServerTest, SaveTakesABareNameInTheInputsFolderAndAsksBeforeReplacing) {
    const json values = {{"Opacity", 0.9}};
    const struct {
        std::string name;
        const char *mentions;
    } refused[] = {
        {"../up.png", "path separator"},    {"sub/x.png", "path separator"},
        {"..\\x.png", "path separator"},    {"", "empty"},
        {"a\nb.png", "control characters"}, {std::string(300, 'a') + ".png", "longer than"},
        {"noextension", "no extension"},    {"picture.bmp", "not a format"},
        {"layer.png", "the input itself"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        auto res = post("/api/save", json{{"values", values}, {"name", c.name}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find(c.mentions), std::string::npos)
            << res->body;
    }
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "up.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1); // the input alone

    // A new name is written in the format its extension names.
    auto res = post("/api/save", json{{"values", values}, {"name", "shadow.tif"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const fs::path saved = dir_ / "shadow.tif";
    EXPECT_EQ(json::parse(res->body)["path"], saved.string());
    EXPECT_EQ(readPngFile(saved).rgba, directRender(*module_, values).image.rgba); // read by content
    EXPECT_EQ(json::parse(res->body)["notes"], json::array()) << "nothing to say for the layer's own size";
    const auto written = fs::last_write_time(saved);

    // What the encoder had to say reaches the page: TIFF cannot keep the
    // negative position of an output grown to the left and above.
    auto grown = post("/api/save",
                      json{{"values", {{"Resize Layer", true}, {"Light Source", {{"x", 60.0}, {"y", 40.0}}}}},
                           {"name", "grown.tif"}});
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->status, 200) << grown->body;
    EXPECT_NE(json::parse(grown->body)["notes"].dump().find("negative position"), std::string::npos)
        << grown->body;

    // An existing file is not replaced until the page says so.
    auto again = post("/api/save", json{{"values", {{"Opacity", 0.2}}}, {"name", "shadow.tif"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(json::parse(again->body)["exists"], true);
    EXPECT_EQ(fs::last_write_time(saved), written);
    EXPECT_EQ(readPngFile(saved).rgba, directRender(*module_, values).image.rgba);
    auto replaced =
        post("/api/save", json{{"values", {{"Opacity", 0.2}}}, {"name", "shadow.tif"}, {"replace", true}});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 200) << replaced->body;
    EXPECT_EQ(readPngFile(saved).rgba, directRender(*module_, json{{"Opacity", 0.2}}).image.rgba);
}

// A folder of the name is refused where the file would go, the input's
// folder, before the page asks about replacing it; one of the name in the
// preview's current folder is none of its business.
TEST_F(PreviewServerTest, AFolderIsLookedForInTheInputsFolder) {
    fs::create_directory(dir_ / "folder.png");
    auto refused = post("/api/save", json{{"values", json::object()}, {"name", "folder.png"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(json::parse(refused->body)["error"],
              "folder.png is a folder in the input's folder; choose another name");

    const std::string name = "cwd-folder-" + std::to_string(::getpid()) + ".png";
    fs::create_directory(fs::current_path() / name);
    auto saved = post("/api/save", json{{"values", json::object()}, {"name", name}});
    fs::remove(fs::current_path() / name);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    EXPECT_TRUE(fs::is_regular_file(dir_ / name));
}

// A file that comes while the render runs (after the page was told the name
// is free) is kept: the write itself refuses to replace it.
TEST_F(PreviewServerTest, ASaveThatMayNotReplaceKeepsAFileThatCameMeanwhile) {
    const fs::path path = dir_ / "late.png";
    std::ofstream(path) << "came meanwhile";
    std::vector<std::string> notes;
    const Status kept =
        saveRender(directRender(*module_, json::object()), {path.string(), Existing::Keep}, notes);
    EXPECT_FALSE(kept);
    EXPECT_EQ(fileBytes(path), "came meanwhile");
    EXPECT_TRUE(
        saveRender(directRender(*module_, json::object()), {path.string(), Existing::Replace}, notes));
    EXPECT_EQ(readPngFile(path).width, W);
}

TEST_F(PreviewServerTest, TheCommandNamesOnlyChangedControls) {
    auto res = post("/api/command", json{{"values", {{"Opacity", 0.8}, {"Softness", 0.0}}}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json answer = json::parse(res->body);
    const std::string folder = dir_.string();
    EXPECT_EQ(answer["command"],
              "penumbrascope '" + folder + "/layer.png' '" + folder + "/layer-preview.png' --opacity 80");
    EXPECT_EQ(answer["previewCommand"], "penumbrascope preview '" + folder + "/layer.png' --opacity 80");
    // The output is the name Save is given.
    auto named = post("/api/command", json{{"values", json::object()}, {"name", "out.tif"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(json::parse(named->body)["command"],
              "penumbrascope '" + folder + "/layer.png' '" + folder + "/out.tif'");
}

// Save's file and the copied command's output are the same bytes in every
// format: pixels, encoder settings, the input's metadata and the position.
TEST_F(PreviewServerTest, TheCommandReproducesTheSavedFile) {
    const json grown = {
        {"Shadow Color", "#ff8000"},   {"Opacity", 0.8},      {"Light Source", {{"x", -20.5}, {"y", 30.0}}},
        {"Projection Distance", 35.0}, {"Softness", 4.0},     {"Render", 2},
        {"Color Influence", 1.5},      {"Shadow Only", true}, {"Resize Layer", true}};
    const json layerSize = {{"Opacity", 0.8}, {"Softness", 4.0}};
    for (const auto &[values, name] : {std::pair{grown, std::string("out.png")},
                                       {grown, "out.tif"},
                                       {grown, "out.jpg"},
                                       {grown, "out.webp"},
                                       {layerSize, "same.png"},
                                       {layerSize, "same.tif"}}) {
        SCOPED_TRACE(name);
        auto saved = post("/api/save", json{{"values", values}, {"name", name}});
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->status, 200) << saved->body;
        fs::rename(dir_ / name, dir_ / ("saved-" + name));

        auto res = post("/api/command", json{{"values", values}, {"name", name}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        std::string command = json::parse(res->body)["command"];
        const std::string program = "penumbrascope ";
        ASSERT_EQ(command.rfind(program, 0), 0u) << command;
        command = std::string(PENUMBRASCOPE_TOOL_PATH) + " --quiet " + command.substr(program.size());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(fileBytes(dir_ / name) == fileBytes(dir_ / ("saved-" + name))) << command;
    }
}

// The "before" view: the layer itself, scaled down as a proxy is when it is
// larger than the page needs.
TEST(PreviewServerLayer, TheLayerIsServedAsItIsOrScaledDownWhenLarge) {
    auto module = loadModule();
    ASSERT_TRUE(module);
    const struct {
        int width, height, shownWidth, shownHeight;
    } cases[] = {{W, H, W, H}, {2100, 2000, 1050, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        Image layer{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height * 4)};
        for (size_t i = 0; i < layer.rgba.size(); ++i)
            layer.rgba[i] = uint8_t(i * 7 + i / 4099);
        WorldImage proxy;
        ASSERT_TRUE(downscaleLayer(layer, c.width / c.shownWidth, 1, proxy));
        PreviewServer server(newEffect(*module), layer, {});
        ASSERT_TRUE(server.start(0));
        httplib::Client client("127.0.0.1", server.port());
        auto res = client.Get("/api/layer");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        const imageio::Image shown = decodePng(res->body);
        ASSERT_EQ(shown.width, c.shownWidth);
        ASSERT_EQ(shown.height, c.shownHeight);
        std::vector<uint8_t> expected(shown.rgba.size());
        for (int y = 0; y < proxy.height(); ++y)
            rgbaFromArgb(proxy.row(y), &expected[size_t(y) * proxy.width() * 4], size_t(proxy.width()));
        EXPECT_TRUE(shown.rgba == expected);
    }
}

// An input in Adobe RGB: the page's colours are sRGB and go into the
// image's space for renders and saves, as the tool converts typed ones
// (unless the numbers are kept, which the command then says); the page's
// render and layer come converted to sRGB for the screen as lcms2 converts
// them, while Save writes the image's own values with its profile, the file
// the page's command writes. An sRGB profile changes nothing.
TEST(PreviewServerColour, ThePageSeesSrgbAndSaveKeepsTheImagesValues) {
    auto module = loadModule();
    ASSERT_TRUE(module);
    Image layer = squareLayer();
    for (size_t i = 0; i < layer.rgba.size(); i += 4) {
        layer.rgba[i] = uint8_t(i * 3), layer.rgba[i + 1] = uint8_t(200 - i % 97), layer.rgba[i + 2] = 40;
    }
    const fs::path dir = fs::temp_directory_path() / ("preview colour-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<uint8_t> adobe = colortest::adobeRgbProfile();
    const std::vector<uint8_t> orangeInAdobe =
        colortest::lcmsConverted(colortest::kSrgb, adobe, {255, 128, 0}, TYPE_RGB_8);
    const json values = {{"Shadow Color", "#ff8000"}, {"Opacity", 1.0}};
    const struct {
        const char *what;
        bool wide, asTyped;
    } cases[] = {{"Adobe RGB", true, false}, {"Adobe RGB, numbers kept", true, true}, {"sRGB", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PreviewOptions options;
        options.inputPath = (dir / "layer.png").string();
        options.metadata.iccProfile = c.wide ? adobe : colortest::srgbProfile();
        options.colorsInImageSpace = c.asTyped;
        {
            imageio::WriteOptions write;
            write.metadata.iccProfile = options.metadata.iccProfile;
            std::vector<uint8_t> png;
            std::vector<std::string> notes;
            std::string error;
            ASSERT_TRUE(imageio::encodeImage(imageio::Format::Png, {layer.width, layer.height, layer.rgba},
                                             write, png, notes, error))
                << error;
            std::ofstream(options.inputPath, std::ios::binary)
                .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
        }
        PreviewServer server(newEffect(*module), layer, options);
        ASSERT_TRUE(server.start(0));
        httplib::Client client("127.0.0.1", server.port());
        const auto onScreen = [&](std::vector<uint8_t> rgba) {
            return c.wide ? colortest::lcmsConverted(adobe, colortest::kSrgb, std::move(rgba), TYPE_RGBA_8,
                                                     cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE)
                          : rgba;
        };
        // The render in the image's values: the orange converted into it.
        auto effect = newEffect(*module);
        ASSERT_TRUE(effect->setValue(effect->findControl("Opacity"), 1.0));
        const Color orange = c.wide && !c.asTyped
                                 ? Color{orangeInAdobe[0], orangeInAdobe[1], orangeInAdobe[2]}
                                 : Color{255, 128, 0};
        ASSERT_TRUE(effect->setValue(effect->findControl("Shadow Color"), orange));
        RenderResult direct;
        ASSERT_TRUE(effect->render(layer, {}, direct));

        auto res = client.Post("/api/render", json{{"values", values}, {"encoding", "rgba"}}.dump(),
                               "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_TRUE(std::vector<uint8_t>(res->body.begin(), res->body.end()) == onScreen(direct.image.rgba));
        res = client.Post("/api/render", json{{"values", values}}.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_TRUE(decodePng(res->body).rgba == onScreen(direct.image.rgba));
        res = client.Get("/api/layer");
        ASSERT_TRUE(res);
        EXPECT_TRUE(decodePng(res->body).rgba == onScreen(layer.rgba));
        if (c.wide) {
            EXPECT_FALSE(onScreen(layer.rgba) == layer.rgba); // the conversion shows
        }

        res =
            client.Post("/api/save", json{{"values", values}, {"replace", true}}.dump(), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        imageio::ReadResult saved;
        std::string error;
        ASSERT_TRUE(imageio::readImageFile((dir / "layer-preview.png").string(), {}, saved, error)) << error;
        EXPECT_TRUE(saved.image.rgba == direct.image.rgba);
        EXPECT_TRUE(saved.metadata.iccProfile == options.metadata.iccProfile);
        res = client.Post("/api/command", json{{"values", values}}.dump(), "application/json");
        ASSERT_TRUE(res);
        std::string command = json::parse(res->body)["command"];
        EXPECT_EQ(command.find("--colors-in-image-space") != std::string::npos, c.asTyped) << command;
        fs::rename(dir / "layer-preview.png", dir / "saved.png");
        const std::string program = "penumbrascope ";
        ASSERT_EQ(command.rfind(program, 0), 0u) << command;
        command = std::string(PENUMBRASCOPE_TOOL_PATH) + " --quiet " + command.substr(program.size());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(fileBytes(dir / "layer-preview.png") == fileBytes(dir / "saved.png")) << command;
    }
    fs::remove_all(dir);
}

// An opaque layer hides its shadow unless the output grows: a render says
// so, at full size and as a proxy, and the controls carry the tool's note
// naming the control that gives the shadow room; a save adds it to its
// notes. A layer with transparent parts, a grown output or the shadow alone
// show the shadow.
TEST(PreviewServerHiddenShadow, ARenderOfAnOpaqueLayerSaysItsShadowIsHidden) {
    auto module = loadModule();
    ASSERT_TRUE(module);
    Image opaque = squareLayer();
    for (size_t i = 0; i < opaque.rgba.size(); i += 4)
        opaque.rgba[i + 3] = 255;
    const fs::path dir = fs::temp_directory_path() / ("preview hidden-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const bool isOpaque : {true, false}) {
        SCOPED_TRACE(isOpaque ? "opaque" : "transparent around a square");
        PreviewOptions options;
        options.inputPath = (dir / "layer.png").string();
        PreviewServer server(newEffect(*module), isOpaque ? opaque : squareLayer(), options);
        ASSERT_TRUE(server.start(0));
        httplib::Client client("127.0.0.1", server.port());

        auto doc = client.Get("/api/controls");
        ASSERT_TRUE(doc);
        const json hidden = json::parse(doc->body)["hiddenShadow"];
        EXPECT_EQ(hidden.value("note", ""), hiddenShadowNote("Resize Layer"));
        EXPECT_EQ(hidden.value("control", ""), "Resize Layer");

        const struct {
            json values;
            int downsample;
            bool hidden;
        } cases[] = {
            {json::object(), 1, isOpaque},        {json::object(), 4, isOpaque},
            {{{"Resize Layer", true}}, 1, false}, {{{"Resize Layer", true}}, 4, false},
            {{{"Shadow Only", true}}, 1, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.values.dump() + " at 1/" + std::to_string(c.downsample));
            auto res =
                client.Post("/api/render", json{{"values", c.values}, {"downsample", c.downsample}}.dump(),
                            "application/json");
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200) << res->body;
            EXPECT_EQ(res->get_header_value("X-Shadow-Hidden"), c.hidden ? "true" : "false");
        }
        auto saved = client.Post("/api/save", json{{"name", "saved.png"}, {"replace", true}}.dump(),
                                 "application/json");
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->status, 200) << saved->body;
        const json notes = json::parse(saved->body)["notes"];
        EXPECT_EQ(std::count(notes.begin(), notes.end(), hiddenShadowNote("Resize Layer")), isOpaque ? 1 : 0)
            << notes;
    }
    fs::remove_all(dir);
}

TEST(PreviewServerErrors, AHostErrorIsReportedAndTheServerKeepsRunning) {
    ModuleOptions tiny;
    tiny.maxWorldBytes = 1024; // too small for the 64 x 48 output world
    auto module = loadModule(tiny);
    ASSERT_TRUE(module);
    PreviewServer server(newEffect(*module), squareLayer(), {});
    ASSERT_TRUE(server.start(0));
    httplib::Client client("127.0.0.1", server.port());
    for (int i = 0; i < 2; ++i) {
        auto res = client.Post("/api/render", "{}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty());
    }
    auto res = client.Get("/api/controls");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(PreviewServerStart, ATakenPortIsAnErrorAndStopIsSafeToRepeat) {
    auto module = loadModule();
    ASSERT_TRUE(module);
    PreviewServer first(newEffect(*module), squareLayer(), {});
    ASSERT_TRUE(first.start(0));
    PreviewServer second(newEffect(*module), squareLayer(), {});
    const Status status = second.start(first.port());
    EXPECT_FALSE(status);
    EXPECT_NE(status.message.find(std::to_string(first.port())), std::string::npos);
    first.stop();
    first.stop();
}

} // namespace
} // namespace penumbrascope::cli::preview
