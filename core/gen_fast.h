// The fast copies of translated code: what they assume and the few tests they keep.
//
// A translated function that holds a short loop has a fast copy beside it: a static function
// with only the loop's blocks, which the full function enters at the loop head while the plain
// modes hold (gen_fast_modes_hold) and which returns the index of the full function's label at
// which to go on. Inside it nothing changes those modes but the events that a block end runs
// and the slow event check, after which it hands back at the next block; the precision hooks,
// the slow-path switches of the loads and the store gate are not tested. What it cannot do on
// that footing (a load outside RAM, a store that is not plain, a misaligned access, a fetch
// the cache model must see) it leaves to the full function before the instruction, with the
// load model written back and the run's cycles in the batch.
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/cpu_gates.h"
#include "core/dma.h"
#include "core/gen_cycles.h"
#include "core/gen_store.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "diag/trace.h"

// Set by tests that compare a run with fast copies against one without: no fast copy is
// entered while it is true.
extern bool gen_fast_copies_off;

// Whether a fast copy may be entered: plain clock, no replay, conservative stepping, catch-up
// or external accumulator, the precision hooks off, the lockstep engine idle, no data-shard
// capture, the load delay on, the store gate down and the cache not isolated.
static inline bool gen_fast_modes_hold()
{
    const TimingCore& t = g_timing;
    return t.clock_scale == 0x10000 && (t.replay_active | t.conservative | t.in_catch_up) == 0 &&
           t.ext_acc == nullptr && t.batch_depth > 0 && !pgxp_cpu_hooks_live &&
           lockstep_engine_state == k_lockstep_idle && datashard_capture_armed == 0 && cpu_load_delay_on() &&
           !gen_store_gate_up() && !gen_fast_copies_off;
}

// A word or halfword load (align = width - 1) that a fast copy leaves to the full function:
// misaligned, or outside the RAM fast path.
static GEN_INLINE bool gen_fast_load_refused(uint32_t address, uint32_t align)
{
    return (address & align) != 0 || (address & 0x1FFFFFFF) >= 0x800000 || bus_ram_view.base == nullptr;
}

// The same for a byte load (what gen_load8_q sends to cpu_load8 in the plain modes).
static GEN_INLINE bool gen_fast_load8_refused(uint32_t address)
{
    return address >= 0xC0000000u || (address & 0x1FFFFFFF) >= 0x800000 || bus_ram_view.base == nullptr ||
           trace_read_watch_on != 0 || !cpu_poll_proof_known_zero() || dma_context()->depth != 0;
}

static GEN_INLINE uint32_t gen_ram_byte(uint32_t phys) { return bus_ram_view.base[phys & bus_ram_view.mask]; }

// The load model of a RAM load outside an open run (gen_load_model), its cycles gathered in *n.
static GEN_INLINE void gen_fast_load_timing(CpuContext* ctx, uint32_t target, uint32_t cleared, uint32_t* n)
{
    uint32_t step;
    const uint32_t access = gen_load_model(ctx, target, cleared, &step);
    *n += step + access;
}

// A store of width bytes that a fast copy leaves to the full function: misaligned, or not plain
// by its address.
static GEN_INLINE bool gen_fast_store_refused(uint32_t addr, uint32_t width)
{
    uint32_t off;
    return (addr & (width - 1)) != 0 || !gen_store_ram_offset(addr, width, &off);
}

// The block end of a static fast copy (its model is the translator's, the run holds nothing):
// the batch and the block's n cycles reach the counter in one step when that runs nothing (no
// overflow, the deadline not reached) and true; else false with nothing done (the copy then
// writes its model back and flushes them through gen_run_flush_plain).
static GEN_INLINE bool gen_fast_flush_static(uint32_t n)
{
    TimingCore& t = g_timing;
    uint32_t s;
    if (__builtin_add_overflow(t.batch, n, &s) || t.counter + s >= t.deadline) return false;
    t.batch = 0;
    t.batch_limit = 0;
    t.counter += s;
    return true;
}

// The store of a fast copy, after gen_fast_store_refused said no.
static GEN_INLINE void gen_fast_store(uint32_t addr, uint32_t width, uint32_t value)
{
    gen_store_put((addr & 0x1FFFFFFFu) & bus_ram_view.mask, width, value);
}
