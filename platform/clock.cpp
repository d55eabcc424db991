// Monotonic clock and sleeps on CLOCK_MONOTONIC.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace {

const uint64_t k_ns_per_s = 1000000000ull;

timespec to_timespec(uint64_t ns)
{
    timespec ts;
    ts.tv_sec = time_t(ns / k_ns_per_s);
    ts.tv_nsec = long(ns % k_ns_per_s);
    return ts;
}

} // namespace

uint64_t platform_time_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * k_ns_per_s + uint64_t(ts.tv_nsec);
}

uint64_t platform_process_cpu_ns()
{
    timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * k_ns_per_s + uint64_t(ts.tv_nsec);
}

uint64_t platform_time_ms()
{
    return platform_time_ns() / 1000000ull;
}

void platform_sleep_until_ns(uint64_t deadline_ns)
{
    // An absolute deadline makes a resumed sleep after a signal exact without
    // recomputing the remainder.
    timespec ts = to_timespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void platform_sleep_ns(uint64_t ns)
{
    if (ns == 0) return;
    uint64_t now = platform_time_ns();
    // Saturate so a huge request sleeps "forever" instead of wrapping into the past.
    uint64_t deadline = ns > UINT64_MAX - now ? UINT64_MAX : now + ns;
    platform_sleep_until_ns(deadline);
}

int64_t platform_wall_time_s()
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return int64_t(ts.tv_sec);
}

bool platform_local_time_text(int64_t seconds, const char* format, char* out, unsigned long size)
{
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!format) return false;
    const time_t t = time_t(seconds);
    tzset();  // follow TZ as it is now
    struct tm local;
    if (!localtime_r(&t, &local)) return false;
    return std::strftime(out, size, format, &local) > 0;
}
