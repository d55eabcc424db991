// The mod plan and the run-state reset at start-up: which mods run, every value a mod may own
// back to its neutral state, then the mods' own choices. Main thread, start-up.
#pragma once

#include <cstdint>
#include <string>

struct StartupConfig;
struct HostSettings;
struct TitleNetplayProfile;
struct NetplayHostSettings;

// The host values mods may choose are the mod policy's (mods/mod_policy.h): start-up puts
// them back to "not set" before the mods start and reads what the mods chose afterwards.

// Load acceleration as the frame pump will use it.
struct LoadAcceleration {
    bool automatic = false;
    int32_t speed = 0;
    int32_t release_frames = 6;
    bool mute = false;
};

extern LoadAcceleration g_load_acceleration;

// What the plan step calls of the mod runtime and of the subsystems whose values mods may own,
// as a table: the real services by default; tests record the calls.
struct ModPlanCalls {
    bool (*resolve_plan)(const char* disc, std::string* error, int user_selection);
    void (*controller_source_clear)();
    void (*pad_transform_clear)();
    void (*host_requests_clear)();     // the hotkeys' direct-use mask and the rumble records
    void (*gamepad_sampling_reset)();  // the buttons gamepad sampling keeps from the game
    void (*rewind_set_title_blocked)(int32_t blocked);
    void (*savestate_set_disabled)(int32_t disabled);
    void (*clear_resolution_lines)();
    void (*mouse_shutdown)();
    int32_t (*texture_filter)(int32_t mode);
    void (*ws_set_auto_ui_size)(bool proportional);
    void (*ws_set_native_2d_query)(int (*query)());
    void (*ws_set_mod_override)(int (*query)());
    void (*projection_correction)(bool on);  // the GPU side's perspective tracking for mods
    void (*ws_set_frame_hold_query)(int (*query)());
    void (*widescreen_request_set)(int32_t on);
    void (*mod_guest_flag_set)(int flag);
    void (*force_multiplier_off)();
    void (*pgxp_clear_mod_request)();
    void (*render_pass_reset)();
    void (*ws_set_plugin_cull_gate)(bool on);
    // Under netplay: whether only this player's own-view plug-ins run (netplay sandbox).
    bool (*own_view_active)();
    void (*start_plugins)();
    void (*apply_display_aspect)(int32_t netplay);
    void (*xlate_reload)(const char* language);
    // Under netplay the plan comes from the title's netplay profile, else (content
    // negotiation on) from the host or the LAN fingerprint, else only the own-view mods stay.
    const TitleNetplayProfile* (*title_profile)();
    bool (*title_select_aspect)(int32_t choice);
    int32_t (*title_aspect_mode)();
    bool (*title_apply_profile)(const char* disc, std::string* error);
    const NetplayHostSettings* (*host_settings)();
    int (*negotiation)();
    bool (*apply_host_plan)(const char* disc, std::string* error);
    bool (*lan_fingerprint)(const char* disc, std::string* error);
    bool (*own_view_mods)(const char* disc, std::string* error);
    // The box a windowed user sees when the launch stops (the line is already on standard
    // error); app_show_error_box.
    void (*error_box)(const char* title, const char* text);
};
extern const ModPlanCalls k_mod_plan_calls;

// Resolves the plan for the disc (inside a launch-timing scope of the stage runtime_commit),
// resets the run state, starts the mods' plug-ins and applies what they selected to c and hs.
// 1 after "korvinale: cannot launch with selected mods: %s" when the plan cannot be resolved
// (nothing is reset then; the reason is also shown in a message box), else 0.
// The translation is reloaded for c->language once the mods have chosen. netplay: netplay
// was requested: the plan is the netplay one (refused with "korvinale: cannot apply netplay
// mods: %s" or "korvinale: cannot clear mods for netplay: %s"), the plug-in cull gate follows
// the active plug-ins, and a title profile that fixes the aspect sets hs's display aspect.
int app_resolve_mod_plan(const std::string& disc, StartupConfig* c, HostSettings* hs, bool turbo_audio_sink,
                         bool netplay = false, const ModPlanCalls& calls = k_mod_plan_calls);
