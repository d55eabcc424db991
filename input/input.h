// Host input: the entry points start-up and the frame pump call. Everything else of host
// input is in controls.h (gamepads, mappings, sampling), keybinds.h, hotkeys.h,
// event_pump.h and port_settings.h. Emulation thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The dead zones of the run's configuration (game.toml, then settings.toml).
struct InputDeadzones {
    int32_t base;     // the shared one; negative: none configured (3277)
    int32_t port[2];  // ports 1 and 2; negative: the shared one
};

// Brings host input up: starts SDL's event and gamepad subsystems, reads input.ini and
// keybinds.ini beside the program (written with defaults when missing), the [KeyMap]
// section of config_ini (null or missing: the default hotkeys), then the configured dead
// zones (null: input.ini's stays; each limited to 32767, port 1's also the gamepads' shared
// one) and the port settings' player and mapping keys, then opens the players' gamepads.
// False with a message when SDL's input cannot start (the run can go on with keyboard input
// only from the state SDL's video events give).
bool input_init(const char* program_path, const char* config_ini,
                const std::map<std::string, std::string>& port_settings, const InputDeadzones* deadzones,
                std::string* error);
// Once per host frame: drains the event queue (quit, hot-plug, dialog keys, hotkeys).
void input_pump_events();
// Once per guest frame: samples the players' controllers into the emulated slots and sends
// the guest's motor values to the players' gamepads.
void input_sample_pads();
// Closes the gamepads and stops SDL's input subsystems.
void input_shutdown();
