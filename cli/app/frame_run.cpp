// frame_run.cpp - one frame through the tool: read the layer and its
// metadata, set the values that depend on its size, render it with the
// effect, trim it when asked, write the result with the metadata atomically
// or to standard output, and say where the layer landed.
//
// The layer is decoded straight into a world in the host's own layout and
// the output encoded straight from the world the render hands back, so no
// pixel is converted or copied between the codecs and the render; the
// encoder streams the file into the temporary output as it makes it.
#include "frame_run.hpp"

#include "frame_check.hpp"
#include "penumbrascope/cli/frame_record.hpp"
#include "penumbrascope/cli/progress_bar.hpp"
#include "penumbrascope/cli/trim.hpp"
#include "penumbrascope/frontend/exit_codes.hpp"
#include "penumbrascope/frontend/hidden_shadow.hpp"
#include "penumbrascope/frontend/image_output.hpp"
#include "penumbrascope/frontend/messages.hpp"
#include "penumbrascope/frontend/option_names.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"
#include "penumbrascope/frontend/typed_colors.hpp"
#include "penumbrascope/imageio/image_format.hpp"
#include "penumbrascope/imageio/image_header.hpp"
#include "penumbrascope/platform/threads.hpp"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include <sys/stat.h>

namespace penumbrascope::cli {
namespace {

// The same file, through whatever links lead to either name.
bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

class Stopwatch {
  public:
    // "12.3 ms" since the start.
    std::string elapsed() const {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start_;
        return formatNumber(std::round(ms.count() * 10) / 10) + " ms";
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The format named by a regular file's first bytes, or empty.
std::string signatureFormat(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    uint8_t head[16] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const auto format = imageio::formatFromSignature(head, got);
    return format ? std::string(imageio::formatName(*format)) + ", " : "";
}

// Counts the layer's fully transparent and its semi-transparent pixels.
void countAlpha(const WorldImage &layer, uint64_t &clear, uint64_t &partial) {
    clear = partial = 0;
    for (int32_t y = 0; y < layer.height(); ++y) {
        const uint8_t *row = layer.row(y); // A, R, G, B
        for (int32_t x = 0; x < layer.width(); ++x) {
            const uint8_t alpha = row[static_cast<size_t>(x) * 4];
            clear += alpha == 0;
            partial += alpha != 0 && alpha != 255;
        }
    }
}

// What -v tells about a layer: its format, size and transparency.
std::string layerDescription(const std::string &path, const WorldImage &layer) {
    uint64_t clear = 0, partial = 0;
    countAlpha(layer, clear, partial);
    const double pixels = static_cast<double>(layer.width()) * layer.height();
    auto percent = [&](uint64_t n) { return formatNumber(std::round(n / pixels * 1000) / 10) + " %"; };
    std::string text =
        signatureFormat(path) + std::to_string(layer.width()) + " x " + std::to_string(layer.height());
    if (clear == 0 && partial == 0) {
        return text + ", opaque everywhere";
    }
    return text + ", " + percent(clear) + " transparent, " + percent(partial) + " semi-transparent";
}

// How messages name INPUT and OUTPUT: "-" is a standard stream.
std::string inputName(const std::string &path) {
    return path == kStandardStream ? "standard input" : path;
}
std::string outputName(const std::string &path) {
    return path == kStandardStream ? "standard output" : path;
}

// Decodes into `layer`, made by the reader once it knows the size.
imageio::PixelAllocator worldAllocator(WorldImage &layer) {
    return [&layer](int32_t width, int32_t height, imageio::PixelRows &rows, std::string &error) {
        if (const Status st = WorldImage::make(width, height, layer); !st) {
            error = st.message;
            return false;
        }
        rows = {layer.row(0), layer.rowBytes(), width, height, imageio::PixelOrder::Argb};
        return true;
    };
}

bool decodeLayer(const FrameJob &job, const RunPlan &plan, WorldImage &layer, imageio::Metadata &metadata) {
    const Stopwatch clock;
    imageio::ReadResult input;
    std::string error;
    const std::string path = job.input == kStandardStream ? "/dev/stdin" : job.input;
    const bool read = job.bytes
                          ? imageio::readImageMemory(job.bytes->data(), job.bytes->size(), plan.read,
                                                     worldAllocator(layer), input, error)
                          : imageio::readImageFile(path, plan.read, worldAllocator(layer), input, error);
    if (!read) {
        if (error.find("over the limit") != std::string::npos ||
            error.find("larger than the limit") != std::string::npos) {
            error += " (see --max-pixels)";
        }
        fail(kExitFailure, inputName(job.input) + ": " + error);
        return false;
    }
    if (!job.bytes && input.pages > 1 && sameFile(path, job.output)) {
        fail(kExitFailure, job.output + ": is the input, whose " + std::to_string(input.pages) +
                               " pages the output cannot keep; write to another file");
        return false;
    }
    if (!plan.quiet) {
        for (const std::string &text : input.notes) {
            note(inputName(job.input), text);
        }
    }
    metadata = std::move(input.metadata);
    if (plan.verbose) {
        // The time first: the layer's description is -v's work, not the read's.
        const std::string took = clock.elapsed();
        detail("read " + inputName(job.input) + " in " + took + ": " + layerDescription(path, layer));
    }
    return true;
}

// The frame's layer: decoded into `layer`, or a shot's still INPUT, shared
// with the other frames. Null when it cannot be had.
const WorldImage *readLayer(const FrameJob &job, const RunPlan &plan, WorldImage &layer,
                            imageio::Metadata &metadata) {
    if (!plan.shot.still) {
        return decodeLayer(job, plan, layer, metadata) ? &layer : nullptr;
    }
    std::string error;
    auto decode = [&](WorldImage &still, imageio::Metadata &m) { return decodeLayer(job, plan, still, m); };
    const WorldImage *still = plan.shot.still->share(decode, metadata, error);
    if (still == nullptr && !error.empty()) {
        fail(kExitFailure, inputName(job.input) + ": " + error);
    }
    return still;
}

// The effect with the values and the frame's keys that wait for this
// layer's size set on a copy of it, or the effect itself when there are none.
const Effect *effectForLayer(const FrameJob &job, const RunPlan &plan, const Effect &effect, int32_t width,
                             int32_t height, std::unique_ptr<Effect> &sized, bool quiet = false) {
    if (!plan.layerValues.layerRelative() && plan.shot.keys.layerTracks.empty()) {
        return &effect;
    }
    sized = effect.clone();
    std::vector<std::string> notes;
    std::string error;
    if (!sized) {
        fail(kExitFailure, job.input + ": cannot copy the effect's settings");
        return nullptr;
    }
    if (!plan.layerValues.applyForLayer(*sized, width, height, notes, error)) {
        fail(kExitUsage, error);
        return nullptr;
    }
    if (!applyLayerKeys(plan.shot.keys.layerTracks, plan.shot.keys.animation.interpolation(), *sized,
                        job.frame, width, height, error)) {
        fail(kExitUsage, inputName(job.input) + ": " + error);
        return nullptr;
    }
    if (!plan.quiet && !quiet) {
        for (const std::string &text : notes) {
            note(job.input, text);
        }
    }
    return sized.get();
}

// Typed colours are sRGB: on an input with another colour profile the
// effect's colours (on a copy of it) and JPEG's background go into its
// space, with a note naming the options that changed.
const Effect *colorsForInput(const FrameJob &job, const RunPlan &plan, const Effect &effect,
                             const imageio::Metadata &metadata, std::unique_ptr<Effect> &converted,
                             uint8_t (&background)[3]) {
    std::copy(std::begin(plan.write.background), std::end(plan.write.background), background);
    const TypedColors colors = TypedColors::forInput(metadata.iccProfile, plan.colorsInImageSpace);
    if (!plan.quiet && !colors.problem().empty()) {
        note(inputName(job.input), colors.problem());
    }
    if (!colors.converts()) {
        return &effect;
    }
    converted = effect.clone();
    std::vector<std::string> changed;
    if (!converted) {
        fail(kExitFailure, inputName(job.input) + ": cannot copy the effect's settings");
        return nullptr;
    }
    if (const Status st = colors.convert(*converted, plan.optionControls, changed); !st) {
        fail(kExitFailure, inputName(job.input) + ": " + st.message);
        return nullptr;
    }
    if (job.format == imageio::Format::Jpeg) {
        const Color typed{background[0], background[1], background[2]};
        if (const Color c = colors.inImageSpace(typed); !(c == typed)) {
            background[0] = c.red, background[1] = c.green, background[2] = c.blue;
            changed.push_back("--background");
        }
    }
    if (!plan.quiet && !changed.empty()) {
        note(inputName(job.input), colors.note(changed));
    }
    return converted.get();
}

std::string numberText(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : "?";
}

std::string valueText(const ControlValue &value) {
    if (const double *d = std::get_if<double>(&value)) {
        return numberText(*d);
    }
    if (const bool *b = std::get_if<bool>(&value)) {
        return *b ? "on" : "off";
    }
    if (const int *i = std::get_if<int>(&value)) {
        return std::to_string(*i);
    }
    if (const Color *c = std::get_if<Color>(&value)) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c->red, c->green, c->blue);
        return text;
    }
    const Point &p = std::get<Point>(value);
    return numberText(p.x) + "," + numberText(p.y);
}

// What a shot's frame is made of, as its record holds it: the layer's size,
// the proxy scale, the canvas it is placed on, every control's value at
// this frame as given (by its place, which a translation does not change),
// whether typed colours are the image's own and, for the lossy formats,
// what the encoder does to the pixels.
std::string madeWith(const FrameJob &job, const RunPlan &plan, const Effect &effect, int32_t width,
                     int32_t height) {
    std::ostringstream text;
    text << "layer " << width << "x" << height << "; downsample " << plan.downsample << "; canvas ";
    if (plan.shot.canvas) {
        const Canvas &c = *plan.shot.canvas;
        text << c.width << "x" << c.height << " at " << c.originX << "," << c.originY;
    } else {
        text << "none";
    }
    text << "; controls";
    for (size_t i = 0; i < effect.controls().size(); ++i) {
        text << " " << i + 1 << "=" << valueText(effect.value(static_cast<int>(i)));
    }
    const imageio::WriteOptions &w = plan.write;
    if (job.format == imageio::Format::Jpeg) {
        text << "; jpeg " << w.jpegQuality << " on "
             << valueText(Color{w.background[0], w.background[1], w.background[2]});
    } else if (job.format == imageio::Format::WebP) {
        text << "; webp ";
        if (w.webpLossless) {
            text << "lossless";
        } else {
            text << w.webpQuality;
        }
    }
    if (plan.colorsInImageSpace) {
        text << "; colours in image space";
    }
    return text.str();
}

// Whether the encoder makes buffers of its own that the render's kept memory
// should make room for. Uncompressed TIFF is written from the output's own
// rows: there, giving back the kept memory with the pool's threads about
// costs more (about 5 ms for a 4K layer's) than the process's exit does.
bool encoderNeedsRoom(imageio::Format format, const imageio::WriteOptions &write) {
    return format != imageio::Format::Tiff || write.tiffCompression != imageio::TiffCompression::None;
}

// Renders `layer`, taken when it is the frame's own (`owned`), or only read.
bool renderLayer(const FrameJob &job, const RunPlan &plan, const Effect &effect, const WorldImage &layer,
                 WorldImage *owned, WorldResult &result) {
    const Stopwatch clock;
    RenderSettings settings;
    settings.threads = plan.threads;
    settings.downsample = plan.downsample;
    // A bar while the render runs (a shot's bar counts frames instead:
    // shot_run.cpp).
    const std::unique_ptr<ProgressBar> bar = terminalProgressBar(!plan.quiet && !plan.shot.sequence);
    if (bar) {
        settings.progress = [&bar](double fraction) { bar->update(fraction); };
    }
    // A frame's own layer is released once the render has taken it in.
    const Status rendered = owned != nullptr ? effect.render(std::move(*owned), settings, result)
                                             : effect.render(layer, settings, result);
    if (bar) {
        bar->finish();
    }
    if (!rendered) {
        fail(kExitFailure, inputName(job.input) + ": render failed: " + rendered.message);
        return false;
    }
    if (plan.verbose) {
        const int threads = platform::threadCount(plan.threads);
        detail("render in " + clock.elapsed() + ": " + std::to_string(result.image.width()) + " x " +
               std::to_string(result.image.height()) + ", the input's top-left at " +
               std::to_string(result.originX) + "," + std::to_string(result.originY) + ", up to " +
               std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
               (plan.downsample > 1 ? ", at 1/" + std::to_string(plan.downsample) + " of the size" : ""));
    }
    return true;
}

// The part of the output that is written: all of it, or with --trim its
// visible pixels (the origin moves with them). An output with no visible
// pixel keeps one.
struct Written {
    PixelRect rect;
    bool trimmed = false;
};

Written keptPart(const FrameJob &job, const RunPlan &plan, WorldResult &result) {
    const PixelRect all{0, 0, result.image.width(), result.image.height()};
    if (!plan.trim) {
        return {all, false};
    }
    PixelRect keep = visibleBounds(result.image);
    if (keep.width == 0) {
        keep = {0, 0, 1, 1};
        if (!plan.quiet) {
            note(job.output, "nothing is visible in the output; --trim keeps one transparent pixel");
        }
    }
    result.originX -= keep.left;
    result.originY -= keep.top;
    return {keep, keep != all};
}

// The output's pixels are encoded from the render's own memory, which the
// encoder may change as it goes: nothing reads them after the write.
bool writeResult(const FrameJob &job, const RunPlan &plan, WorldResult &result, const PixelRect &rect,
                 bool placed, imageio::Metadata &&metadata, const uint8_t (&background)[3],
                 const std::string &record) {
    const Stopwatch clock;
    // A shot's frame says what it was made with; any other output carries
    // no such claim over from its input.
    if (std::string xmp;
        record.empty() ? withoutFrameRecord(metadata.xmp, xmp) : withFrameRecord(metadata.xmp, record, xmp)) {
        metadata.xmp = std::move(xmp);
    }
    imageio::WriteOptions options = plan.write;
    std::copy(std::begin(background), std::end(background), options.background);
    options.position =
        storedPosition(placed, result.originX, result.originY, metadata.position, plan.downsample);
    metadata.position.reset();
    options.metadata = std::move(metadata);
    const imageio::PixelRows out{result.image.row(rect.top) + static_cast<size_t>(rect.left) * 4,
                                 result.image.rowBytes(), rect.width, rect.height, imageio::PixelOrder::Argb};
    std::vector<std::string> notes;
    std::string error;
    if (!writeImageConsuming(job.output, job.format, out, options, notes, error, plan.existing)) {
        fail(kExitFailure, error);
        return false;
    }
    if (plan.verbose) {
        detail("write " + outputName(job.output) + " in " + clock.elapsed());
    }
    if (!plan.quiet) {
        for (const std::string &text : notes) {
            note(outputName(job.output), text);
        }
    }
    // A shot's frames are summed up at its end instead.
    if (!plan.quiet && !plan.shot.sequence) {
        // When standard output holds the image, the result line goes with the notes.
        std::ostream &summary = job.output == kStandardStream ? std::cerr : std::cout;
        summary << printableText(outputName(job.output)) << ": " << out.width << " x " << out.height;
        if (placed) {
            summary << ", the input's top-left at " << result.originX << "," << result.originY;
        }
        summary << "\n";
    }
    return true;
}

} // namespace

int runFrame(const FrameJob &job, const RunPlan &plan, const Effect &effect) {
    // Sized up from the header where there is one to read first; an input
    // that is not a regular file (standard input among them, whatever file
    // may be called "-") is checked once it is decoded.
    imageio::ImageHeader header;
    std::string headerError;
    const bool checkedEarly = job.input != kStandardStream &&
                              imageio::readImageHeader(job.input, header, headerError) && header.width > 0 &&
                              header.height > 0 && header.width <= INT32_MAX && header.height <= INT32_MAX;
    std::unique_ptr<Effect> sized;
    const Effect *use = nullptr;
    if (checkedEarly) {
        use = effectForLayer(job, plan, effect, int32_t(header.width), int32_t(header.height), sized);
        if (use == nullptr) {
            return kExitUsage;
        }
        if (!checkFrame(job, plan, *use, header.width, header.height, header.bitsPerSample)) {
            return kExitFailure;
        }
    }
    WorldImage own;
    imageio::Metadata metadata;
    const WorldImage *read = readLayer(job, plan, own, metadata);
    if (read == nullptr) {
        return kExitFailure;
    }
    const WorldImage &layer = *read;
    // The decoded size decides when the header could not be read first, and
    // in case the header's size was not the layer's after all.
    if (!checkedEarly || uint32_t(layer.width()) != header.width ||
        uint32_t(layer.height()) != header.height) {
        use = effectForLayer(job, plan, effect, layer.width(), layer.height(), sized);
        if (use == nullptr) {
            return kExitUsage;
        }
        if (!checkFrame(job, plan, *use, uint32_t(layer.width()), uint32_t(layer.height()), 8)) {
            return kExitFailure;
        }
    }
    const int32_t width = layer.width(), height = layer.height();
    if (const StreamShot *stream = plan.shot.stream.get();
        stream && stream->width > 0 && (width != stream->width || height != stream->height)) {
        return fail(kExitFailure, inputName(job.input) + ": the frame is " + std::to_string(width) + " x " +
                                      std::to_string(height) + ", not " + std::to_string(stream->width) +
                                      " x " + std::to_string(stream->height) +
                                      " as the first: every frame of a stream has the first frame's size");
    }
    // The record holds the values as given, before the colours go into the
    // input's space (as --skip-existing reads them, from the header alone).
    const std::string record = plan.shot.sequence ? madeWith(job, plan, *use, width, height) : "";
    std::unique_ptr<Effect> converted;
    uint8_t background[3];
    use = colorsForInput(job, plan, *use, metadata, converted, background);
    if (use == nullptr) {
        return kExitFailure;
    }
    // An opaque layer covers its whole shadow unless the output grows: the
    // render then gives the input back unchanged, which is worth a word.
    const HiddenShadowCheck hiddenShadow(layer);
    WorldResult result;
    if (!renderLayer(job, plan, *use, layer, read == &own ? &own : nullptr, result)) {
        return kExitFailure;
    }
    if (!plan.shot.sequence && encoderNeedsRoom(job.format, plan.write)) {
        releaseKeptMemory(); // no render follows: the layer's memory goes back before the encode
    }
    const OutputBounds got{result.image.width(), result.image.height(), result.originX, result.originY};
    const bool grown = outputGrew(got, width, height, plan.downsample);
    if (!plan.quiet && hiddenShadow.hidden(result, width, height, plan.downsample)) {
        note(inputName(job.input), hiddenShadowNote("--resize-layer"));
    }
    bool placed = grown;
    if (plan.shot.canvas) {
        std::string error;
        if (!placeOnCanvas(result, *plan.shot.canvas, error)) {
            return fail(kExitFailure, job.input + ": " + error);
        }
        placed = true;
    } else if (grown && plan.canvasMultiple > 1) {
        // The grown output on a canvas rounded up to the multiple, at its own origin.
        Canvas canvas{result.image.width(), result.image.height(), result.originX, result.originY};
        std::string error;
        if (!roundCanvasUp(canvas, plan.canvasMultiple, kModuleSideCap, plan.read.maxPixels, error) ||
            !placeOnCanvas(result, canvas, error)) {
            return fail(kExitFailure, inputName(job.input) + ": " + error);
        }
    }
    const Written written = keptPart(job, plan, result);
    return writeResult(job, plan, result, written.rect, placed || written.trimmed, std::move(metadata),
                       background, record)
               ? kExitDone
               : kExitFailure;
}

Resume resumeFrame(const FrameJob &job, const RunPlan &plan, const Effect &effect) {
    std::error_code ec;
    if (!std::filesystem::exists(job.output, ec)) {
        return Resume::Render;
    }
    if (!plan.shot.sequence) {
        return Resume::Skip; // a single image: there is nothing to compare it with
    }
    // What this run would make of the frame, from its input's header...
    imageio::ImageHeader header;
    std::string error;
    if (!imageio::readImageHeader(job.input, header, error) || header.width == 0 || header.height == 0 ||
        header.width > INT32_MAX || header.height > INT32_MAX) {
        return Resume::RenderAgain; // it cannot be told without decoding: rendering tells
    }
    const auto width = static_cast<int32_t>(header.width), height = static_cast<int32_t>(header.height);
    std::unique_ptr<Effect> sized;
    const Effect *use = effectForLayer(job, plan, effect, width, height, sized, true);
    if (use == nullptr) {
        return Resume::Failed;
    }
    OutputBounds bounds;
    RenderSettings settings;
    settings.downsample = plan.downsample;
    if (plan.shot.canvas) {
        bounds.width = plan.shot.canvas->width;
        bounds.height = plan.shot.canvas->height;
    } else if (!use->bounds(width, height, settings, bounds)) {
        return Resume::Render;
    }
    // ... and what the file there is: a frame of that size, made with that.
    imageio::ImageHeader there;
    if (!imageio::readImageHeader(job.output, there, error) || there.width != uint32_t(bounds.width) ||
        there.height != uint32_t(bounds.height)) {
        return Resume::RenderAgain;
    }
    imageio::ReadOptions read = plan.read;
    read.keepMetadata = true;
    imageio::ReadResult existing;
    if (!imageio::readImageFile(job.output, read, existing, error) ||
        frameRecord(existing.metadata.xmp) != madeWith(job, plan, *use, width, height)) {
        return Resume::RenderAgain;
    }
    return Resume::Skip;
}

} // namespace penumbrascope::cli
