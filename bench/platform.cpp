// Costs of the platform calls that sit on hot paths: a fiber switch round trip (guest
// thread changes under the fiber scheduler), a cached environment switch read (checked
// on guest paths), and the monotonic clock (frame pacing and diagnostics).
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fiber.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

PlatformFiber* g_main_fiber = nullptr;

void bounce(void*)
{
    for (;;) platform_fiber_switch(g_main_fiber);
}

void BM_FiberSwitchRoundTrip(benchmark::State& state)
{
    g_main_fiber = platform_fiber_convert_thread();
    PlatformFiber* other = platform_fiber_create(0, bounce, nullptr);
    for (auto _ : state) platform_fiber_switch(other);
    platform_fiber_delete(other);
}
BENCHMARK(BM_FiberSwitchRoundTrip);

void BM_EnvSwitchCachedRead(benchmark::State& state)
{
    platform_env_set("KORVINALE_BENCH_SWITCH", "1");
    static EnvSwitch s_switch = {"KORVINALE_BENCH_SWITCH", ENV_ON_WHEN_SET};
    for (auto _ : state) benchmark::DoNotOptimize(platform_env_switch(s_switch));
}
BENCHMARK(BM_EnvSwitchCachedRead);

void BM_MonotonicClock(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(platform_time_ns());
}
BENCHMARK(BM_MonotonicClock);

} // namespace
