// Records shared by the translator's modules: the code regions read from the BIOS image and
// the game, the discovered functions, and the options of one run.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Every input fault is reported by throwing RcError with a message that names the input.
struct RcError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The physical address mask, the ROM's physical base and the size of main RAM.
constexpr uint32_t k_rc_phys = 0x1FFFFFFF;
constexpr uint32_t k_rc_rom_phys = 0x1FC00000;
constexpr uint32_t k_rc_ram_size = 0x200000;

// An address or word as the translator's messages write it: "0x" and eight hex digits.
std::string rc_hex(uint32_t v);

enum RcSide : uint32_t { k_rc_bios = 0, k_rc_game = 1 };

// How the runtime keys a region's code in its tables.
enum RcRegionKind : uint32_t {
    k_rc_rom = 0,     // BIOS code run from the ROM (KSEG1); keyed by its physical address
    k_rc_kernel = 1,  // BIOS code copied to low RAM; keyed by its RAM address
    k_rc_shell = 2,   // BIOS code copied to RAM; keyed by its ROM source
    k_rc_region_game = 3,  // the game's executable; keyed by its guest PC
};

// One span of guest code as it runs.
struct RcRegion {
    RcRegionKind kind;
    uint32_t run_base;    // guest address of byte 0 at run time
    uint32_t size;        // bytes
    uint32_t rom_source;  // physical ROM address of byte 0 (BIOS regions), 0 for the game
    const std::vector<uint8_t>* bytes;  // backing image
    uint32_t offset;      // offset of byte 0 in *bytes
};

// Where the BIOS copies code from the ROM into RAM.
struct RcBiosLayout {
    bool has_kernel = true;
    uint32_t kernel_rom_off = 0x1E4D4;  // ROM offset of the kernel copy
    uint32_t kernel_ram_lo = 0x500;     // RAM window [lo, hi) it is copied to
    uint32_t kernel_ram_hi = 0x4BA0;
    uint32_t kernel_run_segment = 0x80000000;  // segment the kernel code runs in
    bool has_shell = true;
    uint32_t shell_rom_off = 0xA500;    // ROM offset of the shell copy
    uint32_t shell_ram = 0x30000;       // physical RAM address it is copied to
    uint32_t shell_size = 0x13D44;
    uint32_t deliver_event_ret = 0;
    // Physical address of the shell entry in the image record (nonzero enables the runtime's
    // boot skip); k_rc_shell_entry_copy: the shell copy's RAM address.
    uint32_t shell_entry = 0xFFFFFFFFu;
    // Kernel RAM ranges [lo, hi) the BIOS changes after copying (skipped by kernel blessing).
    std::vector<std::pair<uint32_t, uint32_t>> kernel_patch_ranges = {
        {0x27B4, 0x27E4}, {0x281C, 0x282C}, {0x357C, 0x358C}};
};

struct RcPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
};

constexpr uint32_t k_rc_shell_entry_copy = 0xFFFFFFFFu;

// Which image settings the command line gave (a BIOS profile must agree with them).
struct RcGiven {
    bool bios = false, out = false, kernel = false, shell = false, patch_ranges = false;
    bool deliver_event_ret = false, image_id = false, non_strict = false;
    bool command_line = false;  // the options come from the command line (rc_parse_args)
    bool layout_derived = false;  // the layout was read from the image's reset code
};

// An address whose code is the function of a table key ([[recompiler.bios_aliases]]).
struct RcAlias {
    uint32_t address;
    uint32_t target_key;
};

// A BIOS call vector: a call to `address` with register `index_reg` = n runs entry n of the
// function table at `table_rom` (a ROM address) of `count` entries.
struct RcVector {
    uint32_t address;
    int index_reg;
    uint32_t table_rom;
    uint32_t count;
};

struct RcOptions {
    std::string bios_path;
    std::string exe_path;          // bare PS-X EXE (tests)
    std::string game_toml;         // game.toml through the config loader
    std::string out_dir;           // tree to publish
    std::string depfile;           // --depfile: make-style list of the files the run read
    std::string symbol_prefix;     // empty: the built-in tree's names
    std::string image_id = "OPENBIOS";
    // Where the built program looks for the BIOS image first (--bios-origin): empty means the
    // image read (--bios) made absolute; no_bios_origin (--no-bios-origin) records none, for a
    // release that ships the image beside the program.
    std::string bios_origin;
    bool no_bios_origin = false;
    bool reachable = false;        // discovery "reachable" instead of "whole-image"
    bool strict = true;
    uint32_t units = 0;            // translated-code files; 0: chosen by size (rc_tree_units)
    std::vector<uint32_t> seeds;   // extra function entries (guest addresses)
    std::vector<uint32_t> exception_returns;  // JR sites of the BIOS's exception return
    std::vector<RcPatch> patches;
    RcBiosLayout layout;
    bool quiet = false;
    bool bios_module = false;      // the BIOS as a module library's sources
    std::string shard_image;       // an overlay image to translate as a native shard (--shard)
    uint32_t shard_load = 0;       // the guest address its first byte runs at (--load-address)
    std::string shared_bios;       // "PREFIX:DIR": BIOS functions a shared tree defines (--shared-bios)
    std::string bios_profile;      // BIOS profile (--bios-profile, or game.toml's bios_config)
    std::string bios_sha256;       // expected SHA-256 of the image (lower-case hex), empty: any
    std::string bios_thunks;       // file of BIOS-call thunk addresses (game.toml's bios_thunks)
    std::vector<RcVector> vectors; // BIOS call vectors ([[recompiler.bios_vectors]])
    RcGiven given;
    std::vector<RcAlias> aliases;  // extra BIOS rows: address -> the function of a key
    std::vector<uint32_t> soft_seeds;  // entries found in tables: skipped with a warning when unusable
    std::string bios_stem, game_stem;  // names of the function maps written beside the tree
    std::vector<std::string> game_map_notes;  // extra lines of the game's map (thunks)
    std::vector<uint32_t> mod_function_entries;  // game functions whose entries mods hook
    std::vector<uint32_t> mod_instruction_sites; // game instructions that mods hook
    std::vector<uint32_t> ws_sites;  // game instructions listed as widescreen cull sites
    // Game functions (entry addresses) emitted into the hot unit with the hot attribute
    // (game.toml hot_funcs, --hot-func).
    std::vector<uint32_t> hot_funcs;
    // Game functions whose byte and unaligned loads also take the inline RAM path and hand
    // their cycles to the straight-line run's batch (game.toml load_charge_batch with
    // load_charge_batch_funcs, --load-charge-batch-func). Every function's loads do so now; the
    // list is still checked against the game's functions.
    std::vector<uint32_t> load_charge_batch_funcs;
    // The game's guest addresses that generic runtime code watches or guards (game.toml
    // [recompiler.guest_addresses]); written into the built-in tree's unit, 0 when absent.
    uint32_t frame_watch[2] = {};
    uint32_t status_word = 0;
    uint32_t netplay_no_vblank[2] = {};
    uint32_t ram0_store_guard[4] = {};
    uint32_t ram0_store_guard_verified[4] = {};
};

// One translated function.
struct RcFunction {
    RcSide side;
    const RcRegion* region;
    uint32_t entry;                 // guest run address
    uint32_t key;                   // table key: canonical (BIOS) or guest PC (game)
    std::set<uint32_t> insns;       // run addresses of its instructions (delay slots too)
    std::set<uint32_t> heads;       // block heads
    std::set<uint32_t> resumes;     // resume points (re-entry from outside)
    uint32_t low = 0, high = 0;     // [low, high) covered run addresses
};

// A referenced address with no translation: its key gets a missing-code stub.
struct RcMissing {
    uint32_t address;  // guest address as referenced
    uint32_t key;      // canonical key
};

// Everything discovery found.
struct RcProgram {
    std::vector<RcRegion> regions;
    std::vector<RcFunction> functions;  // sorted by side, then key
    std::vector<RcMissing> missing;     // BIOS side, sorted by key
    std::vector<std::string> warnings;
    // Candidate entries that were not translated (padding, data): guest address and why.
    std::vector<std::pair<uint32_t, std::string>> rejected;
    // Indirect jumps (JR sites, run addresses) whose targets discovery could not find.
    std::vector<uint32_t> unresolved_jumps;
};
