// test_pixel_ops.h - real pixel behaviour for the recording host's hooks,
// so that a render through it produces real output.
//
//   RecordingHost host;
//   TestWorld input(8, 6), output(8, 6);
//   InstallPixelOps(host, Sampler::Bilinear);  // fill, copy, sample, blur, over
//   host.hooks.iteratePixels = RecordingHost::iterateThreads(4);
//
// Worlds are straight-alpha Pixel8. Every operation clips to the worlds it
// writes; positions outside a world sample as transparent black.
#pragma once

#include "host_interface.h"
#include "recording_host.h"

#include <cstdint>
#include <vector>

// An image in memory that the module sees as a PixelWorld.
class TestWorld {
  public:
    TestWorld(int32_t width, int32_t height);
    TestWorld(const TestWorld &) = delete;
    TestWorld &operator=(const TestWorld &) = delete;

    PixelWorld &world() { return world_; }
    Pixel8 &at(int32_t x, int32_t y) { return pixels_[static_cast<size_t>(y) * world_.width + x]; }
    const std::vector<Pixel8> &pixels() const { return pixels_; }
    std::vector<uint8_t> bytes() const; // alpha, red, green, blue per pixel
    void fill(Pixel8 value);

  private:
    std::vector<Pixel8> pixels_;
    PixelWorld world_{};
};

enum class Sampler { Nearest, Bilinear };

// Installs FillWorld, CopyWorld, SampleSubpixel, TransferRect (over) and a
// box BlurPass over real pixels. NewWorld / DisposeWorld are the recording
// host's own; IteratePixels is left for the test to choose.
void InstallPixelOps(RecordingHost &host, Sampler sampler);
