// The controllers page: a player's device, pad mode, deadzone and button mapping, with the
// capture of a gamepad element or a key (see settings_dialogs.h).
#include "input/settings_dialogs.h"

#include <cstdio>
#include <string>
#include <vector>

#include "input/port_ini.h"
#include "input/controls.h"
#include "input/gamepad_layer.h"
#include "input/keybinds.h"
#include "input/menu_loops.h"
#include "input/settings_internal.h"
#include "input/ui_dialog.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/present.h"

namespace {

// Time limit of both captures. The Begin dialogs name 15 seconds in their text, so the two have to
// change together.
constexpr uint64_t k_capture_ms = 15000;
constexpr uint32_t k_capture_pass_ms = 10;
// About 55% of an axis's full travel of 32767, so that a resting or slightly touched stick is not
// captured.
constexpr int32_t k_capture_axis = 18000;
constexpr int32_t k_capture_buttons = 26;   // SDL's gamepad buttons 0..25
constexpr int32_t k_key_escape = 27;
constexpr int32_t k_controls_per_page = 6;
// The division drops a remainder, so the map pages reach every control only while the control
// count is a multiple of k_controls_per_page.
constexpr int32_t k_map_pages = k_pad_control_count / k_controls_per_page;

const char k_no_binding[] = "No binding saved. The capture was cancelled, timed out, or the controller disconnected.";
const char k_no_key_binding[] = "No binding saved. The capture was cancelled or timed out.";

template <size_t N>
int32_t choose(const char* title, const char* message, const char* const (&labels)[N], int32_t focus = 0)
{
    return ui_choose_at(title, message, labels, int32_t(N), focus);
}

// Settings keys use the port counted from 0, so the first player's are "player0.kind" and so on.
// The keybinds calls count players from 1 instead.
std::string player_key(int port, const char* name) { return "player" + std::to_string(port) + "." + name; }

// The player's settings apply at once, then the file is saved.
void apply_and_save()
{
    input_apply_player_settings(g_port_ini.entries);
    settings_save_quietly();
}

// Falls back to a fixed word when the layer has no name or an empty one, so labels are never
// blank.
const char* gamepad_name(PlatformGamepad* pad)
{
    const char* n = input_gamepad_layer()->name(pad);
    return n && *n ? n : "Controller";
}

// Whether the keyboard's bindings drive the port's pad: a keyboard port, or a gamepad port
// whose gamepad is not connected (the keyboard reaches every port that has a source).
bool keyboard_drives(const InputPort& p)
{
    return !p.gamepad && (p.kind == INPUT_KIND_KEYBOARD || p.kind == INPUT_KIND_GAMEPAD);
}

// An open gamepad is tested first, since it outranks the kind. A port set to gamepad without one
// is shown as keyboard, in line with keyboard_drives.
std::string device_text(const InputPort& p)
{
    if (p.gamepad) return gamepad_name(p.gamepad);
    if (p.kind == INPUT_KIND_KEYBOARD) return "Keyboard";
    if (p.kind == INPUT_KIND_GAMEPAD) return "Keyboard (no controller connected)";
    return "No controller connected";
}

// What drives each button of the pad, for the player page: the keys of the player's keyboard
// bindings, or the gamepad's elements; the stick directions only when something is bound.
std::string bindings_text(int port, const InputPort& p)
{
    const InputMapping* mapping = p.gamepad ? input_mapping_for_device(&p) : nullptr;
    std::string out;
    for (int32_t c = 0; c < k_pad_control_count; ++c) {
        std::string what;
        if (mapping) {
            // A control can have several sources. Their names are joined with "/", and an axis
            // gets "+" or "-" for its direction; sources without a name are skipped.
            for (const InputSource& src : mapping->entries[c].sources) {
                const char* name = src.kind == INPUT_SOURCE_BUTTON ? platform_gamepad_button_name(src.index)
                                                                   : platform_gamepad_axis_name(src.index);
                if (!name || !*name) continue;
                if (!what.empty()) what += "/";
                what += name;
                if (src.kind == INPUT_SOURCE_AXIS_POS) what += "+";
                if (src.kind == INPUT_SOURCE_AXIS_NEG) what += "-";
            }
        } else {
            const int32_t code = keybinds_get_primary(port + 1, c);
            // Code 0 means that no key is bound, which leaves the text empty for the check below.
            if (code != 0) what = keybinds_code_name(code);
        }
        if (what.empty()) {
            // Controls before PAD_LS_UP are listed even when unbound, as "none"; from there on
            // unbound ones are left out to keep the message short.
            if (c < PAD_LS_UP) what = "none";
            else continue;
        }
        out += (out.empty() ? "" : ", ") + std::string(k_pad_controls[c].label) + ": " + what;
    }
    return out;
}

// ---- Choose device, Pad mode, Deadzone ----

void choose_device_page(int port)
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    std::vector<int32_t> ids;
    gl->joysticks(&ids);
    // The fixed choices, one button per connected gamepad, then Cancel.
    constexpr int32_t k_fixed = 3, k_max_pads = k_ui_max_buttons - k_fixed - 1;
    char labels[k_ui_max_buttons][k_ui_label_chars + 1] = {"Automatic controller", "Keyboard", "None"};
    char guids[k_max_pads][40] = {};
    int32_t pads = 0;
    for (int32_t id : ids) {
        if (pads == k_max_pads || !gl->is_gamepad(id)) continue;
        PlatformGamepad* pad = gl->from_id(id);
        // A gamepad that is not open yet is opened just to read its name and closed again. One
        // that was already open may be in use by a port and must stay open.
        const bool opened_here = !pad;
        if (!pad) pad = gl->open(id);
        std::snprintf(labels[k_fixed + pads], sizeof labels[0], "%d: %s", int(pads + 1),
                      pad ? gamepad_name(pad) : "Controller");
        if (opened_here && pad) gl->close(pad);
        gl->joystick_guid(id, guids[pads]);
        ++pads;
    }
    const int32_t count = k_fixed + pads + 1;
    std::snprintf(labels[count - 1], sizeof labels[0], "Cancel");
    const char* buttons[k_ui_max_buttons];
    for (int32_t i = 0; i < count; ++i) buttons[i] = labels[i];
    const int32_t c =
        ui_choose("Choose controller", "Connect your wired PS4 controller before opening this list.", buttons, count);
    // Cancel is the last button, and its index moves with the number of gamepads.
    if (c < 0 || c == count - 1) return;
    // Stored kinds are "1" for the keyboard, "0" for none and "2" for a gamepad. Automatic and a
    // specific gamepad share "2" and differ in the guid.
    settings_put(player_key(port, "kind").c_str(), c == 1 ? "1" : c == 2 ? "0" : "2");
    // The fixed choices write an empty guid, which also clears a gamepad picked earlier.
    settings_put(player_key(port, "guid").c_str(), c >= k_fixed ? guids[c - k_fixed] : "");
    apply_and_save();
}

void pad_mode_page(int port)
{
    static const char* const k_buttons[] = {"Analog", "Digital", "Cancel"};
    const int32_t c = choose("PS1 pad mode", "Older games may require Digital mode.", k_buttons);
    if (c < 0 || c >= 2) return;
    // Stored as "1" for analog and "2" for digital, not as the button index; the player page
    // compares the mode with 2.
    settings_put(player_key(port, "mode").c_str(), c == 0 ? "1" : "2");
    apply_and_save();
}

void deadzone_page(int port)
{
    static const char* const k_buttons[] = {"5%", "10%", "15%", "20%", "Cancel"};
    const int32_t c = choose("Deadzone", "Choose stick deadzone", k_buttons);
    if (c < 0 || c >= 4) return;
    // Stored on the axis scale of 0..32767 in steps of a twentieth, rounded down: "10%" is button
    // 1 and gives 2 * 32767 / 20 = 3276. The buttons must stay in steps of 5% for this to hold.
    settings_put(player_key(port, "deadzone").c_str(), std::to_string((c + 1) * 32767 / 20));
    apply_and_save();
}

// ---- Map buttons ----

// A gamepad port's control bound to a captured element of its gamepad.
void bind_pad_control(int port, const char* control)
{
    const std::string message = std::string("Bind ") + control +
                                ".\nRelease the controller, then click Begin.\nPress the desired button or move a "
                                "stick. Escape cancels. Timeout: 15 seconds.";
    static const char* const k_buttons[] = {"Begin", "Cancel"};
    if (choose("Map controller button", message.c_str(), k_buttons) != 0) return;
    char element[32];
    if (!settings_capture_pad(port, control, element)) {
        ui_info_box(k_no_binding);
        return;
    }
    // The key is built from the device key and not the player, so the mapping goes with the
    // device. It is read after the capture, which succeeds only if the port still holds the same
    // gamepad.
    settings_put(("map." + std::string(g_input_ports[port].device_key) + "." + control).c_str(), element);
    apply_and_save();
}

// A keyboard port's control bound to a captured key or mouse button; keybinds.ini rewritten.
void bind_key_control(int port, int32_t control)
{
    const char* key = k_pad_controls[control].key;
    const std::string message = std::string("Bind ") + key +
                                ".\nRelease the keys, then choose Begin.\nPress the desired key or mouse button. "
                                "Escape cancels. Timeout: 15 seconds.";
    static const char* const k_buttons[] = {"Begin", "Cancel"};
    if (choose("Map keyboard key", message.c_str(), k_buttons) != 0) return;
    // 0 stands for Escape, timeout or a quit request alike; the old binding is then kept.
    const int32_t code = settings_capture_key(key);
    if (code == 0) {
        ui_info_box(k_no_key_binding);
        return;
    }
    // The binding is set before the save, so a failed save is reported but does not undo it here.
    keybinds_set_primary(port + 1, control, code);
    if (!keybinds_save()) settings_report_failed_save();
}

// Shows the controls six at a time and returns on Back or when the dialog is dismissed. After a
// binding the same page comes up again.
void map_buttons_page(int port)
{
    int32_t page = 0, focus = 0;
    for (;;) {
        const char* buttons[k_controls_per_page + 2];
        for (int32_t i = 0; i < k_controls_per_page; ++i) buttons[i] = k_pad_controls[page * k_controls_per_page + i].key;
        buttons[k_controls_per_page] = "Next page";
        buttons[k_controls_per_page + 1] = "Back";
        const int32_t c = ui_choose_at("Map buttons", "Choose a PS1 button or stick direction.", buttons,
                                       k_controls_per_page + 2, focus);
        if (c < 0 || c == k_controls_per_page + 1) return;
        // Keeps the focus on the button just used, including "Next page", so that paging on needs
        // no new selection.
        focus = c;
        if (c == k_controls_per_page) {
            // Wraps from the last page to the first, as there is no button for going back a page.
            page = (page + 1) % k_map_pages;
            continue;
        }
        // Turns the page and the button back into an index of k_pad_controls: button 2 on page 1
        // is control 8.
        const int32_t control = page * k_controls_per_page + c;
        const InputPort& p = g_input_ports[port];
        // The gamepad comes first, so a port with one open never has its keyboard bindings changed
        // here. The keyboard is offered only where it drives the port.
        if (p.gamepad) bind_pad_control(port, k_pad_controls[control].key);
        else if (keyboard_drives(p)) bind_key_control(port, control);
        else ui_info_box("Select a connected controller first.");
    }
}

void player_page(int port)
{
    static const char* const k_buttons[] = {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"};
    // In the order of k_buttons, whose index selects the page. Back has no entry and must stay
    // last, as the test for c >= 4 relies on it.
    static void (*const k_pages[])(int) = {choose_device_page, map_buttons_page, pad_mode_page, deadzone_page};
    const std::string title = "Player " + std::to_string(port + 1);
    int32_t focus = 0;
    for (;;) {
        const InputPort& p = g_input_ports[port];
        // Built anew in each round, so that a change made on a subpage shows when the player
        // returns.
        std::string message = "Device: " + device_text(p) + "\nMode: " + (p.mode == 2 ? "Digital" : "Analog") +
                              "\nDeadzone: " + std::to_string(p.deadzone * 100 / 32767) + "%";
        if (p.gamepad || keyboard_drives(p))
            message += std::string("\n\n") + (p.gamepad ? "Buttons: " : "Keys: ") + bindings_text(port, p);
        const int32_t c = choose(title.c_str(), message.c_str(), k_buttons, focus);
        if (c < 0 || c >= 4) return;
        focus = c;
        k_pages[c](port);
    }
}

// ---- capture ----

// The window title while a capture waits, put back afterwards, and the box that says so.
struct CaptureScreen {
    std::string saved_title;
    std::string title;
    // -1 matches no real count, so the first call of capture_show draws the box.
    int32_t shown_seconds = -1;
};

// Must be paired with capture_end on every way out, or the window keeps the capture's title. The
// old title is copied because it is overwritten in the next step.
void capture_begin(CaptureScreen* s, const char* control, const char* window_title)
{
    s->saved_title = platform_window_title(g_present_host.window);
    platform_window_set_title(g_present_host.window, window_title);
    s->title = std::string("Bind ") + control;
}

// Draws the box only when the number of seconds changes, not in each 10 ms pass. elapsed must be
// below k_capture_ms, since the subtraction is unsigned.
void capture_show(CaptureScreen* s, const char* what, uint64_t elapsed)
{
    // Rounds up, so the count starts at 15 and still shows 1 in the last millisecond instead of 0.
    const int32_t left = int32_t((k_capture_ms - elapsed + 999) / 1000);
    if (left == s->shown_seconds) return;
    s->shown_seconds = left;
    const std::string message = std::string(what) + "\n" + std::to_string(left) + " seconds left.";
    ui_dialog_show(s->title.c_str(), message.c_str());
}

void capture_end(const CaptureScreen& s)
{
    ui_dialog_hide();
    platform_window_set_title(g_present_host.window, s.saved_title.c_str());
}

// The window's quit request goes back into the queue for the loop that handles it.
bool requeue_quit(const PlatformEvent& ev)
{
    if (ev.type != PLATFORM_EVENT_QUIT) return false;
    platform_push_event(&ev);
    return true;
}

// This pass's candidate of the gamepad: the first pressed button, else the first axis beyond
// the threshold with its direction. *button tells whether a button is pressed.
void pad_candidate(PlatformGamepad* pad, char out[32], bool* button)
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    out[0] = 0;
    *button = false;
    for (int b = 0; b < k_capture_buttons; ++b) {
        if (!gl->button(pad, b)) continue;
        *button = true;
        std::snprintf(out, 32, "%s", platform_gamepad_button_name(b));
        if (out[0]) return;
    }
    for (int a = 0; a < 6; ++a) {
        const int16_t v = gl->axis(pad, a);
        if (v > k_capture_axis || v < -k_capture_axis) {
            // The sign is part of the element's name: a value of -20000 gives the axis name
            // followed by "-", 20000 the name followed by "+".
            std::snprintf(out, 32, "%s%s", platform_gamepad_axis_name(a), v < 0 ? "-" : "+");
            return;
        }
    }
}

}  // namespace

void controller_settings_page()
{
    static const char* const k_buttons[] = {"Player 1", "Player 2", "Back"};
    const int32_t c = choose("Controllers", "Select player", k_buttons);
    // The button index serves as the port number. Leaving the player page ends this page too, as
    // there is no loop here.
    if (c == 0 || c == 1) player_page(c);
}

bool settings_capture_pad(int port, const char* control, char out[32])
{
    out[0] = 0;
    // Refused before capture_begin, so the window title and the dialog are left alone.
    if (port < 0 || port > 1 || !g_input_ports[port].gamepad) return false;
    // A reference, not a copy: handling a hot-plug event can change the port during the loop, and
    // the checks below must see its present state.
    const InputPort& p = g_input_ports[port];
    // Remembered to tell whether the port still holds the gamepad the capture began with and not
    // another one opened in its place.
    const int32_t instance = p.instance;
    const uint64_t start = menu_loop_now_ms();
    CaptureScreen screen;
    const std::string window_title = std::string("Bind ") + control + " - press button / move stick (Esc cancels)";
    capture_begin(&screen, control, window_title.c_str());
    bool cancelled = false, released_seen = false, captured = false;
    uint64_t elapsed = 0;
    while ((elapsed = menu_loop_now_ms() - start) < k_capture_ms) {
        PlatformEvent ev;
        bool quit = false;
        while (!quit && platform_poll_event(&ev)) {
            quit = requeue_quit(ev);
            if (ev.type == PLATFORM_EVENT_KEY_DOWN && ev.keycode == k_key_escape) cancelled = true;
            // Hot-plug reopens the ports, so that a gamepad that went away is noticed below.
            if (ev.type == PLATFORM_EVENT_GAMEPAD_ADDED || ev.type == PLATFORM_EVENT_GAMEPAD_REMOVED)
                menu_loop_common_event(ev);
        }
        // Leaves by break so that capture_end below still runs; the same holds for the other exits
        // of the loop.
        if (quit || cancelled) break;
        PlatformGamepad* pad = p.gamepad;
        if (!pad || p.instance != instance || !input_gamepad_layer()->connected(pad)) break;
        bool button = false;
        pad_candidate(pad, out, &button);
        // A button counts only after a pass with none pressed, so the press that chose Begin is
        // not captured. An axis beyond the threshold is taken at once if no button is down.
        if (out[0] && (!button || released_seen)) {
            captured = true;
            break;
        }
        if (!button) released_seen = true;
        capture_show(&screen, "Press the desired button or move a stick. Escape cancels.", elapsed);
        menu_loop_pass(k_capture_pass_ms);
    }
    capture_end(screen);
    // A pass can leave a candidate in out that was not accepted, such as a button held since the
    // start. It is cleared so that false always comes with an empty string.
    if (!captured) out[0] = 0;
    return captured;
}

// Returns one number for either kind of input: 1..511 is a key's scancode, 513..517 are mouse
// buttons 1 to 5, and 0 means nothing was captured.
int32_t settings_capture_key(const char* control)
{
    const uint64_t start = menu_loop_now_ms();
    CaptureScreen screen;
    const std::string window_title = std::string("Bind ") + control + " - press a key (Esc cancels)";
    capture_begin(&screen, control, window_title.c_str());
    int32_t code = 0;
    bool done = false;
    uint64_t elapsed = 0;
    while (!done && (elapsed = menu_loop_now_ms() - start) < k_capture_ms) {
        PlatformEvent ev;
        while (!done && platform_poll_event(&ev)) {
            if (requeue_quit(ev)) {
                done = true;
            } else if (ev.type == PLATFORM_EVENT_KEY_DOWN && !ev.repeat) {
                done = true;
                // Escape ends the wait with code still 0, so it can never be bound itself. The
                // upper bound keeps scancodes below the numbers used for mouse buttons.
                if (ev.keycode != k_key_escape && ev.scancode > 0 && ev.scancode < 512) code = ev.scancode;
                else if (ev.keycode != k_key_escape) done = false;   // a key without a scancode: wait on
            } else if (ev.type == PLATFORM_EVENT_MOUSE_BUTTON_DOWN && ev.button >= 1 && ev.button <= 5) {
                // Offset by 512 so that mouse buttons cannot collide with scancodes: button 1
                // becomes 513.
                code = 512 + ev.button;
                done = true;
            } else if (ev.type == PLATFORM_EVENT_GAMEPAD_ADDED || ev.type == PLATFORM_EVENT_GAMEPAD_REMOVED) {
                // Gamepad events have no effect on the key capture itself, but they have been
                // taken from the queue here and would be lost if not passed on.
                menu_loop_common_event(ev);
            }
        }
        if (done) break;
        capture_show(&screen, "Press the desired key or mouse button. Escape cancels.", elapsed);
        menu_loop_pass(k_capture_pass_ms);
    }
    capture_end(screen);
    return code;
}
