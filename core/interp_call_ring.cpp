// The call ring of interpreted JALR calls: a diagnostic record of every JALR call whose
// target lies in the window [low, high) that the debug server watches, written when the call
// begins and completed with its outcome when the call rules are done.
#include "core/interp.h"

#include <atomic>

#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/frame_count.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"

// ---- Module state (emulation thread writes; the debug server reads under its command) ----

static uint32_t s_low, s_high;             // watched window, [0, 0) = off
static InterpCallRecord s_ring[k_interp_call_ring_size];
static std::atomic<uint64_t> s_count;      // records begun so far

// ---- Window ------------------------------------------------------------------------------

void interp_call_ring_set_window(uint32_t low, uint32_t high) {
    s_low = low;
    s_high = high;
}
void interp_call_ring_window(uint32_t* low, uint32_t* high) {
    *low = s_low;
    *high = s_high;
}
bool interp_call_ring_watched(uint32_t target) { return target >= s_low && target < s_high; }

// ---- Records -----------------------------------------------------------------------------

static uint64_t handoffs() { return g_dispatch_counters.handoffs.load(std::memory_order_relaxed); }

uint64_t interp_call_ring_begin(CpuContext* ctx, uint32_t target, uint32_t ret) {
    uint64_t seq = s_count.load(std::memory_order_relaxed);
    InterpCallRecord& e = s_ring[seq % k_interp_call_ring_size];
    e = InterpCallRecord{};
    e.sequence = seq;
    e.cycle = timing_now();
    e.frame = host_frame_count;
    e.target = target;
    e.ret = ret;
    e.r29 = ctx->gpr[29];
    e.r31 = ctx->gpr[31];
    e.r16 = ctx->gpr[16];
    e.r19 = ctx->gpr[19];
    e.static_hits = gen_static_hits;
    e.handoffs = handoffs();
    e.cycles_to_irq = irq_cycles_to_next_enabled();
    s_count.store(seq + 1, std::memory_order_release);
    return seq;
}

void interp_call_ring_end(CpuContext* ctx, uint64_t seq, uint32_t outcome) {
    InterpCallRecord& e = s_ring[seq % k_interp_call_ring_size];
    if (e.sequence != seq) return;  // overwritten by nested calls meanwhile
    e.done = 1;
    e.outcome = outcome;
    e.pc_field = ctx->pc;
    e.end_r31 = ctx->gpr[31];
    e.end_r29 = ctx->gpr[29];
    e.end_r16 = ctx->gpr[16];
    e.end_r19 = ctx->gpr[19];
    e.end_r2 = ctx->gpr[2];
    e.unwind_pending = guest_unwind_pending;
    e.rfe_hook_armed = irq_rfe_armed() ? 1 : 0;
    e.handler_exit_kind = irq_handler_exit_kind();
    e.in_handler = irq_in_handler() ? 1 : 0;
    e.delta_cycles = timing_now() - e.cycle;
    e.delta_static_hits = gen_static_hits - e.static_hits;
    e.delta_handoffs = handoffs() - e.handoffs;
    e.last_bios_dispatch = gen_last_static_key;
}

uint64_t interp_call_ring_count() { return s_count.load(std::memory_order_acquire); }

bool interp_call_ring_entry(uint64_t seq, InterpCallRecord* out) {
    uint64_t n = interp_call_ring_count();
    if (seq >= n || n - seq > k_interp_call_ring_size) return false;
    *out = s_ring[seq % k_interp_call_ring_size];
    return out->sequence == seq;
}

void interp_call_ring_reset() {
    s_low = s_high = 0;
    s_count.store(0);
    for (auto& e : s_ring) e = InterpCallRecord{};
}
