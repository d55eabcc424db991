// The mod plan and the run-state reset at start-up: which mods run, every value a mod may own
// back to its neutral state, then the mods' own choices. Main thread, start-up.
#pragma once

#include <string>

struct StartupConfig;
struct HostSettings;

// The host values mods may choose; -1 means no mod choice.
struct ModSelectedValues {
    int32_t controller_mode[2] = {-1, -1};
    int32_t load_speed = -1;             // load acceleration speed (0 uncapped)
    int32_t load_release_frames = -1;
    int32_t disc_speed_divisor = -1;
    int32_t instant_sectors = -1;
    int32_t wide_aspect_num = 16, wide_aspect_den = 9;
    bool display_aspect_active = false;
    std::string bezel_path;
    int32_t interpolation_blend = 0, interpolation_source = 0;
};
// Load acceleration as the frame pump will use it.
struct LoadAcceleration {
    bool automatic = false;
    int32_t speed = 0;
    int32_t release_frames = 6;
    bool mute = false;
};

extern ModSelectedValues g_mod_selected;
extern LoadAcceleration g_load_acceleration;

// Resolves the plan for the disc (inside a launch-timing scope of the stage runtime_commit),
// resets the run state, starts the mods' plug-ins and applies what they selected to c and hs.
// 1 after "korvinale: cannot launch with selected mods: %s" when the plan cannot be resolved
// (nothing is reset then), else 0.
int app_resolve_mod_plan(const std::string& disc, StartupConfig* c, HostSettings* hs, bool turbo_audio_sink);
