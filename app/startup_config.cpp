// game.toml as start-up reads it (see startup_config.h).
#include "app/startup_config.h"

#include <cctype>
#include <cstdio>
#include <exception>

#include "app/cli.h"
#include "app/disc_select.h"
#include "app/host_settings.h"
#include "devices/sio_pad.h"

#include "config/game_config.h"
#include "config/game_options.h"
#include "config/user_settings.h"

void app_warn_unknown_keys(const std::string& file, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys) std::fprintf(stderr, "korvinale: %s: unknown key '%s' (ignored)\n", file.c_str(), key.c_str());
}

void app_load_startup_config(const std::string& path, StartupConfig* c)
{
    // The record must be released by hand with game_config_destroy, so the catch block releases it
    // when the hand-off throws and then passes the exception on.
    GameConfig g = cfg_load_game_config(path);
    try {
        app_handoff_game_config(g, &g_host_settings, c, k_handoff_setters);
    } catch (...) {
        game_config_destroy(g);
        throw;
    }
    // Set only once the hand-off has returned: after a throw it keeps its earlier value, and
    // app_arm_game_options does nothing while it is false.
    c->loaded = true;
    c->path = g.config_path.string();
    c->project_root = g.project_root.string();
    c->name = g.name;
    c->id = g.id;
    c->exe = g.exe;
    c->load_address = g.load_address;
    c->entry_pc = g.entry_pc;
    c->discs = g.discs;
    c->overlay_cache = g.runtime_options.overlay_cache;
    const RuntimeOptions& r = g.runtime_options;
    // A missing speed becomes the empty text, which app_disc_speed_divisor maps to 1.
    c->disc_speed = r.disc_speed ? *r.disc_speed : std::string();
    c->instant_max_per_frame = r.instant_max_per_frame ? *r.instant_max_per_frame : 0;
    for (const WarmCdRoute& w : r.warm_cd_routes) c->warm_routes.push_back({w.arm_lba, w.lbas, w.instant_max_per_frame});
    app_disc_ids_from_config(g);
    std::printf("korvinale: loaded game config %s (%s, %s)\n", c->path.c_str(), c->name.c_str(), c->id.c_str());
    app_warn_unknown_keys(c->path, g.unused_keys);
    // The game id is optional, but without it the disc is accepted unchecked (any disc boots).
    if (c->id.empty() && g.disc_serials.empty())
        std::fprintf(stderr, "korvinale: %s names no [game] id: the disc's game ID is not checked\n", c->path.c_str());
    // The strings and lists assigned above are copies owned by c, so they outlive the record.
    game_config_destroy(g);
}

int32_t app_controller_kind(const std::string& text, std::string* name)
{
    // Blank text finds no first character; that case is tested before substr, which would throw on
    // such a position. " Keyboard\r\n" trims to "Keyboard", compares as "keyboard" and gives 1.
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::string lower = trimmed;
    // The cast matters because tolower is undefined for negative char values, which bytes above
    // 0x7F can be.
    for (char& ch : lower) ch = char(std::tolower((unsigned char)ch));
    // Cleared before the first return, so kinds 0 and 1 never leave an old device name behind.
    if (name) name->clear();
    if (lower.empty() || lower == "none") return 0;
    if (lower == "keyboard") return 1;
    // The stored name comes from the trimmed text, not the lower-case copy, so it keeps its
    // capitals.
    if (lower != "auto" && lower != "gamepad" && lower != "controller" && name) *name = trimmed.substr(0, 39);
    return 2;
}

int32_t app_disc_speed_divisor(const std::string& text)
{
    // Matched exactly, without trimming or case folding: "Instant" gives 1, not 0.
    if (text == "instant") return 0;
    if (text == "4x") return 4;
    if (text == "2x") return 2;
    return 1;
}

void app_apply_startup_settings(const std::string& path, StartupConfig* c, bool bios_named, bool disc_given)
{
    UserSettings u = cfg_apply_settings_file(path);
    // A broken file contributes no values, so those from game.toml stand; the clamps and the
    // environment step below still run.
    if (u.parse_failed) {
        const BrokenSettingsNotice notice = cfg_settings_set_aside_broken(path);
        app_show_error(kBrokenSettingsTitle, notice.text.c_str());
    } else {
        app_warn_unknown_keys(path, u.unknown_keys);
        app_overlay_settings(u, &g_host_settings, c, bios_named, disc_given,
                             std::filesystem::path(path).parent_path().string(), sio_set_multitap_analog);
    }
    settings_destroy(u);
    // The clamps follow the overlay so that they act on the merged values, and the environment
    // comes last so that its values are not overwritten here.
    app_settings_clamps(&g_host_settings, c, sio_set_multitap_analog);
    app_settings_environment(&g_host_settings);
}

void app_arm_game_options(const StartupConfig& c, const std::string& state_dir)
{
    if (!c.loaded) return;
    try {
        const std::vector<GameOption> options =
            cfg_load_game_options(std::filesystem::path(c.path).parent_path() / "game_options.toml");
        // With no options declared, nothing is registered and no state file is named.
        if (options.empty()) return;
        const std::string file = (std::filesystem::path(state_dir) / game_options_file_name(c.id)).string();
        const int count = game_options_register(options, file);
        std::printf("korvinale: game options persistence armed (%d field(s)) -> %s\n", count, file.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvinale: game_options.toml ignored: %s\n", e.what());
    }
}
