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
#include "core/gen_store.h"
#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/load_timing.h"
#include "core/poll_jump.h"
#include "core/syscall.h"
#include "core/timing.h"
#include "core/trap.h"
#include "geometry/gte.h"
#include "geometry/gte_moves.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "mods/mods.h"

// The inline tests in front of hooks that do nothing most of the time: the fetch hook
// (cache model off, or the line already holds the word) and the precision hooks (shadow
// engine not recording). A BIOS module library reaches the runtime's data only through its
// link table (its prelude names g_timing that way), so it always makes the calls; a native
// shard's prelude links the data of the tests as well (GEN_LINKED_HOOKS) and keeps them.
// The event check after a branch has its quiet case inline too (core/gen_run_hooks.h).
#if defined(g_timing) && !defined(GEN_LINKED_HOOKS)
#define GEN_FETCH_NEEDED(pc) true
#define GEN_PGXP_LIVE true
#define GEN_BRANCH_HOOK(ctx, pc) cpu_branch_hook(ctx, pc)
#define GEN_BRANCH_HOOK_FLUSHED(ctx, pc, flushed) ((void)(flushed), cpu_branch_hook(ctx, pc))
#define GEN_POLL_LOOP(ctx, head, last, checks) ((void)0)
#else
#include "core/gen_run_hooks.h"
// The fast copies of short loops (only a tree linked into the program has them).
#include "core/gen_fast.h"
#ifndef GEN_LINKED_HOOKS
// A translated tree is linked into the program itself, never into a shared library: its
// units reach the runtime data of the per-instruction path directly (PC-relative) rather
// than through the global offset table of position-independent code.
#define GEN_DIRECT __attribute__((visibility("hidden")))
extern TimingCore g_timing GEN_DIRECT;
extern IrqQuietMemo irq_quiet_memo GEN_DIRECT;
extern uint32_t irq_istat GEN_DIRECT;
extern uint32_t irq_imask GEN_DIRECT;
extern BusRamView bus_ram_view GEN_DIRECT;
extern int lockstep_engine_state GEN_DIRECT;
extern int datashard_capture_armed GEN_DIRECT;
extern uint32_t trace_read_watch_on GEN_DIRECT;
extern EnvSwitch cpu_load_delay_switch GEN_DIRECT;
extern EnvNumber cpu_poll_proof_number GEN_DIRECT;
extern uint32_t cpu_store_pc GEN_DIRECT;
extern uint32_t cpu_current_function GEN_DIRECT;
extern uint32_t icache_tags[k_icache_entries] GEN_DIRECT;
extern int icache_mode GEN_DIRECT;
extern bool pgxp_cpu_hooks_live GEN_DIRECT;
extern DmaContext dma_context_cell GEN_DIRECT;
extern uint32_t bus_store_gate GEN_DIRECT;
extern const uint32_t* bus_sr_view GEN_DIRECT;
extern BusCounters bus_counter_cells GEN_DIRECT;
extern uint32_t game_status_word_offset GEN_DIRECT;
extern uint8_t* bus_code_image GEN_DIRECT;
extern uint32_t bus_code_image_lo GEN_DIRECT;
extern uint32_t bus_code_image_hi GEN_DIRECT;
extern uint32_t interp_exec_page_bits[k_exec_page_words] GEN_DIRECT;
extern uint32_t bus_overlay_page_bits[k_bus_code_page_words] GEN_DIRECT;
#undef GEN_DIRECT
#endif
#define GEN_FETCH_NEEDED(pc) icache_fetch_needed(pc)
#define GEN_PGXP_LIVE pgxp_cpu_hooks_live
#define GEN_BRANCH_HOOK(ctx, pc) gen_branch_hook(ctx, pc)
#define GEN_BRANCH_HOOK_FLUSHED(ctx, pc, flushed) gen_branch_hook_flushed(ctx, pc, flushed)
// The back edge of a read-only polling loop (core/poll_jump.h); a BIOS module library
// reaches no runtime entry beyond its link table and runs such loops as they are.
#define GEN_POLL_LOOP(ctx, head, last, checks) timing_poll_loop_jump(ctx, head, last, checks)
#endif

// SB, SH and SW store into RAM inline when the store is a plain one (core/gen_store.h); a
// library of translated code (BIOS module, native shard) always stores through the context's
// write callback.
// LB and LBU take their RAM case inline the same way (gen_load8_q); a library hands its held
// cycles over and calls cpu_load8.
// A GTE command whose word translated code knows: a command with a fast form runs it straight
// (RTPS and RTPT while the projection route allows, with the scene's projection count), with
// the precision hook after it and its latency in line; everything else through gte_command.
// The same outcome as gte_command. A library (BIOS module, native shard) calls gte_command.
#if !defined(g_timing) && !defined(GEN_LINKED_HOOKS)
static inline __attribute__((always_inline)) void gen_gte_command(CpuContext* ctx, uint32_t cmd)
{
    const uint32_t op = cmd & 0x3F;
    const GteFastCommand fast = gte_fast_command(cmd);
    const bool projects = op == 0x01 || op == 0x30;
    if (fast == nullptr || (projects && gte_projection_route == k_gte_route_full)) {
        gte_command(ctx, cmd);
        return;
    }
    fast(ctx);
    if (projects && gte_projection_route == k_gte_route_fast_counted) ws_note_gte_projections(op == 0x01 ? 1 : 3);
    if (__builtin_expect(pgxp_cpu_hooks_live, 0)) pgxp_after_gte_command(op);
    gen_gte_begin(ctx, k_cpu_gte_cycles.v[op]);
}
#define GEN_GTE_COMMAND(ctx, cmd) gen_gte_command(ctx, cmd)
#else
#define GEN_GTE_COMMAND(ctx, cmd) gte_command(ctx, cmd)
#endif

#if !defined(g_timing) && !defined(GEN_LINKED_HOOKS)
#define GEN_STORE(width, addr, v) gen_store##width(addr, v)
#define GEN_LOAD8(ctx, addr, target, mask, n) gen_load8_q(ctx, addr, target, mask, n)
#define GEN_LOAD8_RUN(ctx, addr, target, mask, w, c, n) gen_load8_run(ctx, addr, target, mask, w, c, n)
#else
#define GEN_STORE(width, addr, v) ((void)(addr), (void)(v), false)
#define GEN_LOAD8(ctx, addr, target, mask, n) (gen_run_charge(n), cpu_load8(ctx, addr, target, mask))
#define GEN_LOAD8_RUN(ctx, addr, target, mask, w, c, n) ((void)(w), (void)(c), GEN_LOAD8(ctx, addr, target, mask, n))
#endif

// Entry of a plain translated function: one more active function.
static inline void gen_fn_enter() { g_timing.batch_depth++; }

// The one exit of a plain translated function: the depth goes back down, and the outermost
// exit (also at depth 0 already) applies the batched cycles.
static inline void gen_fn_leave()
{
    if (g_timing.batch_depth > 0) g_timing.batch_depth--;
    if (g_timing.batch_depth == 0) gen_flush_cycles();
}
