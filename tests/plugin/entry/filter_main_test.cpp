// filter_main_test.cpp - command dispatch and the global lifetime, driven
// through FilterMain as a host would, against the recording host.
#include "entry_points.h"
#include "global_data.h"
#include "module_session.h"
#include "params/param_index.h"
#include "recording_host.h"
#include "strings/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Sends commands to FilterMain and checks three things after each: the returned code, the input
// and output records, and the calls the recording host logged. Setup opens the string table,
// stores the reference left in the holder in a GlobalData block, and publishes that block's handle
// in both records; the about command reads it, and teardown closes the table and disposes the
// handle. Tests that need this state run SetUpModule first and count on it leaving no logged calls
// behind. Host failures are injected with failCall or by replacing hooks before the command is
// sent. Render and frame setup are sent without any setup.
constexpr char kSetupFailed[] = "Penumbrascope could not be initialized.";

// Byte images of the two records, to show that a command changed nothing.
struct Snapshot {
    HostInput in;
    HostOutput out;
    explicit Snapshot(const RecordingHost &h) : in(h.in), out(h.out) {}
    bool same(const RecordingHost &h) const {
        // Compares the records byte for byte, including the whole message buffer. Only the
        // globalData pointer is covered, not the block behind it.
        return std::memcmp(&in, &h.in, sizeof in) == 0 && std::memcmp(&out, &h.out, sizeof out) == 0;
    }
};

void *StoredRef(const RecordingHost &h) {
    // Follows the handle to its block and the block to the reference, so it may be called only
    // while setup is in effect; a null handle would be dereferenced.
    return static_cast<GlobalData *>(*h.in.globalData)->stringTableRef;
}

TEST(FilterMainTest, CommandsWithoutHandlingChangeNothing) {
    for (bool setUp : {false, true}) {
        RecordingHost host;
        if (setUp) {
            ASSERT_EQ(SetUpModule(host), 0);
        }
        // Nonzero flags and a filled message make a command that merely clears the output show up
        // as a change.
        host.out.outFlags = 0x5;
        std::strcpy(host.out.message, "host text");
        // 1000 and -1 stand for numbers far outside the others; they too must return 0 rather than
        // an error.
        for (int32_t command : {2, 5, 6, 7, 8, 9, 12, 15, 1000, -1}) {
            SCOPED_TRACE("command " + std::to_string(command) + (setUp ? " after setup" : " before setup"));
            Snapshot before(host);
            EXPECT_EQ(FilterMain(command, &host.in, &host.out, nullptr, nullptr), 0);
            EXPECT_TRUE(before.same(host));
            EXPECT_TRUE(host.calls().empty());
        }
        // Runs in the round without setup as well, so the helper has to cope with a host that has
        // no global data.
        TearDownModule(host);
    }
}

// Commands that read GlobalData, sent before setup and after teardown.
TEST(FilterMainTest, CommandsNeedingGlobalDataAreRefusedWithoutIt) {
    RecordingHost host;
    // Complete parameter records are passed, so a refusal cannot be put down to missing
    // parameters.
    ParamRecord records[PARAM_COUNT] = {};
    ParamRecord *params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i)
        params[i] = &records[i];
    for (bool afterTeardown : {false, true}) {
        if (afterTeardown) {
            ASSERT_EQ(SetUpModule(host), 0);
            ASSERT_EQ(FilterMain(CMD_GLOBAL_TEARDOWN, &host.in, &host.out, params, nullptr), 0);
            // Setup and teardown log calls of their own, which would break the check for an empty
            // log below.
            host.clearCalls();
        }
        for (int32_t command : {0, 3, 4, 13, 14}) {
            SCOPED_TRACE("command " + std::to_string(command) + (afterTeardown ? " after teardown" : ""));
            Snapshot before(host);
            // The refusal is reported by the code alone: the snapshot check also rules out an
            // error message or a flag.
            EXPECT_EQ(FilterMain(command, &host.in, &host.out, params, nullptr), ERR_NOT_SET_UP);
            EXPECT_TRUE(before.same(host));
            EXPECT_TRUE(host.calls().empty());
        }
    }
    // A handle whose block is missing is not followed either.
    void *noBlock = nullptr;
    // The handle is not null here, only the block pointer it leads to, so testing globalData by
    // itself would not be enough.
    host.in.globalData = &noBlock;
    EXPECT_EQ(FilterMain(CMD_ABOUT, &host.in, &host.out, params, nullptr), ERR_NOT_SET_UP);
    EXPECT_TRUE(host.calls().empty());
}

TEST(FilterMainTest, AboutShowsEntryZeroWithVersionOneOne) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    host.out.outFlags = 0x40;
    ASSERT_EQ(FilterMain(CMD_ABOUT, &host.in, &host.out, nullptr, nullptr), 0);

    const std::string message = host.out.message;
    // rfind with position 0 matches only at the start, which makes this a prefix test. The
    // line-break marks are expected as literal text.
    EXPECT_EQ(message.rfind("Penumbrascope, v1.1#{cr}#{cr}", 0), 0u) << message;
    const std::string tail = "#{cr}#{cr}Casts a projected shadow.";
    // Without this check a shorter message would make the unsigned subtraction below wrap, and
    // substr would throw.
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    EXPECT_EQ(host.out.outFlags, 0x40u);

    auto lookups = host.argsOf<LookupStringArgs>();
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].index, 0);
    // The lookup must use the reference kept in GlobalData, not one taken from somewhere else.
    EXPECT_EQ(lookups[0].ref, StoredRef(host));
    auto formats = host.argsOf<FormatTextArgs>();
    ASSERT_EQ(formats.size(), 1u);
    // The text is formatted straight into the host's message buffer, with no copy in between.
    EXPECT_EQ(formats[0].dest, host.out.message);
    EXPECT_EQ(formats[0].conversions, (std::vector<std::string>{"%ld", "%ld"}));
    TearDownModule(host);
}

// A translated entry 0 is a format only when its conversions are the two
// numbers handed over; any other text is shown as it is.
TEST(FilterMainTest, AboutTranslationsAreFormattedOnlyWhenSafe) {
    // Using fewer numbers than offered is allowed, so "v%ld only" gives "v1 only", and %% is no
    // conversion but prints one percent sign. A third %ld would read an argument that was not
    // passed, and %d does not match the long type %ld expects, so both texts appear unformatted.
    struct Case {
        const char *translation;
        const char *message;
    } cases[] = {
        {"Schatten v%ld.%ld", "Schatten v1.1"},
        {"v%ld only", "v1 only"},
        {"100%% v%ld.%ld", "100% v1.1"},
        {"no numbers", "no numbers"},
        {"v%ld.%ld.%ld", "v%ld.%ld.%ld"},
        {"name %s", "name %s"},
        {"v%d.%d", "v%d.%d"},
        {"trailing %", "trailing %"},
        {"%n%x", "%n%x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.translation);
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        host.setTranslation(StrAbout, c.translation);
        EXPECT_EQ(FilterMain(CMD_ABOUT, &host.in, &host.out, nullptr, nullptr), 0);
        EXPECT_STREQ(host.out.message, c.message);
        TearDownModule(host);
    }
}

TEST(FilterMainTest, AboutWithoutATextLeavesTheMessage) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    // A null translation means the lookup yields no text; the command still succeeds, and the
    // formatter is not called.
    host.setTranslation(StrAbout, nullptr);
    std::strcpy(host.out.message, "before");
    EXPECT_EQ(FilterMain(CMD_ABOUT, &host.in, &host.out, nullptr, nullptr), 0);
    EXPECT_STREQ(host.out.message, "before");
    EXPECT_EQ(host.count(Op::FormatText), 0u);
    TearDownModule(host);
}

// The host may leave the header's address in the holder or put its own
// reference there; GlobalData keeps whatever it left.
TEST(FilterMainTest, SetupAttachesTheTableAndKeepsTheReference) {
    // Only the address matters: it is a pointer that cannot equal the header's address.
    int hostToken = 0;
    for (void *replacement : {static_cast<void *>(nullptr), static_cast<void *>(&hostToken)}) {
        SCOPED_TRACE(replacement ? "host replaces the reference" : "host keeps the header's address");
        RecordingHost host;
        if (replacement)
            host.holderAfterOpen(replacement);
        // Bits set beforehand show that setup adds its own flags to the host's: 0x10001 becomes
        // 0x10201, and 0x3 becomes 0x08000003.
        host.out.outFlags = 0x10001;
        host.out.outFlags2 = 0x3;
        ASSERT_EQ(FilterMain(CMD_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr), 0);

        auto opens = host.argsOf<OpenStringTableArgs>();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].holderValue, &ZVRK_Penumbrascope_G_zhdr);
        EXPECT_NE(opens[0].holderValue, static_cast<void *>(ZVRK_Penumbrascope_G_ztab));
        // The host gets a holder other than the global reference variable, so whatever it writes
        // there does not land in that global.
        EXPECT_NE(opens[0].holder, reinterpret_cast<void **>(&ZVRK_Penumbrascope_G_zref));
        EXPECT_EQ(opens[0].code, 4184);
        auto handles = host.argsOf<NewHandleArgs>();
        ASSERT_EQ(handles.size(), 1u);
        EXPECT_EQ(handles[0].size, 8);

        ASSERT_NE(host.in.globalData, nullptr);
        // Both records must carry the same handle, the one the host allocated.
        EXPECT_EQ(host.in.globalData, host.out.globalData);
        EXPECT_EQ(host.in.globalData, handles[0].result);
        void *expected = replacement ? replacement : static_cast<void *>(&ZVRK_Penumbrascope_G_zhdr);
        EXPECT_EQ(StoredRef(host), expected);
        EXPECT_EQ(host.out.version, 0x88600u);
        EXPECT_EQ(host.out.outFlags, 0x10001u | 0x200u);
        EXPECT_EQ(host.out.outFlags2, 0x3u | 0x08000000u);
        EXPECT_EQ(host.count(Op::CloseStringTable), 0u);
        EXPECT_EQ(host.out.message[0], '\0');

        // Later lookups use the kept reference.
        host.clearCalls();
        ASSERT_EQ(FilterMain(CMD_ABOUT, &host.in, &host.out, nullptr, nullptr), 0);
        ASSERT_EQ(host.argsOf<LookupStringArgs>().size(), 1u);
        EXPECT_EQ(host.argsOf<LookupStringArgs>()[0].ref, expected);
        TearDownModule(host);
    }
}

TEST(FilterMainTest, FailedSetupDetachesWhatTheHolderHolds) {
    int hostToken = 0;
    // An error from opening the table is passed on unchanged, 7 staying 7, while a failed
    // allocation gives 4 although the host reported 1. Whether the table is closed depends on what
    // the holder contains, not on whether opening succeeded.
    struct Case {
        const char *name;
        Op failing;
        int32_t code;
        bool setHolder;
        void *holderAfterOpen;
        int32_t result;
        bool detached;
    } cases[] = {
        {"attach fails, header left", Op::OpenStringTable, 7, false, nullptr, 7, true},
        {"attach fails, own reference left", Op::OpenStringTable, 7, true, &hostToken, 7, true},
        {"attach fails, holder null", Op::OpenStringTable, 7, true, nullptr, 7, false},
        {"no memory for GlobalData", Op::NewHandle, 1, false, nullptr, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.failCall(c.failing, 1, c.code);
        // A separate flag is needed because a null holderAfterOpen has two meanings in the table:
        // leave the holder alone, or have the host set it to null.
        if (c.setHolder)
            host.holderAfterOpen(c.holderAfterOpen);
        host.out.outFlags = 0x1;
        host.out.outFlags2 = 0x2;
        Snapshot before(host);

        EXPECT_EQ(FilterMain(CMD_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr), c.result);
        auto closes = host.argsOf<CloseStringTableArgs>();
        if (c.detached) {
            ASSERT_EQ(closes.size(), 1u);
            void *left = c.setHolder ? c.holderAfterOpen : static_cast<void *>(&ZVRK_Penumbrascope_G_zhdr);
            EXPECT_EQ(closes[0].holderValue, left);
        } else {
            EXPECT_TRUE(closes.empty());
        }
        EXPECT_EQ(host.out.outFlags, 0x1u | 0x100u);
        EXPECT_STREQ(host.out.message, kSetupFailed);

        // Nothing else changed: no handle, no version, no setup flags.
        HostOutput expected = before.out;
        expected.outFlags = host.out.outFlags;
        std::memcpy(expected.message, host.out.message, sizeof expected.message);
        EXPECT_EQ(std::memcmp(&expected, &host.out, sizeof expected), 0);
        EXPECT_EQ(std::memcmp(&before.in, &host.in, sizeof before.in), 0);
        EXPECT_EQ(host.liveHandles(), 0u);
        // The table is opened before memory is requested, so a failed open must not reach the
        // allocation.
        if (c.failing == Op::OpenStringTable) {
            EXPECT_EQ(host.count(Op::NewHandle), 0u);
        }
    }
}

// A handle without a block cannot hold the reference: treated as no memory.
TEST(FilterMainTest, SetupRefusesAHandleWithoutABlock) {
    RecordingHost host;
    void *noBlock = nullptr;
    Handle disposed = nullptr;
    // Allocation appears to succeed, since the handle is not null, yet it leads to no block.
    host.hooks.newHandle = [&](int64_t) { return &noBlock; };
    host.hooks.disposeHandle = [&](Handle h) { disposed = h; };
    EXPECT_EQ(FilterMain(CMD_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr), ERR_OUT_OF_MEMORY);
    // The useless handle still belongs to the module and has to be given back, and the table
    // opened before it must be closed.
    EXPECT_EQ(disposed, &noBlock);
    EXPECT_EQ(host.count(Op::CloseStringTable), 1u);
    EXPECT_EQ(host.in.globalData, nullptr);
    EXPECT_EQ(host.out.globalData, nullptr);
    EXPECT_STREQ(host.out.message, kSetupFailed);
}

TEST(FilterMainTest, TeardownDetachesClearsAndFrees) {
    int hostToken = 0;
    // A failing detach must not stop teardown: with code 9 the command still returns 0, frees the
    // handle and clears both records.
    for (int32_t detachCode : {0, 9}) {
        SCOPED_TRACE("detach reports " + std::to_string(detachCode));
        RecordingHost host;
        host.holderAfterOpen(&hostToken);
        ASSERT_EQ(SetUpModule(host), 0);
        host.failCall(Op::CloseStringTable, 1, detachCode);
        // Kept aside because teardown sets the record's own copy to null.
        Handle handle = host.in.globalData;

        // At the moment the handle is disposed, its slot must already be clear.
        bool slotClearedFirst = false;
        // The original hook is saved first so the replacement can pass the call on; calling
        // through the host's member would recurse.
        auto realDispose = host.hooks.disposeHandle;
        host.hooks.disposeHandle = [&](Handle h) {
            // Read inside the hook, before the real disposal, because the block must not be
            // touched afterwards.
            slotClearedFirst = h == handle && static_cast<GlobalData *>(*h)->stringTableRef == nullptr;
            realDispose(h);
        };
        EXPECT_EQ(FilterMain(CMD_GLOBAL_TEARDOWN, &host.in, &host.out, nullptr, nullptr), 0);

        auto closes = host.argsOf<CloseStringTableArgs>();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].holderValue, &hostToken);
        // The exact list fixes the order: the table is closed while the block with its reference
        // still exists.
        EXPECT_EQ(host.ops(), (std::vector<Op>{Op::CloseStringTable, Op::DisposeHandle}));
        EXPECT_TRUE(slotClearedFirst);
        EXPECT_EQ(host.in.globalData, nullptr);
        EXPECT_EQ(host.out.globalData, nullptr);
        EXPECT_EQ(host.liveHandles(), 0u);
    }
}

// The slot is cleared through HostOutput's handle, not HostInput's.
TEST(FilterMainTest, TeardownClearsTheSlotThroughTheOutputHandle) {
    {
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        // A second block behind a handle of its own makes the two records differ. Its reference
        // starts non-null so that clearing it can be seen.
        GlobalData outBlock{&host};
        void *outMaster = &outBlock;
        host.out.globalData = &outMaster;
        // Starts as an address that is neither null nor the header's, so the check below fails if
        // the hook never runs.
        void *inRefAtDispose = &outBlock;
        auto realDispose = host.hooks.disposeHandle;
        host.hooks.disposeHandle = [&](Handle h) {
            inRefAtDispose = static_cast<GlobalData *>(*h)->stringTableRef;
            realDispose(h);
        };
        EXPECT_EQ(FilterMain(CMD_GLOBAL_TEARDOWN, &host.in, &host.out, nullptr, nullptr), 0);
        EXPECT_EQ(outBlock.stringTableRef, nullptr);
        // The disposed handle is the input record's, and its reference is still in place, as only
        // the output's block was cleared.
        EXPECT_EQ(inRefAtDispose, &ZVRK_Penumbrascope_G_zhdr);
        EXPECT_EQ(host.liveHandles(), 0u);
    }
    // A host that hands teardown an empty output record is not followed.
    RecordingHost second;
    ASSERT_EQ(SetUpModule(second), 0);
    second.out.globalData = nullptr;
    // With no output handle the clearing step has nothing to act on, but the input's handle is
    // still freed and its field reset.
    EXPECT_EQ(FilterMain(CMD_GLOBAL_TEARDOWN, &second.in, &second.out, nullptr, nullptr), 0);
    EXPECT_EQ(second.in.globalData, nullptr);
    EXPECT_EQ(second.liveHandles(), 0u);
}

// Ten parameter slots with an input layer, "Opacity" 0 and the given
// "Shadow Only": the render's zero-opacity shortcut, which makes one host
// call whose code it returns.
struct ZeroOpacityParams {
    // Zeroing the records is what sets the opacity to 0; the constructor fills in only the fields
    // that need other values.
    ParamRecord records[PARAM_COUNT] = {};
    // These point into this object's own records, so a copy would still refer to the original; use
    // it in place.
    ParamRecord *params[PARAM_COUNT];
    explicit ZeroOpacityParams(bool shadowOnly) {
        for (int i = 0; i < PARAM_COUNT; ++i)
            params[i] = &records[i];
        records[ParamInput].u.layer.width = 4;
        records[ParamInput].u.layer.height = 3;
        records[ParamRender].u.popup.value = RenderRegular;
        records[ParamShadowOnly].u.checkbox.value = shadowOnly ? 1 : 0;
    }
};

TEST(FilterMainTest, RenderIsForwardedWithItsResultAndTheOutputWorld) {
    // The normal case copies the input layer to the output. Shadow-only fills two worlds instead,
    // the second being the output, so the failure is placed on call 2 and its -5 must come back
    // unchanged.
    struct Case {
        bool shadowOnly;
        Op op;
        int nth;
        int32_t code;
    } cases[] = {
        {false, Op::CopyWorld, 1, 0},
        {false, Op::CopyWorld, 1, 77},
        {true, Op::FillWorld, 2, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(opName(c.op)) + " returns " + std::to_string(c.code));
        RecordingHost host; // no setup: render does not need GlobalData
        ZeroOpacityParams p(c.shadowOnly);
        PixelWorld output{4, 3, 16, nullptr, nullptr};
        // Code 0 stands for a host that succeeds, so no failure is installed.
        if (c.code)
            host.failCall(c.op, c.nth, c.code);
        EXPECT_EQ(FilterMain(CMD_RENDER, &host.in, &host.out, p.params, &output), c.code);
        if (c.op == Op::CopyWorld) {
            auto copies = host.argsOf<CopyWorldArgs>();
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].dst, &output);
            EXPECT_EQ(copies[0].src, &p.records[ParamInput].u.layer);
        } else {
            auto fills = host.argsOf<FillWorldArgs>();
            ASSERT_EQ(fills.size(), 2u);
            EXPECT_EQ(fills[1].world, &output);
        }
    }
}

TEST(FilterMainTest, FrameSetupIsForwarded) {
    RecordingHost host;
    ZeroOpacityParams p(false);
    // Starting from -1 proves that the command wrote both sizes; they must become the input
    // layer's 4 by 3.
    host.out.width = host.out.height = -1;
    EXPECT_EQ(FilterMain(CMD_FRAME_SETUP, &host.in, &host.out, p.params, nullptr), 0);
    EXPECT_EQ(host.out.width, 4);
    EXPECT_EQ(host.out.height, 3);
    // Frame setup works without global data and must not create any as a side effect.
    EXPECT_EQ(host.in.globalData, nullptr);
}

} // namespace
