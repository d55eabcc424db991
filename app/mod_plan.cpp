// The mod plan and the run-state reset at start-up (see mod_plan.h).
#include "app/mod_plan.h"

#include <cstdio>

#include "app/fast_forward.h"
#include "app/host_settings.h"
#include "app/startup_config.h"
#include "assets/assets.h"
#include "core/clock.h"
#include "debug/diag_rings.h"
#include "geometry/pgxp.h"
#include "geometry/ws_engine.h"
#include "gpu/renderer.h"
#include "mods/mods.h"
#include "state/state.h"

ModSelectedValues g_mod_selected;
LoadAcceleration g_load_acceleration;

namespace {
constexpr uint32_t k_launch_stage_runtime_commit = 1;

void ws_clear_queries()
{
    ws_set_native_2d_query(nullptr);
    ws_set_mod_override(nullptr);
    ws_set_frame_hold_query(nullptr);
}
void force_multiplier_off() { timing_force_multiplier(false); }
} // namespace

const ModPlanCalls k_mod_plan_calls = {
    mods_resolve_startup_plan,
    mod_controller_source_clear,
    mod_pad_transform_clear,
    rewind_set_title_blocked,
    savestate_set_disabled,
    mod_policy_clear_resolution_lines,
    renderer_texture_filter,
    ws_set_auto_ui_size,
    ws_clear_queries,
    mod_widescreen_request_set,
    force_multiplier_off,
    pgxp_clear_mod_request,
    ws_set_plugin_cull_gate,
    mods_plugins_active,
    mods_start_plugins,
    mod_policy_apply_display_aspect,
    xlate_reload,
};

int app_resolve_mod_plan(const std::string& disc, StartupConfig* c, HostSettings* hs, bool turbo_audio_sink,
                         bool netplay, const ModPlanCalls& calls)
{
    LaunchTimingScope scope;
    launch_timing_begin(&scope, k_launch_stage_runtime_commit);
    std::string error;
    const bool ok = calls.resolve_plan(disc.c_str(), &error, 1);
    scope.record.ok = ok ? 1 : 0;
    launch_timing_commit(&scope);
    if (!ok) {
        std::fprintf(stderr, "korvinale: cannot launch with selected mods: %s\n", error.c_str());
        return 1;
    }
    // Every value a mod may own goes back to neutral before the mods choose again: controller
    // overrides and hooks, the save-state blocks, the controller policy, load acceleration and
    // disc speed, the resolution and texture filter, the display aspect and widescreen
    // requests, the cycle-scale force, precision geometry, the bezel and interpolation.
    g_mod_selected = ModSelectedValues();
    calls.controller_source_clear();
    calls.pad_transform_clear();
    calls.rewind_set_title_blocked(0);
    calls.savestate_set_disabled(0);
    g_load_acceleration = LoadAcceleration();
    g_load_acceleration.mute = turbo_audio_sink;
    calls.clear_resolution_lines();
    g_video_startup.texture_filter_override = -1;
    calls.texture_filter(hs->texture_filtering);
    calls.ws_set_auto_ui_size(c->auto_ui_size);
    calls.ws_clear_queries();
    calls.widescreen_request_set(0);
    calls.force_multiplier_off();
    calls.pgxp_clear_mod_request();
    calls.ws_set_plugin_cull_gate(netplay ? calls.plugins_active() : false);
    calls.start_plugins();
    calls.apply_display_aspect(netplay ? 1 : 0);
    // What the mods selected.
    for (int n = 0; n < 2; ++n)
        if (g_mod_selected.controller_mode[n] >= 0) c->modes[n] = g_mod_selected.controller_mode[n];
    if (g_mod_selected.load_speed >= 0) {
        g_load_acceleration.automatic = true;
        g_load_acceleration.speed = g_mod_selected.load_speed;
        g_load_acceleration.release_frames = g_mod_selected.load_release_frames;
        g_load_acceleration.mute = g_mod_selected.load_speed > 1;
        if (g_mod_selected.load_speed == 0)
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
