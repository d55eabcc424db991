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

struct ModPadSourceFrame;
struct ModPadFrame;

// The stage table of the per-player sampling sequence (input_sample_player, mods/mod_input.h):
// blocked, sample, source, source_cleared, apply_source, finish, pointer, triggers, transform
// and raw, in fixed order; any may be null.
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
    int (*pad_transform)(void* user, int port, const ModPadSourceFrame* source, const ModPadFrame* current,
                         ModPadFrame* out);
    int (*read_raw_pad)(void* user, int port, uint16_t* buttons, uint8_t sticks[4]);
};
