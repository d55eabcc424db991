// The game's run-time option block of game.toml ([localization], [runtime], [vostran_timing],
// [timing], [video], [audio], [controller]). Every field is named after the TOML key that sets
// it and starts at the value it holds while the key is absent. Optional fields remember whether
// the key was given; an absent one leaves the consumer's own default in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct LanguageEntry {
    std::string code;   // never empty
    std::string label;  // the code when the entry gives no label
};

struct WarmCdRoute {
    std::int32_t arm_lba = 0;               // 0..0x7FFFFFFF
    std::vector<std::int32_t> lbas;         // 1..64 entries, each 0..0x7FFFFFFF
    std::int32_t instant_max_per_frame = 32;  // 1..4096
};

struct CycleScaleGatePredicate {
    std::uint32_t addr = 0;
    std::uint32_t size = 4;
    std::uint32_t mask = 0xFFFFFFFF;
    std::uint32_t value = 0;
};

struct RuntimeOptions {
    std::optional<std::uint16_t> debug_port;
    std::string language = "en";
    std::vector<LanguageEntry> languages;
    std::optional<std::string> window_title;
    std::optional<std::string> controller;  // "digital" or "dualshock"
    std::optional<std::filesystem::path> memcard_dir;
    std::optional<std::string> disc_speed;
    std::optional<std::uint32_t> instant_max_per_frame;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    // What a run does when the disc's program is not the one this build was translated from:
    // "interpret" (run it interpreted) or "stop" (refuse with "Game Mismatch").
    std::string game_mismatch = "interpret";
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    std::optional<bool> turbo_loads;
    std::optional<bool> offer_turbo_loads;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    std::optional<std::string> overlay_autocompile_cmd;
    std::optional<std::string> overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    std::optional<std::uint32_t> overlay_region_floor;
    std::vector<std::uint32_t> overlay_native_block;
    bool vostran_timing = false;
    std::string mode = "stock";
    std::int32_t extra_early = 0;
    std::int32_t extra_late = 0;
    std::int32_t supersampling = 1;
    std::int32_t depth24_trailing_margin = 8;
    std::int32_t internal_resolution = 0;
    bool dynamic_resolution = false;
    std::int32_t dynamic_resolution_min = 720;
    std::int32_t resolution_reference_lines = 240;
    std::int32_t window_width = 0;
    bool antialiasing = true;
    std::int32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    std::int32_t supersample = 1000;
    std::int32_t texture_filtering = 0;
    std::int32_t fmv_filter = 0;
    std::int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    std::optional<double> pgxp_tolerance;          // consumer default 0.5
    std::optional<bool> pgxp_position_fallback;    // consumer default true
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    std::int32_t texture_lod = 0;
    std::int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    std::int32_t dithering = 1;
    bool pgxp_color_correction = false;
    std::int32_t pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    std::int32_t frame_generation_method = 0;
    std::int32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<CycleScaleGatePredicate> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    std::int32_t vsync = 1;
    bool frame_interpolation = false;
    std::int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    std::int32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    std::int32_t fmv_skip_total_table = 0;
    std::int32_t fmv_skip_movie_id = 0;
    std::int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    std::int32_t fmv_skip_no_xa_hold = 4;
    std::uint32_t aspect_ratio[2] = {4, 3};  // width, height
    std::int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool pad_modes_given = false;
    std::int32_t p1_mode = 1;
    std::int32_t p2_mode = 1;
    std::optional<std::string> p1_device;
    std::optional<std::string> p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    std::optional<std::int32_t> deadzone;        // consumer default 0
    std::optional<std::int32_t> multitap_port;   // consumer default 1
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    std::optional<bool> multitap_analog;         // consumer default true
    std::optional<bool> multitap;                // consumer default true
    bool legacy_pad_config = false;
    std::optional<std::int32_t> anti_deadzone;   // consumer default 0
};
