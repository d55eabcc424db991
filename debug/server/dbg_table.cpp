// The family table of the debug command table (see dbg_table.h). The start routine calls the
// arming functions in this order.
#include "debug/server/dbg_table.h"

const DebugCommandFamily dbg_command_families[] = {
    {dbg_cmds_probes, nullptr},
    {dbg_cmds_memory, nullptr},
    {dbg_cmds_geometry, nullptr},
    {dbg_cmds_widescreen, nullptr},
    {dbg_cmds_gl, nullptr},
    {dbg_cmds_resident, nullptr},
    {dbg_cmds_render_pass, nullptr},
    {dbg_cmds_present, nullptr},
    {dbg_cmds_irq_dma, nullptr},
    {dbg_cmds_sio, dbg_arm_sio},
    {dbg_cmds_spu, nullptr},
    {dbg_cmds_exec, dbg_arm_exec},
    {dbg_cmds_wtrace, dbg_arm_wtrace},
    {dbg_cmds_rings, dbg_arm_rings},
    {dbg_cmds_input, nullptr},
    {dbg_cmds_frames, nullptr},
    {dbg_cmds_gpu, dbg_arm_gpu},
    {dbg_cmds_overlay, nullptr},
    {dbg_cmds_event, nullptr},
    {dbg_cmds_native, nullptr},
    {nullptr, nullptr},
};
