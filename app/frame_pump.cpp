// The host frame pump (see frame_pump.h).
#include "app/frame_pump.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/cli.h"
#include "app/fast_forward.h"
#include "app/frame_hooks.h"
#include "app/frame_reports.h"
#include "app/hooks.h"
#include "app/host_bringup.h"
#include "app/host_display.h"
#include "app/host_settings.h"
#include "app/window_aspect.h"
#include "cdrom/cdrom.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "diag/crash.h"
#include "diag/diag_rings.h"
#include "devices/sio_pad.h"
#include "gpu/gpu.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/gamepad_layer.h"
#include "input/hotkeys.h"
#include "input/input.h"
#include "input/keybinds.h"
#include "input/menu_loops.h"
#include "input/mouse.h"
#include "input/osd.h"
#include "mods/mod_input.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/frame_pacing.h"
#include "present/framegen.h"
#include "present/present.h"
#include "gpu/renderer.h"
#include "render_gl/gl_present.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"
#include "state/netplay_iface.h"
#include "state/state.h"

namespace {

bool live_button(int button)
{
    PlatformGamepad* pad = g_input_ports[0].gamepad;
    return pad && input_gamepad_layer()->button(pad, button);
}
int16_t live_axis(int axis)
{
    PlatformGamepad* pad = g_input_ports[0].gamepad;
    return pad ? input_gamepad_layer()->axis(pad, axis) : int16_t(0);
}

const BindingPad* g_test_pad = nullptr;
uint32_t g_direct_mask = 0;
bool g_rewind_hotkey = false;
bool g_binding_was_held[k_binding_count] = {};
uint32_t g_suppression_latch = 0;

struct HoldPads {
    bool read;
    int ports;
    uint16_t words[2];
};
HoldPads g_hold{};

int g_headless_pacing = -1;  // -1: not read yet
bool g_run_state_set = false;
bool g_render_thread_tried = false;

// PSX_RUMBLE_TRACE: the motor values of each slot whenever they change.
struct RumbleTrace {
    int on = -1;  // -1 unread
    bool recorded[2] = {};
    uint8_t small[2] = {}, large[2] = {};
};
RumbleTrace g_rumble;

void rumble_trace()
{
    if (g_rumble.on < 0) g_rumble.on = platform_env_switch_now("PSX_RUMBLE_TRACE", ENV_ON_WHEN_SET) ? 1 : 0;
    if (!g_rumble.on) return;
    for (int slot = 0; slot < 2; ++slot) {
        uint8_t small = 0, large = 0;
        sio_pad_get_rumble(slot, &small, &large);
        small = small ? 1 : 0;
        if (g_rumble.recorded[slot] && g_rumble.small[slot] == small && g_rumble.large[slot] == large) continue;
        std::printf("korvinale rumble: slot=%d small=%u large=%u%s\n", slot + 1, unsigned(small), unsigned(large),
                    g_input_ports[slot].gamepad ? "" : " host=none");
        g_rumble.recorded[slot] = true;
        g_rumble.small[slot] = small;
        g_rumble.large[slot] = large;
    }
}

int post_load_hold_for_input(void*) { return host_post_load_input_hold() ? 1 : 0; }

// Once per run, at the first pump: the settings of the pump's companions that start-up has
// settled by then.
void set_run_state()
{
    g_run_state_set = true;
    FmvSkipSettings fmv;
    fmv.enabled = g_host_settings.auto_skip_fmv;
    fmv.base = uint32_t(g_host_settings.fmv_skip_total_table);
    fmv.index_address = uint32_t(g_host_settings.fmv_skip_movie_id);
    fmv.value = uint16_t(g_host_settings.fmv_skip_end_total);
    fmv.without_xa = g_host_settings.fmv_skip_no_xa;
    fmv.press_frames = g_host_settings.fmv_skip_no_xa_hold;
    host_set_fmv_skip_settings(fmv);
    // Mod controller sources ask the same hold as the game's pads.
    input_set_post_load_hold(post_load_hold_for_input);
}

BindingPad current_pad()
{
    if (g_test_pad) return *g_test_pad;
    return BindingPad{g_input_ports[0].gamepad != nullptr, live_button, live_axis};
}

bool binding_direct(int index)
{
    if (index < 0 || index >= k_binding_count || !(g_direct_mask & (1u << index))) return false;
    return index != k_binding_rewind || g_rewind_hotkey;
}

bool single_bit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

int32_t binding_code(int index)
{
    switch (index) {
    case k_binding_rewind: return g_host_settings.rewind_pad;
    case k_binding_savestate_menu: return g_host_settings.save_state_menu_pad;
    case k_binding_fast_forward: return g_host_settings.fast_forward_pad;
    default: return g_host_settings.fast_forward_toggle_pad;
    }
}

// Step 5: the buttons of single-button hotkeys are kept from the game.
void update_hotkey_suppression()
{
    uint32_t hotkeys = 0;
    for (int i = 0; i < k_binding_count; ++i) {
        const int32_t code = binding_code(i);
        if (!binding_direct(i) || code < 1000 || !single_bit(uint32_t(code - 1000))) continue;
        hotkeys |= uint32_t(code - 1000);
    }
    uint32_t pressed = 0;
    const BindingPad pad = current_pad();
    if (pad.present)
        for (int b = 0; b < k_pad_button_count; ++b)
            if (pad.button(b)) pressed |= 1u << b;
    g_input_reserved_buttons = host_hotkey_suppression(&g_suppression_latch, hotkeys, pressed);
}

void pump_mouse_poll(bool allowed) { mouse_poll(g_present_host.window, allowed); }

void show_savestate_menu(int open, int slot) { savestate_menu_set(open, slot); }

const FramePumpInput k_real_input = {
    pump_mouse_poll,   mouse_captured,        mouse_release,         input_pump_events,
    rewind_is_open,    rewind_open,           show_savestate_menu,   osd_toast,
    osd_tick,          savestate_menu_loop,   rewind_menu_loop,      mod_input_begin_frame,
    selfcheck_replaying_input, selfcheck_mash_input, input_update_pad, input_sample_pads,
    input_poll_pads,   selfcheck_frame,
};
FramePumpInput g_in = k_real_input;

// The gamepad's save-state-menu binding opens and closes the menu. Opening marks the binding
// as held by the menu, which ignores it until it is released.
void toggle_savestate_menu()
{
    g_in.mouse_release();
    const int slot = savestate_menu_slot();
    if (savestate_menu_host_open()) {
        savestate_menu_host_set(false, 0, false);
        g_in.savestate_menu_set(0, slot);
        g_in.toast("Save states closed", 800);
    } else {
        savestate_menu_host_set(true, 0, true);
        g_in.savestate_menu_set(1, slot);
    }
}

// Step 6: the gamepad hotkeys on their rising edges (every binding's edge is tracked each
// frame), the notices' clock, then the modal loops of an open menu.
void gamepad_hotkeys()
{
    const bool menu = host_binding_pressed(k_binding_savestate_menu, binding_code(k_binding_savestate_menu));
    const bool rewind = host_binding_pressed(k_binding_rewind, binding_code(k_binding_rewind));
    const bool toggle = host_binding_pressed(k_binding_fast_forward_toggle, binding_code(k_binding_fast_forward_toggle));
    if (menu && !g_in.rewind_is_open()) toggle_savestate_menu();
    if (rewind && !g_in.rewind_is_open()) {
        g_in.mouse_release();
        g_in.rewind_open();
    }
    if (toggle) fast_forward_toggle();
}

// The modal loop of an open save-state menu, then of an open rewind browser.
void modal_loops()
{
    if (savestate_menu_host_open()) g_in.savestate_menu_loop();
    if (g_in.rewind_is_open()) g_in.rewind_loop();
}

// Step 17: a captured mouse drains the event queue (and serves the menus) once more; otherwise
// only the platform's queue is pumped, so the pads read the newest state.
void late_input()
{
    if (g_in.mouse_captured()) {
        const bool allowed = host_mouse_input_allowed();
        g_in.mouse_poll(allowed);
        g_in.events();
        modal_loops();
        g_in.mouse_poll(allowed);
    } else {
        platform_pump_events();
    }
    g_in.poll_pads();
    host_apply_hold_pads();
    latency_restamp_input();
}

// Fast-forward is held by the Turbo key (while the window has input focus, or without a
// window; keys the mouse bridge or a menu consumed do not count), the toggle or the gamepad
// binding.
bool fast_forward_held()
{
    uint8_t keys[512];
    keybinds_filter_keyboard_state(platform_keyboard_state(), keys);
    PlatformWindow* window = g_present_host.window;
    const bool focused = !window || platform_window_input_active(window);
    if (focused && host_keymap_held(HOTKEY_TURBO, keys, platform_key_modifiers())) return true;
    return fast_forward_locked() || host_binding_active(k_binding_fast_forward, binding_code(k_binding_fast_forward));
}

}  // namespace

void host_set_frame_pump_input(const FramePumpInput* table) { g_in = table ? *table : k_real_input; }
const FramePumpInput* host_frame_pump_input() { return &g_in; }
void host_set_binding_pad(const BindingPad* pad) { g_test_pad = pad; }
void host_set_binding_direct_mask(uint32_t mask) { g_direct_mask = mask; }
void host_set_rewind_hotkey_enabled(bool on) { g_rewind_hotkey = on; }

bool host_binding_active(int index, int32_t code)
{
    const BindingPad pad = current_pad();
    if (code <= 0 || !pad.present) return false;
    const bool direct = binding_direct(index);
    if (code < 1000) {
        if (!pad.button(k_pad_button_back)) return false;
        if (code >= 1 && code <= k_pad_button_count) return pad.button(code - 1);
        if (code >= 100 && code <= 111) {
            const int32_t v = pad.axis((code - 100) / 2);
            return (code & 1) ? v > k_stick_threshold : v < -k_stick_threshold;
        }
        return false;
    }
    const uint32_t mask = uint32_t(code - 1000);
    if (mask == 0) return false;
    if (single_bit(mask) && !direct && !pad.button(k_pad_button_back)) return false;
    for (int b = 0; b < 32; ++b) {
        if (!(mask & (1u << b))) continue;
        if (b >= k_pad_button_count || !pad.button(b)) return false;
    }
    return true;
}

bool host_binding_pressed(int index, int32_t code)
{
    if (index < 0 || index >= k_binding_count) return false;
    const bool held = host_binding_active(index, code);
    const bool edge = held && !g_binding_was_held[index];
    g_binding_was_held[index] = held;
    return edge;
}

uint32_t host_hotkey_suppression(uint32_t* latch, uint32_t hotkey_mask, uint32_t pressed)
{
    *latch = (*latch | hotkey_mask) & pressed;
    return *latch | hotkey_mask;
}

int host_parse_hold_pads(const char* text, uint16_t words[2])
{
    words[0] = words[1] = 0xFFFF;
    if (!text) return 0;
    unsigned a = 0xFFFF, b = 0xFFFF;
    const int n = std::sscanf(text, "%x,%x", &a, &b);
    if (n >= 1) words[0] = uint16_t(a);
    if (n >= 2) words[1] = uint16_t(b);
    return n < 0 ? 0 : n;
}

int host_apply_hold_pads()
{
    if (!g_hold.read) {
        g_hold.read = true;
        const char* v = platform_env_get("PSX_HOLD_PADS");
        g_hold.ports = v && *v ? host_parse_hold_pads(v, g_hold.words) : 0;
        if (g_hold.ports > 0) std::printf("korvinale: PSX_HOLD_PADS %d port(s)\n", g_hold.ports);
    }
    if (g_hold.ports <= 0) return 0;
    sio_pad_set_buttons(0, g_hold.words[0]);
    if (g_hold.ports >= 2) {
        sio_pad_set_connected(1, 1);
        sio_pad_set_buttons(1, g_hold.words[1]);
    }
    return g_hold.ports;
}

void host_input_gate(InputGateRecord* out)
{
    std::memset(out, 0, sizeof *out);
    out->words[1] = g_app_headless ? 1 : 0;
    out->words[2] = netplay_is_active() ? 1 : 0;
    out->words[3] = netplay_is_resimulating() ? 1 : 0;
    out->words[4] = selfcheck_past_snapshot() ? 1 : 0;
    out->words[5] = selfcheck_in_window() ? 1 : 0;
    out->words[6] = render_pass_active() ? 1 : 0;
    out->words[7] = savestate_menu_host_open() ? 1 : 0;
    out->words[8] = rewind_is_open() ? 1 : 0;
    out->words[9] = host_post_load_input_hold() ? 1 : 0;
}

bool host_mouse_input_allowed()
{
    InputGateRecord r;
    host_input_gate(&r);
    return mod_input_frame_is_empty(r.words);
}

double host_frame_period_ms()
{
    return g_app_headless || g_app_mod_pacing_chosen ? g_app_pacing_period_ms : host_pacing_period_ms();
}

bool host_pacing_applies() { return host_frame_period_ms() > 0.0; }

bool host_headless_pacing()
{
    if (g_headless_pacing < 0) g_headless_pacing = platform_env_switch_now("PSX_HEADLESS_PACING", ENV_ON_WHEN_ONE) ? 1 : 0;
    return g_headless_pacing == 1;
}

void host_render_thread_frame(bool requested, bool framegen_wanted, int32_t frames_in_flight)
{
    if (!requested) return;
    if (g_render_thread_tried) {
        if (framegen_wanted) {
            const double period_ms = host_guest_period_ms();
            framegen_set_rates(host_display_rate_hz(), period_ms > 0.0 ? 1000.0 / period_ms : 0.0);
            if (framegen_enabled()) framegen_note_frame_boundary(double(monotonic_ns()) * 1e-9);
        }
        glrt_frame_boundary();
        return;
    }
    // Set before the attempt: a refused start is never retried.
    g_render_thread_tried = true;
    present_thread_configure(g_host_settings.present_thread ? 1 : 0, g_host_settings.present_thread_slots);
    if (glrt_enable(frames_in_flight)) {
        const int32_t frames = frames_in_flight < 1 ? 1 : frames_in_flight > 8 ? 8 : frames_in_flight;
        std::printf("korvinale: render thread on (OpenGL, %d frame(s) in flight)\n", frames);
        if (framegen_wanted) {
            frame_generation_method(g_host_settings.frame_generation_method);
            frame_generation(1);
            std::printf("korvinale: Smooth motion (frame generation) on (render thread, from surplus only)\n");
        }
    } else {
        std::printf("korvinale: render thread requested but not started (needs the OpenGL backend without netplay, "
                    "frame interpolation or a 24-bit display)\n");
        // What stood in the way this time.
        if (const char* why = glrt_refusal()) std::printf("korvinale: render thread refused: %s\n", why);
        if (framegen_wanted) std::printf("korvinale: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
}

void host_frame_pump_reset()
{
    g_render_thread_tried = false;
    g_rumble = RumbleTrace{};
    g_hold = HoldPads{};
    g_headless_pacing = -1;
    g_run_state_set = false;
    g_suppression_latch = 0;
    for (bool& b : g_binding_was_held) b = false;
}

void host_frame_pump(FramePumpResult* out)
{
    // 1. The frame: the watchdog thread reads the count as a relaxed atomic.
    *out = FramePumpResult{0, 0, -1};
    if (!g_run_state_set) set_run_state();
    exec_clear_resume_pending();
    __atomic_store_n(&host_frame_count, host_frame_count + 1, __ATOMIC_RELAXED);
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT only record a request; the process ends here, in
    // order, so that the exit handlers flush cards and options.
    crash_service_exit_request();
    // 2. The mouse, with the gate of this frame.
    g_in.mouse_poll(host_mouse_input_allowed());
    // 3. Reports and diagnostics.
    host_frame_reports_step();
    // 4. The overlay autocapture's main-thread work and the autocompile back end's poll, timed
    // into the diagnostics.
    host_perf_timed(k_perf_autocapture, overlay_autocapture_tick);
    const AutocompileBackend* backend = autocompile_backend_ops();
    if (backend && backend->step) host_perf_timed(k_perf_provider_poll, backend->step);
    const bool input = host_input_active();
    // 5, 6. Hotkey buttons, the event queue (a quit event ends the process from here), the
    // gamepad hotkeys and the modal loops of an open menu. Headless runs drain the queue as
    // well: scripted runs drive the pads through it.
    if (input) update_hotkey_suppression();
    if (!g_app_headless) g_in.mouse_poll(host_mouse_input_allowed());
    if (input) g_in.events();
    if (!g_app_headless) {
        if (input) gamepad_hotkeys();
        g_in.osd_tick(platform_ticks_ms());
        modal_loops();
    }
    // 7, 8. Pads (with the motors of the emulated pads sent to the gamepads), outside netplay.
    out->netplay_active = netplay_is_active() ? 1 : 0;
    out->netplay_player = -1;
    if (!out->netplay_active) {
        g_in.mod_input_frame_begin();
        if (!g_in.selfcheck_replaying_input()) {
            uint16_t mash = 0xFFFF;
            if (g_app_headless && g_in.selfcheck_mash_input(&mash)) g_in.update_pad(mash);
            else if (input) g_in.sample_pads();
            host_apply_hold_pads();
        }
        g_in.selfcheck_frame(0);
    }
    // 9. Motor values (sent to the gamepads by the pad sampling above) and their trace.
    rumble_trace();
    // 10, 11, 12. Latency ring, the drive's post-load boost, load acceleration and the audio.
    latency_frame_begin();
    if (!netplay_is_resimulating() && !selfcheck_in_window()) cdrom_post_load_boost_tick();
    host_load_accel_frame(host_frame_count);
    // 13. The host frame-callback list.
    host_run_frame_callbacks();
    // 14. With a window, its events and the display aspect that follows its shape; then the
    // widescreen state (headless runs too: the picture they keep is the one a window shows).
    if (!g_app_headless) {
        platform_pump_events();
        host_update_display_aspect();
    }
    mod_policy_frame_widescreen();
    bool reached = false;
    const bool pace_here = !out->netplay_active && !selfcheck_in_window();
    if (g_app_headless) {
        // 15. Headless runs never present; they pace only when asked to. Their OpenGL
        // drawing still goes to the driver frame by frame.
        out->skip_pacing = 1;
        if (renderer_gl_active()) gl_flush_unpresented_frame();
        if (pace_here && host_headless_pacing() && host_pacing_applies() && !host_accelerating)
            host_note_pacer_wait(pacer_wait_deadline(host_pacer_deadline(), host_frame_period_ms()));
    } else {
        // 15. The host refresh (at most once a second), then fast-forward and load
        // acceleration, which may pace faster and skip this present.
        host_check_refresh(false, false);
        bool paced = false;
        uint64_t accel_waited = 0;
        const bool skip = host_accel_pace_frame(fast_forward_held(), &paced, &accel_waited);
        host_note_accel_wait(accel_waited);
        if (skip) {
            out->skip_pacing = 1;
        } else {
            // 16. The normal wait.
            if (pace_here && !paced && host_pacing_applies()) {
                host_note_pacer_wait(pacer_wait_deadline(host_pacer_deadline(), host_frame_period_ms()));
                latency_stamp(k_latency_paced);
            }
            // 17. Late input: the newest pad state goes into the frame about to be shown.
            if (pace_here && input && g_host_settings.low_latency_input && !selfcheck_past_snapshot()) late_input();
            // 18, 20, 21. A frame of a display-mode change shows nothing; otherwise present, on
            // OpenGL after a save-state load or rollback with the restored image uploaded first.
            if (!gpu_consume_mode_change_frame()) {
                if (renderer_gl_active() && host_present_resync_state().blank_restore) flush_cpu_uploads();
                host_present_frame();
                reached = true;
            }
        }
    }
    // 22. End of host work, then the post-load probe.
    host_perf_stamp_end_of_pump();
    host_post_load_probe(host_accelerating, reached ? 1 : 0);
}
