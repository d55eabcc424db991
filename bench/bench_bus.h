// Shared set-up of the benchmark programs that need a guest bus: a zero-filled BIOS image in a
// temporary folder (so that bus_init has a valid ROM), 2 MiB of RAM, the timing core and a fresh
// dispatcher. Runs once per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/dispatch.h"
#include "core/timing.h"
#include "platform/files.h"

// Writes a zero-filled BIOS image into a fresh private folder and returns its path; *folder
// receives the folder, to remove (platform_remove_tree) once the bus has read the image.
// Ends the program with a message when it cannot.
inline std::string bench_write_empty_rom(std::string* folder)
{
    std::string error;
    if (!platform_make_unique_dir(platform_temp_dir() + "/korv_bench_bios_", folder, &error)) {
        std::fprintf(stderr, "korvinale bench: %s\n", error.c_str());
        std::exit(1);
    }
    const std::string path = *folder + "/bios.bin";
    const std::vector<uint8_t> rom(k_bus_rom_size, 0);
    if (platform_publish_file(path.c_str(), rom.data(), rom.size(), &error) != 0) {
        std::fprintf(stderr, "korvinale bench: %s\n", error.c_str());
        platform_remove_tree(folder->c_str(), nullptr);
        std::exit(1);
    }
    return path;
}

inline void bench_init_bus_once()
{
    static bool done = false;
    if (done) return;
    std::string folder;
    const std::string path = bench_write_empty_rom(&folder);
    bus_use_2mb_ram();
    bus_init(path.c_str());
    platform_remove_tree(folder.c_str(), nullptr);
    timing_init();
    dispatch_reset();
    done = true;
}
