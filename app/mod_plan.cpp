// The mod plan and the run-state reset at start-up (see mod_plan.h).
#include "app/mod_plan.h"

#include <cstdio>

#include "app/host_settings.h"
#include "app/startup_config.h"
#include "core/clock.h"
#include "debug/diag_rings.h"
#include "geometry/pgxp.h"
#include "gpu/renderer.h"
#include "mods/mods.h"

ModSelectedValues g_mod_selected;
LoadAcceleration g_load_acceleration;

namespace {
constexpr uint32_t k_launch_stage_runtime_commit = 1;
}

int app_resolve_mod_plan(const std::string& disc, StartupConfig* c, HostSettings* hs, bool turbo_audio_sink)
{
    LaunchTimingScope scope;
    launch_timing_begin(&scope, k_launch_stage_runtime_commit);
    std::string error;
    const bool ok = mods_resolve_startup_plan(disc.c_str(), &error, 1);
    scope.record.ok = ok ? 1 : 0;
    launch_timing_commit(&scope);
    if (!ok) {
        std::fprintf(stderr, "korvinale: cannot launch with selected mods: %s\n", error.c_str());
        return 1;
    }
    // Every value a mod may own goes back to neutral before the mods choose again.
    g_mod_selected = ModSelectedValues();
    g_load_acceleration = LoadAcceleration();
    g_load_acceleration.mute = turbo_audio_sink;
    renderer_texture_filter(hs->texture_filtering);
    timing_force_multiplier(false);
    pgxp_clear_mod_request();
    mods_start_plugins();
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
    return 0;
}
