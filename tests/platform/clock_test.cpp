#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformClock, MonotonicAndConsistentUnits)
{
    uint64_t a = platform_time_ns();
    uint64_t b = platform_time_ns();
    EXPECT_GE(b, a);
    uint64_t ms = platform_time_ms();
    uint64_t ns = platform_time_ns();
    EXPECT_LE(ms, ns / 1000000ull);
    EXPECT_GE(ms + 1000, ns / 1000000ull);
}

TEST(PlatformClock, ProcessCpuTimeCountsWorkNotSleep)
{
    const uint64_t start = platform_process_cpu_ns();
    ASSERT_GT(start, 0u);
    // Spin for 20 ms of wall time: the CPU clock moves (by less when the machine is shared).
    const uint64_t until = platform_time_ns() + 20000000ull;
    volatile uint64_t spins = 0;
    while (platform_time_ns() < until) spins = spins + 1;
    const uint64_t after_spin = platform_process_cpu_ns();
    EXPECT_GT(after_spin, start);
    // A 50 ms sleep costs next to no CPU time.
    platform_sleep_ns(50000000ull);
    EXPECT_LT(platform_process_cpu_ns() - after_spin, 20000000ull);
}

TEST(PlatformClock, SleepLastsAtLeastTheRequest)
{
    // Only the lower bound is checked: a loaded machine may sleep longer.
    uint64_t start = platform_time_ns();
    platform_sleep_ns(2000000);
    EXPECT_GE(platform_time_ns() - start, 2000000u);
}

TEST(PlatformClock, SleepUntilReachesTheDeadline)
{
    uint64_t deadline = platform_time_ns() + 1500000;
    platform_sleep_until_ns(deadline);
    EXPECT_GE(platform_time_ns(), deadline);
}

TEST(PlatformClock, PastDeadlineAndZeroReturnAtOnce)
{
    uint64_t start = platform_time_ns();
    platform_sleep_until_ns(0);
    platform_sleep_until_ns(start / 2);
    platform_sleep_ns(0);
    // Generous bound: these must not sleep at all, but a preempted test may stall briefly.
    EXPECT_LT(platform_time_ns() - start, 500000000u);
}

} // namespace
