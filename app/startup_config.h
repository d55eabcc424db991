// What start-up itself takes from game.toml; the configuration hand-off hands the rest of the
// record out to the other subsystems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct StartupConfig {
    bool loaded = false;
    std::string path;
    std::string name, id;
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    std::vector<std::filesystem::path> discs;
    bool openbios = true, bios_hle = true, keep_intro = false, fast_boot = false;
    bool hle_scheduler = true, overlay_cache = false, idle_skip = false;
    std::string window_title;
    std::string memcard_dir;
    // From settings.toml: the BIOS image ([bios] path, absolute; counts only when the command
    // line names none) and the renderer (-1 when the file does not say).
    std::string settings_bios_path;
    int32_t settings_renderer = -1;
};

// Loads game.toml at path into c (c->loaded set). Throws what the configuration loader throws
// (std::exception with a message that names the file).
void app_load_startup_config(const std::string& path, StartupConfig* c);
// Applies settings.toml at path (beside the executable) over what start-up takes from game.toml:
// [runtime] bios_hle and fast_boot, [bios] path, [memcard] dir and [video] renderer; relative
// paths count from the file's folder. A file that cannot be read or parsed is moved aside to
// "settings.toml.bad" and reported, and start-up goes on without it. Handing the other keys
// to their subsystems is the configuration hand-off's work.
void app_apply_startup_settings(const std::string& path, StartupConfig* c);
// Arms the persistent game options of a loaded game configuration: game_options.toml beside
// game.toml, kept in "<game id>.options" of the writable-state folder. Errors are reported on
// standard error and ignored.
void app_arm_game_options(const StartupConfig& c, const std::string& state_dir);
