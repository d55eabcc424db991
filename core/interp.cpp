// The MIPS R3000A interpreter: one instruction per interp_step, with the load delay of
// kernel and ROM code, address-error exceptions, COP0 and COP2 moves, the call rules that
// hand callees to translated or native code, and the widescreen patch sites; and the page
// runs of the dispatcher, whose plain instructions take a lean path with the same outcome.
#include "core/interp.h"
#include "core/interp_sites.h"

#include <cstring>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/gen_tables.h"
#include "core/decode.h"
#include "core/dispatch.h"
#include "core/exec_bitmaps.h"
#include "core/gen_cycles.h"
#include "core/gen_store.h"
#include "core/gte_links.h"
#include "core/irq_delivery.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/run_diag.h"
#include "core/trap.h"
#include "core/probe.h"
#include "core/syscall.h"
#include "core/timing.h"
#include "platform/sanitizers.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "guest RAM words are read as host words");

// ---- Module state (emulation thread; the counters are read by other threads) ----------

static LoadDelayRecord s_delay;  // load delay of kernel and ROM code

InterpAbort g_interp_abort;
static std::atomic<uint64_t> s_abort_count;
std::atomic<uint64_t> g_interp_instructions;

// Delay-slot execution: the branch's PC while its slot runs, and whether the slot raised
// an exception (then the exception vector stays the next PC).
static bool s_in_delay_slot;
static uint32_t s_delay_branch_pc;
static bool s_delay_exception;


constexpr uint32_t k_max_ram = 0x800000;

// Read-absorb touch bits (bit 0 rs, 1 rt, 2 rd, 3 r31) by primary opcode and SPECIAL function.
static constexpr uint8_t k_touch_primary[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0-15
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 16-31
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 32-47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 48-63
};
static constexpr uint8_t k_touch_special[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0-15
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 16-31
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 32-47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 48-63
};

// ---- Small helpers ---------------------------------------------------------------------

// The steps and the page run are built from helpers forced inline: the ordinary build's speed.
// Under AddressSanitizer the forced copies make a few functions so large that clang spends
// minutes weighing their branches (nearly all of the instrumented build's compile time of this
// file, about 3 minutes against 6 s): there the compiler chooses, and every helper is
// instrumented all the same.
#if KORV_ASAN
#define INTERP_INLINE inline
#else
#define INTERP_INLINE inline __attribute__((always_inline))
#endif
#define INTERP_COLD __attribute__((noinline, cold))
#define INTERP_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define INTERP_LIKELY(x) __builtin_expect(!!(x), 1)

static INTERP_INLINE uint32_t f_rs(uint32_t i) { return (i >> 21) & 31; }
static INTERP_INLINE uint32_t f_rt(uint32_t i) { return (i >> 16) & 31; }
static INTERP_INLINE uint32_t f_rd(uint32_t i) { return (i >> 11) & 31; }
static INTERP_INLINE uint32_t f_imm(uint32_t i) { return uint32_t(int32_t(int16_t(i & 0xFFFF))); }

static INTERP_INLINE uint32_t touch_mask(uint32_t bits, uint32_t insn) {
    uint32_t m = 0;
    if (bits & 1) m |= 1u << f_rs(insn);
    if (bits & 2) m |= 1u << f_rt(insn);
    if (bits & 4) m |= 1u << f_rd(insn);
    if (bits & 8) m |= 1u << 31;
    return m;
}

// gen_retire_pending with its common case first: with no load in flight only the sink slot
// and the last-load register change (the selector and the pending register stay as they are).
static INTERP_INLINE void retire_pending(CpuContext* ctx) {
    if (ctx->pending_load_reg == k_no_load_reg) {
        ctx->read_absorb[k_no_load_reg] = uint8_t(ctx->pending_credit);
        ctx->last_load_reg = k_no_load_reg;
        return;
    }
    gen_retire_pending(ctx);
}

// True when gen_add_cycles(n) would only grow the open batch; then two additions that both
// fit it have the same outcome as one addition of their sum.
static INTERP_INLINE bool batch_takes(uint32_t n) {
    const TimingCore& t = g_timing;
    const uint32_t b = t.batch;
    return b != 0 && uint64_t(b) + n < t.batch_limit && t.clock_scale == 0x10000 &&
           (t.replay_active | t.conservative | t.in_catch_up) == 0 && t.ext_acc == nullptr;
}

// The load timing of the RAM fast path (gen_load_timing): the instruction's own cycle and the
// access are charged in one batch addition when both fit the open batch, else as two.
static INTERP_INLINE void load_timing(CpuContext* ctx, uint32_t target, uint32_t mask) {
    uint8_t* credit = ctx->read_absorb;
    const uint32_t w = gen_absorb_slot(ctx->absorb_which);
    const uint32_t pending = gen_absorb_slot(ctx->pending_load_reg);
    const uint32_t retired = pending == target ? 0 : pending;
    const uint32_t access = 5 + ((retired >> 4) & 2);  // 2 more when no earlier load was pending
    const uint32_t own = credit[w] == 0 ? 1 : 0;
    if (INTERP_UNLIKELY(!batch_takes(own + access))) {
        gen_load_timing(ctx, target, mask);
        return;
    }
    if (!own) credit[w]--;
    gen_clear_credits(ctx, mask & 0x7FFFFFFEu);
    credit[retired] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = uint8_t(retired);
    credit[gen_absorb_slot(ctx->absorb_which | (retired & 0x1F))] = 0;
    ctx->absorb_which = 0;
    ctx->pending_credit = 5;
    g_timing.batch += own + access;
    ctx->pending_load_reg = uint8_t(target & 0x1F);
}

// The unit's word and halfword loads (gen_load32, gen_load16) with the load timing above.
static INTERP_INLINE uint32_t load32(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask) {
    const uint32_t phys = address & 0x1FFFFFFF;
    if (INTERP_UNLIKELY(gen_load_needs_slow_path(phys))) return cpu_load32_slow(ctx, address, target, mask);
    if (cpu_load_delay_on()) load_timing(ctx, target, mask);
    uint32_t v;
    std::memcpy(&v, bus_ram_view.base + (phys & bus_ram_view.mask), 4);
    return v;
}
static INTERP_INLINE uint16_t load16(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask) {
    const uint32_t phys = address & 0x1FFFFFFF;
    if (INTERP_UNLIKELY(gen_load_needs_slow_path(phys)))
        return uint16_t(cpu_load16_slow(ctx, address, target, mask));
    if (cpu_load_delay_on()) load_timing(ctx, target, mask);
    uint16_t v;
    std::memcpy(&v, bus_ram_view.base + (phys & bus_ram_view.mask), 2);
    return v;
}

// The issue step of translated code (gen_step) with the touch bits of the instruction
// (callers pass a table entry at a constant index, so the bits fold away): consume one
// read-absorb credit or charge a cycle, clear the touched registers' credits (never r0's),
// retire the pending load-timing register. A lockstep replay charges nothing.
static INTERP_INLINE void issue(CpuContext* ctx, uint32_t insn, uint32_t bits) {
    if (INTERP_UNLIKELY(g_timing.replay_active)) {
        gen_clear_credits(ctx, touch_mask(bits, insn) & ~1u);
        gen_retire_pending(ctx);
        return;
    }
    gen_consume_or_charge(ctx);
    uint8_t* credit = ctx->read_absorb;
    if (bits & 1) {
        if (uint32_t x = f_rs(insn)) credit[x] = 0;
    }
    if (bits & 2) {
        if (uint32_t x = f_rt(insn)) credit[x] = 0;
    }
    if (bits & 4) {
        if (uint32_t x = f_rd(insn)) credit[x] = 0;
    }
    if (bits & 8) credit[31] = 0;
    retire_pending(ctx);
}

// SB, SH and SW as translated code does them (core/gen_store.h) when the context has the
// bus's own write callbacks: a plain RAM store inline, true when done. The kernel's card
// routine guard is keyed by the store PC, so a word store there takes the callback.
static INTERP_INLINE bool store_inline(CpuContext* ctx, uint32_t pc, uint32_t addr, uint32_t v, uint32_t width) {
    if (width == 4) return ctx->write32 == bus_write32 && pc != 0x00001CE4 && gen_store32(addr, v);
    if (width == 2) return ctx->write16 == bus_write16 && gen_store16(addr, v);
    return ctx->write8 == bus_write8 && gen_store8(addr, v);
}

static INTERP_INLINE uint32_t sites_at(uint32_t pc) {
    return INTERP_UNLIKELY(interp_site_table != nullptr) && interp_site_table->sites_at ? interp_site_table->sites_at(pc) : 0;
}
static uint32_t site_value(CpuContext* ctx, uint32_t kind, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b) {
    return interp_site_table->value ? interp_site_table->value(ctx, kind, pc, insn, a, b) : a;
}
static int32_t cull_margin() { return interp_site_table && interp_site_table->cull_margin ? interp_site_table->cull_margin() : 0; }
static uint32_t bias_amount() { return interp_site_table && interp_site_table->bias_amount ? interp_site_table->bias_amount() : 0; }

// Precision-geometry reports cost one test while the engine is not armed.
#define PGXP(call)                                   \
    do {                                             \
        if (INTERP_UNLIKELY(pgxp_cpu_hooks_live))    \
            call;                                    \
    } while (0)

static INTERP_INLINE void set_alu(CpuContext* ctx, uint32_t reg, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    ctx->gpr[reg] = result;
    ctx->gpr[0] = 0;
    PGXP(core_gte_links.pgxp_on_alu(ctx, insn, result, a, b));
}

// ---- Abort and load delay ----------------------------------------------------------------

void interp_abort_get(InterpAbort* out) { *out = g_interp_abort; }
void interp_abort_clear() { g_interp_abort.set = false; }
uint64_t interp_abort_count() { return s_abort_count.load(std::memory_order_relaxed); }
void interp_abort_raise(uint32_t pc, uint32_t insn, const char* reason) {
    g_interp_abort.set = true;
    g_interp_abort.pc = pc;
    g_interp_abort.insn = insn;
    g_interp_abort.reason = reason;
    s_abort_count.store(s_abort_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

static INTERP_COLD int refuse(uint32_t pc, uint32_t insn, const char* reason) {
    interp_abort_raise(pc, insn, reason);
    return 1;
}

void load_delay_apply(uint32_t* gpr) {
    if (!s_delay.pending) return;
    s_delay.pending = 0;
    s_delay.elapsed = 0;
    if (s_delay.reg != 0) gpr[s_delay.reg] = s_delay.value;
    gpr[0] = 0;
}
void load_delay_reset() { std::memset(&s_delay, 0, sizeof s_delay); }
void load_delay_save(LoadDelayRecord* out) {
    if (out) *out = s_delay;
}
void load_delay_restore(const LoadDelayRecord* in) {
    if (in) s_delay = *in;
}
bool load_delay_pending() { return s_delay.pending != 0; }


// ---- Executed-code bitmaps -----------------------------------------------------------------

static INTERP_INLINE void mark_executed(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if ((pc & 3) || phys >= bus_ram_view.size || phys >= k_max_ram) return;
    uint32_t w = phys >> 2;
    uint32_t bit = 1u << (w & 31);
    if (interp_exec_word_bits[w >> 5] & bit) return;
    interp_exec_word_bits[w >> 5] |= bit;
    uint32_t page = phys >> 12;
    interp_exec_page_bits[page >> 5] |= 1u << (page & 31);
}
// mark_executed for a physical address known to be a word-aligned RAM address below the RAM size.
static INTERP_INLINE void mark_executed_word(uint32_t phys) {
    uint32_t w = phys >> 2;
    if ((interp_exec_word_bits[w >> 5] >> (w & 31)) & 1) return;
    uint32_t bit = 1u << (w & 31);
    interp_exec_word_bits[w >> 5] |= bit;
    uint32_t page = phys >> 12;
    interp_exec_page_bits[page >> 5] |= 1u << (page & 31);
}
bool interp_word_executed(uint32_t physical) {
    if (physical >= k_max_ram) return false;
    uint32_t w = physical >> 2;
    return (interp_exec_word_bits[w >> 5] >> (w & 31)) & 1;
}
bool interp_page_executed(uint32_t physical) {
    if (physical >= k_max_ram) return false;
    uint32_t p = physical >> 12;
    return (interp_exec_page_bits[p >> 5] >> (p & 31)) & 1;
}
void interp_clear_executed() { exec_bitmaps_clear(); }

// ---- Plausibility and ownership ----------------------------------------------------------

bool interp_is_plausible_insn(uint32_t word) {
    uint32_t p = word >> 26;
    if (p == 0) {
        uint32_t f = word & 0x3F;
        return f == 0 || (f >= 2 && f <= 4) || (f >= 6 && f <= 9) || f == 12 || f == 13 || (f >= 16 && f <= 19) ||
               (f >= 24 && f <= 27) || (f >= 32 && f <= 39) || f == 42 || f == 43;
    }
    if (p == 1) {
        uint32_t rt = f_rt(word);
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (p >= 2 && p <= 16) || p == 18 || (p >= 32 && p <= 38) || (p >= 40 && p <= 43) || p == 46 || p == 48 ||
           p == 50 || p == 56 || p == 58;
}

bool interp_code_must_run_here(uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < 0x800000) phys &= bus_ram_view.mask;
    return phys > 0xFFFF && bus_must_interpret(phys);
}

// ---- Exceptions ----------------------------------------------------------------------------

// Address-error exception (code 4 AdEL, 5 AdES). In a delay slot EPC names the branch and
// Cause.BD is set, and the branch leaves the vector as the next PC.
static INTERP_COLD int raise_address_error(CpuContext* ctx, uint32_t pc, uint32_t code, uint32_t address) {
    uint32_t* c = ctx->cop0;
    c[k_cop0_cause] = (c[k_cop0_cause] & 0x7FFFFF83) | (code << 2);
    c[8] = address;
    c[k_cop0_sr] = (c[k_cop0_sr] & ~0x3Fu) | ((c[k_cop0_sr] & 0xF) << 2);
    if (s_in_delay_slot) {
        c[k_cop0_epc] = s_delay_branch_pc;
        c[k_cop0_cause] |= 0x80000000u;
        s_delay_exception = true;
    } else {
        c[k_cop0_epc] = pc;
    }
    ctx->pc = (c[k_cop0_sr] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

// ---- Delay slots, branches and calls --------------------------------------------------------

// The word at pc for a delay slot: RAM straight from the host copy, the rest through the
// bounds-checked reader.
static INTERP_INLINE bool fetch_word(uint32_t pc, uint32_t* word) {
    uint32_t phys = pc & 0x1FFFFFFC;
    if (phys < 0x800000 && bus_ram_view.base) {
        std::memcpy(word, bus_ram_view.base + (phys & bus_ram_view.mask), 4);
        return true;
    }
    return dispatch_fetch_code_word(pc, word);
}

// How a step marks the executed-code bitmaps: test the PC, or the caller has shown that the
// PC is a word-aligned RAM address below the RAM size (mark it without tests).
enum StepMark { k_mark_test, k_mark_word };
static INTERP_INLINE int step(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next, StepMark mark);

void interp_exec_delay_slot(CpuContext* ctx, uint32_t pc) {
    uint32_t word = 0;
    if (INTERP_UNLIKELY(!fetch_word(pc, &word))) {
        interp_abort_raise(pc, 0, "instruction fetch outside guest memory");
        return;
    }
    if (INTERP_UNLIKELY(decode_is_control_transfer(word))) {
        interp_abort_raise(pc, word, "control-transfer in delay slot");
        return;
    }
    bool outer = s_in_delay_slot;
    uint32_t outer_pc = s_delay_branch_pc;
    s_in_delay_slot = true;
    s_delay_branch_pc = pc - 4;
    uint32_t ignored;
    step(ctx, pc, word, &ignored, k_mark_test);
    s_in_delay_slot = outer;
    s_delay_branch_pc = outer_pc;
    interp_count_instruction();
}

// Runs the delay slot, then sets the PC field to dest unless the slot raised an exception.
static int finish_transfer(CpuContext* ctx, uint32_t pc, uint32_t dest) {
    s_delay_exception = false;
    interp_exec_delay_slot(ctx, pc + 4);
    if (INTERP_UNLIKELY(s_delay_exception)) {
        s_delay_exception = false;
        return 1;
    }
    ctx->pc = dest;
    return 1;
}

// The callee did not return to this call: unwind to the frame that expects the guest state.
static int interp_return_check(CpuContext* ctx, uint32_t expected_pc, uint32_t expected_sp) {
    if (ctx->gpr[29] == expected_sp && ctx->gpr[31] == expected_pc) return 0;
    guest_unwind_pending = 1;
    gen_unwind_started++;
    dispatch_mismatch_record(expected_pc, expected_sp, ctx->gpr[31], ctx->gpr[29]);
    ctx->pc = ctx->gpr[31];
    return 1;
}

static int interp_after_call(CpuContext* ctx, uint32_t ret, uint32_t before, uint32_t* next) {
    ctx->pc = ret;
    if (!irq_checked_here(ret)) dispatch_run_event_check(ctx, ret, k_site_nested_return);
    if (guest_unwind_pending) return 1;
    if (ctx->pc == 0) {
        ctx->pc = ret;
        g_dispatch_counters.pc_fixups.fetch_add(1, std::memory_order_relaxed);
    }
    if ((ctx->pc ^ ret) & 0x1FFFFFFF) return 1;
    ctx->pc = before;
    *next = ret;
    return 0;
}

// Runs the callee through the BIOS run loop until it returns to ret. *code receives the
// call-ring outcome (11 unwinding, 12 left elsewhere, 13 returned).
static int interp_call_nested(CpuContext* ctx, uint32_t target, uint32_t ret, uint32_t before, uint32_t* next,
                              uint32_t* code) {
    ctx->pc = 0;
    uint32_t phase = exec_phase_set(3);
    bios_dispatch_until(ctx, target, ret);
    exec_phase_set(phase);
    if (guest_unwind_pending) {
        *code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        *code = 12;
        return 1;
    }
    int res = interp_after_call(ctx, ret, before, next);
    *code = 13 + (res == 1 ? 256 : 0);
    return res;
}

// Call rules of JAL and JALR with rd = r31, after the delay slot. *code receives the
// call-ring outcome of the call.
static int interp_call(CpuContext* ctx, uint32_t pc, uint32_t target, bool is_jal, uint32_t before, uint32_t* next,
                       uint32_t* code) {
    if (g_timing.replay_active || dispatch_in_precise_slice() || dispatch_range_contains(pc & 0x1FFFFFFF)) {
        ctx->pc = target;
        *code = 1;
        return 1;
    }
    uint32_t ret = pc + 8;
    uint32_t sp = ctx->gpr[29];
    ctx->pc = 0;
    bool translated = dispatch_mixed_owner_guard(ctx, target);
    if (translated || core_overlay_links.try_native_from_interp(ctx, target)) {
        uint32_t base = translated ? 4 : 9;
        if (guest_unwind_pending) {
            *code = base - 2;
            return 1;
        }
        if (ctx->pc != 0) {
            *code = base - 1;
            return 1;
        }
        if (interp_return_check(ctx, ret, sp)) {
            *code = base + 1 + 256;
            return 1;
        }
        int res = interp_after_call(ctx, ret, before, next);
        *code = base + 1 + 256 * uint32_t(res);
        return res;
    }
    bool must = interp_code_must_run_here(target);
    if (!must || (is_jal && !interp_is_plausible_insn(dispatch_read_code_word(target)))) {
        return interp_call_nested(ctx, target, ret, before, next, code);
    }
    ctx->pc = target;
    *code = 14;
    return 1;
}

// JAL, and JALR with rd = r31: the delay slot, then the call rules.
static INTERP_COLD int exec_call(CpuContext* ctx, uint32_t pc, uint32_t target, bool is_jal, uint32_t before,
                                 uint32_t* next) {
    s_delay_exception = false;
    interp_exec_delay_slot(ctx, pc + 4);
    if (s_delay_exception) {
        s_delay_exception = false;
        return 1;
    }
    if (is_jal) {
        uint32_t code;
        return interp_call(ctx, pc, target, true, before, next, &code);
    }
    // JALR: logged in the call ring when the target lies in the watched window.
    uint32_t code = 0;
    if (!interp_call_ring_watched(target)) return interp_call(ctx, pc, target, false, before, next, &code);
    uint64_t seq = interp_call_ring_begin(ctx, target, pc + 8);
    int res = interp_call(ctx, pc, target, false, before, next, &code);
    interp_call_ring_end(ctx, seq, code);
    return res;
}

// Conditional-branch outcome filters of the widescreen engine.
static INTERP_COLD bool branch_site_rules(CpuContext* ctx, uint32_t s, uint32_t pc, uint32_t insn, uint32_t rs_value,
                                          bool taken, bool filter) {
    if (taken && (s & k_site_branch_keep) && cull_margin() > 0) taken = false;
    if (filter && (s & k_site_branch_outcome)) taken = site_value(ctx, k_site_branch_outcome, pc, insn, rs_value, taken) != 0;
    return taken;
}
static INTERP_INLINE bool branch_sites(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t rs_value, bool taken,
                                       bool filter) {
    uint32_t s = sites_at(pc);
    if (INTERP_UNLIKELY(s != 0)) return branch_site_rules(ctx, s, pc, insn, rs_value, taken, filter);
    return taken;
}

static INTERP_INLINE int branch(CpuContext* ctx, uint32_t pc, uint32_t insn, bool taken) {
    return finish_transfer(ctx, pc, taken ? pc + 4 + (f_imm(insn) << 2) : pc + 8);
}

// REGIMM: BLTZ, BGEZ, BLTZAL, BGEZAL with the widescreen outcome rules.
static int exec_regimm(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    uint32_t rt = f_rt(insn);
    uint32_t a = ctx->gpr[f_rs(insn)];
    if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return refuse(pc, insn, "REGIMM rt");
    bool ge = (rt & 1) != 0;
    if (rt & 16) ctx->gpr[31] = pc + 8;  // BLTZAL and BGEZAL link whether taken or not
    bool taken = ge ? int32_t(a) >= 0 : int32_t(a) < 0;
    uint32_t s = sites_at(pc);
    if (rt == 0 && (s & k_site_bltz) == 0 && interp_auto_screen_x_on() && interp_auto_bltz_site(pc)) s |= k_site_bltz;
    if (INTERP_UNLIKELY(s != 0)) {
        if (rt == 0 && (s & k_site_bltz)) taken = site_value(ctx, k_site_bltz, pc, insn, a, taken) != 0;
        if (rt == 1 && (s & k_site_bgez)) taken = site_value(ctx, k_site_bgez, pc, insn, a, taken) != 0;
        taken = branch_site_rules(ctx, s, pc, insn, a, taken, true);
    }
    return branch(ctx, pc, insn, taken);
}

// ---- Loads and stores ------------------------------------------------------------------------

static INTERP_COLD uint32_t load_site_rules(CpuContext* ctx, uint32_t s, uint32_t pc, uint32_t insn, uint32_t address,
                                            uint32_t v, bool word) {
    if (word) {
        if (s & k_site_viewport_width) return site_value(ctx, k_site_viewport_width, pc, insn, v, address);
        if (s & k_site_plane_nx) return site_value(ctx, k_site_plane_nx, pc, insn, v, address);
        if (s & k_site_xclip) return site_value(ctx, k_site_xclip, pc, insn, v, address);
    }
    if (s & k_site_clip_edge) return site_value(ctx, k_site_clip_edge, pc, insn, v, address);
    return v;
}
static INTERP_INLINE uint32_t load_sites(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t address, uint32_t v,
                                         bool word) {
    uint32_t s = sites_at(pc);
    if (INTERP_UNLIKELY(s != 0)) return load_site_rules(ctx, s, pc, insn, address, v, word);
    return v;
}

// Kernel and ROM code see their loads one instruction late: when the load changed rt, the
// old value goes back and the new one waits in the load-delay state. old is rt's value
// before the load.
static INTERP_INLINE bool load_is_delayed(uint32_t pc, uint32_t rt) {
    return rt != 0 && ((pc & 0x1FFF0000u) == 0 || (pc & 0x1FF80000u) == 0x1FC00000u);
}
static INTERP_COLD void load_delay_tail(uint32_t* r, uint32_t rt, uint32_t old) {
    uint32_t v = r[rt];
    if (v != old) {
        if (s_delay.pending && s_delay.reg != rt && s_delay.reg != 0) r[s_delay.reg] = s_delay.value;
        r[rt] = old;
        s_delay.reg = rt;
        s_delay.value = v;
        s_delay.elapsed = 0;
        s_delay.pending = 1;
    }
    r[0] = 0;
}

// Writes a loaded value to rt (r0 stays 0), reports it and applies the load delay.
static INTERP_INLINE int load_done(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t addr, uint32_t v,
                                   uint32_t old) {
    uint32_t rt = f_rt(insn);
    ctx->gpr[rt] = v;
    ctx->gpr[0] = 0;
    PGXP(core_gte_links.pgxp_on_load(ctx, insn, addr, v));
    if (INTERP_UNLIKELY(load_is_delayed(pc, rt))) load_delay_tail(ctx->gpr, rt, old);
    return 0;
}

// LB and LBU.
static int exec_load_byte(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    uint32_t* r = ctx->gpr;
    uint32_t op = insn >> 26, rs = f_rs(insn), rt = f_rt(insn);
    uint32_t old = r[rt];
    uint32_t addr = r[rs] + f_imm(insn);
    uint8_t v8 = uint8_t(cpu_load8(ctx, addr, rt, 1u << rs));
    uint32_t v = op == 32 ? uint32_t(int32_t(int8_t(v8))) : v8;
    return load_done(ctx, pc, insn, addr, v, old);
}

// LWL and LWR.
static int exec_load_merge(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    uint32_t* r = ctx->gpr;
    uint32_t op = insn >> 26, rs = f_rs(insn), rt = f_rt(insn);
    uint32_t old = r[rt];
    uint32_t addr = r[rs] + f_imm(insn);
    uint32_t v = op == 34 ? gen_lwl(ctx, addr, r[rt], rt, 1u << rs) : gen_lwr(ctx, addr, r[rt], rt, 1u << rs);
    return load_done(ctx, pc, insn, addr, v, old);
}

static int exec_store_misc(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    uint32_t* r = ctx->gpr;
    uint32_t op = insn >> 26, rt = f_rt(insn);
    uint32_t addr = r[f_rs(insn)] + f_imm(insn);
    cpu_store_pc = pc;
    if (op == 42) gen_swl(ctx, addr, r[rt]);
    else gen_swr(ctx, addr, r[rt]);
    PGXP(core_gte_links.pgxp_on_store(ctx, insn, addr, r[rt]));
    return 0;
}

static int exec_gte_memory(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    uint32_t rt = f_rt(insn);
    uint32_t addr = ctx->gpr[f_rs(insn)] + f_imm(insn);
    cpu_gte_wait(ctx);
    if ((insn >> 26) == 50) {
        uint32_t v = cpu_load_lwc2(ctx, addr);
        core_gte_links.write_data(ctx, rt, v);
        PGXP(core_gte_links.pgxp_on_cop2(ctx, insn, v, addr));
        return 0;
    }
    uint32_t v = core_gte_links.read_data(ctx, rt);
    cpu_store_pc = pc;
    ctx->write32(addr, v);
    PGXP(core_gte_links.pgxp_on_cop2(ctx, insn, v, addr));
    core_gte_links.swc2_sxy(addr, rt);
    return 0;
}

// ---- The instruction ---------------------------------------------------------------------------

static int exec_muldiv(CpuContext* ctx, uint32_t insn) {
    uint32_t a = ctx->gpr[f_rs(insn)], b = ctx->gpr[f_rt(insn)];
    switch (insn & 0x3F) {
    case 24: {
        uint64_t p = uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b)));
        ctx->hi = uint32_t(p >> 32);
        ctx->lo = uint32_t(p);
        cpu_muldiv_begin(ctx, cpu_mult_cycles(int32_t(a)));
        break;
    }
    case 25: {
        uint64_t p = uint64_t(a) * uint64_t(b);
        ctx->hi = uint32_t(p >> 32);
        ctx->lo = uint32_t(p);
        cpu_muldiv_begin(ctx, cpu_multu_cycles(a));
        break;
    }
    case 26: {
        int32_t n = int32_t(a), d = int32_t(b);
        if (d == 0) {
            ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            ctx->hi = a;
        } else if (a == 0x80000000u && d == -1) {
            ctx->lo = 0x80000000u;
            ctx->hi = 0;
        } else {
            ctx->lo = uint32_t(n / d);
            ctx->hi = uint32_t(n % d);
        }
        cpu_muldiv_begin(ctx, 37);
        break;
    }
    default:
        if (b == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = a;
        } else {
            ctx->lo = a / b;
            ctx->hi = a % b;
        }
        cpu_muldiv_begin(ctx, 37);
        break;
    }
    PGXP(core_gte_links.pgxp_on_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b));
    return 0;
}

static INTERP_COLD uint32_t slt_sites(CpuContext* ctx, uint32_t s, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b,
                                      uint32_t v) {
    bool is_slt = (insn & 0x3F) == 42;
    if (s & k_site_slt_scale) return site_value(ctx, k_site_slt_scale, pc, insn, a, b);
    if (is_slt && (s & k_site_aspect_cone)) return site_value(ctx, k_site_aspect_cone, pc, insn, a, b);
    if (s & k_site_keep) return site_value(ctx, k_site_keep, pc, insn, a, b);
    return v;
}

// SPECIAL functions other than the plain ALU operations, after the issue step.
static int exec_special_misc(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next, uint32_t before) {
    uint32_t* r = ctx->gpr;
    uint32_t rs = f_rs(insn), rd = f_rd(insn);
    uint32_t a = r[rs];
    switch (insn & 0x3F) {
    case 9: {  // JALR
        if (a & 3) return raise_address_error(ctx, pc, 4, a);
        if (rd != 0) r[rd] = pc + 8;
        if (rd != 31) return finish_transfer(ctx, pc, a);
        return exec_call(ctx, pc, a, false, before, next);
    }
    case 12: {  // SYSCALL
        ctx->pc = pc;
        handle_syscall(ctx);
        if (ctx->pc != 0) return 1;
        ctx->pc = before;
        return 0;
    }
    case 13:  // BREAK ends the run through the trap; the chain ends here
        trap_break(ctx, (insn >> 6) & 0xFFFFF, pc);
        ctx->pc = 0;
        return 1;
    case 16:
        cpu_muldiv_wait(ctx);
        set_alu(ctx, rd, insn, ctx->hi, ctx->hi, 0);
        return 0;
    case 17: ctx->hi = a; PGXP(core_gte_links.pgxp_on_alu(ctx, insn, a, a, 0)); return 0;
    case 18:
        cpu_muldiv_wait(ctx);
        set_alu(ctx, rd, insn, ctx->lo, ctx->lo, 0);
        return 0;
    case 19: ctx->lo = a; PGXP(core_gte_links.pgxp_on_alu(ctx, insn, a, a, 0)); return 0;
    case 24:
    case 25:
    case 26:
    case 27: return exec_muldiv(ctx, insn);
    default: return 0;  // other SPECIAL functions change nothing
    }
}

// SPECIAL (primary opcode 0), issue step included.
static INTERP_INLINE int exec_special(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next, uint32_t before) {
    uint32_t* r = ctx->gpr;
    const uint32_t f = insn & 0x3F;
    // Operands are read inside each case (before its issue step), so that nothing stays live
    // across the switch.
#define OPERANDS const uint32_t a = r[f_rs(insn)], b = r[f_rt(insn)]
    switch (f) {
#define ALU_CASE(F, EXPR, X, Y)                                      \
    case F: {                                                        \
        OPERANDS;                                                    \
        const uint32_t sa = (insn >> 6) & 31;                        \
        (void)a;                                                     \
        (void)sa;                                                    \
        issue(ctx, insn, k_touch_special[F]);                        \
        set_alu(ctx, f_rd(insn), insn, (EXPR), (X), (Y));            \
        return 0;                                                    \
    }
    ALU_CASE(0, b << sa, b, sa)
    ALU_CASE(2, b >> sa, b, sa)
    ALU_CASE(3, uint32_t(int32_t(b) >> sa), b, sa)
    ALU_CASE(4, b << (a & 31), b, a)
    ALU_CASE(6, b >> (a & 31), b, a)
    ALU_CASE(7, uint32_t(int32_t(b) >> (a & 31)), b, a)
    ALU_CASE(36, a & b, a, b)
    ALU_CASE(38, a ^ b, a, b)
    ALU_CASE(39, ~(a | b), a, b)
#undef ALU_CASE
    case 32:
    case 33: {
        OPERANDS;
        issue(ctx, insn, k_touch_special[33]);
        if (f == 33 && INTERP_UNLIKELY(interp_site_table != nullptr) && interp_backdrop_active() &&
            interp_backdrop_hook(ctx, pc, insn))
            return 0;
        set_alu(ctx, f_rd(insn), insn, a + b, a, b);
        return 0;
    }
    case 37: {
        OPERANDS;
        issue(ctx, insn, k_touch_special[37]);
        if (INTERP_UNLIKELY(interp_site_table != nullptr) && interp_backdrop_active() &&
            interp_backdrop_hook(ctx, pc, insn))
            return 0;
        set_alu(ctx, f_rd(insn), insn, a | b, a, b);
        return 0;
    }
    case 34:
    case 35: {
        OPERANDS;
        issue(ctx, insn, k_touch_special[35]);
        uint32_t v = a - b;
        if (f_rs(insn) == 0 && (sites_at(pc) & k_site_negsub)) v = 0u - b - uint32_t(cull_margin());
        set_alu(ctx, f_rd(insn), insn, v, a, b);
        return 0;
    }
    case 42:
    case 43: {
        OPERANDS;
        issue(ctx, insn, k_touch_special[42]);
        uint32_t v = f == 42 ? uint32_t(int32_t(a) < int32_t(b)) : uint32_t(a < b);
        if (uint32_t s = sites_at(pc)) v = slt_sites(ctx, s, pc, insn, a, b, v);
        set_alu(ctx, f_rd(insn), insn, v, a, b);
        return 0;
    }
    case 8: {  // JR
        const uint32_t a = r[f_rs(insn)];
        issue(ctx, insn, k_touch_special[8]);
        if (INTERP_UNLIKELY(a & 3)) return raise_address_error(ctx, pc, 4, a);
        return finish_transfer(ctx, pc, a);
    }
    default: {
        issue(ctx, insn, k_touch_special[f]);
        // The out-of-line functions get their own next-PC word, so that the caller's stays a
        // register in the inlined loops.
        uint32_t nx = *next;
        const int res = exec_special_misc(ctx, pc, insn, &nx, before);
        *next = nx;
        return res;
    }
    }
#undef OPERANDS
}

static int exec_cop0(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t before) {
    uint32_t rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    switch (rs) {
    case 0:
    case 2: {
        uint32_t v = ctx->cop0[rd];
        ctx->gpr[rt] = v;
        ctx->gpr[0] = 0;
        ctx->pending_load_reg = uint8_t(rt);
        ctx->pending_credit = 0;
        return 0;
    }
    case 4:
    case 6: {
        uint32_t v = ctx->gpr[rt];
        if (rd == k_cop0_cause) {
            ctx->cop0[rd] = (ctx->cop0[rd] & ~0x300u) | (v & 0x300u);
        } else {
            ctx->cop0[rd] = v;
        }
        if (rd != k_cop0_sr && rd != k_cop0_cause) return 0;
        uint32_t sr = ctx->cop0[k_cop0_sr];
        if ((sr & ctx->cop0[k_cop0_cause] & 0x300) == 0 || !(sr & 1)) return 0;
        // A software interrupt became deliverable: take it before the next instruction.
        ctx->pc = pc + 4;
        load_delay_apply(ctx->gpr);
        dispatch_run_event_check(ctx, pc + 4, k_site_after_jump);
        if (ctx->pc != pc + 4) return 1;
        ctx->pc = before;
        return 0;
    }
    case 16:
        if ((insn & 0x3F) == 0x10) {
            uint32_t sr = ctx->cop0[k_cop0_sr];
            ctx->cop0[k_cop0_sr] = (sr & ~0xFu) | ((sr >> 2) & 0xF);
            cpu_rfe_hook();
            return 0;
        }
        return refuse(pc, insn, "COP0 op");
    default: return refuse(pc, insn, "COP0 op");
    }
}

static int exec_cop2(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    uint32_t rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    if (rs >= 16) {
        core_gte_links.command(ctx, insn & 0x1FFFFFF);
        return 0;
    }
    switch (rs) {
    case 0:
    case 2: {
        cpu_gte_wait_move(ctx, uint8_t(rt));
        uint32_t v = rs == 0 ? core_gte_links.read_data(ctx, rd) : core_gte_links.read_control(ctx, rd);
        ctx->gpr[rt] = v;
        ctx->gpr[0] = 0;
        PGXP(core_gte_links.pgxp_on_cop2(ctx, insn, v, 0));
        return 0;
    }
    case 4:
    case 6: {
        cpu_gte_wait(ctx);
        uint32_t v = ctx->gpr[rt];
        if (rs == 4) core_gte_links.write_data(ctx, rd, v);
        else core_gte_links.write_control(ctx, rd, v);
        PGXP(core_gte_links.pgxp_on_cop2(ctx, insn, v, 0));
        return 0;
    }
    default: return refuse(pc, insn, "COP2 op");
    }
}

// ADDI/ADDIU, SLTI, SLTIU, ORI and LUI at a widescreen site (s = the site kinds at pc).
static INTERP_COLD uint32_t immediate_sites(CpuContext* ctx, uint32_t s, uint32_t pc, uint32_t insn, uint32_t a,
                                            uint32_t v) {
    uint32_t op = insn >> 26, rs = f_rs(insn), rt = f_rt(insn);
    uint32_t imm = f_imm(insn), uimm = insn & 0xFFFF;
    switch (op) {
    case 8:
    case 9:
        if (s & k_site_angle) return site_value(ctx, k_site_angle, pc, insn, a, imm);
        if (s & k_site_bias) return v + bias_amount();
        if (s & k_site_lower_bias) return v - bias_amount();
        if (op == 9 && rs == 0 && rt != 0 && (s & k_site_signed_x_bound))
            return site_value(ctx, k_site_signed_x_bound, pc, insn, imm, 0);
        return v;
    case 10:
        if (s & k_site_aspect_cone) return site_value(ctx, k_site_aspect_cone, pc, insn, a, imm);
        if (s & k_site_keep) return site_value(ctx, k_site_keep, pc, insn, a, imm);
        if (s & k_site_depth) return uint32_t(int32_t(a) < int32_t(site_value(ctx, k_site_depth, pc, insn, imm, a)));
        if (s & k_site_slti_lower)
            return uint32_t(int32_t(a) < int32_t(site_value(ctx, k_site_slti_lower, pc, insn, imm, a)));
        if (s & k_site_slti) return uint32_t(int32_t(a) < int32_t(site_value(ctx, k_site_slti, pc, insn, imm, a)));
        return v;
    case 11:
        if (s & k_site_keep) return site_value(ctx, k_site_keep, pc, insn, a, imm);
        if (s & k_site_depth) return uint32_t(a < site_value(ctx, k_site_depth, pc, insn, imm, a));
        if (s & k_site_vxrange) return uint32_t(a < site_value(ctx, k_site_vxrange, pc, insn, imm, a));
        if (s & k_site_range) return uint32_t(a < imm + 2 * bias_amount());
        if (s & k_site_screen_x_imm) return uint32_t(a < site_value(ctx, k_site_screen_x_imm, pc, insn, imm, a));
        return v;
    case 13:
        if (rs == 0 && rt != 0 && (s & k_site_signed_x_bound))
            return site_value(ctx, k_site_signed_x_bound, pc, insn, uimm, 0);
        return v;
    case 15:
        if (s & k_site_signed_x_bound) return site_value(ctx, k_site_signed_x_bound, pc, insn, v, 1);
        return v;
    default: return v;
    }
}

// The site kinds at pc for an SLTI/SLTIU, with the automatic screen-width immediate test.
static INTERP_INLINE uint32_t slti_sites_at(uint32_t pc, uint32_t op) {
    uint32_t s = sites_at(pc);
    if (INTERP_UNLIKELY(interp_site_table != nullptr) && interp_auto_screen_x_on() && interp_auto_slti_site(pc))
        s |= op == 10 ? k_site_slti : k_site_screen_x_imm;
    return s;
}

static INTERP_INLINE int execute(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next, uint32_t before) {
    uint32_t* r = ctx->gpr;
    const uint32_t op = insn >> 26;
    // Operands are read inside each case, so that nothing stays live across the switch.
    switch (op) {
    case 0: return exec_special(ctx, pc, insn, next, before);
    case 1:
        issue(ctx, insn, k_touch_primary[1] | ((f_rt(insn) & 16) ? 8u : 0u));
        return exec_regimm(ctx, pc, insn);
    case 2:
        issue(ctx, insn, k_touch_primary[2]);
        return finish_transfer(ctx, pc, ((pc + 4) & 0xF0000000) | ((insn & 0x3FFFFFF) << 2));
    case 3: {
        issue(ctx, insn, k_touch_primary[3]);
        uint32_t target = ((pc + 4) & 0xF0000000) | ((insn & 0x3FFFFFF) << 2);
        r[31] = pc + 8;
        uint32_t nx = *next;  // (see exec_special)
        const int res = exec_call(ctx, pc, target, true, before, &nx);
        *next = nx;
        return res;
    }
    case 4:
        issue(ctx, insn, k_touch_primary[4]);
        return branch(ctx, pc, insn, branch_sites(ctx, pc, insn, r[f_rs(insn)], r[f_rs(insn)] == r[f_rt(insn)], false));
    case 5:
        issue(ctx, insn, k_touch_primary[5]);
        return branch(ctx, pc, insn, branch_sites(ctx, pc, insn, r[f_rs(insn)], r[f_rs(insn)] != r[f_rt(insn)], true));
    case 6:
        issue(ctx, insn, k_touch_primary[6]);
        return branch(ctx, pc, insn, branch_sites(ctx, pc, insn, r[f_rs(insn)], int32_t(r[f_rs(insn)]) <= 0, true));
    case 7:
        issue(ctx, insn, k_touch_primary[7]);
        return branch(ctx, pc, insn, branch_sites(ctx, pc, insn, r[f_rs(insn)], int32_t(r[f_rs(insn)]) > 0, true));
    case 8:
    case 9: {
        issue(ctx, insn, k_touch_primary[9]);
        if (INTERP_UNLIKELY(interp_site_table != nullptr) && interp_backdrop_active() &&
            interp_backdrop_hook(ctx, pc, insn))
            return 0;
        uint32_t v = r[f_rs(insn)] + f_imm(insn);
        if (uint32_t s = sites_at(pc)) v = immediate_sites(ctx, s, pc, insn, r[f_rs(insn)], v);
        set_alu(ctx, f_rt(insn), insn, v, r[f_rs(insn)], f_imm(insn));
        return 0;
    }
    case 10: {
        issue(ctx, insn, k_touch_primary[10]);
        uint32_t v = uint32_t(int32_t(r[f_rs(insn)]) < int32_t(f_imm(insn)));
        if (uint32_t s = slti_sites_at(pc, op)) v = immediate_sites(ctx, s, pc, insn, r[f_rs(insn)], v);
        set_alu(ctx, f_rt(insn), insn, v, r[f_rs(insn)], f_imm(insn));
        return 0;
    }
    case 11: {
        issue(ctx, insn, k_touch_primary[11]);
        uint32_t v = uint32_t(r[f_rs(insn)] < f_imm(insn));
        if (uint32_t s = slti_sites_at(pc, op)) v = immediate_sites(ctx, s, pc, insn, r[f_rs(insn)], v);
        set_alu(ctx, f_rt(insn), insn, v, r[f_rs(insn)], f_imm(insn));
        return 0;
    }
    case 12:
        issue(ctx, insn, k_touch_primary[12]);
        set_alu(ctx, f_rt(insn), insn, r[f_rs(insn)] & (insn & 0xFFFF), r[f_rs(insn)], (insn & 0xFFFF));
        return 0;
    case 13: {
        issue(ctx, insn, k_touch_primary[13]);
        uint32_t v = r[f_rs(insn)] | (insn & 0xFFFF);
        if (uint32_t s = sites_at(pc)) v = immediate_sites(ctx, s, pc, insn, r[f_rs(insn)], v);
        set_alu(ctx, f_rt(insn), insn, v, r[f_rs(insn)], (insn & 0xFFFF));
        return 0;
    }
    case 14:
        issue(ctx, insn, k_touch_primary[14]);
        set_alu(ctx, f_rt(insn), insn, r[f_rs(insn)] ^ (insn & 0xFFFF), r[f_rs(insn)], (insn & 0xFFFF));
        return 0;
    case 15: {
        issue(ctx, insn, k_touch_primary[15]);
        uint32_t v = (insn & 0xFFFF) << 16;
        if (uint32_t s = sites_at(pc)) v = immediate_sites(ctx, s, pc, insn, r[f_rs(insn)], v);
        set_alu(ctx, f_rt(insn), insn, v, 0, (insn & 0xFFFF));
        return 0;
    }
    case 16:
        issue(ctx, insn, k_touch_primary[16]);
        return exec_cop0(ctx, pc, insn, before);
    case 18:
        issue(ctx, insn, k_touch_primary[18]);
        return exec_cop2(ctx, pc, insn);
    case 33:
    case 37: {  // LH, LHU
        uint32_t old = r[f_rt(insn)];
        uint32_t addr = r[f_rs(insn)] + f_imm(insn);
        if (INTERP_UNLIKELY(addr & 1)) return raise_address_error(ctx, pc, 4, addr);
        uint16_t v16 = load16(ctx, addr, f_rt(insn), 1u << f_rs(insn));
        uint32_t v = op == 33 ? uint32_t(int32_t(int16_t(v16))) : v16;
        v = load_sites(ctx, pc, insn, addr, v, false);
        return load_done(ctx, pc, insn, addr, v, old);
    }
    case 35: {  // LW
        uint32_t old = r[f_rt(insn)];
        uint32_t addr = r[f_rs(insn)] + f_imm(insn);
        if (INTERP_UNLIKELY(addr & 3)) return raise_address_error(ctx, pc, 4, addr);
        uint32_t v = load32(ctx, addr, f_rt(insn), 1u << f_rs(insn));
        v = load_sites(ctx, pc, insn, addr, v, true);
        return load_done(ctx, pc, insn, addr, v, old);
    }
    case 32:
    case 36: return exec_load_byte(ctx, pc, insn);
    case 34:
    case 38: return exec_load_merge(ctx, pc, insn);
    case 40: {  // SB
        issue(ctx, insn, k_touch_primary[40]);
        uint32_t addr = r[f_rs(insn)] + f_imm(insn);
        cpu_store_pc = pc;
        if (!store_inline(ctx, pc, addr, r[f_rt(insn)], 1)) ctx->write8(addr, uint8_t(r[f_rt(insn)]));
        PGXP(core_gte_links.pgxp_on_store(ctx, insn, addr, r[f_rt(insn)]));
        return 0;
    }
    case 41: {  // SH
        issue(ctx, insn, k_touch_primary[41]);
        uint32_t addr = r[f_rs(insn)] + f_imm(insn);
        if (INTERP_UNLIKELY(addr & 1)) return raise_address_error(ctx, pc, 5, addr);
        uint32_t v = r[f_rt(insn)];
        if (INTERP_UNLIKELY(sites_at(pc) & k_site_backdrop_x)) v = site_value(ctx, k_site_backdrop_x, pc, insn, v, addr);
        cpu_store_pc = pc;
        if (!store_inline(ctx, pc, addr, v, 2)) ctx->write16(addr, uint16_t(v));
        PGXP(core_gte_links.pgxp_on_store(ctx, insn, addr, v));
        return 0;
    }
    case 43: {  // SW
        issue(ctx, insn, k_touch_primary[43]);
        uint32_t addr = r[f_rs(insn)] + f_imm(insn);
        if (INTERP_UNLIKELY(addr & 3)) return raise_address_error(ctx, pc, 5, addr);
        cpu_store_pc = pc;
        if (!store_inline(ctx, pc, addr, r[f_rt(insn)], 4)) ctx->write32(addr, r[f_rt(insn)]);
        PGXP(core_gte_links.pgxp_on_store(ctx, insn, addr, r[f_rt(insn)]));
        return 0;
    }
    case 42:
    case 46:
        issue(ctx, insn, k_touch_primary[42]);
        return exec_store_misc(ctx, pc, insn);
    case 50:
    case 58:
        issue(ctx, insn, k_touch_primary[50]);
        return exec_gte_memory(ctx, pc, insn);
    default:
        issue(ctx, insn, k_touch_primary[op]);
        return refuse(pc, insn, "primary opcode");
    }
}
// Load delay at the start of an instruction: a value whose delay slot has run is written
// now; LWL/LWR merging into the pending register see the loaded value.
static INTERP_COLD void load_delay_before(uint32_t* r, uint32_t insn) {
    if (s_delay.elapsed) {
        load_delay_apply(r);
    } else if ((insn & 0xEC000000u) == 0x88000000u && f_rt(insn) == s_delay.reg) {
        load_delay_apply(r);
    } else {
        s_delay.elapsed = 1;
    }
}

// Steps 1 to 4 of an instruction, when one of them has work: each is tested again in its
// order, since one may change what the next sees.
static INTERP_COLD void step_rare_prologue(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    // 1. Load delay.
    if (s_delay.pending) load_delay_before(ctx->gpr, insn);
    // 2. Mod instruction hooks.
    if (mod_instruction_hook_count != 0) core_mod_links.run_instruction_hooks(ctx, pc, insn);
    // 3. (Loads remember rt's value in their own case.) 4. Draw-distance clamp sites.
    if (g_drawdist_clamp_active) drawdist_clamp_apply(ctx, pc, insn);
}

// interp_step's body, inlined into the loops that run many instructions.
static INTERP_INLINE int step(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next, StepMark mark) {
    // 1. to 4.: the rare cases behind one test.
    if (INTERP_UNLIKELY((s_delay.pending | mod_instruction_hook_count | uint32_t(g_drawdist_clamp_active)) != 0))
        step_rare_prologue(ctx, pc, insn);
    // 5. Executed-code bitmaps.
    if (mark == k_mark_test) mark_executed(pc);
    else mark_executed_word(pc & 0x1FFFFFFF);
    // 6.
    *next = pc + 4;
    // 7. Fetch timing (the cache model ignores a fetch whose tag matches; a lockstep replay
    // charges nothing). Both tests only read, so the likelier one to fail goes first.
    if (icache_fetch_needed(pc) && !g_timing.replay_active) icache_fetch(ctx, pc);
    // 8. and 9. The issue step and the auto-backdrop hook run inside each case.
    return execute(ctx, pc, insn, next, ctx->pc);
}

int interp_step(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next) {
    return step(ctx, pc, insn, next, k_mark_test);
}

// ---- The lean run ----------------------------------------------------------------------------
//
// Most instructions of a page run are plain: ALU operations, RAM loads and stores that take the
// inline paths, and jumps and branches whose delay slot is one of those. While none of the rare
// conditions holds (lean_conditions), such an instruction does exactly what its full step does
// with every rare test false, and it calls nothing; the lean run executes it with the batch, the
// instruction count and the issue model in registers. Before an instruction changes anything,
// the lean run shows that its step would take no other path (a credit or room in the open batch
// for its charge, an aligned RAM address, no instruction-cache fetch...); else it stops there
// and the page run takes the full step. Nothing outside looks at what it keeps in registers
// between two instructions, since it calls nothing on the way.
//
// The issue model as translated code keeps it within a run of steps (core/gen_cycles.h): after
// the first step of a run (taken in full), every step only consumes the selected credit (slot w,
// credit c) or charges a cycle, clears the credits of the registers it touches and retires "no
// load" into the sink; the cleared credits, the sink and the selected credit are written back
// when the run closes (before a load, and when the lean run ends).

// The rare conditions, all false: a step then takes no prologue, no replay or scaled, external
// or conservative charge, no precision-geometry report, no widescreen site, and its loads see
// RAM directly.
static INTERP_INLINE bool lean_conditions() {
    const TimingCore& t = g_timing;
    return (s_delay.pending | mod_instruction_hook_count | uint32_t(g_drawdist_clamp_active) |
            uint32_t(t.replay_active | t.conservative | t.in_catch_up | t.batch_depth) | (t.clock_scale ^ 0x10000u) |
            uint32_t(pgxp_cpu_hooks_live) | uint32_t(lockstep_engine_state != k_lockstep_idle) |
            uint32_t(datashard_capture_armed) | uint32_t(g_interp_abort.set)) == 0 &&
           t.ext_acc == nullptr && interp_site_table == nullptr && bus_ram_view.base != nullptr;
}

// ---- Decoded instructions of the lean run ----

// What the lean run does with an instruction word.
enum LeanKind : uint8_t {
    k_lean_other = 0,  // not lean: the full step runs it (also what a zeroed entry decodes)
    k_lean_sll, k_lean_srl, k_lean_sra, k_lean_sllv, k_lean_srlv, k_lean_srav,
    k_lean_add, k_lean_sub, k_lean_and, k_lean_or, k_lean_xor, k_lean_nor, k_lean_slt, k_lean_sltu,
    k_lean_addi, k_lean_slti, k_lean_sltiu, k_lean_andi, k_lean_ori, k_lean_xori, k_lean_lui,
    k_lean_lw, k_lean_lh, k_lean_lhu, k_lean_lwl, k_lean_lwr,
    k_lean_sw, k_lean_sh, k_lean_sb, k_lean_swl, k_lean_swr, k_lean_lb, k_lean_lbu,
    k_lean_first_transfer,
    k_lean_beq = k_lean_first_transfer, k_lean_bne, k_lean_blez, k_lean_bgtz, k_lean_j, k_lean_jr,
};

// One decoded word. Decoding depends on the word alone, so an entry whose key equals its word
// + 1 holds that word's decoding whatever address it was found at: stores into code, DMA and
// state loads need no invalidation, and a store into the running page is seen at the next
// instruction (its word no longer matches). A zeroed entry (key 0) is the decoding of
// 0xFFFFFFFF (not lean).
struct LeanOp {
    uint32_t key;   // word + 1
    uint8_t kind;   // LeanKind
    uint8_t d;      // destination register (rd or rt)
    uint8_t s, t;   // rs, rt
    uint32_t mask;  // registers the issue step touches, r0 left out
    uint32_t imm;   // the immediate as the operation uses it (extended, shifted), or the shift amount
};
constexpr uint32_t k_lean_ops = 1u << 15;  // entries, indexed by the word address
static_assert(k_lean_ops % 1024 == 0, "a page's words have contiguous entries");
static LeanOp s_lean_ops[k_lean_ops];

static void lean_decode(LeanOp* e, uint32_t w) {
    const uint32_t op = w >> 26, f = w & 0x3F;
    LeanOp d{};
    d.key = w + 1;
    d.s = uint8_t(f_rs(w));
    d.t = uint8_t(f_rt(w));
    d.imm = f_imm(w);
    uint32_t bits = k_touch_primary[op];
    if (op == 0) {
        static constexpr uint8_t k_special[64] = {
            k_lean_sll, 0, k_lean_srl, k_lean_sra, k_lean_sllv, 0, k_lean_srlv, k_lean_srav,  // 0-7
            k_lean_jr, 0, 0, 0, 0, 0, 0, 0,                                                       // 8-15
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                       // 16-31
            k_lean_add, k_lean_add, k_lean_sub, k_lean_sub, k_lean_and, k_lean_or, k_lean_xor, k_lean_nor,
            0, 0, k_lean_slt, k_lean_sltu, 0, 0, 0, 0,                                            // 40-47
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                       // 48-63
        };
        d.kind = k_special[f];
        d.d = uint8_t(f_rd(w));
        d.imm = (w >> 6) & 31;
        bits = k_touch_special[f];
    } else {
        static constexpr uint8_t k_primary[64] = {
            0, 0, k_lean_j, 0, k_lean_beq, k_lean_bne, k_lean_blez, k_lean_bgtz,                   // 0-7
            k_lean_addi, k_lean_addi, k_lean_slti, k_lean_sltiu, k_lean_andi, k_lean_ori, k_lean_xori, k_lean_lui,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                       // 16-31
            k_lean_lb, k_lean_lh, k_lean_lwl, k_lean_lw, k_lean_lbu, k_lean_lhu, k_lean_lwr, 0,   // 32-39
            k_lean_sb, k_lean_sh, k_lean_swl, k_lean_sw, 0, 0, k_lean_swr, 0,                     // 40-47
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                       // 48-63
        };
        d.kind = k_primary[op];
        d.d = uint8_t(f_rt(w));
        if (op >= 12 && op <= 14) d.imm = w & 0xFFFF;
        if (op == 15) d.imm = (w & 0xFFFF) << 16;
        if (op >= 4 && op <= 7) d.imm = f_imm(w) << 2;
        if (op == 2) d.imm = (w & 0x3FFFFFF) << 2;
    }
    d.mask = touch_mask(bits, w) & ~1u;
    *e = d;
}

// ---- The lean run's state ----

// What a lean run keeps in registers.
struct LeanRun {
    CpuContext* ctx;
    uint32_t batch;       // g_timing.batch
    uint32_t batch_limit; // g_timing.batch_limit
    bool load_delay;      // cpu_load_delay_on()
    bool open;            // a run of steps is open: w, c, cleared and stepped hold its model
    bool stepped;         // the run took later steps
    uint32_t w, c;        // the run's selected slot and its credit
    uint32_t w_bit;       // 1 << w for a register slot (w < 32), else 0
    uint32_t cleared;     // credits the run's later steps cleared
    uint32_t counted;     // instructions not yet in g_interp_instructions
    uint32_t dest;        // the transfer's target while its delay slot waits for the full step
    uint32_t mark_from;   // first PC of the steps whose executed-word bits are not yet set
    bool loads_delayed;   // the run's page is kernel or ROM code (load_is_delayed for rt != 0)
    uint32_t stores;      // lean_store_paths
};

// The store kinds whose run-wide tests pass (bit k_lean_sw - k_lean_sw etc., SWL and SWR
// sharing one bit): the store gate is down, the cache not isolated, the bus's own callbacks
// are in place (and no RAM read watch for SWL and SWR, which read the word). Lean steps change
// none of these (they call nothing, and their stores are plain RAM stores), so a lean run
// takes them at its start and again after anything else ran (a full step, the caller's follow).
constexpr uint32_t k_store_sw = 1, k_store_sh = 2, k_store_sb = 4, k_store_swlr = 8;
static INTERP_INLINE uint32_t lean_store_paths(const CpuContext* ctx) {
    if (gen_store_gate_up()) return 0;
    const bool w32 = ctx->write32 == bus_write32;
    return (w32 ? k_store_sw : 0) | (ctx->write16 == bus_write16 ? k_store_sh : 0) |
           (ctx->write8 == bus_write8 ? k_store_sb : 0) |
           (w32 && ctx->read32 == bus_read32 && trace_read_watch_on == 0 ? k_store_swlr : 0);
}

// Sets the executed-word bits of the words [from, to] (one page, to >= from): what each
// step's mark_executed_word would have set. Nothing reads the bits while a lean run holds
// them back (it calls nothing, and its stores never reach an executed page).
static INTERP_INLINE void mark_executed_range(uint32_t from, uint32_t to) {
    const uint32_t a = (from & 0x1FFFFFFF) >> 2, b = (to & 0x1FFFFFFF) >> 2;
    const uint32_t page = (from & 0x1FFFFFFF) >> 12;
    if ((a >> 5) == (b >> 5)) {  // the usual stretch: one word of bits
        interp_exec_word_bits[a >> 5] |= ((2u << (b & 31)) - 1) & ~((1u << (a & 31)) - 1);
        interp_exec_page_bits[page >> 5] |= 1u << (page & 31);
        return;
    }
    for (uint32_t w = a >> 5; w <= b >> 5; ++w) {
        const uint32_t lo = w == a >> 5 ? (a & 31) : 0, hi = w == b >> 5 ? (b & 31) : 31;
        const uint32_t m = ((2u << hi) - 1) & ~((1u << lo) - 1);  // (2u << 31 is 0)
        interp_exec_word_bits[w] |= m;
    }
    interp_exec_page_bits[page >> 5] |= 1u << (page & 31);
}

// Byte masks of the read-absorb credits: entry b has the bytes of the set bits of b all ones.
struct CreditByteMasks {
    uint64_t m[256];
};
static constexpr CreditByteMasks make_credit_byte_masks() {
    CreditByteMasks t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i)
            if ((b >> i) & 1) t.m[b] |= uint64_t(0xFF) << (8 * i);
    return t;
}
static constexpr CreditByteMasks k_credit_byte_masks = make_credit_byte_masks();

// gen_clear_credits for the many registers a run's steps touch: the credits of r0..r31 as four
// host words, each with touched registers cleared in one masked store.
static INTERP_INLINE void lean_clear_credits(CpuContext* ctx, uint32_t mask) {
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t b = (mask >> (8 * i)) & 0xFF;
        if (b == 0) continue;
        uint64_t v;
        std::memcpy(&v, ctx->read_absorb + 8 * i, 8);
        v &= ~k_credit_byte_masks.m[b];
        std::memcpy(ctx->read_absorb + 8 * i, &v, 8);
    }
}

// Writes the open run's model back (gen_run_store).
static INTERP_INLINE void lean_close(LeanRun& L) {
    if (!L.open) return;
    L.open = false;
    CpuContext* ctx = L.ctx;
    lean_clear_credits(ctx, L.cleared);
    if (L.stepped) {
        ctx->read_absorb[k_no_load_reg] = uint8_t(ctx->pending_credit);
        ctx->last_load_reg = k_no_load_reg;
    }
    ctx->read_absorb[L.w] = uint8_t(L.c);
}

// The limit of a batch opened now (gen_add_cycles_full with an empty batch).
static INTERP_INLINE uint32_t lean_open_limit() {
    const TimingCore& t = g_timing;
    if (t.deadline <= t.counter) return 1;
    const uint64_t ahead = t.deadline - t.counter;
    return ahead < 64 ? uint32_t(ahead) : 64;
}

// Whether gen_add_cycles(n) would only grow the batch, opening it when empty (n > 0).
static INTERP_INLINE bool lean_batch_takes(const LeanRun& L, uint32_t n) {
    return L.batch != 0 ? uint64_t(L.batch) + n < L.batch_limit : n < lean_open_limit();
}
// gen_add_cycles(n) when lean_batch_takes(n) holds.
static INTERP_INLINE void lean_batch_add(LeanRun& L, uint32_t n) {
    if (L.batch == 0) L.batch_limit = lean_open_limit();
    L.batch += n;
}

// gen_add_cycles(1) when it would only grow the batch (opening it when empty): false, and
// nothing changed, otherwise.
static INTERP_INLINE bool lean_charge_one(LeanRun& L) {
    if (INTERP_LIKELY(L.batch != 0)) {
        if (L.batch + 1 >= L.batch_limit) return false;
    } else {
        const uint32_t limit = lean_open_limit();
        if (limit <= 1) return false;
        L.batch_limit = limit;
    }
    L.batch++;
    return true;
}

// The issue step of an instruction that touches the registers in m (r0 left out), when its
// charge is a credit or only grows the batch: the first step of a run in full, later ones on
// the run's model. False, and nothing changed, when the charge would take another path.
static INTERP_INLINE bool lean_issue(LeanRun& L, uint32_t m) {
    if (INTERP_LIKELY(L.open)) {
        if (L.c != 0) L.c--;
        else if (!lean_charge_one(L)) return false;
        L.cleared |= m;
        if (L.w < 32) {
            if (m & L.w_bit) L.c = 0;
        } else {
            L.c = L.ctx->pending_credit & 0xFF;
        }
        L.stepped = true;
        return true;
    }
    // The first step clears the credits of m before its retirement; where the retirement writes
    // no credit of m (no load in flight, or the load's register is the selected slot, whose
    // credit the run writes last), that clearing waits for the run's write-back (in cleared),
    // since nothing reads those credits while the run is open.
    CpuContext* ctx = L.ctx;
    uint8_t* credit = ctx->read_absorb;
    const uint32_t t = ctx->pending_load_reg;
    if (ctx->absorb_which == 0 && t < 32 && uint8_t(ctx->pending_credit) == 5) {
        // Right after a RAM load of t (gen_run_open_load): slot 0 consumed, t retired with 5.
        if (credit[0] != 0) credit[0]--;
        else if (!lean_charge_one(L)) return false;
        credit[t] = 5;
        ctx->last_load_reg = uint8_t(t);
        ctx->absorb_which = uint8_t(t);
        ctx->pending_load_reg = k_no_load_reg;
        L.w = t;
        L.w_bit = 1u << t;
        L.c = 5;
        L.cleared = m;
    } else if (t == k_no_load_reg) {
        // No load in flight: the retirement refills the sink (never in m), the slot stays.
        const uint32_t w = gen_absorb_slot(ctx->absorb_which);
        if (credit[w] != 0) credit[w]--;
        else if (!lean_charge_one(L)) return false;
        credit[k_no_load_reg] = uint8_t(ctx->pending_credit);
        ctx->last_load_reg = k_no_load_reg;
        L.w = w;
        L.w_bit = w < 32 ? 1u << w : 0;
        L.c = w < 32 && ((m >> w) & 1) ? 0 : credit[w];
        L.cleared = m;
    } else {
        const uint32_t w = gen_absorb_slot(ctx->absorb_which);
        if (credit[w] != 0) credit[w]--;
        else if (!lean_charge_one(L)) return false;
        gen_clear_credits(ctx, m);
        gen_retire_pending(ctx);
        L.w = gen_absorb_slot(ctx->absorb_which);
        L.w_bit = L.w < 32 ? 1u << L.w : 0;
        L.c = credit[L.w];
        L.cleared = 0;
    }
    L.open = true;
    L.stepped = false;
    return true;
}

// load_timing's batch case for a load into target with the run closed, base_reg the load's
// base register: false, and nothing changed, when its cycles do not fit. With an open batch
// load_timing adds the sum at once; with an empty one gen_load_timing adds the step's cycle,
// then the access's, which has the same outcome when the sum fits.
static INTERP_INLINE bool lean_load_timing(LeanRun& L, uint32_t target, uint32_t base_reg) {
    CpuContext* ctx = L.ctx;
    uint8_t* credit = ctx->read_absorb;
    const uint32_t w = gen_absorb_slot(ctx->absorb_which);
    const uint32_t pending = gen_absorb_slot(ctx->pending_load_reg);
    const uint32_t retired = pending == target ? 0 : pending;
    const uint32_t access = 5 + ((retired >> 4) & 2);  // 2 more when no earlier load was pending
    const uint32_t own = credit[w] == 0 ? 1 : 0;
    if (!lean_batch_takes(L, own + access)) return false;
    if (!own) credit[w]--;
    if (base_reg != 0 && base_reg != 31) credit[base_reg] = 0;  // (gen_clear_credits of mask & 0x7FFFFFFE)
    credit[retired] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = uint8_t(retired);
    credit[gen_absorb_slot(ctx->absorb_which | (retired & 0x1F))] = 0;
    ctx->absorb_which = 0;
    ctx->pending_credit = 5;
    lean_batch_add(L, own + access);
    ctx->pending_load_reg = uint8_t(target & 0x1F);
    return true;
}

// cpu_load8's load timing for a RAM byte loaded into target with the run closed, base_reg
// the load's base register, the delay model on and no poll-proof cycles: the step consumes
// the selected credit or charges a cycle, then the stall of the access (5 cycles, 2 more when
// no earlier load was pending) takes the batch with it into the counter. False, and nothing
// changed, when that would reach the deadline (events would run) or a selector is out of
// range (cpu_load8 indexes the credits with it unchecked).
static INTERP_INLINE bool lean_load_byte_timing(LeanRun& L, uint32_t target, uint32_t base_reg) {
    CpuContext* ctx = L.ctx;
    uint8_t* credit = ctx->read_absorb;
    const uint32_t w = ctx->absorb_which, pending = ctx->pending_load_reg;
    const uint32_t retired = pending == target ? 0 : pending;
    const uint32_t selected = w | (retired & 0x1F);  // the selector after the retirement
    if (w > k_no_load_reg || pending > k_no_load_reg || selected > k_no_load_reg) return false;
    const uint32_t step = credit[w] == 0 ? 1 : 0;
    const uint32_t stall = 5 + (retired == k_no_load_reg ? 2 : 0);
    TimingCore& t = g_timing;
    if (t.deadline == 0 || t.counter + L.batch + step + stall >= t.deadline) return false;
    if (!step) credit[w]--;
    if (base_reg != 0) credit[base_reg] = 0;  // (r31 included, as cpu_load8 clears it)
    credit[retired] = uint8_t(ctx->pending_credit);
    ctx->last_load_reg = uint8_t(retired);
    credit[selected] = 0;
    ctx->absorb_which = 0;
    ctx->pending_credit = 5;
    ctx->pending_load_reg = uint8_t(target);
    t.counter += L.batch + step + stall;
    L.batch = 0;
    L.batch_limit = 0;
    return true;
}

// Moves the lean run's model, batch and instruction count to where the rest of the system
// reads them (before anything that may look at them), and takes the batch back.
static INTERP_INLINE void lean_flush(LeanRun& L, uint32_t last_pc) {
    if (last_pc >= L.mark_from) {  // steps from mark_from to last_pc (one page) hold their marks back
        mark_executed_range(L.mark_from, last_pc);
        L.mark_from = last_pc + 4;
    }
    lean_close(L);
    g_timing.batch = L.batch;
    g_timing.batch_limit = L.batch_limit;
    if (L.counted != 0) {
        g_interp_instructions.store(g_interp_instructions.load(std::memory_order_relaxed) + L.counted,
                                    std::memory_order_relaxed);
        L.counted = 0;
    }
}
static INTERP_INLINE void lean_reload(LeanRun& L) {
    L.batch = g_timing.batch;
    L.batch_limit = g_timing.batch_limit;
}

// ---- Lean steps ----

// How a lean step went: done, done as a control transfer, not lean (nothing changed), or a
// control transfer issued whose delay slot must take the full step (to L.dest).
enum LeanResult { k_lean_done, k_lean_transfer, k_lean_stop, k_lean_full_slot };

// The lean step of LW, LH, LHU, LWL or LWR (Kind) e at pc, a RAM load, unless its tests refuse it.
template <uint32_t Kind>
static INTERP_INLINE LeanResult lean_load(LeanRun& L, const LeanOp& e) {
    uint32_t* r = L.ctx->gpr;
    uint32_t v;
    // LWL and LWR load the aligned word as LW does (gen_lwl, gen_lwr) and merge it.
    constexpr bool merge = Kind == k_lean_lwl || Kind == k_lean_lwr;
    const uint32_t addr = r[e.s] + e.imm;
    const uint32_t phys = (merge ? addr & ~3u : addr) & 0x1FFFFFFF;
    constexpr uint32_t align = merge ? 0 : Kind == k_lean_lw ? 3 : 1;
    if ((addr & align) != 0 || phys >= 0x800000 || (L.loads_delayed && e.t != 0)) return k_lean_stop;
    const uint32_t old = r[e.t];
    if (L.load_delay) {
        if (L.open && L.w < 32) {
            // Inside an open run no load is in flight and slot w holds credit c: the run's
            // write-back and load_timing together leave the cleared credits and the base's
            // at 0, the sink refilled, slot w at 0 and this load in flight.
            const uint32_t own = L.c == 0 ? 1 : 0;
            if (!lean_batch_takes(L, own + 7)) return k_lean_stop;
            CpuContext* ctx = L.ctx;
            lean_clear_credits(ctx, L.cleared | (e.s != 31 ? (1u << e.s) & ~1u : 0));
            L.ctx->read_absorb[k_no_load_reg] = uint8_t(ctx->pending_credit);
            ctx->last_load_reg = k_no_load_reg;
            L.ctx->read_absorb[L.w] = 0;
            ctx->absorb_which = 0;
            ctx->pending_credit = 5;
            ctx->pending_load_reg = uint8_t(e.t);
            lean_batch_add(L, own + 7);
            L.open = false;
        } else {
            lean_close(L);
            if (!lean_load_timing(L, e.t, e.s)) return k_lean_stop;
        }
    }
    if (Kind == k_lean_lw || merge) {
        std::memcpy(&v, bus_ram_view.base + (phys & bus_ram_view.mask), 4);
        if (Kind == k_lean_lwl) v = gen_lwl_merge(addr, v, old);
        if (Kind == k_lean_lwr) v = gen_lwr_merge(addr, v, old);
    } else {
        uint16_t h;
        std::memcpy(&h, bus_ram_view.base + (phys & bus_ram_view.mask), 2);
        v = Kind == k_lean_lh ? uint32_t(int32_t(int16_t(h))) : h;
    }
    r[e.t] = v;
    r[0] = 0;
    return k_lean_done;
}

// The lean step of SW, SH or SB (Width bytes) e at pc, a plain store, unless its tests refuse it.
template <uint32_t Width>
static INTERP_INLINE LeanResult lean_store(LeanRun& L, uint32_t pc, const LeanOp& e) {
    const uint32_t* r = L.ctx->gpr;
    const uint32_t addr = r[e.s] + e.imm;
    constexpr uint32_t path = Width == 4 ? k_store_sw : Width == 2 ? k_store_sh : k_store_sb;
    uint32_t off = 0;
    if ((addr & (Width - 1)) != 0 || (L.stores & path) == 0 || (Width == 4 && pc == 0x00001CE4) ||
        !gen_store_ram_offset(addr, Width, &off) || !lean_issue(L, e.mask))
        return k_lean_stop;
    cpu_store_pc = pc;
    ++bus_counter_cells.guest_stores;
    uint8_t* dst = bus_ram_view.base + off;
    if (Width == 4) {
        const uint32_t value = r[e.t];
        std::memcpy(dst, &value, 4);
    } else if (Width == 2) {
        const uint16_t h = uint16_t(r[e.t]);
        std::memcpy(dst, &h, 2);
    } else {
        *dst = uint8_t(r[e.t]);
    }
    return k_lean_done;
}

// The lean step of the decoded instruction e at pc, unless it is a control transfer: k_lean_stop
// before anything changed when it is not lean here. The tests that decide the lean path come
// first; then the step itself: mark, issue, operation.
template <bool Icache>
static INTERP_INLINE LeanResult lean_simple(LeanRun& L, uint32_t pc, const LeanOp& e) {
    uint32_t* r = L.ctx->gpr;
    if (Icache && icache_tags[(pc & 0xFFC) >> 2] != pc) return k_lean_stop;
    // Operands are read inside each case, so that nothing stays live across the switch.
#define A r[e.s]
#define B r[e.t]
    uint32_t v;
    switch (e.kind) {
    case k_lean_sll: v = B << e.imm; break;
    case k_lean_srl: v = B >> e.imm; break;
    case k_lean_sra: v = uint32_t(int32_t(B) >> e.imm); break;
    case k_lean_sllv: v = B << (A & 31); break;
    case k_lean_srlv: v = B >> (A & 31); break;
    case k_lean_srav: v = uint32_t(int32_t(B) >> (A & 31)); break;
    case k_lean_add: v = A + B; break;
    case k_lean_sub: v = A - B; break;
    case k_lean_and: v = A & B; break;
    case k_lean_or: v = A | B; break;
    case k_lean_xor: v = A ^ B; break;
    case k_lean_nor: v = ~(A | B); break;
    case k_lean_slt: v = uint32_t(int32_t(A) < int32_t(B)); break;
    case k_lean_sltu: v = uint32_t(A < B); break;
    case k_lean_addi: v = A + e.imm; break;
    case k_lean_slti: v = uint32_t(int32_t(A) < int32_t(e.imm)); break;
    case k_lean_sltiu: v = uint32_t(A < e.imm); break;
    case k_lean_andi: v = A & e.imm; break;
    case k_lean_ori: v = A | e.imm; break;
    case k_lean_xori: v = A ^ e.imm; break;
    case k_lean_lui: v = e.imm; break;
    case k_lean_lw: return lean_load<k_lean_lw>(L, e);
    case k_lean_lh: return lean_load<k_lean_lh>(L, e);
    case k_lean_lhu: return lean_load<k_lean_lhu>(L, e);
    case k_lean_lwl: return lean_load<k_lean_lwl>(L, e);
    case k_lean_lwr: return lean_load<k_lean_lwr>(L, e);
    case k_lean_lb:
    case k_lean_lbu: {
        // LB and LBU take cpu_load8 (exec_load_byte): its timing above and the byte from the
        // host copy of RAM, when no watcher, DMA or poll-proof setting makes it see the bus.
        const uint32_t addr = A + e.imm;
        const uint32_t phys = addr & 0x1FFFFFFF;
        if (!L.load_delay || addr >= 0xC0000000u || phys >= 0x800000 || (L.loads_delayed && e.t != 0) ||
            trace_read_watch_on != 0 || dma_context()->depth != 0 || !cpu_poll_proof_known_zero())
            return k_lean_stop;
        lean_close(L);
        if (!lean_load_byte_timing(L, e.t, e.s)) return k_lean_stop;
        const uint8_t b = bus_ram_view.base[phys & bus_ram_view.mask];
        r[e.t] = e.kind == k_lean_lb ? uint32_t(int32_t(int8_t(b))) : b;
        r[0] = 0;
        return k_lean_done;
    }
    case k_lean_sw: return lean_store<4>(L, pc, e);
    case k_lean_sh: return lean_store<2>(L, pc, e);
    case k_lean_sb: return lean_store<1>(L, pc, e);
    case k_lean_swl:
    case k_lean_swr: {
        // SWL and SWR read the aligned word through the read callback and write the merge
        // through the write callback (gen_swl, gen_swr). With the bus's own callbacks and no
        // RAM read watch, the read of a RAM word is the word in the host copy, and the write is
        // the plain store of SW when the same tests allow it.
        const uint32_t addr = A + e.imm;
        const uint32_t aligned = addr & ~3u;
        uint32_t off = 0;
        if ((L.stores & k_store_swlr) == 0 || pc == 0x00001CE4 || !gen_store_ram_offset(aligned, 4, &off) ||
            !lean_issue(L, e.mask))
            return k_lean_stop;
        cpu_store_pc = pc;
        uint8_t* dst = bus_ram_view.base + off;
        uint32_t m;
        std::memcpy(&m, dst, 4);
        const uint32_t value = B;
        const uint32_t shift = 8 * (addr & 3);
        // SWL keeps the bytes above the addressed one, SWR the bytes below it.
        const uint32_t merged = e.kind == k_lean_swl
                                    ? (shift == 24 ? value : (m & (0xFFFFFF00u << shift)) | (value >> (24 - shift)))
                                    : (m & ~(0xFFFFFFFFu << shift)) | (value << shift);
        ++bus_counter_cells.guest_stores;
        std::memcpy(dst, &merged, 4);
        return k_lean_done;
    }
    default: return k_lean_stop;
    }
#undef B
#undef A
    if (!lean_issue(L, e.mask)) return k_lean_stop;
    r[e.d] = v;
    r[0] = 0;
    return k_lean_done;
}

// The lean step of a branch or jump e at pc: its issue step, then its delay slot at pc + 4 and
// the transfer as finish_transfer does them, when the slot is a lean step in the same page;
// else k_lean_full_slot after the issue step (the caller runs finish_transfer). word_at and
// op_at are the transfer's word in the host copy of RAM and its entry.
template <bool Icache>
static INTERP_INLINE LeanResult lean_transfer(LeanRun& L, uint32_t pc, const LeanOp& e, const uint8_t* word_at,
                                              LeanOp* op_at) {
    uint32_t* r = L.ctx->gpr;
    if (Icache && icache_tags[(pc & 0xFFC) >> 2] != pc) return k_lean_stop;
    const uint32_t a = r[e.s], b = r[e.t];
    uint32_t dest;
    switch (e.kind) {
    case k_lean_beq: dest = a == b ? pc + 4 + e.imm : pc + 8; break;
    case k_lean_bne: dest = a != b ? pc + 4 + e.imm : pc + 8; break;
    case k_lean_blez: dest = int32_t(a) <= 0 ? pc + 4 + e.imm : pc + 8; break;
    case k_lean_bgtz: dest = int32_t(a) > 0 ? pc + 4 + e.imm : pc + 8; break;
    case k_lean_j: dest = ((pc + 4) & 0xF0000000) | e.imm; break;
    default:  // JR
        if (a & 3) return k_lean_stop;
        dest = a;
        break;
    }
    if (!lean_issue(L, e.mask)) return k_lean_stop;
    const uint32_t slot = pc + 4;
    if ((slot & 0xFFC) != 0) {  // the slot's word and entry follow the transfer's in the page
        uint32_t word;
        std::memcpy(&word, word_at + 4, 4);
        LeanOp* const slot_op = op_at + 1;
        if (INTERP_UNLIKELY(slot_op->key != word + 1)) lean_decode(slot_op, word);
        const LeanOp& s = *slot_op;
        if (s.kind < k_lean_first_transfer && lean_simple<Icache>(L, slot, s) == k_lean_done) {
            L.ctx->pc = dest;
            return k_lean_transfer;
        }
    }
    L.dest = dest;
    return k_lean_full_slot;
}

// Where sequential flow from pc (the steps that follow it, n steps done of max_steps) must
// stop: the first of the end of pc's page, stop_pc when it lies ahead in the page, and the
// step budget. A run that reaches the returned address ends there.
static INTERP_INLINE uint32_t sequential_limit(uint32_t pc, uint32_t stop_pc, uint64_t n, uint64_t max_steps) {
    uint32_t k = ((pc | 0xFFFu) + 1 - pc + 3) >> 2;  // steps until the next PC leaves the page
    const uint32_t d = stop_pc - pc;
    if (d != 0 && (d & 3) == 0 && (d >> 2) < k) k = d >> 2;
    const uint64_t left = n < max_steps ? max_steps - n : 1;
    if (left < k) k = uint32_t(left);
    return pc + 4 * k;
}

// Where a page run stands: its PC, the limit of its sequential flow, its steps, and what the
// caller gave it.
struct PageRun {
    uint32_t pc;
    uint32_t limit;     // sequential_limit of the flow from pc
    uint64_t steps;     // steps completed (delay slots are instructions, not steps)
    uint32_t page;      // the page's first address (as the PC names it)
    uint32_t stop_pc;
    uint64_t max_steps;
    const InterpPageFollow* follow;
    bool* followed;
};

// The sequential limit of the flow from pc: sequential_limit, or the caller's first stop
// after pc when that comes first.
static INTERP_INLINE uint32_t page_run_limit(const PageRun& run, uint32_t pc) {
    const uint32_t limit = sequential_limit(pc, run.stop_pc, run.steps, run.max_steps);
    if (run.follow == nullptr || run.follow->sequential_stop == nullptr || ((pc + 4) & 0xFFF) == 0) return limit;
    const uint32_t stop = run.follow->sequential_stop(run.follow->cookie, pc + 4);
    return stop != 0 && stop - pc < limit - pc ? stop : limit;
}

// Whether the caller takes sequential flow over at np (a next PC that is not the previous one's
// successor).
static INTERP_INLINE bool page_run_stops_at(const PageRun& run, uint32_t np) {
    return run.follow != nullptr && run.follow->sequential_stop != nullptr &&
           run.follow->sequential_stop(run.follow->cookie, np) == np;
}

// The run goes on at the target of the transfer just made (the PC field): the target lies in
// the page and follow keeps the flow here. On false the run ends with that transfer (with
// *followed telling whether follow decided its flow).
// repeat: only lean steps ran since the previous follow of the run, which kept the flow here.
static INTERP_INLINE bool page_run_follows(CpuContext* ctx, PageRun& run, bool repeat) {
    const uint32_t t = ctx->pc;
    if (run.follow == nullptr || (t & 0xFFFFF003u) != run.page) return false;
    *run.followed = true;
    if (!run.follow->follow(ctx, run.follow->cookie, run.steps, repeat) || run.steps >= run.max_steps) return false;
    *run.followed = false;
    run.pc = t;
    run.limit = page_run_limit(run, t);
    return true;
}

// A repeat (only lean steps since the previous follow, which kept the flow here) decided by the
// caller's again, the run's issue model staying open: the marks of the words so far, the count
// and the batch go out first (again reads the last two), and the batch comes back after. pc is
// the transfer's PC, whose delay slot ran lean; true when the run goes on at the target.
static INTERP_INLINE bool lean_follow_again(CpuContext* ctx, PageRun& run, LeanRun& L, uint32_t pc) {
    if (run.follow->again == nullptr || (ctx->pc & 0xFFFFF003u) != run.page || run.steps >= run.max_steps)
        return false;
    if (pc + 4 >= L.mark_from) {
        mark_executed_range(L.mark_from, pc + 4);
        L.mark_from = pc + 8;
    }
    g_timing.batch = L.batch;
    g_timing.batch_limit = L.batch_limit;
    g_interp_instructions.store(g_interp_instructions.load(std::memory_order_relaxed) + L.counted,
                                std::memory_order_relaxed);
    L.counted = 0;
    const bool on = run.follow->again(ctx, run.follow->cookie, run.steps);
    lean_reload(L);
    return on;
}

// How a lean run ended: the sequential flow reached the limit (the run's PC holds the last
// step's PC), the run ended with a control transfer (the PC holds it), the step at the PC is
// not lean (nothing of it ran), or the step at the PC was refused (the abort pending).
enum LeanRunEnd { k_lean_run_limit, k_lean_run_transfer, k_lean_run_stop, k_lean_run_abort };

// Lean steps from the run's PC while they are lean, transfers within the page included
// (Icache: the cache model is on, so each step first tests its tag).
template <bool Icache>
static LeanRunEnd lean_run(CpuContext* ctx, PageRun& run) {
    LeanRun L;
    L.ctx = ctx;
    L.load_delay = cpu_load_delay_on();
    L.open = false;
    L.stepped = false;
    L.w = L.c = L.w_bit = L.cleared = 0;
    L.counted = 0;
    L.dest = 0;
    L.mark_from = run.pc;
    L.loads_delayed = load_is_delayed(run.pc, 1);  // (a run stays in its page)
    L.stores = lean_store_paths(ctx);
    lean_reload(L);
    uint32_t pc = run.pc;
    // The page's executed bit as the first step's mark sets it, before any store of the run
    // tests it (the word bits follow in ranges).
    const uint32_t page = (pc & 0x1FFFFFFF) >> 12;
    interp_exec_page_bits[page >> 5] |= 1u << (page & 31);
    uint32_t limit = run.limit;
    // The sequential steps from start on are counted when their stretch ends: a step is one
    // instruction, a delay slot run lean one more instruction (not a step).
    uint32_t start = pc;
    // The word at pc and its entry, both stepped along the sequential flow (a page is
    // contiguous in the host copy and in the table).
    const uint8_t* word_at = bus_ram_view.base + (pc & 0x1FFFFFFC & bus_ram_view.mask);
    LeanOp* op_at = &s_lean_ops[(pc >> 2) & (k_lean_ops - 1)];
    LeanRunEnd end;
    bool repeat = false;  // a follow kept the flow here and only lean steps ran since
    for (;;) {
        uint32_t word;
        std::memcpy(&word, word_at, 4);
        if (INTERP_UNLIKELY(op_at->key != word + 1)) lean_decode(op_at, word);
        const LeanOp& e = *op_at;
        if (e.kind < k_lean_first_transfer) {
            if (lean_simple<Icache>(L, pc, e) != k_lean_done) {
                end = k_lean_run_stop;
                break;
            }
            if (pc + 4 == limit) {
                end = k_lean_run_limit;
                break;
            }
            pc += 4;
            word_at += 4;
            op_at++;
            continue;
        }
        const LeanResult res = lean_transfer<Icache>(L, pc, e, word_at, op_at);
        if (res == k_lean_stop) {
            end = k_lean_run_stop;
            break;
        }
        const uint32_t before = (pc - start) >> 2;  // steps of the stretch before the transfer
        if (res == k_lean_full_slot) {
            // The slot takes the full step: what ran so far goes out first (the transfer's own
            // word marked, not yet counted, as the full step leaves it while its slot runs).
            L.counted += before;
            run.steps += before;
            lean_flush(L, pc);
            finish_transfer(ctx, pc, L.dest);
            lean_reload(L);
            L.mark_from = pc + 8;  // the slot's full step marked its word
            if (INTERP_UNLIKELY(g_interp_abort.set)) {
                run.pc = pc;
                return k_lean_run_abort;
            }
            L.counted += 1;
            run.steps += 1;
            repeat = false;  // the slot's full step may have called anything
        } else {
            L.counted += before + 2;
            run.steps += before + 1;
            if (repeat && lean_follow_again(ctx, run, L, pc)) {
                // Nothing a lean step tests changed: the rare conditions stay false.
                pc = start = run.pc = ctx->pc;
                limit = run.limit = page_run_limit(run, pc);
                word_at = bus_ram_view.base + (pc & 0x1FFFFFFC & bus_ram_view.mask);
                op_at = &s_lean_ops[(pc >> 2) & (k_lean_ops - 1)];
                L.mark_from = pc;
                continue;
            }
        }
        // The transfer: everything goes where the rest of the system reads it, then the caller's
        // rules decide; the run goes on lean while the rare conditions stay false.
        lean_flush(L, pc + 4);
        run.pc = pc;
        if (!page_run_follows(ctx, run, repeat)) return k_lean_run_transfer;
        repeat = true;
        pc = start = run.pc;
        limit = run.limit;
        word_at = bus_ram_view.base + (pc & 0x1FFFFFFC & bus_ram_view.mask);
        op_at = &s_lean_ops[(pc >> 2) & (k_lean_ops - 1)];
        L.mark_from = pc;
        if (!lean_conditions() || (icache_mode != 0) != Icache) return k_lean_run_stop;
        L.load_delay = cpu_load_delay_on();
        L.stores = lean_store_paths(ctx);
        lean_reload(L);
    }
    const uint32_t stretch = ((pc - start) >> 2) + (end == k_lean_run_limit ? 1 : 0);
    L.counted += stretch;
    run.steps += stretch;
    lean_flush(L, end == k_lean_run_stop ? pc - 4 : pc);
    run.pc = pc;
    return end;
}

// The page run's loop. With k_mark_word the steps are inlined and mark their word without
// tests, and runs of lean steps go through lean_run while the rare conditions are all false;
// otherwise each step is an interp_step call (which tests the PC and marks nothing for these
// PCs). The common next PC (pc + 4) is tested against one precomputed limit. A control
// transfer to a word of the same page is offered to follow (when given): the run goes on there
// when it says so.
template <StepMark M>
static INTERP_INLINE int run_page_loop(CpuContext* ctx, uint32_t* pc_io, uint32_t* next, uint32_t stop_pc,
                                       uint64_t max_steps, uint64_t* done, const InterpPageFollow* follow,
                                       bool* followed) {
    const uint8_t* ram = bus_ram_view.base;
    const uint32_t mask = bus_ram_view.mask;
    PageRun run{*pc_io, 0, 0, *pc_io & 0xFFFFF000u, stop_pc, max_steps, follow, followed};
    run.limit = page_run_limit(run, run.pc);
    uint32_t np = run.pc + 4;
    bool lean = M == k_mark_word && lean_conditions();
    int res;
    for (;;) {
        if (M == k_mark_word && lean) {
            const LeanRunEnd end = icache_mode != 0 ? lean_run<true>(ctx, run) : lean_run<false>(ctx, run);
            if (end != k_lean_run_stop) {
                np = run.pc + 4;
                res = end == k_lean_run_limit ? 0 : 1;
                break;
            }
        }
        const uint32_t pc = run.pc;
        uint32_t word;
        std::memcpy(&word, ram + (pc & 0x1FFFFFFC & mask), 4);
        res = M == k_mark_word ? step(ctx, pc, word, &np, k_mark_word) : interp_step(ctx, pc, word, &np);
        if (INTERP_UNLIKELY(g_interp_abort.set)) break;
        interp_count_instruction();
        run.steps++;
        if (res != 0) {
            if (!page_run_follows(ctx, run, false)) break;
        } else if (INTERP_LIKELY(np == pc + 4)) {
            if (np == run.limit) break;
            run.pc = np;
        } else {
            if ((np & 0x1FFFF000) != (run.page & 0x1FFFF000) || np == stop_pc || run.steps >= max_steps ||
                page_run_stops_at(run, np))
                break;
            run.pc = np;
            run.limit = page_run_limit(run, np);
        }
        lean = M == k_mark_word && lean_conditions();
    }
    *next = np;
    *pc_io = run.pc;
    *done = run.steps;
    return res;
}

// The run stays in pc's page with the PC's alignment, so the bitmap test is decided once (the
// RAM size is a multiple of the page size).
static int run_page(CpuContext* ctx, uint32_t* pc_io, uint32_t* next, uint32_t stop_pc, uint64_t max_steps,
                    uint64_t* done, const InterpPageFollow* follow, bool* followed) {
    *followed = false;
    const uint32_t pc = *pc_io;
    const uint32_t page_base = pc & 0x1FFFF000;
    if ((pc & 3) == 0 && page_base < bus_ram_view.size && page_base < k_max_ram)
        return run_page_loop<k_mark_word>(ctx, pc_io, next, stop_pc, max_steps, done, follow, followed);
    return run_page_loop<k_mark_test>(ctx, pc_io, next, stop_pc, max_steps, done, follow, followed);
}

int interp_run_page(CpuContext* ctx, uint32_t* pc_io, uint32_t* next, uint32_t stop_pc, uint64_t max_steps,
                    uint64_t* done) {
    bool followed;
    return run_page(ctx, pc_io, next, stop_pc, max_steps, done, nullptr, &followed);
}

int interp_run_page_follow(CpuContext* ctx, uint32_t* pc_io, uint32_t* next, uint32_t stop_pc, uint64_t max_steps,
                           uint64_t* done, const InterpPageFollow* follow, bool* followed) {
    return run_page(ctx, pc_io, next, stop_pc, max_steps, done, follow, followed);
}
