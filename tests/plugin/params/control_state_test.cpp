// control_state_test.cpp - the control update ("Color Influence" follows the
// "Render" popup) and the two exported suite helpers.
#include "entry_points.h"
#include "module_session.h"
#include "params/param_index.h"
#include "recording_host.h"
#include "strings/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives the control update through FilterMain and calls the two suite helpers directly, each time
// against a fresh RecordingHost. The update tests first run SetUpModule, build a ControlParams,
// send a command, then check the recorded host calls together with the flags and message left in
// host.out. The helper tests skip the module setup and pass their failure texts themselves. Hooks,
// a null basicSuite and removed translations produce the failing cases.
constexpr char kAcquireFailed[] = "Failed to acquire suite.";
constexpr char kReleaseFailed[] = "Failed to release suite.";

// The slots as the host passes them; slot 7 carries recognisable contents.
struct ControlParams {
    // The params array points into records of the same object, so a copied ControlParams would
    // still point at the original's records. Use it in place.
    ParamRecord records[PARAM_COUNT];
    ParamRecord *params[PARAM_COUNT];
    ControlParams(int32_t mode, uint32_t influenceUiFlags) {
        // Whole records are later compared with memcmp, so fields not set below, and padding, need
        // known bytes.
        std::memset(records, 0, sizeof records);
        for (int i = 0; i < PARAM_COUNT; ++i) {
            records[i].id = i;
            params[i] = &records[i];
        }
        records[ParamRender].type = PARAM_POPUP;
        records[ParamRender].u.popup.value = mode;
        ParamRecord &influence = records[ParamColorInfluence];
        influence.type = PARAM_FIXED_SLIDER;
        influence.uiFlags = influenceUiFlags;
        // Same bit value as the disabled bit in uiFlags, but in the other field. With mode 2
        // uiFlags must become 0 while this stays 0x20, so mixing up the two fields shows in the
        // record comparison.
        influence.flags = 0x20;
        std::strcpy(influence.name, "Color Influence");
        // 98304 is 1.5 times 65536, which agrees with the text "150%"; the validMax of 131072 is
        // 2.0 on the same scale.
        influence.u.slider.value = 98304;
        std::strcpy(influence.u.slider.valueText, "150%");
        influence.u.slider.validMax = 131072;
        influence.u.slider.precision = 1;
    }
};

int32_t Send(RecordingHost &host, int32_t command, ControlParams &p) {
    return FilterMain(command, &host.in, &host.out, p.params, nullptr);
}

TEST(ControlStateTest, InfluenceFollowsTheRenderMode) {
    // The host flags are chosen to tell replacing from merging. For mode 1, 0x421 already contains
    // 0x20, so OR-ing the bit in would leave 0x421, yet 0x20 is expected. For mode 2, clearing
    // just that bit of 0x420 would leave 0x400, yet 0 is expected.
    struct Case {
        int32_t mode;
        uint32_t hostUiFlags;
        uint32_t pushedUiFlags;
    } cases[] = {
        {1, 0x0, 0x20},    {1, 0x421, 0x20}, // "Regular": disabled, other bits dropped
        {2, 0x20, 0x0},    {2, 0x420, 0x0},  // "Glass Edge": enabled, other bits dropped
        {3, 0x420, 0x420}, {0, 0x20, 0x20},  // anything else: as the host had it
    };
    for (int32_t command : {CMD_PARAM_CHANGED, CMD_UPDATE_CONTROLS}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("command " + std::to_string(command) + ", mode " + std::to_string(c.mode));
            RecordingHost host;
            ASSERT_EQ(SetUpModule(host), 0);
            ControlParams p(c.mode, c.hostUiFlags);
            // Taken before the call, this copy is both the base for the expected pushed record and
            // the proof that the host's own record did not change.
            const ParamRecord hostRecord = p.records[ParamColorInfluence];
            // A bit set beforehand shows that the update adds its refresh request to outFlags
            // rather than overwriting them: 0x1 becomes 0x20001.
            host.out.outFlags = 0x1;

            EXPECT_EQ(Send(host, command, p), 0);
            auto refreshes = host.argsOf<RefreshParamControlArgs>();
            ASSERT_EQ(refreshes.size(), 1u);
            EXPECT_EQ(refreshes[0].effect, host.in.effectRef);
            EXPECT_EQ(refreshes[0].index, 7);
            // Only uiFlags may differ from the host's record; name, value, limits and the rest
            // must be pushed as they came.
            ParamRecord expected = hostRecord;
            expected.uiFlags = c.pushedUiFlags;
            EXPECT_EQ(std::memcmp(&refreshes[0].record, &expected, sizeof expected), 0);
            // The host's own record is left alone.
            EXPECT_EQ(std::memcmp(&p.records[ParamColorInfluence], &hostRecord, sizeof hostRecord), 0);
            EXPECT_EQ(host.out.outFlags, 0x1u | 0x20000u);
            EXPECT_EQ(host.out.message[0], '\0');
            TearDownModule(host);
        }
    }
}

TEST(ControlStateTest, BothCommandsMakeTheSameCalls) {
    std::vector<std::vector<Op>> sequences;
    for (int32_t command : {CMD_PARAM_CHANGED, CMD_UPDATE_CONTROLS}) {
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        ControlParams p(2, 0x20);
        ASSERT_EQ(Send(host, command, p), 0);
        // Read before TearDownModule so that teardown calls stay out of the sequence. Calls made
        // by SetUpModule must not be in it either, since the expected list holds only the update's
        // own five.
        sequences.push_back(host.ops());
        auto lookups = host.argsOf<LookupStringArgs>();
        ASSERT_EQ(lookups.size(), 2u);
        // Both failure texts are looked up in advance, 13 before the acquire and 16 before the
        // release, even though neither is shown when the suite calls succeed.
        EXPECT_EQ(lookups[0].index, 13);
        EXPECT_EQ(lookups[1].index, 16);
        auto acquires = host.argsOf<AcquireSuiteArgs>();
        auto releases = host.argsOf<ReleaseSuiteArgs>();
        ASSERT_EQ(acquires.size(), 1u);
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(acquires[0].name, "Vexel Param Utils Suite");
        EXPECT_EQ(acquires[0].version, 3);
        EXPECT_EQ(releases[0].name, "Vexel Param Utils Suite");
        EXPECT_EQ(releases[0].version, 3);
        TearDownModule(host);
    }
    // The refresh has to fall between acquire and release, because it is called through the suite
    // obtained from the broker.
    const std::vector<Op> expected = {Op::LookupString, Op::AcquireSuite, Op::RefreshParamControl,
                                      Op::LookupString, Op::ReleaseSuite};
    EXPECT_EQ(sequences[0], expected);
    EXPECT_EQ(sequences[1], expected);
}

// Failures of the suite show only in the message; the result stays 0.
TEST(ControlStateTest, SuiteFailuresShowInTheMessage) {
    // Without a broker both helpers fail, so nothing reaches ReleaseSuite and the second message
    // wins. With a broker that yields no table, the release still happens once and succeeds, which
    // leaves the acquire's message standing.
    struct Case {
        const char *name;
        bool noBroker;
        bool tableNull;
        bool refreshFails;
        bool noAcquireText;
        bool noReleaseText;
        const char *message; // nullptr: no message
        size_t releases;
    } cases[] = {
        {"no broker", true, false, false, false, false, kReleaseFailed, 0},
        {"no broker, no texts", true, false, false, true, true, "Not able to release Vexel Suite.", 0},
        {"table comes back null", false, true, false, false, false, kAcquireFailed, 1},
        {"table null, no text", false, true, false, true, false, "Not able to acquire Vexel Suite.", 1},
        {"refresh fails", false, false, true, false, false, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        if (c.noBroker)
            host.in.basicSuite = nullptr;
        // Reports success but never stores a table, so the caller can notice the failure only by
        // looking at the place itself.
        if (c.tableNull)
            host.hooks.acquireSuite = [](const char *, int32_t, const void **) { return 0; };
        if (c.refreshFails)
            host.failCall(Op::RefreshParamControl, 1, 8);
        // A null translation makes the lookup yield no text, and the built-in English sentence is
        // expected in its place.
        if (c.noAcquireText)
            host.setTranslation(StrAcquireSuiteFailed, nullptr);
        if (c.noReleaseText)
            host.setTranslation(StrReleaseSuiteFailed, nullptr);
        ControlParams p(1, 0);

        EXPECT_EQ(Send(host, CMD_PARAM_CHANGED, p), 0);
        // The refresh is attempted only when a table was obtained; in the failing-refresh case it
        // is counted once and its error code goes no further.
        EXPECT_EQ(host.count(Op::RefreshParamControl), c.refreshFails ? 1u : 0u);
        EXPECT_EQ(host.count(Op::ReleaseSuite), c.releases);
        EXPECT_EQ(host.out.outFlags & 0x20000u, 0x20000u);
        if (c.message) {
            EXPECT_EQ(host.out.outFlags & 0x100u, 0x100u);
            EXPECT_STREQ(host.out.message, c.message);
        } else {
            EXPECT_EQ(host.out.outFlags & 0x100u, 0u);
            EXPECT_EQ(host.out.message[0], '\0');
        }
        if (c.noBroker) { // the release's text replaces the acquire's
            auto formats = host.argsOf<FormatTextArgs>();
            ASSERT_EQ(formats.size(), 2u);
            EXPECT_EQ(formats[0].result,
                      c.noAcquireText ? "Not able to acquire Vexel Suite." : kAcquireFailed);
            EXPECT_EQ(formats[1].result, c.message);
        }
        TearDownModule(host);
    }
}

// Without the parameter array (or its two slots) nothing is pushed, but the
// suite is still obtained and given back and the refresh is still asked for.
TEST(ControlStateTest, MissingParameterSlotsAreNotFollowed) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        ControlParams p(2, 0x20);
        // Variants 1 and 2 null an entry of p.params itself, which this pointer also sees; variant
        // 0 replaces the pointer and leaves the array alone.
        ParamRecord **params = p.params;
        if (variant == 0)
            params = nullptr;
        else if (variant == 1)
            p.params[ParamColorInfluence] = nullptr;
        else
            p.params[ParamRender] = nullptr; // mode unknown: flags pushed as they are
        EXPECT_EQ(FilterMain(CMD_UPDATE_CONTROLS, &host.in, &host.out, params, nullptr), 0);
        EXPECT_EQ(host.count(Op::AcquireSuite), 1u);
        EXPECT_EQ(host.count(Op::ReleaseSuite), 1u);
        auto refreshes = host.argsOf<RefreshParamControlArgs>();
        if (variant == 2) {
            ASSERT_EQ(refreshes.size(), 1u);
            // Had mode 2 been read, the pushed flags would be 0x0; 0x20 shows they were passed on
            // unchanged.
            EXPECT_EQ(refreshes[0].record.uiFlags, 0x20u);
        } else {
            EXPECT_TRUE(refreshes.empty());
        }
        // The mask covers the refresh bit 0x20000 and the message bit 0x100, so one comparison
        // checks that the first is set and the second clear.
        EXPECT_EQ(host.out.outFlags & 0x20100u, 0x20000u); // refresh asked, no message
        TearDownModule(host);
    }
}

// The helpers directly, as another caller in the host's process would use them.
TEST(SuiteHelpersTest, AcquireDependsOnlyOnWhatThePlaceHolds) {
    // Only the address of this empty table matters; none of its functions is called.
    const ParamUtilsSuite table{};
    // The broker's code and the stored pointer are varied separately: code 7 with a table gives 0,
    // while code 0 without a table gives 516.
    struct Case {
        const char *name;
        bool noBroker;
        int32_t brokerCode;
        bool writes;
        int32_t result;
    } cases[] = {
        {"success", false, 0, true, 0},
        {"error code but a table", false, 7, true, 0},
        {"success code but no table", false, 0, false, 516},
        {"no broker", true, 0, false, 516},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        if (c.noBroker)
            host.in.basicSuite = nullptr;
        host.hooks.acquireSuite = [&](const char *, int32_t, const void **place) {
            if (c.writes)
                *place = &table;
            return c.brokerCode;
        };
        // Must start null, because the case that writes nothing is recognised by the place still
        // being null after the call.
        const void *place = nullptr;
        EXPECT_EQ(Vexel_AcquireSuite(&host.in, &host.out, "Some Suite", 2, "custom failure", &place),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(place, &table);
            EXPECT_EQ(host.out.outFlags, 0u);
        } else {
            EXPECT_EQ(host.out.outFlags, 0x100u);
            EXPECT_STREQ(host.out.message, "custom failure");
        }
        if (!c.noBroker) {
            auto acquires = host.argsOf<AcquireSuiteArgs>();
            ASSERT_EQ(acquires.size(), 1u);
            EXPECT_EQ(acquires[0].name, "Some Suite");
            EXPECT_EQ(acquires[0].version, 2);
            // The broker receives the address of the caller's own variable, not that of a
            // temporary inside the helper.
            EXPECT_EQ(acquires[0].suite, &place);
        }
    }
}

TEST(SuiteHelpersTest, WithoutABrokerThePlaceIsUntouchedAndTheFallbackShown) {
    RecordingHost host;
    host.in.basicSuite = nullptr;
    // Starting from a non-null place shows that a missing broker gives 516 by itself, whatever the
    // place already holds.
    int marker = 0;
    const void *place = &marker;
    EXPECT_EQ(Vexel_AcquireSuite(&host.in, &host.out, "Vexel Param Utils Suite", 3, nullptr, &place), 516);
    EXPECT_EQ(place, &marker);
    EXPECT_EQ(host.out.outFlags, 0x100u);
    EXPECT_STREQ(host.out.message, "Not able to acquire Vexel Suite.");

    EXPECT_EQ(Vexel_ReleaseSuite(&host.in, &host.out, "Vexel Param Utils Suite", 3, nullptr), 516);
    EXPECT_STREQ(host.out.message, "Not able to release Vexel Suite.");
}

// The broker's error 99 is dropped: the release is passed on once, the result is 0 and the
// supplied failure text is not shown.
TEST(SuiteHelpersTest, ReleaseSucceedsWheneverABrokerIsPresent) {
    RecordingHost host;
    host.failCall(Op::ReleaseSuite, 1, 99);
    EXPECT_EQ(Vexel_ReleaseSuite(&host.in, &host.out, "Vexel Param Utils Suite", 3, "unused"), 0);
    EXPECT_EQ(host.count(Op::ReleaseSuite), 1u);
    EXPECT_EQ(host.out.outFlags, 0u);
    EXPECT_EQ(host.out.message[0], '\0');
}

// A failure text is shown as it is, even when it looks like a format.
TEST(SuiteHelpersTest, FailureTextIsNotAFormat) {
    RecordingHost host;
    host.in.basicSuite = nullptr;
    const void *place = nullptr;
    // Used as a format, this text would make the formatter fetch arguments that were never passed,
    // and %n would write through one of them. It must therefore travel as the argument of a plain
    // "%s", written straight into the host's message buffer.
    const char *text = "100% %s %n %ld failed";
    EXPECT_EQ(Vexel_AcquireSuite(&host.in, &host.out, "X", 1, text, &place), 516);
    EXPECT_STREQ(host.out.message, text);
    auto formats = host.argsOf<FormatTextArgs>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].format, "%s");
    EXPECT_EQ(formats[0].dest, host.out.message);
}

} // namespace
