// Process-wide values of start-up that exist before main runs and live until process exit:
// the game's title for prompts, the shipped BIOS path, the tool root and the default table of
// pad control names that the host input subsystem fills with bindings.
#pragma once

#include <cstdint>
#include <string>

// The game's title shown in prompts: "Korvinale" until the game configuration names the game.
extern std::string g_app_game_title;
// The folder in which the BIOS toolchain is looked for (the base directory); empty until the
// BIOS selection starts.
extern std::string g_app_tool_root;
// Two configuration texts start-up fills from the game configuration (its path, for the
// debug queries, and the window title).
extern std::string g_app_game_config_path;
extern std::string g_app_window_title;
// Controller-mode overrides a mod may choose for the two players (1 or 2); -1 none.
extern int32_t g_app_mod_pad_mode[2];

// One control of the console pad: the pad button bits it presses, its name as bindings and
// menus write it, the binding the host input subsystem fills (zero until then) and the d-pad
// direction bits a stick direction stands for.
struct AppPadControl {
    uint16_t button_mask;
    const char* name;
    uint32_t binding_kind;   // filled by host input; 0 none
    uint32_t binding_code;
    uint32_t binding_extra;
    uint16_t stick_mask;
};
constexpr int k_app_pad_controls = 24;
// The default control table, in the order the bindings files list controls.
extern AppPadControl g_app_pad_controls[k_app_pad_controls];
