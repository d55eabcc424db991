// The gates of the CPU paths: cells that translated code, the interpreter, the dispatcher and
// the bus test inline before they call into a higher floor, so that a hook that has nothing
// to do costs one test. The core owns the cells; the subsystem named in each writes it
// (emulation thread), and the calls behind the gates go through the core's tables
// (overlay_links.h, mod_links.h, gte_links.h).
#pragma once

#include <cstdint>

// Precision geometry (geometry/): true exactly while the shadow engine records
// (pgxp_shadow_engine_active). Every PGXP CPU hook does nothing otherwise, so translated code
// and the interpreter test this first and skip the call (one test per instruction while the
// engine is off).
extern bool pgxp_cpu_hooks_live;

// Data shards (overlay/): nonzero while a capture is armed (every guest read then goes
// through the bus).
extern int datashard_capture_armed;

// Native overlay code (overlay/): nested native overlay calls in progress (the native call
// stack's depth); the scheduler's landing after a long jump sets it back to 0.
extern uint32_t overlay_native_call_depth;
// Raised around the interrupt check's branch hook on the way back into native code; the idle
// skip does nothing while it is above 0.
extern uint32_t overlay_idle_skip_suppression;

// Mod runtime (mods/): nonzero once the active plan has registered a host call gate; run loops
// call the gate only while it is set.
extern int mod_host_gates_present;
// Non-zero while any function hook / instruction hook is registered; callers test them
// before calling the runners.
extern uint32_t mod_function_hook_count;
extern uint32_t mod_instruction_hook_count;
