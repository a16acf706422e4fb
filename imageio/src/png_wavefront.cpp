// png_wavefront.cpp - bands of columns, one worker each, every band a row
// behind the one to its left; a counter per band says how many rows it has
// finished.
#include "png_wavefront.hpp"

#include "penumbrascope/platform/parallel.hpp"
#include "penumbrascope/platform/pixel_order.hpp"
#include "png_unfilter.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace penumbrascope::imageio {
namespace {

// Narrower bands would spend more on waiting than on unfiltering. With the
// rows' pages faulted in beforehand the work is the unfiltering alone, and
// a 4K layer's seven bands of 512 pixels or more took 5.5 ms against 8 ms
// with four; more bands than this would stall more when a thread is held up.
constexpr uint32_t kMinBandPixels = 512;
constexpr int kMaxBands = 8;

struct alignas(64) RowsDone {
    std::atomic<uint32_t> rows{0};
};

class Wavefront {
  public:
    Wavefront(uint8_t *filtered, uint32_t width, uint32_t height, const PixelRows &rows, uint32_t bands)
        : filtered_(filtered), width_(width), height_(height), rows_(rows), bands_(bands),
          done_(std::make_unique<RowsDone[]>(bands)), zeros_(size_t{width} * 4, 0) {}

    // Unfilters band `band` of every row, each row once the band to the left
    // has finished it.
    void run(uint32_t band) {
        const size_t first = size_t{width_} * band / bands_;
        const size_t end = size_t{width_} * (band + 1) / bands_;
        const size_t stride = size_t{width_} * 4 + 1;
        for (uint32_t y = 0; y < height_; ++y) {
            if (band > 0) {
                waitFor(done_[band - 1].rows, y);
            }
            uint8_t *in = filtered_ + size_t{y} * stride;
            if (rows_.order == PixelOrder::Argb) {
                platform::argbRowFromRgba(in + 1 + first * 4, in + 1 + first * 4, end - first);
            }
            const uint8_t *above = y == 0 ? zeros_.data() : rows_.row(static_cast<int32_t>(y) - 1);
            unfilterPngPixels(in[0], in + 1, above, first, end, rows_.row(static_cast<int32_t>(y)));
            done_[band].rows.store(y + 1, std::memory_order_release);
            done_[band].rows.notify_one();
        }
    }

  private:
    // Until `rows` is past `y`: a short spin (the band to the left is
    // usually just finishing the row), then a wait that gives the core up.
    static void waitFor(const std::atomic<uint32_t> &rows, uint32_t y) {
        for (int spin = 0; spin < 256; ++spin) {
            if (rows.load(std::memory_order_acquire) > y) {
                return;
            }
        }
        for (uint32_t seen = rows.load(std::memory_order_acquire); seen <= y;
             seen = rows.load(std::memory_order_acquire)) {
            rows.wait(seen, std::memory_order_acquire);
        }
    }

    uint8_t *filtered_;
    uint32_t width_, height_;
    const PixelRows &rows_;
    uint32_t bands_;
    std::unique_ptr<RowsDone[]> done_;
    std::vector<uint8_t> zeros_; // the row above the first
};

} // namespace

void unfilterRgbaRows(uint8_t *filtered, uint32_t width, uint32_t height, const PixelRows &rows,
                      int threads) {
    const auto bands = static_cast<uint32_t>(std::clamp<int64_t>(
        std::min<int64_t>({platform::threadCount(threads), kMaxBands, width / kMinBandPixels}), 1, width));
    Wavefront wave(filtered, width, height, rows, bands);
    // Bands are taken in order, so every band's left neighbour has started
    // before it and runs on; with fewer workers than bands a worker runs
    // the next band once its own is done.
    platform::runTakenInOrder(static_cast<int>(bands), bands,
                              [&wave](int64_t band) { wave.run(static_cast<uint32_t>(band)); });
}

} // namespace penumbrascope::imageio
