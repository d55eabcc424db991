// Native/interpreter shadow comparison (diff mode): before a candidate is trusted, its guest
// function runs in the interpreter on the real context with its bus operations recorded,
// then natively on a copy of the starting context with those operations replayed, and the
// two results are compared field by field. The guest always continues from the
// interpreter's result; a candidate that diverges never runs natively again.
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "geometry/pgxp.h"

// Index of the candidate while its native half runs, otherwise -1. The exception note and the
// abort use it to tell which half was interrupted.
int g_ovl_shadow_candidate = -1;

namespace {

constexpr int k_record_cap = 512;
// Keeps one function that diverges again and again from filling the table: at 16 records each, the
// 512 places hold at least 32 different entries.
constexpr int k_records_per_entry = 16;
// After this many equal results in a row the gates stop asking for a comparison, unless a shadow
// address is set.
constexpr uint32_t k_max_passes = 32;
// Upper bound on dispatches, so a guest that never gets back to its return address cannot hold the
// comparison forever.
constexpr int k_continue_steps = 8192;

struct DivergenceRecord {
    uint64_t seq;
    uint32_t addr;
    // 0 is no difference, 1 to 15 come from compare in the order of its tests, 16 means the halves
    // could not be compared, and 18 that the only finding was an exception noted in the native
    // half.
    int32_t kind;
    int32_t index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    uint32_t trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
};

// Put back in two parts: leave restores the two suppression switches and native_on, and
// restore_run_state restores the other four.
struct Saved {
    int irq_suppress;
    uint32_t irq_every_n;
    int native_on;
    uint32_t unwind;
    uint32_t current_function;
    uint32_t every_counter;
    uint64_t suppressed_total;
};

struct ShadowState {
    bool in_shadow;
    // Handler runs counted when the comparison began; the exception hook measures against it.
    uint64_t start_count;
    bool exception_noted;
    Saved saved;
    // calls counts comparisons whose interpreter half came to its end, the skipped ones included.
    uint64_t calls, divergences, skipped;
    uint32_t escapes, escapes_native;
    bool captured;
    uint32_t captured_addr;
    // Registers of the first divergence only: 0 to 31 are the general registers, 32 is hi and 33
    // is lo.
    uint32_t native_regs[34], interp_regs[34];
    DivergenceRecord records[k_record_cap];
    int record_count;
};
ShadowState g_sh;

bool in_ranges(const NativeCandidate& c, uint32_t a)
{
    // The unsigned subtraction makes an address below the start wrap to a huge value, so one
    // comparison covers both ends.
    for (int i = 0; i < c.range_count; ++i)
        if (a - c.range_start[i] < c.range_len[i]) return true;
    return false;
}

bool ranges_overlap(const NativeCandidate& a, const NativeCandidate& b)
{
    // Ranges are half open, so neighbours do not overlap: 0x1000 with length 0x100 and a range
    // starting at 0x1100 fail the second test, as 0x1100 < 0x1100 is false.
    for (int i = 0; i < a.range_count; ++i)
        for (int k = 0; k < b.range_count; ++k)
            if (a.range_start[i] < b.range_start[k] + b.range_len[k] && b.range_start[k] < a.range_start[i] + a.range_len[i])
                return true;
    return false;
}

// Whether the shadow address A selects candidate c: its entry, inside its ranges, or a
// candidate with entry A overlapping them.
bool address_selects(int ci, uint32_t a)
{
    const NativeCandidate& c = g_ovl_cand[ci];
    if (c.entry == a || in_ranges(c, a)) return true;
    // Walks the chain of candidates that share entry a; a negative index ends it.
    for (int k = overlay_entry_first(a); k >= 0; k = g_ovl_cand[k].next)
        if (ranges_overlap(g_ovl_cand[k], c)) return true;
    return false;
}

void enter()
{
    Saved& s = g_sh.saved;
    s.irq_suppress = g_ovl.irq_suppress;
    s.irq_every_n = g_ovl.irq_every_n;
    s.native_on = g_ovl.native_on;
    s.unwind = guest_unwind_pending;
    s.current_function = cpu_current_function;
    s.every_counter = g_ovl.irq_every_counter;
    s.suppressed_total = g_ovl.irq_suppressed_total;
    // The old values must be saved before these writes. With every_n 0 no interrupt check passes,
    // and with native_on 0 the interpreter half stays in the interpreter even for the functions it
    // calls.
    g_sh.in_shadow = true;
    g_sh.start_count = irq_handler_runs();
    g_ovl.irq_suppress = 1;
    g_ovl.irq_every_n = 0;
    g_ovl.native_on = 0;
    g_sh.exception_noted = false;
}

// Native execution and the interrupt-check suppression back as they were; the comparison ends.
void leave()
{
    g_ovl.irq_suppress = g_sh.saved.irq_suppress;
    g_ovl.irq_every_n = g_sh.saved.irq_every_n;
    g_ovl.native_on = g_sh.saved.native_on;
    g_sh.in_shadow = false;
}

// Drops what the halves did to these globals, including an unwind request raised in the native
// half. The early exit for an unusable recording does not come here, so the interpreter's values
// stand in that case.
void restore_run_state()
{
    cpu_current_function = g_sh.saved.current_function;
    g_ovl.irq_every_counter = g_sh.saved.every_counter;
    g_ovl.irq_suppressed_total = g_sh.saved.suppressed_total;
    guest_unwind_pending = g_sh.saved.unwind;
}

// Runs the guest on from x's next PC until it returns to ret (or the chain ends), one
// dispatch at a time, so that a return to ret ends the run whatever the stack pointer was
// when the run began (the function may have been left in the middle of its frame). Code the
// dispatcher refuses (BIOS code) runs in the BIOS backend until it returns to its caller.
void continue_to_return(CpuContext* x, uint32_t ret)
{
    for (int steps = 0; steps < k_continue_steps; ++steps) {
        const uint32_t next = x->pc;
        if (next == 0 || guest_unwind_pending || next == ret) return;
        // Cleared first, so a dispatch that sets no next PC leaves 0 and the next turn ends the
        // run.
        x->pc = 0;
        if (dispatch_address(x, next, ret)) continue;
        // Read before the BIOS call, which may overwrite the register.
        const uint32_t back = x->gpr[31];
        bios_dispatch_until(x, next, back);
        // A PC of 0 after the BIOS call means it returned normally, so the run goes on at its
        // caller. With an unwind pending the PC is left alone and the loop stops.
        if (x->pc == 0 && !guest_unwind_pending) x->pc = back;
    }
}

void regs_of(const CpuContext& c, uint32_t out[34])
{
    std::memcpy(out, c.gpr, 32 * sizeof(uint32_t));
    out[32] = c.hi;
    out[33] = c.lo;
}

// The first difference of the native result n against the interpreter's i (kind 0: none).
int32_t compare(const CpuContext& n, const CpuContext& i, uint64_t cn, uint64_t ci, DivergenceRecord* r)
{
    // -1 marks a field that does not apply. The record must arrive zeroed, since the hi and lo
    // flags are only ever set to 1 here. The tests run in kind order and the first hit returns, so
    // a wrong PC hides a wrong register.
    r->index = -1;
    r->reg = -1;
    auto word = [&](int32_t kind, int32_t index, uint32_t a, uint32_t b) {
        r->index = index;
        r->reg_native = a;
        r->reg_interp = b;
        return kind;
    };
    if (n.pc != i.pc) return word(1, -1, n.pc, i.pc);
    for (int k = 0; k < 32; ++k)
        if (n.gpr[k] != i.gpr[k]) {
            r->reg = k;
            return word(2, k, n.gpr[k], i.gpr[k]);
        }
    if (n.hi != i.hi) {
        r->hi = 1;
        return word(3, -1, n.hi, i.hi);
    }
    if (n.lo != i.lo) {
        r->lo = 1;
        return word(4, -1, n.lo, i.lo);
    }
    for (int k = 0; k < 32; ++k)
        if (n.cop0[k] != i.cop0[k]) return word(5, k, n.cop0[k], i.cop0[k]);
    for (int k = 0; k < 32; ++k)
        if (n.gte_data[k] != i.gte_data[k]) return word(6, k, n.gte_data[k], i.gte_data[k]);
    for (int k = 0; k < 32; ++k)
        if (n.gte_ctrl[k] != i.gte_ctrl[k]) return word(7, k, n.gte_ctrl[k], i.gte_ctrl[k]);
    // Compared at full width but recorded as the low 32 bits, so the two recorded numbers can look
    // alike when the difference lies higher.
    if (n.muldiv_busy_until != i.muldiv_busy_until)
        return word(8, -1, uint32_t(n.muldiv_busy_until), uint32_t(i.muldiv_busy_until));
    if (n.gte_busy_until != i.gte_busy_until) return word(9, -1, uint32_t(n.gte_busy_until), uint32_t(i.gte_busy_until));
    for (int k = 0; k < 33; ++k)
        if (n.read_absorb[k] != i.read_absorb[k]) return word(10, k, n.read_absorb[k], i.read_absorb[k]);
    if (n.absorb_which != i.absorb_which) return word(11, -1, n.absorb_which, i.absorb_which);
    if (n.last_load_reg != i.last_load_reg) return word(12, -1, n.last_load_reg, i.last_load_reg);
    if (n.pending_load_reg != i.pending_load_reg) return word(13, -1, n.pending_load_reg, i.pending_load_reg);
    if (n.pending_credit != i.pending_credit) return word(14, -1, n.pending_credit, i.pending_credit);
    // The cycle count comes last, so kind 15 says that all the state compared above was equal and
    // only the timing differed.
    if (cn != ci) return word(15, -1, uint32_t(cn), uint32_t(ci));
    return 0;
}

void record_divergence(int ci, const CpuContext& n, const CpuContext& i, DivergenceRecord r)
{
    NativeCandidate& c = g_ovl_cand[ci];
    // Passes gathered so far are lost; the candidate has to earn all of them again.
    c.diff_passes = 0;
    c.device_touch = 1;
    ++g_sh.divergences;
    // Only an exception noted in the native half puts the candidate on the blacklist. Other
    // differences leave its state as it is.
    if (r.kind == 18 || g_sh.exception_noted) {
        if (c.state != k_cand_blacklisted) {
            // The valid count drops only when a valid candidate leaves that state, so it is not
            // lowered twice for the same one.
            if (c.state == k_cand_valid && g_ovl_valid_count > 0) --g_ovl_valid_count;
            c.state = k_cand_blacklisted;
            ++g_ovl_count.blacklists;
            overlay_note("blacklist shadow scheduler divergence 0x%08X", c.entry);
        }
    }
    if (!g_sh.captured) {
        g_sh.captured = true;
        g_sh.captured_addr = c.entry;
        regs_of(n, g_sh.native_regs);
        regs_of(i, g_sh.interp_regs);
    }
    int same = 0;
    // Adds 1 for each stored record with this entry. Past either limit the new record is dropped,
    // though the divergence counter has already risen.
    for (int k = 0; k < g_sh.record_count; ++k) same += g_sh.records[k].addr == c.entry;
    if (g_sh.record_count < k_record_cap && same < k_records_per_entry) g_sh.records[g_sh.record_count++] = r;
}

} // namespace

bool overlay_in_shadow() { return g_sh.in_shadow; }

bool overlay_shadow_note_exception()
{
    // Only the native half accepts an exception. In the interpreter half or outside a comparison
    // the answer is false and nothing changes.
    if (g_ovl_shadow_candidate < 0) return false;
    g_sh.exception_noted = true;
    // Stops continue_to_return at its next turn; restore_run_state later puts the flag back to its
    // value from before the comparison.
    guest_unwind_pending = 1;
    return true;
}

bool overlay_shadow_gate_exact(int ci, uint32_t p)
{
    // The first 64 KB are never compared, and a comparison does not start inside another.
    if (p < 0x10000u || g_sh.in_shadow) return false;
    const uint32_t a = g_ovl.shadow_addr & 0x1FFFFFFFu;
    // With a shadow address set the pass count plays no part, so a selected candidate is compared
    // each time and all others never.
    if (a != 0) return address_selects(ci, a);
    return g_ovl_cand[ci].diff_passes < k_max_passes;
}

bool overlay_shadow_gate_covering(int ci, uint32_t p)
{
    // The same boundary as in the exact gate; the state of a running comparison plays no part
    // here.
    if (p <= 0xFFFFu) return false;
    const uint32_t a = g_ovl.shadow_addr & 0x1FFFFFFFu;
    if (a != 0) return address_selects(ci, a);
    return g_ovl_cand[ci].diff_passes < k_max_passes;
}

int overlay_shadow_compare(int ci, CpuContext* ctx, uint32_t pc)
{
    // A return of 0 means that nothing has run and the context is untouched. A return of 1 means
    // that the function has already been executed and the context holds the interpreter's result.
    if (irq_in_handler()) {
        ++g_ovl_count.interior_gated;
        return 0;
    }
    enter();
    // Has to be copied before the interpreter changes the context, since the native half starts
    // from this copy. Its register 31 is the return address that ends both halves.
    const CpuContext start = *ctx;
    const uint64_t t0 = timing_now();

    // Interpreter half on the real context, recorded.
    const bool saved_icache = icache_save();
    const bool recording = saved_icache && shadow_record_begin();
    ctx->pc = pc;
    continue_to_return(ctx, start.gpr[31]);
    uint32_t ops = 0, interrupted = 0;
    // A recording with an interruption in it is not replayed. The end call is reached only if
    // recording began.
    const bool usable = recording && shadow_record_end(&ops, &interrupted) && interrupted == 0;
    ++g_sh.calls;
    const CpuContext interp = *ctx;
    const uint64_t t1 = timing_now();
    // The interpreter's result simply stands: the guest goes on from it, and the candidate gets
    // neither a pass nor a divergence.
    if (!usable) {
        ++g_sh.skipped;
        icache_restore();
        leave();
        return 1;
    }

    // Native half on a copy of the starting context, the recording replayed.
    CpuContext native = start;
    const bool replay = shadow_replay_begin();
    // Each step is tried only if the one before it worked, so suspended implies all four, and the
    // separate flags tell which ones to undo.
    const bool swapped = replay && icache_swap();
    // Sets the shadow clock to the interpreter's starting time, so that t2 - t0 and t1 - t0
    // measure the same span.
    const bool timed = swapped && timing_shadow_begin(t0);
    const bool suspended = timed && pgxp_suspend_for_native();
    uint64_t t2 = t0;
    bool noted = false;
    if (suspended) {
        g_ovl_shadow_candidate = ci;
        // The native half runs natively whatever has native code (the interpreter charges
        // no cycles while a recording is replayed, so code it ran here could not be timed).
        g_ovl.native_on = g_sh.saved.native_on;
        overlay_call_native(ci, &native);
        // The candidate may leave at a PC short of the caller, so the run is carried on to the
        // same end point as the interpreter's.
        continue_to_return(&native, start.gpr[31]);
        g_ovl.native_on = 0;
        g_ovl_shadow_candidate = -1;
        noted = g_sh.exception_noted;
        pgxp_resume_after_native();
        timing_flush_pending();  // cycles still held in the batch count for the native half
        t2 = timing_shadow_end();
    } else if (timed) {
        timing_shadow_end();
    }
    icache_restore_if_swapped();
    DivergenceRecord r;
    std::memset(&r, 0, sizeof r);
    r.trace_ops = ops;
    bool comparable = suspended;
    if (replay) {
        uint32_t replayed = 0;
        // The replay end is the left operand, so it is called even when the native half never ran;
        // an open replay is always closed.
        comparable = shadow_replay_end(&replayed, &r.trace_kind, &r.trace_pc, &r.trace_addr, &r.trace_expected,
                                       &r.trace_actual) &&
                     comparable;
        r.replay_ops = replayed;
    }
    icache_restore();
    restore_run_state();

    r.seq = g_sh.calls;
    r.addr = g_ovl_cand[ci].entry;
    r.cycle_native = t2 - t0;
    r.cycle_interp = t1 - t0;
    // If either the replay or the native run failed, the fields are not compared and the result is
    // kind 16.
    r.kind = comparable ? compare(native, interp, t2 - t0, t1 - t0, &r) : 16;
    // A real difference keeps its own kind; the exception is then still seen through
    // exception_noted when the record is made.
    if (r.kind == 0 && noted) r.kind = 18;
    if (r.kind == 0) {
        if (g_ovl_cand[ci].diff_passes < k_max_passes) ++g_ovl_cand[ci].diff_passes;
    } else {
        if (r.kind == 15) {
            r.reg_native = uint32_t(t2 - t0);
            r.reg_interp = uint32_t(t1 - t0);
        }
        record_divergence(ci, native, interp, r);
    }
    leave();
    return 1;
}

void overlay_shadow_abort()
{
    // Ends a comparison that will not get back to overlay_shadow_compare, doing the clean-up that
    // function would have done. Outside a comparison it does nothing.
    if (!g_sh.in_shadow) return;
    const int ci = g_ovl_shadow_candidate;
    // An index of 0 or more means that the native half was interrupted, so that candidate loses
    // its passes. An escape from the interpreter half is not held against it.
    if (ci >= 0) {
        g_ovl_cand[ci].diff_passes = 0;
        g_ovl_cand[ci].device_touch = 1;
    }
    pgxp_resume_after_native();
    timing_shadow_end();
    icache_restore();
    lockstep_reset();
    ++g_sh.escapes;
    if (ci >= 0) ++g_sh.escapes_native;
    g_ovl_shadow_candidate = -1;
    restore_run_state();
    leave();
}

void overlay_shadow_exception_hook(uint64_t handler_runs)
{
    if (shard_cycle_hook) {
        OverlayFlushFn hook = shard_cycle_hook;
        // Cleared before the call, so the hook runs once even if it leads back here.
        shard_cycle_hook = nullptr;
        hook();
    }
    // With 7 handler runs at the start, a count of 7 or less ends the comparison, while 8 belongs
    // to a handler that began later and leaves it running.
    if (g_sh.in_shadow && g_sh.start_count >= handler_runs) overlay_shadow_abort();
}

void overlay_shadow_reset()
{
    std::memset(&g_sh, 0, sizeof g_sh);
    g_ovl_shadow_candidate = -1;
}

// ---- Diagnostics ----

void overlay_shadow_counters(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergence_pc)
{
    if (runs) *runs = g_sh.calls;
    if (divergences) *divergences = g_sh.divergences;
    if (first_divergence_pc) *first_divergence_pc = g_sh.captured ? g_sh.captured_addr : 0;
}

int overlay_shadow_json(char* buf, int cap)
{
    OvlJson j{buf, cap, 0};
    ovl_json_put(j, "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        g_ovl.diff_on, static_cast<unsigned long long>(g_sh.calls), static_cast<unsigned long long>(g_sh.divergences),
        static_cast<unsigned long long>(g_sh.skipped), static_cast<unsigned long long>(g_ovl_count.interior_gated),
        g_sh.in_shadow ? 1 : 0, g_ovl.native_on, g_sh.escapes, g_sh.escapes_native);
    // Stops when fewer than 200 characters of room are left, so a small buffer gets a shorter
    // list.
    for (int k = 0; k < g_sh.record_count && j.room() >= 200; ++k) {
        const DivergenceRecord& r = g_sh.records[k];
        // The three ram fields are constants, because compare looks at no memory contents.
        ovl_json_put(j, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\",\"ram_interp\":"
            "\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,"
            "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
            k ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
            r.reg_interp, r.hi, r.lo, -1ll, 0u, 0u, static_cast<unsigned long long>(r.cycle_native),
            static_cast<unsigned long long>(r.cycle_interp), r.trace_ops, r.replay_ops, int(r.trace_kind), r.trace_pc,
            r.trace_addr, r.trace_expected, r.trace_actual);
    }
    ovl_json_put(j, "]}");
    return j.n;
}

int overlay_shadow_detail_json(char* buf, int cap)
{
    static const char* const k_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                            "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                            "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    OvlJson j{buf, cap, 0};
    ovl_json_put(j, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", g_sh.captured ? 1 : 0, g_sh.captured ? g_sh.captured_addr : 0u);
    bool first = true;
    for (int k = 0; k < 32; ++k) {
        // Equal registers are left out, which is why the comma depends on first and not on k.
        // Before any capture both sets are zero and the list is empty.
        if (g_sh.native_regs[k] == g_sh.interp_regs[k]) continue;
        ovl_json_put(j, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", k, k_names[k],
            g_sh.native_regs[k], g_sh.interp_regs[k]);
        first = false;
    }
    ovl_json_put(j, "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        g_sh.native_regs[32], g_sh.interp_regs[32], g_sh.native_regs[33], g_sh.interp_regs[33]);
    return j.n;
}
