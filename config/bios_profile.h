// A BIOS profile: one TOML file describing a BIOS image and how its code is laid out and
// entered — the image and its digest, the translation inputs (seeds, output folder and stem),
// the BIOS call vectors, address aliases, the ROM-to-RAM copies with the address form that keys
// each copy's code, the RAM slots where the BIOS installs code, and the two addresses the
// runtime's BIOS shortcuts need. The translator reads it; the runtime does not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One BIOS call vector ([[recompiler.bios_vectors]]).
struct BiosVector {
    std::uint32_t ram_addr = 0;        // the vector's address (0xA0, 0xB0, 0xC0 ...)
    std::int32_t index_reg = 0;        // general register that selects the function
    std::uint32_t table_rom_addr = 0;  // the function-pointer table in the ROM
    std::int32_t table_count = 0;      // entries of that table
    std::uint32_t table_ram_addr = 0;  // where the BIOS copies the table in RAM; 0: not copied
};

// One address alias ([[recompiler.bios_aliases]]): code reached at ram_addr is the function
// whose table key is target_key.
struct BiosAlias {
    std::uint32_t ram_addr = 0;
    std::uint32_t target_key = 0;
};

// One range the BIOS copies from ROM to RAM ([[recompiler.address_model.copy]]).
struct AddressCopy {
    std::string name;
    std::uint32_t rom_lo = 0;        // ROM source range [rom_lo, rom_hi)
    std::uint32_t rom_hi = 0;
    std::uint32_t ram_lo = 0;        // RAM address the first byte is copied to
    std::uint32_t runtime_base = 0;  // guest address the copy's first byte runs at
    bool dispatch_key_ram = false;   // "ram": code keyed by its RAM address; "rom": by its ROM source
    bool kernel_bless = false;       // kernel code that the kernel comparison checks
};

// How control goes on after code the BIOS installs in a RAM slot.
enum : std::uint32_t { BIOS_SLOT_JALR = 0, BIOS_SLOT_FALLTHROUGH = 1, BIOS_SLOT_NONE = 2 };

// One RAM slot where the BIOS installs code ([[recompiler.install_slots]]).
struct InstallSlot {
    std::uint32_t ram_addr = 0;
    std::uint32_t len = 0x10;
    std::uint32_t resume = BIOS_SLOT_JALR;
};

struct BiosProfile {
    std::filesystem::path config_path;   // the path the loader was given
    std::filesystem::path project_root;  // the profile's own folder: its relative paths resolve against it
    std::string name;
    std::string id;
    std::filesystem::path image_path;    // [program] rom (else exe), resolved and located
    std::uint32_t load_address = 0;
    std::uint32_t entry_pc = 0;          // default: load_address
    std::uint32_t text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;       // default: project_root/generated
    bool strict = true;
    // JR sites of the BIOS's exception return ([recompiler] exception_returns, hex texts).
    std::vector<std::uint32_t> exception_returns;
    std::string out_stem;                // default: the image file name without .bin/.exe
    std::vector<BiosVector> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<AddressCopy> copies;
    std::vector<InstallSlot> install_slots;
    std::uint32_t shell_entry_phys = 0;  // nonzero enables the boot skip
    std::uint32_t deliver_event_ret = 0; // nonzero enables the kernel-call shortcuts
};

// Reads and checks the BIOS profile at `path`. Every fault throws (std::runtime_error with a
// message whose first part is the path, or the TOML library's own error for a wrong type or a
// missing key inside a table); no partial record is returned.
BiosProfile cfg_load_bios_profile(const std::filesystem::path& path);
