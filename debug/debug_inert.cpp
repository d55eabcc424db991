// Inert stand-ins for the parts of the diagnostics that are not built yet: the watchdog's
// fatal freeze dump and the boundary-crossing probe. They do nothing observable; the call
// count of the freeze dump is kept for tests.
#include <atomic>
#include <cstdio>

#include "debug/debug_inert.h"

namespace {

std::atomic<int> g_freeze_dump_calls{0};

} // namespace

void freeze_dump_on_fatal(const char* reason)
{
    (void)reason;
    g_freeze_dump_calls.fetch_add(1, std::memory_order_relaxed);
}

int freeze_dump_on_fatal_calls() { return g_freeze_dump_calls.load(std::memory_order_relaxed); }

int xprobe_json(char* buf, int size)
{
    if (buf && size > 0) buf[0] = 0;
    return 0;
}

namespace {
char g_watchdog_name[32];
}

void watchdog_start(const char* name)
{
    if (g_watchdog_name[0] || !name) return;
    std::snprintf(g_watchdog_name, sizeof g_watchdog_name, "%s", name);
}

const char* watchdog_thread_name() { return g_watchdog_name; }
