// Debug commands for GPU and GTE diagnostics, quitting, dispatch and the function rings.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "debug/server/dbg_table.h"

namespace {

// quit: acknowledges, and once the acknowledgement has reached the client the server stops
// and the process exits with status 0 (exit origin "tcp_quit") through the exit handlers.
void cmd_quit(int id, const char*)
{
    dbg_reply_ack(id);
    dbg_request_quit();
}

} // namespace

const DebugCommand dbg_cmds_gpu[] = {
    {"quit", cmd_quit, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
