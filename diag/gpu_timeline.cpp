// The GPU timeline: display, drawing and presentation events with their guest cycle.
// Written on the emulation thread; small enough to be a static array.
#include "diag/diag_probes.h"
#include "diag/diag_rings.h"

namespace {

GpuTimelineRecord g_ring[k_gpu_timeline_capacity];
uint64_t g_total = 0;
int g_paused = 0;

} // namespace

void gpu_timeline_record(uint8_t kind, uint32_t a, uint32_t b)
{
    if (g_paused) return;
    GpuTimelineRecord& r = g_ring[g_total & (k_gpu_timeline_capacity - 1)];
    r.cycle = diag_probes.timing_cycle_counter();
    r.frame = (uint32_t)diag_probes.host_frame_count();
    r.a = a;
    r.b = b;
    r.kind = kind;
    ++g_total;
}

void gpu_timeline_pause(int flag) { g_paused = flag ? 1 : 0; }
uint64_t gpu_timeline_total() { return g_total; }

int gpu_timeline_read(uint64_t seq, GpuTimelineRecord* out)
{
    if (seq >= g_total || g_total - seq > k_gpu_timeline_capacity) return 0;
    *out = g_ring[seq & (k_gpu_timeline_capacity - 1)];
    return 1;
}

const char* gpu_timeline_kind_name(uint8_t kind)
{
    static const char* const names[] = {"?",       "vblank",  "disp_start",   "draw_area",    "ll_start",
                                        "ll_end",  "present", "present_skip", "disp_capture", "fill"};
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}
