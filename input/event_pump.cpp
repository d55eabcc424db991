// The host event pump and the small actions its hotkeys reach.
#include "input/event_pump.h"

#include "core/run_diag.h"
#include "input/controls.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "input/mouse.h"
#include "input/settings_dialogs.h"
#include "input/ui_dialog.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "state/state.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Drains the host's event queue and turns key presses into dialogs, toggles, volume steps and
// window changes. The mouse bridge is offered each event first; the rest splits into quit, gamepad
// arrival or removal, and key presses, where key_down tries the fixed dialog keys before the
// configurable hotkeys. Effects on the window, runtime and menus go through s_hooks, whose members
// are tested before each call because a host may leave them null. The toggles, volume, menu state
// and hold deadlines are unlocked statics read through the small accessors, so callers must share
// the pump's thread.
HostPumpHooks s_hooks = {};

int32_t s_volume = 100;
bool s_ff_lock = false;
// -2 means the environment has not been read yet, -1 means no limit, and other values are the
// multiplier, 2 to 16.
int32_t s_ff_speed = -2;
// -1 until the environment is first asked, then 0 for off or 1 for on.
int32_t s_fps = -1;
std::string s_saved_title;
uint64_t s_hold_first = 0, s_hold_second = 0;
bool s_scanlines = false;
int s_fullscreen_choice = 0;

bool s_menu_open = false;
int s_menu_slot = 0;
int32_t s_menu_key = 0;
bool s_menu_pad_release = false;

constexpr int32_t k_key_escape = 27;
constexpr int32_t k_key_f1 = 0x4000003A;
constexpr int32_t k_key_f2 = 0x4000003B;
constexpr int32_t k_key_f5 = 0x4000003E;
constexpr int32_t k_key_f8 = 0x40000041;
constexpr int32_t k_key_f9 = 0x40000042;

void toast(const char* text, int ms)
{
    if (s_hooks.toast) s_hooks.toast(text, ms);
}

void info_box(const char* text)
{
    if (s_hooks.info_box) s_hooks.info_box("Brambleworks", text);
    else ui_info_box(text);
}

} // namespace

// The netplay hook runs first, while the runtime is still up, and shutdown comes before the
// process ends. std::exit is the fallback that keeps the noreturn promise when no exit hook is set
// or the hook returns.
[[noreturn]] void host_pump_quit(const char* reason)
{
    if (netplay_is_active() && s_hooks.netplay_exit) s_hooks.netplay_exit(reason);
    exec_set_exit_origin("sdl_window_close");
    if (s_hooks.runtime_shutdown) s_hooks.runtime_shutdown();
    if (s_hooks.exit_process) s_hooks.exit_process(0);
    std::exit(0);
}

namespace {

void dialog_step(int32_t key)
{
    if (netplay_is_active()) {
        info_box("Settings cannot be changed during netplay.");
        return;
    }
    // The watchdog is paused for as long as the dialog is open. The netplay refusal above returns
    // before this, so the two calls stay paired.
    if (s_hooks.watchdog_suspend) s_hooks.watchdog_suspend(true);
    if (key == k_key_f5) {
        info_box("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    } else if (s_hooks.open_dialog) {
        s_hooks.open_dialog(key);
    } else {
        settings_dialog_for_key(key);
    }
    if (s_hooks.watchdog_suspend) s_hooks.watchdog_suspend(false);
    mouse_release();
    // Armed after the dialog has closed, because the deadlines count from now; armed earlier, they
    // could run out while it was still open.
    host_post_menu_hold_arm();
}

// The mouse is released even when an open rewind makes the call stop there. s_menu_slot is left
// alone on closing, so the menu reopens on the slot last selected.
void toggle_savestate_menu(int32_t keycode)
{
    mouse_release();
    if (rewind_is_open()) return;
    if (!s_menu_open) {
        s_menu_open = true;
        s_menu_key = keycode;
        s_menu_pad_release = true;
        if (s_hooks.savestate_menu_set) s_hooks.savestate_menu_set(1, s_menu_slot);
    } else {
        s_menu_open = false;
        if (s_hooks.savestate_menu_set) s_hooks.savestate_menu_set(0, s_menu_slot);
        toast("Save states closed", 800);
    }
}

// A key that carried out a host action stays hidden from the game's key bindings until it is
// released, so that Alt+Return does not also press Start. (Its repeats are then consumed
// before they reach the pump: only for keys whose repeats do nothing.)
void consume_key(const PlatformEvent& ev)
{
    for (int player = 1; player <= k_keybind_players; ++player) keybinds_latch_set(player, ev.scancode);
}

bool disc_reinsert_test(const PlatformEvent& ev)
{
    // One of the two 0xC0 bits is enough. A true result tells the caller that the key is used up.
    if (ev.keycode != 'c' || !(ev.modifiers & 0xC0)) return false;
    std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
    std::fflush(stdout);
    if (s_hooks.disc_reinsert) s_hooks.disc_reinsert();
    toast("CD reinsert", 1500);
    return true;
}

// Also runs for key repeats: a held volume key keeps stepping by 5, while fullscreen switches only
// on the first press.
void volume_and_fullscreen(const PlatformEvent& ev, bool repeat)
{
    if (host_keymap_match(HOTKEY_VOLUME_UP, ev.keycode, ev.scancode, ev.modifiers)) {
        master_volume_step(5);
        return;
    }
    if (host_keymap_match(HOTKEY_VOLUME_DOWN, ev.keycode, ev.scancode, ev.modifiers)) {
        master_volume_step(-5);
        return;
    }
    if (!host_keymap_match(HOTKEY_FULLSCREEN, ev.keycode, ev.scancode, ev.modifiers)) return;
    consume_key(ev);
    if (repeat) return;
    const bool fullscreen = s_hooks.window_is_fullscreen && s_hooks.window_is_fullscreen();
    // From fullscreen the mode is 0. From a window it is the stored choice, or 1 when none is
    // stored: choice 2 gives 2, choice 0 gives 1.
    const int mode = fullscreen ? 0 : (s_fullscreen_choice ? s_fullscreen_choice : 1);
    const bool ok = s_hooks.set_display_mode && s_hooks.set_display_mode(mode);
    toast(!ok ? "Fullscreen change failed" : (mode ? "Fullscreen" : "Windowed"), 1500);
}

// The first match wins and ends the step, so the order of the tests decides when two actions share
// a key.
void hotkey_step(const PlatformEvent& ev)
{
    const uint16_t m = ev.modifiers;
    if (host_keymap_match(HOTKEY_REWIND, ev.keycode, ev.scancode, m)) {
        toast("Rewind is not available in this build", 1500);
        return;
    }
    if (host_keymap_match(HOTKEY_SAVE_STATE_MENU, ev.keycode, ev.scancode, m)) {
        toggle_savestate_menu(ev.keycode);
        return;
    }
    if (disc_reinsert_test(ev)) return;
    if (host_keymap_match(HOTKEY_TURBO_TOGGLE, ev.keycode, ev.scancode, m)) {
        fast_forward_toggle();
        return;
    }
    if (host_keymap_match(HOTKEY_CAPTURE_MARK, ev.keycode, ev.scancode, m)) {
        toast("Capture mark needs a debug-tools build", 2000);
        return;
    }
    if (host_keymap_match(HOTKEY_DISPLAY_PERF, ev.keycode, ev.scancode, m)) {
        fps_readout_toggle();
        return;
    }
    if (host_keymap_match(HOTKEY_SCANLINES, ev.keycode, ev.scancode, m)) {
        // The hook's answer takes precedence; s_scanlines counts only when no such hook is
        // installed.
        const bool now_on = !(s_hooks.scanlines_enabled ? s_hooks.scanlines_enabled() : s_scanlines);
        s_scanlines = now_on;
        if (s_hooks.scanlines_set) s_hooks.scanlines_set(now_on);
        toast(now_on ? "Scanlines on" : "Scanlines off", 1200);
        return;
    }
    volume_and_fullscreen(ev, false);
}

// First presses with none of the 0xFC0 modifier bits can open a dialog, and they return before the
// hotkeys, so a hotkey bound to plain F1 is not reached. Repeats skip hotkey_step, which keeps a
// held key from flipping a toggle again and again.
void key_down(const PlatformEvent& ev)
{
    const bool plain = (ev.modifiers & 0xFC0) == 0;
    if (plain && !ev.repeat) {
        if (ev.keycode == k_key_escape && netplay_is_active()) host_pump_quit("netplay_escape");
        if (ev.keycode == k_key_f1 || ev.keycode == k_key_f2 || ev.keycode == k_key_f5 || ev.keycode == k_key_f8 ||
            ev.keycode == k_key_f9) {
            dialog_step(ev.keycode);
            return;
        }
    }
    // Reached with modifiers held or on a repeat, so Escape leaves netplay in those cases too.
    if (ev.keycode == k_key_escape && netplay_is_active()) host_pump_quit("netplay_escape");
    if (!ev.repeat) {
        hotkey_step(ev);
        return;
    }
    if (disc_reinsert_test(ev)) return;
    volume_and_fullscreen(ev, true);
}

} // namespace

void host_pump_set_hooks(const HostPumpHooks* hooks)
{
    // The table is copied, so the caller's need not outlive the call; null clears every hook.
    s_hooks = hooks ? *hooks : HostPumpHooks{};
}

// Empties the whole queue in one call. The result is always true, since quitting ends the process
// instead of returning.
bool host_pump_events()
{
    PlatformEvent ev;
    while (platform_poll_event(&ev)) {
        // The mouse bridge sees every event first; what it consumed never reaches the game.
        if (mouse_on_event(&ev)) continue;
        switch (ev.type) {
        case PLATFORM_EVENT_QUIT:
            // No break is needed because the call never returns; without that promise, control
            // would fall into the gamepad case.
            host_pump_quit("sdl_window_close");
        case PLATFORM_EVENT_GAMEPAD_ADDED:
            input_open_controller();
            break;
        case PLATFORM_EVENT_GAMEPAD_REMOVED:
            // The removal of a gamepad that neither port uses is ignored. Otherwise both ports are
            // closed and the selection runs again from the start.
            if ((g_input_ports[0].gamepad && g_input_ports[0].instance == ev.which) ||
                (g_input_ports[1].gamepad && g_input_ports[1].instance == ev.which)) {
                input_close_controllers();
                input_open_controller();
            }
            break;
        case PLATFORM_EVENT_KEY_DOWN:
            key_down(ev);
            break;
        default:
            break;
        }
    }
    return true;
}

int32_t master_volume_get()
{
    return s_volume;
}

void master_volume_set(int32_t percent)
{
    s_volume = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

// The setter clamps the sum to 0..100: 98 plus 5 gives 100, and 3 minus 5 gives 0.
void master_volume_step(int32_t delta)
{
    master_volume_set(s_volume + delta);
}

// Reads the variable once and keeps the result until host_pump_reset. "8" gives 8; "1", "32" and
// plain words other than max give 4. "0" is matched as text first and gives -1.
int32_t fast_forward_speed()
{
    if (s_ff_speed == -2) {
        const char* v = platform_env_get("PSX_FAST_FORWARD_SPEED");
        if (!v || !*v) {
            s_ff_speed = 4;
        } else if (std::string(v) == "max" || std::string(v) == "MAX" || std::string(v) == "0") {
            s_ff_speed = -1;
        } else {
            const int n = std::atoi(v);
            s_ff_speed = (n >= 2 && n <= 16) ? n : 4;
        }
    }
    return s_ff_speed;
}

void fast_forward_toggle()
{
    s_ff_lock = !s_ff_lock;
    if (!s_ff_lock) {
        toast("Fast forward: off", 900);
        return;
    }
    const int32_t speed = fast_forward_speed();
    char text[64];
    if (speed == -1) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", int(speed));
    toast(text, 900);
}

bool fast_forward_locked()
{
    return s_ff_lock;
}

void fps_readout_toggle()
{
    // Asking fps_readout_on settles the -1 state first, so the first toggle reverses what the
    // environment chose.
    s_fps = fps_readout_on() ? 0 : 1;
    if (!s_fps) {
        if (!s_saved_title.empty() && s_hooks.set_window_title) s_hooks.set_window_title(s_saved_title.c_str());
        if (s_hooks.clear_status_text) s_hooks.clear_status_text();
        toast("FPS readout off", 1500);
    } else {
        toast("FPS readout on", 1500);
    }
    // Cleared in both directions, so a stale title cannot be restored later.
    s_saved_title.clear();
}

bool fps_readout_on()
{
    if (s_fps < 0) s_fps = platform_env_rule_holds(platform_env_get("PSX_FPS_TELEMETRY"), ENV_ON_WHEN_SET) ? 1 : 0;
    return s_fps == 1;
}

void fps_readout_save_title(const char* title)
{
    // An empty string means there is no title to restore.
    s_saved_title = title ? title : "";
}

bool savestate_menu_host_open()
{
    return s_menu_open;
}

int savestate_menu_slot()
{
    return s_menu_slot;
}

int32_t savestate_menu_opening_key()
{
    return s_menu_key;
}

// Sets the state only: neither the menu hook nor a toast is triggered, and the slot stays as it
// is.
void savestate_menu_host_set(bool open, int32_t opening_key, bool pad_release)
{
    s_menu_open = open;
    s_menu_key = opening_key;
    s_menu_pad_release = pad_release;
}

bool savestate_menu_pad_release()
{
    return s_menu_pad_release;
}

void savestate_menu_select(int slot)
{
    // Slots run from 0 to 11; 15 becomes 11 and -3 becomes 0.
    s_menu_slot = slot < 0 ? 0 : slot > 11 ? 11 : slot;
}

const HostPumpHooks* host_pump_hooks()
{
    return &s_hooks;
}

void host_post_menu_hold_deadlines(uint64_t* first, uint64_t* second)
{
    if (first) *first = s_hold_first;
    if (second) *second = s_hold_second;
}

void host_post_menu_hold_arm()
{
    // One clock reading serves both deadlines: at 10000 ms they become 10090 and 10700.
    const uint64_t now = platform_ticks_ms();
    s_hold_first = now + 90;
    s_hold_second = now + 700;
}

void host_post_menu_hold_clear()
{
    s_hold_first = s_hold_second = 0;
}

void host_set_fullscreen_choice(int mode)
{
    s_fullscreen_choice = mode;
}

// The installed hooks stay. Setting -2 and -1 again makes the next query read the environment
// afresh.
void host_pump_reset()
{
    s_volume = 100;
    s_ff_lock = false;
    s_ff_speed = -2;
    s_fps = -1;
    s_saved_title.clear();
    s_hold_first = s_hold_second = 0;
    s_scanlines = false;
    s_fullscreen_choice = 0;
    s_menu_open = false;
    s_menu_slot = 0;
    s_menu_key = 0;
    s_menu_pad_release = false;
}
