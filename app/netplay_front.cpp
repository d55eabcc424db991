// The netplay front's frame: the admission wait, the local pad records, ending a match and
// ending the run (see netplay_front.h). No session runs in this runtime, so netplay_frame_sync
// returns at once; the wait is written against the engine's entry points (netplay_iface.h)
// so that an engine can be put behind them.
#include "app/netplay_front.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cli.h"
#include "app/frame_reports.h"
#include "app/host_bringup.h"
#include "core/run_diag.h"
#include "core/scheduler.h"
#include "debug/dbg_server.h"
#include "diag/watchdog.h"
#include "devices/audio_host.h"
#include "devices/memcard.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "input/controls.h"
#include "input/mouse.h"
#include "mods/mod_input.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "render_gl/render_gl.h"
#include "state/netplay_iface.h"

namespace {

constexpr uint32_t k_boot_mismatch_hold_ms = 3000;
constexpr uint32_t k_barrier_timeout_ms = 90000;
constexpr uint32_t k_waiting_line_ms = 2000;
constexpr int32_t k_key_escape = 27;
constexpr uint16_t k_released = 0xFFFF;

void real_exit(int status) { std::exit(status); }
// Truncated to 32 bits, so the count wraps after about 49.7 days. Unsigned differences stay right
// across the wrap: from 0xFFFFFFF0 to 0x00000010 gives 32 ms.
uint32_t real_ticks() { return uint32_t(platform_ticks_ms()); }
// The cast comes before the multiplication because a 32-bit product would overflow from 4295 ms
// on.
void real_sleep(uint32_t ms) { platform_sleep_ns(uint64_t(ms) * 1000000ull); }

const NetplayFrontCalls k_real_calls = {real_exit, runtime_shutdown, real_ticks, real_sleep};
const NetplayFrontCalls* g_calls = &k_real_calls;

EnvSwitch g_timing_switch{"PSX_NETPLAY_TIMING", ENV_ON_WHEN_SET};
EnvNumber g_admit_limit{"PSX_NET_ADMIT_STALL_MS", ENV_DECIMAL, 20000, INT64_MIN, INT64_MAX};

// Kept between calls of netplay_frame_sync: the desync line already printed, the time the last
// admitted call returned, and the timing sums.
struct Admission {
    bool desync_printed;
    uint64_t last_exit_ns;
    NetplaySyncTiming timing;
};
Admission g_admit = {};

uint32_t admit_limit_ms()
{
    // A value outside 2000 to 600000 is replaced by the default, not clamped: 1500 and 700000 both
    // give 20000.
    const int64_t v = platform_env_number(g_admit_limit);
    return v >= 2000 && v <= 600000 ? uint32_t(v) : 20000u;
}

// The buttons are active low, so all ones means nothing is held; 0x80 centres the stick axes. The
// record is marked valid, unlike the one netplay_sample_pad leaves when a read fails.
NetplayPadRecord released_pad() { return NetplayPadRecord{k_released, {0x80, 0x80, 0x80, 0x80}, 0, 1}; }

// One line of the wait: "sim=%u stall=%s lead=%d".
struct StallView {
    char text[64];
    uint32_t tick;
    int32_t lead;
};

// Does not return, because netplay_exit_with_reason ends the process. The wait loop relies on
// this: of several timeouts due in one pass, the first one tested gives the reason.
void end_with_stall(const char* what, const StallView& s, const char* code)
{
    std::fprintf(stderr, "korvinale: netplay %s timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n", what,
                 s.tick, s.text[0] ? s.text : "?", s.lead);
    netplay_exit_with_reason(code);
}

// Host events during the wait (windowed runs): a close or Escape ends the match.
void drain_host_events()
{
    PlatformEvent ev;
    while (platform_poll_event(&ev)) {
        if (ev.type == PLATFORM_EVENT_QUIT) netplay_exit_with_reason("sdl_window_close");
        if (ev.type == PLATFORM_EVENT_KEY_DOWN && ev.keycode == k_key_escape)
            netplay_exit_with_reason("netplay_barrier_escape");
        if (ev.type == PLATFORM_EVENT_GAMEPAD_ADDED || ev.type == PLATFORM_EVENT_GAMEPAD_REMOVED)
            input_open_controller();
    }
}

}  // namespace

// Only the pointer is kept, so the table must outlive its use. Null puts the real calls back.
void netplay_front_set_calls(const NetplayFrontCalls* calls) { g_calls = calls ? calls : &k_real_calls; }

// Also forgets the two cached environment values, so a changed variable counts from the next read.
void netplay_front_reset()
{
    g_admit = Admission{};
    platform_env_switch_forget(g_timing_switch);
    platform_env_number_forget(g_admit_limit);
}

NetplaySyncTiming netplay_sync_timing() { return g_admit.timing; }

// Holds the caller until the engine admits the next frame or a stop is requested; both return 0,
// so the result does not tell them apart. Each pass polls the engine, tests the reasons to end the
// match, offers the local input and then asks for admission. The reasons that end the match leave
// through netplay_exit_with_reason and never come back here.
int32_t netplay_frame_sync(int32_t input_word)
{
    if (!netplay_is_active()) return 0;
    platform_pump_events();
    platform_discard_quit_events();
    const uint32_t start = g_calls->ticks_ms();
    const bool timing = platform_env_switch(g_timing_switch);
    const uint64_t enter_ns = platform_time_ns();
    // Time spent outside this function since the last admitted call. The first call has no earlier
    // exit to measure from and is left out.
    if (timing && g_admit.last_exit_ns != 0) {
        g_admit.timing.between_ms += double(enter_ns - g_admit.last_exit_ns) / 1e6;
        g_admit.timing.between_count++;
    }
    watchdog_set_suspended(1);
    StallView stall = {"", 0, 0};
    // Starting at the minimum makes the first reported lead count as growth, which starts the
    // stall clock when the link comes up rather than at entry.
    int32_t best_lead = INT32_MIN;
    uint32_t lead_grown = start, last_line = start;
    for (;;) {
        const bool link = netplay_link_up() != 0;
        if (link) {
            netplay_stall_info(stall.text, sizeof stall.text, &stall.tick, &stall.lead);
            // Only a new highest lead restarts the clock. With leads 3, 1, 2, 4, the readings 3
            // and 4 restart it; climbing back from 1 to 2 does not.
            if (stall.lead > best_lead) {
                best_lead = stall.lead;
                lead_grown = g_calls->ticks_ms();
            }
        }
        netplay_poll();
        const uint32_t now = g_calls->ticks_ms();
        if (netplay_peer_disconnected()) netplay_exit_with_reason("netplay_peer_disconnect");
        if (netplay_elapsed_at_least(netplay_engine_boot_mismatch_since(), now, k_boot_mismatch_hold_ms)) {
            std::fprintf(stderr, "korvinale: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby\n",
                         k_boot_mismatch_hold_ms);
            netplay_exit_with_reason("netplay_boot_mismatch");
        }
        if (netplay_shared_load_failed()) netplay_exit_with_reason("netplay_load_failed");
        const bool barrier = netplay_state_barrier_pending() != 0;
        // Counted from entry, not from the start of the barrier or the loss of the link. With the
        // link up and no barrier pending nothing ends here; the admit limit below covers that
        // case.
        if (netplay_elapsed_at_least(start, now, k_barrier_timeout_ms)) {
            if (barrier) end_with_stall("state barrier", stall, "netplay_load_stall");
            if (!link) end_with_stall("link stall", stall, "netplay_link_stall");
        }
        // With the default limit, a lead that last grew at 5000 ms ends the match at 25000 ms. A
        // pending barrier holds this test back, since it has its own, longer limit.
        if (link && !barrier && netplay_elapsed_at_least(lead_grown, now, admit_limit_ms()))
            end_with_stall("admit stall", stall, "netplay_admit_stall");
        if (netplay_elapsed_at_least(last_line, now, k_waiting_line_ms)) {
            last_line = now;
            // The printed wait runs from the last lead growth when linked, else from entry, so it
            // matches the clock of the limit that applies.
            const uint32_t since = link ? lead_grown : start;
            std::fprintf(stderr, "korvinale: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", stall.tick,
                         stall.text[0] ? stall.text : "?", stall.lead, (unsigned long long)(now - since),
                         link ? "" : ", linking");
            if (!link) {
                char status[128];
                netplay_link_status_text(status, sizeof status);
                std::fprintf(stderr, "korvinale: netplay link not up: %s\n", status);
            }
        }
        uint32_t tick = 0, local = 0, remote = 0;
        if (netplay_desync_info(&tick, &local, &remote)) {
            // Printed once per desync; the flag clears at the next admission. The continue skips
            // input and admission for this pass, while the poll and the exit tests above still run
            // every 16 ms or so.
            if (!g_admit.desync_printed) {
                std::printf("korvinale: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick,
                            local, remote);
                std::fflush(stdout);
                g_admit.desync_printed = true;
            }
            g_calls->sleep_ms(16);
            continue;
        }
        if (netplay_wants_local_input()) {
            const NetplayPadRecord rec = netplay_local_pad(input_word);
            netplay_submit_local_input(&rec);
            if (netplay_bisect_spin())
                netplay_start_bisect_log("spin", netplay_sim_tick(), -1, -1, -1, (rec.buttons & 0x0008) ? 0 : 1, 0,
                                         netplay_engine_tip_hold(), netplay_is_resimulating());
        }
        if (netplay_admitted()) {
            g_admit.desync_printed = false;
            const uint64_t exit_ns = platform_time_ns();
            if (timing) {
                g_admit.timing.in_sync_ms += double(exit_ns - enter_ns) / 1e6;
                g_admit.timing.in_sync_count++;
            }
            // Stored even with timing off; only the sums depend on the switch.
            g_admit.last_exit_ns = exit_ns;
            watchdog_set_suspended(0);
            return 0;
        }
        // The watchdog is suspended for the wait itself, where no frame progress is expected, but
        // watches the engine's pump, which could really hang.
        watchdog_set_suspended(0);
        netplay_engine_pump();
        watchdog_set_suspended(1);
        if (!g_app_headless) {
            drain_host_events();
            if (!netplay_bisect_no_gc_update()) platform_pump_events();
        }
        // Leaves without admission, so the last exit time stays that of the previous admitted
        // frame.
        if (exec_stop_requested()) break;
        if (netplay_engine_stalled() && netplay_engine_stall_hold() && !netplay_engine_stall_release())
            host_present_while_stalled();
        g_calls->sleep_ms(1);
    }
    watchdog_set_suspended(0);
    return 0;
}

void netplay_exit_with_reason(const char* code)
{
    // A peer may leave before the mismatch has been held for 3000 ms. The mismatch is then the
    // more useful reason, so it replaces the disconnect.
    if (code && !std::strcmp(code, "netplay_peer_disconnect") && netplay_engine_boot_mismatch_since() != 0)
        code = "netplay_boot_mismatch";
    const char* text = netplay_fault_text(code);
    exec_set_exit_origin(code ? code : "netplay");
    // The swap interval is restored while the window still exists, before anything is shut down.
    if (host_netplay_vsync_suppressed()) {
        host_set_netplay_vsync_suppressed(false);
        host_apply_swap_interval();
    }
    netplay_shutdown();
    if (text) {
        std::fprintf(stderr, "korvinale: %s\n", text);
        std::fflush(stderr);
    }
    g_calls->runtime_shutdown();
    g_calls->exit_process(0);
    std::exit(0);  // an exit hook that returns still ends the program
}

// ---- pads ----

int netplay_sample_pad(int port, NetplayPadRecord* out)
{
    if (!out) return 0;
    // On failure the caller gets a released pad with valid 0, never a half-filled record.
    if (!input_read_pad(port, out, 0, 0)) {
        *out = NetplayPadRecord{k_released, {0x80, 0x80, 0x80, 0x80}, 0, 0};
        return 0;
    }
    out->valid = 1;
    return 1;
}

NetplayPadRecord netplay_local_pad(int32_t input_word)
{
    // Any port other than 1 counts as 0, so port ^ 1 below is always the other of the two.
    const int port = netplay_local_port() == 1 ? 1 : 0;
    NetplayPadRecord r = released_pad();
    if (input_word >= 0) {
        // A word of zero or more replaces the physical pad and keeps its low 16 bits: 0x1FFF7
        // gives 0xFFF7. The sticks stay centred.
        r.buttons = uint16_t(input_word);
    } else if (!g_app_headless) {
        // The other port's pad serves when the local one cannot be read. If both fail, the record
        // is built afresh, because the failed samples left valid at 0.
        if (netplay_sample_pad(port, &r) || netplay_sample_pad(port ^ 1, &r))
            netplay_pad_normalize(&r);
        else
            r = released_pad();
    }
    // A mod's netplay input plug-in rewrites the local pad before the engine shares it, the
    // same way the offline sampler maps a pad transform's answer.
    if (mod_netplay_has_input_plugin()) {
        // Runs for scripted words and headless runs too. When the transform declines, the record
        // stays as it was.
        ModPadSourceFrame source;
        ModPadFrame current, out{};
        mod_input_pad_frames(port, &r, &source, &current);
        if (mod_input_run_pad_transform(uint32_t(port), &source, &current, &out))
            mod_input_apply_pad_frame(&out, false, &r);
    }
    return r;
}

// ---- ending the run ----

namespace {
// The steps both ways of ending a run share, in their order: the audio stream cleared and
// closed, the controllers closed.
void close_audio_and_pads()
{
    // Without an open stream both audio calls are skipped; the controllers are closed either way.
    if (audio_stream_is_open()) {
        audio_stream_clear();
        host_audio_close();
    }
    input_close_controllers();
}
}  // namespace

// Leaves the window, renderer and OpenGL in place; runtime_final_teardown releases those.
void runtime_shutdown()
{
    mouse_release();
    netplay_shutdown();
    rewind_shutdown();
    memcard_flush_all();
    // The overlay capture side ends in order: the compile run, the periodic snapshot write and
    // the preserve queue, then a last snapshot of the whole RAM.
    overlay_autocompile_stop();
    overlay_autocapture_finish_write();
    overlay_autocapture_shutdown_queue();
    overlay_capture_flush_shutdown();
    close_audio_and_pads();
    dbg_server_stop();
}

int32_t runtime_final_teardown()
{
    if (host_netplay_vsync_suppressed()) {
        host_set_netplay_vsync_suppressed(false);
        host_apply_swap_interval();
    }
    netplay_final_shutdown();
    rewind_shutdown();
    memcard_flush_all();
    close_audio_and_pads();
    // OpenGL goes first, while its window still exists; then the texture, its renderer and the
    // window, each before what it depends on.
    gl_shutdown();
    netplay_present_teardown();
    if (g_present_host.texture) platform_texture_destroy(g_present_host.texture);
    if (g_present_host.renderer) platform_renderer_destroy(g_present_host.renderer);
    if (g_present_host.window) platform_window_destroy(g_present_host.window);
    // Clears the destroyed handles, so the tests above skip them if the teardown runs again.
    g_present_host = PresentHost{};
    set_cpu_auth_dual(0);
    sw_set_cpu_auth(0);
    const int32_t lobby = netplay_lobby_shutdown();
    // A stop request left set would break the next run's admission wait on its first pass without
    // admission.
    exec_clear_stop();
    return lobby;
}
