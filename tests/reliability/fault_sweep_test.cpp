// fault_sweep_test.cpp - every host call of a command, failed in turn.
//
// For each setting, the render is run once to count the calls it makes of
// each host operation, then once per call with that call failing. Each run
// must return the injected code (0 where the code is ignored: the first
// clear and DisposeWorld), give back every world exactly once, write nothing
// outside the output, and leave the output either complete or in the state
// the failure leaves it: cleared after a failure before the shading, the
// shadow alone after a failed composite. The same is done for loading (global
// setup and teardown), parameter setup and the control update.
#include "support/frame_driver.hpp"
#include "support/layers.hpp"

#include "penumbrascope/testing/fault_injection.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace penumbrascope;
using namespace penumbrascope::reliability;
using testhooks::FaultInjection;
using testhooks::HostOperation;

// Fails host calls one at a time and checks what the module returns and what it leaves behind.
// Each test first runs its action under a FaultInjection whose call number is kNever, so that
// nothing fails and calls() gives the number of calls of one operation; it then repeats the action
// with a fault on one chosen call at a time. The count and the fault live in separate scopes, so
// the count has ended before the first fault is set up. The fixture's tests share one loaded
// module and one frame driver, while the loading test also loads modules of its own.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// operation here. Such an operation must also be added to kAllOperations, or no test sweeps it.
const char *name(HostOperation op) {
    switch (op) {
    case HostOperation::AddParam:
        return "AddParam";
    case HostOperation::OpenStringTable:
        return "OpenStringTable";
    case HostOperation::LookupString:
        return "LookupString";
    case HostOperation::CloseStringTable:
        return "CloseStringTable";
    case HostOperation::FormatText:
        return "FormatText";
    case HostOperation::CopyText:
        return "CopyText";
    case HostOperation::NewHandle:
        return "NewHandle";
    case HostOperation::FillWorld:
        return "FillWorld";
    case HostOperation::CopyWorld:
        return "CopyWorld";
    case HostOperation::NewWorld:
        return "NewWorld";
    case HostOperation::DisposeWorld:
        return "DisposeWorld";
    case HostOperation::IteratePixels:
        return "IteratePixels";
    case HostOperation::SampleSubpixel:
        return "SampleSubpixel";
    case HostOperation::TransferRect:
        return "TransferRect";
    case HostOperation::GetCallbackAddress:
        return "GetCallbackAddress";
    case HostOperation::BlurPass:
        return "BlurPass";
    case HostOperation::AcquireSuite:
        return "AcquireSuite";
    case HostOperation::ReleaseSuite:
        return "ReleaseSuite";
    case HostOperation::RefreshParamControl:
        return "RefreshParamControl";
    }
    return "?";
}

// Every sweep walks this list. An operation that an action does not call costs one counting run
// and no failing ones, so the same list serves rendering, loading, setup and control updates.
constexpr HostOperation kAllOperations[] = {
    HostOperation::AddParam,
    HostOperation::OpenStringTable,
    HostOperation::LookupString,
    HostOperation::CloseStringTable,
    HostOperation::FormatText,
    HostOperation::CopyText,
    HostOperation::NewHandle,
    HostOperation::FillWorld,
    HostOperation::CopyWorld,
    HostOperation::NewWorld,
    HostOperation::DisposeWorld,
    HostOperation::IteratePixels,
    HostOperation::SampleSubpixel,
    HostOperation::TransferRect,
    HostOperation::GetCallbackAddress,
    HostOperation::BlurPass,
    HostOperation::AcquireSuite,
    HostOperation::ReleaseSuite,
    HostOperation::RefreshParamControl,
};

// The calls that a sweep fails: all of them, but for the per-pixel sampler
// the first, one in the middle and the last.
std::vector<int64_t> callsToFail(HostOperation op, int64_t calls) {
    // Call numbers start at 1. With 1000 sampler calls the result is 1, 500 and 1000. Up to three
    // calls are all listed, because the short form would go wrong there: 2 calls would give 1, 1,
    // 2, and 0 calls would give 1, 0, 0, numbers that no call has. For 0 calls the loop returns an
    // empty list and the caller makes no failing run.
    if (op != HostOperation::SampleSubpixel || calls <= 3) {
        std::vector<int64_t> all;
        for (int64_t n = 1; n <= calls; ++n)
            all.push_back(n);
        return all;
    }
    return {1, calls / 2, calls};
}

// Holds after every failing render, whatever the code. The totals made and given back are compared
// as well as the worlds left and the stray disposals, so a missed and a doubled disposal cannot
// cancel out. The checks are EXPECTs, so one broken count does not hide the others.
void expectBalanced(const FrameResult &r, const std::string &where) {
    EXPECT_EQ(r.strayDisposes, 0) << where;
    EXPECT_EQ(r.worldsLeft, 0) << where;
    EXPECT_EQ(r.worldsMade, r.worldsGivenBack) << where;
    EXPECT_TRUE(r.guardIntact) << where;
}

// Cleared means zero in all four channels, so a transparent pixel that still carries colour does
// not count. An empty vector passes.
bool allClear(const std::vector<Pixel8> &pixels) {
    for (const Pixel8 &p : pixels)
        if (p.alpha != 0 || p.red != 0 || p.green != 0 || p.blue != 0)
            return false;
    return true;
}

// An initializer with four values keeps the opacity of three quarters; the two zero-opacity
// settings give the fifth value themselves.
struct Setting {
    Fixed softness;
    int32_t mode;
    int32_t shadowOnly;
    int32_t resize;
    Fixed opacity = FIXED_ONE * 3 / 4;
};

// Softness is printed in whole units, so 10 * FIXED_ONE reads as 10, while opacity is printed as
// the raw Fixed value, since dividing would turn three quarters into 0.
std::string describe(const Setting &s) {
    return "softness " + std::to_string(s.softness / FIXED_ONE) + ", mode " + std::to_string(s.mode) +
           ", shadow only " + std::to_string(s.shadowOnly) + ", resize " + std::to_string(s.resize) +
           ", opacity " + std::to_string(s.opacity);
}

// Loads the module and creates the driver once for all tests of the suite, which is why both are
// static. Tests must therefore leave the shared module usable for the next one.
class FaultSweep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Status st;
        module_ = Module::load(PENUMBRASCOPE_MODULE, {}, st);
        ASSERT_NE(module_, nullptr) << st.message;
        driver_ = FrameDriver::create(module_, st);
        ASSERT_NE(driver_, nullptr) << st.message;
    }
    static void TearDownTestSuite() {
        // The driver goes first because it was created from the module.
        driver_.reset();
        module_.reset();
    }
    static std::shared_ptr<Module> module_;
    static std::unique_ptr<FrameDriver> driver_;
};

std::shared_ptr<Module> FaultSweep::module_;
std::unique_ptr<FrameDriver> FaultSweep::driver_;

TEST_F(FaultSweep, RenderFailsAtEveryHostCall) {
    std::vector<Setting> settings;
    // Two values for each of four fields give 16 settings; the two added below make 18.
    for (Fixed softness : {0, 10 * FIXED_ONE})
        for (int32_t mode : {1, 2})
            for (int32_t shadowOnly : {0, 1})
                for (int32_t resize : {0, 1})
                    settings.push_back({softness, mode, shadowOnly, resize});
    settings.push_back({0, 1, 0, 0, 0}); // the zero-opacity shortcuts
    settings.push_back({0, 1, 1, 0, 0});

    int points = 0;
    for (const Setting &s : settings) {
        FrameRequest request = testLayerRequest(24, 18);
        request.controls.softness = s.softness;
        request.controls.mode = s.mode;
        request.controls.shadowOnly = s.shadowOnly;
        request.controls.resize = s.resize;
        request.controls.opacity = s.opacity;
        request.controls.distance = 30 * FIXED_ONE;
        request.controls.lightX = 40 * FIXED_ONE;
        request.controls.lightY = -10 * FIXED_ONE;

        const FrameResult reference = driver_->run(request);
        ASSERT_EQ(reference.renderCode, 0) << describe(s);
        // The state after a failed composite: the same shadow, not composited.
        FrameRequest shadowRequest = request;
        // Only the shadow flag changes. The output size and origin are pinned to those of the
        // reference, so that both results cover the same frame and can be compared pixel by pixel.
        shadowRequest.controls.shadowOnly = 1;
        shadowRequest.overrideOutput = true;
        shadowRequest.outWidth = reference.outWidth;
        shadowRequest.outHeight = reference.outHeight;
        shadowRequest.originX = reference.originX;
        shadowRequest.originY = reference.originY;
        const FrameResult shadow = driver_->run(shadowRequest);
        ASSERT_EQ(shadow.renderCode, 0);

        for (HostOperation op : kAllOperations) {
            int64_t calls = 0;
            {
                // The injected code 1 is never returned, as the call number is out of reach; the
                // render must still succeed, or the count would describe a run that was cut short.
                FaultInjection count(op, kNever, 1);
                FrameResult r = driver_->run(request);
                ASSERT_EQ(r.renderCode, 0);
                calls = count.calls();
            }
            for (int64_t n : callsToFail(op, calls)) {
                // Each operation gets its own code, so a render that returns the code of another
                // failure, or a general one, does not pass.
                const int32_t code = 7000 + static_cast<int32_t>(op);
                const std::string where = describe(s) + ": " + name(op) + " call " + std::to_string(n);
                FrameResult r;
                {
                    FaultInjection fault(op, n, code);
                    r = driver_->run(request);
                    // The count came from an earlier run, so this also requires that the same
                    // request makes at least n calls again. Without it, a fault that never fired
                    // would look like a failure that was ignored.
                    ASSERT_TRUE(fault.fired()) << where;
                }
                ++points;
                expectBalanced(r, where);
                // Only the first fill is exempt: a failure of FillWorld call 2, in a setting that
                // makes one, must come back as the render code. For DisposeWorld every call is
                // exempt.
                const bool ignored =
                    (op == HostOperation::FillWorld && n == 1) || op == HostOperation::DisposeWorld;
                EXPECT_EQ(r.renderCode, ignored ? 0 : code) << where;
                // Three outcomes are compared: an ignored failure must give the reference picture,
                // a failed TransferRect the shadow on its own, and the rest a cleared output. For
                // the sampler only the code and the balance of worlds are checked, not the pixels.
                if (ignored) {
                    EXPECT_TRUE(sameVisible(r.output, reference.output)) << where;
                } else if (op == HostOperation::TransferRect) {
                    EXPECT_TRUE(sameVisible(r.output, shadow.output)) << where;
                } else if (op != HostOperation::SampleSubpixel) {
                    EXPECT_TRUE(allClear(r.output)) << where << ": the output is not the cleared one";
                }
            }
        }
    }
    std::printf("render fault points swept: %d\n", points);
    // Keeps the sweep from passing without testing anything, for instance if the counts came back
    // as 0.
    EXPECT_GT(points, 100);
}

TEST_F(FaultSweep, LoadingFailsAtEveryHostCall) {
    int points = 0;
    for (HostOperation op : kAllOperations) {
        int64_t calls = 0;
        {
            FaultInjection count(op, kNever, 1);
            Status st;
            auto module = Module::load(PENUMBRASCOPE_MODULE, {}, st);
            ASSERT_NE(module, nullptr) << st.message;
            // The reset stands inside the counting scope on purpose. Moved past it, the calls made
            // at unloading would not be counted and so never be failed.
            module.reset(); // teardown counts too
            calls = count.calls();
        }
        for (int64_t n = 1; n <= calls; ++n) {
            const int32_t code = 7100 + static_cast<int32_t>(op);
            const std::string where = std::string(name(op)) + " call " + std::to_string(n);
            // Stays active until the end of the loop body, so that a fault on a late call can
            // still strike during the module.reset() below. That is why fired() is only checked
            // after the reset.
            FaultInjection fault(op, n, code);
            Status st;
            auto module = Module::load(PENUMBRASCOPE_MODULE, {}, st);
            ++points;
            switch (op) {
            case HostOperation::OpenStringTable:
                EXPECT_EQ(module, nullptr) << where;
                EXPECT_EQ(st.code, code) << where;
                EXPECT_NE(st.message.find("Penumbrascope could not be initialized."), std::string::npos)
                    << where;
                break;
            case HostOperation::NewHandle:
                EXPECT_EQ(module, nullptr) << where;
                // A handle that cannot be made is reported as out of memory and not with the
                // injected code, unlike the string table above, whose code comes through
                // unchanged.
                EXPECT_EQ(st.code, ERR_OUT_OF_MEMORY) << where;
                EXPECT_NE(st.message.find("Penumbrascope could not be initialized."), std::string::npos)
                    << where;
                break;
            default: // teardown ignores what the detach reports
                EXPECT_NE(module, nullptr) << where << ": " << st.message;
                break;
            }
            module.reset();
            EXPECT_TRUE(fault.fired()) << where;
        }
    }
    std::printf("loading fault points swept: %d\n", points);
    EXPECT_GE(points, 3);
    // The last fault has gone out of scope, so this load shows that the failed ones left nothing
    // behind that blocks a new one.
    Status st;
    EXPECT_NE(Module::load(PENUMBRASCOPE_MODULE, {}, st), nullptr) << st.message;
}

TEST_F(FaultSweep, ParameterSetupAndControlUpdateFailAtEveryHostCall) {
    int points = 0;
    for (HostOperation op : kAllOperations) {
        int64_t calls = 0;
        {
            FaultInjection count(op, kNever, 1);
            Status st;
            ASSERT_NE(module_->createEffect(0, st), nullptr) << st.message;
            calls = count.calls();
        }
        for (int64_t n = 1; n <= calls; ++n) {
            const int32_t code = 7200 + static_cast<int32_t>(op);
            const std::string where = std::string(name(op)) + " call " + std::to_string(n);
            Status st;
            std::unique_ptr<Effect> effect;
            {
                // The fault ends with this block, while the effect lives on outside it, so the
                // render further down runs without a fault.
                FaultInjection fault(op, n, code);
                effect = module_->createEffect(0, st);
                EXPECT_TRUE(fault.fired()) << where;
            }
            ++points;
            if (op == HostOperation::AddParam || op == HostOperation::CopyText) {
                // A failed declaration ends parameter setup with its code.
                EXPECT_EQ(effect, nullptr) << where;
                EXPECT_EQ(st.code, code) << where;
            } else if (op == HostOperation::LookupString && n <= 12) {
                // A missing name: the effect is refused with a reason, never half made.
                if (effect == nullptr) {
                    EXPECT_FALSE(st.message.empty()) << where;
                }
            } else if (op == HostOperation::ReleaseSuite) {
                // The module ignores the failed release (its result is 0); the
                // host then sees its suite still held and says so.
                EXPECT_EQ(effect, nullptr) << where;
                EXPECT_NE(st.message.find("released 0"), std::string::npos) << where << ": " << st.message;
            } else {
                // The control update ignores the suite helpers' and the
                // refresh's codes; "Color Influence" keeps its declared state.
                ASSERT_NE(effect, nullptr) << where << ": " << st.message;
                EXPECT_FALSE(effect->controls()[effect->findControl("Color Influence")].enabled) << where;
            }
            if (effect != nullptr) { // the effect still renders
                RenderResult result;
                EXPECT_TRUE(effect->render(testLayerImage(9, 7), {}, result).ok()) << where;
            }
        }
    }
    std::printf("parameter setup and control update fault points swept: %d\n", points);
    EXPECT_GT(points, 20);
}

TEST_F(FaultSweep, ChangingTheModeFailsAtEveryHostCall) {
    Status st;
    auto effect = module_->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    const int render = effect->findControl("Render");
    const int influence = effect->findControl("Color Influence");
    int points = 0;
    for (HostOperation op : kAllOperations) {
        int64_t calls = 0;
        {
            FaultInjection count(op, kNever, 1);
            // Two updates make one action: to mode 2 and back to 1. Ending on 1 matters, because
            // each failing run below starts from the same state as this count.
            ASSERT_TRUE(effect->setValue(render, 2).ok());
            ASSERT_TRUE(effect->setValue(render, 1).ok());
            calls = count.calls();
        }
        for (int64_t n = 1; n <= calls; ++n) {
            const int32_t code = 7300 + static_cast<int32_t>(op);
            const std::string where = std::string(name(op)) + " call " + std::to_string(n);
            Status toGlass, toRegular;
            {
                FaultInjection fault(op, n, code);
                toGlass = effect->setValue(render, 2);
                // Read between the two updates, before the second can change it. If each update
                // made one call, n = 1 would strike the first and leave this value unchecked,
                // while n = 2 would strike the second, so the control would have to be enabled
                // here.
                const bool glassEnabled = effect->controls()[influence].enabled;
                const bool glassFailed = fault.fired();
                toRegular = effect->setValue(render, 1);
                EXPECT_TRUE(fault.fired()) << where;
                // An update that no fault touched sets the state.
                if (!glassFailed) {
                    EXPECT_TRUE(glassEnabled) << where;
                }
            }
            ++points;
            for (const Status &s : {toGlass, toRegular}) {
                // A failed release may surface as an error from the update it struck, and then
                // must carry this text. Any other operation's failure must leave both updates ok.
                if (op == HostOperation::ReleaseSuite && !s.ok()) {
                    EXPECT_NE(s.message.find("released 0"), std::string::npos) << where << ": " << s.message;
                } else {
                    EXPECT_TRUE(s.ok()) << where << ": " << s.message;
                }
            }
            // A later update without a fault puts the state right.
            ASSERT_TRUE(effect->setValue(render, 1).ok()) << where;
            EXPECT_FALSE(effect->controls()[influence].enabled) << where;
        }
    }
    std::printf("control update fault points swept: %d\n", points);
    EXPECT_GT(points, 5);
}

} // namespace
