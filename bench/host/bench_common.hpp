// bench_common.hpp - sizes, thread arguments and counters shared by the host benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace penumbrascope::bench {

inline constexpr int32_t kWidth = 3840;
inline constexpr int32_t kHeight = 2160;

// Megapixels handled per second of wall time.
inline void countPixels(benchmark::State &state, int64_t pixelsPerIteration) {
    state.counters["MP/s"] =
        benchmark::Counter(double(pixelsPerIteration) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Each benchmark runs on one thread and on all cores (argument 0).
inline void oneAndAllThreads(benchmark::internal::Benchmark *b) {
    b->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace penumbrascope::bench
