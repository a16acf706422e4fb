// filter.cpp - the module's controls as frei0r parameters, and the instance
// that renders one frame size with them.
//
// Each parameter is derived from a control as the module declares it, so a
// new control or range reaches every video tool without an edit here. A
// value is handed to the effect as soon as the host sets it: setting order
// never changes a render (a choice only enables other controls), and a
// refused value is reported where it was given.
#include "penumbrascope/frei0r/filter.hpp"

#include "penumbrascope/frontend/option_names.hpp"
#include "penumbrascope/frontend/shot_canvas.hpp"
#include "penumbrascope/frontend/value_parsing.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/platform/parallel.hpp"

#include <cmath>

namespace penumbrascope::frei0r {
namespace {

// The fraction of a slider's valid range that `value` lies at.
double sliderFraction(const ControlInfo &control, double value) {
    const double span = control.validMax - control.validMin;
    return span > 0 ? (value - control.validMin) / span : 0.0;
}

float colourFraction(uint8_t channel) {
    return static_cast<float>(channel) / 255.0f;
}

bool colourByte(float fraction, uint8_t &byte) {
    if (!std::isfinite(fraction)) {
        return false;
    }
    const float clamped = fraction < 0 ? 0.0f : fraction > 1 ? 1.0f : fraction;
    byte = static_cast<uint8_t>(std::lround(clamped * 255.0f));
    return true;
}

std::string rangeExplanation(const ControlInfo &control) {
    const double scale = cli::displayScale(control);
    const std::string unit = control.percent ? " %" : "";
    return "0 to 1 for " + cli::formatNumber(control.validMin * scale) + unit + " to " +
           cli::formatNumber(control.validMax * scale) + unit;
}

std::string choicesExplanation(const ControlInfo &control) {
    std::string text = "one of";
    for (size_t i = 0; i < control.choices.size(); ++i) {
        text += (i == 0 ? " " : ", ") + cli::valueText(control, static_cast<int>(i + 1));
    }
    return text;
}

std::vector<ParamInfo> paramsFor(const Effect &defaults) {
    std::vector<ParamInfo> params;
    const std::vector<ControlInfo> &controls = defaults.controls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlInfo &c = controls[i];
        const std::string &name = controlName(c);
        switch (c.type) {
        case ControlType::Color: {
            const Color rgb = std::get<Color>(c.defaultValue);
            params.push_back(
                {name, ParamType::Color, "the colour, red, green and blue from 0 to 1",
                 ColorValue{colourFraction(rgb.red), colourFraction(rgb.green), colourFraction(rgb.blue)},
                 i});
            break;
        }
        case ControlType::Slider:
            params.push_back({name, ParamType::Double, rangeExplanation(c),
                              sliderFraction(c, std::get<double>(c.defaultValue)), i});
            break;
        case ControlType::Point: {
            // A point's default is in percent of the layer.
            const Point at = std::get<Point>(c.defaultValue);
            params.push_back({name + " X", ParamType::Double,
                              "across the frame, as a fraction of its width (below 0 or above 1 lies "
                              "outside it)",
                              at.x / 100.0, i, 0});
            params.push_back({name + " Y", ParamType::Double,
                              "down the frame, as a fraction of its height (below 0 or above 1 lies "
                              "outside it)",
                              at.y / 100.0, i, 1});
            break;
        }
        case ControlType::Popup:
            params.push_back({name, ParamType::String, choicesExplanation(c),
                              cli::valueText(c, std::get<int>(c.defaultValue)), i});
            break;
        case ControlType::Checkbox:
            if (!cli::letsOutputGrow(defaults, i)) {
                params.push_back(
                    {name, ParamType::Bool, "on or off", std::get<bool>(c.defaultValue) ? 1.0 : 0.0, i});
            }
            break;
        }
    }
    return params;
}

// The last line of the about text: what the effect does.
std::string aboutLine(const Module &module) {
    std::string about;
    if (!module.about(about)) {
        return "";
    }
    const std::string text = displayText(about);
    size_t end = text.find_last_not_of("\n ");
    if (end == std::string::npos) {
        return "";
    }
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

std::string typeMismatch(const ParamInfo &param) {
    static const char *const kTypeNames[] = {"bool", "double", "color", "position", "string"};
    return param.name + ": the value is not a " + kTypeNames[static_cast<int>(param.type)];
}

} // namespace

std::shared_ptr<FilterParams> FilterParams::load(const std::string &path, Status &status) {
    std::shared_ptr<Module> module = Module::load(path, {}, status);
    if (!module) {
        return nullptr;
    }
    if (module->effects().empty()) {
        status = Status::error(-1, path + ": the module registers no effect");
        return nullptr;
    }
    std::unique_ptr<Effect> effect = module->createEffect(0, status);
    if (!effect) {
        return nullptr;
    }
    status = {};
    return std::make_shared<FilterParams>(std::move(module), std::move(effect));
}

FilterParams::FilterParams(std::shared_ptr<Module> module, std::unique_ptr<Effect> effect)
    : module_(std::move(module)), effect_(std::move(effect)) {
    params_ = paramsFor(*effect_);
    title_ = module_->effects().front().displayName;
    explanation_ = aboutLine(*module_);
}

FilterParams::~FilterParams() = default;

int FilterParams::find(std::string_view name) const {
    for (size_t i = 0; i < params_.size(); ++i) {
        if (params_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

uint64_t FilterParams::maxPixels() {
    return imageio::ReadOptions{}.maxPixels;
}

std::unique_ptr<Instance> FilterParams::createInstance(int32_t width, int32_t height, Status &status) const {
    if (width <= 0 || height <= 0) {
        status = Status::error(-1, "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels has no pixels");
        return nullptr;
    }
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels()) {
        status = Status::error(-1, "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                       " is over the limit of " + std::to_string(maxPixels()) + " pixels");
        return nullptr;
    }
    std::unique_ptr<Effect> effect;
    {
        const std::lock_guard<std::mutex> lock(cloneMutex_);
        effect = effect_->clone();
    }
    if (!effect) {
        status = Status::error(-1, "cannot copy the effect");
        return nullptr;
    }
    status = {};
    return std::unique_ptr<Instance>(new Instance(shared_from_this(), std::move(effect), width, height));
}

Instance::Instance(std::shared_ptr<const FilterParams> params, std::unique_ptr<Effect> effect, int32_t width,
                   int32_t height)
    : params_(std::move(params)), effect_(std::move(effect)), width_(width), height_(height) {
    for (const ParamInfo &p : params_->params()) {
        values_.push_back(p.defaultValue);
    }
}

Instance::~Instance() = default;

const ParamValue *Instance::get(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
        return nullptr;
    }
    return &values_[static_cast<size_t>(index)];
}

Status Instance::set(int index, const ParamValue &value) {
    const std::vector<ParamInfo> &params = params_->params();
    if (index < 0 || static_cast<size_t>(index) >= params.size()) {
        return Status::error(-1, "there is no parameter " + std::to_string(index));
    }
    const size_t i = static_cast<size_t>(index);
    const ParamInfo &param = params[i];
    if (values_[i] == value) {
        return {}; // hosts set every value before every frame
    }
    const ControlInfo &control = effect_->controls()[param.control];
    ControlValue converted;
    switch (param.type) {
    case ParamType::Bool:
    case ParamType::Double: {
        const double *d = std::get_if<double>(&value);
        if (d == nullptr) {
            return Status::error(-1, typeMismatch(param));
        }
        if (!std::isfinite(*d)) {
            return Status::error(-1, param.name + ": the value is not a number");
        }
        if (param.type == ParamType::Bool) {
            converted = *d >= 0.5; // frei0r's rule
        } else if (param.axis >= 0) {
            // The other coordinate as last set: the two make one point.
            const size_t other = param.axis == 0 ? i + 1 : i - 1;
            const double x = param.axis == 0 ? *d : std::get<double>(values_[other]);
            const double y = param.axis == 1 ? *d : std::get<double>(values_[other]);
            converted = Point{x * width_, y * height_};
        } else {
            converted = control.validMin + *d * (control.validMax - control.validMin);
        }
        break;
    }
    case ParamType::Color: {
        const ColorValue *c = std::get_if<ColorValue>(&value);
        if (c == nullptr) {
            return Status::error(-1, typeMismatch(param));
        }
        Color rgb;
        if (!colourByte(c->r, rgb.red) || !colourByte(c->g, rgb.green) || !colourByte(c->b, rgb.blue)) {
            return Status::error(-1, param.name + ": the colour is not a number");
        }
        converted = rgb;
        break;
    }
    case ParamType::String: {
        const std::string *text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return Status::error(-1, typeMismatch(param));
        }
        std::string error;
        if (!cli::parseControlValue(control, *text, converted, error)) {
            return Status::error(-1, param.name + ": " + error);
        }
        break;
    }
    case ParamType::Position:
        return Status::error(-1, typeMismatch(param));
    }
    if (Status st = effect_->setValue(static_cast<int>(param.control), converted); !st) {
        return Status::error(st.code, param.name + ": " + st.message);
    }
    values_[i] = value;
    return {};
}

Status Instance::update(const uint8_t *in, uint8_t *out) const {
    const size_t w = static_cast<size_t>(width_);
    WorldImage layer;
    if (Status st = WorldImage::make(width_, height_, layer); !st) {
        return st;
    }
    // The frame's rows change order on all cores, as the render's passes run.
    const int64_t grain = platform::rowGrain(width_);
    platform::parallelChunks(0, height_, grain, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            argbFromRgba(in + static_cast<size_t>(y) * w * 4, layer.row(static_cast<int32_t>(y)), w);
        }
    });
    WorldResult result;
    if (Status st = effect_->render(std::move(layer), {}, result); !st) {
        return st;
    }
    if (cli::outputGrew({result.image.width(), result.image.height(), result.originX, result.originY}, width_,
                        height_)) {
        return Status::error(-1, "the render made " + std::to_string(result.image.width()) + " x " +
                                     std::to_string(result.image.height()) + " pixels for a frame of " +
                                     std::to_string(width_) + " x " + std::to_string(height_));
    }
    platform::parallelChunks(0, height_, grain, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            rgbaFromArgb(result.image.row(static_cast<int32_t>(y)), out + static_cast<size_t>(y) * w * 4, w);
        }
    });
    return {};
}

} // namespace penumbrascope::frei0r
