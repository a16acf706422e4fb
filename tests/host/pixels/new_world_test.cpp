// new_world_test.cpp - allocation, size checks and counting of worlds.
#include "block_cache.hpp"
#include "host_effect.hpp"
#include "test_worlds.hpp"

#include <climits>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace penumbrascope::host::pixels {
namespace {

// Creates and disposes of worlds, checking their memory layout, size limits, live count and the
// reuse of freed blocks. Row lengths and data addresses must be multiples of 64 bytes. When an
// effect is passed, its liveWorlds rises with each world made and falls again on disposal. Kept
// blocks outlast a single test, so the reuse test empties the cache first and again at its end.
// The last test does all this from four threads at once.
TEST(NewWorld, RowsAreAlignedAndSizesReported) {
    const struct { int32_t width, height; } cases[] = {{1, 1}, {17, 3}, {3, 17}, {16, 2}, {0, 5}, {5, 0}};
    HostEffect effect;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        PixelWorld w{};
        ASSERT_EQ(newWorld(&effect, c.width, c.height, 0, &w), ERR_NONE);
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.height, c.height);
        // Together these three checks allow one value: width 17 needs 68 bytes and must get 128,
        // while width 16 must get exactly 64.
        EXPECT_EQ(w.rowBytes % 64, 0);
        EXPECT_GE(w.rowBytes, int64_t{c.width} * 4);
        EXPECT_LT(w.rowBytes, int64_t{c.width} * 4 + 64);
        // Worlds of 0 x 5 and 5 x 0 may have no data, yet they count as live and need disposal.
        if (c.width > 0 && c.height > 0) {
            ASSERT_NE(w.data, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(w.data) % 64, 0u);
            // Every byte is writable (ASan checks the extent).
            auto *last = reinterpret_cast<uint8_t *>(w.data) + (c.height - 1) * w.rowBytes;
            last[c.width * 4 - 1] = 1;
        }
        EXPECT_EQ(effect.liveWorlds.load(), 1);
        EXPECT_EQ(disposeWorld(&effect, &w), ERR_NONE);
        EXPECT_EQ(effect.liveWorlds.load(), 0);
    }
}

// A large disposed world's block is kept for the next one of about its size
// (except under AddressSanitizer, which keeps none), until the kept blocks
// are freed.
TEST(NewWorld, KeptBlocksAreReusedUntilFreed) {
    freeCachedBlocks(); // whatever earlier tests left
    PixelWorld first{}, second{};
    ASSERT_EQ(newWorld(nullptr, 1024, 1024, 0, &first), ERR_NONE);
    void *const block = first.data;
    ASSERT_EQ(disposeWorld(nullptr, &first), ERR_NONE);
    // Rows of 4000 bytes are padded to 4032, so this world needs 4032000 bytes and fits the
    // 4194304 of the first.
    ASSERT_EQ(newWorld(nullptr, 1000, 1000, 0, &second), ERR_NONE);
    EXPECT_EQ(second.data == block, cacheKeepsBlocks());
    ASSERT_EQ(disposeWorld(nullptr, &second), ERR_NONE);
    freeCachedBlocks();
    size_t bytes = 0;
    // Asks for 4096000 bytes, about the size just released, so null shows that the block is gone.
    EXPECT_EQ(takeCachedBlock(size_t{1000} * 4096, bytes), nullptr);
}

// A fresh block for the module's NewWorld is resident before the module
// writes to it (34 MB: above any threshold under which the allocator might
// hand out pages that an earlier block left resident).
TEST(NewWorld, TheModulesFreshWorldsArriveFaultedIn) {
    freeCachedBlocks();
    HostEffect effect;
    PixelWorld w{};
    ASSERT_EQ(moduleNewWorld(&effect, 4096, 2100, 0, &w), ERR_NONE);
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(w.data);
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + size_t(w.rowBytes) * size_t(w.height)) / page * page;
    std::vector<unsigned char> in((end - first) / page);
    ASSERT_EQ(::mincore(reinterpret_cast<void *>(first), end - first, in.data()), 0);
    size_t missing = 0;
    for (unsigned char v : in)
        missing += (v & 1) == 0 ? 1 : 0;
    EXPECT_EQ(missing, 0u) << "of " << in.size() << " pages";
    EXPECT_EQ(disposeWorld(&effect, &w), ERR_NONE);
    freeCachedBlocks();
}

TEST(NewWorld, ImpossibleSizesFailWithOutOfMemoryAndAZeroRecord) {
    HostEffect capped;
    capped.maxWorldBytes = 64 * 15; // 16 x 15 fits exactly, 16 x 16 does not
    // The cap applies to padded rows: 17 x 8 has only 544 bytes of pixels, but 128 bytes a row
    // make 1024, over 960. Two negative sides have a positive product, so a check of the product
    // alone would miss them.
    const struct {
        EffectRef effect;
        int32_t width, height;
    } cases[] = {
        {nullptr, -1, 10},
        {nullptr, 10, -1},
        {nullptr, INT32_MIN, INT32_MIN},
        {nullptr, INT32_MAX, INT32_MAX},
        {nullptr, 50000, 50000}, // over the default 8 GiB cap
        {&capped, 16, 16},
        {&capped, 17, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        PixelWorld w{};
        // Stale values are planted so that the checks below prove the failed call cleared the
        // record.
        w.width = 99;
        w.data = reinterpret_cast<Pixel8 *>(&w);
        EXPECT_EQ(newWorld(c.effect, c.width, c.height, 0, &w), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(w.width, 0);
        EXPECT_EQ(w.data, nullptr);
        EXPECT_EQ(w.hostPrivate, nullptr);
    }
    EXPECT_EQ(capped.liveWorlds.load(), 0);

    PixelWorld fits{};
    ASSERT_EQ(newWorld(&capped, 16, 15, 0, &fits), ERR_NONE);
    EXPECT_EQ(disposeWorld(&capped, &fits), ERR_NONE);
    EXPECT_EQ(newWorld(nullptr, 1, 1, 0, nullptr), kErrBadArgument);
}

// Disposal zeroes the record, so a second call finds nothing and leaves the count alone. A record
// with data but a null hostPrivate was not made by newWorld; it is refused and keeps its pointer.
TEST(DisposeWorld, FreesOnlyWorldsItMadeAndOnlyOnce) {
    HostEffect effect;
    PixelWorld w{};
    ASSERT_EQ(newWorld(&effect, 5, 5, 0, &w), ERR_NONE);
    EXPECT_EQ(disposeWorld(&effect, &w), ERR_NONE);
    EXPECT_EQ(w.data, nullptr);
    EXPECT_EQ(disposeWorld(&effect, &w), ERR_NONE); // a zeroed record: nothing to free
    EXPECT_EQ(effect.liveWorlds.load(), 0);

    Pixel8 pixels[4] = {};
    PixelWorld foreign{2, 2, 8, pixels, nullptr};
    EXPECT_EQ(disposeWorld(&effect, &foreign), kErrBadArgument);
    EXPECT_EQ(foreign.data, pixels);
    EXPECT_EQ(effect.liveWorlds.load(), 0);
    EXPECT_EQ(disposeWorld(&effect, nullptr), kErrBadArgument);
}

TEST(NewWorld, LargeWorldsMadeAndFreedOnManyThreadsStayIntact) {
    // Sizes around the point where freed blocks are kept for reuse.
    HostEffect effect;
    // A failed ASSERT returns from this lambda only, so the other workers continue and the joins
    // still run.
    auto worker = [&](int seed) {
        const int32_t sizes[][2] = {{600, 600}, {700, 500}, {512, 512}, {300, 200}, {1024, 700}};
        for (int i = 0; i < 40; ++i) {
            // The seed shifts the starting size, so threads ask for different sizes and freed
            // blocks can meet requests of another size.
            const auto &sz = sizes[(i + seed) % 5];
            PixelWorld w{};
            ASSERT_EQ(newWorld(&effect, sz[0], sz[1], 0, &w), ERR_NONE);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(w.data) % 64, 0u);
            auto *bytes = reinterpret_cast<uint8_t *>(w.data);
            // The last pixel byte, without the row padding: 700 x 500 has rows of 2816 bytes,
            // giving 499 * 2816 + 2799 = 1407983.
            const size_t last = size_t(sz[1] - 1) * w.rowBytes + size_t(sz[0]) * 4 - 1;
            bytes[0] = uint8_t(seed);
            bytes[last] = uint8_t(i);
            // If two threads were given the same block, the other's seed could show up here.
            ASSERT_EQ(bytes[0], uint8_t(seed));
            ASSERT_EQ(disposeWorld(&effect, &w), ERR_NONE);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker, t);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(effect.liveWorlds.load(), 0);
}

} // namespace
} // namespace penumbrascope::host::pixels
