// Helpers for game.toml tests: a project folder with a CMakeLists.txt marker at its root and
// game.toml one folder below it, so relative paths resolve against the root, not the file's
// folder.
#pragma once

#include "config/game_config.h"

#include "temp_project.h"

#include <exception>
#include <string>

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
