// registration_out_of_memory_test.cpp - registration when allocations fail.
//
// This program replaces the global operator new so that the nth allocation
// from now on throws std::bad_alloc; registration is run with each n in turn
// until it completes without meeting a failure.
#include "entry_points.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
thread_local long g_allocationsUntilFailure = 0; // 0: never fail
thread_local bool g_failed = false;
int g_registerCalls = 0;

void *Allocate(std::size_t size) {
    if (g_allocationsUntilFailure > 0 && --g_allocationsUntilFailure == 0) {
        g_failed = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

int32_t CountingRegister(void *, const char *, const char *, const char *, const char *, uint32_t, int32_t,
                         int32_t, int32_t) {
    ++g_registerCalls;
    return 0;
}
} // namespace

void *operator new(std::size_t size) {
    return Allocate(size);
}
void *operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(RegistrationOutOfMemoryTest, EveryFailedAllocationReturnsFour) {
    int failuresSeen = 0;
    for (long n = 1; n < 1000; ++n) {
        g_registerCalls = 0;
        g_failed = false;
        g_allocationsUntilFailure = n;
        int32_t result = PluginDataEntryFunction(nullptr, CountingRegister);
        g_allocationsUntilFailure = 0;
        if (!g_failed) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(g_registerCalls, 1);
            break;
        }
        ++failuresSeen;
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << "allocation " << n;
        EXPECT_EQ(g_registerCalls, 0) << "allocation " << n;
    }
    // The descriptor's list and its longer texts are allocated.
    EXPECT_GE(failuresSeen, 2);
}

} // namespace
