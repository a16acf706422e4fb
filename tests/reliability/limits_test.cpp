// limits_test.cpp - hostile sizes and positions: each renders, or fails
// with code 4 and a message, within the cap on one world.
#include "support/frame_driver.hpp"
#include "support/layers.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <mutex>

namespace {

using namespace penumbrascope;
using namespace penumbrascope::reliability;

// Renders layers with extreme sizes, light positions and ratios, and checks that the result is
// either a bounded picture or a clear refusal. Two tests go through Effect and its named controls,
// as a user's settings would; the last goes through FrameDriver, which takes raw Fixed values and
// ratios directly. Each test loads its module with a limit on the bytes of one world, here 512
// MiB, or 536,870,912 bytes. At 4 bytes a pixel, a 30000 x 30000 picture would need 3,600,000,000
// and not fit.
constexpr uint64_t kCap = 512ull << 20;

// A failed load is recorded here with its message and returned as null, because ASSERT cannot be
// used in a function that returns a value. Callers must check the pointer before using it.
std::shared_ptr<Module> loadWithCap(uint64_t cap) {
    ModuleOptions options;
    options.maxWorldBytes = cap;
    Status st;
    auto module = Module::load(PENUMBRASCOPE_MODULE, options, st);
    EXPECT_NE(module, nullptr) << st.message;
    return module;
}

// ASSERT leaves only this helper, not the calling test: an unknown name is recorded as a failure
// and the test goes on with that control unchanged.
void setControl(Effect &effect, const char *name, const ControlValue &value) {
    int index = effect.findControl(name);
    ASSERT_GE(index, 0) << name;
    Status st = effect.setValue(index, value);
    ASSERT_TRUE(st.ok()) << name << ": " << st.message;
}

// One row of the table: the layer, the controls, the cap and the expected end. outHeight is
// compared only when outWidth is not 0, so a row gives both or neither.
struct Limit {
    const char *what;
    int32_t width, height;
    Point light;
    double distance, softness;
    bool resize;
    uint64_t cap;
    int32_t code;                // 0: renders
    int32_t outWidth, outHeight; // 0: not checked
};

// The highest value the process has reached so far, not the current one, so it also includes
// earlier tests in the same process. Linux reports it in KiB.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Limits, HostileSizesRenderOrFailClearly) {
    // In the last row the layer itself takes 100 * 80 * 4 = 32,000 bytes and fits under the cap of
    // 100,000; it is the grown output that has to be refused. The two rows with a distant light
    // differ in the same way: unresized, the output stays 64 x 64 and renders.
    const Limit limits[] = {
        {"1 x 1", 1, 1, {0.5, 0.5}, 50, 10, true, kCap, 0, 0, 0},
        {"1 x 30001 keeps its size", 1, 30001, {0, 100}, 10, 4, true, kCap, 0, 1, 30001},
        {"40000 x 2 keeps its size", 40000, 2, {20000, 1}, 10, 0, true, kCap, 0, 40000, 2},
        {"40000 x 2 unresized", 40000, 2, {100, -50}, 50, 6, false, kCap, 0, 40000, 2},
        {"a light 30000 px away, unresized", 64, 64, {30000, -30000}, 50, 0, false, kCap, 0, 64, 64},
        {"a light 30000 px away grows past the cap", 64, 64, {30000, 30000}, 50, 0, true, kCap, 4, 0, 0},
        {"projection 100 with resize", 200, 150, {100, 75}, 100, 0, true, kCap, 0, 0, 0},
        {"softness 100 at 1/1", 120, 90, {60, 45}, 30, 100, true, kCap, 0, 0, 0},
        {"a grown output over a small cap", 100, 80, {50, 40}, 50, 0, true, 100'000, 4, 0, 0},
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.what);
        auto module = loadWithCap(l.cap);
        ASSERT_NE(module, nullptr);
        Status st;
        auto effect = module->createEffect(0, st);
        ASSERT_NE(effect, nullptr) << st.message;
        setControl(*effect, "Light Source", l.light);
        setControl(*effect, "Projection Distance", l.distance);
        setControl(*effect, "Softness", l.softness);
        setControl(*effect, "Resize Layer", l.resize);

        std::mutex progressMutex;
        // Both start outside 0..1, so the first report replaces them. If no progress were
        // reported, highest would stay at -1 and fail the last check. The lock keeps the pair
        // consistent should reports come from several threads.
        double lowest = 2, highest = -1;
        RenderSettings settings;
        settings.progress = [&](double f) {
            std::lock_guard lock(progressMutex);
            lowest = std::min(lowest, f);
            highest = std::max(highest, f);
        };
        RenderResult result;
        st = effect->render(testLayerImage(l.width, l.height), settings, result);
        EXPECT_EQ(st.code, l.code) << st.message;
        if (l.code != 0) {
            // The message must name the cap in force, "limit of 100000 bytes" in the last row, so
            // that a failure with code 4 for another reason does not pass. There is no picture to
            // check after that.
            EXPECT_NE(st.message.find("limit of " + std::to_string(l.cap) + " bytes"), std::string::npos)
                << st.message;
            continue;
        }
        ASSERT_TRUE(st.ok()) << st.message;
        if (l.outWidth != 0) {
            EXPECT_EQ(result.image.width, l.outWidth);
            EXPECT_EQ(result.image.height, l.outHeight);
        }
        // Growth stops at 30000, but a layer that is already larger keeps its size: the 40000 wide
        // one is allowed 40000, the 1 x 1 one 30000.
        EXPECT_LE(result.image.width, std::max(30000, l.width));
        EXPECT_LE(result.image.height, std::max(30000, l.height));
        // Widened before multiplying, since a product such as 30000 * 30000 * 4 does not fit in 32
        // bits.
        EXPECT_LE(uint64_t(result.image.width) * uint64_t(result.image.height) * 4, l.cap);
        // Progress stays within 0..1 and ends at 1, whatever the narrowed end.
        EXPECT_GE(lowest, 0.0);
        EXPECT_DOUBLE_EQ(highest, 1.0);
    }
    std::printf("peak resident memory after the limits table: %ld KiB\n", peakResidentKiB());
}

// One effect renders the same layer twice with only the distance changed, so a difference in size
// or origin can come from nothing else.
TEST(Limits, ProjectionAboveSeventyFiveGrowsNoFurther) {
    auto module = loadWithCap(kCap);
    ASSERT_NE(module, nullptr);
    Status st;
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    setControl(*effect, "Light Source", Point{50, 40});
    setControl(*effect, "Resize Layer", true);
    RenderResult at75, at100;
    setControl(*effect, "Projection Distance", 75.0);
    ASSERT_TRUE(effect->render(testLayerImage(100, 80), {}, at75).ok());
    setControl(*effect, "Projection Distance", 100.0);
    ASSERT_TRUE(effect->render(testLayerImage(100, 80), {}, at100).ok());
    EXPECT_EQ(at75.image.width, at100.image.width);
    EXPECT_EQ(at75.image.height, at100.image.height);
    EXPECT_EQ(at75.originX, at100.originX);
    EXPECT_EQ(at75.originY, at100.originY);
}

// Positions and ratios that no control allows, through the raw driver: the
// sample positions leave the range of a Fixed, ratios divide by zero.
TEST(Limits, UndefinedRatiosAndFarPositionsStayDefined) {
    auto module = loadWithCap(kCap);
    ASSERT_NE(module, nullptr);
    Status st;
    auto driver = FrameDriver::create(module, st);
    ASSERT_NE(driver, nullptr) << st.message;

    struct Case {
        const char *what;
        Fixed lightX, lightY, softness;
        Ratio rx, ry;
        int32_t originX, originY;
    };
    const Case cases[] = {
        {"light at the largest Fixed, origin beyond it",
         INT32_MAX,
         INT32_MAX,
         0,
         {1, 1},
         {1, 1},
         30000,
         -30000},
        {"light at the smallest Fixed", INT32_MIN, INT32_MIN, 0, {1, 1}, {1, 1}, -30000, 30000},
        {"zero denominators", 8 * FIXED_ONE, 8 * FIXED_ONE, 10 * FIXED_ONE, {1, 0}, {-1, 0}, 0, 0},
        {"zero over zero", 8 * FIXED_ONE, 8 * FIXED_ONE, 10 * FIXED_ONE, {0, 0}, {0, 0}, 0, 0},
        {"huge ratios", 8 * FIXED_ONE, 8 * FIXED_ONE, INT32_MAX, {INT32_MAX, 1}, {INT32_MIN, 1}, 0, 0},
        {"negative softness", 8 * FIXED_ONE, 8 * FIXED_ONE, INT32_MIN, {1, 1}, {1, 1}, 0, 0},
    };
    int tried = 0;
    // Six cases, each without and with resizing, make 12 runs.
    for (const Case &c : cases)
        for (int32_t resize : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (resize ? ", resized" : ""));
            FrameRequest request = testLayerRequest(16, 12);
            request.controls.lightX = c.lightX;
            request.controls.lightY = c.lightY;
            request.controls.softness = c.softness;
            request.controls.distance = 40 * FIXED_ONE;
            request.controls.resize = resize;
            request.downsampleX = c.rx;
            request.downsampleY = c.ry;
            // Fixes the output at 40 x 30 with the origin of the case, so the render reaches the
            // far positions whatever bounds the ratios lead to. The computed bounds are still
            // returned and checked below.
            request.overrideOutput = true;
            request.outWidth = 40;
            request.outHeight = 30;
            request.originX = c.originX;
            request.originY = c.originY;
            FrameResult r = driver->run(request);
            ++tried;
            EXPECT_EQ(r.boundsCode, 0);
            EXPECT_TRUE(r.rendered);
            // Running out of memory is an accepted end for these inputs; any other code is not.
            // The worlds must balance either way.
            EXPECT_TRUE(r.renderCode == 0 || r.renderCode == ERR_OUT_OF_MEMORY) << r.renderCode;
            EXPECT_EQ(r.worldsMade, r.worldsGivenBack);
            EXPECT_EQ(r.worldsLeft, 0);
            EXPECT_TRUE(r.guardIntact);
            // The bounds stay within the 30000 cap for every ratio.
            EXPECT_GT(r.bounds.width, 0);
            EXPECT_GT(r.bounds.height, 0);
            EXPECT_LE(r.bounds.width, 30000);
            EXPECT_LE(r.bounds.height, 30000);
        }
    std::printf("hostile positions and ratios tried: %d\n", tried);
}

} // namespace
