// Frame reports, runtime diagnostics, stalled presentation, input hold and the post-load
// probe (see frame_reports.h).
#include "app/frame_reports.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/cli.h"
#include "app/dynres_step.h"
#include "app/frame_pump.h"
#include "app/hooks.h"
#include "app/host_hooks.h"
#include "core/slice_diag.h"
#include "core/vblank.h"
#include "devices/audio_host.h"
#include "devices/spu_taps.h"
#include "gpu/gpu_diag.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/osd.h"
#include "overlay/overlay.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fiber.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/dynres.h"
#include "present/dynres_governor.h"
#include "present/frame_pacing.h"
#include "present/framegen.h"
#include "present/present.h"
#include "render_gl/render_gl.h"
#include "state/state.h"

namespace {

// Used when PSX_RUNTIME_PERF_DIAG_MS is unset, empty or not a number.
constexpr uint32_t k_perf_default_ms = 5000;

// Baselines of the previous report line. The counters they mirror only accumulate, so each line
// prints the difference from here and then moves the baseline; start_ms stays put because
// elapsed_ms and the average count from it.
struct FrameReport {
    int32_t period_ms = -1;  // -1 unread, 0 off
    uint64_t start_ms = 0, last_ms = 0;
    uint64_t last_frames = 0, last_counter = 0, last_pacer = 0;
    uint64_t last_render_wait_ns = 0, last_render_busy_ns = 0;  // the render thread's counters
    uint64_t last_generated = 0, last_real = 0;                   // frame generation's frames
};
// A default-constructed value has period_ms -1, which makes the next step read the environment
// again.
FrameReport g_report;

// Holds three separate baselines: end_stamp for guest work, bench_base for the one-shot window and
// cadence_base for the repeating line. The work accumulators are not cleared between lines; both
// outputs subtract snapshots, so they can overlap without disturbing each other.
struct PerfDiag {
    int on = -1;  // -1 unread
    uint32_t interval_ms = k_perf_default_ms;
    uint64_t frequency = 1;
    // Tick accumulators: guest work between pumps, pacer waits, autocapture, provider poll.
    uint64_t work[k_perf_work_count] = {};
    // Pacer ticks at the end of the last pump; 0 until one has been stamped, so that nothing is
    // counted before it.
    uint64_t end_stamp = 0;
    // Armed means the window text parsed, started means its first frame was seen, done means its
    // line was printed; done keeps it to a single line per run.
    bool bench_armed = false, bench_started = false, bench_done = false;
    uint64_t bench_start = 0, bench_end = 0, bench_cpu_ns = 0;
    PerfSnapshot bench_base{};
    bool have_cadence = false;
    PerfSnapshot cadence_base{};
};
// The functions that add time test on == 1, so neither the unread state (-1) nor off (0)
// accumulates anything.
PerfDiag g_perf;

struct FpsTelemetry {
    bool started = false;
    std::string base_title;  // the window's title before the readout
    uint64_t last_counter = 0, last_frames = 0;
};
FpsTelemetry g_fps;

// Raw pacer ticks, added up whether or not diagnostics are on, because the frame report derives
// emu_busy from them under its own switch.
uint64_t g_pacer_wait_total = 0;

// A zero frequency counts as 1 to keep the division defined. Example: 5000 ticks at 1000000 ticks
// per second give 5.0 ms.
double ticks_ms(uint64_t ticks, uint64_t frequency) { return double(ticks) * 1000.0 / double(frequency ? frequency : 1); }

// Runs at the first diagnostics step, while on is still -1. It replaces the whole state, so all
// accumulators and baselines start from zero together with the switch.
void perf_diag_init()
{
    g_perf = PerfDiag{};
    g_perf.on = platform_env_switch_now("PSX_RUNTIME_PERF_DIAG", ENV_ON_WHEN_SET) ? 1 : 0;
    if (!g_perf.on) return;
    g_perf.frequency = pacer_frequency_or_one();
    const char* ms = platform_env_get("PSX_RUNTIME_PERF_DIAG_MS");
    // An empty value keeps the default without a message. Numbers outside the range are clamped by
    // the parser and count as valid, so only text that is not a plain number gets the warning.
    if (ms && *ms && !perf_diag_interval_from(ms, &g_perf.interval_ms)) {
        std::fprintf(stderr, "korvinale: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
        g_perf.interval_ms = k_perf_default_ms;
    }
    const char* window = platform_env_get("PSX_BENCH_WINDOW");
    if (window && *window) {
        g_perf.bench_armed = bench_window_from(window, &g_perf.bench_start, &g_perf.bench_end);
        if (!g_perf.bench_armed)
            std::fprintf(stderr,
                         "korvinale: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                         window);
    }
    std::printf("korvinale: runtime perf diagnostics enabled: interval=%u ms", g_perf.interval_ms);
    if (g_perf.bench_armed)
        std::printf(", bench=%llu:%llu", (unsigned long long)g_perf.bench_start, (unsigned long long)g_perf.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

// What the diagnostics print as deltas, taken now.
PerfSnapshot perf_snapshot(uint64_t now)
{
    PerfSnapshot p{};
    p.counter = now;
    p.frame = host_frame_count;
    // Running totals are copied, not taken, so a benchmark snapshot does not shorten the totals
    // seen by the cadence line.
    for (int i = 0; i < k_perf_work_count; ++i) p.work[i] = g_perf.work[i];
    SliceDiag slice;
    slice_diag(&slice);
    p.dirty_insns = slice.dirty_insns;
    overlay_loader_counters(nullptr, &p.loads, &p.invalidations, &p.revalidations, &p.unregistered, &p.native,
                            &p.interp, &p.stale, nullptr, nullptr, nullptr);
    overlay_native_owner_counters(&p.hot_owner, &p.activations);
    overlay_shadow_counters(&p.shadow, &p.divergences, &p.first_divergence);
    overlay_load_time_counters(&p.load_total_us, &p.load_max_us, &p.load_last_us);
    overlay_autocapture_counters(nullptr, &p.capture_triggers, &p.last_dispatch_delta);
    p.capture_overlays = overlay_capture_seed_count();
    AudioTapStats taps;
    audio_get_tap_stats(&taps);
    p.spu_frames = taps.frames[AUDIO_TAP_SPU_OUT];
    host_audio_stats(&p.audio_fill_ms, nullptr, &p.underruns, &p.overflows, &p.correction, nullptr, nullptr);
    gl_upload_stats(&p.gl);
    return p;
}

// The order matters: guest time since the last pump is added first, so that the snapshots taken
// below for the benchmark and the cadence include it.
void perf_diag_step()
{
    if (g_perf.on < 0) perf_diag_init();
    if (!g_perf.on) return;
    const uint64_t now = pacer_now();
    // The time between the end of the previous pump and this step counts as guest work. The
    // comparison keeps a clock that did not advance from wrapping the unsigned difference into a
    // huge value.
    if (g_perf.end_stamp && now > g_perf.end_stamp) g_perf.work[k_perf_guest] += now - g_perf.end_stamp;
    const uint64_t frame = host_frame_count;
    if (g_perf.bench_armed && !g_perf.bench_done) {
        // Both ends match on the exact frame number. If the start frame never passes through here,
        // started stays false and the end frame prints nothing. Example: 100:400 takes its base at
        // frame 100 and prints at frame 400 with frames=300.
        if (frame == g_perf.bench_start) {
            g_perf.bench_started = true;
            g_perf.bench_base = perf_snapshot(now);
            g_perf.bench_cpu_ns = platform_process_cpu_ns();
        } else if (frame == g_perf.bench_end && g_perf.bench_started) {
            char line[1024];
            perf_bench_format(line, sizeof line, g_perf.bench_base, perf_snapshot(now), g_perf.frequency,
                              double(platform_process_cpu_ns() - g_perf.bench_cpu_ns) / 1e6);
            std::fputs(line, stdout);
            std::fflush(stdout);
            g_perf.bench_done = true;
        }
    }
    // Converts the interval to pacer ticks: 5000 ms at 10000000 ticks per second is 50000000
    // ticks.
    const uint64_t interval_ticks = uint64_t(double(g_perf.interval_ms) / 1000.0 * double(g_perf.frequency));
    // Without a baseline the first call falls through, stores one and prints nothing, so the first
    // line comes one interval later.
    if (g_perf.have_cadence && now - g_perf.cadence_base.counter < interval_ticks) return;
    const PerfSnapshot snap = perf_snapshot(now);
    if (g_perf.have_cadence) {
        char line[1536];
        perf_cadence_format(line, sizeof line, g_perf.cadence_base, snap, g_perf.frequency);
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    g_perf.have_cadence = true;
    // The snapshot just printed becomes the next baseline, so consecutive lines join without a gap
    // or an overlap. Taking a fresh one here would lose whatever happened while printing.
    g_perf.cadence_base = snap;
}

void frame_report_step()
{
    // The first call reads the switch and takes every baseline at the same moment, so the first
    // line covers one period and not the time since program start. An off result is stored as 0,
    // so the environment is not read again until a reset.
    if (g_report.period_ms < 0) {
        const char* v = platform_env_get("PSX_FRAME_REPORT_MS");
        g_report.period_ms = frame_report_period_from(v);
        g_report.start_ms = g_report.last_ms = platform_time_ms();
        g_report.last_frames = host_frame_count;
        g_report.last_counter = pacer_now();
        g_report.last_pacer = g_pacer_wait_total;
        RenderThreadStats rt{};
        glrt_stats_snapshot(&rt);
        // Both kinds of waiting on the render thread are summed, here and below in the same way;
        // the two sums must stay alike or their difference means nothing.
        g_report.last_render_wait_ns = (rt.backpressure_ns + rt.ring_full_ns);
        g_report.last_render_busy_ns = rt.render_busy_ns;
        framegen_get_frame_counts(&g_report.last_generated, &g_report.last_real);
        if (g_report.period_ms > 0) std::printf("korvinale: frame report every %d ms\n", g_report.period_ms);
    }
    if (g_report.period_ms <= 0) return;
    const uint64_t now_ms = platform_time_ms();
    if (now_ms - g_report.last_ms < uint64_t(g_report.period_ms)) return;
    const uint64_t counter = pacer_now();
    const uint64_t frequency = pacer_frequency_or_one();
    // Seconds on the pacer clock, the clock of the pacer waits subtracted from it below. The frame
    // rates use the millisecond clock that also decides when a line is due.
    const double elapsed = double(counter - g_report.last_counter) / double(frequency);
    FrameReportLine r{};
    r.frames = host_frame_count;
    r.elapsed_ms = now_ms - g_report.start_ms;
    const double pacer_s = double(g_pacer_wait_total - g_report.last_pacer) / double(frequency);
    // The emulation thread is idle while it paces and while it waits on a full render ring.
    RenderThreadStats rt{};
    glrt_stats_snapshot(&rt);
    const double render_wait_s = double((rt.backpressure_ns + rt.ring_full_ns) - g_report.last_render_wait_ns) * 1e-9;
    // Share of the interval not spent waiting. Example: over 2.0 s with 0.5 s of pacing and 0.1 s
    // of render waits, 100 * (1 - 0.6 / 2.0) gives 70 %.
    r.emu_busy = elapsed > 0.0 ? 100.0 * (1.0 - (pacer_s + render_wait_s) / elapsed) : 0.0;
    // Nanoseconds to seconds to percent: 1000000000 ns busy within 2.0 s is 50 %. It reads 0 while
    // no render thread runs.
    r.render_busy =
        elapsed > 0.0 && rt.running ? double(rt.render_busy_ns - g_report.last_render_busy_ns) * 100.0 * 1e-9 / elapsed : 0.0;
    DynresStatus dynres{};
    dynres_get_status(&dynres);
    r.dynres = dynres.level;
    r.load = host_dynres_cost_governor()->load;  // the render-thread governor's last window
    const double tick_s = double(now_ms - g_report.last_ms) / 1000.0;
    // Example: 300 frames in a 5.0 s interval give 60.0.
    r.fps = tick_s > 0.0 ? double(r.frames - g_report.last_frames) / tick_s : 0.0;
    const double run_s = double(now_ms - g_report.start_ms) / 1000.0;
    r.avg_fps = run_s > 0.0 ? double(r.frames) / run_s : 0.0;
    uint64_t generated = 0, real = 0;
    framegen_get_frame_counts(&generated, &real);
    r.gen_fps = elapsed > 0.0 ? double(generated - g_report.last_generated) / elapsed : 0.0;
    r.real_fps = elapsed > 0.0 ? double(real - g_report.last_real) / elapsed : 0.0;
    char line[320];
    frame_report_format(line, sizeof line, r);
    std::fputs(line, stdout);
    std::fflush(stdout);
    // The next period counts from the time of this line and not from when it was due, so a late
    // line moves the later ones instead of causing a burst. All baselines move together, using the
    // values read above rather than fresh ones.
    g_report.last_ms = now_ms;
    g_report.last_frames = r.frames;
    g_report.last_counter = counter;
    g_report.last_pacer = g_pacer_wait_total;
    g_report.last_render_wait_ns = (rt.backpressure_ns + rt.ring_full_ns);
    g_report.last_render_busy_ns = rt.render_busy_ns;
    g_report.last_generated = generated;
    g_report.last_real = real;
}

// The readout's window title and status line (not headless): rate is the display rate, or 0
// when none is known.
void fps_readout_show(double fps, double speed, double rate)
{
    // Without a visible run there is neither a title nor a status text to update; the line on
    // stderr is written by the caller regardless.
    if (g_app_headless) return;
    char status[96];
    if (rate > 0.0) std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, rate);
    else std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
    PlatformWindow* window = g_present_host.window;
    // The window may be missing; the status text is still set then.
    if (window) {
        char title[256];
        fps_title_format(title, sizeof title, g_fps.base_title.c_str(), fps, speed, rate);
        platform_window_set_title(window, title);
    }
    osd_set_status_text(status);
}

void fps_telemetry_step()
{
    // The switch is the event pump's readout: PSX_FPS_TELEMETRY at first, then its hotkey.
    if (!fps_readout_on()) {
        // Clearing started makes the next switch-on open a new measuring window and hand the title
        // over again, so the time spent off does not enter a rate.
        g_fps.started = false;
        return;
    }
    const uint64_t now = pacer_now();
    const uint64_t frequency = pacer_frequency_or_one();
    if (!g_fps.started) {
        g_fps.started = true;
        g_fps.last_counter = now;
        g_fps.last_frames = host_frame_count;
        PlatformWindow* window = g_present_host.window;
        // The title to put back when the readout goes off, handed over each time it comes on
        // (turning it off forgets the one handed over).
        if (window) {
            // Read only while none is stored. Once the readout has run, the window's title may
            // already contain it, and reading it again would make the readout part of the base.
            if (g_fps.base_title.empty()) g_fps.base_title = platform_window_title(window);
            fps_readout_save_title(g_fps.base_title.c_str());
        }
        return;
    }
    // frequency ticks are one second, so this updates at most once a second.
    if (now - g_fps.last_counter < frequency) return;
    const double seconds = double(now - g_fps.last_counter) / double(frequency);
    // Divides by the measured time, which is usually a little over one second because this is only
    // checked at a frame.
    const double fps = double(host_frame_count - g_fps.last_frames) / seconds;
    // Speed relative to the guest's nominal rate: 25 fps on a PAL guest is 0.50x.
    const double speed = fps / (vblank_is_pal() ? 50.0 : 59.94);
    // Only frame interpolation on the OpenGL backend knows a display rate; neither runs here.
    fps_readout_show(fps, speed, 0.0);
    char line[160];
    fps_line_format(line, sizeof line, fps, speed, host_frame_count);
    std::fputs(line, stderr);
    std::fflush(stderr);
    g_fps.last_counter = now;
    g_fps.last_frames = host_frame_count;
}

// ---- stalled presentation and present gaps ----
uint64_t g_last_stalled_ms = 0;
// Only the first g_gap_count entries are valid. When the array is full, further gaps are dropped
// instead of overwriting older ones.
uint32_t g_gaps[k_present_gap_capacity];
uint32_t g_gap_count = 0;
// Time of the last sampled picture; 0 means there is none to measure from.
uint64_t g_gap_last_ms = 0;

// ---- input hold ----
InputHold g_hold{};

// Keeps when a live picture was last allowed and which simulation tick was last logged.
RollbackCatchup g_catchup = {};

}  // namespace

// ---- rollback catch-up ----

bool rollback_catchup_due(RollbackCatchup* state, uint32_t remainder, uint64_t now_ms)
{
    // A remainder of 24 or less never asks for a live picture and leaves the timer untouched.
    // Above that, one is allowed every 150 ms: after one at 1000 the next is possible at 1150. A
    // time of 0 is stored as 1, since 0 means no earlier one.
    if (remainder <= 24) return false;
    if (state->last_live_ms != 0 && now_ms - state->last_live_ms < 150) return false;
    state->last_live_ms = now_ms ? now_ms : 1;
    return true;
}

// Returns true whenever a live picture is due; the tick comparison limits only the log, so a
// simulation stuck on one tick does not repeat the same line.
bool host_rollback_catchup_live(uint32_t remainder)
{
    if (!rollback_catchup_due(&g_catchup, remainder, platform_time_ms())) return false;
    const uint32_t tick = netplay_sim_tick();
    if (tick != g_catchup.last_tick) {
        g_catchup.last_tick = tick;
        std::fprintf(stderr, "korvinale: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remainder, tick,
                     netplay_engine_catchup_target());
        std::fflush(stderr);
    }
    return true;
}

// Returns 0, which is off, for null, empty, non-numeric, overflowing or below-1 input. Text after
// the number is ignored, so "500ms" gives 500; perf_diag_interval_from rejects such a suffix.
int32_t frame_report_period_from(const char* text)
{
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || v < 1 || v > INT32_MAX) return 0;
    return int32_t(v);
}

// Like the other formatters, returns what snprintf returns: the length the full line needs, which
// can exceed size when the line was cut.
int frame_report_format(char* buf, size_t size, const FrameReportLine& r)
{
    return std::snprintf(buf, size,
                         "korvinale: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                         "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                         (unsigned long long)r.frames, (unsigned long long)r.elapsed_ms, r.fps, r.avg_fps, r.emu_busy,
                         r.render_busy, r.dynres, r.load, r.gen_fps, r.real_fps);
}

// The output holds the default before any parsing, so it is usable even when this returns false.
// Examples: "100" gives 250, "900000" gives 600000, "2s" and an empty string fail.
bool perf_diag_interval_from(const char* text, uint32_t* out_ms)
{
    *out_ms = k_perf_default_ms;
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0) return false;
    // A number too large for long is still a number: it goes to the nearer limit instead of being
    // refused.
    if (errno == ERANGE) v = v < 0 ? 250 : 600000;
    *out_ms = uint32_t(v < 250 ? 250 : v > 600000 ? 600000 : v);
    return true;
}

// Expects start:end with nothing after it. The outputs are written only on success, so a failed
// parse leaves the caller's values alone.
bool bench_window_from(const char* text, uint64_t* start, uint64_t* end)
{
    if (!text) return false;
    char* p = nullptr;
    errno = 0;
    const unsigned long long a = std::strtoull(text, &p, 10);
    if (p == text || *p != ':' || errno != 0) return false;
    const char* b_text = p + 1;
    const unsigned long long b = std::strtoull(b_text, &p, 10);
    // strtoull accepts a minus sign and wraps the value to a large positive one, hence the check
    // on the first character of each part. errno was cleared once, so it covers both conversions
    // here.
    if (p == b_text || *p != 0 || errno != 0 || *text == '-' || *b_text == '-') return false;
    // "100:400" passes; "0:10" and "5:5" do not.
    if (a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// Without a known display rate (0 or below) the display part is left out rather than shown as
// zero.
int fps_title_format(char* buf, size_t size, const char* base, double fps, double speed, double rate)
{
    if (rate > 0.0) return std::snprintf(buf, size, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base, fps, speed, rate);
    return std::snprintf(buf, size, "%s  [Game %.0f fps %.2fx]", base, fps, speed);
}

int fps_line_format(char* buf, size_t size, double fps, double speed, uint64_t frames)
{
    return std::snprintf(buf, size, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                         (unsigned long long)frames);
}

// Prints b minus a for the accumulated values. last_dispatch_delta is shown as b holds it, and
// cpu_ms arrives already subtracted. The arguments must follow the order of the format string
// exactly, casts included, as varargs are not converted to match.
int perf_bench_format(char* buf, size_t size, const PerfSnapshot& a, const PerfSnapshot& b, uint64_t frequency,
                      double cpu_ms)
{
    using ull = unsigned long long;
    const uint64_t f = frequency ? frequency : 1;
    return std::snprintf(
        buf, size,
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
        "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
        "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
        "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu "
        "cpu_ms=%.3f\n",
        ull(a.frame), ull(b.frame), ull(b.frame - a.frame), ticks_ms(b.counter - a.counter, f),
        ticks_ms(b.work[k_perf_guest] - a.work[k_perf_guest], f), ticks_ms(b.work[k_perf_pacer] - a.work[k_perf_pacer], f),
        ticks_ms(b.work[k_perf_autocapture] - a.work[k_perf_autocapture], f),
        ticks_ms(b.work[k_perf_provider_poll] - a.work[k_perf_provider_poll], f), ull(b.dirty_insns - a.dirty_insns),
        ull(b.dirty_dispatches - a.dirty_dispatches), ull(b.native - a.native), ull(b.interp - a.interp),
        unsigned(b.loads - a.loads), unsigned(b.invalidations - a.invalidations),
        unsigned(b.unregistered - a.unregistered), ull(b.stale - a.stale), unsigned(b.revalidations - a.revalidations),
        unsigned(b.capture_triggers - a.capture_triggers), int(b.capture_overlays - a.capture_overlays),
        ull(b.last_dispatch_delta), cpu_ms);
}

// Mixes three kinds of value: rates per second, plain differences marked with +, and current
// readings of b such as the audio fill, the correction, the hot owner, the first divergence and
// the maximum and last load times.
int perf_cadence_format(char* buf, size_t size, const PerfSnapshot& a, const PerfSnapshot& b, uint64_t frequency)
{
    using ull = unsigned long long;
    const uint64_t f = frequency ? frequency : 1;
    const double seconds = double(b.counter - a.counter) / double(f);
    // With no time between the snapshots this is 0, so the rates print as 0 instead of infinity.
    const double per_s = seconds > 0.0 ? 1.0 / seconds : 0.0;
    // Example: 300 guest frames over 5 s print as 60.00 Hz.
    const auto rate = [per_s](uint64_t from, uint64_t to) { return double(to - from) * per_s; };
    // Milliseconds of work per second of wall time: 2500 ms spent during 5 s gives 500 ms/s, half
    // of the time.
    const auto ms_per_s = [&](int i) { return ticks_ms(b.work[i] - a.work[i], f) * per_s; };
    return std::snprintf(
        buf, size,
        "korvinale: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
        "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work guest=%.1f "
        "pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu "
        "interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
        "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
        "last_dispatch_delta=%llu\n",
        rate(a.frame, b.frame), rate(a.spu_frames, b.spu_frames), b.audio_fill_ms, ull(b.underruns - a.underruns),
        ull(b.overflows - a.overflows), b.correction, rate(a.gl.calls, b.gl.calls), rate(a.gl.rects, b.gl.rects),
        rate(a.gl.pixels, b.gl.pixels) / 1e6, double(b.gl.cpu_ns - a.gl.cpu_ns) / 1e6 * per_s,
        double(b.gl.texture_ns - a.gl.texture_ns) / 1e6 * per_s, double(b.gl.draw_ns - a.gl.draw_ns) / 1e6 * per_s,
        ms_per_s(k_perf_guest), ms_per_s(k_perf_pacer), ms_per_s(k_perf_autocapture), ms_per_s(k_perf_provider_poll),
        rate(a.dirty_insns, b.dirty_insns), rate(a.dirty_dispatches, b.dirty_dispatches), ull(b.native - a.native),
        ull(b.interp - a.interp), b.hot_owner, ull(b.activations - a.activations), ull(b.shadow - a.shadow),
        ull(b.divergences - a.divergences), b.first_divergence, unsigned(b.loads - a.loads),
        unsigned(b.revalidations - a.revalidations), double(b.load_total_us - a.load_total_us) / 1000.0,
        double(b.load_max_us) / 1000.0, double(b.load_last_us) / 1000.0, unsigned(b.capture_triggers - a.capture_triggers),
        int(b.capture_overlays - a.capture_overlays), ull(b.last_dispatch_delta));
}

// Each of the three steps checks its own switch and returns early when off; the stack sample below
// depends on none of them.
void host_frame_reports_step()
{
    frame_report_step();
    perf_diag_step();
    fps_telemetry_step();
    // Stack-usage history: how deep the emulation thread's stack is at the frame pump, every
    // k_stack_sample_stride frames.
    if (host_frame_count % k_stack_sample_stride == 0) {
        uintptr_t low = 0, high = 0;
        char here = 0;
        // The address of a local stands in for the stack pointer. The stack grows downwards, so
        // the distance from its upper bound is the used depth: 65536 bytes are reported as 64. An
        // address not below that bound is reported as 0.
        const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
        if (platform_current_stack_bounds(&low, &high))
            host_stack_sample(uint32_t(host_frame_count), sp < high ? uint32_t((high - sp) / 1024) : 0);
    }
}

// Feeds two readers: the total for the frame report, which counts at all times, and the pacer
// section, which counts only while diagnostics are on.
void host_note_pacer_wait(uint64_t ticks)
{
    g_pacer_wait_total += ticks;
    if (g_perf.on == 1) g_perf.work[k_perf_pacer] += ticks;
}

// Acceleration waits go to the pacer section only. They stay out of g_pacer_wait_total, so they do
// not lower emu_busy in the frame report.
void host_note_accel_wait(uint64_t ticks)
{
    if (g_perf.on == 1) g_perf.work[k_perf_pacer] += ticks;
}

// Runs work exactly once unless it is null. With diagnostics off or a section out of range it
// still runs, only without being timed, so callers need no check of their own.
void host_perf_timed(int section, void (*work)())
{
    if (!work) return;
    if (g_perf.on != 1 || section < 0 || section >= k_perf_work_count) {
        work();
        return;
    }
    const uint64_t start = pacer_now();
    work();
    const uint64_t end = pacer_now();
    if (end > start) g_perf.work[section] += end - start;
}

uint64_t host_pacer_wait_total() { return g_pacer_wait_total; }

// Belongs at the very end of the pump, since perf_diag_step counts everything from this stamp on
// as guest work. Work placed after it would be charged to the guest.
void host_perf_stamp_end_of_pump()
{
    if (g_perf.on == 1) g_perf.end_stamp = pacer_now();
}

// Restarts the measuring window but keeps base_title, so the next step only takes new baselines
// and the time before it does not distort the rate.
void host_fps_window_reset()
{
    g_fps.started = false;
    g_fps.last_counter = 0;
    g_fps.last_frames = 0;
}

// Default values put both switches back to -1, so the next step reads the environment again.
void host_frame_reports_reset()
{
    g_report = FrameReport{};
    g_perf = PerfDiag{};
    g_fps = FpsTelemetry{};
    g_pacer_wait_total = 0;
    g_last_stalled_ms = 0;
    g_hold = InputHold{};
    // Drops the stored gaps only, which is why the time of the last picture is cleared separately
    // after it.
    host_present_gaps_clear();
    g_gap_last_ms = 0;
}

// ---- stalled presentation ----

int32_t stalled_present_interval_ms(double period_ms)
{
    // Rounds to the nearest millisecond: 16.7 becomes 17.2 and then 17. The bound of 1000 comes
    // before the conversion, because converting a double that does not fit an int32_t is
    // undefined.
    const double r = period_ms + 0.5;
    const int32_t ms = r < 0.0 ? 0 : r > 1000.0 ? 1000 : int32_t(r);
    // Keeps the interval within 8..33 ms: a period of 0 gives 8, and 50 gives 33.
    return ms < 8 ? 8 : ms > 33 ? 33 : ms;
}

bool stalled_present_due(uint64_t last_ms, uint64_t now_ms, int32_t interval_ms)
{
    // Zero means nothing was presented yet. A last time ahead of now means the clock went back;
    // presenting at once avoids an unsigned difference that would wrap.
    if (last_ms == 0 || last_ms > now_ms) return true;
    return now_ms - last_ms >= uint64_t(interval_ms);
}

// Returns true only when it has presented a picture. A call that comes too early does nothing, so
// a waiting loop may call it as often as it likes.
bool host_present_while_stalled()
{
    if (g_app_headless) return false;
    const uint64_t now = platform_time_ms();
    if (!stalled_present_due(g_last_stalled_ms, now, stalled_present_interval_ms(host_frame_period_ms()))) return false;
    // The software presentation shows the display area of VRAM, which holds the last
    // picture while the guest draws nothing.
    host_present_frame();
    // Uses the time taken before presenting, the same one stored below, so the gaps do not depend
    // on how long the presentation took.
    host_note_present_gap_at(now, netplay_is_active());
    g_last_stalled_ms = now ? now : 1;
    return true;
}

void host_note_present_gap_at(uint64_t now_ms, bool sampling)
{
    if (!sampling) return;
    // The first picture only sets the time, and a second one in the same millisecond adds no
    // entry. Pictures at 1000, 1016 and 1050 store 16 and 34.
    if (g_gap_last_ms != 0 && g_gap_last_ms < now_ms && g_gap_count < k_present_gap_capacity)
        g_gaps[g_gap_count++] = uint32_t(now_ms - g_gap_last_ms);
    // Moves on even when the array is full, so the first gap stored after a clear starts at the
    // latest picture.
    g_gap_last_ms = now_ms ? now_ms : 1;
}

uint32_t host_present_gap_count() { return g_gap_count; }
uint32_t host_present_gap(uint32_t index) { return index < g_gap_count ? g_gaps[index] : 0; }
// Leaves g_gap_last_ms alone, so the next gap still counts from the last picture before the clear.
void host_present_gaps_clear() { g_gap_count = 0; }

// ---- input hold ----

void input_hold_arm(InputHold* h, uint64_t now_ms)
{
    // Overwrites both deadlines, so arming again restarts the hold in full.
    h->mandatory_until = now_ms + k_input_hold_mandatory_ms;
    h->max_until = now_ms + k_input_hold_max_ms;
}

// With deadlines at 1200 and 3000, the hold is on at 1100 whatever the keys do, at 1500 only while
// keys are held, and off from 3000 even if they still are. The first release seen after 1200
// clears it, so pressing again does not bring it back.
bool input_hold_query(InputHold* h, uint64_t now_ms, bool held)
{
    // A zero max_until means not armed.
    if (h->max_until == 0) return false;
    // Tested first, so that a stuck key cannot hold input back beyond the limit. The signed
    // difference keeps the comparison right if the counter wraps.
    if (int64_t(now_ms - h->max_until) >= 0) {
        *h = InputHold{};
        return false;
    }
    if (int64_t(now_ms - h->mandatory_until) < 0) return true;
    if (held) return true;
    *h = InputHold{};
    return false;
}

void host_post_load_input_hold_arm() { input_hold_arm(&g_hold, platform_time_ms()); }

bool host_post_load_input_hold()
{
    // A dialog closed by the event pump armed its own deadlines (on the host tick clock): they
    // join the run's hold, measured from now on this clock.
    uint64_t first = 0, second = 0;
    host_post_menu_hold_deadlines(&first, &second);
    if (second != 0) {
        // Cleared as soon as they are read, so one dialog joins the hold only once.
        host_post_menu_hold_clear();
        const uint64_t ticks = platform_ticks_ms(), now = platform_time_ms();
        // Carries over the time left, not the deadline itself, because the clocks differ. Example:
        // first 5300 at tick 5000 leaves 300, so at time 900 the deadline is 1200. One already
        // passed leaves 0 instead of wrapping.
        const uint64_t mandatory = now + (first > ticks ? first - ticks : 0);
        const uint64_t max_until = now + (second > ticks ? second - ticks : 0);
        // The later deadline wins for each of the two, so a dialog can lengthen a running hold but
        // not shorten it.
        if (max_until > g_hold.max_until) g_hold.max_until = max_until;
        if (mandatory > g_hold.mandatory_until) g_hold.mandatory_until = mandatory;
    }
    // Returns before asking for the held keys, which matter only while a hold is armed.
    if (g_hold.max_until == 0) return false;
    return input_hold_query(&g_hold, platform_time_ms(), input_hold_keys_held());
}
