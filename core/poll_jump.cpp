// The exact clock jump over a read-only polling loop (see poll_jump.h).
#include "core/poll_jump.h"

#include <cstddef>
#include <cstring>

#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_gates.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "diag/trace.h"

namespace {

// The CPU context an iteration must leave as it found it: registers, PC field, HI and LO,
// and the load model (read-absorb credits, selector, load registers, pending credit).
constexpr size_t k_regs_bytes = offsetof(CpuContext, cop0);
constexpr size_t k_model_at = offsetof(CpuContext, read_absorb);
constexpr size_t k_model_bytes = offsetof(CpuContext, pending_credit) + sizeof(uint32_t) - k_model_at;

// The loop iteration boundary seen last.
struct Watch {
    uint32_t head = 0;
    uint32_t last = 0;
    uint64_t cycle = 0;        // counter at the boundary
    uint64_t stores = 0;       // guest store count there
    uint64_t io = 0;           // I/O access count there
    uint64_t delta = 0;        // cycles of the iteration that ended there (0 unknown)
    uint64_t deadline = 0;     // the scheduler's deadline there
    uint32_t taken = 0;        // quiet checks taken inline, not yet folded, there
    uint8_t regs[k_regs_bytes];
    uint8_t model[k_model_bytes];
};

Watch s_watch;
bool s_on = true;
PollJumpStats s_stats;

void take(Watch& w, const CpuContext* ctx, uint32_t head, uint32_t last, uint64_t delta)
{
    w.head = head;
    w.last = last;
    w.cycle = g_timing.counter;
    w.stores = bus_guest_store_count();
    w.io = bus_io_access_count();
    w.delta = delta;
    w.deadline = g_timing.deadline;
    w.taken = irq_quiet_memo.taken;
    std::memcpy(w.regs, ctx, k_regs_bytes);
    std::memcpy(w.model, reinterpret_cast<const uint8_t*>(ctx) + k_model_at, k_model_bytes);
}

// Nothing but plain translated code runs: no replay, recording, capture, trace, precision
// hooks, scaled clock, conservative stepping, run-to-cycle mode or external accumulator, and
// the cycles of the iteration are all in the counter.
bool plain_run()
{
    const TimingCore& t = g_timing;
    return t.clock_scale == 0x10000 && (t.replay_active | t.conservative | t.in_catch_up) == 0 &&
           t.ext_acc == nullptr && t.batch == 0 && t.batch_depth > 0 && t.deadline != 0 &&
           lockstep_engine_state == k_lockstep_idle && datashard_capture_armed == 0 && trace_read_watch_on == 0 &&
           !pgxp_cpu_hooks_live && !timing_run_to_cycle_active();
}

// Every word of the loop (head .. last + 4, the delay slot) hits the instruction cache, so
// an iteration fetches without a miss and leaves the tags as they are.
bool loop_cached(uint32_t head, uint32_t last)
{
    if (icache_mode == 0) return true;
    for (uint32_t pc = head; pc <= last + 4; pc += 4)
        if (pc <= 0x9FFFFFFFu && icache_tags[(pc & 0xFFC) >> 2] != pc) return false;
    return true;
}

}  // namespace

void timing_poll_loop_jump(CpuContext* ctx, uint32_t head, uint32_t last, uint32_t checks)
{
    Watch& w = s_watch;
    const uint64_t now = g_timing.counter;
    if (!s_on || checks == 0) return;
    // Fewer inline checks left than one iteration makes: the iteration starting here runs a
    // full event check (which folds the quiet count), so at the next boundary the count cannot
    // have grown by `checks` and the comparison there fails whatever is watched now. The watch
    // is marked stale (no boundary lies before cycle ~0) instead of being taken: the same
    // outcome without copying the context, at every boundary of a wait the idle skip follows.
    if (irq_quiet_memo.left < checks) {
        w.cycle = ~uint64_t(0);
        return;
    }
    // The iteration that just ended stored nothing, touched no I/O register, ran no catch-up
    // (a catch-up moves the deadline) and took every event check inline (so no safe-point
    // service ran either): guest memory is as it was when it loaded.
    if (w.head != head || w.last != last || !plain_run() || now <= w.cycle || bus_guest_store_count() != w.stores ||
        bus_io_access_count() != w.io || g_timing.deadline != w.deadline ||
        irq_quiet_memo.taken != w.taken + checks || std::memcmp(w.regs, ctx, k_regs_bytes) != 0 ||
        std::memcmp(w.model, reinterpret_cast<const uint8_t*>(ctx) + k_model_at, k_model_bytes) != 0) {
        take(w, ctx, head, last, 0);
        return;
    }
    const uint64_t d = now - w.cycle;
    if (d != w.delta || !loop_cached(head, last)) {
        take(w, ctx, head, last, d);
        return;
    }
    // Two identical iterations in a row. Each further one adds d cycles and takes its event
    // checks (one per branch) inline while the quiet memo holds and nothing is pending; the one whose flush
    // reaches the deadline runs for real.
    IrqQuietMemo& m = irq_quiet_memo;
    const uint64_t deadline = g_timing.deadline;
    uint64_t k = 0;
    if (deadline > now + d && m.left >= checks && (irq_istat & irq_imask & k_irq_lines_mask) == 0 &&
        (ctx->cop0[k_cop0_sr] & ctx->cop0[k_cop0_cause] & 0x300u) == 0) {
        k = (deadline - 1 - now) / d;
        if (k > m.left / checks) k = m.left / checks;
    }
    if (k != 0) {
        g_timing.counter = now + k * d;
        m.left -= uint32_t(k * checks);
        m.taken += uint32_t(k * checks);
        s_stats.jumps++;
        s_stats.iterations += k;
        s_stats.cycles += k * d;
    }
    take(w, ctx, head, last, d);
}

void timing_poll_jump_set(bool on)
{
    s_on = on;
    timing_poll_jump_forget();
}

bool timing_poll_jump_enabled() { return s_on; }

void timing_poll_jump_stats(PollJumpStats* out)
{
    if (out) *out = s_stats;
}

void timing_poll_jump_forget() { s_watch = Watch{}; }
