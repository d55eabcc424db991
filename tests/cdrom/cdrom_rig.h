// A test rig for the CD-ROM controller: a fake clock (the guest cycle counter set by hand),
// register helpers that speak to the ports as a guest does, and disc images made with the
// disc writer in a temporary folder.
#pragma once

#include "cdrom/cdrom.h"
#include "tests/support/disc_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cdrig {

// A fresh temporary folder, removed afterwards.
struct Temp {
    std::filesystem::path path;
    Temp();
    ~Temp();
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// User data of sector lba of the rig's data disc starts with these four bytes.
void stamp(uint8_t* user, uint32_t lba);
uint32_t stamped_lba(const uint8_t* user);

// A data disc: SYSTEM.CNF booting SLUS_000.01, a 40-sector file DATA.BIN whose every sector
// starts with its own LBA stamp, padded to `sectors`. Returns the CUE path.
std::string make_data_disc(const Temp& t, const std::string& name, uint32_t sectors = 200, bool iso = false,
                           discw::DiscLayout* layout = nullptr);
// A disc whose only track is audio (a BIN of `sectors` audio sectors and a CUE).
std::string make_audio_only_disc(const Temp& t, const std::string& name, uint32_t sectors = 300);
// A data track plus two CD-DA tracks.
std::string make_mixed_disc(const Temp& t, const std::string& name, discw::DiscLayout* layout = nullptr);

// The clock and the controller.
void reset_clock(uint64_t start = 1000);
uint64_t now();
// Advances the clock by n cycles, ticking the controller at each of its events and at least
// every 14112 cycles, as the timing core's slices do.
void advance(uint64_t n);
// Advances until the interrupt flag is non-zero or max cycles passed; returns the cycles spent.
uint64_t advance_until_flag(uint64_t max);

void write_reg(uint32_t port, uint32_t bank, uint8_t value);
uint8_t read_reg(uint32_t port, uint32_t bank);
void command(uint8_t cmd, const std::vector<uint8_t>& params = {});
uint8_t flag();  // irq_flag (bank 1, port 3) & 7
void ack();      // acknowledge every level
std::vector<uint8_t> response();  // drains the response FIFO
bool line_raised();  // the CD-ROM line of I_STAT
void clear_line();
// Reads n bytes of the data FIFO (sets want-data first).
std::vector<uint8_t> read_data(size_t n);

} // namespace cdrig
