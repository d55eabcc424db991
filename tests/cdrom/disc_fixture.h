// A small disc image writer for the disc tests: an ISO 9660 file system (primary volume
// descriptor, root directory, one subdirectory, SYSTEM.CNF), written as 2048-byte sectors or
// as raw 2352-byte Mode 1 / Mode 2 Form 1 sectors, audio sectors, CUE texts, and a
// temporary folder per test that is removed afterwards.
#pragma once

#include "tests/support/temp_env.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

namespace fs = std::filesystem;

// A fresh folder under the test temporary folder, removed with everything in it.
// The shared temporary folder, seen as a std::filesystem path.
struct TempDir {
    TempFolder folder{"korv_disc_"};
    fs::path path{folder.path};
    fs::path operator/(const std::string& name) const { return path / name; }
};

struct IsoFilePlan {
    std::string dir;   // "" = root, else a root-level directory
    std::string name;  // identifier without version; ";1" is appended on disc
    std::vector<uint8_t> data;
};

struct IsoPlan {
    std::string volume_id = "KORV_TEST";
    std::string subdir = "DATA";  // one root-level subdirectory ("" = none)
    std::vector<IsoFilePlan> files;
    uint32_t total_sectors = 64;  // the data track's length in sectors (at least what's used)
    // Overrides for damaged-directory tests (0 = the true value).
    uint32_t root_size_override = 0;
    bool subdir_size_zero = false;
};

// Where the builder put things.
struct IsoLayout {
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    uint32_t subdir_lba = 0;
    std::vector<uint32_t> file_lbas;  // in IsoPlan::files order
};

// The user data of every sector, 2048 bytes each. Sectors that hold nothing carry a marker
// pattern (see user_marker) so reads at any LBA can be checked.
std::vector<uint8_t> build_iso(const IsoPlan& plan, IsoLayout* layout = nullptr);

// The marker filled into unused sector lba, byte i.
uint8_t user_marker(uint32_t lba, uint32_t i);

// Writes a 2048-byte directory record into out (returns its length).
size_t dir_record(uint8_t* out, uint32_t lba, uint32_t size, bool directory, const std::string& name);

// A raw 2352-byte sector around 2048 user bytes: sync, BCD header of lba + 150, mode byte,
// for Mode 2 Form 1 the 8-byte subheader, then the user data and a filler EDC/ECC area.
std::vector<uint8_t> raw_sector(uint32_t lba, int mode, const uint8_t* user);

// Raw form of a sequence of user sectors starting at first_lba.
std::vector<uint8_t> to_raw(const std::vector<uint8_t>& user, uint32_t first_lba, int mode);

// count audio sectors of 2352 bytes; byte i of sector s = audio_byte(seed, s, i).
std::vector<uint8_t> audio_sectors(uint32_t count, uint32_t seed);
uint8_t audio_byte(uint32_t seed, uint32_t sector, uint32_t i);

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& p, const std::string& text);
std::vector<uint8_t> read_all(const fs::path& p);

std::vector<uint8_t> bytes_of(const std::string& s);

// The SYSTEM.CNF text of a disc booting boot_name (e.g. "SLUS_123.45;1").
std::string system_cnf(const std::string& boot_name);

} // namespace fixture
