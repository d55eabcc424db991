// game.toml as start-up reads it (see startup_config.h).
#include "app/startup_config.h"

#include "config/game_config.h"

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
