// What every translated unit includes: the CPU context, the inline cycle and load routines,
// and the runtime entries that translated code calls. Translated functions follow one
// protocol (enter, resume-key switch, per-instruction step, block ends, one exit); the two
// small helpers below are the entry and the exit of a plain function.
#pragma once

#include <cstdint>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_cycles.h"
#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/load_timing.h"
#include "core/syscall.h"
#include "core/timing.h"
#include "core/trap.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"

// Entry of a plain translated function: one more active function.
static inline void gen_fn_enter() { g_timing.batch_depth++; }

// The one exit of a plain translated function: the depth goes back down, and the outermost
// exit (also at depth 0 already) applies the batched cycles.
static inline void gen_fn_leave()
{
    if (g_timing.batch_depth > 0) g_timing.batch_depth--;
    if (g_timing.batch_depth == 0) gen_flush_cycles();
}

// Runtime entries of translated code whose owners are still being written. Each forwards to
// the named entry once it exists; until then pending_links.cpp records the calls.
void gen_link_trap_address_error(CpuContext* ctx, uint32_t address, uint32_t pc);  // trap_address_error
void gen_link_trap_break(CpuContext* ctx, uint32_t code, uint32_t pc);             // trap_break
void gen_link_trap_overflow(CpuContext* ctx);                                      // trap_overflow
void gen_link_rfe_hook();                                                          // cpu_rfe_hook
void gen_link_irq_handler_return();                                                // irq_handler_return

// What the recording bodies saw (tests read it).
struct GenLinkLog {
    uint32_t address_errors;
    uint32_t address_error_address;
    uint32_t address_error_pc;
    uint32_t breaks;
    uint32_t break_code;
    uint32_t break_pc;
    uint32_t overflows;
    uint32_t overflow_pc;   // PC field at the overflow trap
    uint32_t rfe_hooks;
    uint32_t irq_returns;
};
extern GenLinkLog g_gen_link_log;
void gen_link_log_reset();
