// Stand-in for the loopback debug server until its transport, mailbox and command table are
// built. It keeps only what the rest of the runtime reads of the server: the closed state
// (no socket, no threads, no mailbox), the port, the reply-sending time and the dispatcher's
// watched PC. Nothing in this configuration starts the server.
#include "debug/dbg_server.h"

#include <atomic>

namespace {

struct DbgServerState {
    std::atomic<int> open{0};        // 1 while the listening socket is valid
    std::atomic<int> port{k_dbg_default_port};
    std::atomic<int> last_error{0};  // last socket error, 0 when none
    std::atomic<uint64_t> send_ms{0};
};
DbgServerState g_server;

} // namespace

DbgWatchDispatchPc dbg_watch_dispatch_pc{};

void dbg_server_poll()
{
    // No mailbox exists before the server starts, so there is never a request to run.
    if (!g_server.open.load(std::memory_order_relaxed)) return;
}

void dbg_server_info(int* open, int* port, int* last_error)
{
    if (open) *open = g_server.open.load(std::memory_order_relaxed);
    if (port) *port = g_server.port.load(std::memory_order_relaxed);
    if (last_error) *last_error = g_server.last_error.load(std::memory_order_relaxed);
}

uint64_t dbg_send_time_total() { return g_server.send_ms.load(std::memory_order_relaxed); }

void dbg_server_stop() {}
