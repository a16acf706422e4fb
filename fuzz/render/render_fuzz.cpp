// render_fuzz.cpp - fuzz target: one frame through the real host and module.
//
// The input decodes to a layer of at most 16 x 16 (its colour bytes are kept
// under zero alpha too), raw values for every control over the whole range
// its record can hold, two downsample ratios (zero and huge terms included)
// and, at times, an output size and origin of the input's own choosing. Each
// frame is rendered on 1 thread; one input in sixteen is rendered again on
// 2 threads with the work cut into chunks small enough to split these worlds.
// It aborts when a world is not given back exactly once, when anything is
// written outside the output world, or when the two renders differ.
#include "support/byte_reader.hpp"
#include "support/frame_driver.hpp"

#include "penumbrascope/testing/small_chunks.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace penumbrascope;
using namespace penumbrascope::reliability;
using penumbrascope::fuzzing::ByteReader;

namespace {

// The work of a frame grows with its worlds' pixels: these caps keep an
// input to a fraction of a millisecond, as image fuzzers cap their sizes,
// while blur margins, projection and downsampling still reach every edge
// case (a margin wider than the layer, a world refused at the cap).
constexpr int kMaxSide = 16;
constexpr int kMaxOutputSide = 32;
constexpr uint64_t kMaxWorldBytes = 8u << 10;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "render_fuzz: %s\n", what);
        std::abort();
    }
}

// Loaded once; the driver keeps the module, so both go at exit together,
// before the host's own registries.
const FrameDriver &driver() {
    static std::unique_ptr<FrameDriver> instance = [] {
        Status st;
        auto module = Module::load(PENUMBRASCOPE_MODULE, {}, st);
        auto d = module ? FrameDriver::create(module, st) : nullptr;
        if (!d) {
            std::fprintf(stderr, "render_fuzz: %s\n", st.message.c_str());
            std::abort();
        }
        return d;
    }();
    return *instance;
}

Ratio takeRatio(ByteReader &in) {
    switch (in.byte() % 4) {
    case 0:
        return {1, 1};
    case 1:
        return {in.take<int8_t>(), in.take<uint8_t>()};
    case 2:
        return {in.take<int32_t>(), in.take<uint32_t>()};
    default:
        return {in.take<int32_t>(), 0};
    }
}

void checkWorlds(const FrameResult &r) {
    require(r.strayDisposes == 0, "DisposeWorld of a world that is not live");
    require(r.worldsLeft == 0, "a world was not given back");
    require(r.worldsMade == r.worldsGivenBack, "NewWorld and DisposeWorld do not balance");
    require(r.guardIntact, "the render wrote outside the output world");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ByteReader in(data, size);
    FrameRequest request;
    request.width = 1 + in.byte() % kMaxSide;
    request.height = 1 + in.byte() % kMaxSide;
    RawControls &c = request.controls;
    c.color = {in.byte(), in.byte(), in.byte(), in.byte()};
    c.opacity = in.take<int32_t>();
    c.lightX = in.take<int32_t>();
    c.lightY = in.take<int32_t>();
    c.distance = in.take<int32_t>();
    c.softness = in.take<int32_t>();
    c.mode = in.take<int32_t>();
    c.influence = in.take<int32_t>();
    c.shadowOnly = in.take<int32_t>();
    c.resize = in.take<int32_t>();
    request.downsampleX = takeRatio(in);
    request.downsampleY = takeRatio(in);
    if (in.byte() & 1) {
        request.overrideOutput = true;
        request.outWidth = 1 + in.byte() % kMaxOutputSide;
        request.outHeight = 1 + in.byte() % kMaxOutputSide;
        request.originX = in.take<int32_t>();
        request.originY = in.take<int32_t>();
    }
    const bool splitRows = in.byte() % 16 == 0;
    // The layer's pixels repeat the rest of the input (transparent if none).
    std::string_view pixels = in.rest();
    request.layer.resize(size_t(request.width) * size_t(request.height));
    for (size_t i = 0; i < request.layer.size() && !pixels.empty(); ++i) {
        auto at = [&](size_t k) { return uint8_t(pixels[(i * 4 + k) % pixels.size()]); };
        request.layer[i] = {at(0), at(1), at(2), at(3)};
    }
    // Small enough to keep each input fast; larger worlds are refused with 4.
    request.maxWorldBytes = kMaxWorldBytes;

    request.threads = 1;
    const FrameResult one = driver().run(request);
    checkWorlds(one);
    require(one.boundsCode == 0, "the output-bounds command failed");
    if (!splitRows) {
        return 0;
    }
    // These worlds are too small for the pixel services to split on their
    // own (a second thread would run the same code on the calling thread):
    // one input in sixteen is rendered again on two threads with the work
    // cut into chunks of eight rows or blur sweeps (which costs the most).
    const penumbrascope::testhooks::SmallChunks split(8);
    request.threads = 2;
    const FrameResult two = driver().run(request);
    checkWorlds(two);
    require(one.outWidth == two.outWidth && one.outHeight == two.outHeight, "the output size varies");
    require(one.renderCode == two.renderCode, "the render's code depends on the thread count");
    if (one.renderCode == 0)
        require(std::memcmp(one.output.data(), two.output.data(), one.output.size() * sizeof(Pixel8)) == 0,
                "the render's bytes depend on the thread count");
    return 0;
}
