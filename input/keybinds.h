// Keyboard and mouse-button bindings of the 24 controls for five player slots, kept in
// keybinds.ini beside input.ini, with the release latch that hides a consumed input from
// the game until it is let go. Emulation thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int k_keybind_players = 5;
constexpr int k_keybind_codes = 518;   // 0 unbound, 1..511 scancodes, 513..517 mouse buttons

void keybinds_load(const char* input_ini_path);
// Publishes keybinds.ini whole (the previous file stays on failure); false when it has no path
// or could not be written.
bool keybinds_save();
bool keybinds_save_default();
// The keybinds.ini path the last load chose ("" before).
const char* keybinds_path();
// Reads keybinds.ini text into the tables (the loader's grammar and default rule).
void keybinds_parse_text(const std::string& text);
// The text keybinds_save writes for the current tables.
std::string keybinds_format();
int keybinds_parse_key(const char* name);
// The name a binding code is written with in keybinds.ini ("Return", "Mouse1", "None" for 0).
const char* keybinds_code_name(int32_t code);
void keybinds_defaults(int player);
// Every player back to the default map, no secondaries, no latches, no path (tests).
void keybinds_reset();
const int32_t (*keybinds_primary_table())[24];
int keybinds_control_count();
const char* keybinds_control_key(int control);
const char* keybinds_control_label(int control);
int32_t keybinds_get_primary(int player, int control);
int32_t keybinds_get_secondary(int player, int control);
void keybinds_set_primary(int player, int control, int32_t code);
void keybinds_set_secondary(int player, int control, int32_t code);
bool keybinds_control_pressed(const uint8_t* state, int player, int control);
int32_t keybinds_pad_buttons(const uint8_t* state, int player);
void keybinds_stick_bytes(const uint8_t* state, int player, uint8_t sticks[4]);
bool keybinds_dpad_pressed(const uint8_t* state, int player);
void keybinds_latch_set(int player, int code);
void keybinds_latch_clear(int player, int code);
bool keybinds_latch_test(int player, int code);
void keybinds_filter_keyboard_state(const uint8_t* source, uint8_t* dest);
