// plugin_data_entry_test.cpp - registration as the host's callback sees it.
#include "entry_points.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <new>

namespace {

// Registers the plugin through PluginDataEntryFunction with a RecordingHost callback, then reads
// back the arguments that callback received. The effect's texts and numbers must be the same in
// each case, while the host pointer and the callback's return code vary and must pass through
// unchanged. A second test makes the callback throw and expects an error code instead of an
// exception.
TEST(PluginDataEntryTest, RegistersTheEffectAndReturnsTheCallbacksCode) {
    int hostValue = 0;
    // The all-ones pointer is not a usable address, so that case holds only if the pointer is
    // handed on without being followed.
    struct Case {
        void *hostPtr;
        int32_t callbackCode;
    } cases[] = {{&hostValue, 0},
                 {nullptr, 0},
                 {reinterpret_cast<void *>(~uintptr_t{0}), 0},
                 {&hostValue, 5},
                 {&hostValue, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("callback returns " + std::to_string(c.callbackCode));
        RecordingHost host;
        host.hooks.registerEffect = [&](void *, const char *, const char *, const char *, const char *,
                                        uint32_t, int32_t, int32_t, int32_t) { return c.callbackCode; };
        EXPECT_EQ(PluginDataEntryFunction(c.hostPtr, &RecordingHost::registerEffect), c.callbackCode);

        auto calls = host.argsOf<RegisterEffectArgs>();
        ASSERT_EQ(calls.size(), 1u);
        const RegisterEffectArgs &r = calls[0];
        EXPECT_EQ(r.hostPtr, c.hostPtr);
        EXPECT_EQ(r.displayName, "$$$/Vexel/Effect/Name/Penumbrascope=Penumbrascope");
        EXPECT_EQ(r.matchName, "ZVRK Penumbrascope");
        EXPECT_EQ(r.category, "$$$/Trivane/FiltersAndEffects/Category/Perspective=Perspective");
        EXPECT_EQ(r.entryPointName, "FilterMain");
        EXPECT_EQ(r.kind, 0x65464B54u);
        EXPECT_EQ(r.major, 13);
        EXPECT_EQ(r.minor, 26);
        EXPECT_EQ(r.reservedInfo, 0);
        EXPECT_EQ(host.calls().size(), 1u); // nothing else is asked of the host
    }
}

// A callback that throws (a C++ host) does not unwind into the host's C frames.
TEST(PluginDataEntryTest, NoExceptionLeavesRegistration) {
    RecordingHost host;
    // The explicit return type is needed: a lambda that only throws would otherwise be deduced as
    // returning void.
    host.hooks.registerEffect = [](void *, const char *, const char *, const char *, const char *, uint32_t,
                                   int32_t, int32_t, int32_t) -> int32_t { throw std::bad_alloc(); };
    EXPECT_EQ(PluginDataEntryFunction(nullptr, &RecordingHost::registerEffect), ERR_OUT_OF_MEMORY);
}

} // namespace
