// penumbrascope/host.hpp - load an effect module and render images with it.
//
// Usage:
//   penumbrascope::Status st;
//   auto module = penumbrascope::Module::load("penumbrascope.so", {}, st);
//   if (!module) { report(st.message); }
//   auto effect = module->createEffect(0, st);
//   effect->setValue(effect->findControl("Opacity"), 0.8);     // stored units
//   penumbrascope::RenderResult result;
//   st = effect->render(image, {}, result);
//
// Conventions
// - Errors: nothing here throws, except std::bad_alloc where noted. Every
//   fallible call returns a Status (or fills one) whose message is fit to
//   show a user. Inside the host, the module's interface and the pixel
//   services speak the interface's int32 codes (0 success, ERR_*, the host's
//   own); they become a Status here, at the layer's edge, with the message
//   the failed command recorded. The layers beside and below keep their own
//   (image I/O: bool and a message; platform: nothing fails) and a caller
//   converts where it meets them.
// - Images are 8-bit straight-alpha RGBA, rows packed top to bottom.
// - A WorldImage holds pixels in the host's own layout instead (A, R, G, B
//   bytes, rows rowBytes() apart). A caller that can write or read that
//   layout directly (a decoder, an encoder) renders with it and no pixel is
//   converted or copied on the way in or out: the layer becomes the
//   module's layer as it is, and the output the module drew is handed back.
//   argbFromRgba and rgbaFromArgb convert one run of pixels, for codecs
//   that work row by row.
// - Control values are in the units the module stores: a percentage slider
//   holds a fraction (0.5 shows as 50%), "Projection Distance" holds 0..100.
//   Points are in the input layer's pixels; until one is set, a point's value
//   is its declared default read as percent of the layer's width and height.
// - A Module may be shared by several threads; one Effect may render on
//   several threads at once (render is const), but setValue must not run
//   concurrently with other calls on the same Effect.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace penumbrascope {

struct Status {
    int32_t code = 0; // 0 success; otherwise the module's or host's code
    std::string message;

    bool ok() const { return code == 0; }
    explicit operator bool() const { return ok(); }
    static Status error(int32_t code, std::string message) { return {code, std::move(message)}; }
};

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba; // width * height * 4 bytes, R G B A
};

enum class ControlType { Slider, Checkbox, Color, Point, Popup };

struct Color {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Color &) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point &) const = default;
};

// Slider: double; Checkbox: bool; Popup: int (choice counted from 1);
// Color: Color; Point: Point.
using ControlValue = std::variant<double, bool, int, Color, Point>;

// An 8-bit straight-alpha image in the host's pixel layout: four bytes per
// pixel in the order A, R, G, B; row y starts at row(y), rowBytes() after row
// y - 1 (a multiple of 64 bytes, at least width * 4; the bytes after the
// last pixel of a row belong to nobody). A new image's pixels hold anything:
// the maker writes every pixel. Move-only; empty when default-made or moved
// from.
class WorldImage {
  public:
    WorldImage();
    ~WorldImage();
    WorldImage(WorldImage &&other) noexcept;
    WorldImage &operator=(WorldImage &&other) noexcept;
    WorldImage(const WorldImage &) = delete;
    WorldImage &operator=(const WorldImage &) = delete;

    // A width x height image (both above 0), or an error when the size is
    // not above 0, its bytes would pass `maxBytes`, or memory runs out;
    // `image` is left empty then.
    static Status make(int32_t width, int32_t height, WorldImage &image, uint64_t maxBytes = 8ull << 30);

    bool empty() const { return data_ == nullptr; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t rowBytes() const { return rowBytes_; }
    uint8_t *row(int32_t y) { return data_ + static_cast<size_t>(y) * rowBytes_; }
    const uint8_t *row(int32_t y) const { return data_ + static_cast<size_t>(y) * rowBytes_; }

    struct Impl;
    explicit WorldImage(std::unique_ptr<Impl> impl);
    Impl *impl() { return impl_.get(); } // null when empty
    const Impl *impl() const { return impl_.get(); }

  private:
    void refresh(); // copies the view fields from impl_
    std::unique_ptr<Impl> impl_;
    uint8_t *data_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    size_t rowBytes_ = 0;
};

// The proxy at 1/factor that a render with that downsample makes of `layer`
// (averaged in premultiplied space, ceil(width / factor) x ceil(height /
// factor)), on `threads` threads (0: all cores), for rendering with
// RenderSettings::fullWidth and fullHeight set to the layer's size.
Status downscaleLayer(const Image &layer, int factor, int threads, WorldImage &proxy);

// The pixel memory of large images a render has finished with is kept, a
// few blocks of it, for the next render: fresh memory costs the system a
// page fault per 4 KiB. A program that will not render again soon (a tool
// that has rendered its one frame and goes on to encode it) gives that
// memory back with this. Thread-safe; renders may go on at the same time.
void releaseKeptMemory();

// `pixels` pixels from R, G, B, A order into A, R, G, B order, and back. The
// two ranges do not overlap, or are the same range.
void argbFromRgba(const uint8_t *rgba, uint8_t *argb, size_t pixels);
void rgbaFromArgb(const uint8_t *argb, uint8_t *rgba, size_t pixels);

struct ControlInfo {
    int index = 0; // the parameter slot (1..)
    ControlType type = ControlType::Slider;
    std::string name;                    // display name as the string table gives it (may be " ")
    std::string label;                   // checkbox label
    double validMin = 0, validMax = 0;   // sliders
    double sliderMin = 0, sliderMax = 0; // sliders
    int precision = 0;
    bool percent = false;             // slider shown as a percentage
    std::vector<std::string> choices; // popup
    ControlValue defaultValue;        // a point's default is in percent of the layer
    bool enabled = true;              // uiFlags bit 0x20 clear
    bool supervised = false;          // changes send CmdParamChanged
};

// The name a control goes by (the one Effect::findControl takes): its name,
// or its checkbox label when the name is blank and the label is not.
const std::string &controlName(const ControlInfo &control);

struct RenderSettings {
    int downsample = 1; // render a proxy at 1/N of the size
    int threads = 0;    // 0: all cores
    // Called with a fraction 0..1 from the rendering thread(s); may be empty.
    std::function<void(double)> progress;
    // Set (both above 0) when the layer handed to render is already the
    // proxy at 1/downsample that downscaleLayer made from a layer of this
    // size: the render takes it as it is instead of scaling it again, so a
    // caller that renders many proxies of one layer scales it once per
    // factor. bounds ignores these and takes the full size.
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
};

struct RenderResult {
    Image image;
    // Where the input's top-left pixel lies in `image`, in image pixels.
    int32_t originX = 0;
    int32_t originY = 0;
};

// The output a render would make, without making it.
struct OutputBounds {
    int32_t width = 0;
    int32_t height = 0;
    // Where the input's top-left pixel lies in the output.
    int32_t originX = 0;
    int32_t originY = 0;
};

struct WorldResult {
    WorldImage image;
    // Where the input's top-left pixel lies in `image`, in image pixels.
    int32_t originX = 0;
    int32_t originY = 0;
};

struct EffectInfo {
    std::string displayName; // the text after "=" of the registered key
    std::string matchName;
    std::string category;
    std::string entryPointName;
};

struct ModuleOptions {
    std::string stringsFile;             // optional translations, key=text lines
    uint64_t maxWorldBytes = 8ull << 30; // cap on one pixel world
};

class Effect;

class Module : public std::enable_shared_from_this<Module> {
  public:
    // Loads the module, registers its effects and runs global setup.
    // Returns null and fills `status` on failure.
    static std::shared_ptr<Module> load(const std::string &path, const ModuleOptions &options,
                                        Status &status);
    ~Module(); // global teardown, then unload
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::vector<EffectInfo> &effects() const;
    // The about text with "#{cr}" shown as line breaks.
    Status about(std::string &text) const;
    // The texts of the string tables the module has open, each with its key,
    // in table order: translated when a strings file was given, with their
    // tokens ("#{cr}", "%s") as the table holds them, so that "key=text"
    // lines of them make a strings file.
    struct KeyedText {
        std::string key;
        std::string text;
    };
    std::vector<KeyedText> texts() const;
    // Runs parameter setup and the first control-state update. The effect
    // keeps the module loaded.
    std::unique_ptr<Effect> createEffect(size_t effectIndex, Status &status);

    struct Impl;
    explicit Module(std::unique_ptr<Impl> impl);
    Impl &impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

class Effect {
  public:
    ~Effect();
    Effect(const Effect &) = delete;
    Effect &operator=(const Effect &) = delete;
    // An independent copy with the same values (for rendering while the
    // original is being edited).
    std::unique_ptr<Effect> clone() const;

    // Current declarations with enabled states as the module last set them.
    const std::vector<ControlInfo> &controls() const;
    // Index into controls() of the control with that display name (or its
    // checkbox label when the name is blank), or -1.
    int findControl(std::string_view name) const;

    // Range- and type-checked; an out-of-range value is an error naming the
    // range. Sends CmdParamChanged for supervised controls.
    Status setValue(int control, const ControlValue &value);
    // Back to the declared default, as if never set (isSet is false again);
    // CmdParamChanged for supervised controls, as setValue sends.
    Status resetValue(int control);
    ControlValue value(int control) const;
    bool isSet(int control) const; // false while the declared default holds

    // The size and origin that render would give a layer of width x height
    // with the current values and settings (at 1/N for a proxy): the
    // module's output-bounds command alone, with no pixels. Thread-safe.
    Status bounds(int32_t width, int32_t height, const RenderSettings &settings, OutputBounds &bounds) const;

    // CmdFrameSetup then CmdRender on `input`. Thread-safe (const).
    Status render(const Image &input, const RenderSettings &settings, RenderResult &result) const;
    // The same, for a caller that no longer needs the pixels: input.rgba is
    // released as soon as the render has taken them in, so they are not held
    // through it (an input refused before that keeps them). Width and height
    // are kept.
    Status render(Image &&input, const RenderSettings &settings, RenderResult &result) const;
    // The same on a layer in the host's layout, with the output in it: no
    // pixel is converted or copied. The layer is taken whenever the render
    // starts (it is empty afterwards, its pixels given back as soon as the
    // render is done with them); an empty layer or bad settings are refused
    // before that and leave it as it was.
    Status render(WorldImage &&layer, const RenderSettings &settings, WorldResult &result) const;
    // The same on a layer the caller keeps: it is only read, never changed,
    // so several renders (a shot's frames of one still) may share it at once
    // with no copy of its pixels each.
    Status render(const WorldImage &layer, const RenderSettings &settings, WorldResult &result) const;

    struct Impl;
    explicit Effect(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

// "#{cr}" tokens become line breaks.
std::string displayText(std::string_view text);

} // namespace penumbrascope
