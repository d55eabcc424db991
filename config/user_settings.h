// The player's own settings file, settings.toml, beside the executable: read leniently into a
// UserSettings record (each key carries whether an acceptable value was found), and written
// back from one. Start-up applies the present values over game.toml's options; the command
// line comes after both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One settings.toml key: `set` when the key was found and accepted; `value` holds what start-up
// would otherwise use while it is not.
template <typename T>
struct SettingValue {
    bool set = false;
    T value{};
};

struct SettingsAspect {
    std::int32_t width = 4;
    std::int32_t height = 3;
};

struct UserSettings {
    bool parse_failed = false;  // the file exists but could not be opened or parsed
    // Keys and tables of the file that the reader does not know (misspelt ones), as sorted
    // dotted paths ("video.supersamplng", "vidoe"); the reader says nothing of them.
    std::vector<std::string> unknown_keys;

    // [video]
    SettingValue<std::int32_t> renderer{false, 1};  // 0 software, 1 opengl, 2 vulkan
    SettingValue<std::int32_t> supersampling{false, 1};
    SettingValue<std::int32_t> internal_resolution{false, 0};  // lines, 1 native, -1 display
    SettingValue<bool> dynamic_resolution{false, false};
    SettingValue<std::int32_t> dynamic_resolution_min{false, 720};
    SettingValue<std::int32_t> window_width{false, 1280};
    SettingValue<bool> antialiasing{false, true};
    SettingValue<std::int32_t> texture_filtering{false, 0};  // 0 nearest, 1 bilinear, 3 xbr
    SettingValue<std::int32_t> fmv_filter{false, 0};         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    SettingValue<bool> geometry_correction{false, false};
    SettingValue<bool> perspective_texturing{false, false};
    SettingValue<std::int32_t> crt_filter{false, 0};  // 0 raw, 1 crt, 2 composite, 3 trinitron
    SettingValue<bool> scanlines{false, false};
    SettingValue<double> scanline_strength{false, 0.5};
    SettingValue<double> fov_scale{false, 1.0};
    SettingValue<bool> auto_skip_fmv{false, false};
    SettingValue<bool> turbo_loads{false, false};  // obsolete; reported, never written back
    SettingValue<bool> fast_boot{false, false};
    SettingValue<bool> bios_hle{false, false};
    SettingValue<std::int32_t> fullscreen{false, 0};  // 0..2
    SettingValue<bool> low_latency_input{false, true};
    SettingValue<bool> render_thread{false, false};
    SettingValue<bool> present_thread{false, false};
    SettingValue<bool> frame_generation{false, false};
    SettingValue<std::int32_t> vsync{false, 1};  // 1 on, 0 immediate, 2 vrr, -1 adaptive
    SettingValue<bool> frame_interpolation{false, false};
    SettingValue<std::int32_t> frame_interpolation_fps{false, 0};  // 0, or 90 and above
    SettingValue<bool> skip_launcher{false, false};                // [launcher]
    SettingValue<std::string> player_name{false, ""};              // [netplay]
    SettingValue<std::string> lobby_url{false, ""};                // [netplay]
    SettingValue<SettingsAspect> aspect_ratio{false, {}};
    SettingValue<bool> adaptive_view{false, false};
    SettingValue<bool> rewind{false, false};
    SettingValue<std::int32_t> rewind_depth{false, 50};     // 50, 100, 150 or 200
    SettingValue<std::int32_t> rewind_interval{false, 15};  // 1, 4, 8, 12 or 15

    // [hotkeys]: pad binding codes 0..2098151
    SettingValue<std::int32_t> rewind_pad{false, 1272};
    SettingValue<std::int32_t> save_state_menu_pad{false, 2040};
    SettingValue<std::int32_t> fast_forward_pad{false, 1528};
    SettingValue<std::int32_t> fast_forward_toggle_pad{false, 0};

    // [audio]
    SettingValue<bool> spu_hq{false, false};
    SettingValue<std::int32_t> frequency{false, 44100};

    SettingValue<std::filesystem::path> bios_path{false, {}};  // [bios] path
    SettingValue<bool> bios_console{false, false};             // [bios] console: show its UART output
    SettingValue<std::filesystem::path> disc_path{false, {}};  // [disc] path
    SettingValue<std::int32_t> selected{false, 1};             // [disc] selected, 1 and up

    // [memcard]
    SettingValue<std::filesystem::path> dir{false, {}};
    SettingValue<std::filesystem::path> card1{false, {}};
    SettingValue<std::filesystem::path> card2{false, {}};
    SettingValue<bool> enable1{false, true};
    SettingValue<bool> enable2{false, true};

    // [controller]
    SettingValue<std::string> p1_device{false, "keyboard"};
    SettingValue<std::string> p2_device{false, "none"};
    SettingValue<std::string> p3_device{false, "none"};
    SettingValue<std::string> p4_device{false, "none"};
    SettingValue<std::string> p5_device{false, "none"};
    SettingValue<std::int32_t> p1_mode{false, 1};  // 1 analog, 2 digital
    SettingValue<std::int32_t> p2_mode{false, 1};
    SettingValue<std::int32_t> p3_mode{false, 1};
    SettingValue<std::int32_t> p4_mode{false, 1};
    SettingValue<std::int32_t> p5_mode{false, 1};
    SettingValue<std::int32_t> p1_deadzone{false, 3277};
    SettingValue<std::int32_t> p2_deadzone{false, 3277};
    SettingValue<std::int32_t> p3_deadzone{false, 3277};
    SettingValue<std::int32_t> p4_deadzone{false, 3277};
    SettingValue<std::int32_t> p5_deadzone{false, 3277};
    SettingValue<std::int32_t> deadzone{false, 3277};
    SettingValue<bool> multitap{false, true};
    SettingValue<bool> multitap_analog{false, true};

    SettingValue<std::string> language{false, "en"};  // [localization]

    // [vostran_timing]
    SettingValue<std::string> mode{false, "stock"};  // lower-cased
    SettingValue<std::int32_t> extra_early{false, 0};
    SettingValue<std::int32_t> extra_late{false, 0};
};

// Player N's (1..5) controller fields, for code that walks the players in turn.
struct SettingsPlayer {
    SettingValue<std::string> UserSettings::*device;
    SettingValue<std::int32_t> UserSettings::*mode;
    SettingValue<std::int32_t> UserSettings::*deadzone;
};
extern const SettingsPlayer kSettingsPlayers[5];

// Reads settings.toml at `path`. A missing file (or an empty path) gives the record of
// defaults with every flag clear. A file that cannot be opened or parsed sets `parse_failed`
// and nothing else; the caller then runs cfg_settings_set_aside_broken. Any key of the wrong
// type or outside its accepted values is skipped silently.
UserSettings cfg_apply_settings_file(const std::filesystem::path& path);

// Releases the record's strings and paths.
void settings_destroy(UserSettings& settings);

// The outcome of moving a broken settings file aside.
struct BrokenSettingsNotice {
    bool moved = false;              // the file is now at <path>.bad
    std::filesystem::path kept_at;   // where the broken file is now
    std::string text;                // the message for the user (several lines)
};

// The title of the warning that shows BrokenSettingsNotice::text.
extern const char* const kBrokenSettingsTitle;  // "Settings file ignored"

// The broken-file procedure: removes an earlier "<path>.bad" (errors ignored), renames the file
// to "<path>.bad" (replacing) and composes the message that names where the broken file now is.
// Start-up writes "<title>: <text>" on standard error and, when a window is shown, a warning box.
BrokenSettingsNotice cfg_settings_set_aside_broken(const std::filesystem::path& path);

// --- Writing settings.toml -------------------------------------------------------------------

// Writes `settings` as settings.toml at `path` (folders created as needed): a banner, then every
// key whose flag is set, in the reader's own vocabulary. The file is published atomically; when
// any step fails, false is returned and an earlier file at `path` is left as it was.
bool cfg_write_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// The text written between the quotes of a path key: `stored` relative to the folder of
// `settings_path` when it lies below it, with forward slashes.
std::string cfg_settings_path_text(const std::filesystem::path& settings_path, const std::filesystem::path& stored);

// `path` relative to `base` when it lies below it (both taken in canonical form, links resolved
// as far as they exist); otherwise `path` unchanged. Never fails.
std::filesystem::path cfg_path_relative_to(const std::filesystem::path& path, const std::filesystem::path& base);

// Sets the boolean `key` of [controller] in the settings file at `path` to `value`, leaving
// every other line as it was: an existing "key =" line is replaced, else the line is added
// after the section's last non-blank line, else a [controller] section is appended. The file
// is published atomically. False for an empty key or when the file cannot be written (the old
// file then stays whole).
bool cfg_settings_set_controller_flag(const std::filesystem::path& path, const char* key, bool value);
