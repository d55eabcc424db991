// The watchdog and freeze dumps. A watchdog thread samples the emulation thread's progress
// counters every 100 ms, keeps the last 64 samples, rewrites psx_freeze_heartbeat.json on
// every sample, classifies hangs (hard freeze, re-entry storm, slow frames, spin freeze) and
// writes psx_freeze_dump_<label>_<epoch>_<n>.json when a hang begins. The fatal paths
// (fatal_halt, the fault and abort handlers) write one more dump of class fatal.
//
// Start-up, once the devices exist:
//     watchdog_start("psx-runtime");     // returns at once; the thread runs until stopped
// Code that keeps the emulation thread waiting on the user (menus, prompts, netplay waits):
//     watchdog_set_suspended(1); ... wait ...; watchdog_set_suspended(0);
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Control (any thread) ----

// Starts the watchdog thread once; later calls do nothing. A non-empty label replaces the
// default "psx-runtime", cut to 31 characters; it names the heartbeat's "backend" and the
// dump files. The calling thread is taken as the emulation (main) thread whose stack the
// dumps sample. Returns 1 when the thread runs (now or from an earlier call), 0 when it
// could not be created (no heartbeat, no automatic dumps; the fatal dump still works).
int watchdog_start(const char* label);
// Stops the watchdog thread and waits for it (an orderly shutdown, tests); the heartbeat
// file stays. Does nothing when it does not run. A later watchdog_start starts afresh with
// an empty sample ring and episode state.
void watchdog_stop();
int watchdog_running();
// While on (non-zero), no hang is classified and no automatic dump is written; the sample
// count restarts, so classification resumes 20 samples after the suspension ends.
void watchdog_set_suspended(int on);
int watchdog_suspended();
// Folder of the heartbeat and dump files ("" or null: the working directory). Call before
// watchdog_start and before anything can fault; crash_set_report_dir calls it.
void watchdog_set_output_dir(const char* dir);

// The fatal freeze dump: once per process (later calls do nothing), class fatal, values read
// now. The reason is not written (the heartbeat's "fatal" shows the recorded fatal reason).
// Safe in signal context.
void freeze_dump_on_fatal(const char* reason);

// ---- Samples and readings ----

// One watchdog sample.
struct HeartbeatSample {
    uint64_t frame;        // host frame count
    uint64_t cyc;          // guest cycle
    uint64_t exc_re;       // exception re-entries blocked
    uint64_t dirty_insns;  // instructions run from written RAM (interpreted)
    uint32_t cur_fn;       // function last entered
    uint32_t store_pc;     // PC of the last guest store
    uint32_t i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc;        // a guest exception handler runs
    uint8_t mc_max;        // highest memory-card state reached
    int64_t wall;          // seconds since 1970
    uint64_t tcp_ms;       // debug server reply-sending time
    uint16_t t1_count;     // root counter 1 value
    uint64_t t1_irq_fired; // root counter 1 interrupts
    uint64_t gpu_list_starts; // GPU display lists sent by DMA (the guest draws)
    uint64_t polled_vblanks;  // VBLANKs the guest acknowledged outside a handler (a polled wait)
    uint64_t device_polls;    // device register reads outside a handler (a wait on a device)
};

// Everything one watchdog pass (or the fatal dump) reads of the machine.
struct WatchdogReadings {
    int64_t wall;
    uint64_t frame, cycle;
    uint32_t cur_fn, store_pc;
    // Interrupt delivery.
    uint64_t total_checks;
    uint32_t dispatch_count;  // full event checks since the last VBLANK
    int in_exception;
    int cooldown;             // cycles left of the post-exception cool-down
    uint64_t exc_entries, exc_reentry_blocks;
    uint64_t gpu_list_starts;  // GPU display lists sent by DMA
    uint32_t i_stat, i_mask;
    // Serial port and memory cards.
    int sio_irq_pending, sio_irq_countdown;
    uint16_t sio_stat, sio_ctrl;
    int sio_card_active, mc_max, tx_writes;
    // Code run from written RAM, and the dispatcher's pumps of it.
    uint64_t dirty_blocks, dirty_insns, pump_max_gap, pump_count;
    // Root counter 1.
    uint16_t t1_count, t1_target;
    uint32_t t1_mode;
    uint64_t t1_irq_fired;
    // Return-mismatch table: top entry, distinct keys, first record.
    uint32_t bail_top_site_ra, bail_top_wild_pc, bail_top_site_sp, bail_top_guest_sp;
    uint64_t bail_top_count;
    uint32_t bail_unique_keys;
    uint32_t bail_first_site_ra, bail_first_wild_pc, bail_first_frame, bail_first_in_exc;
    // Return-address tripwire.
    uint32_t ra_tw_latched, ra_tw_site, ra_tw_pc, ra_tw_prev_ra, ra_tw_frame, ra_tw_in_exc, ra_tw_sp;
    uint64_t vblank_raise, vblank_deliver, vblank_ack, irq_deliver;
    uint64_t vblank_polled_ack;  // acknowledged outside an interrupt handler
    uint64_t device_polls;       // device register reads outside an interrupt handler
    uint64_t tcp_ms;
    uint32_t tcp_dropped;
    uint64_t bail_first, bail_resolved, bail_flattened, bail_anomaly;
    uint32_t present_slow_count;
    int present_vsync_disabled;
};

// Where the watchdog reads the machine: bring-up installs the machine's readers
// (app/watchdog_sources.cpp); tests replace single slots of the live table. Before the
// installation every slot is null and the watchdog reads nothing (a sample of zeros).
struct WatchdogSources {
    // Fills every reading. Watchdog thread, the fatal dump (any thread, signal context): reads
    // each cell once as a relaxed load.
    void (*read)(WatchdogReadings* out);
    // Non-zero when the movie decoder decoded within the last `frames` frames. Watchdog
    // thread and the fatal dump; null: never active.
    int (*mdec_recently_active)(uint32_t frames);
    // Publishes the counters that only the emulation thread may read, for read to take.
    // Emulation thread, at its safe points (watchdog_publish_counters); null: nothing to publish.
    void (*publish)();
};
// The live table.
extern WatchdogSources watchdog_sources;
// Bring-up: the machine's own readers (copied), which also become the live table.
void watchdog_sources_install(const WatchdogSources* machine);
// Puts the installed readers back.
void watchdog_sources_reset();
// Called by the emulation thread at its safe points (diag_safe_point): publishes, as relaxed
// atomics, the counters that cannot be read from another thread directly (the publish slot).
void watchdog_publish_counters();

HeartbeatSample watchdog_sample_from(const WatchdogReadings& r);

// ---- Classification (pure) ----

// Hang classes (WedgeKind).
enum : uint32_t {
    k_wedge_none = 0,
    k_wedge_hard_freeze = 1,
    k_wedge_reentry_storm = 2,
    k_wedge_slow_frames = 3,
    k_wedge_fatal = 4,
    k_wedge_spin_freeze = 5,
};
// "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze"; "unknown" otherwise.
const char* watchdog_wedge_name(uint32_t kind);

// Classifies the newest sample against the one taken 19 samples (about 1.9 s) earlier.
// mdec_recently_active may be null (no movie decoder: never active).
uint32_t watchdog_classify(const HeartbeatSample& newest, const HeartbeatSample& older,
                           int (*mdec_recently_active)(uint32_t frames));

// Hang episodes and the dump budget: at most one automatic dump per run for hard freezes
// and one for the other classes, with up to three attempts per group.
struct FreezeEventState {
    uint32_t automatic_dumps;
    uint32_t failed_dumps;
    uint32_t suppressed_events;
    uint32_t healthy_streak;
    uint32_t episode_class;
    uint32_t pending_class;  // class of the dump just requested, 0 when none
    uint32_t other_failures;
    uint32_t hard_failures;
    uint32_t other_done;
    uint32_t hard_done;
    uint32_t episode_active;
};
constexpr uint32_t k_freeze_dump_limit = 2;
// Feeds one sample's class; 1 when a dump is to be written now (then report its outcome
// through watchdog_freeze_dump_done), else 0. No automatic dumps once a fatal reason is
// recorded.
int watchdog_freeze_event(FreezeEventState* state, uint32_t cls, int fatal_recorded);
void watchdog_freeze_dump_done(FreezeEventState* state, int ok);

// ---- Dumps and their pieces ----

// Writes a freeze dump of the current hang class with the sample values given (the other
// values are read now). One writer at a time: while another dump is being written it fails
// at once. Returns 1 when a complete file was written and synced, else 0 (a partial file is
// removed). Safe in signal context.
int write_freeze_dump(const WatchdogReadings* at_sample);
// Formats "psx_freeze_dump_%s_%lld_%u.json"; 1 when the result is non-empty and shorter
// than size, else 0 (also for a null buffer or label, or a zero size).
int watchdog_freeze_dump_name(char* buf, size_t size, const char* label, long long epoch, uint32_t n);
// The CPU registers, the scratchpad and four guest-memory peeks as the members "cpu",
// "scratchpad" and "ram_peeks" (without a trailing comma). Writes an empty text and returns
// 0 when size < 64; otherwise returns the length.
int watchdog_cpu_json(char* buf, int size);
// Appends a peek object {"addr","len","hex"} of guest memory at pos; returns the new
// position (bytes stop when the buffer is full).
int watchdog_peek_json(char* buf, int pos, int size, uint32_t addr, int len);

// The current hang class written into dumps.
uint32_t watchdog_wedge_kind();
// Automatic-dump counters of the running watchdog (tests, the debug server).
void watchdog_freeze_state(FreezeEventState* out);
