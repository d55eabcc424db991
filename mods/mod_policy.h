// Mod policy checks: the host-side presentation, timing and input settings that mods may
// change (display aspect, native guest VBlank pacing, presentation-only frame interpolation,
// automatic FMV skipping, bezel artwork, disc load acceleration, disc speed, controller mode),
// each changed only through a check that tests the requested values against fixed ranges,
// stores accepted values, prints one line (acceptances on standard output, rejections on
// standard error) and answers whether it accepted. Also apply_widescreen_state, which turns
// the selected display aspect and the native-wide switch into the widescreen engine's
// configuration and the GTE's field of view.
//
// Process-wide values of the thread that applies the mod plan (start-up, a debug-server
// request) and of the frame pump; no lock: each value is written in one store.
#pragma once

#include <cstdint>
#include <string>

// A mod's controller-presentation policy: given the pad update's request record, answers the
// pad mode, 1 (analog) or 2 (digital).
typedef uint32_t (*ModControllerPolicy)(const void* request);

struct ModControllerPresentation {
    ModControllerPolicy policy = nullptr;
    int32_t initial_mode = 1;  // the mode shown before the policy's first answer
    int32_t lock = 0;          // passed to the pad as its mode-lock flag
};

// What apply_widescreen_state last gave the widescreen engine; mode -1 forces the next call
// to apply.
struct ModAppliedWidescreen {
    int32_t mode = -1;
    int32_t num = 0, den = 0;
};

struct ModPolicySettings {
    uint32_t display_aspect[2] = {4, 3};   // fixed display aspect (num, den)
    bool adaptive_aspect = false;          // the aspect follows the window, 4:3 .. adaptive_max
    uint32_t adaptive_max[2] = {16, 9};    // widest adaptive aspect; 0:0 no upper limit
    bool native_vblank_pacing = false;     // a mod chose the guest VBlank rate
    double guest_frame_ms = 1000.0 / 59.94;  // host period of one guest VBlank; 0 uncapped
    int32_t vsync = 1;
    int32_t renderer = 1;                  // requested backend: 0 software, 1 OpenGL
    int32_t interpolation = 0;             // presentation-only temporal blending on
    uint32_t interpolated_rate = 0;        // presents per second; 0 the display's refresh
    uint32_t interpolation_blend = 0;      // 0 linear crossfade, 1 motion-adaptive, 2 hold
    uint32_t interpolation_source = 0;     // 0 every guest VBlank, 1 guest frame flips
    uint32_t auto_skip_fmv = 0;
    std::string bezel_artwork;             // written only while plug-ins start
    uint32_t load_accel_multiplier = 0xFFFFFFFFu;     // all ones: not set
    uint32_t load_accel_release_frames = 0xFFFFFFFFu;
    uint32_t disc_speed_divisor = 0xFFFFFFFFu;        // 0 instant reads
    int32_t disc_instant_budget = -1;                 // -1 not set
    int32_t controller_mode[2] = {-1, -1};            // 1 analog, 2 digital, -1 no override
    ModControllerPresentation controller_presentation[2];
    int32_t native_wide = 1;               // native-wide rendering allowed wider than 4:3
    ModAppliedWidescreen applied_widescreen;
    bool preboot_4_3 = false;              // before the boot point the picture stays 4:3
};
extern ModPolicySettings g_mod_policy;

// Start-up's values that apply_widescreen_state passes on or consults.
struct ModPolicyHost {
    uint32_t ws_sprite_anchor = 0;  // [widescreen] sprite_anchor_addr (engine value A)
    uint8_t ws_hud_squash = 0;      // [widescreen] hud_sprt_squash (engine value B)
    double fov_scale = 1.0;         // the GTE field-of-view scale (1.0 faithful)
    // The title's netplay view: the vertical split, its aspect preset (0 none, 1 "16:9",
    // 2 "21:9", 3 "adaptive", 4 "fixed") and whether it uses the projection renderer.
    bool split_view = false;
    int32_t split_aspect_preset = 0;
    bool split_projection = false;
    int32_t local_player = -1;  // the netplay session's local player (-1 none: the left half)
};
extern ModPolicyHost g_mod_policy_host;

// Start-up, before the mods start: the mod-owned values back to "not set" (controller modes,
// controller presentation, load acceleration, disc speed, bezel, interpolation blend and
// source).
void mod_policy_reset_for_mods();

// ---- The checks (true: accepted and stored) ----
bool mod_policy_fixed_display_aspect(uint32_t num, uint32_t den);
bool mod_policy_adaptive_display_aspect(uint32_t num, uint32_t den);
bool mod_policy_native_vblank_rate(uint32_t fps);
bool mod_policy_interpolated_rate(uint32_t fps);
bool mod_policy_interpolation_blend(uint32_t blend);
bool mod_policy_interpolation_source(uint32_t source);
bool mod_policy_auto_skip_fmv(uint32_t value);
bool mod_policy_bezel_artwork(const char* path);
bool mod_policy_load_acceleration(uint32_t multiplier, uint32_t release_frames);
bool mod_policy_disc_speed(uint32_t divisor, uint32_t instant_budget);
bool mod_policy_controller_mode(uint32_t player, uint32_t mode);
bool mod_policy_controller_presentation(uint32_t player, ModControllerPolicy policy, uint32_t initial_mode,
                                        int32_t lock);
// The debug server's display-aspect command: adaptive (not 0) as the adaptive check;
// otherwise the fixed check, then the presented aspect, the window's logical presentation
// and the widescreen engine (applied afresh).
bool mod_policy_set_display_aspect(uint32_t num, uint32_t den, uint32_t adaptive);
void mod_policy_set_native_wide(uint32_t on);
uint32_t mod_policy_native_wide();

// Applies the display aspect and the native-wide switch to the widescreen engine and the
// field-of-view scale to the GTE. Before the game's boot point the engine stays at 4:3 (the
// pre-boot latch); afterwards it is configured only when mode, width or height changed.
void apply_widescreen_state();
// The frame pump's step: once the boot point is reached, the pre-boot latch is released and
// the state applied afresh; otherwise the state is applied as it stands.
void mod_policy_frame_widescreen();
// The native-wide mode is what the engine was last given (the presenter frames other pictures
// 4:3).
bool mod_policy_native_wide_applied();

// Start-up, after the plug-ins started (and after a netplay session started): the netplay
// split view's local viewport and aspect preset.
void mod_policy_apply_display_aspect(int32_t netplay);

// The environment variable as an unsigned number with base prefixes (0x hexadecimal, a
// leading 0 octal, else decimal; trailing text ignored, values above 32 bits saturate);
// fallback when it is unset or empty.
uint32_t env_uint(const char* name, uint32_t fallback);


