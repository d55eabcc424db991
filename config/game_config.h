// The content of game.toml: the one game this program runs (identity, code image, discs),
// netplay content rules, code-translation settings, widescreen tables, load-acceleration and
// draw-distance sites, and the game's default run-time options. Loaded once at start-up by
// cfg_load_game_config; start-up copies the fields into the subsystems and releases the record.
#pragma once

#include "config/runtime_options.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One [[recompiler.patch]] entry.
struct RecompilerPatch {
    std::string id;              // unique, non-empty
    std::uint32_t address = 0;   // instruction-aligned guest address
    std::uint32_t expected = 0;  // instruction word expected there
    std::uint32_t replacement = 0;
    std::string note;
};

// One [[draw_distance.clamp]] entry.
struct DrawDistanceClamp {
    std::uint32_t address = 0;   // instruction-aligned guest address
    std::uint32_t expected = 0;  // ALU instruction that reads `reg`
    std::int32_t reg = 0;        // 1..31
    std::int32_t max = 0;        // clamp limit
};

// One [[widescreen.signed_x_bound]] entry: LUI, or ADDIU/ORI from $zero.
struct SignedXBound {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;
};

struct CullMaskedReject {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;  // BNE of a register against $zero
    std::uint32_t reject_mask = 0;
};

struct CullKeep {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;  // SLT, SLTU, SLTI or SLTIU
    std::uint32_t result = 0;    // 0 or 1
};

struct CullScale {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;     // SLT or SLTU
    std::uint32_t operand = 0;      // 0 rs, 1 rt
    std::uint32_t half_extent = 0;  // 1..1024
};

struct CullAngle {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;  // ADDI/ADDIU from $zero, immediate 1..1023
};

struct AspectConeSite {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;  // SLTI or SLT
    std::uint32_t cosine_threshold = 0;
    std::uint32_t object_reg = 0;
    std::uint32_t x_reg = 0;
    std::uint32_t z_reg = 0;
    std::uint32_t y_reg = 0;
    std::uint8_t queue_guard = 1;
};

struct AspectCone {
    std::vector<AspectConeSite> sites;
    std::uint32_t forward_addr = 0;
    std::uint32_t object_type_offset = 0;
    std::uint32_t object_reg = 0;
    std::uint32_t x_reg = 0;
    std::uint32_t z_reg = 0;
    std::uint32_t y_reg = 0;
    std::uint32_t hysteresis_pixels = 0;
    std::uint32_t queue_reserve = 0;
    std::uint32_t queue_count_addrs[3] = {};
    std::uint32_t queue_capacities[3] = {};
    std::uint32_t queue_type_masks[3] = {};
};

struct Bg2dConfig {
    std::uint32_t count_site = 0;
    std::uint32_t startcol_site = 0;
    std::uint32_t startx_site = 0;
    std::uint32_t stream_left_site = 0;
    std::uint32_t stream_right_site = 0;
    std::uint32_t bufbase_site = 0;
    std::uint32_t cap_site = 0;
    std::uint32_t layer_base = 0;         // the game's addresses: 0 (off) unless it names them
    std::uint32_t ring_base = 0;
    std::uint32_t map_size_addr = 0;
    std::uint32_t layer_stride_addr = 0;
    std::uint32_t ring_cols = 64;
    std::uint32_t layer_count = 3;
    std::uint32_t layer_struct_stride = 84;
    std::uint32_t init_func = 0;
    std::uint32_t packet_cap = 1000;
};

using U32List = std::vector<std::uint32_t>;
using PathList = std::vector<std::filesystem::path>;

struct GameConfig {
    std::filesystem::path config_path;   // absolute path of the loaded file
    std::filesystem::path project_root;  // base of every relative path in the file
    // Keys of the file that no reader looks at (misspelt, or of no table the loader reads), as
    // sorted dotted paths; the loader itself says nothing of them.
    std::vector<std::string> unused_keys;

    // [game] (or [program])
    std::string name;
    std::string id;
    std::string region;
    std::int32_t players = 1;
    std::filesystem::path exe;
    std::uint32_t load_address = 0;
    std::uint32_t entry_pc = 0;
    std::uint32_t text_size = 0;
    std::uint32_t stack_base = 0x801FFFF0;
    PathList discs;
    std::vector<std::string> disc_serials;  // matched to `discs` by position
    bool has_disc_crc = false;
    std::uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower-cased

    // [netplay]
    bool require_cue = false;
    std::int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    std::int32_t required_leadout_lba = 0;
    std::string required_disc_fp;                // lower-cased
    std::vector<std::string> required_disc_fps;  // lower-cased, by position of `discs`
    std::string local_viewport;                  // "" or "vertical_split"
    std::string local_viewport_aspect;           // "", "16:9", "21:9", "fixed", "adaptive"
    std::string local_viewport_renderer;         // "", "native_wide", "projection"
    U32List local_viewport_width_sites;
    std::uint32_t local_viewport_state_addr = 0;
    U32List local_viewport_state_values;
    bool content_negotiation = false;

    // [recompiler]
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;  // empty when absent
    std::filesystem::path bios_config;  // empty when absent
    std::filesystem::path out_dir;      // project_root/generated by default
    bool strict = true;
    std::string discovery = "whole-image";  // or "reachable"
    std::string out_stem;                   // default: exe file name without image suffix
    std::vector<RecompilerPatch> patch;

    RuntimeOptions runtime_options;

    // [widescreen], first group
    U32List sprite_tag_funcs;
    std::uint32_t sprite_anchor_addr = 0;
    std::uint8_t hud_sprt_squash = 0;
    std::uint8_t auto_ui_squash = 0;
    std::uint8_t auto_ui_anchor = 0;  // 0 edges, 1 in_place
    std::uint8_t auto_ui_size = 0;    // 0 original, 1 proportional

    // [data_shards] and the [recompiler] code lists
    U32List funcs;
    U32List mod_function_entry_funcs;
    U32List mod_instruction_sites;
    U32List hot_funcs;
    bool load_charge_batch = false;
    U32List load_charge_batch_funcs;
    // [recompiler.guest_addresses]: the game's addresses that generic runtime code watches or
    // guards (see core/game_addresses.h); empty or 0 when the game names none.
    U32List frame_watch;                // at most 2
    std::uint32_t status_word = 0;
    U32List netplay_no_vblank;          // at most 2
    U32List ram0_store_guard;           // at most 4
    U32List ram0_store_guard_verified;  // at most 4

    // [load_accel.vsync_query]
    std::uint32_t func = 0;
    std::uint32_t counter_addr = 0;
    std::uint32_t gpustat_ptr_addr = 0;
    std::uint32_t timer1_ptr_addr = 0;
    std::uint32_t timer1_cache_addr = 0;
    U32List event_horizon_sites;
    U32List event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen.cull] site lists
    U32List bias_sites;
    U32List bias_lower_sites;
    U32List range_sites;
    U32List a1_sites;
    U32List screen_x_sites;
    U32List slti_sites;
    U32List slti_lower_sites;
    U32List bltz_sites;
    U32List negsub_sites;
    U32List vxrange_sites;
    U32List depth_sites;
    U32List plane_nx_sites;
    U32List xclip_load_sites;
    U32List nclip_keep_sites;
    U32List nclip_exact_sites;
    U32List branch_keep_sites;
    std::vector<CullKeep> keep;
    std::vector<CullScale> scale;
    std::vector<CullAngle> angle;
    AspectCone aspect_cone;
    std::uint32_t guard_pixels = 0;             // 0..256
    std::uint32_t activation_guard_pixels = 0;  // 0..256
    U32List screen_w_imms = {0x140, 0x141};
    U32List screen_h_imms = {0xE0, 0xF1};
    U32List x_sites;         // [widescreen.backdrop]
    U32List unsquash_funcs;  // [widescreen.backdrop]
    U32List call_sites;      // [widescreen.dome]
    std::uint8_t auto_screen_x = 0;
    std::uint8_t auto_backdrop = 0;

    // [widescreen], second group
    std::uint8_t full_2d = 0;
    std::uint8_t gte_game_mode = 0;
    std::uint8_t precise_nclip = 0;
    std::uint32_t gameplay_state_addr = 0;
    U32List gameplay_state_values;
    std::uint8_t native_wide = 1;
    std::uint8_t nw_hud_corners = 0;
    std::uint32_t nw_left_hud_packet_lo = 0;
    std::uint32_t nw_left_hud_packet_hi = 0;
    std::uint8_t nw_backdrop = 0;
    std::uint8_t clear_reveal = 0;
    std::uint8_t nw_flat_backdrop = 0;
    std::uint8_t nw_phase_backdrop = 0;
    std::uint8_t nw_textured_edges = 0;
    std::uint32_t nw_textured_edge_scale = 0;  // 0 or 100..400
    std::uint8_t nw_full_mirror = 0;
    std::vector<SignedXBound> signed_x_bound;
    std::uint8_t offer = 1;
    bool offer_vulkan = false;  // [video] offer_vulkan
    std::uint8_t adaptive_view = 0;
    std::uint8_t offer_ultrawide = 0;
    Bg2dConfig bg2d;
    U32List bgez_sites;
    U32List clip_edge_x_load_sites;
    std::uint32_t clip_edge_width = 0;  // 0 not set, else 1..1024
    std::vector<CullMaskedReject> masked_reject;

    // [[draw_distance.clamp]]
    std::vector<DrawDistanceClamp> clamp;
};

// Loads game.toml at `path` (absolute, or relative to the current directory) into a complete
// record. Throws std::runtime_error with a message naming the file, table and key on the first
// invalid value; TOML library errors (missing key, wrong type, unreadable file) pass through as
// the library's exceptions. There is never a partial result.
GameConfig cfg_load_game_config(const std::filesystem::path& path);

// Releases every owned member of the record.
void game_config_destroy(GameConfig& config);
