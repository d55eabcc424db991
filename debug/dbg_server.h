// Entry points of the debug server: start-up starts it for --debug-port, the emulation core
// runs its requests at its safe points. Until dbg_server_start has run, dbg_poll returns at
// once and dbg_server_info reports the socket closed.
//
// The server listens on 127.0.0.1 (KORVINALE_DEBUG_BIND names another numeric address) and
// serves one request line per connection. Every request must carry the run's token
// ("token":"<hex>"), which start-up writes to a file only the user may read, in the output
// folder (KORVINALE_DEBUG_OUT, else "debug-out" in the writable-state folder), and prints
// that file's path. Commands that change the machine's state, load code or write files run
// only with KORVINALE_DEBUG_ALLOW_CONTROL=1; files are written into the output folder only.
#pragma once

#include <atomic>
#include <cstdint>

// The default TCP port of the debug server.
constexpr int k_dbg_default_port = 4370;

// Starts the server: port > 0 listens there, 0 on a free port the system picks, a negative
// port on the default (4370, or the port of an earlier start). Arms the boot-time probes
// named by the environment, prints "korvinale: debug server LISTENING on <address>:<port>"
// and the token file's path on standard output, then serves on the "psx-dbg-io" thread.
// A failure is printed and leaves the server closed.
void dbg_server_start(int port);
// The output folder used when KORVINALE_DEBUG_OUT names none (start-up: "debug-out" in the
// writable-state folder); without it, "debug-out" in the working folder. Before the start.
void dbg_server_set_output_default(const char* dir);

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
// Stops the server when it runs (closes the socket, ends the IO thread, removes the token
// file); nothing to do otherwise. The phase sampler keeps running.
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
