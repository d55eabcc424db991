// The family table of the debug command table (see dbg_table.h).
#include "debug/server/dbg_table.h"

const DebugCommandFamily dbg_command_families[] = {
    {dbg_cmds_probes, nullptr},
    {dbg_cmds_memory, nullptr},
    {dbg_cmds_widescreen, nullptr},
    {dbg_cmds_gpu, nullptr},
    {nullptr, nullptr},
};
