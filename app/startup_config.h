// What start-up itself takes from game.toml; the configuration hand-off hands the rest of the
// record out to the other subsystems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay/overlay.h"

struct StartupConfig {
    bool loaded = false;
    std::string path;
    std::string project_root;  // the folder game.toml's relative paths are taken from
    std::string name, id;
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    std::vector<std::filesystem::path> discs;
    bool openbios = true, bios_hle = true, keep_intro = false, fast_boot = false;
    bool hle_scheduler = true, overlay_cache = false, idle_skip = false;
    bool stop_on_game_mismatch = false;  // [runtime] game_mismatch = "stop"
    std::string window_title;
    std::string memcard_dir;
    // Controllers: device names, modes (1 analog, 2 digital), deadzone (-1 for the anti-deadzone
    // base when game.toml gives none) and the game's mode lock with its own modes.
    std::string devices[2] = {"keyboard", "none"};
    int32_t modes[2] = {1, 1};
    int32_t locked_modes[2] = {1, 1};
    bool mode_lock = false;
    int32_t deadzone = 3277;
    int32_t anti_deadzone_base = -1;
    // settings.toml's dead zones of ports 1 and 2 (-1: the shared deadzone above).
    int32_t port_deadzones[2] = {-1, -1};
    bool offer_vulkan = false;
    std::string language = "en";
    // Memory cards of settings.toml (empty: the default files) and their enables.
    std::string cards[2];
    bool card_enabled[2] = {true, true};
    // The disc settings.toml remembers ([disc] path, resolved) and the 1-based disc number.
    std::string settings_disc_path;
    int32_t disc_number = 1;
    bool disc_selected = false;  // settings.toml [disc] selected was present
    // The drive: [runtime] disc_speed ("" none), instant_max_per_frame (0 none), warm routes.
    std::string disc_speed;
    bool turbo_audio_sink = false;
    uint32_t instant_max_per_frame = 0;
    struct WarmRoute {
        int32_t arm_lba;
        std::vector<int32_t> lbas;
        int32_t sectors_per_frame;
    };
    std::vector<WarmRoute> warm_routes;
    // Widescreen values start-up keeps for its own lines, for the mod-plan reset and for the
    // mod policy's widescreen state (mods/mod_policy.h).
    bool auto_ui_size = false;  // proportional UI sizing
    bool native_wide = true;    // [widescreen] native_wide (on by default, as in game.toml)
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    // The title's netplay view ([netplay] local_viewport = "vertical_split"), its aspect preset
    // (local_viewport_aspect: 0 none, 1 "16:9", 2 "21:9", 3 "adaptive", 4 "fixed") and whether it
    // uses the projection renderer (local_viewport_renderer = "projection").
    bool split_view = false;
    int32_t split_aspect_preset = 0;
    bool split_projection = false;
    int32_t multitap_port = 1;  // [controller] multitap_port (1 or 2)
    // The overlay region (physical; 0 unknown) and, with [runtime] overlay_cache, what the
    // overlay set-up worker is handed.
    uint32_t overlay_region_floor = 0;
    uint32_t text_image_lo = 0;
    OverlayWorkerArgs overlay;
    // From settings.toml: the BIOS image ([bios] path, absolute; set only when the command
    // line names none).
    std::string settings_bios_path;
    bool bios_console = false;  // settings.toml [bios] console: show the BIOS's UART output
};

// A controller device text: kind 0 (empty or "none"), 1 ("keyboard"), 2 ("auto", "gamepad",
// "controller", or a device name, then stored trimmed in *name, cut to 39 characters);
// compared trimmed and in lower case.
int32_t app_controller_kind(const std::string& text, std::string* name);
// The drive's read-speed divisor of a [runtime] disc_speed text: "instant" 0, "4x" 4, "2x" 2,
// anything else 1.
int32_t app_disc_speed_divisor(const std::string& text);

// One line on standard error for each key of a settings file that nothing reads (a misspelt or
// unknown key), naming the file and the key.
void app_warn_unknown_keys(const std::string& file, const std::vector<std::string>& keys);
// Loads game.toml at path into c (c->loaded set) and hands its values out (g_host_settings
// and the other subsystems' setters), and names its unknown keys. Throws what the
// configuration loader throws (std::exception with a message that names the file).
void app_load_startup_config(const std::string& path, StartupConfig* c);
// Applies settings.toml at path (beside the executable) over what game.toml gave (every present
// key; relative paths count from the file's folder), then the controller mode lock, the
// mod-owned clamps and the environment overrides. [bios] path counts only when the command
// line names no BIOS, [disc] path only without --disc. A file that cannot be read or parsed
// is moved aside to "settings.toml.bad" and reported, and start-up goes on without it.
void app_apply_startup_settings(const std::string& path, StartupConfig* c, bool bios_named, bool disc_given);
// Arms the persistent game options of a loaded game configuration: game_options.toml beside
// game.toml, kept in "<game id>.options" of the writable-state folder. Errors are reported on
// standard error and ignored.
void app_arm_game_options(const StartupConfig& c, const std::string& state_dir);
