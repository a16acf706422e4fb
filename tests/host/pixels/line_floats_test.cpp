// line_floats_test.cpp - the blur passes' lane buffers: where they start,
// that a worker taking one buffer after another reuses the heap it gave
// back, that the slots of one pass are each held by one chunk at a time,
// and that a pass's block is kept for the next pass apart from the worlds'.
#include "line_floats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace penumbrascope::host::pixels {
namespace {

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

TEST(LineFloats, StartOnALineAndHoldEveryFloatAskedFor) {
    // Kept alive together, so that the allocator hands out starts at many offsets.
    std::vector<std::unique_ptr<LineFloats>> held;
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{15}, size_t{16}, size_t{17}, size_t{100},
                         size_t{4097}, size_t{70001}})
        for (int copy = 0; copy < 8; ++copy) {
            held.push_back(std::make_unique<LineFloats>(count));
            float *p = held.back()->get();
            ASSERT_NE(p, nullptr) << count;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % LineFloats::kLineBytes, 0u) << count;
            for (size_t i = 0; i < count; ++i) // every float writable (the sanitizers check the end)
                p[i] = float(i);
        }
}

TEST(LineFloats, RefusesACountWhoseBytesDoNotFit) {
    EXPECT_THROW(LineFloats(std::numeric_limits<size_t>::max()), std::bad_alloc);
    EXPECT_THROW(LineFloats(std::numeric_limits<size_t>::max() / sizeof(float)), std::bad_alloc);
}

// A worker takes a buffer per chunk of rows and gives it back before the
// next; the heap must not grow by a buffer per chunk. (With glibc's aligned
// new it grew by some nine buffers over these 64 chunks.)
TEST(LineFloats, OneBufferAfterAnotherReusesTheHeap) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "measures glibc's heap";
#else
    if (sanitized())
        GTEST_SKIP() << "the sanitizers have their own allocator";
    constexpr size_t kCount = 125000; // 500 kB, a 4K row group's pair of buffers
    size_t grown = 0;
    std::thread worker([&] {
        const size_t before = mallinfo2().arena;
        for (int chunk = 0; chunk < 64; ++chunk) {
            const LineFloats buf(kCount);
            std::memset(buf.get(), 0, kCount * sizeof(float));
        }
        const size_t after = mallinfo2().arena;
        grown = after > before ? after - before : 0;
    });
    worker.join();
    EXPECT_LE(grown, 2 * kCount * sizeof(float)) << "heap grew by " << grown << " bytes";
#endif
}

// Leases held together get distinct, non-overlapping buffers on a line
// each, the ones past the slots too; a slot given back is the next one
// taken, and a lease of its own is not kept.
TEST(LineFloatSlots, LeasesHeldTogetherNeverShareFloats) {
    constexpr size_t kCount = 21; // not a whole number of lines
    LineFloatSlots slots(3, kCount);
    std::vector<std::unique_ptr<LineFloatSlots::Lease>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<LineFloatSlots::Lease>(slots));
        float *p = held.back()->get();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % LineFloats::kLineBytes, 0u) << i;
        for (size_t k = 0; k < kCount; ++k)
            p[k] = float(i);
    }
    for (int i = 0; i < 5; ++i)
        for (size_t k = 0; k < kCount; ++k)
            ASSERT_EQ(held[size_t(i)]->get()[k], float(i)) << i << " " << k;

    float *const second = held[1]->get();
    held[4].reset(); // its own buffer: not a slot
    held[1].reset();
    EXPECT_EQ(LineFloatSlots::Lease(slots).get(), second);
    EXPECT_THROW(LineFloatSlots(2, std::numeric_limits<size_t>::max() / 2), std::bad_alloc);
}

// A pass's block of a megabyte or more goes to the lane buffers' cache (not
// the worlds'), where the next pass finds it, until the kept blocks are
// freed. AddressSanitizer builds keep nothing.
TEST(LineFloatSlots, ABlockIsKeptForTheNextPass) {
    freeCachedBlocks();
    constexpr size_t kSlots = 8, kCount = size_t{1} << 17; // 4 MiB in all
    float *first = nullptr;
    {
        LineFloatSlots slots(kSlots, kCount);
        first = LineFloatSlots::Lease(slots).get();
    }
    size_t bytes = 0;
    EXPECT_EQ(takeCachedBlock(kSlots * kCount * sizeof(float), bytes), nullptr);
    {
        LineFloatSlots slots(kSlots, kCount);
        if (cacheKeepsBlocks()) {
            EXPECT_EQ(LineFloatSlots::Lease(slots).get(), first);
        }
    }
    void *kept = takeCachedScratch(kSlots * kCount * sizeof(float), bytes);
    EXPECT_EQ(kept == first, cacheKeepsBlocks());
    if (kept != nullptr)
        giveBackScratch(kept, bytes);
    freeCachedBlocks();
    EXPECT_EQ(takeCachedScratch(kSlots * kCount * sizeof(float), bytes), nullptr);
}

// Chunks on many threads take and give back slots; no two running at once
// may hold the same one.
TEST(LineFloatSlots, ConcurrentLeasesAreExclusive) {
    constexpr size_t kCount = 64;
    constexpr int kThreads = 6;
    LineFloatSlots slots(4, kCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                const LineFloatSlots::Lease lease(slots);
                float *p = lease.get();
                for (size_t k = 0; k < kCount; ++k)
                    p[k] = float(t);
                for (size_t k = 0; k < kCount; ++k)
                    ASSERT_EQ(p[k], float(t));
            }
        });
    for (std::thread &t : threads)
        t.join();
}

} // namespace
} // namespace penumbrascope::host::pixels
