// Frame generation's statistics text: the body of the debug server's "frame_gen" reply. Written
// on the emulation thread from values the render thread publishes; a reply may mix two cycles.
#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "present/framegen.h"
#include "present/framegen_internal.h"
#include "present/present_gl_links.h"

namespace {

// Builds the statistics text by sampling atomics once each and formatting them through a single
// snprintf call. The counters, the published values and the published solve results are all read
// through small relaxed-load helpers, while clock, hold and breaker state is first turned into
// remaining seconds. The reset function puts the published block back to its starting values,
// which are chosen so that the breaker reads as closed straight away. Nothing here takes a lock,
// so the numbers are individually whole but not a snapshot of one moment.
template <typename T>
T get(const std::atomic<T>& a)
{
    // Relaxed order is enough because no value read here is used to decide whether another one is
    // ready.
    return a.load(std::memory_order_relaxed);
}

// uint64_t may be unsigned long on some platforms, while %llu requires unsigned long long, hence
// the cast.
unsigned long long u64(const std::atomic<uint64_t>& a) { return (unsigned long long)get(a); }

}  // namespace

// The fields are stored one after another, so a reader running at the same time can see a partly
// reset block.
void framegen_published_reset(FramegenPublished* p)
{
    // A deadline far in the past makes now >= breaker_until true at once; 0.0 would depend on
    // where the clock starts.
    p->breaker_until.store(-1e30);
    p->trips.store(0);
    framegen_text_store(&p->last_trip, "");
    p->gen_average_s.store(0.0);
    p->gen_samples.store(0);
    p->gen_cold.store(0);
    p->gen_probes.store(0);
    p->ceiling.store(15);
    p->gen_count.store(0);
    p->gen_total_ns.store(0);
    p->swaps.store(0);
    p->swap_seconds.store(0.0);
    for (FramegenText& t : p->texts) framegen_text_store(&t, "");
    FramegenPublished::Solve& s = p->solve;
    // The braced list needs one pointer type for all its elements, so the solve fields stored
    // separately below cannot simply be added to it.
    for (auto* a : {&s.prims, &s.views, &s.pairs, &s.inliers, &s.place_camera, &s.place_object, &s.place_neighbour,
                    &s.place_unchanged, &s.clamped, &s.guessed}) {
        a->store(0);
    }
    s.verdict_ok.store(0);
    s.cam_angle_deg.store(0.0);
    s.cam_shift.store(0.0);
}

// Writes a run of "name":value members without enclosing braces, so the caller has to supply them.
// Returns the number of characters in the buffer, not counting the terminator.
int framegen_stats_json(char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    const FramegenCounters& c = framegen_counters();
    const FramegenPublished& p = framegen_published();
    const FramegenPublished::Solve& s = p.solve;
    const uint64_t now_ns = platform_time_ns();
    const double now = double(now_ns) * 1e-9;
    const bool enabled = framegen_enabled();
    // Loaded once so that closed, active and breaker_s agree. With now at 100.0 and a deadline of
    // 102.5, closed is false, active is 0 and breaker_s is 2.5.
    const double breaker_until = get(p.breaker_until);
    const bool closed = now >= breaker_until;
    const int active = enabled && present_gl_links.render_thread_enabled() && closed ? 1 : 0;
    const uint64_t hold_until = framegen_hold_until_ns();
    // The comparison comes first because the subtraction is unsigned: an expired hold would
    // otherwise wrap to a huge time.
    const double held_s = hold_until > now_ns ? double(hold_until - now_ns) * 1e-9 : 0.0;
    const double breaker_s = closed ? 0.0 : breaker_until - now;
    char last_trip[k_framegen_text_bytes], last_hold[k_framegen_text_bytes];
    char reject_why[k_framegen_text_bytes], noplan_why[k_framegen_text_bytes];
    framegen_text_load(&p.last_trip, last_trip, sizeof last_trip);
    framegen_get_text(k_framegen_text_hold, last_hold, sizeof last_hold);
    framegen_get_text(k_framegen_text_reject, reject_why, sizeof reject_why);
    framegen_get_text(k_framegen_text_noplan, noplan_why, sizeof noplan_why);
    const double real_ms = get(c.real_cpu_s) * 1000.0;
    const double refresh = framegen_refresh_hz();
    // The arguments must follow the format's order and types exactly. Atomics go through get() or
    // u64(), since an atomic object cannot be passed to a variadic function.
    const int n = std::snprintf(
        buffer, size_t(size),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,"
        "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,"
        "\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        enabled ? 1 : 0, active, framegen_forced() ? 1 : 0, u64(c.generated), u64(c.real), u64(c.flips), u64(c.dups),
        u64(c.flushed), u64(c.not_planned), get(c.last_n), get(c.slots), get(c.flip_vblanks), refresh, real_ms,
        get(p.gen_average_s) * 1000.0, get(c.gen_cpu_ms), get(c.gen_gpu_ms), framegen_swap_seconds() * 1000.0,
        get(c.match_ms), get(s.prims), get(s.views), get(s.pairs), get(s.inliers), get(c.src_triangles), breaker_s,
        get(p.trips), last_trip, held_s, last_hold, (unsigned long long)get(p.swaps), get(p.gen_samples),
        get(p.gen_cold), get(p.gen_probes), u64(c.ignored_late), u64(c.ignored_bp), real_ms,
        get(c.real_gpu_s) * 1000.0, get(p.ceiling), get(c.trips_late), get(c.trips_backed_up), get(c.trips_behind),
        get(s.place_camera), get(s.place_object), get(s.place_neighbour), get(s.place_unchanged),
        get(s.cam_angle_deg), get(s.cam_shift), get(s.clamped), get(s.guessed), get(s.verdict_ok), u64(c.rejected),
        reject_why, noplan_why, 0.0, get(c.rp_ms[1]), get(c.rp_ms[2]), get(c.rp_zn), u64(c.reprojected),
        u64(c.reproject_fallback), framegen_method(), u64(c.np[0]), u64(c.np[1]), u64(c.np[2]), u64(c.np[3]),
        u64(c.end_ahead), u64(c.end_bp), u64(c.end_phase));
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text needed, even when it was cut. With a size of 256
    // and 1500 characters needed, the buffer holds 255, and that is returned.
    return std::min(n, size - 1);
}
