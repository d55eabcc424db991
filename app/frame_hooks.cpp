// Host VBlank callback and frame callbacks (see frame_hooks.h).
#include "app/frame_hooks.h"

#include <vector>

#include "app/app.h"
#include "app/hooks.h"
#include "debug/crash.h"

uint64_t host_frame_count = 0;

namespace {
std::vector<void (*)()> g_frame_callbacks;
}

void host_register_frame_callback(void (*callback)())
{
    if (callback) g_frame_callbacks.push_back(callback);
}

void host_vblank_callback()
{
    app_update_pacing_for_standard();
    ++host_frame_count;
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT only record a request; the process ends here, in
    // order, so that the exit handlers flush cards and options.
    crash_service_exit_request();
    // Index loop: a callback may register another one.
    for (size_t i = 0; i < g_frame_callbacks.size(); ++i) g_frame_callbacks[i]();
}
