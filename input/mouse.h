// The mouse bridge: lets a registered mouse policy turn the host mouse into part of player
// 1's controller. While the policy allows it, holding the left button inside the game window
// captures the mouse in relative mode; motion goes to the policy, which answers with
// right-stick bytes; the right button or the left Alt key can act as a "hold" control.
// Inputs the bridge consumed are latched in the keyboard bindings' release latch, so the game
// never sees their press or release. Nothing registers a policy in this program, so only the
// latch path of mouse_on_event does work; the rest waits for a feature that registers one.
// Emulation thread only.
#pragma once

#include <cstdint>

struct PlatformWindow;
struct PlatformEvent;

enum MouseEventKind : uint32_t {
    MOUSE_EVENT_RESET = 0,      // capture ended or state discarded (time 0)
    MOUSE_EVENT_CAPTURE = 1,    // capture started
    MOUSE_EVENT_MOTION = 2,     // relative motion while captured
    MOUSE_EVENT_HOLD_DOWN = 3,  // hold control pressed while captured
    MOUSE_EVENT_HOLD_UP = 4,    // hold control released (time 0)
};

// What the policy's sink receives.
struct MouseEvent {
    uint32_t size;  // 32
    uint32_t kind;  // MouseEventKind
    uint64_t time;  // ns, the host tick base
    double dx, dy;
};
static_assert(sizeof(MouseEvent) == 32, "MouseEvent is a 32-byte record");

// The bridge fills {16, 0, 0x80, 0x80}; the policy sets active 1 and x, y (0..255) to drive
// player 1's right stick.
struct MouseStickQuery {
    uint32_t size;  // 16
    uint32_t active;
    uint32_t x, y;
};
static_assert(sizeof(MouseStickQuery) == 16, "MouseStickQuery is a 16-byte record");

// Handed in by the registering code and copied.
struct MousePolicy {
    uint32_t struct_size;                                // 32
    uint32_t hold_mode;                                  // 0 none, 1 right button, 2 left Alt
    int32_t (*allow)(uint32_t pad_word);                 // non-zero while the mouse may act
    void (*sink)(const MouseEvent* event);
    void (*stick)(uint64_t time_ns, MouseStickQuery* query);
};
static_assert(sizeof(MousePolicy) == 32, "MousePolicy is a 32-byte record");

// What the bridge asks of the host, as a table so tests can script it.
struct MouseHost {
    // Relative mouse mode on the window; with no window, disabling succeeds and enabling fails.
    bool (*capture)(PlatformWindow* window, bool enable);
    // The window has keyboard focus and is neither hidden nor minimised.
    bool (*window_active)(PlatformWindow* window);
    // The event id of the window (0 for none).
    uint32_t (*window_id)(PlatformWindow* window);
    uint64_t (*now_ns)();
    uint32_t (*buttons)();       // global mouse-button mask, bit n-1 = button n
    bool (*left_alt_held)();
    void (*message)(const char* text);
};
// Null: the platform's mouse, window and clock, and notices through osd_toast (2000 ms).
void mouse_set_host(const MouseHost* host);
// The host operations in use (never null).
const MouseHost* mouse_host();

// Accepts a policy when it is given, its size is 32, its hold mode at most 2, all three
// functions are set and none is registered yet; the bridge is reset then. Otherwise says why
// on standard error and returns false.
bool mouse_register_policy(const MousePolicy* policy);
bool mouse_policy_active();
// Once per host frame and in the menu loops: the window and the game-side gate (false: the
// mouse is not captured for the game); ends captures whose release happened outside.
void mouse_poll(PlatformWindow* window, bool allowed);
// Every host event goes here before anything else; true when the bridge consumed it (the
// event pump then drops it).
bool mouse_on_event(const PlatformEvent* event);
// Player 1's sampled pad: the pad hook of the pad sampler. May overwrite the right stick.
void mouse_apply_pad(uint8_t record_valid, uint8_t analog, uint16_t pad_word, uint8_t* rx, uint8_t* ry);
bool mouse_captured();
// Ends any capture and clears the pad flags of the host context.
void mouse_release();
// Forgets the policy and the window; the context goes idle.
void mouse_shutdown();
