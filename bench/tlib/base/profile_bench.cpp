// The cost of measuring one scope for the profiler (enter and leave, the sample added to its
// category) beside its peer, the two clock reads of std::chrono::steady_clock that any scope
// timer needs. Goal: at most 1.5 times the peer.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tlib/base/tprofile.h"

static void BM_ProfilerScope(benchmark::State& state)
{
    TProfileSamples samples;
    samples.msPerTick = 1000.0 / double(osPerformanceFrequency());
    gProfileSamples = &samples;
    for (auto _ : state) {
        ProfilerScope scope(PROFILE_PHYSICS);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(samples.accumulator[PROFILE_PHYSICS]);
    gProfileSamples = nullptr;
}
BENCHMARK(BM_ProfilerScope);

static void BM_TwoSteadyClockNow(benchmark::State& state)
{
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(end - start).count();
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_TwoSteadyClockNow);
