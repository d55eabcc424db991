// The guest cycle counter and the catch-up event scheduler.
#include "core/timing.h"

#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_gates.h"
#include "core/dispatch.h"
#include "core/lockstep.h"
#include "core/state_links.h"
#include "core/store_gate.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/poll_jump.h"
#include "core/root_counter.h"
#include "core/vblank.h"
#include "platform/env.h"

TimingCore g_timing = {0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0x10000, 0, 0};
int32_t timing_render_pass_cell;

// Idle-skip pattern: kind -1 = no register changes per iteration, i = register i counts
// down by one, -2 = no usable pattern.
struct IdleSkipState {
    uint32_t pc;             // PC of the loop being watched, 0 = none
    uint64_t last_cycle;     // counter at the last recorded check
    uint64_t store_count;    // guest store count at the last check
    uint64_t io_count;       // I/O access count at the last check
    bool snapshot_valid;
    uint32_t regs[32];       // r1..r31 snapshot (index 0 unused)
    uint32_t hi, lo;
    uint64_t distance;       // remembered pattern
    int32_t kind;
    uint32_t delta;
    uint32_t count;          // consecutive checks with the same pattern
    bool other_sites;        // the loop passed another check site since the last check here
    bool busy;               // the last check saw a store or an I/O access
};

// Module state, emulation thread only.
static struct {
    const TimingDeviceTable* devices;
    uint64_t device_time;                 // every device stepped up to here
    void (*periodic)(uint64_t, uint32_t);
    uint32_t period;
    uint64_t periodic_next;
    uint64_t hook_64k;                    // next 0x10000-cycle hook time
    uint64_t hook_1m;                     // next 0x100000-cycle hook time
    bool shadow_counting;
    uint64_t shadow_saved;
    int32_t rtc_mode;                     // run-to-cycle mode
    uint8_t rtc_kind;                     // 0 render pass, 1 mod service
    uint8_t rtc_reached;
    uint64_t rtc_target;                  // cycle budget, 0 = none
    uint64_t rtc_base;
    void (*rtc_callback)(uint64_t);
    bool stats_on;
    uint64_t catch_ups;
    bool keep_cpu_timing;                 // one-shot request of the state loader
    int idle_skip;                        // -1 unread, 0 off, 1 on
    IdleSkipState idle;
    IdleSkipStats idle_stats;
    int conservative_read;                // PSX_EVENT_STEP_CONSERVATIVE read once
} S = {};

// ---- The devices ---------------------------------------------------------------------

// PSX_EVENT_STEP_CONSERVATIVE: step the devices cycle by cycle; on only with a leading '1'.
static EnvSwitch s_env_conservative = {"PSX_EVENT_STEP_CONSERVATIVE", ENV_ON_WHEN_ONE};

// The real devices, registered at bring-up (kept apart from S, which timing_init clears).
static TimingDeviceTable s_registered_devices = {};

static const TimingDeviceTable* devices() { return S.devices ? S.devices : &s_registered_devices; }

void timing_register_devices(const TimingDeviceTable* table) {
    s_registered_devices = table ? *table : TimingDeviceTable{};
}
void timing_set_device_table(const TimingDeviceTable* table) { S.devices = table; }
const TimingDeviceTable* timing_default_devices() { return &s_registered_devices; }
const TimingDeviceTable* timing_devices() { return devices(); }

// One device step of n cycles, in the fixed slice order.
static void step_devices(uint32_t n) {
    const TimingDeviceTable* d = devices();
    d->sio_step(n);
    d->cdrom_step(n);
    d->dma_step(n);
    d->timers_step(n);
    d->vblank_step(n);
    d->spu_tick();
}

// Cycles to the nearest device event, at least 1.
static uint32_t next_device_event() {
    const TimingDeviceTable* d = devices();
    uint32_t e = d->vblank_next();
    uint32_t v = d->timers_next(0xFFFFFFFF);
    if (v < e) e = v;
    v = d->cdrom_next(0xFFFFFFFF);
    if (v < e) e = v;
    v = d->dma_next();
    if (v < e) e = v;
    v = d->sio_next(0xFFFFFFFF);
    if (v < e) e = v;
    v = d->spu_next();
    if (v < e) e = v;
    return e ? e : 1;
}

// ---- Start-up and reset --------------------------------------------------------------

// Whatever may change what a quiet event check depends on (devices, the host frame, modes of
// this file) makes the next check decide afresh (core/irq.h, IrqQuietMemo).
static inline void quiet_memo_drop() { irq_quiet_memo.left = 0; }

void timing_init() {
    if (g_timing.ext_acc) *g_timing.ext_acc = 0;
    uint32_t scale = g_timing.clock_scale ? g_timing.clock_scale : 0x10000;
    uint32_t fraction = g_timing.scale_fraction;
    const TimingDeviceTable* table = S.devices;
    g_timing = TimingCore{};
    g_timing.clock_scale = scale;
    g_timing.scale_fraction = fraction;
    timing_modes_refresh();
    S = {};
    timing_render_pass_cell = 0;
    bus_store_gate_refresh();
    platform_env_switch_forget(s_env_conservative);
    S.devices = table;
    S.idle_skip = -1;
    S.idle.kind = -2;
    quiet_memo_drop();
    timing_init_hook();
}

void timing_keep_cpu_timing_once() { S.keep_cpu_timing = true; }

void timing_reset(CpuContext* ctx) {
    quiet_memo_drop();
    timing_poll_jump_forget();
    if (g_timing.ext_acc) *g_timing.ext_acc = 0;
    g_timing.ext_acc = nullptr;
    timing_modes_refresh();
    g_timing.batch = 0;
    g_timing.batch_limit = 0;
    g_timing.batch_depth = 0;
    S.device_time = g_timing.counter;
    g_timing.deadline = 0;
    g_timing.in_catch_up = 0;
    S.idle.pc = 0;
    S.idle.count = 0;
    S.idle.snapshot_valid = false;
    S.idle.kind = -2;
    S.idle.last_cycle = g_timing.counter;
    if (ctx && !S.keep_cpu_timing) {
        ctx->muldiv_busy_until = g_timing.counter;
        ctx->gte_busy_until = g_timing.counter;
        std::memset(ctx->read_absorb, 0, sizeof ctx->read_absorb);
        ctx->absorb_which = 0;
        ctx->last_load_reg = k_no_load_reg;
        ctx->pending_load_reg = k_no_load_reg;
        ctx->pending_credit = 0;
    }
    S.keep_cpu_timing = false;
    load_delay_reset();
    dispatch_rebase_check_count();
}

// ---- Adding cycles -------------------------------------------------------------------

uint64_t timing_now() {
    uint64_t pending = g_timing.batch;
    if (g_timing.ext_acc) pending += *g_timing.ext_acc;
    return g_timing.counter + pending;
}

uint64_t timing_device_time() { return S.device_time; }

// timing_apply's body, inline in the adders of this file (the GTE and multiplier stalls
// reach it on every timed command).
static inline void apply_cycles(uint32_t x) {
    if (x == 0) return;
    g_timing.counter += x;
    if (!g_timing.in_catch_up && (g_timing.deadline == 0 || g_timing.counter >= g_timing.deadline)) {
        timing_run_due_events();
    }
}

void timing_apply(uint32_t x) { apply_cycles(x); }

static void run_to_cycle_check();

// Conservative timing: every cycle steps the devices.
static __attribute__((noinline)) void add_cycles_conservative(uint32_t n) {
    const TimingDeviceTable* d = devices();
    d->vblank_run();
    for (uint32_t i = 0; i < n; i++) {
        g_timing.counter += 1;
        step_devices(1);
        d->vblank_run();
    }
    S.device_time = g_timing.counter;
    g_timing.deadline = 0;
}

// The plain case stays a leaf (the stalls of the GTE and the multiplier come here on every
// timed command); the rare modes are calls of their own.
void timing_add_cycles(uint32_t n) {
    if (__builtin_expect(g_timing.replay_active != 0, 0)) {
        if (S.shadow_counting) g_timing.counter += n;
        return;
    }
    if (n == 0) return;
    if (__builtin_expect(S.rtc_mode != 0, 0)) {
        g_timing.counter += n;
        if (g_timing.counter >= g_timing.deadline) run_to_cycle_check();
        return;
    }
    if (__builtin_expect(g_timing.conservative != 0, 0)) {
        add_cycles_conservative(n);
        return;
    }
    apply_cycles(n);
}

// Adds x through the runtime path when a slow flag is on, else directly.
static void flush_add(uint32_t x) {
    if (g_timing.conservative || g_timing.replay_active) {
        timing_add_cycles(x);
    } else {
        apply_cycles(x);
    }
}

void timing_flush_pending() {
    if (timing_flush_batch_plain()) return;
    if (g_timing.ext_acc && *g_timing.ext_acc != 0) {
        uint32_t* acc = g_timing.ext_acc;
        uint32_t v = *acc;
        *acc = 0;
        g_timing.ext_acc = nullptr;
        uint32_t b = g_timing.batch;
        if (b != 0) {
            g_timing.batch = 0;
            g_timing.batch_limit = 0;
        }
        if (uint64_t(b) + v > 0xFFFFFFFFull) {
            flush_add(b);  // the sum does not fit: two additions with a catch-up between
            flush_add(v);
        } else {
            flush_add(b + v);
        }
        g_timing.ext_acc = acc;
    }
    if (g_timing.batch != 0) {
        uint32_t b = g_timing.batch;
        g_timing.batch = 0;
        g_timing.batch_limit = 0;
        flush_add(b);
    }
}

void timing_skip_cycles(uint32_t n) {
    timing_flush_pending();
    timing_add_cycles(n);
}

// ---- The catch-up loop ---------------------------------------------------------------

uint32_t timing_schedule_next() {
    uint32_t slice = next_device_event();
    if (slice > k_timing_max_slice) slice = k_timing_max_slice;
    if (S.period && S.periodic && S.periodic_next > g_timing.counter) {
        uint64_t ahead = S.periodic_next - g_timing.counter;
        if (ahead < slice) slice = uint32_t(ahead);
    }
    g_timing.deadline = g_timing.counter + slice;
    return slice;
}

void timing_run_due_events() {
    quiet_memo_drop();
    if (S.rtc_mode) {
        run_to_cycle_check();
        return;
    }
    if (g_timing.in_catch_up) return;
    if (S.stats_on) S.catch_ups++;
    g_timing.in_catch_up = 1;
    const TimingDeviceTable* d = devices();
    uint64_t target = g_timing.counter;
    if (S.device_time < target) {
        g_timing.counter = S.device_time;
        for (;;) {
            d->vblank_run();
            if (g_timing.counter >= target) break;
            uint32_t e = next_device_event();
            uint64_t left = target - g_timing.counter;
            uint32_t slice = left < e ? uint32_t(left) : e;
            if (slice == 0) slice = 1;
            if (slice == e && e >= 2) {
                // The event's own cycle is always a one-cycle step.
                g_timing.counter += e - 1;
                step_devices(e - 1);
                g_timing.counter += 1;
                step_devices(1);
            } else {
                g_timing.counter += slice;
                step_devices(slice);
            }
        }
        S.device_time = target;
    }
    if (S.period && S.periodic) {
        uint64_t p = S.period;
        if (S.periodic_next == 0 || S.periodic_next - 1 >= target + p) {
            S.periodic_next = target + p;
        } else if (target >= S.periodic_next) {
            uint64_t k = (target - S.periodic_next) / p + 1;
            S.periodic_next += k * p;
            S.periodic(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(k));
        }
    }
    timing_schedule_next();
    g_timing.in_catch_up = 0;
    if (target >= S.hook_64k) {
        S.hook_64k = target + 0x10000;
        timing_periodic_hook();
    }
    if (target >= S.hook_1m) {
        S.hook_1m = target + 0x100000;
        timing_periodic_hook_1m();
    }
}

void timing_sync() {
    timing_flush_pending();
    if (S.rtc_mode) {
        run_to_cycle_check();
    } else if (S.device_time == g_timing.counter) {
        timing_schedule_next();
    } else {
        timing_run_due_events();
    }
}

uint32_t timing_cycles_to_next_irq_event() {
    const TimingDeviceTable* d = devices();
    uint32_t mask = irq_mask_value();
    uint32_t best = 0xFFFFFFFF;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    if (mask & 1) take(d->vblank_next());
    take(d->timers_next(mask));
    take(d->cdrom_next(mask));
    take(d->dma_next_irq(mask));
    take(d->sio_next(mask));
    if (mask & 0x200) take(d->spu_next());
    return best ? best : 1;
}

bool timing_event_step_conservative() {
    if (!S.conservative_read) {
        S.conservative_read = 1;
        g_timing.conservative = platform_env_switch(s_env_conservative) ? 1 : 0;
        timing_modes_refresh();
    }
    return g_timing.conservative != 0;
}

void timing_set_periodic(uint32_t period, void (*callback)(uint64_t, uint32_t)) {
    S.period = callback ? period : 0;
    S.periodic = period ? callback : nullptr;
    S.periodic_next = 0;
}

void timing_set_statistics(bool on) { S.stats_on = on; }
uint64_t timing_catch_up_count() { return S.catch_ups; }
void timing_set_replay_active(bool on) {
    g_timing.replay_active = on ? 1 : 0;
    timing_modes_refresh();
}

// ---- Shadow runs, checkpoints and run-to-cycle --------------------------------------

bool timing_shadow_begin(uint64_t cycle) {
    if (!g_timing.replay_active || S.shadow_counting) return false;
    S.shadow_saved = g_timing.counter;
    g_timing.counter = cycle;
    S.shadow_counting = true;
    return true;
}

uint64_t timing_shadow_end() {
    uint64_t c = g_timing.counter;
    if (S.shadow_counting) {
        g_timing.counter = S.shadow_saved;
        S.shadow_counting = false;
    }
    return c;
}

static void run_to_cycle_check() {
    g_timing.deadline = g_timing.counter + k_timing_max_slice;
    uint64_t t = S.rtc_target;
    if (t == 0 || g_timing.counter - S.rtc_base <= t) return;
    if (S.rtc_kind == 1) {
        S.rtc_mode = 0;
        S.rtc_target = 0;
        S.rtc_reached = 1;
        g_timing.deadline = 0;
        return;
    }
    void (*cb)(uint64_t) = S.rtc_callback;
    S.rtc_callback = nullptr;
    if (cb) cb(t);
}

static void checkpoint_take(SchedulerCheckpoint* rec) {
    rec->counter = g_timing.counter;
    rec->deadline = g_timing.deadline;
    rec->batch = g_timing.batch;
    rec->batch_limit = g_timing.batch_limit;
    rec->ext_acc = g_timing.ext_acc;
    rec->ext_acc_value = g_timing.ext_acc ? *g_timing.ext_acc : 0;
    rec->in_catch_up = g_timing.in_catch_up;
    rec->batch_depth = g_timing.batch_depth;
    ClockScaleState cs;
    timing_scale_state(&cs);
    rec->scale_fraction = cs.fraction;
    rec->multiplier_forced = cs.forced;
    rec->guards_satisfied = cs.guards_satisfied;
}

static void enter_run_to_cycle(uint64_t budget, void (*cb)(uint64_t), uint8_t kind) {
    quiet_memo_drop();
    g_timing.batch = 0;
    g_timing.batch_limit = 0;
    g_timing.ext_acc = nullptr;
    timing_modes_refresh();
    g_timing.in_catch_up = 0;
    S.rtc_base = g_timing.counter;
    S.rtc_target = budget;
    S.rtc_callback = cb;
    S.rtc_kind = kind;
    S.rtc_reached = 0;
    S.rtc_mode = 1;
    g_timing.deadline = g_timing.counter + k_timing_max_slice;
}

// Puts back the pending-cycle fields of a checkpoint.
static void restore_pending(const SchedulerCheckpoint* rec) {
    g_timing.batch = rec->batch;
    g_timing.batch_limit = rec->batch_limit;
    g_timing.ext_acc = rec->ext_acc;
    if (rec->ext_acc) *rec->ext_acc = rec->ext_acc_value;
    timing_modes_refresh();
    g_timing.in_catch_up = rec->in_catch_up;
    g_timing.batch_depth = rec->batch_depth;
}

bool timing_save_scheduler(SchedulerCheckpoint* rec, uint64_t budget, void (*callback)(uint64_t)) {
    if (!rec || S.rtc_mode) return false;
    checkpoint_take(rec);
    enter_run_to_cycle(budget, callback, 0);
    timing_render_pass_cell = 1;
    bus_store_gate_refresh();
    return true;
}

void timing_restore_scheduler(SchedulerCheckpoint* rec) {
    quiet_memo_drop();
    timing_render_pass_cell = 0;
    bus_store_gate_refresh();
    S.rtc_mode = 0;
    S.rtc_callback = nullptr;
    S.rtc_target = 0;
    if (!rec) return;
    g_timing.counter = rec->counter;
    g_timing.deadline = rec->deadline;
    restore_pending(rec);
    ClockScaleState cs = {rec->scale_fraction, rec->multiplier_forced, rec->guards_satisfied};
    timing_load_scale_state(&cs);
}

bool timing_run_to_cycle_begin(SchedulerCheckpoint* rec, uint64_t cycles) {
    if (!rec || S.rtc_mode) return false;
    checkpoint_take(rec);
    enter_run_to_cycle(cycles, nullptr, 1);
    return true;
}

uint64_t timing_run_to_cycle_elapsed() {
    if (S.rtc_kind != 1) return 0;
    return g_timing.counter - S.rtc_base + g_timing.batch;
}

bool timing_run_to_cycle_end(SchedulerCheckpoint* rec) {
    quiet_memo_drop();
    bool reached = S.rtc_reached != 0;
    S.rtc_mode = 0;
    S.rtc_kind = 0;
    S.rtc_reached = 0;
    S.rtc_target = 0;
    if (rec) {
        restore_pending(rec);
        if (!reached) {
            g_timing.counter = rec->counter;
            g_timing.deadline = rec->deadline;
        }
    }
    return !reached;
}

bool timing_run_to_cycle_active() { return S.rtc_mode != 0; }
bool timing_run_to_cycle_reached() { return S.rtc_reached != 0; }

// ---- Idle-loop skip ------------------------------------------------------------------

// The variable decides whenever it is set, even to a value that turns skipping off.
void timing_set_idle_skip(bool setting) {
    quiet_memo_drop();
    const char* v = platform_env_get("PSX_IDLE_SKIP");
    bool from_env = v != nullptr;
    S.idle_skip = from_env ? (platform_env_rule_holds(v, ENV_ON_WHEN_ONE) ? 1 : 0) : (setting ? 1 : 0);
    std::fprintf(stdout, "korvinale: idle_skip %s%s\n", S.idle_skip ? "enabled" : "disabled",
                 from_env ? " (environment override)" : "");
}

void timing_idle_skip_force_off() {
    quiet_memo_drop();
    S.idle_skip = 0;
}

static bool idle_switch();

void timing_idle_skip_set(bool on) {
    quiet_memo_drop();
    S.idle_skip = on ? 1 : 0;
}

bool timing_idle_skip_switch() { return idle_switch(); }

static bool idle_switch() {
    if (S.idle_skip < 0) S.idle_skip = platform_env_switch_now("PSX_IDLE_SKIP", ENV_ON_WHEN_ONE) ? 1 : 0;
    return S.idle_skip == 1;
}

// Asked at every quiet event check: the cached switch comes first so that the usual answer
// (off) costs no call.
bool timing_idle_skip_enabled() {
    return idle_switch() && !core_state_links.netplay_is_active() && !core_state_links.selfcheck_armed();
}

// The longest loop iteration, in cycles, that the idle skip follows.
static constexpr uint64_t k_idle_longest_iteration = 32768;

static void idle_record(IdleSkipState& st) {
    st.other_sites = false;
    st.last_cycle = g_timing.counter;
    st.store_count = bus_guest_store_count();
    st.io_count = bus_io_access_count();
}

static void idle_snapshot(IdleSkipState& st, const CpuContext* ctx) {
    for (int r = 1; r < 32; r++) st.regs[r] = ctx->gpr[r];
    st.hi = ctx->hi;
    st.lo = ctx->lo;
    st.snapshot_valid = true;
}

static void idle_clear_pattern(IdleSkipState& st) {
    st.distance = 0;
    st.kind = -2;
    st.delta = 0;
    st.count = 0;
}

void timing_idle_skip_check(CpuContext* ctx, uint32_t pc) {
    if (!idle_switch() || g_timing.replay_active || core_state_links.netplay_is_active() ||
        core_state_links.selfcheck_armed() || overlay_idle_skip_suppression > 0 || !ctx) {
        return;
    }
    IdleSkipState& st = S.idle;
    if (pc == 0 || irq_in_handler() || guest_unwind_pending != 0 || dispatch_in_precise_slice() ||
        (lockstep_recording() || lockstep_replaying())) {
        st.pc = 0;
        st.count = 0;
        st.snapshot_valid = false;
        return;
    }
    uint64_t stores = bus_guest_store_count();
    uint64_t ios = bus_io_access_count();
    const bool quiet = stores == st.store_count && ios == st.io_count;
    st.busy = !quiet;
    // A loop body may hold several check sites (one per branch). Without a store or an I/O
    // access since the last check, a check at another site belongs to the same loop: the loop
    // is followed at the site where it was first seen, as long as that site comes round again
    // within the longest iteration taken as a loop.
    if (quiet && pc != st.pc && st.pc != 0 && g_timing.counter - st.last_cycle <= k_idle_longest_iteration) {
        st.other_sites = true;
        return;
    }
    if (pc != st.pc || !quiet) {
        st.pc = pc;
        idle_clear_pattern(st);
        st.snapshot_valid = false;
        idle_record(st);
        return;
    }
    if (!st.snapshot_valid) {
        idle_snapshot(st, ctx);
        idle_clear_pattern(st);
        idle_record(st);
        return;
    }
    int32_t kind = -1;
    uint32_t delta = 0;
    int changed = 0;
    for (int r = 1; r < 32; r++) {
        if (ctx->gpr[r] == st.regs[r]) continue;
        changed++;
        kind = r;
        delta = ctx->gpr[r] - st.regs[r];
    }
    if (changed > 1 || (changed == 1 && delta != 0xFFFFFFFFu)) kind = -2;
    if (ctx->hi != st.hi || ctx->lo != st.lo) kind = -2;
    uint64_t d = g_timing.counter - st.last_cycle;
    if (kind == -2 || d < 1 || d > k_idle_longest_iteration) {
        idle_clear_pattern(st);
        idle_snapshot(st, ctx);
        idle_record(st);
        return;
    }
    const bool several_sites = st.other_sites;
    if (d != st.distance || kind != st.kind || delta != st.delta) {
        st.distance = d;
        st.kind = kind;
        st.delta = delta;
        st.count = 1;
        idle_snapshot(st, ctx);
        idle_record(st);
        return;
    }
    uint32_t before = st.count;
    if (st.count <= 999999) st.count++;
    idle_snapshot(st, ctx);
    idle_record(st);
    if (before < 3) return;

    // Distance to the next event that can end the wait.
    const TimingDeviceTable* dev = devices();
    uint32_t mask = irq_mask_value();
    uint32_t h = dev->vblank_next();
    uint32_t v = dev->timers_next(mask);
    if (v < h) h = v;
    v = dev->cdrom_next(mask);
    if (v < h) h = v;
    v = dev->dma_next_irq(mask);
    if (v < h) h = v;
    v = dev->sio_next(mask);
    if (v < h) h = v;
    if (mask & 0x200) {
        v = dev->spu_next();
        if (v < h) h = v;
    }
    if (h == 0) h = 1;
    if (h <= d) return;
    uint64_t k = (uint64_t(h) + d - 1) / d;
    // With one check site per iteration the interrupt is taken at the first check at or past
    // the event, which is where k iterations end. With several sites it may be taken at a
    // site inside the iteration: the last iteration then runs for real, so the interrupt is
    // taken at the very instruction and cycle it would have been without skipping.
    if (several_sites) k--;
    if (kind > 0) {
        uint32_t ri = ctx->gpr[kind];
        uint64_t most = ri == 0 ? 0 : uint64_t(ri) - 1;
        if (most < k) k = most;
    }
    if (k == 0) return;
    uint64_t s = d * k;
    if (s > 1200000) return;
    if (kind > 0) ctx->gpr[kind] -= uint32_t(k);
    S.idle_stats.skips++;
    S.idle_stats.skipped_cycles += s;
    S.idle_stats.last_pc = pc;
    S.idle_stats.last_distance = uint32_t(d);
    timing_skip_cycles(uint32_t(s));
    st.count = 0;
    idle_snapshot(st, ctx);
    idle_record(st);
}

bool timing_idle_skip_busy() { return S.idle.busy || S.idle.pc == 0; }

void timing_idle_skip_stats(IdleSkipStats* out) {
    if (out) *out = S.idle_stats;
}

// ---- Named call points and absent rings ---------------------------------------------

uint32_t starv_ring_size() { return 0; }
uint32_t starv_ring_find(uint32_t) { return 0; }
void timing_periodic_hook() {}
void timing_periodic_hook_1m() {}
void timing_init_hook() {}
void sio_trace_hook(uint32_t, uint32_t) {}
void host_wait_hook() {}
