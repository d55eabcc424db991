// The emulation thread's safe point for diagnostics: the core reaches it every 4096th
// dispatch and every 16384th event check, the serial port every 1024th access, and a fatal
// halt with the debug server open loops on it. It publishes the counters the watchdog reads
// (watchdog_publish_counters), then gives the debug server its turn through the table below.
#pragma once

// What the safe point calls above the diagnostics. Bring-up fills it (app/tables_diag.cpp).
struct DiagSafePointHooks {
    // The debug server: runs a pending debug command and holds the thread while a watchpoint
    // stop lasts. Emulation thread. Null: no debug server (the safe point only publishes).
    void (*serve_debug)();
};

// Publishes the watchdog's counters and runs the debug server's turn. Cheap when the
// server was never started. Emulation thread only.
void diag_safe_point();

// Installs the table (copied); null empties it.
void diag_safe_point_install(const DiagSafePointHooks* hooks);
// The table in use (never null).
const DiagSafePointHooks* diag_safe_point_hooks();
