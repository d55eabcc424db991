// The mod plan and the run-state reset at start-up (see mod_plan.h).
#include "app/mod_plan.h"

#include <cstdio>

#include "app/cli.h"
#include "app/fast_forward.h"
#include "app/host_hooks.h"
#include "app/host_settings.h"
#include "app/startup_config.h"
#include "assets/assets.h"
#include "core/clock.h"
#include "core/host_window.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "geometry/pgxp.h"
#include "geometry/ws_engine.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "input/controls.h"
#include "input/mouse.h"
#include "mods/mod_input.h"
#include "mods/mod_netplay.h"
#include "mods/mod_host_services.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "present/render_pass.h"
#include "state/state.h"

LoadAcceleration g_load_acceleration;

namespace {
constexpr uint32_t k_launch_stage_runtime_commit = 1;

void gamepad_sampling_reset() { g_input_reserved_buttons = 0; }

// The aspect choice of a width and height: 2 for 21:9, 1 for 16:9, else (and for sizes
// below 1) 0.
int32_t aspect_choice(int32_t w, int32_t h)
{
    if (w < 1 || h < 1) return 0;
    if (int64_t(w) * 9 == int64_t(h) * 21) return 2;
    if (int64_t(w) * 9 == int64_t(h) * 16) return 1;
    return 0;
}

// The plan under netplay; false with *error set when it cannot be applied.
bool resolve_netplay_plan(const std::string& disc, const HostSettings& hs, const ModPlanCalls& calls,
                          std::string* error)
{
    const NetplayHostSettings* host = calls.host_settings();
    const bool host_active = host && host->valid;
    if (calls.title_profile()) {
        const int32_t choice = host_active ? aspect_choice(host->aspect_width, host->aspect_height)
                                           : aspect_choice(hs.aspect_num, hs.aspect_den);
        if (!calls.title_select_aspect(choice)) calls.title_select_aspect(0);
        return calls.title_apply_profile(disc.c_str(), error);
    }
    if (calls.negotiation())
        return host_active ? calls.apply_host_plan(disc.c_str(), error) : calls.lan_fingerprint(disc.c_str(), error);
    return calls.own_view_mods(disc.c_str(), error);
}
void force_multiplier_off() { timing_force_multiplier(false); }
} // namespace

const ModPlanCalls k_mod_plan_calls = {
    mods_resolve_startup_plan,
    mod_input_clear_controller_sources,
    mod_input_clear_pad_transforms,
    host_mod_requests_clear,
    gamepad_sampling_reset,
    rewind_set_title_blocked,
    savestate_set_disabled,
    mod_policy_clear_resolution_lines,
    mouse_shutdown,
    renderer_texture_filter,
    ws_set_auto_ui_size,
    ws_set_native_2d_query,
    ws_set_mod_override,
    gpu_set_projection_correction,
    ws_set_frame_hold_query,
    mod_widescreen_request_set,
    mod_guest_flag_set,
    force_multiplier_off,
    pgxp_clear_mod_request,
    render_pass_reset,
    ws_set_plugin_cull_gate,
    mod_netplay_own_view_active,
    mods_start_plugins,
    mod_policy_apply_display_aspect,
    xlate_reload,
    title_profile_get,
    title_profile_select_aspect,
    title_profile_aspect_mode,
    title_netplay_apply_profile,
    netplay_host_settings,
    netplay_negotiation_flag,
    mod_netplay_apply_host_plan,
    mod_netplay_lan_fingerprint,
    mod_netplay_own_view_mods,
    app_show_error_box,
};

int app_resolve_mod_plan(const std::string& disc, StartupConfig* c, HostSettings* hs, bool turbo_audio_sink,
                         bool netplay, const ModPlanCalls& calls)
{
    LaunchTimingScope scope;
    launch_timing_begin(&scope, k_launch_stage_runtime_commit);
    std::string error;
    const bool ok = netplay ? resolve_netplay_plan(disc, *hs, calls, &error) : calls.resolve_plan(disc.c_str(), &error, 1);
    scope.record.ok = ok ? 1 : 0;
    launch_timing_commit(&scope);
    if (!ok) {
        const char* what = !netplay              ? "cannot launch with selected mods"
                           : calls.negotiation() ? "cannot apply netplay mods"
                                                 : "cannot clear mods for netplay";
        std::fprintf(stderr, "korvinale: %s: %s\n", what, error.c_str());
        std::fflush(stderr);
        // A windowed user would otherwise see the program vanish.
        const std::string text = std::string("The game ") + what + ":\n\n" + error +
                                 "\n\nChange the selection in the mods folder's state.toml (or install what the mod "
                                 "needs) and start again.";
        calls.error_box("Mods Cannot Be Launched", text.c_str());
        return 1;
    }
    // Every value a mod may own goes back to neutral before the mods choose again: controller
    // overrides and hooks, the host requests and the buttons kept from the game, the
    // save-state blocks, the controller policy, load acceleration and disc speed, the
    // resolution, the mouse, the texture filter, the display aspect and widescreen requests,
    // perspective tracking, the guest-side flag, the cycle-scale force, precision geometry, the
    // bezel, interpolation and the render passes.
    // The display aspect starts as configured (4:3 unless a netplay profile fixes it), fixed.
    g_mod_policy.display_aspect[0] = uint32_t(hs->aspect_num);
    g_mod_policy.display_aspect[1] = uint32_t(hs->aspect_den);
    g_mod_policy.adaptive_aspect = false;
    g_mod_policy.adaptive_max[0] = 16;
    g_mod_policy.adaptive_max[1] = 9;
    mod_policy_reset_for_mods();
    calls.controller_source_clear();
    calls.pad_transform_clear();
    calls.host_requests_clear();
    calls.gamepad_sampling_reset();
    calls.rewind_set_title_blocked(0);
    calls.savestate_set_disabled(0);
    g_load_acceleration = LoadAcceleration();
    g_load_acceleration.mute = turbo_audio_sink;
    calls.clear_resolution_lines();
    calls.mouse_shutdown();
    g_video_startup.texture_filter_override = -1;
    calls.texture_filter(hs->texture_filtering);
    calls.ws_set_auto_ui_size(c->auto_ui_size);
    calls.ws_set_native_2d_query(nullptr);
    calls.ws_set_mod_override(nullptr);
    calls.projection_correction(false);
    calls.ws_set_frame_hold_query(nullptr);
    calls.widescreen_request_set(0);
    calls.mod_guest_flag_set(0);
    calls.force_multiplier_off();
    calls.pgxp_clear_mod_request();
    calls.render_pass_reset();
    // The widescreen projection stays off while own-view plug-ins run in a netplay session (the
    // peers draw the vanilla picture); outside netplay the gate is open.
    calls.ws_set_plugin_cull_gate(netplay ? calls.own_view_active() : false);
    // No texture-bank loader and the draw-time texture switch off until a plug-in sets them.
    mod_texture_bank_set_loader(nullptr);
    mod_set_texture_mode_switch(0);
    calls.start_plugins();
    // A title whose netplay profile fixes the aspect: every peer shows the same one.
    const TitleNetplayProfile* profile = netplay ? calls.title_profile() : nullptr;
    if (profile && profile->aspect_modes != 0) {
        const int32_t mode = calls.title_aspect_mode();
        g_mod_policy.display_aspect[0] = mode == 2 ? 21 : mode == 1 ? 16 : 4;
        g_mod_policy.display_aspect[1] = mode == 2 || mode == 1 ? 9 : 3;
        g_mod_policy.adaptive_aspect = false;
        std::printf("korvinale: mod selected fixed display aspect %u:%u\n", g_mod_policy.display_aspect[0],
                    g_mod_policy.display_aspect[1]);
    }
    calls.apply_display_aspect(netplay ? 1 : 0);
    // What the mods selected (all ones: not set).
    hs->aspect_num = int32_t(g_mod_policy.display_aspect[0]);
    hs->aspect_den = int32_t(g_mod_policy.display_aspect[1]);
    for (int n = 0; n < 2; ++n)
        if (g_mod_policy.controller_mode[n] >= 0) c->modes[n] = g_mod_policy.controller_mode[n];
    const int32_t load_speed = int32_t(g_mod_policy.load_accel_multiplier);
    if (load_speed >= 0) {
        g_load_acceleration.automatic = true;
        g_load_acceleration.speed = load_speed;
        g_load_acceleration.release_frames = int32_t(g_mod_policy.load_accel_release_frames);
        g_load_acceleration.mute = load_speed > 1;
        if (load_speed == 0)
            std::printf("korvinale: mod selected uncapped load acceleration (%d release frames)\n",
                        g_load_acceleration.release_frames);
        else
            std::printf("korvinale: mod selected %dx load acceleration (%d release frames)\n", g_load_acceleration.speed,
                        g_load_acceleration.release_frames);
    }
    // The frame pump's load acceleration follows what the mods chose (or the neutral values).
    LoadAccelSettings accel;
    accel.enabled = g_load_acceleration.automatic;
    accel.speed = g_load_acceleration.speed;
    accel.release_frames = g_load_acceleration.release_frames;
    accel.mute_audio = g_load_acceleration.mute;
    host_set_load_accel_settings(accel);
    calls.xlate_reload(c->language.c_str());
    return 0;
}
