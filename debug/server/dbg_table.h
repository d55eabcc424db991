// The debug command table: every family's commands, in table order, ending with an entry
// whose commands are null. A new family adds its array (declared below) and a line in
// dbg_table.cpp.
#pragma once

#include "debug/server/dbg_command.h"

extern const DebugCommandFamily dbg_command_families[];

// ---- Families (debug/commands/) ----
extern const DebugCommand dbg_cmds_probes[];      // profiling, pacing and execution probes
extern const DebugCommand dbg_cmds_memory[];      // frames, registers and memory
extern const DebugCommand dbg_cmds_widescreen[];  // widescreen and display
extern const DebugCommand dbg_cmds_gpu[];         // GPU and GTE diagnostics, quit, dispatch
