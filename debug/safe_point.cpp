// The diagnostics' safe point on the emulation thread (dbg_poll), reached every 4096th
// dispatch and every 16384th event check. A watchpoint stop holds the thread here.
#include "debug/dbg_server.h"
#include "debug/dbg_watch.h"
#include "diag/watchdog.h"

void dbg_poll()
{
    watchdog_publish_counters();
    dbg_server_poll();
    dbg_watch_hold();
}
