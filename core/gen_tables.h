// Lookup tables that come with translated BIOS and game code, the BIOS run loop that drives
// translated BIOS code, and the lookups of translated game code used by the dispatcher.
// Everything that belongs to one translated image (tables, region bounds, index base, key
// windows) is described by a GenCodeTree that the generated unit provides.
#pragma once

#include <cstdint>

#include "core/code_tables.h"

struct CpuContext;
struct BiosModule;

typedef void (*GenFunction)(CpuContext* ctx);

// One translated BIOS address; rows sorted by canonical key, keys unique.
struct BiosAddressEntry {
    uint64_t key;          // canonical address (fits in 32 bits)
    GenFunction function;  // translated function, re-entry stub or missing-code stub
};

// One u16 per guest word of the indexed game range: 0 = no row, else row number + 1.
typedef uint16_t GameCodeIndex;

// One translated game PC; rows sorted by PC, PCs unique.
struct GameCodeRow {
    uint32_t pc;               // guest virtual PC
    uint32_t resume_key;       // 0 for a function entry, else the key to place in the PC field
    uint32_t function_number;  // index of the function's first GameCodeRange
    uint32_t range_count;      // GameCodeRange rows of the function
    GenFunction function;
};

// Everything one translated image provides to the runtime.
struct GenCodeTree {
    const BiosAddressEntry* bios_entries;
    uint32_t bios_entry_count;
    const KernelEntry* kernel_entries;
    uint32_t kernel_entry_count;
    const KernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
    const GameCodeIndex* game_index;
    uint32_t game_index_count;   // entries (guest words)
    uint32_t game_index_base;    // physical address of entry 0
    const GameCodeRow* game_rows;
    uint32_t game_row_count;
    const GameCodeRange* game_ranges;
    uint32_t game_range_count;
    // Game code region: ((address & 0x1FFFF800) - region_low) < region_span, unsigned.
    uint32_t region_low;
    uint32_t region_span;
    // ROM copy of the kernel [kernel_rom_start, +kernel_rom_size) is keyed by its RAM address
    // (subtract kernel_rom_delta); kernel keys are [kernel_key_low, kernel_key_end).
    uint32_t kernel_rom_start;
    uint32_t kernel_rom_size;
    uint32_t kernel_rom_delta;
    uint32_t kernel_key_low;
    uint32_t kernel_key_end;
    // RAM copy of the shell [shell_ram_start, +shell_size) is keyed by its ROM source
    // (add shell_rom_delta).
    uint32_t shell_ram_start;
    uint32_t shell_size;
    uint32_t shell_rom_delta;
    // RAM that the code-integrity checks treat as translated game code (physical offsets):
    // RAM at or above code_top, and RAM in [0x10000, image_bottom), always runs interpreted.
    uint32_t image_bottom;
    uint32_t code_top;
};

// The tree of this build (generated unit; empty tables when built without translated code).
extern const GenCodeTree gen_builtin_tree;

// The game program the built-in tree was translated from: its load address, the size of its
// code and data (the PS-X EXE after its 2048-byte header) and their SHA-256 as read, before
// the translator's instruction patches (64 lowercase hex digits). Size 0 and "" without a game.
struct GenGameImage {
    uint32_t load_address;
    uint32_t size;
    const char* sha256;
};
extern const GenGameImage gen_builtin_game_image;

// The built-in BIOS backends of this build, in registration order: the translated BIOS's
// descriptor, or none (count 0) in a build without translated code (the setup host).
extern const BiosModule* const gen_builtin_bios_modules[];
extern const uint32_t gen_builtin_bios_module_count;
// Where the program looks for the built-in BIOS's image first: the absolute path of the image
// the tree was translated from (the user's own BIOS, found where the build was configured
// from); null when the tree records none (a release ships the image beside the program).
extern const char* const gen_builtin_bios_origin;
// 1 once a translated BIOS or game unit is linked in (set by their static constructors).
extern uint32_t gen_recompiled_code_present;

// Bring-up registers the built-in tree (the core never names the generated unit's symbols
// itself, so that it links without the floor above it). Null: an empty tree.
void gen_tree_register_builtin(const GenCodeTree* tree);
// The tree the lookups use: the built-in one unless another was installed (tests, modules).
const GenCodeTree* gen_tree();
// Installs a tree; null restores the built-in one.
void gen_tree_install(const GenCodeTree* tree);

// Run-loop counters (emulation thread only; they only grow).
extern uint32_t gen_last_static_key;
extern uint64_t gen_static_hits;
extern uint64_t gen_unwind_started;
extern uint64_t gen_unwind_matched;
extern uint64_t gen_unwind_resumed;

// Canonical key of a guest address under the tree's layout.
uint32_t gen_canonical_key(uint32_t address);
// Guest address a canonical key is run from (kernel keys unchanged, shell keys at their RAM
// copy, other ROM keys in KSEG1); 0 for anything else.
uint32_t gen_key_address(uint32_t key);
// The BIOS row with exactly this canonical key, or null.
const BiosAddressEntry* gen_bios_lookup(uint32_t key);

void gen_bios_dispatch(CpuContext* ctx, uint32_t address);
void gen_bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc);
// Runs guest code from address until the chain ends (return_pc 0) or the guest returns to
// return_pc on the stack it had on entry. The PC field is 0 afterwards, or the PC an outer
// level continues at while guest_unwind_pending is set.
void gen_bios_run_loop(CpuContext* ctx, uint32_t address, uint32_t return_pc);

int gen_game_in_code_region(uint32_t address);
int gen_game_entry_exists(uint32_t pc);
int gen_game_entry_pristine(uint32_t pc);
int gen_game_entry_pristine_alt(uint32_t pc);
// Runs translated game code at pc: 1 when it ran, 0 when there is no pristine row there.
int gen_game_run_at(CpuContext* ctx, uint32_t pc);
