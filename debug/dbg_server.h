// Entry points of the loopback debug server that the emulation core calls at its safe
// points. The server is not started in this configuration: until dbg_server_start has run,
// dbg_poll returns at once and dbg_server_info reports the socket closed.
#pragma once

#include <atomic>
#include <cstdint>

// The default TCP port of the debug server.
constexpr int k_dbg_default_port = 4370;

// The emulation thread's safe point for diagnostics, called by the core at its periodic
// checks: publishes the counters the watchdog reads, then runs a pending debug command
// (dbg_server_poll). Cheap when the server was never started.
void dbg_poll();
// Runs a pending debug command on the emulation thread; returns at once when the server was
// never started or no request is waiting.
void dbg_server_poll();
// Reports whether the listening socket is open (1) or closed (0), the current port and the
// last socket error (0 when none). Every pointer may be null.
void dbg_server_info(int* open, int* port, int* last_error);
// Cumulative milliseconds spent sending replies (0 until the server has sent one).
uint64_t dbg_send_time_total();
// Stops the server when it runs; nothing to do otherwise.
void dbg_server_stop();

// A guest PC the debug server watches in the dispatcher: under the overlay fingerprint log
// the dispatcher counts the dispatches of pc that have native code and sets freeze at the
// hit-th one (hit 0: never). Written by the server's thread, read by the emulation thread.
struct DbgWatchDispatchPc {
    std::atomic<uint32_t> pc;
    std::atomic<uint32_t> hit;
    std::atomic<uint32_t> hits;    // counted by the dispatcher
    std::atomic<uint32_t> freeze;  // 1 once the hit-th dispatch happened
};
extern DbgWatchDispatchPc dbg_watch_dispatch_pc;
