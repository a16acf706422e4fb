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
#include "frame_layers.hpp"
#include "proxy_cache.hpp"
#include "render_gate.hpp"
#include "save_render.hpp"
#include "shot_job.hpp"
#include "shot_keys_json.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <penumbrascope/frontend/frame_list.hpp>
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
#include <optional>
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
// The page's first proxy has about this many pixels (its PROXY_PIXELS):
// the factor a shot's frames are scaled to ahead, from the start.
constexpr double firstProxyPixels = 300'000;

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

// An image in packed RGBA rows in the host's layout.
Status worldOf(const Image &image, WorldImage &out) {
    if (Status status = WorldImage::make(image.width, image.height, out); !status)
        return status;
    for (int32_t y = 0; y < image.height; ++y)
        argbFromRgba(&image.rgba[size_t(y) * size_t(image.width) * 4u], out.row(y), size_t(image.width));
    return {};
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
    std::shared_ptr<const PreviewShot> shot; // null for a single image
    std::unique_ptr<FrameLayers> layers;     // a shot's layers when each frame has a file
    std::atomic<int> prefetchedFactor{0};    // the proxy factor the layers are scaled to ahead
    ShotJobs jobs;                           // "Render shot"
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
          gate(options.renderSlots, options.renderQueue), proxies(input), shot(options.shot),
          http(options.connections),
          colors(TypedColors::forInput(options.metadata.iccProfile, options.colorsInImageSpace)),
          fullSizeCheck(input) {
        for (size_t i = 0; i < prototype->controls().size() && resizeControl < 0; ++i)
            if (letsOutputGrow(*prototype, i))
                resizeControl = static_cast<int>(i);
        if (shot && shot->inputFrames)
            openFrameLayers();
        std::string error; // a profile that cannot be used shows the pixels as they are, as viewers do
        if (!options.metadata.iccProfile.empty() &&
            (!imageio::ColorProfile::open(options.metadata.iccProfile, display, error) || display.isSrgb())) {
            display = {};
        }
    }

    // The shot's frame files, read ahead in the background from the start
    // and scaled to the page's first proxy factor; the first readable
    // frame, read already, is kept as it is.
    void openFrameLayers() {
        std::vector<FrameFile> files;
        files.reserve(shot->frames.size());
        for (int64_t frame : shot->frames)
            files.push_back({frame, framePath(shot->pattern, frame)});
        layers =
            std::make_unique<FrameLayers>(std::move(files), imageio::ReadOptions{}, options.frameCacheBytes);
        for (size_t i = 0; i < shot->frames.size(); ++i) {
            if (shot->sizes[i].first == input.width && shot->sizes[i].second == input.height) {
                layers->keep(shot->frames[i], {input, options.metadata});
                break;
            }
        }
        const int factor =
            int(std::ceil(std::sqrt(double(input.width) * double(input.height) / firstProxyPixels)));
        prefetchedFactor = factor > 1 ? factor : 0;
        layers->prefetch(prefetchedFactor, shot->frames.front());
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

    // A clone of the prototype with the request's "values" applied, but for
    // the controls `keys` animate, or null with a 400 already sent.
    std::unique_ptr<Effect> effectFor(const json &body, httplib::Response &res,
                                      const RequestKeys *keys = nullptr) const {
        auto effect = prototype->clone();
        if (!effect) {
            sendError(res, 500, "could not copy the effect");
            return nullptr;
        }
        if (const auto values = body.find("values"); values != body.end()) {
            json given = *values;
            if (keys && given.is_object())
                for (const KeyedOption &keyed : keys->options)
                    given.erase(controlKey(prototype->controls()[size_t(keyed.control)]));
            if (Status status = applyValues(*effect, given); !status) {
                sendError(res, 400, status.message);
                return nullptr;
            }
        }
        return effect;
    }

    // The frame a request names in "frame", or the shot's first (0 for a
    // single image); false with a 400 sent.
    bool frameFrom(const json &body, int64_t &frame, httplib::Response &res) const {
        frame = shot ? shot->frames.front() : 0;
        const auto it = body.find("frame");
        if (it == body.end())
            return true;
        if (!shot) {
            sendError(res, 400, "\"frame\": the preview shows a single image, not a shot");
            return false;
        }
        if (!it->is_number_integer() ||
            !std::binary_search(shot->frames.begin(), shot->frames.end(), it->get<int64_t>())) {
            sendError(res, 400,
                      "\"frame\" must be a frame of the shot (" + frameListText(shot->frames) + ")");
            return false;
        }
        frame = it->get<int64_t>();
        return true;
    }

    // The request's "replace" (false when absent); false with a 400 sent.
    static bool replaceFrom(const json &body, bool &replace, httplib::Response &res) {
        const auto it = body.find("replace");
        if (it == body.end())
            return true;
        if (!it->is_boolean()) {
            sendError(res, 400, "\"replace\" must be true or false");
            return false;
        }
        replace = it->get<bool>();
        return true;
    }

    // The request's "keys" (none when absent); false with a 400 sent.
    bool keysFrom(const json &body, RequestKeys &keys, httplib::Response &res) const {
        const Interpolation mode =
            shot && shot->interpolate == "smooth" ? Interpolation::Smooth : Interpolation::Linear;
        const auto it = body.find("keys");
        if (it == body.end()) {
            keys = RequestKeys{};
            keys.keys.animation.setInterpolation(mode);
            return true;
        }
        if (Status status = keysFromRequest(*prototype, *it, mode, keys); !status) {
            sendError(res, 400, status.message);
            return false;
        }
        return true;
    }

    // `base` at frame `frame` on a layer of `width` x `height`: the keys'
    // values set as the tool sets them for that frame. Null with a 400 sent.
    std::unique_ptr<Effect> atFrame(std::unique_ptr<Effect> base, const ShotKeys &keys, int64_t frame,
                                    int32_t width, int32_t height, httplib::Response &res) const {
        std::unique_ptr<Effect> copy;
        std::vector<std::string> notes; // the page has no values waiting for the layer
        std::string error;
        if (!effectForFrame(*base, EffectSettings{}, keys, frame, width, height, copy, notes, error)) {
            sendError(res, 400, "frame " + std::to_string(frame) + ": " + error);
            return nullptr;
        }
        return copy ? std::move(copy) : std::move(base);
    }

    // The canvas every frame of the shot shares when its frames grow (none
    // when they do not), from `base` and `keys` at each frame, as the tool
    // places its frames; false with a 400 sent.
    bool shotCanvas(const Effect &base, const ShotKeys &keys, std::optional<Canvas> &canvas,
                    httplib::Response &res) const {
        canvas.reset();
        if (!shot)
            return true;
        CanvasUnion all;
        std::map<std::pair<int32_t, int32_t>, OutputBounds> known; // without keys, one per size
        for (size_t i = 0; i < shot->frames.size(); ++i) {
            const auto [width, height] = shot->sizes[i];
            if (width <= 0 || height <= 0)
                continue; // it fails when it is asked for
            OutputBounds bounds;
            if (auto k = known.find(shot->sizes[i]); keys.empty() && k != known.end()) {
                bounds = k->second;
            } else {
                std::unique_ptr<Effect> copy;
                std::vector<std::string> notes;
                std::string error;
                const Effect *at = effectForFrame(base, EffectSettings{}, keys, shot->frames[i], width,
                                                  height, copy, notes, error);
                if (!at) {
                    sendError(res, 400, "frame " + std::to_string(shot->frames[i]) + ": " + error);
                    return false;
                }
                if (Status status = at->bounds(width, height, {}, bounds); !status) {
                    sendError(res, 500, status.message.empty() ? "the output bounds failed" : status.message);
                    return false;
                }
                known[shot->sizes[i]] = bounds;
            }
            all.add(bounds, outputGrew(bounds, width, height));
        }
        if (!all.grown())
            return true;
        Canvas union_;
        std::string error;
        if (!all.canvas(kModuleSideCap, imageio::ReadOptions{}.maxPixels, union_, error)) {
            sendError(res, 400, error);
            return false;
        }
        canvas = union_;
        return true;
    }

    json shotDocument(const Effect &base, const ShotKeys &keys, httplib::Response &res, bool &ok) const {
        ok = true;
        if (!shot)
            return nullptr;
        std::optional<Canvas> canvas;
        if (!shotCanvas(base, keys, canvas, res)) {
            ok = false;
            return nullptr;
        }
        json document{{"frames", shot->frames},
                      {"fps", shot->fps},
                      {"interpolate", shot->interpolate},
                      {"input", std::filesystem::path(shot->input).filename().string()},
                      {"canvas", nullptr}};
        if (canvas)
            document["canvas"] = json{{"x", -canvas->originX},
                                      {"y", -canvas->originY},
                                      {"width", canvas->width},
                                      {"height", canvas->height}};
        return document;
    }

    json controlsDocument(const Effect &effect, const ShotKeys &keys, httplib::Response &res,
                          bool &ok) const {
        json document{
            {"layer", {{"width", input.width}, {"height", input.height}}},
            {"input", std::filesystem::path(options.inputPath).filename().string()},
            {"saveName", defaultSaveName(options.inputPath)},
            {"pixelBudget", pixelBudget},
            {"controls", controlsToJson(effect, input.width, input.height)},
            {"shot", shotDocument(effect, keys, res, ok)},
            {"keys", keysToJson(*prototype, keys, input.width, input.height)},
        };
        if (shot)
            document["shotName"] = defaultShotName(options.inputPath);
        // What the page says when a render's X-Shadow-Hidden is true, and
        // the control its button turns on.
        if (resizeControl >= 0) {
            const std::string key = controlKey(prototype->controls()[size_t(resizeControl)]);
            document["hiddenShadow"] = {{"note", hiddenShadowNote(key)}, {"control", key}};
        }
        return document;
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
    bool withinBudget(const Effect &effect, const RenderSettings &settings, int32_t width, int32_t height,
                      httplib::Response &res) const;
    // A render slot, or false with an answer sent (409 superseded, 503 busy).
    bool admit(RenderGate::Admission &admission, httplib::Response &res) const;

    // A frame's layer as the render takes it: at full size, or as a proxy
    // from the caches of scaled layers (`proxy` then holds it).
    struct FrameLayer {
        const Image *full = nullptr; // at full size
        FrameLayers::Shared kept;    // holds `full` for a shot's frame file
        WorldImage proxy;            // at 1/downsample
        int32_t width = 0, height = 0;
    };
    // Frame `frame`'s layer at 1/downsample; `scaling` receives the time
    // spent getting it. False with the tool's line for the frame.
    Status frameLayer(int64_t frame, int downsample, FrameLayer &layer,
                      std::chrono::duration<double, std::milli> &scaling);
    // Renders `layer`; at full size, placed on `canvas` when there is one, as
    // the tool places a shot's frames. `hidden` receives whether the layer
    // hid the whole shadow.
    Status renderAt(const Effect &effect, RenderSettings settings, FrameLayer &layer,
                    const std::optional<Canvas> &canvas, RenderResult &result, bool &hidden);

    void routes();
    void handleRender(const httplib::Request &req, httplib::Response &res);
    void handleSave(const httplib::Request &req, httplib::Response &res);
    void handleCommand(const httplib::Request &req, httplib::Response &res);
    void handleShotRender(const httplib::Request &req, httplib::Response &res);
    void handleShotProgress(const httplib::Request &req, httplib::Response &res);
    // The command lines of a whole shot for a request's values, keys and
    // name: the render's words and the preview's. With `strictName` a name
    // that cannot hold the shot's frames is an error, else the default
    // name stands for it. False with an answer sent.
    struct ShotLine {
        std::string output;
        std::vector<std::string> render, preview;
    };
    bool shotLine(const json &body, ShotLine &line, httplib::Response &res, bool strictName = false) const;
    void handleLayer(const httplib::Request &req, httplib::Response &res);
    // The "before" view of a shot's frame that has a file of its own.
    void handleFrameLayer(int64_t frame, httplib::Response &res);
};

bool PreviewServer::Impl::withinBudget(const Effect &effect, const RenderSettings &settings, int32_t width,
                                       int32_t height, httplib::Response &res) const {
    OutputBounds bounds;
    if (Status status = effect.bounds(width, height, settings, bounds); !status) {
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

Status PreviewServer::Impl::frameLayer(int64_t frame, int downsample, FrameLayer &layer,
                                       std::chrono::duration<double, std::milli> &scaling) {
    const auto asked = std::chrono::steady_clock::now();
    Status status;
    if (!layers) {
        layer.full = &input;
        layer.width = input.width, layer.height = input.height;
        if (downsample > 1)
            status = proxies.proxy(downsample, layer.proxy);
    } else if (downsample == 1) {
        status = layers->layer(frame, layer.kept);
        if (status) {
            layer.full = &layer.kept->image;
            layer.width = layer.full->width, layer.height = layer.full->height;
        }
    } else {
        // The first proxy at a factor sets every frame scaling to it, nearest
        // this one first, for the scrub or playback that follows.
        if (prefetchedFactor.exchange(downsample) != downsample)
            layers->prefetch(downsample, frame);
        status = layers->proxy(frame, downsample, layer.proxy, layer.width, layer.height);
    }
    scaling = std::chrono::steady_clock::now() - asked;
    return status;
}

Status PreviewServer::Impl::renderAt(const Effect &effect, RenderSettings settings, FrameLayer &layer,
                                     const std::optional<Canvas> &canvas, RenderResult &result,
                                     bool &hidden) {
    if (settings.downsample == 1 && !canvas) {
        Status status = effect.render(*layer.full, settings, result);
        hidden = status && (layer.full == &input ? fullSizeCheck : HiddenShadowCheck(*layer.full))
                               .hidden(result, layer.width, layer.height);
        return status;
    }
    WorldImage world;
    if (settings.downsample == 1) {
        if (Status status = worldOf(*layer.full, world); !status)
            return status;
    } else {
        world = std::move(layer.proxy);
        settings.fullWidth = layer.width;
        settings.fullHeight = layer.height;
    }
    const HiddenShadowCheck check(world); // the pixels rendered
    WorldResult rendered;
    if (Status status = effect.render(std::move(world), settings, rendered); !status)
        return status;
    hidden = check.hidden(rendered, layer.width, layer.height, settings.downsample);
    if (settings.downsample == 1 && canvas) {
        std::string error;
        if (!placeOnCanvas(rendered, *canvas, error))
            return Status::error(1, error);
    }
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
        bool ok = true;
        const ShotKeys none;
        json document = controlsDocument(start ? *start : *prototype, shot ? shot->keys : none, res, ok);
        if (ok)
            sendJson(res, 200, document);
    });
    http.Post("/api/controls", [this](const httplib::Request &req, httplib::Response &res) {
        json body;
        RequestKeys keys;
        if (!parseBody(req, res, body) || !keysFrom(body, keys, res))
            return;
        bool ok = true;
        auto effect = effectFor(body, res, &keys);
        if (effect && body.contains("frame")) {
            // The controls as they stand at that frame: a keyed one's value
            // is its value there, for the page to show between keys.
            int64_t frame = 0;
            if (!frameFrom(body, frame, res))
                return;
            const auto at = std::lower_bound(shot->frames.begin(), shot->frames.end(), frame);
            const auto [width, height] = shot->sizes[size_t(at - shot->frames.begin())];
            effect = atFrame(std::move(effect), keys.keys, frame, width, height, res);
        }
        if (effect) {
            json document = controlsDocument(*effect, keys.keys, res, ok);
            if (ok)
                sendJson(res, 200, document);
        }
    });
    http.Post("/api/render",
              [this](const httplib::Request &req, httplib::Response &res) { handleRender(req, res); });
    http.Post("/api/save",
              [this](const httplib::Request &req, httplib::Response &res) { handleSave(req, res); });
    http.Get("/api/layer",
             [this](const httplib::Request &req, httplib::Response &res) { handleLayer(req, res); });
    http.Post("/api/command",
              [this](const httplib::Request &req, httplib::Response &res) { handleCommand(req, res); });

    http.Post("/api/shot/render",
              [this](const httplib::Request &req, httplib::Response &res) { handleShotRender(req, res); });
    http.Get(R"(/api/shot/render/(\d+))",
             [this](const httplib::Request &req, httplib::Response &res) { handleShotProgress(req, res); });
    http.Post(R"(/api/shot/render/(\d+)/cancel)",
              [this](const httplib::Request &req, httplib::Response &res) {
                  if (!jobs.cancel(req.matches[1]))
                      sendError(res, 404, "no such job");
                  else
                      sendJson(res, 200, json::object());
              });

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
    int64_t frame = 0;
    RequestKeys keys;
    if (!frameFrom(body, frame, res) || !keysFrom(body, keys, res))
        return;
    auto base = effectFor(body, res, &keys);
    if (!base)
        return;
    // At full size a shot's frame is placed on the canvas all its frames share.
    std::optional<Canvas> canvas;
    if (downsample == 1 && !shotCanvas(*base, keys.keys, canvas, res))
        return;
    const auto started = std::chrono::steady_clock::now();
    FrameLayer layer;
    std::chrono::duration<double, std::milli> scaling{0};
    if (Status status = frameLayer(frame, downsample, layer, scaling); !status) {
        sendError(res, layers ? 400 : 500, status.message);
        return;
    }
    auto effect = atFrame(std::move(base), keys.keys, frame, layer.width, layer.height, res);
    if (!effect || !inImageSpace(*effect, res))
        return;
    RenderSettings settings;
    settings.downsample = downsample;
    if (!withinBudget(*effect, settings, layer.width, layer.height, res))
        return;

    auto admission = gate.enter(client, seq);
    if (!admit(admission, res))
        return;
    RenderResult result;
    bool hidden = false;
    if (Status status = renderAt(*effect, settings, layer, canvas, result, hidden); !status) {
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
    res.set_header("X-Frame", std::to_string(frame));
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
    int64_t frame = 0;
    RequestKeys keys;
    if (!frameFrom(body, frame, res) || !keysFrom(body, keys, res))
        return;
    bool replace = false;
    if (!replaceFrom(body, replace, res))
        return;
    auto base = effectFor(body, res, &keys);
    if (!base)
        return;
    FrameLayer layer;
    std::chrono::duration<double, std::milli> scaling{0};
    if (Status status = frameLayer(frame, 1, layer, scaling); !status) {
        sendError(res, 400, status.message);
        return;
    }
    auto effect = atFrame(std::move(base), keys.keys, frame, layer.width, layer.height, res);
    if (!effect || !inImageSpace(*effect, res) || !withinBudget(*effect, {}, layer.width, layer.height, res))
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
    if (Status status = effect->render(*layer.full, {}, result); !status) {
        sendError(res, 500, status.message.empty() ? "the render failed" : status.message);
        return;
    }
    const int32_t width = result.image.width, height = result.image.height;
    std::vector<std::string> notes;
    if (resizeControl >= 0 && (layer.full == &input ? fullSizeCheck : HiddenShadowCheck(*layer.full))
                                  .hidden(result, layer.width, layer.height))
        notes.push_back(hiddenShadowNote(controlKey(prototype->controls()[size_t(resizeControl)])));
    const SaveTarget target{path, replace ? Existing::Replace : Existing::Keep, layer.width, layer.height,
                            layer.kept ? &layer.kept->metadata : &options.metadata};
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

void PreviewServer::Impl::handleLayer(const httplib::Request &req, httplib::Response &res) {
    if (req.has_param("frame")) {
        const std::string text = req.get_param_value("frame");
        int64_t frame = -1;
        if (!shot || !parseFrameNumber(text, frame) ||
            !std::binary_search(shot->frames.begin(), shot->frames.end(), frame)) {
            sendError(res, 400,
                      "\"frame\" must be a frame of the shot" +
                          (shot ? " (" + frameListText(shot->frames) + ")" : std::string()));
            return;
        }
        if (layers && frame != shot->frames.front()) {
            handleFrameLayer(frame, res);
            return;
        }
    }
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

void PreviewServer::Impl::handleFrameLayer(int64_t frame, httplib::Response &res) {
    FrameLayers::Shared layer;
    if (Status status = layers->layer(frame, layer); !status) {
        sendError(res, 400, status.message);
        return;
    }
    const Image &full = layer->image;
    const double pixels = double(full.width) * double(full.height);
    const int factor = std::max(1, int(std::ceil(std::sqrt(pixels / maxLayerViewPixels))));
    Image shown;
    if (factor > 1) {
        WorldImage proxy;
        int32_t width = 0, height = 0;
        if (Status status = layers->proxy(frame, factor, proxy, width, height); !status) {
            sendError(res, 500, status.message);
            return;
        }
        shown = rgbaOf(proxy);
    } else {
        shown = full;
    }
    forDisplay(shown);
    std::vector<uint8_t> png;
    std::string error;
    if (!encodeFastPng(shown, png, error)) {
        sendError(res, 500, error);
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
}

void PreviewServer::Impl::handleCommand(const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!parseBody(req, res, body))
        return;
    if (shot) {
        ShotLine line;
        if (shotLine(body, line, res))
            sendJson(
                res, 200,
                json{{"command", commandText(line.render)}, {"previewCommand", commandText(line.preview)}});
        return;
    }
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

void PreviewServer::Impl::handleShotRender(const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!parseBody(req, res, body))
        return;
    if (!shot) {
        sendError(res, 400,
                  "the preview shows a single image; open a shot (a frame field in INPUT, or --frames) "
                  "to render one");
        return;
    }
    if (options.toolPath.empty()) {
        sendError(res, 500, "the tool that renders shots was not found beside the preview");
        return;
    }
    ShotLine line;
    if (!shotLine(body, line, res, true))
        return;
    FramePattern pattern;
    std::string error;
    if (!parseFramePattern(line.output, pattern, error)) {
        sendError(res, 400, error);
        return;
    }
    bool replace = false;
    if (!replaceFrom(body, replace, res))
        return;
    std::vector<std::string> outputs;
    outputs.reserve(shot->frames.size());
    size_t existing = 0;
    for (int64_t frame : shot->frames) {
        outputs.push_back(framePath(pattern, frame));
        std::error_code ec;
        existing += std::filesystem::symlink_status(outputs.back(), ec).type() !=
                    std::filesystem::file_type::not_found;
    }
    // As Save does, the page asks before frames already there are replaced.
    const std::string name = std::filesystem::path(line.output).filename().string();
    if (existing > 0 && !replace) {
        sendJson(res, 409,
                 json{{"error", std::to_string(existing) + (existing == 1 ? " frame of " : " frames of ") +
                                    name + " already exist"},
                      {"exists", true},
                      {"name", name}});
        return;
    }
    // The words shown, but for the tool's name, which is its path here.
    std::vector<std::string> words = line.render;
    words[0] = options.toolPath;
    std::string id;
    switch (jobs.start(words, std::move(outputs), line.output, id, error)) {
    case ShotJobs::Started::Yes:
        sendJson(res, 202, json{{"job", id}, {"command", commandText(line.render)}});
        return;
    case ShotJobs::Started::Busy:
        sendJson(res, 409,
                 json{{"error", "a shot is being rendered already; wait for it or cancel it"}, {"job", id}});
        return;
    case ShotJobs::Started::Failed:
        sendError(res, 500, error);
        return;
    }
}

void PreviewServer::Impl::handleShotProgress(const httplib::Request &req, httplib::Response &res) {
    ShotJobs::Progress progress;
    if (!jobs.progress(req.matches[1], progress)) {
        sendError(res, 404, "no such job");
        return;
    }
    json answer{{"state", progress.state},
                {"done", progress.done},
                {"total", progress.total},
                {"output", progress.output}};
    if (!progress.message.empty())
        answer["message"] = progress.message;
    sendJson(res, 200, answer);
}

bool PreviewServer::Impl::shotLine(const json &body, ShotLine &line, httplib::Response &res,
                                   bool strictName) const {
    std::string name;
    if (!nameFrom(body, defaultShotName(options.inputPath), name, res))
        return false;
    if (Status status = shotPathFor(options.inputPath, name, shot->frames, line.output); !status) {
        if (strictName) {
            sendError(res, 400, status.message);
            return false;
        }
        // A name "Render shot" would refuse does not name the output either.
        shotPathFor(options.inputPath, defaultShotName(options.inputPath), shot->frames, line.output);
    }
    RequestKeys keys;
    if (!keysFrom(body, keys, res))
        return false;
    auto effect = effectFor(body, res, &keys);
    if (!effect)
        return false;
    std::vector<std::optional<std::string>> keyframes(prototype->controls().size());
    for (const KeyedOption &keyed : keys.options)
        keyframes[size_t(keyed.control)] = keyed.text;
    std::vector<std::string> words =
        joinedEffectWords(*effect, *prototype, input.width, input.height, keyframes);
    if (shot->interpolate != "linear")
        words.push_back("--interpolate=" + shot->interpolate);
    if (options.colorsInImageSpace)
        words.push_back(kColorsInImageSpaceOption);
    const std::string frames = frameListText(shot->frames);
    line.render = shotRenderWords(options.commandName, shot->input, line.output, frames, words);
    if (shot->fps != 24)
        words.push_back("--fps=" + std::to_string(shot->fps));
    line.preview =
        shotPreviewWords(options.commandName, shot->input,
                         shot->framesGiven ? std::optional<std::string>(frames) : std::nullopt, words);
    return true;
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
