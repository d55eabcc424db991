// The debug command table: every family's commands, in table order, ending with an entry
// whose commands are null. A new family adds its array (declared below), its arming function
// when it has one, and a line in dbg_table.cpp.
#pragma once

#include "debug/server/dbg_command.h"

extern const DebugCommandFamily dbg_command_families[];

// ---- Families (debug/commands/) ----
extern const DebugCommand dbg_cmds_probes[];      // profiling, pacing and execution probes
extern const DebugCommand dbg_cmds_memory[];      // frames, registers and memory
extern const DebugCommand dbg_cmds_geometry[];    // precision geometry, widescreen, host profile, launch timings
extern const DebugCommand dbg_cmds_widescreen[];  // widescreen and display
extern const DebugCommand dbg_cmds_gl[];          // OpenGL renderer options and inspection
extern const DebugCommand dbg_cmds_resident[];    // resident cache, netplay, kernel blessing, raw peeks
extern const DebugCommand dbg_cmds_render_pass[]; // render passes, stereo and OpenXR
extern const DebugCommand dbg_cmds_present[];     // presentation rings, render thread, frame timing
extern const DebugCommand dbg_cmds_irq_dma[];     // interrupts, timers, CD-ROM and DMA
extern const DebugCommand dbg_cmds_sio[];         // serial port and memory cards
extern const DebugCommand dbg_cmds_spu[];         // sound processor and audio output
extern const DebugCommand dbg_cmds_exec[];        // guest threads, written-RAM code, function traces, BIOS
extern const DebugCommand dbg_cmds_wtrace[];      // watchpoints and write traces
extern const DebugCommand dbg_cmds_rings[];       // rings, watches and probes
extern const DebugCommand dbg_cmds_input[];       // video decoder, input, save states, run control
extern const DebugCommand dbg_cmds_frames[];      // frame history, screenshots and display
extern const DebugCommand dbg_cmds_gpu[];         // GPU and GTE diagnostics, quit, dispatch, function rings
extern const DebugCommand dbg_cmds_overlay[];     // overlays, CD read log and disc selection
extern const DebugCommand dbg_cmds_event[];       // event ring, shadow diff and guest code watches
extern const DebugCommand dbg_cmds_native[];      // native overlays, CD-ROM loading and autocompile
extern const DebugCommand dbg_cmds_resident[];    // the resident disc cache's packs and read events

// ---- Arming functions (the start routine's recorder rings, filters and ranges) ----
void dbg_arm_sio();     // the event-callback walk ring; the serial-port traces
void dbg_arm_exec();    // the function-trace list of PSX_FNTRACE_ARM
void dbg_arm_wtrace();  // the write-trace rings and ranges, PSX_WTRACE_BOOT_RANGES, the watch list
void dbg_arm_rings();   // the MMIO, GP1 and read-trace rings and the read ranges
void dbg_arm_gpu();     // the function rings and PSX_FN_FILTER
