// Cycle charging, the read-absorb step and RAM loads of translated code.
//
// Every translated unit and the interpreter include this header, so each gets its own
// inline copy and the per-instruction path makes no call across units; only the rare
// slow paths (catch-up runs, loads outside main RAM) call into the runtime. Charged
// cycles are batched and reach the cycle counter at block ends (gen_flush_cycles), or,
// between translated functions, once the batch reaches min(64, cycles to the deadline).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu_context.h"
#include "core/bus.h"
#include "core/cpu_gates.h"
#include "core/clock.h"
#include "core/load_timing.h"
#include "core/dma.h"
#include "core/lockstep.h"
#include "diag/trace.h"
#include "core/timing.h"

// Adds x to the counter; runs the catch-up when the deadline is 0 or reached and no
// catch-up is running.
static inline void gen_apply_cycles(uint32_t x) {
    if (x == 0) return;
    TimingCore& t = g_timing;
    t.counter += x;
    if (!t.in_catch_up && (t.deadline == 0 || t.counter >= t.deadline)) timing_run_due_events();
}

// Merges the batch into n and adds the result without batching.
static inline void gen_add_cycles_slow(uint32_t n) {
    TimingCore& t = g_timing;
    if (t.batch != 0) {
        uint32_t b = t.batch;
        t.batch = 0;
        t.batch_limit = 0;
        if (uint64_t(b) + n > 0xFFFFFFFFull) {
            gen_apply_cycles(b);  // too large to merge: the batch goes in first
        } else {
            n += b;
        }
    }
    if (t.replay_active || t.conservative) {
        timing_add_cycles(n);
    } else {
        gen_apply_cycles(n);
    }
}

// Charges n cycles through the clock scale; the fraction carries the remainder.
static inline void gen_add_cycles_scaled(uint32_t n) {
    TimingCore& t = g_timing;
    uint64_t v = uint64_t(n) * t.clock_scale + (t.scale_fraction & 0xFFFF);
    t.scale_fraction = uint32_t(v & 0xFFFF);
    uint32_t scaled = uint32_t(v >> 16);
    if (scaled == 0) return;
    gen_add_cycles_slow(scaled);
}

static inline void gen_add_one_scaled_cycle() { gen_add_cycles_scaled(1); }

// The per-instruction helpers below are always inlined: the hot paths of translated code
// and of the interpreter must not call them.
#define GEN_INLINE inline __attribute__((always_inline))

// Charges n guest cycles: every case but the common one of gen_add_cycles.
static inline void gen_add_cycles_full(uint32_t n) {
    TimingCore& t = g_timing;
    if (t.clock_scale != 0x10000) {
        gen_add_cycles_scaled(n);
        return;
    }
    if (t.replay_active || t.conservative) {
        gen_add_cycles_slow(n);
        return;
    }
    if (t.in_catch_up) {
        t.counter += n;
        return;
    }
    if (t.ext_acc != nullptr) {
        uint64_t s = uint64_t(*t.ext_acc) + n;
        if (s <= 0x0FFFFFFFull) {
            *t.ext_acc = uint32_t(s);
            return;
        }
        uint32_t* acc = t.ext_acc;
        uint32_t held = *acc;
        *acc = 0;
        t.ext_acc = nullptr;
        if (held != 0) gen_add_cycles_slow(held);
        t.ext_acc = acc;
        *acc = n;
        return;
    }
    uint64_t s = uint64_t(t.batch) + n;
    if (s > 0xFFFFFFFFull) {
        uint32_t b = t.batch;
        t.batch = 0;
        t.batch_limit = 0;
        gen_apply_cycles(b);
        gen_apply_cycles(n);
        return;
    }
    if (t.batch_depth > 0) {
        t.batch = uint32_t(s);
        return;
    }
    if (t.batch != 0) {
        if (s < t.batch_limit) {
            t.batch = uint32_t(s);
            return;
        }
        t.batch = 0;
        t.batch_limit = 0;
        gen_apply_cycles(uint32_t(s));
        return;
    }
    uint32_t limit = 1;
    if (t.deadline > t.counter) {
        uint64_t ahead = t.deadline - t.counter;
        limit = ahead < 64 ? uint32_t(ahead) : 64;
    }
    if (s < limit) {
        t.batch = uint32_t(s);
        t.batch_limit = limit;
        return;
    }
    gen_apply_cycles(uint32_t(s));
}

// Charges n guest cycles. Common case inline: plain clock, nothing special running, no
// external accumulator, no 32-bit overflow, and either a translated function active (the
// batch grows without a limit) or an open batch that stays below its limit. The outcome
// equals gen_add_cycles_full's.
static GEN_INLINE void gen_add_cycles(uint32_t n) {
    TimingCore& t = g_timing;
    const uint32_t b = t.batch;
    const uint64_t s = uint64_t(b) + n;
    if (__builtin_expect(t.clock_scale == 0x10000 && (t.replay_active | t.conservative | t.in_catch_up) == 0 &&
                             t.ext_acc == nullptr && s <= 0xFFFFFFFFull &&
                             (t.batch_depth > 0 || (b != 0 && s < t.batch_limit)),
                         1)) {
        t.batch = uint32_t(s);
        return;
    }
    gen_add_cycles_full(n);
}

// After every branch delay slot and at the outermost exit: the external accumulator and
// the batch reach the counter.
static inline void gen_flush_cycles() {
    TimingCore& t = g_timing;
    if (t.ext_acc != nullptr && *t.ext_acc != 0) {
        uint32_t* acc = t.ext_acc;
        uint32_t held = *acc;
        *acc = 0;
        t.ext_acc = nullptr;
        gen_add_cycles_slow(held);
        t.ext_acc = acc;
    }
    if (t.batch != 0) {
        uint32_t b = t.batch;
        t.batch = 0;
        t.batch_limit = 0;
        if (t.replay_active || t.conservative) {
            timing_add_cycles(b);
        } else {
            gen_apply_cycles(b);
        }
    }
}

// Index of a read-absorb slot; a corrupt selector falls into the "no register" sink.
static GEN_INLINE uint32_t gen_absorb_slot(uint32_t r) { return r <= k_no_load_reg ? r : k_no_load_reg; }

// Consumes the selected credit, or charges one cycle.
static GEN_INLINE void gen_consume_or_charge(CpuContext* ctx) {
    uint32_t w = gen_absorb_slot(ctx->absorb_which);
    if (ctx->read_absorb[w] != 0) {
        ctx->read_absorb[w]--;
    } else {
        gen_add_cycles(1);
    }
}

static GEN_INLINE void gen_clear_credits(CpuContext* ctx, uint32_t mask) {
    if (__builtin_constant_p(mask)) {
        // A mask known at compile time (translated code): one byte store per register.
#define GEN_CLEAR_ONE(r) if (mask & (1u << r)) ctx->read_absorb[r] = 0;
        GEN_CLEAR_ONE(0) GEN_CLEAR_ONE(1) GEN_CLEAR_ONE(2) GEN_CLEAR_ONE(3) GEN_CLEAR_ONE(4) GEN_CLEAR_ONE(5)
        GEN_CLEAR_ONE(6) GEN_CLEAR_ONE(7) GEN_CLEAR_ONE(8) GEN_CLEAR_ONE(9) GEN_CLEAR_ONE(10) GEN_CLEAR_ONE(11)
        GEN_CLEAR_ONE(12) GEN_CLEAR_ONE(13) GEN_CLEAR_ONE(14) GEN_CLEAR_ONE(15) GEN_CLEAR_ONE(16)
        GEN_CLEAR_ONE(17) GEN_CLEAR_ONE(18) GEN_CLEAR_ONE(19) GEN_CLEAR_ONE(20) GEN_CLEAR_ONE(21)
        GEN_CLEAR_ONE(22) GEN_CLEAR_ONE(23) GEN_CLEAR_ONE(24) GEN_CLEAR_ONE(25) GEN_CLEAR_ONE(26)
        GEN_CLEAR_ONE(27) GEN_CLEAR_ONE(28) GEN_CLEAR_ONE(29) GEN_CLEAR_ONE(30) GEN_CLEAR_ONE(31)
#undef GEN_CLEAR_ONE
        return;
    }
    while (mask != 0) {
        uint32_t r = uint32_t(__builtin_ctz(mask));
        ctx->read_absorb[r] = 0;
        mask &= mask - 1;
    }
}

// Moves the credit of the load in flight to its register.
static GEN_INLINE void gen_retire_pending(CpuContext* ctx) {
    uint32_t r = gen_absorb_slot(ctx->pending_load_reg);
    ctx->read_absorb[r] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = uint8_t(r);
    ctx->absorb_which = uint8_t(ctx->absorb_which | (r & 0x1F));
    ctx->pending_load_reg = k_no_load_reg;
}

// The step every instruction makes before its operation; mask = registers it reads or writes.
static GEN_INLINE void gen_step(CpuContext* ctx, uint32_t mask) {
    gen_consume_or_charge(ctx);
    gen_clear_credits(ctx, mask & ~1u);
    gen_retire_pending(ctx);
}

// ---- Steps of translated straight-line code ----
// Between two points where anything outside the function may look at the load model or at
// guest time (a runtime call, a load, a store, a block end, a label), translated code keeps
// the steps in locals: the run's first step is taken in full (gen_run_open), which retires
// any load in flight; every later step then only consumes the one selected credit (slot w,
// value c) or charges a cycle, clears the credits of the registers it touches and retires
// "no load" into the sink. The translator knows each step's register mask, so it counts a
// stretch of steps at once (gen_run_count: one test when the selected credit is empty, a
// table lookup otherwise) and writes the model back at the end of the run (gen_run_store).
// Cycles gather in n and reach the batch when the run ends or something looks at the time;
// the result equals one gen_step per instruction.

// The run's first step: gen_step with its cycle charge kept in *n; then the selected slot and
// its credit.
// With no load in flight (the usual case after a branch) the retirement only refills the sink
// and names it the last load register: the selected slot stays the one the step consumed.
static GEN_INLINE void gen_run_open(CpuContext* ctx, uint32_t mask, uint32_t* w, uint32_t* c, uint32_t* n) {
    const uint32_t s = gen_absorb_slot(ctx->absorb_which);
    if (ctx->read_absorb[s] != 0) {
        ctx->read_absorb[s]--;
    } else {
        ++*n;
    }
    gen_clear_credits(ctx, mask & ~1u);
    if (__builtin_expect(ctx->pending_load_reg == k_no_load_reg, 1)) {
        ctx->read_absorb[k_no_load_reg] = uint8_t(ctx->pending_credit);
        ctx->last_load_reg = k_no_load_reg;
        *w = s;
        *c = ctx->read_absorb[s];
        return;
    }
    gen_retire_pending(ctx);
    *w = gen_absorb_slot(ctx->absorb_which);
    *c = ctx->read_absorb[*w];
}

// gen_run_open for the step right after a RAM load of register t (0..31): when the model is
// still the one that load left (no selected credit, t in flight with a credit of 5), the step
// is taken with the slot and credit known (t, 5); otherwise in full. Either way the outcome
// equals gen_run_open's.
static GEN_INLINE void gen_run_open_load(CpuContext* ctx, uint32_t mask, uint32_t t, uint32_t* w, uint32_t* c,
                                         uint32_t* n) {
    if (__builtin_expect(ctx->absorb_which == 0 && ctx->pending_load_reg == t && uint8_t(ctx->pending_credit) == 5,
                         1)) {
        if (ctx->read_absorb[0] != 0) {
            ctx->read_absorb[0]--;
        } else {
            ++*n;
        }
        gen_clear_credits(ctx, mask & ~1u);
        ctx->read_absorb[t] = 5;
        ctx->last_load_reg = uint8_t(t);
        ctx->absorb_which = uint8_t(t);
        ctx->pending_load_reg = k_no_load_reg;
        *w = t;
        *c = 5;
        return;
    }
    gen_run_open(ctx, mask, w, c, n);
}

// k later steps with masks m[] from slot w holding credit c (the sink slot 32 is refilled
// with credit at every step): the credit left, and the cycles charged in the high word.
static inline __attribute__((noinline)) uint64_t gen_run_replay(uint32_t w, uint32_t c, uint32_t credit,
                                                                const uint32_t* m, uint32_t k) {
    uint32_t charged = 0;
    for (uint32_t i = 0; i < k; i++) {
        if (c != 0) {
            c--;
        } else {
            charged++;
        }
        if (w < 32 && ((m[i] >> w) & 1)) c = 0;
        if (w == 32) c = credit;
    }
    return uint64_t(charged) << 32 | c;
}

// Counts the k later steps (masks m[], bit 0 clear; cleared = their union; first[r] = the
// 1-based number of the first step that touches register r, or k) of a run at slot w with
// credit *c: a credit absorbs one step each until it runs out or its register is touched;
// every other step charges a cycle into *n.
static GEN_INLINE void gen_run_count(const CpuContext* ctx, uint32_t w, uint32_t* c, uint32_t* n, const uint32_t* m,
                                     uint32_t k, uint32_t cleared, const uint16_t* first) {
    if (__builtin_expect(w < 32, 1)) {
        if (*c == 0) {
            *n += k;
        } else {
            const uint32_t j = first[w];
            const uint32_t absorbed = *c < j ? *c : j;
            *n += k - absorbed;
            *c = ((cleared >> w) & 1) ? 0 : *c - absorbed;
        }
    } else {
        const uint64_t r = gen_run_replay(w, *c, ctx->pending_credit & 0xFF, m, k);
        *c = uint32_t(r);
        *n += uint32_t(r >> 32);
    }
}

// Writes a run's model back: the credits its later steps cleared (cleared = their union),
// the sink and last-load register of their retirements (stepped: there were any), and the
// selected credit.
static GEN_INLINE void gen_run_store(CpuContext* ctx, uint32_t w, uint32_t c, uint32_t cleared, bool stepped) {
    gen_clear_credits(ctx, cleared);
    if (stepped) {
        ctx->read_absorb[k_no_load_reg] = uint8_t(ctx->pending_credit);
        ctx->last_load_reg = k_no_load_reg;
    }
    ctx->read_absorb[w] = uint8_t(c);
}

// After a runtime call that may have changed the model inside a run (the fetch hook): the
// selected slot and its credit again.
static GEN_INLINE void gen_run_reload(const CpuContext* ctx, uint32_t* w, uint32_t* c) {
    *w = gen_absorb_slot(ctx->absorb_which);
    *c = ctx->read_absorb[*w];
}

// The cycles a run has gathered reach the batch.
static GEN_INLINE void gen_run_charge(uint32_t* n) {
    if (*n != 0) {
        gen_add_cycles(*n);
        *n = 0;
    }
}

// The block-end step of a translated function on a plain clock (no replay, conservative
// stepping, catch-up or external accumulator, a translated function active): s, the batch and
// the run's cycles together, reaches the counter. Returns true when no events ran.
static GEN_INLINE bool gen_run_flush_sum(uint32_t s) {
    TimingCore& t = g_timing;
    if (s == 0) return true;
    t.batch = 0;
    t.batch_limit = 0;
    // gen_apply_cycles(s), with no catch-up running.
    t.counter += s;
    if (t.deadline == 0 || t.counter >= t.deadline) {
        timing_run_due_events();
        return false;
    }
    return true;
}

// At a block end: the run's cycles and the batch reach the counter (gen_add_cycles, then
// gen_flush_cycles), in one step when a translated function is active on a plain clock.
// Returns true when it took that step and ran no events: the batch is then empty and no
// external accumulator is set (what the event check after the branch tests first).
static GEN_INLINE bool gen_run_flush(uint32_t* n) {
    TimingCore& t = g_timing;
    uint32_t s;
    if (__builtin_expect(t.clock_scale == 0x10000 && (t.replay_active | t.conservative | t.in_catch_up) == 0 &&
                             t.ext_acc == nullptr && !__builtin_add_overflow(t.batch, *n, &s) && t.batch_depth > 0,
                         1)) {
        *n = 0;
        return gen_run_flush_sum(s);
    }
    gen_run_charge(n);
    gen_flush_cycles();
    return false;
}

// gen_run_flush of a fast copy (core/gen_fast.h), which runs only while the plain clock holds
// and a translated function is active: only the sum is left to test.
static GEN_INLINE bool gen_run_flush_plain(uint32_t* n) {
    uint32_t s;
    if (__builtin_expect(__builtin_add_overflow(g_timing.batch, *n, &s), 0)) return gen_run_flush(n);
    *n = 0;
    return gen_run_flush_sum(s);
}

// The GTE wait of a move of translated code (MTC2, CTC2, MFC2, CFC2, SWC2) in line, when it
// runs nothing: a plain clock (g_timing.modes zero: no external accumulator, replay or
// conservative stepping, scale 1.0), and the current cycle (the n cycles that the run holds included) and the end of the
// GTE's command before the next deadline. cpu_gte_wait (and cpu_gte_wait_move) would then only
// move the held cycles and the batch into the counter and, while the GTE is busy, the counter
// on to the command's end. With the GTE free the cycles stay held (the run's next charge moves
// them); a stall takes them and the batch into the counter. Returns false, having done
// nothing, in every other case; else the stall in *stall.
static GEN_INLINE bool gen_gte_wait_plain(const CpuContext* ctx, uint32_t* n, uint32_t* stall) {
    TimingCore& t = g_timing;
    const uint64_t now = t.counter + t.batch + *n;
    const uint64_t busy = ctx->gte_busy_until;
    if (__builtin_expect(t.modes != 0, 0)) return false;
    // The GTE free (the common case) needs only now before the deadline; a stall needs its end
    // before it, which also puts now there.
    if (__builtin_expect(busy <= now, 1)) {
        if (__builtin_expect(now >= t.deadline, 0)) return false;
        *stall = 0;
        return true;
    }
    if (busy >= t.deadline) return false;
    *stall = uint32_t(busy - now);
    t.counter = busy;
    t.batch = 0;
    t.batch_limit = 0;
    *n = 0;
    return true;
}

// gen_gte_wait_plain for the moves into the GTE and SWC2 (the stall is only time).
static GEN_INLINE bool gen_gte_wait_into(const CpuContext* ctx, uint32_t* n) {
    uint32_t stall;
    return gen_gte_wait_plain(ctx, n, &stall);
}

// MFC2 and CFC2: cpu_gte_wait_move's model (a load of reg in flight whose credit is the stall)
// after gen_gte_wait_plain; false when it did nothing.
static GEN_INLINE bool gen_gte_wait_move(CpuContext* ctx, uint32_t* n, uint32_t reg) {
    uint32_t stall;
    if (!gen_gte_wait_plain(ctx, n, &stall)) return false;
    ctx->pending_credit = stall;
    ctx->pending_load_reg = uint8_t(reg);
    return true;
}

// The latency of a GTE command of translated code, after the command ran (cpu_gte_begin), with
// its plain case in line: the clock at 1.0, nothing in the external accumulator, no replay or
// conservative stepping, and the batch and a stall behind the last command ending before the
// next deadline (the flush then runs nothing and the stall only moves the counter).
static GEN_INLINE void gen_gte_begin(CpuContext* ctx, uint32_t cycles) {
    TimingCore& t = g_timing;
    const uint64_t now = t.counter + t.batch;
    const uint64_t busy = ctx->gte_busy_until;
    if (__builtin_expect(t.modes != 0 || (busy > now ? busy : now) >= t.deadline, 0)) {
        cpu_gte_begin(ctx, cycles);
        return;
    }
    t.batch = 0;
    t.batch_limit = 0;
    t.counter = busy > now ? busy : now;
    ctx->gte_busy_until = t.counter + cycles;
}

// gen_step for the call-vector emulation: only mask bits 1..8 are honoured.
static inline void gen_step_charged(CpuContext* ctx, uint16_t mask) {
    uint32_t w = gen_absorb_slot(ctx->absorb_which);
    if (ctx->read_absorb[w] != 0) {
        ctx->read_absorb[w]--;
    } else if (g_timing.clock_scale != 0x10000) {
        gen_add_one_scaled_cycle();
    } else {
        gen_add_cycles(1);
    }
    gen_clear_credits(ctx, uint32_t(mask) & 0x1FEu);
    gen_retire_pending(ctx);
}

// The model after a load with no load in flight: the credits of cleared (bit 0 clear) and of
// slot w gone, the sink refilled, and this load in flight with a credit of 5.
static GEN_INLINE void gen_load_model_fresh(CpuContext* ctx, uint32_t target, uint32_t cleared, uint32_t w) {
    gen_clear_credits(ctx, cleared);
    ctx->read_absorb[k_no_load_reg] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = k_no_load_reg;
    ctx->read_absorb[w] = 0;
    ctx->absorb_which = 0;
    ctx->pending_credit = 5;
    ctx->pending_load_reg = uint8_t(target & 0x1F);
}

// The load model of a load from RAM: consumes the selected credit or leaves the step's cycle
// in *step (0 or 1), clears the credits of the registers in cleared (bit 0 clear), retires
// the load in flight (into slot 0 when it had the same target) and starts this one with a
// credit of 5. Returns the access's own cycles: 7 when no load was retired at this
// instruction, 5 when one was.
// With no load in flight (the usual case at a block head) the retirement only refills the
// sink: the consumed credit is overwritten with 0 anyway, and the access costs 7.
static GEN_INLINE uint32_t gen_load_model(CpuContext* ctx, uint32_t target, uint32_t cleared, uint32_t* step) {
    const uint32_t w = gen_absorb_slot(ctx->absorb_which);
    *step = ctx->read_absorb[w] == 0;
    if (__builtin_expect(ctx->pending_load_reg == k_no_load_reg && target != k_no_load_reg, 1)) {
        gen_load_model_fresh(ctx, target, cleared, w);
        return 7;
    }
    ctx->read_absorb[w] = uint8_t(ctx->read_absorb[w] - (1 - *step));
    gen_clear_credits(ctx, cleared);
    const uint32_t pending = gen_absorb_slot(ctx->pending_load_reg);
    const uint32_t i = pending == target ? 0 : pending;
    ctx->read_absorb[i] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = uint8_t(i);
    ctx->read_absorb[gen_absorb_slot(ctx->absorb_which | (i & 0x1F))] = 0;
    ctx->absorb_which = 0;
    ctx->pending_credit = 5;
    ctx->pending_load_reg = uint8_t(target & 0x1F);
    return 5 + ((i >> 4) & 2);
}

// Load timing of LW/LH on the RAM fast path: the step's cycle, then the access's.
// (The word and halfword fast path leaves the credits of r0 and r31 alone.)
static GEN_INLINE void gen_load_timing(CpuContext* ctx, uint32_t target, uint32_t mask) {
    uint32_t step;
    const uint32_t access = gen_load_model(ctx, target, mask & 0x7FFFFFFEu, &step);
    if (step) gen_add_cycles(1);
    gen_add_cycles(access);
}

// gen_load_timing for translated code: the cycles are gathered in *n (a RAM load observes no
// time; the run hands them to the batch at its next settle).
static GEN_INLINE void gen_load_timing_q(CpuContext* ctx, uint32_t target, uint32_t mask, uint32_t* n) {
    uint32_t step;
    const uint32_t access = gen_load_model(ctx, target, mask & 0x7FFFFFFEu, &step);
    *n += step + access;
}

// The little-endian word and halfword of RAM at a physical address below 8 MiB (mirrored), as
// one host load each (the host is little-endian like the guest; the storage has tail room).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "guest RAM words are read as host words");
static GEN_INLINE uint32_t gen_ram_word(uint32_t phys) {
    uint32_t v;
    std::memcpy(&v, bus_ram_view.base + (phys & bus_ram_view.mask), 4);
    return v;
}

static GEN_INLINE uint16_t gen_ram_half(uint32_t phys) {
    uint16_t v;
    std::memcpy(&v, bus_ram_view.base + (phys & bus_ram_view.mask), 2);
    return v;
}

// Whether a load must take the runtime slow path.
static GEN_INLINE bool gen_load_needs_slow_path(uint32_t phys) {
    return lockstep_engine_state != k_lockstep_idle || g_timing.replay_active || datashard_capture_armed ||
           phys >= 0x800000 || bus_ram_view.base == nullptr;
}

// LW: the word at address; target and mask feed the load timing.
static GEN_INLINE uint32_t gen_load32(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (gen_load_needs_slow_path(phys)) return cpu_load32_slow(ctx, address, target, mask);
    if (cpu_load_delay_on()) gen_load_timing(ctx, target, mask);
    return gen_ram_word(phys);
}

// LH/LHU: the halfword at address, zero-extended (LH sign-extends it).
static GEN_INLINE uint16_t gen_load16(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (gen_load_needs_slow_path(phys)) return uint16_t(cpu_load16_slow(ctx, address, target, mask));
    if (cpu_load_delay_on()) gen_load_timing(ctx, target, mask);
    return gen_ram_half(phys);
}

// gen_load32 and gen_load16 of translated code: the fast path's cycles gathered in *n.
static GEN_INLINE uint32_t gen_load32_q(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask,
                                        uint32_t* n) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (gen_load_needs_slow_path(phys)) {
        gen_run_charge(n);
        return cpu_load32_slow(ctx, address, target, mask);
    }
    if (cpu_load_delay_on()) gen_load_timing_q(ctx, target, mask, n);
    return gen_ram_word(phys);
}

static GEN_INLINE uint16_t gen_load16_q(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask,
                                        uint32_t* n) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (gen_load_needs_slow_path(phys)) {
        gen_run_charge(n);
        return uint16_t(cpu_load16_slow(ctx, address, target, mask));
    }
    if (cpu_load_delay_on()) gen_load_timing_q(ctx, target, mask, n);
    return gen_ram_half(phys);
}

// The load model of a RAM load that translated code makes inside an open run of steps, right
// after writing the run back (gen_run_store): no load is in flight and slot w is selected with
// credit c, so gen_load_model's outcome is known but for c: the step's cycle when c is 0, the
// access's 7 cycles, the credits of cleared (bit 0 clear) and of slot w gone, the sink refilled,
// and this load in flight with a credit of 5. Cycles gathered in *n.
static GEN_INLINE void gen_load_model_run(CpuContext* ctx, uint32_t target, uint32_t cleared, uint32_t w, uint32_t c,
                                          uint32_t* n) {
    *n += 7 + (c == 0);
    gen_load_model_fresh(ctx, target, cleared, w);
}

// gen_load32_q and gen_load16_q for a load inside an open run (see gen_load_model_run).
static GEN_INLINE uint32_t gen_load32_run(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask,
                                          uint32_t w, uint32_t c, uint32_t* n) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (gen_load_needs_slow_path(phys)) {
        gen_run_charge(n);
        return cpu_load32_slow(ctx, address, target, mask);
    }
    if (cpu_load_delay_on()) gen_load_model_run(ctx, target, mask & 0x7FFFFFFEu, w, c, n);
    return gen_ram_word(phys);
}

static GEN_INLINE uint16_t gen_load16_run(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask,
                                          uint32_t w, uint32_t c, uint32_t* n) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (gen_load_needs_slow_path(phys)) {
        gen_run_charge(n);
        return uint16_t(cpu_load16_slow(ctx, address, target, mask));
    }
    if (cpu_load_delay_on()) gen_load_model_run(ctx, target, mask & 0x7FFFFFFEu, w, c, n);
    return gen_ram_half(phys);
}

// LB/LBU of translated code whose loads all hand their cycles to the run (load_charge_batch):
// cpu_load8 with its RAM case inline. The byte at address, zero-extended; the model as
// cpu_load8 leaves it (its timing clears the credits of r1..r31 of mask) and its cycles
// gathered in *n. Everything cpu_load8 does differently (addresses outside RAM, the bus
// watchers, DMA, the poll-proof cycles, a switch not read yet) goes to cpu_load8 itself.
static GEN_INLINE uint32_t gen_load8_q(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask,
                                       uint32_t* n) {
    const uint32_t phys = address & 0x1FFFFFFF;
    if (address >= 0xC0000000u || gen_load_needs_slow_path(phys) || trace_read_watch_on != 0 ||
        !cpu_poll_proof_known_zero() || dma_context()->depth != 0) {
        gen_run_charge(n);
        return cpu_load8(ctx, address, target, mask);
    }
    if (cpu_load_delay_on()) {
        uint32_t step;
        const uint32_t access = gen_load_model(ctx, target, mask & ~1u, &step);
        *n += step + access;
    }
    return bus_ram_view.base[phys & bus_ram_view.mask];
}

// gen_load8_q for a load inside an open run (see gen_load_model_run).
static GEN_INLINE uint32_t gen_load8_run(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask,
                                         uint32_t w, uint32_t c, uint32_t* n) {
    const uint32_t phys = address & 0x1FFFFFFF;
    if (address >= 0xC0000000u || gen_load_needs_slow_path(phys) || trace_read_watch_on != 0 ||
        !cpu_poll_proof_known_zero() || dma_context()->depth != 0) {
        gen_run_charge(n);
        return cpu_load8(ctx, address, target, mask);
    }
    if (cpu_load_delay_on()) gen_load_model_run(ctx, target, mask & ~1u, w, c, n);
    return bus_ram_view.base[phys & bus_ram_view.mask];
}

// LWL and LWR: the aligned word w merged into the old register value by address & 3.
static GEN_INLINE uint32_t gen_lwl_merge(uint32_t address, uint32_t w, uint32_t old) {
    switch (address & 3) {
    case 0: return (w << 24) | (old & 0x00FFFFFF);
    case 1: return (w << 16) | (old & 0x0000FFFF);
    case 2: return (w << 8) | (old & 0x000000FF);
    default: return w;
    }
}

static GEN_INLINE uint32_t gen_lwr_merge(uint32_t address, uint32_t w, uint32_t old) {
    switch (address & 3) {
    case 0: return w;
    case 1: return (w >> 8) | (old & 0xFF000000);
    case 2: return (w >> 16) | (old & 0xFFFF0000);
    default: return (w >> 24) | (old & 0xFFFFFF00);
    }
}

// Inline like the other loads: the register mask stays a constant of the translated code, so
// clearing its credits is a few byte stores rather than a loop over its bits.
static GEN_INLINE uint32_t gen_lwl(CpuContext* ctx, uint32_t address, uint32_t old, uint32_t target, uint32_t mask) {
    return gen_lwl_merge(address, gen_load32(ctx, address & ~3u, target, mask), old);
}

static GEN_INLINE uint32_t gen_lwr(CpuContext* ctx, uint32_t address, uint32_t old, uint32_t target, uint32_t mask) {
    return gen_lwr_merge(address, gen_load32(ctx, address & ~3u, target, mask), old);
}

// LWL and LWR of functions whose loads all hand their cycles to the run: through gen_load32_q.
static GEN_INLINE uint32_t gen_lwl_q(CpuContext* ctx, uint32_t address, uint32_t old, uint32_t target, uint32_t mask,
                                     uint32_t* n) {
    return gen_lwl_merge(address, gen_load32_q(ctx, address & ~3u, target, mask, n), old);
}

static GEN_INLINE uint32_t gen_lwr_q(CpuContext* ctx, uint32_t address, uint32_t old, uint32_t target, uint32_t mask,
                                     uint32_t* n) {
    return gen_lwr_merge(address, gen_load32_q(ctx, address & ~3u, target, mask, n), old);
}

// SWL: read-modify-write of the aligned word through the context callbacks (no load timing).
static inline void gen_swl(CpuContext* ctx, uint32_t address, uint32_t v) {
    uint32_t m = ctx->read32(address & ~3u);
    uint32_t r;
    switch (address & 3) {
    case 0: r = (m & 0xFFFFFF00) | (v >> 24); break;
    case 1: r = (m & 0xFFFF0000) | (v >> 16); break;
    case 2: r = (m & 0xFF000000) | (v >> 8); break;
    default: r = v; break;
    }
    ctx->write32(address & ~3u, r);
}

// SWR: read-modify-write of the aligned word through the context callbacks.
static inline void gen_swr(CpuContext* ctx, uint32_t address, uint32_t v) {
    uint32_t m = ctx->read32(address & ~3u);
    uint32_t r;
    switch (address & 3) {
    case 0: r = v; break;
    case 1: r = (v << 8) | (m & 0x000000FF); break;
    case 2: r = (v << 16) | (m & 0x0000FFFF); break;
    default: r = (v << 24) | (m & 0x00FFFFFF); break;
    }
    ctx->write32(address & ~3u, r);
}
