// Host VBlank callback and frame callbacks (see frame_hooks.h).
#include "app/frame_hooks.h"

#include <cstdio>

#include "app/app.h"
#include "app/cli.h"
#include "app/hooks.h"
#include "debug/crash.h"
#include "input/input.h"
#include "platform/host_video.h"
#include "present/present.h"

uint64_t host_frame_count = 0;

namespace {
// Constant-initialised, so that builds may register from static constructors of their own.
constexpr size_t k_frame_callback_capacity = 16;
void (*g_frame_callbacks[k_frame_callback_capacity])() = {};
size_t g_frame_callback_count = 0;
bool g_input_active = false;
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

void host_vblank_callback()
{
    app_update_pacing_for_standard();
    // The watchdog thread reads the frame count as a relaxed atomic.
    __atomic_store_n(&host_frame_count, host_frame_count + 1, __ATOMIC_RELAXED);
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT only record a request; the process ends here, in
    // order, so that the exit handlers flush cards and options.
    crash_service_exit_request();
    // One host frame per guest frame: the event queue (a quit event ends the process from
    // here), then the pads the guest reads during the coming frame.
    if (g_input_active) {
        input_pump_events();
        input_sample_pads();
    }
    // Index loop: a callback may register another one.
    for (size_t i = 0; i < g_frame_callback_count; ++i) g_frame_callbacks[i]();
    // A windowed run shows the frame: the window's events, the display aspect, the present.
    if (!g_app_headless) {
        platform_pump_events();
        host_update_display_aspect();
        host_present_frame();
    }
}
