// Controller input the debug server holds for the game: a button word per port with an
// optional frame count, analog axes, triggers, a host-layer override, a scripted route of
// button words over frames, a turbo request and a pad type for a cold boot. The input
// commands change this state and report it; the input side may read it through the
// functions below (none does yet). Emulation thread only.
#pragma once

#include <cstdint>

constexpr uint32_t k_input_route_steps = 4096;

struct DbgInputRouteStep {
    uint32_t frames;   // 0: hold the buttons without advancing
    uint16_t buttons;  // active low, 0xFFFF = nothing pressed
};

struct DbgInputOverride {
    int32_t port1 = -1;  // -1 none, else a 16-bit button word
    int32_t port1_hold = 0;  // frames left, 0 = until cleared
    int32_t port2 = -1;
    int32_t port2_hold = 0;
    uint32_t analog_active = 0;
    uint32_t analog_axes = 0x80808080u;  // four axis bytes, centred
    uint32_t triggers_active = 0;
    uint8_t trigger_left = 0, trigger_right = 0;
    uint8_t host_active = 0;
    uint16_t host_buttons = 0xFFFF;
    uint32_t host_sticks = 0x80808080u;
    uint8_t host_left = 0, host_right = 0;
    int32_t cold_boot_pad_type = -1;  // -1 automatic, else 0..2
    uint32_t turbo = 0;
    uint8_t route_active = 0;
    uint32_t route_index = 0;
    uint32_t route_count = 0;
    uint64_t route_start_frame = 0;
    uint32_t route_remaining = 0;  // frames left of the current step
    DbgInputRouteStep route[k_input_route_steps];
};
extern DbgInputOverride dbg_input;

// Back to no overrides at all.
void dbg_input_reset();
// The button word for port 1 (-1 = none): the route's current step once its start frame is
// reached (advancing it), else the port 1 override (counting down its hold).
int32_t dbg_pad_override_buttons();
// The button word for port 2 (-1 = none), counting down its hold.
int32_t dbg_pad_override_buttons2();
// 1 with the packed axes when the analog override is active, else 0.
int dbg_pad_override_analog(uint32_t* axes);
// 1 with the trigger values when the trigger override is active, else 0.
int dbg_pad_override_triggers(uint8_t* left, uint8_t* right);
// 1 with the values (each pointer may be null) when the host-layer override is active.
int dbg_pad_override_host_layer(uint16_t* buttons, uint32_t* sticks, uint8_t* left, uint8_t* right);
int32_t dbg_pad_override_type();
int dbg_turbo_requested();
// PSX_DEBUG_INITIAL_PAD_TYPE's effect: nothing pressed on port 1, analog centred, the type.
void dbg_input_set_initial_pad_type(int32_t type);
