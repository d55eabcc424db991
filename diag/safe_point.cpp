// The diagnostics' safe point (see safe_point.h).
#include "diag/safe_point.h"

#include "diag/watchdog.h"

namespace {

// Publishes the watchdog's counters, then calls the installed hook, reading its pointer once so
// the null test and the call agree.
DiagSafePointHooks g_hooks = {};

} // namespace

void diag_safe_point()
{
    watchdog_publish_counters();
    if (void (*serve)() = g_hooks.serve_debug) serve();
}

void diag_safe_point_install(const DiagSafePointHooks* hooks) { g_hooks = hooks ? *hooks : DiagSafePointHooks{}; }

const DiagSafePointHooks* diag_safe_point_hooks() { return &g_hooks; }
