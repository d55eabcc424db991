// Vsync-wait skipping switches and statistics (see vsync_hle.h).
#include "core/vsync_hle.h"

#include <cstdint>
#include <cstdio>

namespace {

// One record holds the three switches and the statistics. The setters below write the switches and
// the status call reads the whole record; no function here changes a counter.
struct VsyncHleState {
    int enabled, horizon, extra_horizon;
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
    uint32_t horizon_sites;
    uint64_t horizon_hits, horizon_cycles;
    uint32_t extra_horizon_sites;
    uint64_t extra_horizon_hits, extra_horizon_cycles;
};
// Value-initialised, so the switches start off and the counters start at 0.
VsyncHleState g_vsync{};

using ull = unsigned long long;

} // namespace

int vsync_hle_set_enabled(int value) { return g_vsync.enabled = value != 0; }
int vsync_hle_set_horizon(int value) { return g_vsync.horizon = value != 0; }
int vsync_hle_set_extra_horizon(int value) { return g_vsync.extra_horizon = value != 0; }

int vsync_hle_status_json(char* buffer, int size)
{
    // A negative size has to stop here, because the cast to size_t below would turn it into a huge
    // limit.
    if (!buffer || size < 1) return 0;
    const VsyncHleState& s = g_vsync;
    // snprintf returns the length of the full text even when it cut the text to size - 1 bytes, so
    // a result of size or more means truncation.
    return std::snprintf(
        buffer, size_t(size),
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s.enabled, s.horizon, s.extra_horizon, (s.horizon || s.extra_horizon) ? 1 : 0, ull(s.calls), ull(s.handled),
        ull(s.fallback_mode), ull(s.fallback_diagnostic), ull(s.fallback_layout), s.horizon_sites, ull(s.horizon_hits),
        ull(s.horizon_cycles), s.extra_horizon_sites, ull(s.extra_horizon_hits), ull(s.extra_horizon_cycles));
}
