// Records shared by host input, the mod runtime's pad sampler and the netplay front: one
// sampled controller state and the table of host callbacks the sampler calls.
#pragma once

#include <cstdint>

// One sampled controller state.
struct PadRecord {
    uint16_t buttons;     // active low
    uint8_t sticks[4];    // LX, LY, RX, RY; 0x80 centre
    uint8_t type;         // 0 digital, 1 analog, 2 rotary steering, 3 twist steering
    uint8_t valid;
};

// A mod controller source's state for one player.
struct ModInputSourceState {
    uint32_t size;        // 28
    uint32_t buttons;
    uint32_t sticks[4];   // LX, LY, RX, RY
    uint32_t analog;
};
static_assert(sizeof(ModInputSourceState) == 28, "mod source state is 28 bytes");

// The callbacks the mod runtime's sampler calls back into host input, in fixed order.
struct InputHostCallbacks {
    void* user;
    int (*post_load_hold)(void* user);
    int (*read_pad)(void* user, int port, PadRecord* out, int hold);
    int (*source_state)(void* user, int port, ModInputSourceState* state, int* replaced);
    void (*source_neutral)(void* user, int port, PadRecord* out);
    void (*apply_source)(void* user, int port, const ModInputSourceState* state, int hold, PadRecord* out);
    void (*mouse_release)(void* user);
    void (*mouse_pad)(void* user, uint8_t valid, uint8_t type, uint16_t* buttons, uint8_t* rx, uint8_t* ry);
    void (*trigger_levels)(void* user, int port, uint8_t* flags, uint8_t* left, uint8_t* right);
    void (*pad_transform)(void* user, int port, uint8_t frame[40]);
    int (*read_raw_pad)(void* user, int port, uint16_t* buttons, uint8_t sticks[4]);
};
