// The host event pump: once per host frame it drains the event queue, handles the window's
// quit request, gamepad hot-plug, the dialog keys and the host hotkeys; with the master
// volume, the locked fast-forward toggle and the FPS readout. Emulation thread only.
#pragma once

#include <cstdint>

// What the pump reaches in other parts of the program. A null slot gets the behaviour noted
// beside it; host bring-up (app/pump_hooks.cpp) fills every slot whose default does nothing,
// leaving exit_process, info_box and open_dialog at their defaults, which are the program's own
// behaviour (tests put recorders there).
struct HostPumpHooks {
    // Ends the process with the status (null: the C library's exit). Called after the
    // exit origin was recorded and the runtime shut down.
    void (*exit_process)(int status);
    // Shuts the runtime down before a quit (null: nothing).
    void (*runtime_shutdown)();
    // Short on-screen notice (null: nothing shown).
    void (*toast)(const char* text, int ms);
    // An information box of a dialog (null: ui_info_box, which writes a line on standard
    // output where no box can be shown).
    void (*info_box)(const char* title, const char* text);
    // Runs the settings dialog of F1, F2, F8 or F9 (keycode) (null: the settings pages,
    // settings_dialog_for_key).
    void (*open_dialog)(int32_t keycode);
    // Hang detection off / on around dialogs (null: nothing).
    void (*watchdog_suspend)(bool suspended);
    // Window: whether it is fullscreen now, and a mode change (0 windowed, 1 borderless,
    // 2 exclusive) that answers false on failure. Null: there is no window to change.
    bool (*window_is_fullscreen)();
    bool (*set_display_mode)(int mode);
    // Sets the window title (null: nothing).
    void (*set_window_title)(const char* title);
    // Clears the on-screen status line (null: nothing).
    void (*clear_status_text)();
    // The scanline effect (null: kept by the pump itself).
    bool (*scanlines_enabled)();
    void (*scanlines_set)(bool on);
    // Reinserts the disc (null: nothing beyond the notice).
    void (*disc_reinsert)();
    // Ends the program during netplay with a reason (null: quits like a window close).
    void (*netplay_exit)(const char* reason);
    // The save-state menu's open state changed (null: nothing).
    void (*savestate_menu_set)(int open, int slot);
};

// Installs the hooks (copied; null restores all defaults).
void host_pump_set_hooks(const HostPumpHooks* hooks);

// Drains the event queue; always true. On a quit request it does not return.
bool host_pump_events();
// The hooks in use (never null).
const HostPumpHooks* host_pump_hooks();
// Ends the program as a window close does: during netplay through its exit with the reason,
// otherwise with the exit origin "sdl_window_close", the runtime shut down and status 0.
[[noreturn]] void host_pump_quit(const char* reason);

int32_t master_volume_get();
void master_volume_set(int32_t percent);
void master_volume_step(int32_t delta);
void fast_forward_toggle();
bool fast_forward_locked();
// The fast-forward speed: -1 unlimited, else 2..16 (read from PSX_FAST_FORWARD_SPEED once).
int32_t fast_forward_speed();
void fps_readout_toggle();
bool fps_readout_on();
// The title the frame pump saves while the readout is on.
void fps_readout_save_title(const char* title);

// The save-state menu's host-side state as the pump keeps it: open (its input loop runs while
// it is), the selected slot, the key that opened it.
bool savestate_menu_host_open();
int savestate_menu_slot();
// Selects a slot (clamped to 0..11).
void savestate_menu_select(int slot);
int32_t savestate_menu_opening_key();
// Sets the menu's host-side state: open, the key that opened it (0 none; the menu ignores it
// until it is released) and the pad release flag (the menu ignores the gamepad binding that
// opened it until that binding is released). The frame pump's gamepad binding uses it.
void savestate_menu_host_set(bool open, int32_t opening_key, bool pad_release);
bool savestate_menu_pad_release();

// The two deadlines (ticks in ms) of the input hold after a dialog; 0 when none.
void host_post_menu_hold_deadlines(uint64_t* first, uint64_t* second);
void host_post_menu_hold_clear();
// Arms them: input is held back for 90 ms, and up to 700 ms while anything is still held.
void host_post_menu_hold_arm();

// The fullscreen mode last chosen in the display settings (0 none chosen yet).
void host_set_fullscreen_choice(int mode);

// Back to the start values (tests).
void host_pump_reset();
