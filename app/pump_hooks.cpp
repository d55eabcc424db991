// The tables the event pump and the modal menu loops reach the rest of the program through,
// filled whole at host bring-up (see pump_hooks.h).
#include "app/pump_hooks.h"

#include "app/frame_pump.h"
#include "app/host_bringup.h"
#include "app/host_hooks.h"
#include "app/netplay_front.h"
#include "cdrom/cdrom.h"
#include "diag/crash.h"
#include "diag/watchdog.h"
#include "input/event_pump.h"
#include "input/menu_loops.h"
#include "input/mouse.h"
#include "input/osd.h"
#include "app/host_settings.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "render_gl/render_gl.h"
#include "state/state.h"

namespace {

// The window's display mode: fullscreen in either form; a change answers false without a
// window or when the platform refuses it.
bool window_is_fullscreen() { return host_display_mode() != 0; }
bool set_display_mode(int mode) { return host_set_display_mode(g_present_host.window, mode) == 0; }

void set_window_title(const char* title)
{
    if (g_present_host.window && title) platform_window_set_title(g_present_host.window, title);
}

// The scanline effect of the presentation, which settings.toml and PSX_SCANLINES set too:
// the hotkey flips it and keeps its strength.
bool scanlines_enabled() { return gl_scanlines(nullptr) != 0; }
void scanlines_set(bool on)
{
    float strength = 0.5f;
    gl_scanlines(&strength);
    host_scanlines_set(on ? 1 : 0, strength);
}

const HostPumpHooks k_pump_hooks = {
    nullptr,  // exit_process: the C library's exit, so that the exit handlers flush cards and options
    runtime_shutdown,
    [](const char* text, int ms) { osd_toast(text, uint32_t(ms < 0 ? 0 : ms)); },
    nullptr,  // info_box: the dialogs' own information box
    nullptr,  // open_dialog: the settings pages
    [](bool on) { watchdog_set_suspended(on ? 1 : 0); },
    window_is_fullscreen,
    set_display_mode,
    set_window_title,
    [] { osd_set_status_text(nullptr); },
    scanlines_enabled,
    scanlines_set,
    cdrom_reinsert_disc,
    netplay_exit_with_reason,
    [](int open, int slot) { savestate_menu_set(open, slot); },
};

const MenuLoopHooks k_loop_hooks = {
    nullptr,  // ticks_ms: the platform's clock
    nullptr,  // sleep_ms: the platform's sleep
    nullptr,  // present: the held picture with the overlays
    [] { mouse_poll(g_present_host.window, false); },
    [] { return host_binding_active(k_binding_savestate_menu, g_host_settings.save_state_menu_pad); },
    nullptr,  // wait_hook: the host wait hook
    // A stop asked for by a signal while a menu or dialog is open ends the run from there.
    crash_service_exit_request,
};

}  // namespace

void app_install_pump_hooks()
{
    host_pump_set_hooks(&k_pump_hooks);
    menu_loop_set_hooks(&k_loop_hooks);
}
