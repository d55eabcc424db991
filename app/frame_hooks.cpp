// Host VBlank callback and frame callbacks (see frame_hooks.h).
#include "app/frame_hooks.h"

#include "state/state.h"

#include <cstdio>

#include "app/app.h"
#include "app/dynres_step.h"
#include "app/frame_pump.h"
#include "app/cli.h"
#include "app/hooks.h"
#include "app/host_bringup.h"
#include "app/host_settings.h"
#include "app/netplay_front.h"
#include "core/vblank.h"
#include "core/scheduler.h"

namespace {
// Constant-initialised, so that builds may register from static constructors of their own.
constexpr size_t k_frame_callback_capacity = 16;
void (*g_frame_callbacks[k_frame_callback_capacity])() = {};
size_t g_frame_callback_count = 0;
bool g_input_active = false;
// The standard changes seen by the callback; all ones until the first frame.
uint64_t g_standard_changes_seen = ~0ull;
}  // namespace

void host_register_frame_callback(void (*callback)())
{
    if (!callback) return;
    if (g_frame_callback_count >= k_frame_callback_capacity) {
        std::fprintf(stderr, "korvinale: host frame callbacks full (k_frame_callback_capacity = %zu); callback ignored\n",
                     k_frame_callback_capacity);
        return;
    }
    g_frame_callbacks[g_frame_callback_count++] = callback;
}

void host_set_input_active(bool active) { g_input_active = active; }
bool host_input_active() { return g_input_active; }

void host_run_frame_callbacks()
{
    // Index loop: a callback may register another one.
    for (size_t i = 0; i < g_frame_callback_count; ++i) g_frame_callbacks[i]();
}

void host_vblank_callback()
{
    // A pending selfcheck replay loads its snapshot here, before the frame's host work (the
    // load resumes the guest and does not return).
    selfcheck_present_point();
    // The guest's video standard first: it sets the pacing period the pump waits on, and a
    // windowed run re-checks the host refresh against the new guest rate.
    const uint64_t changes = vblank_standard_changes();
    app_update_pacing_for_standard();
    if (changes != g_standard_changes_seen) {
        // Bring-up chose the refresh for the standard of the first frame.
        if (g_standard_changes_seen != ~0ull && !g_app_headless) host_check_refresh(true, true);
        g_standard_changes_seen = changes;
    }
    FramePumpResult result = {0, 0, -1};
    host_frame_pump(&result);
    host_render_thread_frame(g_host_settings.render_thread, g_host_settings.frame_generation,
                             g_host_settings.render_thread_frames);
    // A netplay session's frame: the admission wait and the engine's transport.
    if (result.netplay_active) {
        if (!exec_stop_requested()) netplay_frame_sync(result.netplay_player);
        netplay_engine_pump();
    }
    host_dynres_step();
}
