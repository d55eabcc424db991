// The modal loops the frame pump hands control to: the save-state menu's while it is open, the
// rewind browser's while one is open (never in this configuration). The guest does not run
// while a loop runs; the watchdog does not count it as a hang. Emulation thread.
#pragma once

#include <cstdint>

struct PlatformEvent;

// What the loops reach beyond host input; a null slot gets the behaviour noted beside it. Host
// bring-up fills mouse_poll, menu_binding_held and service_exit_request; the others keep the
// platform's and the host's own (tests put clocks of their own there).
struct MenuLoopHooks {
    uint64_t (*ticks_ms)();        // the clock (null: the platform's ticks)
    void (*sleep_ms)(uint32_t ms); // (null: the platform's sleep)
    void (*present)();             // once per pass (null: menu_present_frame)
    void (*mouse_poll)();          // the run's window, game-side mouse input off (null: nothing)
    bool (*menu_binding_held)();   // the host's gamepad binding of the menu (null: never held)
    void (*wait_hook)();           // the host wait hook (null: host_wait_hook)
    // Once per pass: ends the program when a signal (SIGINT, SIGTERM) asked for a stop while the
    // loop runs (null: the request waits until the loop ends and the frame pump sees it).
    void (*service_exit_request)();
};
// Installs the hooks (copied; null restores the defaults).
void menu_loop_set_hooks(const MenuLoopHooks* hooks);
// The hooks in use (never null).
const MenuLoopHooks* menu_loop_hooks();

// Runs until the save-state menu closes: keys, the first player's gamepad, slot selection,
// load and save; then holds input back briefly (host_post_menu_hold_arm).
void savestate_menu_loop();
// Runs while the rewind browser is open.
void rewind_menu_loop();
// The rewind browser's four inputs (left, right, confirm, cancel) handed to rewind_input.
void rewind_menu_pad_input();

// Pieces every modal loop of the host shares (the menus above and the settings dialogs).
// The clock of the hooks.
uint64_t menu_loop_now_ms();
// One pass's end: the held picture presented with the overlays, the host wait hook, then a
// sleep of sleep_ms.
void menu_loop_pass(uint32_t sleep_ms);
// The window's quit request (the program ends) and gamepad hot-plug (the players' gamepads
// are reopened); false for any other event.
bool menu_loop_common_event(const PlatformEvent& ev);
// Whether a pass shows anything: a present hook, the OpenGL hold routine or the window's renderer.
bool menu_loop_can_present();
