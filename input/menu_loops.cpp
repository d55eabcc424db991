// The modal loops of the save-state menu and the rewind browser (see menu_loops.h).
#include "input/menu_loops.h"

#include "core/timing.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/gamepad_layer.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "input/mouse.h"
#include "input/osd.h"
#include "input/osd_compose.h"
#include "input/savestate_menu.h"
#include "platform/clock.h"
#include "platform/host_input.h"
#include "state/state.h"

namespace {

// Runs the two modal menu loops on the emulation thread, polling events, gamepad and keyboard
// until the menu in question reports itself closed. Both loops are bracketed by loop_begin and
// loop_end, which pause the watchdog and drop any mouse capture, and both end a normal pass in
// menu_loop_pass. The save-state loop turns key and pad presses into slot steps and menu actions,
// while the rewind loop hands the current state of four inputs to rewind_input. All outside
// effects that tests replace go through this one table, where an empty slot falls back at the
// place of its call.
MenuLoopHooks g_hooks = {};

constexpr uint32_t k_pass_ms = 8;
constexpr uint64_t k_repeat_ms = 160;
constexpr int16_t k_stick = 16000;

// SDL keycodes and gamepad buttons the loops read.
constexpr int32_t k_key_escape = 27, k_key_backspace = 8, k_key_return = 13, k_key_space = 32;
constexpr int32_t k_key_right = 0x4000004F, k_key_left = 0x40000050, k_key_down = 0x40000051, k_key_up = 0x40000052;
constexpr uint16_t k_mod_shift = 0x3;
enum : int { k_button_south = 0, k_button_east = 1, k_button_west = 2, k_button_back = 4, k_button_rightstick = 8,
             k_button_dpup = 11, k_button_dpdown = 12, k_button_dpleft = 13, k_button_dpright = 14 };

void watchdog(bool suspended)
{
    const HostPumpHooks* h = host_pump_hooks();
    if (h->watchdog_suspend) h->watchdog_suspend(suspended);
}

void loop_begin()
{
    // The poll comes before the release so that the bridge already knows the current window when
    // its capture is dropped.
    if (g_hooks.mouse_poll) g_hooks.mouse_poll();
    mouse_release();
    watchdog(true);
}

void loop_end()
{
    // The mouse is released a second time so that no pad state recorded before or during the loop
    // can reopen the capture gate. The gate then waits for the pad sampler to report again.
    watchdog(false);
    mouse_release();
    host_post_menu_hold_arm();
}


bool pad_button(int b)
{
    // The pointer is read again on each call because menu_loop_common_event can close and reopen
    // the gamepads between two reads.
    PlatformGamepad* pad = g_input_ports[0].gamepad;
    return pad && input_gamepad_layer()->button(pad, b);
}

int16_t pad_left_x()
{
    PlatformGamepad* pad = g_input_ports[0].gamepad;
    return pad ? input_gamepad_layer()->axis(pad, 0) : int16_t(0);
}

// ---- the save-state menu ----

struct MenuPad {
    int dir;  // -1 previous, 1 next, 0 none
    bool load, save, close;
};

MenuPad read_menu_pad()
{
    MenuPad p = {};
    if (!g_input_ports[0].gamepad) return p;
    const int16_t x = pad_left_x();
    // Directional pad and stick are merged into two directions. The stick limit is strict, so x =
    // 16000 is still neutral and 16001 counts as next.
    const bool prev = pad_button(k_button_dpleft) || pad_button(k_button_dpup) || x < -k_stick;
    const bool next = pad_button(k_button_dpright) || pad_button(k_button_dpdown) || x > k_stick;
    // When both directions are held, next wins.
    p.dir = next ? 1 : prev ? -1 : 0;
    p.load = pad_button(k_button_south);
    p.save = pad_button(k_button_west);
    p.close = pad_button(k_button_east);
    return p;
}

void show_slot(int slot)
{
    savestate_menu_select(slot);
    savestate_menu_set(1, savestate_menu_slot());
}

// Adding the slot count before the remainder keeps the result from going negative. With N slots,
// stepping -1 from slot 0 gives (0 - 1 + N) % N = N - 1, and stepping 1 from N - 1 gives 0.
void step_slot(int dir) { show_slot((savestate_menu_slot() + dir + k_savestate_slots) % k_savestate_slots); }

void close_menu()
{
    savestate_menu_host_set(false, 0, false);
    savestate_menu_set(0, savestate_menu_slot());
    osd_toast("Save states closed", 800);
}

// Maps the number row from left to right onto slots: '1' gives 0, '9' gives 8, '0' gives 9, '-'
// gives 10 and '=' gives 11. Other keys give -1.
int digit_slot(int32_t key)
{
    if (key >= '1' && key <= '9') return key - '1';
    if (key == '0') return 9;
    if (key == '-') return 10;
    if (key == '=') return 11;
    return -1;
}

void menu_key_down(const PlatformEvent& ev, int32_t* held_key)
{
    // Besides auto-repeat, this drops the key that opened the menu until its release clears
    // held_key. Otherwise the opening press could close the menu again at once.
    if (ev.repeat || (*held_key != 0 && ev.keycode == *held_key)) return;
    // Slot keys are tested before the menu hotkey, so a hotkey placed on one of them selects a
    // slot here and does not close the menu.
    const int digit = digit_slot(ev.keycode);
    if (digit >= 0) {
        show_slot(digit);
    } else if (host_keymap_match(HOTKEY_SAVE_STATE_MENU, ev.keycode, ev.scancode, ev.modifiers) ||
               ev.keycode == k_key_escape || ev.keycode == k_key_backspace) {
        close_menu();
    } else if (ev.keycode == k_key_left || ev.keycode == k_key_up) {
        step_slot(-1);
    } else if (ev.keycode == k_key_right || ev.keycode == k_key_down) {
        step_slot(1);
    } else if (ev.keycode == k_key_return || ev.keycode == k_key_space) {
        // Action 0 loads and action 1 saves, as with the pad buttons in the loop below, so Shift
        // turns the confirming key from load into save.
        savestate_menu_action((ev.modifiers & k_mod_shift) ? 1 : 0);
    } else if (ev.keycode == 'l') {
        savestate_menu_action(0);
    } else if (ev.keycode == 's') {
        savestate_menu_action(1);
    }
}

// ---- the rewind browser ----

uint16_t first_port_buttons()
{
    const InputPort& port = g_input_ports[0];
    // Pad words are active low: a clear bit is a pressed button and 0xFFFF is nothing pressed.
    // ANDing the sources therefore merges their presses, for example 0xBFFF & 0xFFDF = 0xBFDF,
    // with both bits down.
    uint16_t word = 0xFFFF;
    if (port.gamepad) {
        const InputMapping* mapping = input_mapping_for_device(&port);
        word &= input_gamepad_buttons(mapping, port.gamepad, true, port.deadzone, g_input_reserved_buttons);
    }
    word &= uint16_t(keybinds_pad_buttons(platform_keyboard_state(), 0));
    return word;
}

}  // namespace

void menu_loop_set_hooks(const MenuLoopHooks* hooks) { g_hooks = hooks ? *hooks : MenuLoopHooks{}; }

const MenuLoopHooks* menu_loop_hooks() { return &g_hooks; }

uint64_t menu_loop_now_ms() { return g_hooks.ticks_ms ? g_hooks.ticks_ms() : platform_ticks_ms(); }

void menu_loop_pass(uint32_t sleep_ms)
{
    if (g_hooks.present) g_hooks.present();
    else menu_present_frame();
    if (g_hooks.wait_hook) g_hooks.wait_hook();
    else host_wait_hook();
    if (g_hooks.service_exit_request) g_hooks.service_exit_request();
    // The value is widened before the multiplication, since in 32 bits a sleep above 4294 ms would
    // wrap.
    if (g_hooks.sleep_ms) g_hooks.sleep_ms(sleep_ms);
    else platform_sleep_ns(uint64_t(sleep_ms) * 1000000u);
}

bool menu_loop_common_event(const PlatformEvent& ev)
{
    switch (ev.type) {
    case PLATFORM_EVENT_QUIT: host_pump_quit("sdl_window_close");
    case PLATFORM_EVENT_GAMEPAD_ADDED: input_open_controller(); return true;
    case PLATFORM_EVENT_GAMEPAD_REMOVED:
        input_close_controllers();
        input_open_controller();
        return true;
    default: return false;
    }
}

bool menu_loop_can_present() { return g_hooks.present || menu_present_available(); }

void savestate_menu_loop()
{
    loop_begin();
    int32_t held_key = savestate_menu_opening_key();
    bool binding_latch = savestate_menu_pad_release();
    MenuPad before = read_menu_pad();  // what is held at opening acts only once pressed again
    bool binding_before = g_hooks.menu_binding_held && g_hooks.menu_binding_held();
    uint64_t next_repeat = 0;
    while (savestate_menu_host_open()) {
        PlatformEvent ev;
        // The open state is tested before each poll because a key can close the menu. Events
        // behind that key then stay in the queue for whoever polls next.
        while (savestate_menu_host_open() && platform_poll_event(&ev)) {
            if (menu_loop_common_event(ev)) continue;
            if (ev.type == PLATFORM_EVENT_KEY_DOWN) {
                menu_key_down(ev, &held_key);
            } else if (ev.type == PLATFORM_EVENT_KEY_UP && held_key != 0 && ev.keycode == held_key) {
                // The opening key is up, so from now on it works like any other key, and the
                // menu's host state is told that no key is held.
                held_key = 0;
                savestate_menu_host_set(true, 0, savestate_menu_pad_release());
            }
        }
        // Leaving here matters after a key closed the menu, because the pad code below could act
        // on it or mark it open again.
        if (!savestate_menu_host_open()) break;
        const MenuPad pad = read_menu_pad();
        const uint64_t now = menu_loop_now_ms();
        if (pad.dir != 0 && pad.dir != before.dir) {
            step_slot(pad.dir);
            // A new direction steps at once and sets the first repeat 160 ms later.
            next_repeat = now + k_repeat_ms;
        } else if (pad.dir != 0 && now >= next_repeat) {
            step_slot(pad.dir);
            // The deadline advances from its old value, not from now, so late passes do not slow
            // the rate. After a step at 1000 ms the repeats are due at 1160 and 1320, even if the
            // first is served at 1165.
            next_repeat += k_repeat_ms;
        }
        const bool binding = g_hooks.menu_binding_held && g_hooks.menu_binding_held();
        // A binding still held from opening the menu cannot close it. Only after it is seen
        // released here can a new press do so.
        if (!binding && binding_latch) {
            binding_latch = false;
            savestate_menu_host_set(true, held_key, false);
        }
        // At most one action runs per pass. If several buttons go down together, load comes before
        // save and save before close.
        if (pad.load && !before.load) savestate_menu_action(0);
        else if (pad.save && !before.save) savestate_menu_action(1);
        else if ((pad.close && !before.close) || (binding && !binding_before && !binding_latch)) close_menu();
        before = pad;
        binding_before = binding;
        // A closed menu ends without presenting another pass.
        if (!savestate_menu_host_open()) break;
        menu_loop_pass(k_pass_ms);
    }
    loop_end();
}

void rewind_menu_pad_input()
{
    // Passes on levels, not presses: an input held over several passes is reported as 1 in each of
    // them.
    const uint16_t word = first_port_buttons();
    const auto pressed = [word](uint16_t bit) { return (word & bit) == 0; };
    const uint8_t* keys = platform_keyboard_state();
    const int sc_left = platform_scancode_from_name("Left"), sc_right = platform_scancode_from_name("Right");
    const int sc_return = platform_scancode_from_name("Return"), sc_space = platform_scancode_from_name("Space");
    const int sc_escape = platform_scancode_from_name("Escape"), sc_back = platform_scancode_from_name("Backspace");
    // The range check keeps the lookup inside the 512 key states, and a scancode of 0 counts as
    // not pressed.
    const auto key = [keys](int sc) { return sc > 0 && sc < 512 && keys[sc] != 0; };
    const int16_t x = pad_left_x();
    // Fixed keys and raw pad buttons are read beside the mapped word, so the browser can be worked
    // even when the player's bindings do not cover it.
    const int left = pressed(0x0080) || key(sc_left) || pad_button(k_button_dpleft) || x < -k_stick;
    const int right = pressed(0x0020) || key(sc_right) || pad_button(k_button_dpright) || x > k_stick;
    const int confirm = pressed(0x4000) || key(sc_return) || key(sc_space) || pad_button(k_button_south);
    const int cancel = pressed(0x2000) || pressed(0x0004) || pressed(0x0001) || key(sc_escape) || key(sc_back) ||
                       pad_button(k_button_east) || pad_button(k_button_back) || pad_button(k_button_rightstick);
    rewind_input(left, right, confirm, cancel);
}

void rewind_menu_loop()
{
    loop_begin();
    while (rewind_is_open()) {
        // Inside the self-check window a pass only reads input and sleeps 1 ms; it polls no events
        // and presents nothing.
        if (selfcheck_in_window()) {
            rewind_menu_pad_input();
            if (g_hooks.sleep_ms) g_hooks.sleep_ms(1);
            else platform_sleep_ns(1000000u);
            continue;
        }
        PlatformEvent ev;
        while (platform_poll_event(&ev)) {
            if (menu_loop_common_event(ev)) continue;
            if (ev.type == PLATFORM_EVENT_KEY_DOWN && !ev.repeat &&
                host_keymap_match(HOTKEY_REWIND, ev.keycode, ev.scancode, ev.modifiers))
                rewind_open();
        }
        rewind_menu_pad_input();
        menu_loop_pass(k_pass_ms);
    }
    loop_end();
}
