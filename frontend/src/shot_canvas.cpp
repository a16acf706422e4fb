// shot_canvas.cpp - the union of a shot's frame bounds and a render placed
// in it.
#include "penumbrascope/frontend/shot_canvas.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace penumbrascope::cli {

bool outputGrew(const OutputBounds &b, int64_t layerWidth, int64_t layerHeight, int downsample) {
    const int64_t d = std::max(downsample, 1);
    auto sameSide = [d](int64_t got, int64_t side) { return got == side / d || got == (side + d - 1) / d; };
    return b.originX != 0 || b.originY != 0 || !sameSide(b.width, layerWidth) ||
           !sameSide(b.height, layerHeight);
}

bool letsOutputGrow(const Effect &effect, size_t control) {
    constexpr int32_t probeSide = 100;
    if (control >= effect.controls().size() || effect.controls()[control].type != ControlType::Checkbox) {
        return false;
    }
    const std::unique_ptr<Effect> probe = effect.clone();
    if (!probe || !probe->setValue(static_cast<int>(control), true)) {
        return false;
    }
    OutputBounds bounds;
    if (!probe->bounds(probeSide, probeSide, {}, bounds)) {
        return false;
    }
    return outputGrew(bounds, probeSide, probeSide);
}

bool outputCutByCap(const OutputBounds &b, int64_t layerWidth, int64_t layerHeight, int downsample) {
    return outputGrew(b, layerWidth, layerHeight, downsample) &&
           (b.width >= kModuleSideCap || b.height >= kModuleSideCap);
}

void CanvasUnion::add(const OutputBounds &b, bool grew) {
    grown_ = grown_ || grew;
    const int64_t left = -int64_t(b.originX), top = -int64_t(b.originY);
    const int64_t right = left + b.width, bottom = top + b.height;
    if (!any_) {
        left_ = left, top_ = top, right_ = right, bottom_ = bottom;
        any_ = true;
    } else {
        left_ = std::min(left_, left), top_ = std::min(top_, top);
        right_ = std::max(right_, right), bottom_ = std::max(bottom_, bottom);
    }
}

bool CanvasUnion::canvas(int64_t maxSide, uint64_t maxPixels, Canvas &canvas, std::string &error) const {
    const int64_t w = right_ - left_, h = bottom_ - top_;
    if (!any_ || w <= 0 || h <= 0) {
        error = "the shot has no frame whose size is known";
        return false;
    }
    if (w > maxSide || h > maxSide || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > maxPixels) {
        error = "the shot's frames together need a canvas of " + std::to_string(w) + " x " +
                std::to_string(h) + " pixels, more than the limit of " + std::to_string(maxSide) +
                " a side and " + std::to_string(maxPixels) + " in all";
        return false;
    }
    canvas = {static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(-left_),
              static_cast<int32_t>(-top_)};
    return true;
}

bool roundCanvasUp(Canvas &canvas, int32_t multiple, int64_t maxSide, uint64_t maxPixels,
                   std::string &error) {
    if (multiple < 1) {
        error = "the canvas multiple must be at least 1";
        return false;
    }
    auto up = [multiple](int64_t side) { return (side + multiple - 1) / multiple * multiple; };
    const int64_t w = up(canvas.width), h = up(canvas.height);
    if (w > maxSide || h > maxSide || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > maxPixels) {
        error = "a canvas of " + std::to_string(canvas.width) + " x " + std::to_string(canvas.height) +
                " rounded up to a multiple of " + std::to_string(multiple) + " (" + std::to_string(w) +
                " x " + std::to_string(h) + ") is more than the limit of " + std::to_string(maxSide) +
                " a side and " + std::to_string(maxPixels) + " in all";
        return false;
    }
    canvas.width = static_cast<int32_t>(w);
    canvas.height = static_cast<int32_t>(h);
    return true;
}

namespace {

// Where a render of `width` x `height` at `originX`, `originY` starts in
// `canvas`; false with a message when it does not fit.
bool placeIn(const Canvas &canvas, int32_t width, int32_t height, int32_t originX, int32_t originY,
             int64_t &x, int64_t &y, std::string &error) {
    x = int64_t(canvas.originX) - originX;
    y = int64_t(canvas.originY) - originY;
    if (x < 0 || y < 0 || x + width > canvas.width || y + height > canvas.height) {
        error = "the render (" + std::to_string(width) + " x " + std::to_string(height) +
                ") does not fit the shot's canvas of " + std::to_string(canvas.width) + " x " +
                std::to_string(canvas.height);
        return false;
    }
    return true;
}

} // namespace

bool placeOnCanvas(WorldResult &result, const Canvas &canvas, std::string &error) {
    const WorldImage &frame = result.image;
    int64_t x = 0, y = 0; // the render's top-left in the canvas
    if (!placeIn(canvas, frame.width(), frame.height(), result.originX, result.originY, x, y, error)) {
        return false;
    }
    if (x == 0 && y == 0 && frame.width() == canvas.width && frame.height() == canvas.height) {
        return true; // already the canvas
    }
    WorldImage placed;
    if (const Status st = WorldImage::make(canvas.width, canvas.height, placed); !st) {
        error = st.message;
        return false;
    }
    // All zeros is transparent in the world's A, R, G, B order too.
    const size_t rowBytes = static_cast<size_t>(frame.width()) * 4;
    for (int32_t row = 0; row < canvas.height; ++row) {
        std::memset(placed.row(row), 0, static_cast<size_t>(canvas.width) * 4);
    }
    for (int32_t row = 0; row < frame.height(); ++row) {
        std::memcpy(placed.row(static_cast<int32_t>(y) + row) + static_cast<size_t>(x) * 4, frame.row(row),
                    rowBytes);
    }
    result.image = std::move(placed);
    result.originX = canvas.originX;
    result.originY = canvas.originY;
    return true;
}

} // namespace penumbrascope::cli
