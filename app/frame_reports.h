// The frame pump's instruments and companions: the periodic frame report, the runtime
// performance diagnostics with the benchmark window, the FPS telemetry, presentation while
// the guest is stalled, the input hold after a state load or a closed menu, and the
// post-load probe. Every switch is read once on first use; with everything off a pump costs
// a few tests. Lines go to standard output (reports) or standard error (telemetry, probe).
// Emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render_gl/render_gl.h"

// ---- frame report, perf diagnostics, telemetry ----
// PSX_FRAME_REPORT_MS: the period in ms, 0 (off) for values below 1 and for text that is not
// a number.
int32_t frame_report_period_from(const char* text);
struct FrameReportLine {
    uint64_t frames, elapsed_ms;
    double fps, avg_fps, emu_busy, render_busy;
    int32_t dynres;
    double load, gen_fps, real_fps;
};
int frame_report_format(char* buf, size_t size, const FrameReportLine& r);
// PSX_RUNTIME_PERF_DIAG_MS: clamped to 250..600000; false (and 5000) for text with trailing
// characters or without digits.
bool perf_diag_interval_from(const char* text, uint32_t* out_ms);
// PSX_BENCH_WINDOW "start:end": start >= 1, end > start, nothing after end.
bool bench_window_from(const char* text, uint64_t* start, uint64_t* end);
// The window title of the FPS readout: "<base>  [Game N fps S.SSx]", with " | Display N fps"
// inside the brackets when the display rate is known (rate > 0).
int fps_title_format(char* buf, size_t size, const char* base, double fps, double speed, double rate);
// "[FPS] game: ..." line of the FPS telemetry.
int fps_line_format(char* buf, size_t size, double fps, double speed, uint64_t frames);

// The perf diagnostics' tick accumulators.
enum PerfWork : int { k_perf_guest = 0, k_perf_pacer, k_perf_autocapture, k_perf_provider_poll, k_perf_work_count };
// What the perf diagnostics print as deltas between two moments.
struct PerfSnapshot {
    uint64_t counter, frame;             // performance counter, host frame
    uint64_t work[k_perf_work_count];    // ticks
    uint64_t dirty_insns, dirty_dispatches;
    uint64_t native, interp, loads, invalidations, unregistered, stale, revalidations;  // native code loader
    uint32_t hot_owner;
    uint64_t activations, shadow, divergences;
    uint32_t first_divergence;
    uint64_t load_total_us, load_max_us, load_last_us;
    uint32_t capture_triggers;
    uint64_t last_dispatch_delta;
    int32_t capture_overlays;
    uint64_t spu_frames;                 // the SPU output tap
    double audio_fill_ms, correction;    // now, not deltas
    uint64_t underruns, overflows;
    GlUploadStats gl;
};
// The "[BENCH] ..." line between the window's start and end (times in ms of ticks at
// frequency; cpu_ms the process CPU time the window took, which the whole-system benchmark
// reads) and the "korvinale: runtime cadence: ..." line (rates per second of the interval).
int perf_bench_format(char* buf, size_t size, const PerfSnapshot& start, const PerfSnapshot& end, uint64_t frequency,
                      double cpu_ms);
int perf_cadence_format(char* buf, size_t size, const PerfSnapshot& from, const PerfSnapshot& to, uint64_t frequency);
// Runs one timed section of the pump (autocapture, provider poll) into its accumulator while
// the perf diagnostics are on.
void host_perf_timed(int section, void (*work)());

// Step 3 of the pump: frame report, perf diagnostics with the benchmark window, FPS telemetry,
// and a stack-usage sample every k_stack_sample_stride frames (host_hooks.h).
void host_frame_reports_step();
// The pump's normal pacing wait, in performance-counter ticks (accumulated for the run).
void host_note_pacer_wait(uint64_t ticks);
// A wait of fast-forward or load acceleration (counted by the perf diagnostics only).
void host_note_accel_wait(uint64_t ticks);
uint64_t host_pacer_wait_total();
// Step 22: end of host work (the next pump counts the time since as guest work).
void host_perf_stamp_end_of_pump();
// Forget the cached switches and counters (tests, new run).
void host_frame_reports_reset();
// Starts a fresh FPS measuring window at the next telemetry frame (after a state load).
void host_fps_window_reset();

// ---- presentation while stalled ----
// The re-present interval: the pacing period rounded to whole ms, clamped to 8..33.
int32_t stalled_present_interval_ms(double period_ms);
// Whether a stalled re-present is due: last is the time of the previous one (0 none).
bool stalled_present_due(uint64_t last_ms, uint64_t now_ms, int32_t interval_ms);
// Re-shows the last picture when due (never in a headless run); true when it did.
bool host_present_while_stalled();
// Present-gap samples (netplay timing): at most 128 per reporting period.
constexpr uint32_t k_present_gap_capacity = 128;
void host_note_present_gap_at(uint64_t now_ms, bool sampling);
uint32_t host_present_gap_count();
uint32_t host_present_gap(uint32_t index);
void host_present_gaps_clear();

// ---- rollback catch-up ----
// Whether a netplay re-simulation that still has `remainder` frames to its frontier shows a live
// frame now: not at 24 frames or fewer, nor within 150 ms of the last live one; when it does, the
// time is recorded.
struct RollbackCatchup {
    uint64_t last_live_ms;  // 0: none yet
    uint32_t last_tick;     // the simulation tick last reported
};
bool rollback_catchup_due(RollbackCatchup* state, uint32_t remainder, uint64_t now_ms);
// The rule for the run, with the line "korvinale: rb catchup frontier_rem=%u sim=%u target=%u
// present=live" on standard error when the simulation tick changed since the last one.
bool host_rollback_catchup_live(uint32_t remainder);

// ---- input hold after a state load or a closed menu ----
struct InputHold {
    uint64_t mandatory_until;  // 0: not armed
    uint64_t max_until;
};
constexpr uint32_t k_input_hold_mandatory_ms = 90;
constexpr uint32_t k_input_hold_max_ms = 700;
void input_hold_arm(InputHold* h, uint64_t now_ms);
// One query: true while game input must be ignored. held says whether a relevant key or
// button is held now.
bool input_hold_query(InputHold* h, uint64_t now_ms, bool held);
// The run's hold: armed by the "Loaded slot" notice and closed menus.
void host_post_load_input_hold_arm();
bool host_post_load_input_hold();

// ---- post-load probe ----
// Arms the probe for 300 VBlanks when PSX_POST_LOAD_PROBE begins with "1" (the save-state
// load notice calls it); returns whether it armed.
// Without the switch an armed probe is disarmed.
bool host_post_load_probe_arm();
// VBlanks the armed probe still watches (0: disarmed).
int host_post_load_probe_remaining();
// One probe step per host frame (accelerating: load acceleration flag; reached: the frame
// got to presentation).
void host_post_load_probe(int accelerating, int reached);
// Up to eight distinct PCs with hit counts (a count of 0xFFFFFFFF stops counting).
struct ProbePcList {
    uint32_t pc[8];
    uint32_t hits[8];
    uint32_t count;
};
void probe_pc_list_add(ProbePcList* list, uint32_t pc);
// One probe frame's line: the guest's state now and the counters' deltas since the previous
// probe frame, in the order they are printed.
struct ProbeLine {
    int32_t number;
    uint32_t live, ra, irq_pc, resume, func, store, idle;
    int32_t unit, disp, turbo, reached;
    uint64_t swap, skip, dirty_marks;
    int32_t force, rect_dirty;
    uint32_t fb_w, fb_h, fb_x, fb_y;
    int32_t dis, d24;
    uint64_t gp0;
    int32_t cd_pend, cd_cmd, cd_dly, cd_read, cd_rdly, cd_xa, cd_wait, cd_boost;
    int32_t exc, cool;
    uint32_t istat, imask;
    uint64_t vb_raised, vb_delivered, vb_acked;
    uint32_t tcb;
    int32_t gp9f8, gpa48;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps, stores;
    uint32_t sr, cause;
    uint64_t cycles;
    double host_ms;
    uint64_t chk[6];    // entries, fast returns, function checks, mid-block checks, evaluations, interrupts
    uint64_t ci[6];     // native code: unit, suppressed, none, SR, delivered, entered
    uint64_t adv_n, adv_sum;
    uint32_t adv_max;
    uint64_t adv_svc;
    uint64_t idle_skip_n, idle_skip_cycles, hz_n, hz_cycles;
};
int probe_line_format(char* buf, size_t size, const ProbeLine& l);
// "post_load_probe <kind> (<label>): 0x%08X×%u ..." with a newline; 0 characters for an
// empty list.
int probe_pc_list_format(char* buf, size_t size, const char* kind, const char* label, const ProbePcList& list);
