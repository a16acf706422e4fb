// recording_host_test.cpp - the parts of the recording host that tests rely
// on to catch faults: FormatText's contract, failure injection, and
// recording from several threads at once.
#include "recording_host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// The tests call a fresh RecordingHost through its operation tables, as a module would, and check
// what comes back; the injection and threading tests also read the call log. Hooks and injected
// failures are set up before the calls they should affect. EXPECT_NONFATAL_FAILURE passes only if
// the statement raises exactly one non-fatal failure whose message contains the quoted text, so a
// conversion that went through silently would fail here.
TEST(RecordingHostTest, FormatTextFillsOnlyTheContractsConversions) {
    RecordingHost host;
    char message[HOST_MESSAGE_SIZE];
    host.utilityOps.FormatText(message, "v%ld.%d %s 100%%", int64_t{1}, int32_t{2}, "x");
    EXPECT_STREQ(message, "v1.2 x 100%");
    EXPECT_NONFATAL_FAILURE(host.utilityOps.FormatText(message, "%x", 1), "conversion outside the contract");
    EXPECT_NONFATAL_FAILURE(host.utilityOps.FormatText(message, "%n", nullptr),
                            "conversion outside the contract");
}

TEST(RecordingHostTest, FormatTextWritesAtMostTheMessageSize) {
    RecordingHost host;
    char message[HOST_MESSAGE_SIZE + 8];
    // The eight bytes past the limit keep their 'z' unless FormatText overruns, so
    // message[HOST_MESSAGE_SIZE] is the first byte that must stay untouched. The text is only cut
    // while HOST_MESSAGE_SIZE is at most 400.
    std::memset(message, 'z', sizeof message);
    const std::string longText(400, 'a');
    host.utilityOps.FormatText(message, "%s", longText.c_str());
    EXPECT_EQ(std::strlen(message), HOST_MESSAGE_SIZE - 1u);
    EXPECT_EQ(message[HOST_MESSAGE_SIZE], 'z');
}

TEST(RecordingHostTest, FailsTheNthCallOfAnOperation) {
    RecordingHost host;
    host.failCall(Op::FillWorld, 2, 42);
    PixelWorld world{};
    int hookRuns = 0;
    host.hooks.fillWorld = [&](EffectRef, const Pixel8 *, const HostRect *, PixelWorld *) {
        return ++hookRuns, 0;
    };
    for (int32_t expected : {0, 42, 0})
        EXPECT_EQ(host.utilityOps.FillWorld(host.in.effectRef, nullptr, nullptr, &world), expected);
    // Calls 1 and 3 reach the hook; the injected second call skips it but is still logged, at
    // index 1.
    EXPECT_EQ(hookRuns, 2);
    auto calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].result, 42);
}

// Every pixel is visited once across threads, and each visit's sampler
// call is recorded.
TEST(RecordingHostTest, RecordsCallsFromManyThreads) {
    RecordingHost host;
    host.hooks.iteratePixels = RecordingHost::iterateThreads(4);
    std::atomic<int> samples{0};
    host.hooks.sampleSubpixel = [&](EffectRef, Fixed, Fixed, const SamplingBlock *, Pixel8 *out) {
        ++samples;
        out->alpha = 7;
        return 0;
    };
    PixelWorld dst{};
    ASSERT_EQ(host.utilityOps.NewWorld(host.in.effectRef, 37, 23, 0, &dst), 0);
    // Captures nothing and takes the host through context. The first visit finds the 0xA5 of a new
    // world and stores the sampled 7; a second visit would find 7.
    auto shade = [](void *context, int32_t x, int32_t y, Pixel8 *, Pixel8 *out) -> int32_t {
        auto *h = static_cast<RecordingHost *>(context);
        Pixel8 sample{};
        int32_t code =
            h->utilityOps.SampleSubpixel(h->in.effectRef, x * FIXED_ONE, y * FIXED_ONE, nullptr, &sample);
        out->alpha = static_cast<uint8_t>(out->alpha == 0xA5 ? sample.alpha : 0xEE); // 0xEE: visited twice
        return code;
    };
    ASSERT_EQ(host.utilityOps.IteratePixels(&host.in, 0, 23, nullptr, nullptr, &host, shade, &dst), 0);
    EXPECT_EQ(samples.load(), 37 * 23);
    EXPECT_EQ(host.argsOf<SampleSubpixelArgs>().size(), 37u * 23u);
    // Reads the 851 pixels as one run, which relies on NewWorld laying out rows without padding.
    for (int32_t i = 0; i < 37 * 23; ++i)
        ASSERT_EQ(dst.data[i].alpha, 7) << "pixel " << i;
    EXPECT_EQ(host.utilityOps.DisposeWorld(host.in.effectRef, &dst), 0);
    EXPECT_EQ(host.liveWorlds(), 0u);
}

} // namespace
