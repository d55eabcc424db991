// The launch-timings ring: timed phases of start-up and of the mod runtime, written from the
// main thread and the overlay set-up worker, read by a debug command; one mutex guards it.
// Scopes nest per thread, so each record names the scope open on its thread when it began.
#include <cstring>
#include <mutex>

#include "diag/diag_rings.h"
#include "platform/clock.h"

namespace {

struct LaunchTimings {
    std::mutex lock;
    LaunchTimingEntry entries[k_launch_timings_capacity];
    uint64_t total = 0;
    uint64_t next_scope_id = 0;
};
LaunchTimings g_timings;

// The scope open on this thread (0 = none).
thread_local uint64_t t_current_scope = 0;

uint64_t steady_us()
{
    return platform_time_ns() / 1000;
}

} // namespace

void launch_timing_begin(LaunchTimingScope* scope, uint32_t stage)
{
    std::memset(scope, 0, sizeof(*scope));
    scope->previous_scope = t_current_scope;
    {
        std::lock_guard<std::mutex> hold(g_timings.lock);
        scope->record.scope_id = ++g_timings.next_scope_id;
    }
    scope->record.parent_id = scope->previous_scope;
    scope->record.stage = stage;
    scope->record.start_us = steady_us();
    t_current_scope = scope->record.scope_id;
}

void launch_timing_commit(LaunchTimingScope* scope)
{
    scope->record.duration_us = steady_us() - scope->record.start_us;
    t_current_scope = scope->previous_scope;
    std::lock_guard<std::mutex> hold(g_timings.lock);
    uint64_t s = g_timings.total++;
    LaunchTimingEntry& e = g_timings.entries[s % k_launch_timings_capacity];
    e.seq = s + 1;
    e.record = scope->record;
}

int launch_timings_copy(LaunchTimingEntry* out, int n, uint64_t* total, uint64_t* overwritten)
{
    std::lock_guard<std::mutex> hold(g_timings.lock);
    uint64_t t = g_timings.total;
    if (total) *total = t;
    if (overwritten) *overwritten = t >= k_launch_timings_capacity ? t - k_launch_timings_capacity : 0;
    if (!out || n <= 0) return 0;
    uint64_t k = (uint64_t)n;
    if (k > k_launch_timings_capacity) k = k_launch_timings_capacity;
    if (k > t) k = t;
    for (uint64_t i = 0; i < k; ++i) out[i] = g_timings.entries[(t - k + i) % k_launch_timings_capacity];
    return (int)k;
}

const char* launch_phase_name(uint32_t phase)
{
    static const char* const names[] = {"provider_commit", "runtime_commit",  "commit",           "disc_hash",
                                        "prepare_resources", "media_provider", "resolve",         "overlay_verify",
                                        "derived_disc",    "save_state",      "build_disc_index", "overlay_worker",
                                        "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit"};
    return phase <= 15 ? names[phase] : "unknown";
}
