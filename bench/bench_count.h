// Fixed lengths for the host-instruction counts of bench/instructions.sh: with
// KORV_BENCH_ITERATIONS=N in the environment, every benchmark that applies bench_count_mode
// runs exactly N iterations (once, without the usual calibration runs), so that two runs of
// different lengths under callgrind differ by the iterations alone. Without it the benchmarks
// time themselves as usual.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/env.h"

inline void bench_count_mode(benchmark::internal::Benchmark* b)
{
    const char* text = platform_env_get("KORV_BENCH_ITERATIONS");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end == '\0' && n > 0) b->Iterations(benchmark::IterationCount(n));
}
