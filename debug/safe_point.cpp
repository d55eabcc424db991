// The debug server's turn at the diagnostics' safe point (diag/safe_point.h): a pending
// command runs, and a watchpoint stop holds the thread here.
#include "core/dbg_watch.h"
#include "debug/dbg_server.h"
#include "debug/server/dbg_server_internal.h"
#include "diag/crash.h"
#include "diag/watchdog.h"
#include "platform/clock.h"

namespace {

bool g_holding = false;

} // namespace

void dbg_serve_safe_point()
{
    dbg_server_poll();
    dbg_watch_hold();
}

void dbg_watch_hold()
{
    // Not from inside a running command (its safe points run no other command).
    if (dbg_watch_stopped_slot() < 0 || g_holding || dbg_reply_running()) return;
    g_holding = true;
    watchdog_set_suspended(1);
    int open = 1;
    while (dbg_watch_stopped_slot() >= 0 && open) {
        dbg_server_poll();
        crash_service_exit_request();
        platform_sleep_ns(1000000);
        dbg_server_info(&open, nullptr, nullptr);
    }
    dbg_watch_end_stop();
    watchdog_set_suspended(0);
    g_holding = false;
}
