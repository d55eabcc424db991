// Latencies of the multiply/divide unit and of the GTE, kept as busy-until cycle stamps
// in the CPU context; reading a result early stalls the CPU until it is ready.
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/timing.h"

static constexpr const uint8_t* k_gte_cycles = k_cpu_gte_cycles.v;

// A stall too long for one addition, in parts.
static __attribute__((noinline)) void charge_long_stall(uint64_t d) {
    while (d > 0) {
        uint32_t part = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
        timing_add_cycles(part);
        d -= part;
    }
}

// Adds a stall of d counter cycles after the pending cycles were flushed.
static inline void charge_stall(uint64_t d) {
    if (__builtin_expect(d <= 0xFFFFFFFFull, 1)) {
        timing_add_cycles(uint32_t(d));
    } else {
        charge_long_stall(d);
    }
}

// timing_flush_pending, with its plain case inline: the GTE is timed on every command.
static inline void flush_if_pending() {
    if (__builtin_expect(timing_flush_batch_plain(), 1)) return;
    const TimingCore& t = g_timing;
    if (t.batch != 0 || (t.ext_acc != nullptr && *t.ext_acc != 0)) timing_flush_pending();
}

static uint32_t mult_class(uint32_t magnitude) {
    int z = __builtin_clz(magnitude | 0x400u);
    if (z <= 11) return 14;
    if (z <= 20) return 10;
    return 7;
}

uint32_t cpu_mult_cycles(int32_t operand) {
    flush_if_pending();
    uint32_t v = uint32_t(operand);
    uint32_t sign = uint32_t(operand >> 31);
    return mult_class(v ^ sign);
}

uint32_t cpu_multu_cycles(uint32_t operand) {
    flush_if_pending();
    return mult_class(operand);
}

uint64_t cpu_muldiv_begin(CpuContext* ctx, uint32_t cycles) {
    flush_if_pending();
    ctx->muldiv_busy_until = g_timing.counter + timing_scaled_cycles(cycles);
    return ctx->muldiv_busy_until;
}

void cpu_muldiv_wait(CpuContext* ctx) {
    flush_if_pending();
    uint64_t now = g_timing.counter;
    if (now >= ctx->muldiv_busy_until) return;
    uint64_t d = ctx->muldiv_busy_until - now;
    if (d == 1) {
        // The last cycle overlaps the reading instruction's own cycle.
        ctx->muldiv_busy_until = now;
        return;
    }
    uint32_t w = ctx->absorb_which <= k_no_load_reg ? ctx->absorb_which : k_no_load_reg;
    uint8_t& credit = ctx->read_absorb[w];
    credit = d >= credit ? 0 : uint8_t(credit - d);
    charge_stall(d);
}

void cpu_gte_wait_move(CpuContext* ctx, uint8_t reg) {
    flush_if_pending();
    uint64_t now = g_timing.counter;
    if (ctx->gte_busy_until > now) {
        uint64_t d = ctx->gte_busy_until - now;
        ctx->pending_credit = uint32_t(d);
        charge_stall(d);
    } else {
        ctx->pending_credit = 0;
    }
    ctx->pending_load_reg = reg;
}

static inline void gte_wait(CpuContext* ctx) {
    flush_if_pending();
    const uint64_t now = g_timing.counter;
    if (ctx->gte_busy_until > now) charge_stall(ctx->gte_busy_until - now);
}

void cpu_gte_wait(CpuContext* ctx) { gte_wait(ctx); }

uint32_t cpu_gte_command_cycles(uint32_t cmd) { return k_gte_cycles[cmd & 0x3F]; }

// Every case: flush, stall through timing_add_cycles, scale the latency.
static __attribute__((noinline)) uint64_t gte_begin_any(CpuContext* ctx, uint32_t cycles) {
    gte_wait(ctx);
    const uint32_t scaled = g_timing.clock_scale == 0x10000 ? cycles : timing_scaled_cycles(cycles);
    ctx->gte_busy_until = g_timing.counter + scaled;
    return ctx->gte_busy_until;
}

// The plain case of every timed command, a leaf: nothing in the external accumulator, no
// lockstep replay, no conservative timing, the clock at 1.0, and the batch (the cycles that
// translated code charged before the command) and a stall (back-to-back commands) that end
// before the next deadline. The batch's flush then only moves it into the counter (no
// catch-up is due), and such a stall only moves the counter to its end, which is what
// timing_add_cycles does then in every mode (the run-to-cycle check also waits for the
// deadline).
static inline uint64_t gte_begin(CpuContext* ctx, uint32_t cycles) {
    TimingCore& t = g_timing;
    const bool plain = (t.ext_acc == nullptr || *t.ext_acc == 0) && (t.replay_active | t.conservative) == 0 &&
                       t.clock_scale == 0x10000;
    const uint64_t now = t.counter + t.batch;
    const uint64_t busy = ctx->gte_busy_until;
    if (__builtin_expect(!plain || now >= t.deadline || busy >= t.deadline, 0)) return gte_begin_any(ctx, cycles);
    t.batch = 0;
    t.batch_limit = 0;
    t.counter = busy > now ? busy : now;
    ctx->gte_busy_until = t.counter + cycles;
    return ctx->gte_busy_until;
}

uint64_t cpu_gte_begin(CpuContext* ctx, uint32_t cycles) { return gte_begin(ctx, cycles); }

uint64_t cpu_gte_begin_command(CpuContext* ctx, uint32_t cmd) { return gte_begin(ctx, k_gte_cycles[cmd & 0x3F]); }
