// Monotonic time, the wall clock and sleeps. Safe to call from any thread and from the guest path
// (no objects with destructors, no allocation).
#pragma once

#include <cstdint>

// Nanoseconds on a monotonic clock that never jumps with wall-clock changes. The zero
// point is arbitrary (boot time); only differences are meaningful.
uint64_t platform_time_ns();

// CPU time used by the whole process (all its threads) in nanoseconds; 0 when unavailable.
// Benchmarks on a shared machine judge work by it rather than by wall time.
uint64_t platform_process_cpu_ns();

// Milliseconds on the same clock (the tick count that frame pacing and timeouts use).
uint64_t platform_time_ms();

// Sleeps at least `ns` nanoseconds; interrupted sleeps are resumed. 0 returns at once.
void platform_sleep_ns(uint64_t ns);

// Sleeps until platform_time_ns() >= deadline_ns; a deadline in the past returns at once.
void platform_sleep_until_ns(uint64_t deadline_ns);

// Seconds since 1970-01-01 UTC on the wall clock (may jump when the system time is set).
// Safe in signal context.
int64_t platform_wall_time_s();

// Formats seconds since 1970-01-01 UTC as local time with strftime's format ("%Y-%m-%d %H:%M").
// False (out emptied) when the time cannot be converted or does not fit.
bool platform_local_time_text(int64_t seconds, const char* format, char* out, unsigned long size);
