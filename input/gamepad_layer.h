// The gamepad calls host input makes, as a table: the platform layer's SDL gamepads by
// default, a scripted fake in tests. Emulation thread.
#pragma once

#include <cstdint>
#include <vector>

struct PlatformGamepad;

struct InputGamepadLayer {
    void (*joysticks)(std::vector<int32_t>* ids);
    bool (*is_gamepad)(int32_t instance);
    void (*joystick_guid)(int32_t instance, char out[40]);
    PlatformGamepad* (*open)(int32_t instance);
    PlatformGamepad* (*from_id)(int32_t instance);
    void (*close)(PlatformGamepad* pad);
    bool (*connected)(PlatformGamepad* pad);
    int32_t (*id)(PlatformGamepad* pad);
    void (*guid)(PlatformGamepad* pad, char out[40]);
    const char* (*name)(PlatformGamepad* pad);
    bool (*button)(PlatformGamepad* pad, int button);
    int16_t (*axis)(PlatformGamepad* pad, int axis);
    bool (*has_axis)(PlatformGamepad* pad, int axis);
    int (*rumble)(PlatformGamepad* pad, uint16_t low, uint16_t high, uint32_t ms);
    uint32_t (*mouse_buttons)();
    // The reason of the last failed call ("" when unknown).
    const char* (*last_error)();
};

// The layer in use (never null).
const InputGamepadLayer* input_gamepad_layer();
// Replaces the layer; null goes back to the platform's.
void input_set_gamepad_layer(const InputGamepadLayer* layer);
