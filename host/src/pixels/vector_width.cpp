// vector_width.cpp - the processor's widest vector width, asked once, and
// the width a test may force in its place.
#include "vector_width.hpp"

#include <atomic>

namespace penumbrascope::host::pixels {

namespace {

constexpr int kNotForced = -1;
std::atomic<int> g_forced{kNotForced};

VectorWidth detect() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return VectorWidth::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return VectorWidth::Avx2;
#endif
    return VectorWidth::Sse2;
}

} // namespace

VectorWidth widestVectorWidth() {
    static const VectorWidth widest = detect();
    return widest;
}

VectorWidth vectorWidth() {
    const int forced = g_forced.load(std::memory_order_relaxed);
    const VectorWidth widest = widestVectorWidth();
    if (forced == kNotForced || forced > static_cast<int>(widest))
        return widest;
    return static_cast<VectorWidth>(forced);
}

void forceVectorWidth(bool force, VectorWidth width) {
    g_forced.store(force ? static_cast<int>(width) : kNotForced, std::memory_order_relaxed);
}

} // namespace penumbrascope::host::pixels
