// Interrupt delivery: the event check, the nested run of the guest exception handler, its
// return through RFE, the same-thread decision and the immediate or deferred thread switch.
// Long jumps cross the frames of translated code, the run loops and the dispatcher, so
// every frame here holds plain values only.
#include "core/irq_delivery.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/bus_devices.h"
#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/frame_count.h"
#include "core/game_addresses.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/bios_backend.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/scheduler.h"
#include "core/state_links.h"
#include "core/thread.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "diag/event_ring.h"
#include "diag/safe_point.h"
#include "diag/trace.h"
#include "platform/env.h"
#include "platform/fiber.h"

// ---- Module state (emulation thread only) ----

struct DeliveryState {
    uint32_t nesting;             // nested handler runs in progress
    bool rfe_armed;               // the handler executed RFE; the next dispatch leaves the run
    uint32_t exit_kind;           // 0 none, 1 RFE, 2 native thread change, 3 unknown interrupted PC
    uint32_t handler_epc;         // EPC given to the innermost handler
    PlatformFiber* handler_fiber; // fiber that entered the innermost handler
    uint32_t switch_reason;       // 1 abort, 2 return, when another fiber had to switch back
    uint64_t handler_runs;
    uint64_t cooldown_until;      // 0 = none
    bool switch_pending;          // deferred guest thread switch
    uint32_t switch_from, switch_to;
    uint32_t branch_hint;         // where the interrupted translated code continues
    uint32_t last_check_pc;
    uint64_t last_check_cycle;    // all ones = none
    uint32_t hold_depth;
    uint64_t checks;              // short and full checks
    uint64_t quiet_checks;
    uint32_t event_state;
    uint32_t last_gate_state;     // last IRQ_GATE state written to the event ring
    uint32_t last_reported_istat;
    uint64_t entries;
    uint64_t blocked_in_handler;
    CpuContext* ctx;              // context of the innermost delivery (for the return hooks)
};
static DeliveryState s;
IrqQuietMemo irq_quiet_memo;
static jmp_buf s_handler_jmp;    // jump buffer of the innermost nested run

static IrqDeliveryStats s_deliverable_stats;
static IrqEventStats s_event_stats;
static uint64_t s_line_runs[12], s_line_cycles[12];
static uint64_t s_unwinds_cleared;  // run-loop unwinds cleared at handler entry

static IrqContextRecord s_ring[k_irq_context_ring];
static uint64_t s_ring_total;

static EnvSwitch s_env_defer = {"PSX_DEFER_SWITCH", ENV_ON_UNLESS_ZERO};
static EnvNumber s_env_latch = {"PSX_EXC_CLEAR_RESUME_LATCH", ENV_DECIMAL, 1, INT32_MIN, INT32_MAX};
static int s_same_thread_mode = -2;  // -2 unread; -1 automatic; 0..3

constexpr uint32_t k_safe_point_period = 16384;
constexpr uint32_t k_sr_iec = 0x1;
constexpr uint32_t k_sr_im2 = 0x400;
constexpr uint32_t k_sr_bev = 0x400000;
constexpr uint8_t k_site_safe[6] = {1, 1, 1, 1, 0, 1};

// ---- Helpers ----

static inline uint32_t pending_lines() { return irq_stat_value() & irq_mask_value() & k_irq_lines_mask; }
static inline bool aligned_nonzero(uint32_t pc) { return pc != 0 && (pc & 3) == 0; }
static inline uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

static uint32_t site_pc()
{
    uint32_t pc = 0, kind = 0;
    dispatch_event_site(&pc, &kind);
    return pc;
}

static uint32_t site_kind()
{
    uint32_t pc = 0, kind = 0;
    dispatch_event_site(&pc, &kind);
    return kind;
}

static void record_check_point()
{
    uint32_t sp = site_pc();
    s.last_check_pc = sp != 0 ? sp : s.branch_hint;
    s.last_check_cycle = timing_now();
}

static uint64_t s_safe_points = 0;

static void safe_point_services(CpuContext* ctx, uint32_t pc, bool with_poll)
{
    s_safe_points++;
    core_state_links.savestate_service_requests(ctx, pc);
    core_state_links.netplay_safe_point(ctx, pc);
    core_state_links.selfcheck_snapshot_at_edge(ctx, pc);
    core_state_links.rewind_capture_point(ctx, pc);
    if (with_poll) diag_safe_point();
}

// Adds the quiet checks that translated code took inline to the counters.
static void quiet_memo_fold()
{
    const uint32_t n = irq_quiet_memo.taken;
    if (n == 0) return;
    irq_quiet_memo.taken = 0;
    s.quiet_checks += n;
    s_event_stats.quiet_exits += n;
}

// After a quiet check that depended only on I_STAT & I_MASK and the software-interrupt bits:
// the following checks may be taken inline up to the next safe-point period.
static void quiet_memo_arm()
{
    irq_quiet_memo.left = uint32_t(k_safe_point_period - 1 - s.quiet_checks % k_safe_point_period);
}

// With the idle skip on, busy code (it stored or touched I/O since the previous check) is
// checked only every k_idle_busy_span-th time: a wait loop stores nothing, so once the guest
// waits every check reaches the idle skip again.
static constexpr uint32_t k_idle_busy_span = 32;
static void quiet_memo_arm_short()
{
    quiet_memo_arm();
    if (irq_quiet_memo.left > k_idle_busy_span) irq_quiet_memo.left = k_idle_busy_span;
}

static void count_quiet(CpuContext* ctx)
{
    s.quiet_checks++;
    s_event_stats.quiet_exits++;
    if (s.quiet_checks % k_safe_point_period == 0) safe_point_services(ctx, s.branch_hint, true);
}

static void gate(uint32_t state)
{
    s.event_state = state;
    if (state != s.last_gate_state) event_ring_record(EventKind::IRQ_GATE, uint8_t(state - 0x200), state);
    s.last_gate_state = state;
}

static bool resumable(uint32_t pc) { return aligned_nonzero(pc) && is_resumable_pc(pc); }

// Same-thread restore mode: PSX_SAME_THREAD_RESTORE read once; unset, empty, not a number or
// outside -1..3 means automatic.
static int same_thread_mode()
{
    if (s_same_thread_mode == -2) {
        int64_t v = -1;
        const char* text = platform_env_get("PSX_SAME_THREAD_RESTORE");
        if (!text || !*text || !platform_parse_i64(text, ENV_DECIMAL, &v) || v < -1 || v > 3) v = -1;
        s_same_thread_mode = int(v);
    }
    if (s_same_thread_mode >= 0) return s_same_thread_mode;
    return (core_state_links.netplay_is_active() || core_state_links.selfcheck_armed()) ? 3 : 1;
}

static void lower_host_access()
{
    if (host_access_depth() > 0) host_access_leave();
}

// Long jump into the innermost handler run, from the fiber that entered it.
[[noreturn]] static void leave_run(int code)
{
    longjmp(s_handler_jmp, code);
}

// ---- Deferred switch ----

static void complete_deferred_switch(CpuContext* ctx)
{
    if (!hle_scheduler_enabled()) return;
    if (s.switch_from == 0 || s.switch_to == 0 || exec_current_tcb(ctx) != s.switch_from) {
        s.switch_pending = false;
        s.switch_from = s.switch_to = 0;
        trace_thread_event_hook(0x21, ctx, 0, 0, s.last_check_pc);
        return;
    }
    if (site_kind() != 0 || !resumable(s.last_check_pc)) return;
    if (core_overlay_links.shadow_note_exception()) return;
    uint32_t from = s.switch_from, to = s.switch_to;
    s.switch_pending = false;
    s.switch_from = s.switch_to = 0;
    exec_save_current_context(ctx, from, s.last_check_pc);
    exec_set_current_tcb(ctx, to);
    trace_thread_event_hook(0x20, ctx, from, to, s.last_check_pc);
    exec_interp_active_set(0);
    s.branch_hint = 0;
    exec_scheduler_switch(ctx, to);
}

// ---- Delivery ----

// What delivery keeps on the host stack while the handler runs nested.
struct SavedFrame {
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr_before;
    uint32_t istat_entry;
    uint32_t lines_entry;
    uint32_t tcb_before;
    uint32_t hint;
    uint64_t cycle_entry;
    bool prev_in_handler;
    PlatformFiber* fiber;
    uint32_t reason;
    uint32_t interp_active;
    uint32_t phase;
    bool latch;
    uint32_t site_pc;
    uint32_t run_depth;
    uint32_t hold;
    int32_t batch_depth;
    ModHookContext mod;
    CpuContext* outer_ctx;
    jmp_buf outer_jmp;
};

// Opens the delivery's context record and counts the delivery.
static IrqContextRecord* open_record(CpuContext* ctx, SavedFrame& f, uint32_t pending)
{
    s.event_state = 0x100;
    s.last_gate_state = 0x100;
    event_ring_record(EventKind::IRQ_DELIVER, 0, f.hint);
    s_event_stats.deliveries++;
    if (pending & (1u << k_irq_vblank)) s_event_stats.vblank_deliveries++;
    if (pending & (1u << k_irq_cdrom)) s_event_stats.cdrom_deliveries++;

    const uint64_t seq = s_ring_total++;
    IrqContextRecord* rec = &s_ring[seq & (k_irq_context_ring - 1)];
    *rec = IrqContextRecord{};
    rec->sequence = seq;
    f.cycle_entry = timing_now();
    rec->cycle_entry = f.cycle_entry;
    rec->host_frame = uint32_t(host_frame_count);
    rec->istat = irq_stat_value();
    rec->imask = irq_mask_value();
    rec->sr = ctx->cop0[k_cop0_sr];
    const uint32_t status_word = game_addresses->status_word;
    rec->guest_status_word = ctx->read32 && status_word != 0 ? ctx->read32(status_word) : 0;
    rec->cdrom_dma_active = dma_cdrom_active() ? 1 : 0;
    rec->vblank_pending = pending & 1;
    rec->dma_activity = dma_dicr_value();
    rec->r2_entry = ctx->gpr[2];
    rec->r3_entry = ctx->gpr[3];
    rec->r31_entry = ctx->gpr[31];
    return rec;
}

// Enters exception state: the handler flag and nesting, Cause, and SR's mode stack pushed.
static void enter_exception(CpuContext* ctx, SavedFrame& f, uint32_t pending)
{
    f.prev_in_handler = irq_in_handler();
    s.nesting++;
    irq_set_in_handler(true);
    s.entries++;
    ctx->cop0[k_cop0_cause] &= ~0x7Cu;
    irq_update_cause();
    f.istat_entry = irq_stat_value();
    f.lines_entry = pending;
    f.sr_before = ctx->cop0[k_cop0_sr];
    ctx->cop0[k_cop0_sr] = (f.sr_before & ~0x3Fu) | ((f.sr_before & 0xF) << 2);
    s.rfe_armed = false;
}

// EPC: the interrupted PC when it can be resumed, else the sentinel (exit kind 3).
static void set_epc(CpuContext* ctx, const SavedFrame& f, IrqContextRecord* rec, uint32_t kind)
{
    uint32_t cand = f.hint;
    if (cand == 0 && exec_resume_pending()) cand = ctx->pc;
    uint32_t phys = cand & 0x1FFFFFFF;
    bool valid = aligned_nonzero(cand) &&
                 (phys < bus_ram_size() || ((phys & 0x1FF80000) == 0x1FC00000 && is_resumable_pc(cand)));
    uint32_t epc = cand;
    if (valid) {
        s.exit_kind = 0;
    } else {
        bus_host_write32(k_exception_sentinel, 0);
        epc = k_exception_sentinel;
        s.exit_kind = 3;
    }
    ctx->cop0[k_cop0_epc] = epc;
    s.handler_epc = epc;
    rec->hint_pc = f.hint;
    rec->epc = epc;
    rec->r29_entry = ctx->gpr[29];
    rec->site_kind = kind;
}

// Handler address: the boot vector under BEV, else the address that the general exception
// vector's LUI/ADDIU pair loads (the vector's instructions are not run).
static uint32_t handler_address(CpuContext* ctx, const SavedFrame& f)
{
    if (f.sr_before & k_sr_bev) return 0xBFC00180;
    uint32_t w0 = ctx->read32(0x80000080), w1 = ctx->read32(0x80000084);
    uint32_t handler = ((w0 & 0xFFFF) << 16) + sext16(w1);
    uint32_t reg = (w1 >> 16) & 31;
    if (reg != 0) ctx->gpr[reg] = handler;
    return handler;
}

// Saves the host-side state of the interrupted run and replaces it with the handler run's.
static void save_host_state(CpuContext* ctx, SavedFrame& f)
{
    f.fiber = s.handler_fiber;
    f.reason = s.switch_reason;
    s.handler_fiber = platform_fiber_current();
    s.switch_reason = 0;
    if (guest_unwind_pending) {
        s_unwinds_cleared++;
        guest_unwind_pending = 0;
    }
    f.interp_active = exec_interp_active_set(0);
    f.phase = exec_phase_set(3);
    f.latch = platform_env_number(s_env_latch) != 0;
    if (f.latch) dispatch_site_pc_set(0);
    f.run_depth = guest_run_depth;
    guest_run_depth = 0;
    std::memcpy(f.outer_jmp, s_handler_jmp, sizeof(jmp_buf));
    core_mod_links.hook_context_save(&f.mod);
    f.hold = s.hold_depth;
    f.batch_depth = g_timing.batch_depth;
    s.handler_runs++;
    f.outer_ctx = s.ctx;
    s.ctx = ctx;
}

// The nested run. A long jump with code 2 (the BIOS's exception return) continues the guest
// unless RFE already ended the handler; code 1 ends the run.
static void run_handler(CpuContext* ctx, const SavedFrame& f, uint32_t handler, IrqContextRecord* rec)
{
    volatile bool first = true;
    for (;;) {
        int code = setjmp(s_handler_jmp);
        if (code == 0) {
            bios_dispatch(ctx, first ? handler : ctx->pc);
            break;
        }
        core_mod_links.hook_context_restore(&f.mod);
        s.hold_depth = f.hold;
        guest_run_depth = 0;
        if (code == 2) {
            rec->returns++;
            trace_frame_exit_hook(3, ctx->pc, 2);
            if (!s.rfe_armed) {
                first = false;
                continue;
            }
            // RFE ran in the return jump's delay slot: the run is over. Running the return
            // target here would execute it twice (once nested, once after the restore).
            if (ctx->pc != k_exception_sentinel) {
                s.rfe_armed = false;
                if (s.exit_kind == 3) s.exit_kind = 1;
                core_overlay_links.shadow_exception_hook(s.handler_runs);
            }
            break;
        }
        trace_frame_exit_hook(4, ctx->pc, 1);
        break;
    }
}

// Puts back what the run replaced. A long jump skips the exits of the translated functions
// it crossed, so their batch depth is put back too.
static void restore_host_state(const SavedFrame& f)
{
    g_timing.batch_depth = f.batch_depth;
    s.ctx = f.outer_ctx;
    s.handler_fiber = f.fiber;
    s.switch_reason = f.reason;
    exec_interp_active_set(f.interp_active);
    exec_phase_set(f.phase);
    std::memcpy(s_handler_jmp, f.outer_jmp, sizeof(jmp_buf));
    if (f.latch) dispatch_site_pc_set(f.site_pc);
    guest_run_depth = f.run_depth;
}

// Whether the handler returned to the interrupted thread, by the same-thread restore mode;
// a handler that ended at the sentinel on the same thread continues where it was stopped.
static bool returned_to_same_thread(CpuContext* ctx, const SavedFrame& f, uint32_t tcb_after)
{
    const bool same_tcb = f.tcb_before != 0 && f.tcb_before == tcb_after;
    const bool pc_is_epc = s.handler_epc != 0 && ((ctx->pc ^ s.handler_epc) & 0x1FFFFFFF) == 0;
    bool same = false;
    switch (same_thread_mode()) {
    case 1: same = s.exit_kind != 3 && pc_is_epc; break;
    case 2: same = s.exit_kind != 3 && pc_is_epc && same_tcb; break;
    case 3: same = (s.exit_kind == 1 || s.exit_kind == 2) && same_tcb; break;
    default: same = false; break;
    }
    if (same_tcb && s.handler_epc == k_exception_sentinel && (s.exit_kind == 1 || s.exit_kind == 2)) {
        if (exec_resume_pending()) {
            uint32_t v = s.branch_hint != 0 ? s.branch_hint : s.last_check_pc;
            if (v != 0) ctx->pc = v;
        } else {
            ctx->pc = 0;
        }
        same = true;
    }
    return same;
}

// Completes the context record and the per-line statistics.
static void close_record(CpuContext* ctx, const SavedFrame& f, IrqContextRecord* rec, bool same, bool restore,
                         uint64_t now)
{
    rec->exit_pc = ctx->pc;
    rec->exit_kind = s.exit_kind;
    rec->same_thread = same ? 1 : 0;
    rec->restored = restore ? 1 : 0;
    rec->r2_exit = ctx->gpr[2];
    rec->r3_exit = ctx->gpr[3];
    rec->r31_exit = ctx->gpr[31];
    rec->cycle_exit = now;
    const uint64_t spent = now - f.cycle_entry;
    if (f.lines_entry == 0) {
        s_line_runs[11]++;
        s_line_cycles[11] += spent;
    }
    for (uint32_t line = 0; line < 11; line++) {
        if (!(f.lines_entry & (1u << line))) continue;
        s_line_runs[line]++;
        s_line_cycles[line] += spent;
    }
}

static void restore_registers(CpuContext* ctx, const SavedFrame& f)
{
    std::memcpy(ctx->gpr, f.gpr, sizeof f.gpr);
    ctx->hi = f.hi;
    ctx->lo = f.lo;
}

// Leaves exception state (the interrupted registers back when restore), then sets the
// cooldown before the next delivery.
static void leave_exception(CpuContext* ctx, const SavedFrame& f, bool restore, uint64_t now)
{
    if (restore) restore_registers(ctx, f);
    s.rfe_armed = false;
    s.exit_kind = 0;
    uint32_t sr = ctx->cop0[k_cop0_sr];
    if (!(sr & k_sr_iec)) ctx->cop0[k_cop0_sr] = (sr & ~0x3Fu) | ((sr >> 2) & 0xF);
    irq_set_in_handler(f.prev_in_handler);
    if (s.nesting > 0) s.nesting--;

    const uint32_t lines_now = pending_lines();
    const bool sio_acked = (f.istat_entry & (1u << k_irq_sio)) && !(irq_stat_value() & (1u << k_irq_sio));
    if (lines_now != 0 && irq_stat_value() == f.istat_entry) s.cooldown_until = now + 0x2000;
    else if ((lines_now & (1u << k_irq_sio)) || sio_acked) s.cooldown_until = 0;
    else s.cooldown_until = now + 0x80;
}

// A thread change made by the handler of an outermost delivery: deferred to the interrupted
// PC when nested host frames must unwind first, else switched to now.
static void follow_thread_change(CpuContext* ctx, const SavedFrame& f, uint32_t tcb_after)
{
    if (f.tcb_before == 0 || tcb_after == 0 || f.tcb_before == tcb_after) return;
    if (!hle_scheduler_enabled() || exec_tcb_status(ctx, tcb_after) != k_tcb_in_use) return;
    if (core_overlay_links.shadow_note_exception()) return;
    const uint32_t hepc = s.handler_epc;
    const bool nested = overlay_native_call_depth > 0 || guest_run_depth > 1;
    if (irq_defer_switch_enabled() && (hepc & 0x1FFF0000) != 0 && nested && hepc != k_exception_sentinel &&
        resumable(hepc)) {
        restore_registers(ctx, f);
        ctx->cop0[k_cop0_sr] = f.sr_before;
        irq_update_cause();
        ctx->pc = hepc;
        exec_set_current_tcb(ctx, f.tcb_before);
        s.switch_from = f.tcb_before;
        s.switch_to = tcb_after;
        s.switch_pending = true;
        irq_quiet_memo.left = 0;
        s.branch_hint = 0;
        trace_thread_event_hook(0x1F, ctx, f.tcb_before, tcb_after, hepc);
        return;
    }
    trace_thread_event_hook(0x1E, ctx, f.tcb_before, tcb_after, ctx->pc);
    s.branch_hint = 0;
    exec_interp_active_set(0);
    exec_scheduler_switch(ctx, tcb_after);
}

// Delivers the pending interrupt lines: runs the guest's exception handler nested on this
// host stack, then restores the interrupted state or follows the thread the handler chose.
static void deliver(CpuContext* ctx, uint32_t pending)
{
    SavedFrame f;
    const uint32_t kind = site_kind();
    f.site_pc = site_pc();
    f.hint = f.site_pc != 0 ? f.site_pc : s.branch_hint;
    IrqContextRecord* rec = open_record(ctx, f, pending);
    lockstep_note_interrupt();

    enter_exception(ctx, f, pending);
    set_epc(ctx, f, rec, kind);
    std::memcpy(f.gpr, ctx->gpr, sizeof f.gpr);
    f.hi = ctx->hi;
    f.lo = ctx->lo;
    f.tcb_before = exec_current_tcb(ctx);
    const uint32_t handler = handler_address(ctx, f);

    save_host_state(ctx, f);
    run_handler(ctx, f, handler, rec);
    restore_host_state(f);

    const uint32_t tcb_after = exec_current_tcb(ctx);
    const bool same = returned_to_same_thread(ctx, f, tcb_after);
    const bool restore = same || s.exit_kind == 3;
    const uint64_t now = timing_now();
    close_record(ctx, f, rec, same, restore, now);
    leave_exception(ctx, f, restore, now);
    lower_host_access();
    if (f.prev_in_handler) return;
    follow_thread_change(ctx, f, tcb_after);
}

// ---- The event check ----

void irq_check(CpuContext* ctx)
{
    quiet_memo_fold();
    irq_quiet_memo.left = 0;
    if (timing_run_to_cycle_active()) return;
    timing_flush_pending();
    const bool in_handler = irq_in_handler();
    if (core_state_links.netplay_is_active()) {
        s.last_check_pc = site_pc() != 0 ? site_pc() : s.branch_hint;
        if (!in_handler && !s.switch_pending) bus_devices.gpu_deliver_host_vblank();
        uint32_t pc = s.last_check_pc;
        if (game_address_listed(game_addresses->netplay_no_vblank, 2, pc) && pending_lines() == (1u << k_irq_vblank))
            return;
    }

    uint32_t sr = ctx->cop0[k_cop0_sr];
    uint32_t pending = pending_lines();
    if (!in_handler && !s.switch_pending && pending != 0 && (!(sr & k_sr_iec) || !(sr & k_sr_im2))) {
        s_event_stats.sr_quick_exits++;
        count_quiet(ctx);
        return;
    }
    uint32_t swi = sr & ctx->cop0[k_cop0_cause] & 0x300;
    bool full = false;
    if (in_handler) {
        if (!(sr & k_sr_iec)) return;
        full = true;
    } else if (pending != 0 || swi != 0 || s.switch_pending) {
        full = pending == 0;
    } else {
        const bool idle = timing_idle_skip_enabled();
        if (idle) {
            record_check_point();
            timing_idle_skip_check(ctx, s.last_check_pc);
            pending = pending_lines();
        }
        if (pending == 0) {
            count_quiet(ctx);
            if (!core_state_links.netplay_is_active()) {
                if (!idle) quiet_memo_arm();
                else if (timing_idle_skip_busy()) quiet_memo_arm_short();
            }
            return;
        }
    }

    record_check_point();
    host_access_enter();
    s.checks++;
    s_event_stats.counted_checks++;
    if (!full) {
        if (s.checks % k_safe_point_period == 0) safe_point_services(ctx, s.last_check_pc, true);
    } else {
        if (s.checks % k_safe_point_period == 0) diag_safe_point();
        timing_devices()->vblank_run();
        if (pending_lines() == 0) timing_idle_skip_check(ctx, s.last_check_pc);
        if (!in_handler) safe_point_services(ctx, s.last_check_pc, false);
        if (!in_handler && s.switch_pending) complete_deferred_switch(ctx);
        else if (!in_handler) irq_note_full_check();
        if (irq_stat_value() != s.last_reported_istat) {
            s.last_reported_istat = irq_stat_value();
            event_ring_record(EventKind::ISTAT_CHANGE, 0, s.last_reported_istat);
        }
    }

    // Decision.
    s_event_stats.decisions++;
    sr = ctx->cop0[k_cop0_sr];
    pending = pending_lines();
    swi = sr & ctx->cop0[k_cop0_cause] & 0x300;
    if (pending == 0 && swi == 0) {
        s.event_state = 0;
        s.last_gate_state = 0;
        lower_host_access();
        return;
    }
    s_event_stats.decision_entries++;
    if (in_handler && (s.nesting >= 2 || s.rfe_armed || s.exit_kind != 0 || !(sr & k_sr_iec))) {
        s.blocked_in_handler++;
        gate(0x201);
        lower_host_access();
        return;
    }
    if (s.cooldown_until != 0) {
        if (timing_now() < s.cooldown_until) {
            gate(0x202);
            lower_host_access();
            return;
        }
        s.cooldown_until = 0;
    }
    if (!(sr & k_sr_iec)) {
        gate(0x203);
        lower_host_access();
        return;
    }
    if (!((pending != 0 && (sr & k_sr_im2)) || swi != 0)) {
        gate(0x204);
        lower_host_access();
        return;
    }
    deliver(ctx, pending);
}

void cpu_branch_hook(CpuContext* ctx, uint32_t target)
{
    uint32_t prev = s.branch_hint;
    s.branch_hint = target;
    irq_check(ctx);
    s.branch_hint = prev;
}

bool irq_checked_here(uint32_t pc)
{
    // The PC first: it differs far more often, and it costs no call.
    return ((s.last_check_pc ^ pc) & 0x1FFFFFFF) == 0 && s.last_check_cycle == timing_now();
}

void irq_check_at(CpuContext* ctx, uint32_t pc)
{
    if (irq_checked_here(pc)) return;
    cpu_branch_hook(ctx, pc);
}

// ---- Leaving the nested run ----

void cpu_rfe_hook()
{
    if (!irq_in_handler() || s.nesting == 0) return;
    s.rfe_armed = true;
    if (s.exit_kind != 3) s.exit_kind = 1;
}

void irq_handler_exit_check(CpuContext* ctx)
{
    if (!s.rfe_armed || !irq_in_handler() || s.nesting == 0) return;
    if (ctx->pc == k_exception_sentinel || platform_fiber_current() != s.handler_fiber) return;
    s.rfe_armed = false;
    if (s.exit_kind == 3) s.exit_kind = 1;
    core_overlay_links.shadow_exception_hook(s.handler_runs);
    leave_run(1);
}

void irq_handler_return()
{
    if (!irq_in_handler() || s.nesting == 0) return;
    uint32_t pc = s.ctx ? s.ctx->pc : 0;
    trace_frame_exit_hook(1, pc, 2);
    core_overlay_links.shadow_exception_hook(s.handler_runs);
    if (platform_fiber_current() != s.handler_fiber) {
        s.switch_reason = 2;
        platform_fiber_switch(s.handler_fiber);
        return;  // the handler fiber took the exit; this fiber was resumed later
    }
    leave_run(2);
}

void irq_abort_to_frame()
{
    if (s.nesting == 0) return;
    uint32_t pc = s.ctx ? s.ctx->pc : 0;
    trace_frame_exit_hook(2, pc, 1);
    core_overlay_links.shadow_exception_hook(s.handler_runs);
    if (platform_fiber_current() != s.handler_fiber) {
        s.switch_reason = 1;
        platform_fiber_switch(s.handler_fiber);
        return;
    }
    leave_run(1);
}

void irq_thread_change_abort()
{
    if (s.nesting == 0) return;
    s.exit_kind = 2;
    s.rfe_armed = false;
    irq_abort_to_frame();
}

int irq_take_fiber_exit(PlatformFiber* self)
{
    if (s.switch_reason == 0 || s.nesting == 0 || self != s.handler_fiber) return 0;
    int code = int(s.switch_reason);
    s.switch_reason = 0;
    return code;
}

void irq_resume_handler(int status)
{
    if (s.nesting == 0 || status == 0) return;
    leave_run(status);
}

// ---- Queries ----

bool irq_deliverable(CpuContext* ctx)
{
    if (timing_run_to_cycle_active()) return false;
    if (s.switch_pending) {
        s_deliverable_stats.switch_pending++;
        return true;
    }
    uint32_t sr = ctx->cop0[k_cop0_sr];
    if (pending_lines() == 0) {
        s_deliverable_stats.nothing_pending++;
        return false;
    }
    if (!(sr & k_sr_iec) || !(sr & k_sr_im2)) {
        s_deliverable_stats.masked_by_sr++;
        return false;
    }
    if (s.cooldown_until != 0 && timing_now() < s.cooldown_until) {
        s_deliverable_stats.cooldown++;
        return false;
    }
    if (irq_in_handler() && (s.nesting > 1 || s.rfe_armed || s.exit_kind != 0)) {
        s_deliverable_stats.in_handler++;
        return false;
    }
    s_deliverable_stats.deliverable++;
    return true;
}

bool irq_switch_allowed_at(uint32_t pc)
{
    if (core_mod_links.hook_active() || s.hold_depth > 0) return false;
    uint32_t kind = site_kind();
    if (kind == 0) return true;
    if (irq_in_handler() || overlay_native_call_depth > 0 || guest_run_depth > 1) return false;
    if (!aligned_nonzero(pc)) return false;
    uint32_t sp = site_pc();
    if (sp == 0 || ((sp ^ pc) & 0x1FFFFFFF) != 0 || kind >= 7) return false;
    return k_site_safe[kind - 1] != 0;
}

bool irq_switch_allowed() { return irq_switch_allowed_at(site_pc()); }

uint32_t irq_hold_push() { return ++s.hold_depth; }
uint32_t irq_hold_pop()
{
    if (s.hold_depth > 0) s.hold_depth--;
    return s.hold_depth;
}
void irq_hold_reset() { s.hold_depth = 0; }
uint32_t irq_hold_depth() { return s.hold_depth; }
void irq_hold_set(uint32_t depth) { s.hold_depth = depth; }

void irq_set_hint(uint32_t pc)
{
    if (!aligned_nonzero(pc)) return;
    s.branch_hint = pc;
    s.last_check_pc = pc;
}

void irq_clear_hint()
{
    s.branch_hint = 0;
    s.last_check_pc = 0;
    s.last_check_cycle = ~0ull;
}

uint32_t irq_last_check_pc() { return s.last_check_pc; }
uint32_t irq_branch_hint() { return s.branch_hint; }
uint32_t irq_check_site_kind() { return site_kind(); }
uint32_t irq_check_site_pc() { return site_pc(); }
uint64_t irq_last_check_cycle() { return s.last_check_cycle; }
uint64_t irq_check_count() { return s.checks; }
uint64_t irq_quiet_check_count()
{
    quiet_memo_fold();
    return s.quiet_checks;
}
uint64_t irq_handler_runs() { return s.handler_runs; }
uint64_t irq_safe_point_count() { return s_safe_points; }
uint32_t irq_nesting_depth() { return s.nesting; }
bool irq_rfe_armed() { return s.rfe_armed; }
uint32_t irq_handler_exit_kind() { return s.exit_kind; }
uint32_t irq_event_state() { return s.event_state; }
uint64_t irq_cooldown_until() { return s.cooldown_until; }

bool irq_switch_pending(uint32_t* from, uint32_t* to)
{
    if (from) *from = s.switch_from;
    if (to) *to = s.switch_to;
    return s.switch_pending;
}

void irq_vblank_state(uint32_t* frame_cycles, uint32_t* in_handler)
{
    if (frame_cycles) *frame_cycles = vblank_frame_cycles();
    if (in_handler) *in_handler = irq_in_handler() ? 1 : 0;
}

void irq_stats(IrqStats* out)
{
    uint64_t now = timing_now();
    out->checks = s.checks;
    out->full_checks_since_vblank = irq_full_checks_since_vblank();
    out->in_handler = irq_in_handler() ? 1 : 0;
    out->cooldown_left = s.cooldown_until > now ? s.cooldown_until - now : 0;
    out->handler_entries = s.entries;
    out->blocked_in_handler = s.blocked_in_handler;
}

void irq_delivery_stats(IrqDeliveryStats* out) { *out = s_deliverable_stats; }
void irq_delivery_counts(uint64_t* total, uint64_t* vblank)
{
    if (total) *total = __atomic_load_n(&s_event_stats.deliveries, __ATOMIC_RELAXED);
    if (vblank) *vblank = __atomic_load_n(&s_event_stats.vblank_deliveries, __ATOMIC_RELAXED);
}
void irq_event_stats(IrqEventStats* out)
{
    quiet_memo_fold();
    *out = s_event_stats;
}

void irq_line_stats(uint64_t runs[12], uint64_t cycles[12])
{
    std::memcpy(runs, s_line_runs, sizeof s_line_runs);
    std::memcpy(cycles, s_line_cycles, sizeof s_line_cycles);
}

uint64_t irq_context_total() { return s_ring_total; }

const IrqContextRecord* irq_context_at(uint64_t sequence)
{
    if (sequence >= s_ring_total || s_ring_total - sequence > k_irq_context_ring) return nullptr;
    return &s_ring[sequence & (k_irq_context_ring - 1)];
}

void irq_ring_dump(const char* label)
{
    uint64_t oldest = s_ring_total > k_irq_context_ring ? s_ring_total - k_irq_context_ring : 0;
    for (uint64_t seq = s_ring_total; seq-- > oldest;) {
        const IrqContextRecord& r = s_ring[seq & (k_irq_context_ring - 1)];
        if (!r.vblank_pending) continue;
        std::fprintf(stderr,
                     "korvinale: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)r.sequence, (unsigned long long)r.cycle_entry,
                     r.restored, r.same_thread, r.exit_kind, r.exit_pc, r.epc, r.r2_exit, r.r2_entry, r.r3_exit,
                     r.r3_entry);
        return;
    }
}

uint64_t irq_timing_hash(uint64_t seed)
{
    uint8_t bytes[13];
    uint32_t acc = vblank_frame_cycles();
    uint64_t sio = vblank_serial_activity_cycle();
    for (int i = 0; i < 4; i++) bytes[i] = uint8_t(acc >> (8 * i));
    for (int i = 0; i < 8; i++) bytes[4 + i] = uint8_t(sio >> (8 * i));
    bytes[12] = irq_in_handler() ? 1 : 0;
    uint64_t h = seed;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

bool irq_defer_switch_enabled() { return platform_env_switch(s_env_defer); }

// ---- Reset ----

void irq_delivery_reset_for_load()
{
    s.cooldown_until = 0;
    s.nesting = 0;
    s.switch_pending = false;
    s.switch_from = s.switch_to = 0;
    s.handler_epc = 0;
    s.exit_kind = 0;
    s.rfe_armed = false;
    s.switch_reason = 0;
    s.branch_hint = 0;
    s.last_check_pc = 0;
    s.last_check_cycle = ~0ull;
    s.checks = 0;
    s.quiet_checks = 0;
    irq_quiet_memo = IrqQuietMemo{};
    s.ctx = nullptr;
    dispatch_site_pc_set(0);
}

void irq_delivery_reset()
{
    irq_delivery_reset_for_load();
    s.entries = 0;
    s.blocked_in_handler = 0;
    s.handler_runs = 0;
    s.event_state = 0;
    s.last_gate_state = 0;
    s.last_reported_istat = 0;
    s.hold_depth = 0;
    guest_run_depth = 0;
}

void irq_delivery_env_forget()
{
    platform_env_switch_forget(s_env_defer);
    platform_env_number_forget(s_env_latch);
    s_same_thread_mode = -2;
}
