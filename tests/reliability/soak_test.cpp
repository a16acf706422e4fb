// soak_test.cpp - several threads render different frames and settings
// through one loaded module at once, for a bounded time.
//
// PENUMBRASCOPE_SOAK_SECONDS sets the time (default 2). Every result must
// equal the same render done alone beforehand, and resident memory must not
// grow: after the last round it may exceed that after the first quarter of
// the rounds by allocator slack only. (The first quarter is the warm-up in
// which each thread's allocator arena and the pixel block cache fill.)
#include "support/layers.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace penumbrascope;
using namespace penumbrascope::reliability;

struct Frame {
    std::unique_ptr<Effect> effect;
    Image input;
    RenderSettings settings;
    RenderResult expected;
};

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double soakSeconds() {
    const char *text = std::getenv("PENUMBRASCOPE_SOAK_SECONDS");
    double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 2.0;
}

bool sameResult(const RenderResult &a, const RenderResult &b) {
    return a.image.width == b.image.width && a.image.height == b.image.height && a.originX == b.originX &&
           a.originY == b.originY && a.image.rgba == b.image.rgba;
}

TEST(Soak, ConcurrentRendersMatchRendersDoneAlone) {
    Status st;
    auto module = Module::load(PENUMBRASCOPE_MODULE, {}, st);
    ASSERT_NE(module, nullptr) << st.message;

    // Different frames: sizes, every mode, softness, shadow only, resize, proxies.
    std::vector<Frame> frames;
    for (int i = 0; i < 8; ++i) {
        Frame f;
        f.effect = module->createEffect(0, st);
        ASSERT_NE(f.effect, nullptr) << st.message;
        Effect &e = *f.effect;
        auto set = [&](const char *name, const ControlValue &v) {
            Status s = e.setValue(e.findControl(name), v);
            ASSERT_TRUE(s.ok()) << name << ": " << s.message;
        };
        const int w = 40 + 23 * i, h = 30 + 17 * i;
        set("Light Source", Point{double(w * (i % 3)) - 10, double(h / 2 - 20 * i)});
        set("Projection Distance", double(10 * i));
        set("Softness", double((i % 4) * 6));
        set("Render", 1 + i % 2);
        set("Shadow Only", i % 3 == 1);
        set("Resize Layer", i % 2 == 0);
        set("Opacity", 0.25 + 0.1 * i);
        f.input = testLayerImage(w, h);
        f.settings.downsample = 1 + i % 3 / 2;
        f.settings.threads = i % 3; // all cores, one, two
        st = e.render(f.input, f.settings, f.expected);
        ASSERT_TRUE(st.ok()) << st.message;
        frames.push_back(std::move(f));
    }

    // The same threads render round after round; after each round (when all
    // have finished it) the resident size is taken and the time checked.
    const int threads = 4;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(soakSeconds());
    std::atomic<int64_t> renders{0}, mismatches{0}, failures{0};
    std::vector<long> resident;
    bool done = false;
    std::barrier roundEnd(threads, [&]() noexcept {
        resident.push_back(residentKiB());
        done = std::chrono::steady_clock::now() >= end && resident.size() >= 4;
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            do {
                for (size_t k = 0; k < frames.size(); ++k) {
                    const Frame &f = frames[(k + size_t(t) * 3) % frames.size()];
                    RenderResult result;
                    Status s = f.effect->render(f.input, f.settings, result);
                    renders.fetch_add(1);
                    if (!s.ok())
                        failures.fetch_add(1);
                    else if (!sameResult(result, f.expected))
                        mismatches.fetch_add(1);
                }
                roundEnd.arrive_and_wait();
            } while (!done);
        });
    for (std::thread &t : pool)
        t.join();
    const size_t rounds = resident.size();
    const long firstRound = resident.front(), lastRound = resident.back();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "soak: %zu rounds, %lld renders on %d threads; resident KiB after round 1, at 25%%, 50%%, 75%%, "
        "after the last: %ld %ld %ld %ld %ld; peak %ld KiB\n",
        rounds, static_cast<long long>(renders.load()), threads, firstRound, resident[rounds / 4],
        resident[rounds / 2], resident[rounds * 3 / 4], lastRound, usage.ru_maxrss);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory on purpose; elsewhere it must be reused.
    EXPECT_LE(lastRound, resident[rounds / 4] + 16 * 1024);
#endif
}

} // namespace
