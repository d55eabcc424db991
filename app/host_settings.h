// The host settings: what start-up hands out of game.toml, settings.toml and the environment
// to the frame pump, presentation, pacing and the debug-server queries, and the steps that
// fill them. Main thread during start-up; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

struct DrawClampSite;
struct GameConfig;
struct UserSettings;
struct StartupConfig;

struct HostSettings {
    int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool renderer_given = false;  // the command line or settings.toml chose it
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;  // lines; 0 none, -1 match the display
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t window_width = 0;
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    std::string post_shader;
    int32_t supersample = 1000;
    int32_t texture_filtering = 0;
    int32_t fmv_filter = 0;
    bool geometry_correction = false, perspective_texturing = false;
    int32_t pgxp_cpu_mode = 0;
    float pgxp_tolerance = 0.5f;
    bool pgxp_tolerance_set = false;
    bool pgxp_position_fallback = true;
    bool pgxp_position_fallback_set = false;
    bool pgxp_preserve_projection = false, pgxp_mod_only = false, pgxp_depth_buffer = false,
         pgxp_color_correction = false;
    int32_t pgxp_seam = 0;
    float pgxp_depth_threshold = 4096.0f;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;
    int32_t crt_filter = 0;
    bool scanlines = false;
    float scanline_strength = 0.5f;
    int32_t aspect_num = 4, aspect_den = 3;
    double fov_scale = 1.0;
    bool low_latency_input = true;
    bool render_thread = false, present_thread = false, frame_generation = false;
    int32_t frame_generation_method = 0;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool auto_skip_fmv = false;
    int32_t fmv_skip_total_table = 0, fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 3;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    bool spu_hq = false;
    int32_t anti_deadzone = 0;
    bool openbios = true;
    int32_t fullscreen = 0;
    bool rewind = false;
    int32_t rewind_depth = 50, rewind_interval = 15;
    int32_t rewind_pad = 1272, save_state_menu_pad = 2040, fast_forward_pad = 1528, fast_forward_toggle_pad = 0;
    int32_t frequency = 44100;
    int32_t audio_buffer_ms = 180;  // [audio] buffer_ms: the resampler's target fill
    int32_t pad_count = 2;
    bool smooth_60fps = false;
    // Switches of the environment that have no configuration key.
    bool gl_force_cpu_present = false;  // PSX_GL_FORCE_CPU_PRESENT
    bool texture_window_batching = false;
    int32_t present_thread_slots = 3;   // PSX_PRESENT_THREAD_SLOTS
    int32_t render_thread_frames = 2;   // PSX_RENDER_THREAD_FRAMES
};

// The start-up values of the renderer choice and the video settings.
struct VideoStartupState {
    int32_t internal_resolution_override = 0;  // PSX_INTERNAL_RESOLUTION (lines; 0 none)
    int32_t dynres_min_override = 0;           // PSX_DYNRES_MIN (lines; 0 none)
    int32_t dynres_override = -1;              // PSX_DYNRES: -1 unset, 0 off, 1 on
    int32_t texture_filter_override = -1;      // a mod's choice; -1 none
    int32_t effective_scale = 1;               // the scale passed to the backend
    bool scaling_allowed = true;               // above 1x, display-following and dynamic resolution
    bool widescreen_active = false;            // the display aspect is not 4:3
    // Netplay: the simulation runs on the CPU (software at 1x is the authority); on the
    // dual-raster path OpenGL presents what it draws, never reading its picture back.
    bool netplay_sim = false;
    bool dual_raster = false;
    bool gl_cpu_present = false;
};
extern VideoStartupState g_video_startup;

// The run's host settings.
extern HostSettings g_host_settings;

// The setters of other subsystems that the game.toml stage calls, as a table: the real ones
// by default; tests record the calls.
struct HandoffSetters {
    void (*slice_config)();
    void (*horizon_add_site)(uint32_t address);
    void (*horizon_add_extra_site)(uint32_t address);
    void (*timing_enable_multiplier_gate)(bool gated);
    void (*timing_clear_multiplier_guards)();
    void (*timing_set_guard_reader)();  // installs start-up's guest-RAM reader
    bool (*timing_add_multiplier_guard)(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
    void (*timing_set_clock_multiplier)(uint32_t scale);
    void (*sio_set_multitap_analog)(bool on);
    void (*sio_set_dualshock_protocol)(int on);
    void (*exec_set_hle_scheduler_default)(bool on);
    // The field-of-view scale that game.toml at path asks for.
    double (*read_fov_scale)(const char* path);
    // Step 17: game.toml's widescreen settings, cull sites, aspect cone, local viewport and
    // gameplay state to the widescreen engine's setters.
    void (*apply_widescreen)(const GameConfig& g);
    // Step 6: the translation tables of the game's folder for a language.
    void (*xlate_init)(const char* folder, const char* language);
    // Step 4: whether netplay content negotiation is on.
    void (*netplay_negotiation_flag_set)(int flag);
    // Step 14: the OpenGL renderer's texture-window batching (returns the flag now in effect).
    int32_t (*set_texture_window_batching)(int32_t on);
    // Step 17: the fast path for wide surfaces (returns the flag now in effect), and the
    // [[draw_distance.clamp]] sites.
    int32_t (*set_wide_fast)(int32_t on);
    uint32_t (*draw_clamp_load_sites)(const DrawClampSite* sites, int count);
    // Step 22: the overlay region floor and the text image start.
    void (*overlay_set_region)(uint32_t floor, uint32_t text_image_lo);
    // Step 4: the title's netplay profile asks peers to negotiate their mod content.
    bool (*title_requires_negotiation)();
};
extern const HandoffSetters k_handoff_setters;

// The game.toml stage: copies g's values into hs and c (the start-up locals) and calls the
// setters in the order start-up hands them out. Throws std::exception on a value that cannot
// be handed out.
void app_handoff_game_config(const GameConfig& g, HostSettings* hs, StartupConfig* c, const HandoffSetters& set);

// The settings.toml overlay: every present value of u replaces what game.toml gave.
// bios_named: the command line named a BIOS (then [bios] path does not count); disc_given:
// --disc was given. base_dir resolves relative paths. multitap_analog is called for
// [controller] multitap_analog.
void app_overlay_settings(const UserSettings& u, HostSettings* hs, StartupConfig* c, bool bios_named, bool disc_given,
                          const std::string& base_dir, void (*multitap_analog)(bool on));

// After settings.toml: the controller mode lock, then the mod-owned clamps (their lines on
// standard output).
void app_settings_clamps(HostSettings* hs, StartupConfig* c, void (*multitap_analog)(bool on));

// The overlay region of step 22: (load address + text size) masked to 29 bits is the floor
// when above 0x10000; the masked load address is the text image start when above 0x10000 and
// below the floor; a configured floor of at least 0x10000 (masked; 0 none) replaces it, then
// PSX_OVERLAY_REGION_FLOOR (env: its text, null when unset) on the same terms.
void app_overlay_region(uint32_t load_address, uint32_t text_size, uint32_t configured_floor, const char* env,
                        uint32_t* floor, uint32_t* text_image_lo);

// Last: PSX_LOW_LATENCY_INPUT, PSX_VSYNC, PSX_SMOOTH_60FPS, PSX_FRAME_INTERPOLATION and
// PSX_FRAME_INTERPOLATION_FPS.
void app_settings_environment(HostSettings* hs);

// The renderer backend: Vulkan becomes OpenGL (with the notice), a headless run draws with the
// software backend (unless the hidden OpenGL validation runs); selects it and prints the
// request line. Returns the backend kind selected.
// Under netplay: software for a software or Vulkan request, the dual raster (software
// authority, OpenGL presents) for OpenGL; -1 after the refusal when the title's netplay
// profile does not allow the requested renderer.
int32_t app_choose_renderer(HostSettings* hs, bool headless, bool hidden_gl, bool netplay = false);
// The video settings after the GPU is powered on: their environment overrides, the scale
// limit of the backend kind, the texture filter, precision geometry, the screen-colour model
// and the start-up lines that describe them.
// c: the start-up locals (the widescreen line's details); may be null. Under netplay the
// backend draws at 1x, except that the dual raster's OpenGL presentation keeps the scale.
void app_settle_video(HostSettings* hs, int32_t kind, const StartupConfig* c = nullptr, bool netplay = false);
// Turns the requested internal resolution into the backend's internal scale
// (hs->supersampling): PSX_INTERNAL_RESOLUTION's lines, else a mod's, else
// hs->internal_resolution; nothing changes when none is requested. display_height: the
// display's height in pixels (0 or less when unknown); opengl: the OpenGL backend draws.
void app_update_internal_scale(HostSettings* hs, int display_height, bool opengl);
// The internal resolution in effect: PSX_INTERNAL_RESOLUTION's lines, else a mod's, else
// hs's (-1 match display, 0 none requested).
int app_internal_resolution_lines(const HostSettings& hs);

// A settings.toml hotkey value: the code itself when it is a binding code (0, 1..26,
// 100..111, above 1000), else the binding's default.
int32_t app_hotkey_binding_or_default(int32_t value, int32_t default_code);
