// Helpers for game.toml tests: a project folder with a CMakeLists.txt marker at its root and
// game.toml one folder below it, so relative paths resolve against the root, not the file's
// folder.
#pragma once

#include "config/game_config.h"

#include "temp_project.h"

#include <exception>
#include <string>
#include <tuple>
#include <vector>

// [game] with all four code-image keys (so no EXE is read) and a [recompiler] with seeds.
inline const char* kGameBase =
    "[game]\n"
    "name = \"Test Game\"\n"
    "exe = \"bin/MAIN.EXE\"\n"
    "load_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\n"
    "text_size = \"1000\"\n"
    "stack_base = \"801FFF00\"\n";

inline const char* kRecompilerBase =
    "[recompiler]\n"
    "seeds = \"seeds.txt\"\n";

struct GameProject {
    TempProject dir;
    GameProject() { dir.write("CMakeLists.txt", ""); }

    std::filesystem::path write_config(const std::string& text) const
    {
        return dir.write("config/game.toml", text);
    }
    std::string config_path() const { return (dir.root() / "config" / "game.toml").string(); }

    GameConfig load(const std::string& text) const { return cfg_load_game_config(write_config(text)); }

    // The message of the exception that loading `text` throws, or "<loaded>".
    std::string error(const std::string& text) const
    {
        try {
            cfg_load_game_config(write_config(text));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<loaded>";
    }
};

// The values of a loaded file's sections in key order, as tuples: a test
// compares one with std::make_tuple of the expected values in a single assertion, and a
// failure prints both rows.
inline auto netplay_keys(const GameConfig& c)
{
    return std::make_tuple(c.content_negotiation, c.require_cue, c.required_tracks, c.has_required_leadout_lba,
                    c.required_leadout_lba, c.required_disc_fp, c.required_disc_fps, c.local_viewport,
                    c.local_viewport_aspect, c.local_viewport_renderer, c.local_viewport_width_sites,
                    c.local_viewport_state_addr, c.local_viewport_state_values);
}

inline auto recompiler_keys(const GameConfig& c)
{
    return std::make_tuple(c.seeds, c.bios_thunks, c.bios_config, c.out_dir, c.strict, c.discovery, c.out_stem);
}

inline auto vsync_query_keys(const GameConfig& c)
{
    return std::make_tuple(c.func, c.counter_addr, c.gpustat_ptr_addr, c.timer1_ptr_addr, c.timer1_cache_addr,
                    c.event_horizon_sites, c.event_horizon_extra_sites, c.event_horizon_any);
}

inline auto patch_keys(const RecompilerPatch& p) { return std::make_tuple(p.id, p.address, p.expected, p.replacement, p.note); }

inline auto clamp_keys(const DrawDistanceClamp& c) { return std::make_tuple(c.address, c.expected, c.reg, c.max); }

using Strings = std::vector<std::string>;
