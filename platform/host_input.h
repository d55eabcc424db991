// Host input devices, shaped like SDL3's gamepad, keyboard and event calls and built on
// SDL2's GameController API (whose button and axis numbers are SDL3's). Gamepads are named
// by their joystick instance id; an opened one is an opaque handle. Emulation thread.
#pragma once

#include <cstdint>
#include <vector>

struct PlatformGamepad;

// Starts SDL's event and gamepad subsystems (once per call that succeeds; pair with
// platform_input_quit). False with SDL's message when they cannot start.
bool platform_input_init(const char** error);
void platform_input_quit();

// ---- gamepads ----
// Instance ids of the connected joysticks, in SDL's order.
void platform_joysticks(std::vector<int32_t>* ids);
bool platform_is_gamepad(int32_t instance);
// The lower-case GUID text of a connected joystick (empty when unknown); at most 39 chars.
void platform_joystick_guid(int32_t instance, char out[40]);
PlatformGamepad* platform_gamepad_open(int32_t instance);
// An already opened handle for the instance, or null.
PlatformGamepad* platform_gamepad_from_id(int32_t instance);
void platform_gamepad_close(PlatformGamepad* pad);
bool platform_gamepad_connected(PlatformGamepad* pad);
// Joystick instance id of an open gamepad; -1 for null.
int32_t platform_gamepad_id(PlatformGamepad* pad);
void platform_gamepad_guid(PlatformGamepad* pad, char out[40]);
// The device name, or null.
const char* platform_gamepad_name(PlatformGamepad* pad);
// Button 0..20 (buttons SDL2 lacks read as released); axis 0..5, -32768..32767.
bool platform_gamepad_button(PlatformGamepad* pad, int button);
int16_t platform_gamepad_axis(PlatformGamepad* pad, int axis);
bool platform_gamepad_has_axis(PlatformGamepad* pad, int axis);
// 0 on success, -1 when the device refuses rumble.
int platform_gamepad_rumble(PlatformGamepad* pad, uint16_t low, uint16_t high, uint32_t ms);
// SDL's message for the last failed call.
const char* platform_input_last_error();
// SDL's gamepad button / axis of a name ("a", "dpup", "misc1" ... / "leftx" ...); -1 none.
int platform_gamepad_button_from_name(const char* name);
int platform_gamepad_axis_from_name(const char* name);
// SDL's name of a gamepad button / axis number ("a", "dpup" ... / "leftx" ...); "" for none.
const char* platform_gamepad_button_name(int button);
const char* platform_gamepad_axis_name(int axis);

// ---- keyboard, mouse and names ----
// The keyboard state array: 512 bytes, non-zero = held (all zero before any event).
const uint8_t* platform_keyboard_state();
// Current modifier state (SDL's KMOD bits).
uint16_t platform_key_modifiers();
// Mouse-button mask (bit n-1 = button n).
uint32_t platform_mouse_buttons();
// Scancode of a key name (case-insensitive), 0 when unknown.
int platform_scancode_from_name(const char* name);
// Name of a scancode; "" when it has none.
const char* platform_scancode_name(int scancode);
// Keycode of a key name; 0 when unknown. Named keys get the keycode of the default
// (US) layout also before a window exists.
int32_t platform_key_from_name(const char* name);
// Name of a keycode; "" when it has none.
const char* platform_key_name(int32_t keycode);
// Milliseconds since the program started SDL (monotonic).
uint64_t platform_ticks_ms();

// ---- events ----
enum PlatformEventType : uint32_t {
    PLATFORM_EVENT_QUIT = 0x100,
    PLATFORM_EVENT_KEY_DOWN = 0x300,
    PLATFORM_EVENT_KEY_UP = 0x301,
    PLATFORM_EVENT_MOUSE_MOTION = 0x400,
    PLATFORM_EVENT_MOUSE_BUTTON_DOWN = 0x401,
    PLATFORM_EVENT_MOUSE_BUTTON_UP = 0x402,
    // A window was hidden, minimised or lost keyboard focus (window_id says which).
    PLATFORM_EVENT_WINDOW_HIDDEN = 0x203,
    PLATFORM_EVENT_WINDOW_MINIMIZED = 0x209,
    PLATFORM_EVENT_WINDOW_FOCUS_LOST = 0x20F,
    PLATFORM_EVENT_GAMEPAD_ADDED = 0x653,
    PLATFORM_EVENT_GAMEPAD_REMOVED = 0x654,
};

// One event as the host input code sees it; other SDL events keep their type with the
// other fields zero.
struct PlatformEvent {
    uint32_t type;
    int32_t keycode;   // key events
    int32_t scancode;  // key events
    uint16_t modifiers;
    uint8_t repeat;    // key down: an auto-repeat
    int32_t which;     // gamepad events: the joystick instance id (added: the device index)
    uint32_t window_id;   // key, mouse and window events: the window's id (platform_window_id)
    uint32_t mouse_id;    // mouse events: the device; k_platform_touch_mouse for touch and pen
    uint8_t button;       // mouse button events: 1..5 (left, middle, right, x1, x2)
    double dx, dy;        // mouse motion: relative motion
    uint64_t time_ns;     // when the event happened, on the platform_ticks_ms base (in ns)
};
// The mouse id of events that touch screens and pens synthesise.
constexpr uint32_t k_platform_touch_mouse = 0xFFFFFFFFu;

// Takes the next queued event: true with *out filled, false when the queue is empty.
bool platform_poll_event(PlatformEvent* out);
// Queues an event (scripted input, tests): keys, mouse buttons, gamepad hot-plug, quit. Key
// events also update the keyboard state the way a real key press does once they are polled. False when the queue refuses it.
bool platform_push_event(const PlatformEvent* ev);
