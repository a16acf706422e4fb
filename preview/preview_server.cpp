// preview_server.cpp - routes of the preview server: the embedded page, the
// control and render API, save and the equivalent command line.
//
// Every handler that takes values clones the prototype effect and applies
// them to the clone, so concurrent requests never touch shared control
// state; the prototype itself is only read. Renders pass through a
// RenderGate that bounds how many run at once and how many wait, and drops
// superseded ones; before a render takes a slot, its output's size is
// checked against the pixel budget. What the page shows is converted from
// the input's colour profile to sRGB, the screen's space; what Save writes
// is not.
#include "preview_server.hpp"

#include "bounded_server.hpp"
#include "command_line.hpp"
#include "control_json.hpp"
#include "embedded_assets.hpp"
#include "proxy_cache.hpp"
#include "render_gate.hpp"
#include "save_render.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <penumbrascope/frontend/hidden_shadow.hpp>
#include <penumbrascope/frontend/shot_canvas.hpp>
#include <penumbrascope/frontend/typed_colors.hpp>
#include <penumbrascope/imageio/color_profile.hpp>
#include <penumbrascope/imageio/image_writer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace penumbrascope::cli::preview {
namespace {

using nlohmann::json;

constexpr size_t maxRequestBytes = 1 << 20; // values are a few hundred bytes
constexpr int maxDownsample = 64;
constexpr size_t maxClientIdLength = 64;
constexpr uint64_t minRenderBudget = 64'000'000;
constexpr double maxLayerViewPixels = 4'000'000; // the layer for the "before" view

// Applied to every answer: the page may not be framed by another site (a
// framed Save button could be clicked for the user), runs only its own
// scripts and shows only its own renders.
const httplib::Headers securityHeaders = {
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' blob:; object-src 'none'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
};

void sendJson(httplib::Response &res, int status, const json &body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response &res, int status, const std::string &message) {
    sendJson(res, status, json{{"error", message}});
}

// Speed over size: a frame is shown once.
bool encodeFastPng(const Image &image, std::vector<uint8_t> &png, std::string &error) {
    const imageio::ConstPixelRows pixels{image.rgba.data(), size_t(image.width) * 4u, image.width,
                                         image.height, imageio::PixelOrder::Rgba};
    imageio::VectorSink sink(png);
    std::vector<std::string> notes; // nothing to note: no metadata, no position
    return imageio::encodeImage(imageio::Format::Png, pixels, imageio::fastPngOptions(), sink, notes, error);
}

// An image in the host's layout as packed RGBA rows.
Image rgbaOf(const WorldImage &image) {
    Image out{image.width(), image.height(),
              std::vector<uint8_t>(size_t(image.width()) * size_t(image.height()) * 4u)};
    for (int32_t y = 0; y < image.height(); ++y)
        rgbaFromArgb(image.row(y), &out.rgba[size_t(y) * size_t(image.width()) * 4u], size_t(image.width()));
    return out;
}

// "64 megapixels", "200000 pixels".
std::string pixelCount(uint64_t pixels) {
    if (pixels >= 1'000'000 && pixels % 1'000'000 == 0)
        return std::to_string(pixels / 1'000'000) + " megapixels";
    return std::to_string(pixels) + " pixels";
}

// A request's body as a JSON object, or a 400 already sent.
bool parseBody(const httplib::Request &req, httplib::Response &res, json &body) {
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        sendError(res, 400, "malformed JSON in the request body");
        return false;
    }
    if (!body.is_object()) {
        sendError(res, 400, "the request body must be a JSON object");
        return false;
    }
    return true;
}

// Save's answer when the file it would write is there already.
void sendExists(httplib::Response &res, const std::string &name) {
    sendJson(res, 409, json{{"error", name + " already exists"}, {"exists", true}, {"name", name}});
}

// A name in the request's "name", or the default one.
bool nameFrom(const json &body, const std::string &fallback, std::string &name, httplib::Response &res) {
    const auto it = body.find("name");
    if (it == body.end()) {
        name = fallback;
        return true;
    }
    if (!it->is_string()) {
        sendError(res, 400, "\"name\" must be a text");
        return false;
    }
    name = it->get<std::string>();
    return true;
}

} // namespace

struct PreviewServer::Impl {
    std::unique_ptr<Effect> prototype;
    std::unique_ptr<Effect> start; // the values the page starts from
    Image input;
    PreviewOptions options;
    uint64_t pixelBudget;
    RenderGate gate;
    ProxyCache proxies;
    BoundedServer http;
    std::thread thread;
    std::atomic<bool> listenReturned{false};
    int port = -1;
    // The layer as PNG for the page's "before" view, made on first request.
    std::mutex layerPngMutex;
    std::string layerPng;
    // The input's colour profile when the page's pixels need converting to
    // sRGB for the screen; empty for files without one (or with sRGB's).
    imageio::ColorProfile display;
    // The page's colours into the input's space, as the tool's typed ones.
    TypedColors colors;
    // The checkbox that gives the shadow room, or -1; and whether a full
    // size render of the input hid its shadow (the input never changes).
    int resizeControl = -1;
    HiddenShadowCheck fullSizeCheck;

    Impl(std::unique_ptr<Effect> effect, Image image, PreviewOptions opts, std::unique_ptr<Effect> first)
        : prototype(std::move(effect)), start(std::move(first)), input(std::move(image)),
          options(std::move(opts)), pixelBudget(budgetFor(options, input)),
          gate(options.renderSlots, options.renderQueue), proxies(input), http(options.connections),
          colors(TypedColors::forInput(options.metadata.iccProfile, options.colorsInImageSpace)),
          fullSizeCheck(input) {
        for (size_t i = 0; i < prototype->controls().size() && resizeControl < 0; ++i)
            if (letsOutputGrow(*prototype, i))
                resizeControl = static_cast<int>(i);
        std::string error; // a profile that cannot be used shows the pixels as they are, as viewers do
        if (!options.metadata.iccProfile.empty() &&
            (!imageio::ColorProfile::open(options.metadata.iccProfile, display, error) || display.isSrgb())) {
            display = {};
        }
    }

    // `image` as the screen should show it.
    void forDisplay(Image &image) const {
        if (!display.empty()) {
            display.toSrgb(image.rgba.data(), image.rgba.size() / 4);
        }
    }

    static uint64_t budgetFor(const PreviewOptions &options, const Image &input) {
        if (options.maxRenderPixels > 0)
            return options.maxRenderPixels;
        const uint64_t layer = uint64_t(std::max(input.width, 0)) * uint64_t(std::max(input.height, 0));
        return std::max(minRenderBudget, 4 * layer);
    }

    // The effect's colours in the input's space, for a render or a save; false
    // with a 500 sent when the module refuses them.
    bool inImageSpace(Effect &effect, httplib::Response &res) const {
        std::vector<std::string> changed;
        if (Status status = colors.convert(effect, {}, changed); !status) {
            sendError(res, 500, status.message);
            return false;
        }
        return true;
    }

    // A clone of the prototype with the request's "values" applied, or null
    // with a 400 already sent.
    std::unique_ptr<Effect> effectFor(const json &body, httplib::Response &res) const {
        auto effect = prototype->clone();
        if (!effect) {
            sendError(res, 500, "could not copy the effect");
            return nullptr;
        }
        if (const auto values = body.find("values"); values != body.end()) {
            if (Status status = applyValues(*effect, *values); !status) {
                sendError(res, 400, status.message);
                return nullptr;
            }
        }
        return effect;
    }

    json controlsDocument(const Effect &effect) const {
        json doc{
            {"layer", {{"width", input.width}, {"height", input.height}}},
            {"input", std::filesystem::path(options.inputPath).filename().string()},
            {"saveName", defaultSaveName(options.inputPath)},
            {"pixelBudget", pixelBudget},
            {"controls", controlsToJson(effect, input.width, input.height)},
        };
        // What the page says when a render's X-Shadow-Hidden is true, and
        // the control its button turns on.
        if (resizeControl >= 0) {
            const std::string key = controlKey(prototype->controls()[size_t(resizeControl)]);
            doc["hiddenShadow"] = {{"note", hiddenShadowNote(key)}, {"control", key}};
        }
        return doc;
    }

    // "127.0.0.1:PORT" and "localhost:PORT", set once the port is known.
    std::string hostNames[2];

    bool allowedHost(const httplib::Request &req) const {
        const std::string host = req.get_header_value("Host");
        return host == hostNames[0] || host == hostNames[1];
    }

    bool allowedOrigin(const httplib::Request &req) const {
        if (!req.has_header("Origin"))
            return true;
        const std::string origin = req.get_header_value("Origin");
        const std::string_view scheme = "http://";
        if (origin.compare(0, scheme.size(), scheme) != 0)
            return false;
        const std::string_view rest = std::string_view(origin).substr(scheme.size());
        return rest == hostNames[0] || rest == hostNames[1];
    }

    // False with an answer sent when the render's output would exceed the
    // pixel budget (or its bounds cannot be had).
    bool withinBudget(const Effect &effect, const RenderSettings &settings, httplib::Response &res) const;
    // A render slot, or false with an answer sent (409 superseded, 503 busy).
    bool admit(RenderGate::Admission &admission, httplib::Response &res) const;

    // A render of the layer, a proxy from the cache of scaled layers.
    // `scaling` receives the time spent getting the scaled layer, `hidden`
    // whether the layer hid the whole shadow.
    Status renderAt(const Effect &effect, RenderSettings settings, RenderResult &result,
                    std::chrono::duration<double, std::milli> &scaling, bool &hidden);

    void routes();
    void handleRender(const httplib::Request &req, httplib::Response &res);
    void handleSave(const httplib::Request &req, httplib::Response &res);
    void handleCommand(const httplib::Request &req, httplib::Response &res);
    void handleLayer(httplib::Response &res);
};

bool PreviewServer::Impl::withinBudget(const Effect &effect, const RenderSettings &settings,
                                       httplib::Response &res) const {
    OutputBounds bounds;
    if (Status status = effect.bounds(input.width, input.height, settings, bounds); !status) {
        sendError(res, 500, status.message.empty() ? "the output bounds failed" : status.message);
        return false;
    }
    const uint64_t pixels = uint64_t(bounds.width) * uint64_t(bounds.height);
    if (pixels <= pixelBudget)
        return true;
    sendJson(res, 422,
             json{{"error",
                   "the output would be " + std::to_string(bounds.width) + " x " +
                       std::to_string(bounds.height) + " pixels, more than the " + pixelCount(pixelBudget) +
                       " one preview render may make; bring the light nearer the layer or turn Resize "
                       "Layer off"},
                  {"width", bounds.width},
                  {"height", bounds.height},
                  {"pixelBudget", pixelBudget}});
    return false;
}

Status PreviewServer::Impl::renderAt(const Effect &effect, RenderSettings settings, RenderResult &result,
                                     std::chrono::duration<double, std::milli> &scaling, bool &hidden) {
    if (settings.downsample == 1) {
        Status status = effect.render(input, settings, result);
        hidden = status && fullSizeCheck.hidden(result, input.width, input.height);
        return status;
    }
    WorldImage layer;
    const auto asked = std::chrono::steady_clock::now();
    Status scaled = proxies.proxy(settings.downsample, layer);
    scaling = std::chrono::steady_clock::now() - asked;
    if (!scaled)
        return scaled;
    settings.fullWidth = input.width;
    settings.fullHeight = input.height;
    const HiddenShadowCheck check(layer); // the proxy's own pixels
    WorldResult rendered;
    if (Status status = effect.render(std::move(layer), settings, rendered); !status)
        return status;
    hidden = check.hidden(rendered, input.width, input.height, settings.downsample);
    result.image = rgbaOf(rendered.image);
    result.originX = rendered.originX;
    result.originY = rendered.originY;
    return {};
}

bool PreviewServer::Impl::admit(RenderGate::Admission &admission, httplib::Response &res) const {
    switch (admission.refusal) {
    case RenderGate::Refusal::None:
        return true;
    case RenderGate::Refusal::Superseded:
        sendError(res, 409, "superseded by a newer request");
        return false;
    case RenderGate::Refusal::Busy:
        res.set_header("Retry-After", "1");
        sendError(res, 503, "the preview is busy with other renders; try again in a moment");
        return false;
    }
    return false;
}

void PreviewServer::Impl::routes() {
    http.set_payload_max_length(maxRequestBytes);
    http.set_default_headers(securityHeaders);
    // httplib's default sets SO_REUSEPORT, which lets a second server bind
    // the same port and share its requests; allow only a quick rebind after
    // a restart.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    // Only this page may talk to the server: a request for another host name
    // (a rebound DNS name) or a write from another origin is refused.
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (!allowedHost(req)) {
            sendError(res, 403, "requests must be addressed to 127.0.0.1 or localhost");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST") {
            if (!allowedOrigin(req)) {
                sendError(res, 403, "requests from other pages are refused");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                sendError(res, 415, "the request body must be sent as application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            sendError(res, res.status, res.status == 404 ? "not found" : "the request failed");
    });
    http.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
            std::string message = "internal error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                message += std::string(": ") + e.what();
            } catch (...) {
            }
            sendError(res, 500, message);
        });

    http.Get("/api/controls", [this](const httplib::Request &, httplib::Response &res) {
        sendJson(res, 200, controlsDocument(start ? *start : *prototype));
    });
    http.Post("/api/controls", [this](const httplib::Request &req, httplib::Response &res) {
        json body;
        if (!parseBody(req, res, body))
            return;
        if (auto effect = effectFor(body, res))
            sendJson(res, 200, controlsDocument(*effect));
    });
    http.Post("/api/render",
              [this](const httplib::Request &req, httplib::Response &res) { handleRender(req, res); });
    http.Post("/api/save",
              [this](const httplib::Request &req, httplib::Response &res) { handleSave(req, res); });
    http.Get("/api/layer", [this](const httplib::Request &, httplib::Response &res) { handleLayer(res); });
    http.Post("/api/command",
              [this](const httplib::Request &req, httplib::Response &res) { handleCommand(req, res); });

    // Anything else is one of the embedded files or nothing: no request path
    // is ever looked up on disk.
    http.Get(R"(/.*)", [](const httplib::Request &req, httplib::Response &res) {
        const EmbeddedAsset *asset = findAsset(req.path == "/" ? "/index.html" : req.path);
        if (!asset) {
            sendError(res, 404, "not found");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(reinterpret_cast<const char *>(asset->data), asset->size,
                        std::string(asset->contentType));
    });
}

void PreviewServer::Impl::handleRender(const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!parseBody(req, res, body))
        return;
    int downsample = 1;
    if (const auto it = body.find("downsample"); it != body.end()) {
        if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > maxDownsample) {
            sendError(res, 400,
                      "\"downsample\" must be a whole number from 1 to " + std::to_string(maxDownsample));
            return;
        }
        downsample = static_cast<int>(it->get<int64_t>());
    }
    uint64_t seq = 0;
    // A proxy is shown once and at once: its pixels as they are (RGBA rows)
    // cost neither an encoding here nor a decoding in the page.
    bool raw = false;
    if (const auto it = body.find("encoding"); it != body.end()) {
        if (!it->is_string() || (*it != "png" && *it != "rgba")) {
            sendError(res, 400, "\"encoding\" must be \"png\" or \"rgba\"");
            return;
        }
        raw = *it == "rgba";
    }
    if (const auto it = body.find("seq"); it != body.end()) {
        if (!it->is_number_unsigned()) {
            sendError(res, 400, "\"seq\" must be a whole number of at least 0");
            return;
        }
        seq = it->get<uint64_t>();
    }
    std::string client;
    if (const auto it = body.find("client"); it != body.end()) {
        if (!it->is_string() || it->get<std::string>().size() > maxClientIdLength) {
            sendError(res, 400,
                      "\"client\" must be a text of at most " + std::to_string(maxClientIdLength) +
                          " characters");
            return;
        }
        client = it->get<std::string>();
    }
    auto effect = effectFor(body, res);
    if (!effect || !inImageSpace(*effect, res))
        return;
    RenderSettings settings;
    settings.downsample = downsample;
    if (!withinBudget(*effect, settings, res))
        return;

    auto admission = gate.enter(client, seq);
    if (!admit(admission, res))
        return;
    const auto started = std::chrono::steady_clock::now();
    RenderResult result;
    std::chrono::duration<double, std::milli> scaling{0};
    bool hidden = false;
    if (Status status = renderAt(*effect, settings, result, scaling, hidden); !status) {
        sendError(res, 500, status.message.empty() ? "the render failed" : status.message);
        return;
    }

    forDisplay(result.image);
    std::vector<uint8_t> png;
    std::string error;
    if (!raw && !encodeFastPng(result.image, png, error)) {
        sendError(res, 500, error);
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Origin-X", std::to_string(result.originX));
    res.set_header("X-Origin-Y", std::to_string(result.originY));
    res.set_header("X-Width", std::to_string(result.image.width));
    res.set_header("X-Height", std::to_string(result.image.height));
    res.set_header("X-Downsample", std::to_string(downsample));
    res.set_header("X-Seq", std::to_string(seq));
    res.set_header("X-Shadow-Hidden", hidden ? "true" : "false");
    // The page sizes its proxy frames by how long the server took for the
    // render and its encoding; scaling the layer for a factor's first proxy
    // is said apart, since later proxies at that factor do not pay it.
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    res.set_header("Server-Timing", "render;dur=" + std::to_string(took.count() - scaling.count()) +
                                        ", scale;dur=" + std::to_string(scaling.count()));
    if (raw)
        res.set_content(reinterpret_cast<const char *>(result.image.rgba.data()), result.image.rgba.size(),
                        "application/octet-stream");
    else
        res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
}

void PreviewServer::Impl::handleSave(const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!parseBody(req, res, body))
        return;
    std::string name, path;
    if (!nameFrom(body, defaultSaveName(options.inputPath), name, res))
        return;
    if (Status status = savePathFor(options.inputPath, name, path); !status) {
        sendError(res, 400, status.message);
        return;
    }
    bool replace = false;
    if (const auto it = body.find("replace"); it != body.end()) {
        if (!it->is_boolean()) {
            sendError(res, 400, "\"replace\" must be true or false");
            return;
        }
        replace = it->get<bool>();
    }
    auto effect = effectFor(body, res);
    if (!effect || !inImageSpace(*effect, res) || !withinBudget(*effect, {}, res))
        return;
    // Asked before the render, so that the page can ask the user; a file
    // that comes meanwhile is kept by the write itself.
    const auto exists = [&path] {
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    };
    if (!replace && exists()) {
        sendExists(res, name);
        return;
    }
    auto admission = gate.enter({}, 0);
    if (!admit(admission, res))
        return;
    RenderResult result;
    if (Status status = effect->render(input, {}, result); !status) {
        sendError(res, 500, status.message.empty() ? "the render failed" : status.message);
        return;
    }
    const int32_t width = result.image.width, height = result.image.height;
    std::vector<std::string> notes;
    if (resizeControl >= 0 && fullSizeCheck.hidden(result, input.width, input.height))
        notes.push_back(hiddenShadowNote(controlKey(prototype->controls()[size_t(resizeControl)])));
    const SaveTarget target{path, replace ? Existing::Replace : Existing::Keep, input.width, input.height,
                            &options.metadata};
    if (Status status = saveRender(std::move(result), target, notes); !status) {
        if (!replace && exists()) // it came while the render ran
            sendExists(res, name);
        else
            sendError(res, 500, status.message);
        return;
    }
    sendJson(res, 200,
             json{{"path", path}, {"name", name}, {"width", width}, {"height", height}, {"notes", notes}});
}

void PreviewServer::Impl::handleLayer(httplib::Response &res) {
    std::lock_guard lock(layerPngMutex);
    if (layerPng.empty()) {
        // The page shows the layer at its size on screen: beyond a few
        // megapixels it gets the layer scaled down, as a proxy is.
        const double pixels = double(input.width) * double(input.height);
        const int factor = std::max(1, int(std::ceil(std::sqrt(pixels / maxLayerViewPixels))));
        Image scaled;
        const Image *shown = &input;
        if (factor > 1) {
            WorldImage proxy;
            if (Status status = proxies.proxy(factor, proxy); !status) {
                sendError(res, 500, status.message);
                return;
            }
            scaled = rgbaOf(proxy);
            shown = &scaled;
        }
        if (!display.empty()) {
            if (shown == &input) {
                scaled = input; // the input itself renders and saves as it is
                shown = &scaled;
            }
            forDisplay(scaled);
        }
        std::vector<uint8_t> png;
        std::string error;
        if (!encodeFastPng(*shown, png, error)) {
            sendError(res, 500, error);
            return;
        }
        layerPng.assign(png.begin(), png.end());
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(layerPng, "image/png");
}

void PreviewServer::Impl::handleCommand(const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!parseBody(req, res, body))
        return;
    std::string name, path;
    if (!nameFrom(body, defaultSaveName(options.inputPath), name, res))
        return;
    // A name that Save would refuse does not name the output either.
    if (!savePathFor(options.inputPath, name, path))
        savePathFor(options.inputPath, defaultSaveName(options.inputPath), path);
    auto effect = effectFor(body, res);
    if (!effect)
        return;
    const std::string arguments =
        effectArguments(*effect, *prototype, input.width, input.height) +
        (options.colorsInImageSpace ? std::string(" ") + kColorsInImageSpaceOption : "");
    sendJson(res, 200,
             json{{"command", renderCommand(options.commandName, options.inputPath, path, arguments)},
                  {"previewCommand", previewCommand(options.commandName, options.inputPath, arguments)}});
}

PreviewServer::PreviewServer(std::unique_ptr<Effect> effect, Image input, PreviewOptions options,
                             std::unique_ptr<Effect> start)
    : impl_(
          std::make_unique<Impl>(std::move(effect), std::move(input), std::move(options), std::move(start))) {
    impl_->routes();
}

PreviewServer::~PreviewServer() {
    stop();
}

Status PreviewServer::start(int port) {
    Impl &impl = *impl_;
    if (impl.thread.joinable())
        return Status::error(1, "the preview server is already running");
    if (port < 0 || port > 65535)
        return Status::error(1, "port must be from 0 to 65535");
    if (port == 0)
        impl.port = impl.http.bind_to_any_port("127.0.0.1");
    else
        impl.port = impl.http.bind_to_port("127.0.0.1", port) ? port : -1;
    if (impl.port <= 0) {
        std::string message = "cannot listen on 127.0.0.1";
        if (port != 0)
            message.append(":").append(std::to_string(port));
        return Status::error(1, message);
    }
    if (std::string error; !impl.http.prepareToListen(error))
        return Status::error(1, "cannot listen on 127.0.0.1:" + std::to_string(impl.port) + ": " + error);
    const std::string portText = std::to_string(impl.port);
    impl.hostNames[0] = std::string("127.0.0.1:").append(portText);
    impl.hostNames[1] = std::string("localhost:").append(portText);

    impl.listenReturned = false;
    impl.thread = std::thread([&impl] {
        impl.http.listen_after_bind();
        impl.listenReturned = true;
    });
    // stop() only takes effect once the server runs, so wait for that.
    for (int i = 0; i < 5000 && !impl.http.is_running() && !impl.listenReturned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!impl.http.is_running()) {
        impl.http.stop();
        impl.thread.join();
        return Status::error(1, "the preview server did not start");
    }
    return {};
}

void PreviewServer::stop() {
    if (!impl_ || !impl_->thread.joinable())
        return;
    impl_->http.stop();
    impl_->thread.join();
}

int PreviewServer::port() const {
    return impl_->port;
}

std::string PreviewServer::address() const {
    return std::string("http://").append(impl_->hostNames[0]).append("/");
}

std::string PreviewServer::savePath() const {
    std::string path;
    savePathFor(impl_->options.inputPath, defaultSaveName(impl_->options.inputPath), path);
    return path;
}

uint64_t PreviewServer::renderPixelBudget() const {
    return impl_->pixelBudget;
}

} // namespace penumbrascope::cli::preview
