// Running one request: the command is looked up in the family table, checked against the
// access policy and run between the host-work brackets, its reply collected in the reply
// buffer.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "debug/server/dbg_table.h"

#include <cstring>

#include "core/lockstep.h"

const DebugCommand* dbg_find_command(const char* name)
{
    if (!name || !name[0]) return nullptr;
    for (const DebugCommandFamily* f = dbg_command_families; f->commands; ++f)
        for (const DebugCommand* c = f->commands; c->name; ++c)
            if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

void dbg_run_request(const char* line)
{
    dbg_reply_begin();
    if (!line || !line[0]) {
        dbg_reply_end(0);
        return;
    }
    char name[64];
    dbg_request_command(line, name);
    const int id = dbg_request_id(line);
    const DebugCommand* c = dbg_find_command(name);
    if (!c) {
        dbg_reply_error(id, "unknown command");
    } else if (dbg_request_needs_opt_in(c, line) && !dbg_control_allowed()) {
        dbg_reply_error(id, c->access == k_dbg_writes_files ? k_dbg_files_refused : k_dbg_control_refused);
    } else {
        // Guest memory the handler touches is host work, not guest loads and stores.
        host_access_enter();
        c->handler(id, line);
        host_access_leave();
    }
    dbg_reply_end(id);
}

void dbg_arm_families()
{
    for (const DebugCommandFamily* f = dbg_command_families; f->commands; ++f)
        if (f->arm) f->arm();
}
