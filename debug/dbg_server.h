// Entry points of the debug server: start-up starts it for --debug-port, the emulation core
// runs its requests at its safe points. Until dbg_server_start has run, dbg_serve_safe_point
// returns at once and dbg_server_info reports the socket closed.
//
// The server listens on 127.0.0.1 (KORVINALE_DEBUG_BIND names another numeric address) and
// serves one request line per connection. Every request must carry the run's token
// ("token":"<hex>"), which start-up writes to a file only the user may read, in the output
// folder (KORVINALE_DEBUG_OUT, else "debug-out" in the writable-state folder), and prints
// that file's path. Commands that change the machine's state, load code or write files run
// only with KORVINALE_DEBUG_ALLOW_CONTROL=1; files are written into the output folder only.
#pragma once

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

// The server's turn at the diagnostics' safe point (diag_safe_point, which bring-up points
// at it): runs a pending debug command (dbg_server_poll), then holds while a watchpoint stop
// lasts (dbg_watch_hold). Cheap when the server was never started. Emulation thread.
void dbg_serve_safe_point();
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

// Called at the emulation thread's safe points: while a watchpoint stop is pending
// (core/dbg_watch.h), holds the thread there (serving debug commands, the watchdog's hang
// detection suspended) until the stop ends. Returns at once otherwise.
void dbg_watch_hold();
