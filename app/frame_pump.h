// The host frame pump: the host work of one guest frame, called from the host VBlank
// callback inside guest execution. It counts the frame, samples input, pumps the host
// events, runs load acceleration, waits on the wall-clock pacer, samples input again right
// before the picture and presents it; the gamepad hotkey bindings and the held-pad switch
// live here too. Emulation thread.
#pragma once

#include <cstdint>

struct FramePumpResult {
    int32_t netplay_active;   // 1 when a netplay session runs
    int32_t skip_pacing;      // 1 when this frame was not presented (headless, fast-forward, acceleration)
    int32_t netplay_player;   // -1: none
};

// One pump. May end the process on a quit event (it does not return then).
void host_frame_pump(FramePumpResult* out);

// The neighbours the pump reaches for input, menus, notices and the selfcheck, as a table so
// that tests can record the calls and their order. Every slot is set.
struct FramePumpInput {
    void (*mouse_poll)(bool allowed);            // the run's window and the game-side gate
    bool (*mouse_captured)();
    void (*mouse_release)();
    void (*events)();                            // drains the host event queue; quit ends the process
    bool (*rewind_is_open)();
    void (*rewind_open)();
    void (*savestate_menu_set)(int open, int slot);
    void (*toast)(const char* text, uint32_t ms);
    void (*osd_tick)(uint64_t now_ms);
    void (*savestate_menu_loop)();               // returns when the menu closes
    void (*rewind_loop)();                       // returns when the browser closes
    void (*mod_input_frame_begin)();
    bool (*selfcheck_replaying_input)();
    bool (*selfcheck_mash_input)(uint16_t* buttons);
    void (*update_pad)(uint16_t buttons);        // port 1 from an active-low word
    void (*sample_pads)();                       // both ports, with the motors sent to the gamepads
    void (*poll_pads)();                         // the late poll before the picture
    void (*selfcheck_frame)(int flag);
};
// Null restores the real neighbours.
void host_set_frame_pump_input(const FramePumpInput* table);
// The table in use (never null).
const FramePumpInput* host_frame_pump_input();

// Ten words that say why game-side mouse input is off this frame; all zero allows it.
struct InputGateRecord {
    uint32_t words[10];
};
void host_input_gate(InputGateRecord* out);
bool host_mouse_input_allowed();

// The pacing period in ms: a windowed run follows the host refresh when it matches the guest
// (host_pacing_period_ms), a headless run (or one whose mod chose the pacing rate) the guest
// period itself.
double host_frame_period_ms();
// Whether the pump waits on the pacer: false while frame interpolation owns the pacing,
// otherwise true exactly when the pacing period is above 0.
bool host_pacing_applies();
// Whether a headless run waits on the pacer as well (PSX_HEADLESS_PACING on: set, non-empty
// and beginning with "1"). Headless runs are unpaced otherwise.
bool host_headless_pacing();

// ---- gamepad hotkey bindings ----
// Binding codes: 0 unbound; 1..26 gamepad button code - 1; 100..111 stick half-axis (axis
// (code - 100) / 2; odd codes beyond +16000, even codes beyond -16000); 1000 + mask a button
// combination (bit i = button i, 0..25). Codes below 1000 and single-button combinations
// need the Back button (4) held unless the binding is direct.
enum HostBinding : int { k_binding_rewind = 0, k_binding_savestate_menu = 1, k_binding_fast_forward = 2,
                         k_binding_fast_forward_toggle = 3, k_binding_count = 4 };
constexpr int k_pad_button_back = 4;
constexpr int k_pad_button_count = 26;
constexpr int32_t k_stick_threshold = 16000;
// What a binding reads of the first port's gamepad. present false: no gamepad.
struct BindingPad {
    bool present;
    bool (*button)(int button);
    int16_t (*axis)(int axis);
};
// The first port's gamepad as host input has it open (tests install their own; null
// restores it).
void host_set_binding_pad(const BindingPad* pad);
// Bit i: binding i may fire without the Back button (set only by a host hook; 0 here).
void host_set_binding_direct_mask(uint32_t mask);
void host_set_rewind_hotkey_enabled(bool on);
bool host_binding_active(int index, int32_t code);
// The rising edge of a binding this frame (held now, not held at the previous call).
bool host_binding_pressed(int index, int32_t code);
// Hotkey-button suppression: the buttons of single-button hotkeys that must not reach the
// game. latch keeps a button suppressed while it stays held after its binding fired.
uint32_t host_hotkey_suppression(uint32_t* latch, uint32_t hotkey_mask, uint32_t pressed);

// PSX_HOLD_PADS ("%x,%x": active-low words of ports 1 and 2), read on the first call and
// applied to the emulated pads on every call. Returns the port count held (0..2).
int host_apply_hold_pads();
// Parses a PSX_HOLD_PADS value: the number of fields read, words default to 0xFFFF.
int host_parse_hold_pads(const char* text, uint16_t words[2]);
// Step 3 of the VBlank callback: the render thread, when start-up asked for one. The first
// call starts it with the OpenGL renderer (or reports the refusal once on standard output;
// it is never retried) and, with frame generation wanted, switches it on with the configured
// method; every later call hands frame generation its rates and closes the frame
// (glrt_frame_boundary).
void host_render_thread_frame(bool requested, bool framegen_wanted, int32_t frames_in_flight);
// Forget the cached switches and latches (tests, new run).
void host_frame_pump_reset();
