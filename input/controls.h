// The host side of the emulated controllers: the 24 controls, the gamepad mappings and
// their registry, the two players' ports, input.ini, gamepad selection and evaluation,
// and the per-frame pad sampling that feeds the emulated controller slots. Emulation
// thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/pad_record.h"

struct PlatformGamepad;

// ---- controls model ----
constexpr int k_pad_control_count = 24;

enum PadControl : int {
    PAD_UP, PAD_DOWN, PAD_LEFT, PAD_RIGHT, PAD_CROSS, PAD_CIRCLE, PAD_SQUARE, PAD_TRIANGLE,
    PAD_L1, PAD_R1, PAD_L2, PAD_R2, PAD_L3, PAD_R3, PAD_START, PAD_SELECT,
    PAD_LS_UP, PAD_LS_DOWN, PAD_LS_LEFT, PAD_LS_RIGHT,
    PAD_RS_UP, PAD_RS_DOWN, PAD_RS_LEFT, PAD_RS_RIGHT,
};

struct PadControlInfo {
    const char* key;     // "up" ... "rs_right"
    const char* label;   // "Up" ... "R-Stick Right"
    uint16_t bit;        // button bit, 0 for stick directions
};
// The table in PadControl order.
extern const PadControlInfo k_pad_controls[k_pad_control_count];

enum InputSourceKind : uint32_t {
    INPUT_SOURCE_BUTTON = 1,
    INPUT_SOURCE_AXIS_POS = 2,
    INPUT_SOURCE_AXIS_NEG = 3,
};

struct InputSource {
    uint32_t kind;  // InputSourceKind
    int32_t index;  // gamepad button or axis number
};

struct InputMappingEntry {
    uint16_t bit;
    const char* key;
    std::vector<InputSource> sources;
    uint16_t digital_bit;   // d-pad bit a left-stick direction also presses in digital mode
};

struct InputMapping {
    InputMappingEntry entries[k_pad_control_count];
};

// A mapping holding the built-in sources.
void input_mapping_builtin(InputMapping* out);
// Index of a control key (exact, case-sensitive); -1 when none.
int input_control_index(const char* key);
// Replaces a control's sources by the parsed list; false (nothing changed) when the key is
// not a control key.
bool input_mapping_edit(InputMapping* mapping, const char* key, const char* sources);
void controls_config_destroy(InputMapping* mapping);

// The registry: the default mapping and the per-device mappings (lower-case GUID text).
InputMapping* input_default_mapping();
std::map<std::string, InputMapping>& input_device_mappings();
// Finds the device's mapping, creating it as a copy of the default mapping.
InputMapping* input_device_mapping_get(const std::string& device_key);

enum InputPortKind : int32_t { INPUT_KIND_NONE = 0, INPUT_KIND_KEYBOARD = 1, INPUT_KIND_GAMEPAD = 2 };

struct InputPort {
    int32_t kind = 0;
    char device_key[40] = {};
    int32_t mode = 1;           // 1 analog, 2 digital
    int32_t deadzone = 3277;    // 0 or less: the global deadzone
    PlatformGamepad* gamepad = nullptr;
    int32_t instance = -1;
    int32_t remembered_instance = -1;
    uint8_t rumble_small = 0, rumble_large = 0;
    uint8_t rumble_sent = 0;
    uint8_t rumble_refusal_reported = 0;
    uint8_t steering = 0;
};

extern InputPort g_input_ports[2];
extern int32_t g_input_global_deadzone;   // 3277
extern int32_t g_input_anti_deadzone;     // 0
extern int32_t g_input_players;           // 2
extern uint32_t g_input_reserved_buttons; // player 1's gamepad buttons kept for host shortcuts

// The port's device mapping when it has one in the registry, else the default mapping.
const InputMapping* input_mapping_for_device(const InputPort* port);

// Back to the start state: built-in default mapping, no device mappings, fresh ports and
// globals (open gamepads are closed first). For tests and a fresh start.
void input_reset();

// ---- input.ini ----
// The default text of input.ini (872 bytes).
extern const char k_input_ini_default[];
// Reads input.ini from the program's folder (written with the default text when missing),
// then the keyboard bindings beside it.
void input_load_config(const char* program_path);
// Reads input.ini text (the loader's grammar) into the registry and globals.
void input_parse_config_text(const std::string& text);
std::vector<InputSource> input_parse_source(const char* text);
// Applies the player and mapping keys of the port settings to both ports and the registry,
// then opens the gamepads. Returns 1.
int input_apply_player_settings(const std::map<std::string, std::string>& port_settings);
// Whether input_apply_player_settings reads a port-settings key: player0. or player1. with
// guid, kind, deadzone or mode, or map.<device>.<control> with a control key.
bool input_port_setting_known(const std::string& key);

// ---- gamepad ports ----
int input_open_controller();
void input_close_controllers();
uint16_t input_gamepad_buttons(const InputMapping* mapping, PlatformGamepad* pad, bool analog,
                               int32_t deadzone, uint32_t ignore_mask);
void input_read_sticks(int port, int player, uint8_t out[4]);
void input_stick_bytes(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                       uint8_t* out_y);
uint8_t input_trigger_level(int32_t value);
void input_trigger_levels(void* user, int port, uint8_t* flags, uint8_t* left, uint8_t* right);
bool dev_input_enabled();
// Forget the cached developer-input switch (tests).
void dev_input_forget();
void input_dev_sticks(uint8_t sticks[4]);
int input_port_sticks(int port, uint8_t out[4]);
int input_is_steering_wheel(const char* name);
// Once per frame: sends each slot's motor values to its player's gamepad while either motor
// runs and once more when both stop; logs the first refusal of each gamepad.
void input_update_rumble();
// Whether any key, mouse button, button of an open gamepad or stick beyond the deadzone is
// held now (the input hold after a state load or a dialog waits for this to end).
bool input_anything_held();
// Whether a key or button that could have loaded a state or closed a menu is still held: Return,
// keypad Enter, Space or L, any key bound to player 1's pad, or buttons 0..25 of an open
// gamepad. The input hold after a state load or a closed menu lasts while this is true.
bool input_hold_keys_held();

// ---- pad sampling ----
// The request a mod's controller-presentation policy (mods/mod_policy.h,
// g_mod_policy.controller_presentation) receives; it answers 1 (analog) or 2 (digital).
struct InputPadPolicyRequest {
    uint32_t size;          // 48
    uint32_t player;        // 1 or 2
    uint32_t port;          // 0 or 1
    uint32_t mode;          // 1 or 2
    uint32_t mode_again;
    uint32_t stick_moved;
    uint32_t dpad_pressed;
    uint32_t buttons;
    uint32_t sticks[4];
};
static_assert(sizeof(InputPadPolicyRequest) == 48, "policy request is 48 bytes");
struct ModControllerPresentation;
// The player's (1 or 2) registered controller-presentation policy, null when none.
const ModControllerPresentation* input_pad_policy(int player);
// The port's configured mode, replaced by the mods' controller-mode override when that is 0
// or more.
int input_configured_mode(int port);

int input_read_pad(int port, PadRecord* out, int hold, int raw);
int input_update_pad_mod(int port, int player, int mode, const uint8_t flags[3], const InputPort* p,
                         uint16_t buttons, const uint8_t sticks[4]);
void input_update_pad(uint16_t buttons);
void input_source_neutral(int port, PadRecord* out);
void input_apply_source(int port, const ModInputSourceState* state, int hold, PadRecord* out);
void input_poll_pads();
// The callback table handed to the mod runtime's sampler.
void input_host_callbacks(InputHostCallbacks* out);
// Start-up installs the post-load hold test here (null: never held).
void input_set_post_load_hold(int (*hold)(void* user));
// The keyboard state the samplers read (null: the platform's); tests script it.
void input_set_keyboard_state_source(const uint8_t* (*source)());
const uint8_t* input_keyboard_state();
