// frame_driver.hpp - one frame through the real host and the real module,
// with every value a host could send: raw control values over their whole
// stored range, any downsample ratio, any output size and origin.
//
// The public Effect API range-checks values and offers only 1/N proxies, so
// this driver runs the commands itself with the host's own pieces (module
// loader, parameter store, operation tables, pixel services). It also
// watches the render: every NewWorld and DisposeWorld the module makes is
// counted, and the output world sits inside guard bytes that must survive.
//
//   auto driver = FrameDriver::create(module, status);
//   FrameRequest request = ...;
//   FrameResult result = driver->run(request);
#pragma once

#include "host_interface.h"
#include "penumbrascope/host.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace penumbrascope::reliability {

// Control values as the module reads them, with no range check.
struct RawControls {
    Pixel8 color{255, 0, 0, 0};
    Fixed opacity = FIXED_ONE / 2;
    Fixed lightX = 25 * FIXED_ONE, lightY = 25 * FIXED_ONE;
    Fixed distance = 10 * FIXED_ONE;
    Fixed softness = 0;
    int32_t mode = 1;
    Fixed influence = FIXED_ONE;
    int32_t shadowOnly = 0;
    int32_t resize = 0;
};

struct FrameRequest {
    int32_t width = 0, height = 0;
    std::vector<Pixel8> layer; // width * height, rows packed
    RawControls controls;
    Ratio downsampleX{1, 1}, downsampleY{1, 1};
    // false: the output's size and origin come from the output-bounds
    // command; true: these are used instead (the bounds command still runs).
    bool overrideOutput = false;
    int32_t outWidth = 0, outHeight = 0, originX = 0, originY = 0;
    int threads = 1;
    uint64_t maxWorldBytes = 64ull << 20; // the host's cap on one world, the output's too
    uint8_t junk = 0x5a;                  // the output's bytes before the render
};

struct FrameResult {
    int32_t boundsCode = 0;
    int32_t renderCode = 0;
    bool rendered = false; // the render command ran
    HostOutput bounds{};
    int32_t outWidth = 0, outHeight = 0, originX = 0, originY = 0;
    std::vector<Pixel8> output; // outWidth * outHeight after the render
    int64_t worldsMade = 0;     // successful NewWorld calls
    int64_t worldsGivenBack = 0;
    int64_t strayDisposes = 0; // DisposeWorld of a record that is not a live world
    int64_t worldsLeft = 0;    // made and never given back (the driver frees them)
    bool guardIntact = true;   // nothing written outside the output world
    std::string hostError;
};

class FrameDriver {
  public:
    // Runs parameter setup once to get the declared records.
    static std::unique_ptr<FrameDriver> create(std::shared_ptr<Module> module, Status &status);
    ~FrameDriver();

    // Thread-safe: each run has its own records and worlds.
    FrameResult run(const FrameRequest &request) const;

    struct Impl;

  private:
    explicit FrameDriver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// True when two renders look the same: equal alpha everywhere and equal
// colour wherever alpha is nonzero (colour under zero alpha is not part of
// the image).
bool sameVisible(const std::vector<Pixel8> &a, const std::vector<Pixel8> &b);

} // namespace penumbrascope::reliability
