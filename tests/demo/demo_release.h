// A copy of the demo build's folder, as a user gets it (the program, game.toml, the disc and the
// BIOS), for runs that add files of their own beside it (mods, translations).
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"

// Copies the folder of `program` into `to` (created); false when a file could not be copied.
inline bool copy_demo_release(const std::string& program, const std::string& to)
{
    const std::string from = std::filesystem::path(program).parent_path().string();
    std::filesystem::create_directories(to + "/bios");
    bool ok = true;
    for (const char* name : {".gitignore", "game.toml", "demo.cue", "demo.bin", "demo.exe", "lumivar-port.ini",
                             "bios/openbios.bin"})
        ok = copy_file(from + "/" + name, to + "/" + name) && ok;
    return copy_file(from + "/korvinale", to + "/korvinale", true) && ok;
}
