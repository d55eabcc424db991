// The guest cycle counter and the catch-up event scheduler.
//
// Guest time is one 64-bit count of CPU cycles. Translated code, the interpreter and the
// runtime add cycles; devices never run on their own: they are brought up to the CPU's
// cycle by the catch-up loop whenever the counter reaches the deadline and before every
// I/O register access. All state belongs to the emulation thread.
#pragma once

#include <cstdint>

struct CpuContext;

// Timing state that the inline cycle routines of core/gen_cycles.h read and change
// directly. Everything else of the scheduler stays private to core/timing.cpp.
struct TimingCore {
    uint64_t counter;         // guest cycles since timing_init (pending cycles not included)
    uint64_t deadline;        // next catch-up; 0 = the next addition runs one
    uint32_t batch;           // cycles charged by translated code, not yet in the counter
    uint32_t batch_limit;     // batch threshold outside nested depth; 0 when the batch is empty
    int32_t batch_depth;      // nesting depth of plain translated functions
    int32_t in_catch_up;      // non-zero while timing_run_due_events runs
    uint32_t* ext_acc;        // external accumulator taking cycles in place of the batch
    int32_t replay_active;    // lockstep replay of recorded guest operations in progress
    int32_t conservative;     // every addition steps the devices cycle by cycle
    uint32_t clock_scale;     // 16.16 fixed point; 0x10000 = 1.0
    uint32_t scale_fraction;  // carry of scaled charges (low 16 bits)
    // Zero only while the clock is plain: no external accumulator, no replay or conservative
    // stepping, scale 1.0 (timing_modes_refresh after a change of one of them; non-zero for
    // a while after they return to plain only slows the fast paths that test it).
    uint32_t modes;
};
extern TimingCore g_timing;

// Recomputes g_timing.modes from ext_acc, replay_active, conservative and clock_scale.
inline void timing_modes_refresh() {
    TimingCore& t = g_timing;
    t.modes = uint32_t(t.ext_acc != nullptr) | uint32_t(t.replay_active != 0) << 1 | uint32_t(t.conservative != 0) << 2 |
              uint32_t(t.clock_scale != 0x10000) << 3;
}

// Largest distance between the counter and the next deadline.
constexpr uint32_t k_timing_max_slice = 0x4000;

// What render passes and the run-to-cycle service save of the scheduler, in this order.
struct SchedulerCheckpoint {
    uint64_t counter;
    uint64_t deadline;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* ext_acc;
    uint32_t ext_acc_value;
    int32_t in_catch_up;
    int32_t batch_depth;
    uint32_t scale_fraction;
    uint32_t multiplier_forced;
    uint32_t guards_satisfied;
};

// The devices that the catch-up loop steps, slots in the fixed slice order. Every
// "next" query returns 0xFFFFFFFF when the device has nothing scheduled. Bring-up registers
// the real devices (app/floor_tables_core.cpp); tests install recording fakes. Every slot is
// called on the emulation thread; none is null once registered.
struct TimingDeviceTable {
    void (*sio_step)(uint32_t n);              // serial port: apply n cycles
    void (*cdrom_step)(uint32_t n);            // CD-ROM controller: advance n cycles
    void (*dma_step)(uint32_t n);              // DMA controller: advance n cycles
    void (*timers_step)(uint32_t n);           // root counters: advance n cycles
    void (*vblank_step)(uint32_t n);           // frame accumulator += n, then raise due frames
    void (*spu_tick)();                        // SPU sample tick after each slice
    void (*vblank_run)();                      // raise frames already due
    uint32_t (*vblank_next)();                 // cycles to the next VBLANK
    uint32_t (*timers_next)(uint32_t line_mask);
    uint32_t (*cdrom_next)(uint32_t line_mask);
    uint32_t (*dma_next)();                    // any pending DMA work
    uint32_t (*dma_next_enabled)(uint32_t i_mask); // DMA work while the DMA line is enabled
    uint32_t (*dma_next_irq)(uint32_t i_mask); // DMA work that ends in an enabled interrupt
    uint32_t (*sio_next)(uint32_t line_mask);
    uint32_t (*spu_next)();                    // next 768-cycle sample boundary
    uint32_t (*sio_trace_count)();             // bytes the serial port has exchanged so far
    bool (*sio_card_active)();                 // a memory-card transaction is in progress
    uint16_t (*spu_control)();                 // SPUCNT; bit 6 gates the sample tick
    void (*gpu_vblank)();                      // the GPU's VBlank handler (runs the host frame)
};
// Bring-up: the real devices (copied); they are the table in use unless a test installed
// another.
void timing_register_devices(const TimingDeviceTable* table);
// Installs a device table (null restores the registered devices). The table must outlive its
// use.
void timing_set_device_table(const TimingDeviceTable* table);
const TimingDeviceTable* timing_default_devices();
// The table in use.
const TimingDeviceTable* timing_devices();

// Start-up: zeroes the counter, device time, deadline, flags, hook times and detaches the
// external accumulator (after zeroing its value).
void timing_init();
// After a state load or selfcheck replay: pending cycles dropped, devices at the counter,
// deadline 0, idle-skip snapshot forgotten; with ctx, the CPU timing fields are reset
// unless the loader asked to keep them (timing_keep_cpu_timing_once).
void timing_reset(CpuContext* ctx);
// One-shot request of the state loader: the next timing_reset keeps the CPU timing fields.
void timing_keep_cpu_timing_once();

// Counter plus pending cycles; changes nothing.
uint64_t timing_now();
// Adds n cycles from the runtime side; may run the catch-up loop.
void timing_add_cycles(uint32_t n);
// Adds x to the counter and runs the catch-up when the deadline is 0 or reached (unless a
// catch-up is running). The common tail of every cycle charge.
void timing_apply(uint32_t x);
// Moves pending cycles (external accumulator and batch) into the counter.
void timing_flush_pending();
// The catch-up loop (declared here for the inline flush below).
void timing_run_due_events();
// timing_flush_pending's common case, inline for the callers on every timed GTE and multiplier
// command: no external accumulator and no replay or conservative stepping. The batch goes into
// the counter as timing_apply adds it. Returns false, having done nothing, in every other case.
inline bool timing_flush_batch_plain() {
    TimingCore& t = g_timing;
    if (t.ext_acc != nullptr || (t.conservative | t.replay_active) != 0) return false;
    const uint32_t b = t.batch;
    if (b != 0) {
        t.batch = 0;
        t.batch_limit = 0;
        t.counter += b;
        if (!t.in_catch_up && (t.deadline == 0 || t.counter >= t.deadline)) timing_run_due_events();
    }
    return true;
}
// Before every I/O register access: every device observes the CPU's current cycle.
void timing_sync();
// The catch-up loop: steps every device up to the counter in event-exact slices.
void timing_run_due_events();
// Recomputes the deadline; returns the slice length.
uint32_t timing_schedule_next();
// Flushes the batch and adds n cycles (idle skip).
void timing_skip_cycles(uint32_t n);
// Minimum over interrupt-enabled device events, at least 1.
uint32_t timing_cycles_to_next_irq_event();
// Cycle up to which every device has been stepped.
uint64_t timing_device_time();

// Reads PSX_EVENT_STEP_CONSERVATIVE once (on when it begins with "1"); returns the flag.
bool timing_event_step_conservative();

// Optional callback run every period cycles (diagnostics); period 0 removes it.
void timing_set_periodic(uint32_t period, void (*callback)(uint64_t now, uint32_t count));

// Catch-up statistics: the count grows only while switched on.
void timing_set_statistics(bool on);
uint64_t timing_catch_up_count();

// Replay flag of the lockstep verifier: set for the duration of every replay.
void timing_set_replay_active(bool on);

// Shadow runs of the native-overlay comparison (only while a replay is active).
bool timing_shadow_begin(uint64_t cycle);
uint64_t timing_shadow_end();

// Render passes: saves the scheduler and enters run-to-cycle mode with a cycle budget;
// the callback is called with the budget when it is exceeded and must not return.
bool timing_save_scheduler(SchedulerCheckpoint* rec, uint64_t budget, void (*callback)(uint64_t));
void timing_restore_scheduler(SchedulerCheckpoint* rec);
// The mod service that runs the guest for a number of cycles.
bool timing_run_to_cycle_begin(SchedulerCheckpoint* rec, uint64_t cycles);
uint64_t timing_run_to_cycle_elapsed();
bool timing_run_to_cycle_end(SchedulerCheckpoint* rec);
bool timing_run_to_cycle_active();
bool timing_run_to_cycle_reached();
// The render-pass flag: set while a render pass re-runs guest code in its sandbox. Read
// inline by the bus's store path; only timing_save_scheduler, timing_restore_scheduler and
// timing_init change it.
extern int32_t timing_render_pass_cell;
inline bool render_pass_active() { return timing_render_pass_cell != 0; }

// Idle-loop skip. timing_set_idle_skip is called by start-up with the [runtime] idle_skip
// setting (PSX_IDLE_SKIP overrides it); it logs the outcome.
void timing_set_idle_skip(bool setting);
// Idle skipping off whatever PSX_IDLE_SKIP says, without a line (a netplay session needs every
// peer to run every frame and says so itself).
void timing_idle_skip_force_off();
// The idle-skip switch as the debug command sets and reports it (no environment, no line).
void timing_idle_skip_set(bool on);
bool timing_idle_skip_switch();
bool timing_idle_skip_enabled();
void timing_idle_skip_check(CpuContext* ctx, uint32_t pc);
// True when the last idle-skip check saw a store or an I/O access (the guest is working, not
// waiting) or follows no loop; the event check then need not run every time.
bool timing_idle_skip_busy();
struct IdleSkipStats {
    uint64_t skips;          // skips taken
    uint64_t skipped_cycles; // cycles added by skips
    uint32_t last_pc;        // PC of the last skip
    uint32_t last_distance;  // loop length of the last skip
};
void timing_idle_skip_stats(IdleSkipStats* out);

// No starvation ring exists in this configuration.
uint32_t starv_ring_size();
uint32_t starv_ring_find(uint32_t key);

// Named call points (empty in this configuration).
void timing_periodic_hook();
void timing_periodic_hook_1m();
void timing_init_hook();
void sio_trace_hook(uint32_t kind, uint32_t value);
void host_wait_hook();
