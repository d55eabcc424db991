// The host's dynamic-resolution step, set-up and level application (see dynres_step.h).
#include "app/dynres_step.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cli.h"
#include "app/fast_forward.h"
#include "app/frame_reports.h"
#include "app/host_display.h"
#include "app/host_hooks.h"
#include "app/host_settings.h"
#include "core/probe.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/host_video.h"
#include "present/dynres.h"
#include "present/dynres_governor.h"
#include "present/frame_pacing.h"
#include "present/framegen.h"
#include "present/present.h"
#include "render_gl/render_gl.h"
#include "state/state.h"

namespace {
// Holds, in seconds, that the step gives the governor for each reason.
constexpr double k_hold_game_entry = 5.0;
// Given afresh on each frame whose condition lasts, since judge_frame runs every step.
constexpr double k_hold_quiet = 1.0;
constexpr double k_hold_window_resize = 1.0;
constexpr double k_hold_render_thread = 1.0;
// Upper bound the cost governor's step puts on a game-entry or state-load hold: the 5.0 s entry
// hold becomes 0.5 s there, while the load governor gets it in full.
constexpr double k_cost_entry_hold_cap = 0.5;
constexpr uint32_t k_mdec_recent_units = 2;

// Six columns. The level-change rows written by host_dynres_step leave load, late and vblank_hz
// empty so that their text lands in the decision column.
const char* const k_csv_header = "t_s,level,load,late,vblank_hz,decision\n";
// Nine columns, so its rows can be told from the six-column ones in the same trace. The leading
// '#' marks it as a heading that turns up in the middle of the file, before the first cost row.
const char* const k_cost_csv_header =
    "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n";

// ---- the system's own links ----
bool sys_opengl_active() { return renderer_kind() == k_renderer_opengl; }
uint64_t sys_pacer_wait_total() { return host_pacer_wait_total(); }
bool sys_accelerating() { return host_accelerating != 0; }
bool sys_no_display()
{
    DisplayArea area{};
    ws_display_area(&area);
    return area.depth24 || area.disabled || mdec_recently_active(k_mdec_recent_units);
}
bool sys_overlay_compiling() { return overlay_autocompile_running() != 0; }
bool sys_resimulating() { return netplay_is_resimulating() != 0; }
// Without a window the size stays 0x0 from frame to frame, so judge_frame sees no resize.
void sys_window_pixels(int* w, int* h)
{
    *w = *h = 0;
    if (g_present_host.window) platform_window_size_in_pixels(g_present_host.window, w, h);
}
void sys_set_render_thread_mode(int on) { dynres_set_render_thread_mode(on); }

// Filled by position: the order must match the members of DynresStepLinks, and two entries of the
// same signature could be swapped without a compile error.
const DynresStepLinks k_system_links = {
    sys_opengl_active,     dynres_ceiling,         pacer_now,        pacer_frequency,
    dynres_get_frame_counters, dynres_get_timing,  dynres_read_gpu_counters, glrt_stats_snapshot,
    glrt_enabled,          sys_set_render_thread_mode, dynres_get_status, dynres_set_level,
    dynres_post_notice,    probe_boot_reached,     sys_accelerating, sys_no_display,
    sys_overlay_compiling, sys_resimulating,       sys_window_pixels, sys_pacer_wait_total,
    host_guest_period_ms,
};
const DynresStepLinks* g_links = &k_system_links;

// The step's memory of the previous frame.
struct StepMemory {
    // False until the first step, which only records a baseline, because the deltas need a
    // previous frame.
    bool primed;
    uint64_t tick;
    uint64_t counters[k_dynres_counter_count];
    uint64_t pacer_wait;
    int window_w, window_h;
    // Keeps the first measured size from being taken for a resize.
    bool window_seen;
    bool entry_seen;
    // The governors' window counts as last seen. A difference from the governor's own count means
    // that a window has just ended.
    uint64_t load_windows, cost_windows;
    // render-thread counters at the previous frame, and the open cost window's sums
    uint64_t timing[k_dynres_timing_count];
    uint64_t gpu[3];
    uint64_t producer_wait_ns;
    uint64_t gen_frames, gen_count, gen_total_ns;  // frame generation's generated frames and their timing
    // Sums over the open cost window. CPU and GPU time have separate frame counts because their
    // averages are divided by different counters.
    double win_cpu_ns, win_gpu_ns;
    uint64_t win_frames, win_gpu_frames;
};

// The whole state of the step, in one object so that host_dynres_reset can restore it by a single
// assignment.
struct DynresHost {
    bool enabled;
    int requested;
    // Follows the render thread: true while it runs and the cost governor decides, false while the
    // load governor does.
    bool cost_in_charge;
    // The range and the configured level (0 for none) are kept outside the governors because
    // follow_render_thread initialises a governor anew at each switch.
    int floor, ceiling, forced;
    DynresLoadGovernor load;
    DynresCostGovernor cost;
    int trace_fd;  // -1: no trace
    double trace_start;
    bool cost_header_written;
    StepMemory mem;
    // the level change of the previous frame (host_dynres_apply_level)
    uint64_t change_ticks;
    bool changed;
    int change_from, change_to;
    double change_ms;
    double change_interval_ms;
    double window_cpu_ms, window_gpu_ms;
    double savestate_hold;  // seconds posted by a state load, consumed by the next step
    // Points at a string literal, so it is not owned and stays valid across frames.
    const char* decision;
};
// Filled by position, in member order. The trace descriptor starts at -1 because 0 is a valid
// descriptor.
const DynresHost k_dyn_start = {false, 0, false, 0, 0, 0, {}, {}, -1, 0.0, false, {}, 0, false, 0, 0, 0.0, 0.0,
                                    0.0, 0.0, 0.0, ""};
DynresHost g_dyn = k_dyn_start;

double now_seconds(uint64_t tick, uint64_t frequency) { return frequency ? double(tick) / double(frequency) : 0.0; }

__attribute__((format(printf, 1, 2))) void trace(const char* format, ...)
{
    // Without a trace file every call ends here, so most callers need no test of their own.
    if (g_dyn.trace_fd < 0) return;
    char line[512];
    va_list args;
    va_start(args, format);
    // The result is the length the whole line would have had, which is why the write below is
    // limited: a 600-character line is written as its first 511 bytes.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0) return;
    (void)platform_raw_write(g_dyn.trace_fd, line, std::min(size_t(n), sizeof line - 1));
}

void close_trace()
{
    // May be called repeatedly: the descriptor goes back to -1, so a second call does nothing.
    if (g_dyn.trace_fd >= 0) (void)platform_raw_sync_close(g_dyn.trace_fd);
    g_dyn.trace_fd = -1;
}

// Why this frame is held, and for how long; later rules override earlier ones.
struct FrameVerdict {
    const char* reason;  // "" none
    double hold;
    // Passed on to the governor as the sample's flag. It also exempts the hold from the cost
    // governor's cap.
    bool quiet;
    bool entry_hold;        // the hold is the game entry's
    bool savestate_raised;  // the save-state hold raised the hold
    bool new_view;          // game entry, window resize or state load: the cost governor may descend fast
};

// Call once per frame. It uses up state as it judges: the one-time game entry, the remembered
// window size and the posted state-load hold.
FrameVerdict judge_frame()
{
    const DynresStepLinks& l = *g_links;
    FrameVerdict v{"", 0.0, false, false, false, false};
    if (!l.boot_reached()) {
        v = {"boot", 0.0, true, false, false, false};
    } else if (!g_dyn.mem.entry_seen) {
        // Set even if a rule below replaces the verdict, so the entry is reported for a single
        // frame.
        g_dyn.mem.entry_seen = true;
        v = {"game entry", k_hold_game_entry, false, true, false, true};
    }
    // This rule and the next three replace the whole verdict, which also clears the entry and
    // new-view marks. When several apply, the last one names the reason.
    if (l.accelerating()) v = {"fast-forward", k_hold_quiet, true, false, false, false};
    if (l.no_display()) v = {"FMV or no display", k_hold_quiet, true, false, false, false};
    if (l.overlay_compiling()) v = {"overlay compile", k_hold_quiet, true, false, false, false};
    if (l.resimulating()) v = {"resim", k_hold_quiet, true, false, false, false};
    int w = 0, h = 0;
    l.window_pixels(&w, &h);
    if (g_dyn.mem.window_seen && (w != g_dyn.mem.window_w || h != g_dyn.mem.window_h)) {
        // Only some fields change here, so a quiet mark from an earlier rule survives. The hold is
        // replaced, not raised: a resize on the entry frame turns 5.0 s into 1.0 s.
        v.reason = "window resize";
        v.new_view = true;
        v.hold = k_hold_window_resize;
        v.entry_hold = false;
    }
    g_dyn.mem.window_w = w;
    g_dyn.mem.window_h = h;
    g_dyn.mem.window_seen = true;
    if (g_dyn.savestate_hold > 0.0) {
        v.reason = "savestate load";
        v.new_view = true;
        // Compared before the hold is raised below. A posted 2.0 s against a resize's 1.0 s counts
        // as raised and gives 2.0 s; a posted 0.5 s against the entry's 5.0 s leaves both the hold
        // and its entry mark.
        v.savestate_raised = g_dyn.savestate_hold > v.hold;
        if (v.savestate_raised) v.entry_hold = false;
        v.hold = std::max(v.hold, g_dyn.savestate_hold);
        // Used up here, so one state load holds one step's verdict and not every later one.
        g_dyn.savestate_hold = 0.0;
    }
    return v;
}

// The render thread's running counters: the timing counters, the GPU counters and the
// producer's total wait.
void read_render_counters(uint64_t timing[k_dynres_timing_count], uint64_t gpu[3], uint64_t* producer_wait_ns)
{
    const DynresStepLinks& l = *g_links;
    RenderThreadStats rt{};
    l.timing(timing);
    l.gpu_counters(&gpu[0], &gpu[1], &gpu[2]);
    l.render_thread_stats(&rt);
    *producer_wait_ns = (rt.backpressure_ns + rt.ring_full_ns);
}

// The estimated cost (s) of the frames frame generation showed since the previous sample: the
// render thread's frame timer pauses while it generates, so the cost of the generated frames is
// their count times the measured time per generated frame (of this interval when it measured
// any, else of the run so far).
double generated_frames_cost(StepMemory* m)
{
    uint64_t frames = 0, count = 0, total_ns = 0;
    framegen_get_gen_timing(&frames, &count, &total_ns);
    const uint64_t d_frames = frames - m->gen_frames, d_count = count - m->gen_count;
    const uint64_t d_total = total_ns - m->gen_total_ns;
    double per_frame_ns = 0.0;
    if (d_count > 0) {
        per_frame_ns = double(d_total) / double(d_count);
    } else if (count > 0) {
        per_frame_ns = double(total_ns) / double(count);
    }
    m->gen_frames = frames;
    m->gen_count = count;
    m->gen_total_ns = total_ns;
    return double(d_frames) * per_frame_ns * 1e-9;
}

// The render thread started or stopped: the governor of the new mode takes over from the
// current level, forced again when a level is configured.
void follow_render_thread(FrameVerdict* v)
{
    const DynresStepLinks& l = *g_links;
    const bool on = l.render_thread_on();
    if (on == g_dyn.cost_in_charge) return;
    l.set_render_thread_mode(on ? 1 : 0);
    DynresStatus status{};
    l.status(&status);
    if (on) {
        // The render thread's counters count from here.
        StepMemory& m = g_dyn.mem;
        // Without these new baselines the first cost sample would also contain all that was
        // counted while the load governor was in charge.
        read_render_counters(m.timing, m.gpu, &m.producer_wait_ns);
        framegen_get_gen_timing(&m.gen_frames, &m.gen_count, &m.gen_total_ns);
        m.win_frames = m.win_gpu_frames = 0;
        m.win_cpu_ns = m.win_gpu_ns = 0.0;
        dynres_cost_governor_init(&g_dyn.cost, nullptr, g_dyn.floor, g_dyn.ceiling, status.level);
        if (g_dyn.forced) dynres_cost_governor_force(&g_dyn.cost, g_dyn.forced);
    } else {
        dynres_load_governor_init(&g_dyn.load, nullptr, g_dyn.floor, g_dyn.ceiling, status.level);
        if (g_dyn.forced) dynres_load_governor_force(&g_dyn.load, g_dyn.forced);
    }
    g_dyn.cost_in_charge = on;
    // A reason found by judge_frame is kept; the switch is named only when there is none.
    if (!*v->reason) v->reason = on ? "render thread started" : "render thread stopped";
    v->hold = std::max(v->hold, k_hold_render_thread);
}

// Per-frame deltas of the timing counters, in seconds.
struct FrameDeltas {
    double period, interval, pacer_wait, level_change, present_path;
};

// Turns the render thread's counter deltas into one sample, steps the governor and returns the
// level it wants. previous_level is the level in force before this step, used to recognise a
// descent.
int step_cost_governor(double now, const FrameVerdict& v, const FrameDeltas& d, int previous_level)
{
    const DynresStepLinks& l = *g_links;
    StepMemory& m = g_dyn.mem;
    double hold = v.hold;
    // Quiet frames keep their full hold. A resize has cleared the entry mark, so its hold is not
    // capped either.
    if (!v.quiet && (v.entry_hold || v.savestate_raised)) hold = std::min(hold, k_cost_entry_hold_cap);
    if (v.new_view) dynres_cost_governor_arm_descent(&g_dyn.cost);
    if (hold > 0.0) dynres_cost_governor_hold(&g_dyn.cost, now, hold);

    uint64_t timing[k_dynres_timing_count], gpu[3], producer_wait_ns = 0;
    read_render_counters(timing, gpu, &producer_wait_ns);
    const uint64_t frames = timing[k_dynres_timing_frames] - m.timing[k_dynres_timing_frames];
    // Added to the timer's cost below, and also handed over separately in the sample.
    const double generation_s = generated_frames_cost(&m);
    const double cost_s =
        double(timing[k_dynres_timing_cost_ns] - m.timing[k_dynres_timing_cost_ns]) * 1e-9 + generation_s;
    const double backpressure = double(producer_wait_ns - m.producer_wait_ns) * 1e-9;
    // These sums serve only the figures and the trace; the governor is given the per-frame values.
    m.win_frames += frames;
    m.win_cpu_ns += double(timing[k_dynres_timing_cpu_ns] - m.timing[k_dynres_timing_cpu_ns]);
    m.win_gpu_ns += double(gpu[0] - m.gpu[0]);
    m.win_gpu_frames += gpu[1] - m.gpu[1];
    // The baselines move only after every delta above has been taken from them.
    std::memcpy(m.timing, timing, sizeof timing);
    std::memcpy(m.gpu, gpu, sizeof gpu);
    m.producer_wait_ns = producer_wait_ns;

    const DynresCostSample sample{d.period,    d.interval,         int32_t(frames), cost_s,
                                  backpressure, v.quiet ? 1 : 0, generation_s};
    const int level = dynres_cost_governor_step(&g_dyn.cost, now, &sample);
    // Frame generation stands back while the governor frees time for the real frames.
    if (level < previous_level) {
        // A descent takes precedence over the over-budget case, so at most one of the two notices
        // is posted per step. Frame generation gets the same kind and duration as the notice.
        l.post_notice(0, 0.25);
        framegen_request_hold(0, 0.25);
    } else if (dynres_cost_governor_over_budget(&g_dyn.cost)) {
        l.post_notice(1, 0.1);
        framegen_request_hold(1, 0.1);
    }
    if (g_dyn.cost.windows != m.cost_windows) {
        m.cost_windows = g_dyn.cost.windows;
        // Average per frame: 120,000,000 ns over 30 frames gives 4.0 ms. A window without frames
        // gives 0 instead of a division by zero.
        const double cpu_ms = m.win_frames ? m.win_cpu_ns / double(m.win_frames) * 1e-6 : 0.0;
        const double gpu_ms = m.win_gpu_frames ? m.win_gpu_ns / double(m.win_gpu_frames) * 1e-6 : 0.0;
        g_dyn.window_cpu_ms = cpu_ms;
        g_dyn.window_gpu_ms = gpu_ms;
        if (g_dyn.trace_fd >= 0) {
            if (!g_dyn.cost_header_written) trace("%s", k_cost_csv_header);
            g_dyn.cost_header_written = true;
            const DynresCostGovernor& c = g_dyn.cost;
            trace("%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - g_dyn.trace_start, level, c.load, c.bp_share,
                  c.guest_hz, cpu_ms, gpu_ms, c.guest_bound, dynres_cost_governor_decision(&c, now));
        }
    }
    // A window that ended, or one the governor dropped (holds, gaps), starts the sums over.
    if (g_dyn.cost.win_guest_frames == 0) {
        // Has to follow the block above, which still reads the sums of the window that has just
        // ended.
        m.win_frames = m.win_gpu_frames = 0;
        m.win_cpu_ns = m.win_gpu_ns = 0.0;
    }
    return level;
}

// The load governor's counterpart, for running without the render thread: load is the time the
// frame was really busy, found by subtraction.
int step_load_governor(double now, const FrameVerdict& v, const FrameDeltas& d)
{
    if (v.hold > 0.0) dynres_load_governor_hold(&g_dyn.load, now, v.hold);
    // Waiting, presenting and changing the level are not load that depends on the level. An
    // interval of 16.7 ms with 6.0 ms of pacing, 1.7 ms of presenting and no level change leaves
    // 8.0 ms... of pacing and presenting together 7.7 ms, so 9.0 ms busy.
    const double busy = d.interval - d.pacer_wait - d.level_change - d.present_path;
    const DynresLoadSample sample{d.period, d.interval, busy, v.quiet ? 1 : 0};
    const int level = dynres_load_governor_step(&g_dyn.load, now, &sample);
    const DynresLoadGovernor& g = g_dyn.load;
    // One trace row per finished window, not per frame.
    if (g.windows != g_dyn.mem.load_windows) {
        g_dyn.mem.load_windows = g.windows;
        trace("%.3f,%d,%.3f,%d,%.2f,%s\n", now - g_dyn.trace_start, level, g.load, g.late, g.vblank_hz,
              dynres_load_governor_decision(&g, now));
    }
    return level;
}

// Leaves the render-thread baselines alone; step_cost_governor moves those itself.
void remember_frame(uint64_t tick, const uint64_t counters[k_dynres_counter_count], uint64_t pacer_wait)
{
    g_dyn.mem.tick = tick;
    std::memcpy(g_dyn.mem.counters, counters, sizeof g_dyn.mem.counters);
    g_dyn.mem.pacer_wait = pacer_wait;
}
} // namespace

// Only the pointer is kept, so the table must outlive its use. Null goes back to the system's own
// links.
void host_dynres_set_links(const DynresStepLinks* links) { g_links = links ? links : &k_system_links; }
const DynresStepLinks* host_dynres_links() { return g_links; }

int host_dynres_floor(int target_lines, int guest_lines, int max_level)
{
    if (guest_lines <= 0) guest_lines = 240;
    if (target_lines < 2 || target_lines <= guest_lines) return 1;
    // Rounds up, so that the floor reaches at least the target where the maximum allows: with 240
    // guest lines a target of 480 gives 2 and 500 gives 3. A target of 1080 gives 5, or 4 when
    // max_level is 4.
    const int levels = (target_lines + guest_lines - 1) / guest_lines;
    return std::max(1, std::min(levels, max_level));
}

// Can be run again: it starts from a reset, which also closes an earlier trace. Returns whether
// host_dynres_step will have work to do.
bool host_dynres_setup_with(const DynresSetupInputs& in)
{
    const DynresStepLinks& l = *g_links;
    host_dynres_reset();
    // Stored before the early returns, so host_dynres_figures reports the request even when the
    // feature stays off.
    g_dyn.requested = in.requested ? 1 : 0;
    if (!l.opengl_active()) return false;
    const int max = l.max_level();
    if (max <= 1) {
        if (in.requested)
            std::printf("korvinale: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return false;
    }
    const int guest_lines = in.guest_lines > 0 ? in.guest_lines : 240;
    // Without a configured target the display's height decides the floor.
    const int target = in.target_lines > 0 ? in.target_lines : in.display_height;
    const int floor = host_dynres_floor(target, guest_lines, max);
    // Both governors are prepared, starting at the highest level, because either may be in charge
    // later.
    dynres_load_governor_init(&g_dyn.load, nullptr, floor, max, max);
    dynres_cost_governor_init(&g_dyn.cost, nullptr, floor, max, max);
    g_dyn.floor = g_dyn.load.floor;
    g_dyn.ceiling = g_dyn.load.ceiling;
    // With equal bounds there is nothing to choose: a 1440-line target over 240 guest lines needs
    // level 6, which is inert if 6 is also the maximum.
    g_dyn.enabled = g_dyn.floor < g_dyn.ceiling;
    if (in.force_level > 0) {
        // A forced level makes the step run even when the range is inert.
        g_dyn.enabled = true;
        g_dyn.forced = in.force_level;
        const int level = dynres_load_governor_force(&g_dyn.load, in.force_level);
        dynres_cost_governor_force(&g_dyn.cost, in.force_level);
        l.set_level(level);
    }
    if (in.trace_path && *in.trace_path) {
        g_dyn.trace_fd = platform_raw_create(in.trace_path);
        if (g_dyn.trace_fd < 0)
            std::fprintf(stderr, "korvinale: dynamic resolution trace %s could not be opened\n", in.trace_path);
        trace("%s", k_csv_header);
    }
    g_dyn.trace_start = now_seconds(l.counter(), l.frequency());
    std::printf("korvinale: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                g_dyn.floor < g_dyn.ceiling ? "on" : "inert (floor = ceiling)", g_dyn.floor, g_dyn.ceiling,
                g_dyn.floor * guest_lines, g_dyn.ceiling * guest_lines);
    std::fflush(stdout);
    return g_dyn.enabled;
}

void host_dynres_setup()
{
    DynresSetupInputs in{};
    const VideoStartupState& v = g_video_startup;
    // A negative override leaves the choice to the settings; 1 turns the feature on and other
    // non-negative values turn it off.
    in.requested = v.dynres_override >= 0 ? v.dynres_override == 1 : g_host_settings.dynamic_resolution;
    // The first configured line count: the user's, a start-up override, the mod's, the game's.
    int target = v.dynres_min_override;
    // Zero means not set and passes the choice on to the next source.
    if (!target) target = mod_policy_resolution_lines();
    if (!target) target = g_host_settings.dynamic_resolution_min;
    in.target_lines = target;
    in.guest_lines = g_host_settings.resolution_reference_lines;
    in.display_height = app_display_height_px(nullptr);
    const char* force = platform_env_get("PSX_DYNRES_FORCE");
    // Text that does not start with a number converts to 0, which means no forced level.
    in.force_level = force ? std::atoi(force) : 0;
    in.trace_path = platform_env_get("PSX_DYNRES_TRACE");
    // The OpenGL renderer builds its level-change resources now; its ceiling is then the
    // highest level the governors may choose.
    if (sys_opengl_active()) set_dynamic_resolution(in.requested ? 1 : 0);
    host_dynres_setup_with(in);
}

// Called once per frame. It measures the interval since the previous call, lets the governor in
// charge judge it and applies the chosen level last.
void host_dynres_step()
{
    const DynresStepLinks& l = *g_links;
    if (!g_dyn.enabled || !l.opengl_active()) return;
    StepMemory& m = g_dyn.mem;
    // 1. The clock and the present path's counters.
    const uint64_t tick = l.counter(), freq = l.frequency();
    uint64_t counters[k_dynres_counter_count];
    l.frame_counters(counters);
    const uint64_t pacer_wait = l.pacer_wait_total();
    if (!m.primed) {
        m.primed = true;
        // Returns before judge_frame, so the game entry is not used up on a frame that has no
        // measurements.
        remember_frame(tick, counters, pacer_wait);
        return;
    }
    const double now = now_seconds(tick, freq);
    // 2. This frame's times.
    const double to_s = freq ? 1.0 / double(freq) : 0.0;
    FrameDeltas d{};
    d.period = l.guest_period_ms() / 1000.0;
    d.interval = double(tick - m.tick) * to_s;
    uint64_t delta[k_dynres_counter_count];
    for (int i = 0; i < k_dynres_counter_count; ++i) delta[i] = counters[i] - m.counters[i];
    const uint64_t presents = delta[k_dynres_counter_presents];
    // One present's average share is left out: 3 presents taking 6 ms together count as 4 ms, and
    // a single present counts as 0.
    const double present_work =
        presents >= 2 ? double(delta[k_dynres_counter_present]) * double(presents - 1) / double(presents) : 0.0;
    // In an interval beyond the late limit and without pass time, the swap is not subtracted and
    // so remains part of the busy time.
    const bool swap_counts = delta[k_dynres_counter_pass] > 0 ||
                             d.interval <= d.period * g_dyn.load.tuning.late_factor;
    const double swap = swap_counts ? double(delta[k_dynres_counter_swap]) : 0.0;
    d.present_path = (double(delta[k_dynres_counter_pacer]) + double(delta[k_dynres_counter_pass]) + present_work +
                      swap) * to_s;
    d.pacer_wait = double(pacer_wait - m.pacer_wait) * to_s;
    d.level_change = double(g_dyn.change_ticks) * to_s;
    // Cleared once charged to this interval, so the next one does not subtract it again.
    g_dyn.change_ticks = 0;
    // 3. The level change of the previous frame.
    if (g_dyn.changed) {
        g_dyn.changed = false;
        // This is the interval in which the change took place, as the level is applied at the end
        // of the previous step.
        g_dyn.change_interval_ms = d.interval * 1000.0;
        trace("%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - g_dyn.trace_start, g_dyn.change_to,
              g_dyn.change_from, g_dyn.change_to, g_dyn.change_ms, d.interval * 1000.0);
    }
    // 4. Holds.
    FrameVerdict v = judge_frame();
    // Comes after judge_frame so that its reasons take precedence, and before the status is read
    // for the comparison of levels.
    follow_render_thread(&v);
    DynresStatus status{};
    l.status(&status);
    // 5 and 6. The governor in charge.
    const int level = g_dyn.cost_in_charge ? step_cost_governor(now, v, d, status.level) : step_load_governor(now, v, d);
    // 7. The text the debug tools show.
    const double hold_left = g_dyn.cost_in_charge ? dynres_cost_governor_hold_left(&g_dyn.cost, now)
                                                  : dynres_load_governor_hold_left(&g_dyn.load, now);
    if (*v.reason) {
        // The text outlives its frame: on later frames without a reason it stays until the
        // governor's hold has run out.
        g_dyn.decision = v.reason;
    } else if (hold_left <= 0.0) {
        g_dyn.decision = "";
    }
    // Done before the level is applied, so the time of a change falls into the next interval,
    // where change_ticks takes it out again.
    remember_frame(tick, counters, pacer_wait);
    // 8. The level.
    host_dynres_apply_level(level);
}

void host_dynres_apply_level(int level)
{
    const DynresStepLinks& l = *g_links;
    DynresStatus status{};
    l.status(&status);
    // Keeps an unchanged level from being timed and reported as a change.
    if (status.level == level) return;
    const uint64_t t0 = l.counter();
    const bool changed = l.set_level(level);
    const uint64_t t1 = l.counter();
    // A change the renderer did not make leaves no trace in the figures or the step cost.
    if (!changed) return;
    const uint64_t freq = l.frequency();
    const double seconds = freq ? double(t1 - t0) / double(freq) : 0.0;
    dynres_load_governor_note_step_cost(&g_dyn.load, seconds);
    // Added up, since host_dynres_force can change the level between two steps; the from and to
    // fields describe the latest change only.
    g_dyn.change_ticks += t1 - t0;
    g_dyn.change_from = status.level;
    g_dyn.change_to = level;
    g_dyn.change_ms = seconds * 1000.0;
    g_dyn.changed = true;
}

// Returns the level the governor in charge settled on, which is the one applied, or -1 while the
// feature is not running.
int host_dynres_force(int level)
{
    if (!g_dyn.enabled) return -1;
    const int applied = g_dyn.cost_in_charge ? dynres_cost_governor_force(&g_dyn.cost, level)
                                             : dynres_load_governor_force(&g_dyn.load, level);
    host_dynres_apply_level(applied);
    return applied;
}

// Requests before the next step do not add up; the longest wins, so 2.0 s followed by 1.0 s stays
// 2.0 s.
void host_dynres_request_hold(double seconds) { g_dyn.savestate_hold = std::max(g_dyn.savestate_hold, seconds); }
const char* host_dynres_decision() { return g_dyn.decision; }
bool host_dynres_enabled() { return g_dyn.enabled; }
// Points into the live state: a later step, set-up or reset changes what the caller sees through
// it.
const DynresLoadGovernor* host_dynres_load_governor() { return &g_dyn.load; }
const DynresCostGovernor* host_dynres_cost_governor() { return &g_dyn.cost; }
bool host_dynres_cost_in_charge() { return g_dyn.cost_in_charge; }

DynresHostFigures host_dynres_figures()
{
    // The time comes from the same clock as the steps' own, so it can be compared with times the
    // governors were given; it is 0 when the feature is off.
    const DynresStepLinks& l = *g_links;
    return DynresHostFigures{g_dyn.enabled,
                             g_dyn.requested,
                             g_dyn.cost_in_charge,
                             g_dyn.enabled ? now_seconds(l.counter(), l.frequency()) : 0.0,
                             g_dyn.change_interval_ms,
                             g_dyn.window_cpu_ms,
                             g_dyn.window_gpu_ms};
}

int host_dynres_floor_level()
{
    // 0 lies below every real level, as host_dynres_floor gives at least 1.
    if (!g_dyn.enabled) return 0;
    return g_dyn.cost_in_charge ? g_dyn.cost.floor : g_dyn.load.floor;
}

void host_dynres_reset()
{
    // Must come before the assignment, which overwrites the descriptor and would leave the file
    // open.
    close_trace();
    g_dyn = k_dyn_start;
    // Leaves both governors initialised with the single level 1 instead of zeroed, so the
    // accessors have a valid range to show. The links stay as they were set.
    dynres_load_governor_init(&g_dyn.load, nullptr, 1, 1, 1);
    dynres_cost_governor_init(&g_dyn.cost, nullptr, 1, 1, 1);
}
