// game.toml as start-up reads it (see startup_config.h).
#include "app/startup_config.h"

#include "app/cli.h"
#include <cstdio>
#include <exception>

#include "config/game_config.h"
#include "config/game_options.h"
#include "config/user_settings.h"

void app_load_startup_config(const std::string& path, StartupConfig* c)
{
    GameConfig g = cfg_load_game_config(path);
    c->loaded = true;
    c->path = g.config_path.string();
    c->name = g.name;
    c->id = g.id;
    c->exe = g.exe;
    c->load_address = g.load_address;
    c->entry_pc = g.entry_pc;
    c->discs = g.discs;
    const RuntimeOptions& r = g.runtime_options;
    c->openbios = r.openbios;
    c->bios_hle = r.bios_hle;
    c->keep_intro = r.bios_hle_keep_intro;
    c->fast_boot = r.fast_boot;
    c->hle_scheduler = r.hle_scheduler;
    c->overlay_cache = r.overlay_cache;
    c->idle_skip = r.idle_skip;
    if (r.window_title) c->window_title = *r.window_title;
    if (r.memcard_dir) c->memcard_dir = r.memcard_dir->string();
    game_config_destroy(g);
}

void app_apply_startup_settings(const std::string& path, StartupConfig* c)
{
    UserSettings u = cfg_apply_settings_file(path);
    if (u.parse_failed) {
        const BrokenSettingsNotice notice = cfg_settings_set_aside_broken(path);
        app_show_error(kBrokenSettingsTitle, notice.text.c_str());
        settings_destroy(u);
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    auto absolute = [&folder](const std::filesystem::path& p) { return (p.is_absolute() ? p : folder / p).string(); };
    if (u.bios_hle.set) c->bios_hle = u.bios_hle.value;
    if (u.fast_boot.set) c->fast_boot = u.fast_boot.value;
    if (u.bios_path.set) c->settings_bios_path = absolute(u.bios_path.value);
    if (u.dir.set) c->memcard_dir = absolute(u.dir.value);
    if (u.renderer.set) c->settings_renderer = u.renderer.value;
    settings_destroy(u);
}

void app_arm_game_options(const StartupConfig& c, const std::string& state_dir)
{
    if (!c.loaded) return;
    try {
        const std::vector<GameOption> options =
            cfg_load_game_options(std::filesystem::path(c.path).parent_path() / "game_options.toml");
        if (options.empty()) return;
        const std::string file = (std::filesystem::path(state_dir) / game_options_file_name(c.id)).string();
        const int count = game_options_register(options, file);
        std::printf("korvinale: game options persistence armed (%d field(s)) -> %s\n", count, file.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvinale: game_options.toml ignored: %s\n", e.what());
    }
}
