// Host hotkeys: the ten host actions and their keyboard bindings from the [KeyMap] section
// of config.ini, with built-in defaults. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum HotkeyAction : int {
    HOTKEY_FULLSCREEN = 0,
    HOTKEY_TURBO,
    HOTKEY_VOLUME_UP,
    HOTKEY_VOLUME_DOWN,
    HOTKEY_DISPLAY_PERF,
    HOTKEY_REWIND,
    HOTKEY_SAVE_STATE_MENU,
    HOTKEY_SCANLINES,
    HOTKEY_TURBO_TOGGLE,
    HOTKEY_CAPTURE_MARK,
    HOTKEY_ACTION_COUNT,
};

enum HotkeyModGroup : int32_t {
    HOTKEY_MOD_SHIFT = 0x3,
    HOTKEY_MOD_CTRL = 0xC0,
    HOTKEY_MOD_ALT = 0x300,
};

struct HotkeyBinding {
    int32_t keycode;
    int32_t scancode;
    int32_t modifiers;   // HotkeyModGroup bits
};

struct HotkeyActionRecord {
    HotkeyBinding bindings[4];
    int32_t count;
    int32_t unbound;
};

// The action's name as config.ini writes it ("Fullscreen" ...); "" above 9.
const char* host_keymap_action_name(int action);
const HotkeyActionRecord* host_keymap_action(int action);
void host_keymap(const char* path);
// Reads [KeyMap] text (the file's grammar) after clearing the table, then the defaults.
void host_keymap_parse_text(const char* text, size_t size);
void host_keymap_defaults();
int32_t host_keymap_mod_groups(uint32_t sdl_modifiers);
bool host_keymap_match(int action, int32_t keycode, int32_t scancode, uint32_t modifiers);
bool host_keymap_match_keycode(int action, int32_t keycode, uint32_t modifiers);
bool host_keymap_held(int action, const uint8_t* state, uint32_t modifiers);
const char* host_keymap_key_name(int action, char* buf, size_t size);
