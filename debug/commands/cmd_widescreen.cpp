// Debug commands of the widescreen engine and the display. The widescreen engine builds its
// replies into a buffer of the size its command table names; this family hands that text on.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <vector>

#include "geometry/ws_diag.h"

namespace {

// Runs the widescreen engine's handler with a buffer of the size its table gives.
void run_ws(int (*handler)(int, const char*, char*, int), int id, const char* line)
{
    for (const WsDebugCommand* c = ws_debug_commands; c->name; ++c) {
        if (c->handler != handler) continue;
        std::vector<char> out(size_t(c->reply_size) + 1, '\0');
        if (handler(id, line, out.data(), c->reply_size) > 0) dbg_reply_append(out.data());
        return;
    }
}

void cmd_ws_backdrop_ring(int id, const char* line) { run_ws(ws_cmd_backdrop_ring, id, line); }
void cmd_ws_ui_groups(int id, const char* line) { run_ws(ws_cmd_ui_groups, id, line); }
void cmd_gallo_freshfix(int id, const char* line) { run_ws(ws_cmd_gallo_freshfix, id, line); }

} // namespace

const DebugCommand dbg_cmds_widescreen[] = {
    {"ws_backdrop_ring", cmd_ws_backdrop_ring, k_dbg_reads},
    {"ws_ui_groups", cmd_ws_ui_groups, k_dbg_reads},
    {"gallo_freshfix", cmd_gallo_freshfix, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
