// Shared set-up of the benchmark programs that need a guest bus: a zero-filled BIOS image in a
// temporary file (so that bus_init has a valid ROM), 2 MiB of RAM, the timing core and a fresh
// dispatcher. Runs once per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "core/bus.h"
#include "core/dispatch.h"
#include "core/timing.h"

inline void bench_init_bus_once()
{
    static bool done = false;
    if (done) return;
    char path[] = "/tmp/korv_bench_bios_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("korvinale bench: mkstemp");
        std::exit(1);
    }
    std::vector<uint8_t> rom(k_bus_rom_size, 0);
    if (write(fd, rom.data(), rom.size()) != ssize_t(rom.size())) {
        std::perror("korvinale bench: write");
        std::exit(1);
    }
    close(fd);
    bus_use_2mb_ram();
    bus_init(path);
    unlink(path);
    timing_init();
    dispatch_reset();
    done = true;
}
