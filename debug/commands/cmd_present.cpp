// Debug commands on how frames reach the screen: the capture mark, the presented-image ring,
// the OpenGL renderer's coherence and presentation rings, the host present ring, the GPU
// timeline, the render thread, frame generation, interpolation and per-frame GPU timings.
// The renderer keeps no GL timer queries in this configuration (perf_aggregate has no
// samples), so frame_perf answers its "no samples" error.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "debug/commands/cmd_common.h"
#include "debug/commands/cmd_frame_perf.h"
#include "diag/diag_rings.h"
#include "debug/server/dbg_capture.h"
#include "debug/server/dbg_frames.h"
#include "gpu/gpu_diag.h"
#include "platform/clock.h"
#include "platform/host_input.h"
#include "present/framegen.h"
#include "present/present.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/render_gl.h"

namespace {

using ull = unsigned long long;

// Performs the requested operation first and then reports the state, so the reply to a mark or a
// release already reflects it. An unknown op returns before anything is reported.
void cmd_capture_mark(int id, const char* line)
{
    // Preset, so that a request without op takes the status path and changes nothing.
    char op[16] = "status";
    dbg_json_field(line, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) {
        capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        // Release lifts three holds together: the frozen flag, the freeze of the presented-image
        // ring and the pause of the GPU timeline. Leaving one out would keep that recording
        // stopped after the others resume.
        dbg_capture.frozen = 0;
        present_image_ring_freeze(0);
        gpu_timeline_pause(0);
    } else if (std::strcmp(op, "status") != 0) {
        return dbg_reply_error(id, "op must be status|mark|release");
    }
    uint32_t gp0_lo = 0, gp0_hi = 0;
    gpu_gp0_ring_frames(&gp0_lo, &gp0_hi);
    uint32_t lo = 0, hi = 0;
    // Tells whether lo and hi hold a real frame yet. Without it the initial 0 would win as the
    // minimum.
    bool any = false;
    for (const DisplayRingEntry& e : dbg_display_ring) {
        if (!e.valid) continue;
        // The first valid entry sets both bounds and later ones widen them. Frames 120, 118 and
        // 121 give lo 120, 118, 118 and hi 120, 120, 121. The whole array is scanned, so the
        // entries' order does not matter.
        lo = any && lo < e.frame ? lo : e.frame;
        hi = any && hi > e.frame ? hi : e.frame;
        any = true;
    }
    // The file name only: the folder is the run's output folder.
    const char* slash = std::strrchr(dbg_capture.file, '/');
    char name[512];
    // Without a slash the stored text is used whole, which also covers an empty name before any
    // capture.
    dbg_json_escape(slash ? slash + 1 : dbg_capture.file, name, sizeof name);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                     "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                     id, dbg_capture.frozen ? 1 : 0, ull(dbg_capture.mark_frame), ull(dbg_capture.count), name,
                     dbg_capture.result, lo, hi, gp0_lo, gp0_hi, ull(host_frame_count));
}

// When the ring is empty the frame and sequence bounds are reported as 0. Clients must check
// count, because 0 alone does not show whether an image is held.
void cmd_present_image_ring_stats(int id, const char*)
{
    int lo = 0, hi = 0, count = 0;
    present_image_ring_frames(&lo, &hi, &count);
    uint32_t seq_lo = 0, seq_hi = 0;
    present_image_ring_sequences(&seq_lo, &seq_hi);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                     "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                     id, count ? unsigned(lo) : 0u, count ? unsigned(hi) : 0u, count, count ? seq_lo : 0u,
                     count ? seq_hi : 0u, present_image_ring_frozen(), k_present_image_slots, k_present_image_rows);
}

void cmd_frame_gen(int id, const char*)
{
    char stats[4096];
    // The statistics are bare members placed after "ok":true, so the fallback is a member as well
    // and not an object.
    if (framegen_stats_json(stats, sizeof stats) <= 0) std::snprintf(stats, sizeof stats, "\"enabled\":0");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

// Finds one held image by sequence or by frame and writes it as a PNG. If the request gives both,
// sequence decides, because it is tested first.
void cmd_present_image_ring_get(int id, const char* line)
{
    const int32_t frame = dbg_json_i32(line, "frame", -1);
    const int32_t sequence = dbg_json_i32(line, "sequence", -1);
    char path[512];
    if ((frame < 0 && sequence < 0) || !dbg_json_field(line, "path", path, sizeof path) || !path[0])
        return dbg_reply_error(id, "need frame or sequence and path");
    char full[1024];
    // The output path is checked before the image is copied, so a refusal returns with no pixel
    // buffer to release.
    if (const char* error = dbg_output_path(path, full, sizeof full)) return dbg_reply_error(id, error);
    uint8_t* pixels = nullptr;
    // For a lookup by frame this is the key and is reported as given. For a lookup by sequence it
    // starts at 0 or the given frame, and the call receives it by address to fill in the image's
    // frame.
    int width = 0, height = 0, found = frame < 0 ? 0 : frame;
    const int ok = sequence >= 0 ? present_image_ring_copy_seq(uint32_t(sequence), &pixels, &width, &height, &found)
                                 : present_image_ring_copy_frame(found, &pixels, &width, &height);
    if (!ok || !pixels) {
        // The copy hands over a buffer that this function must free on each way out. Freeing a
        // null pointer is allowed, so the failure path needs no extra test.
        std::free(pixels);
        return dbg_reply_error(id, "image not in presented-image ring");
    }
    const char* error = dbg_publish_png(full, pixels, uint32_t(width), uint32_t(height));
    std::free(pixels);
    if (error) return dbg_reply_error(id, "png write failed");
    // Sequence is the request's own value, so an image looked up by frame is answered with
    // sequence -1.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, unsigned(found),
                     sequence, width, height);
}

// Kinds count from 1, hence the - 1: kind 1 is "flush" and kind 11 is "diff". Kind 0 and values
// above 11 give "?". A new kind needs both a name in the table and a higher bound.
const char* coh_kind_name(uint32_t kind)
{
    static const char* const names[] = {"flush", "fill",    "copy_src", "copy",   "draw", "pack",
                                        "ensure", "present", "upload",   "peek", "diff"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "?";
}

// Takes the last n events and then drops those before frame_min, so the filter can leave fewer
// than n even when older matching events exist.
void cmd_gl_coh_ring(int id, const char* line)
{
    const int32_t n = dbg_clamp_count(dbg_json_i32(line, "n", 200), 8192);
    const int32_t frame_min = dbg_json_i32(line, "frame_min", -1);
    const uint64_t total = coh_total();
    // Avoids unsigned wrap when the ring has seen fewer than n events. A total of 10000 with n =
    // 200 starts at 9800.
    const uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
    const size_t held = size_t(total - first);
    DbgText t;
    // Reserves 64 bytes per event plus 64 for the wrapper, using the events that really exist
    // instead of the requested n.
    if (!dbg_text_open(&t, held * 64 + 64)) return dbg_reply_error(id, "alloc failed");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    int listed = 0;
    for (uint64_t seq = first; seq < total; ++seq) {
        GlCoherenceEvent e{};
        // An event that cannot be fetched is skipped. The sign test comes first because a
        // frame_min of -1, converted to unsigned, would otherwise filter out nearly everything.
        if (!coh_get(seq, &e) || (frame_min >= 0 && e.frame < uint32_t(frame_min))) continue;
        dbg_text_printf(&t, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", listed ? "," : "", ull(seq), e.frame, coh_kind_name(e.kind),
                        e.x0, e.y0, e.x1, e.y1);
        ++listed;
    }
    dbg_text_close(&t, "]}");
}

// Events are sent as arrays without keys, so the order of the values is the reply format: clients
// read them by position, and inserting one shifts those after it.
void cmd_gl_present_ring(int id, const char* line)
{
    static const char* const sources[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const int32_t n = dbg_clamp_count(dbg_json_i32(line, "n", 300), 4096);
    const uint64_t total = pres_total();
    const uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * 112 + 96)) return dbg_reply_error(id, "alloc failed");
    // The current tick count goes into the header so that a client can set the events' own tick
    // values against it and work out their age.
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, ull(total),
                    unsigned(platform_ticks_ms()));
    int listed = 0;
    for (uint64_t seq = first; seq < total; ++seq) {
        PresentRingRecord r{};
        if (!pres_get(seq, &r)) continue;
        // Stops once less than one event's 112-byte allowance remains, which leaves space for the
        // closing brackets.
        if (t.cap - t.len < 112) break;
        // The path indexes the six source names and is checked against that size first, so an
        // unlisted value prints "?".
        dbg_text_printf(&t, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                        listed ? "," : "", ull(seq), r.frame, r.path < 6 ? sources[r.path] : "?", r.ticks, r.src_x,
                        r.src_y, r.src_w, r.src_h, r.img_x, r.img_y, r.img_w, r.img_h, unsigned(r.window_rgb[0]),
                        unsigned(r.window_rgb[1]), unsigned(r.window_rgb[2]), unsigned(r.gl_error),
                        unsigned(r.surface_rgb[0]), unsigned(r.surface_rgb[1]), unsigned(r.surface_rgb[2]),
                        unsigned(r.surface_probed));
        ++listed;
    }
    dbg_text_close(&t, "]}");
}

// Same windowing as the other rings: the last n records, oldest first, with records that cannot be
// fetched left out.
void cmd_present_ring(int id, const char* line)
{
    static const char* const modes[] = {"blank", "native43", "wide", "canonical"};
    const int32_t n = dbg_clamp_count(dbg_json_i32(line, "n", 300), 4096);
    const uint64_t total = host_present_ring_total();
    const uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
    DbgText t;
    if (!dbg_text_open(&t, size_t(total - first) * 128 + 96)) return dbg_reply_error(id, "alloc failed");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    int listed = 0;
    for (uint64_t seq = first; seq < total; ++seq) {
        PresentRecord r{};
        if (!host_present_ring_get(seq, &r)) continue;
        // The record's fields are not sent in array order: frame_distance stands between
        // ws_status[0] and ws_status[1]. Keep this order, as the values have no keys.
        dbg_text_printf(&t, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", listed ? "," : "", ull(seq), r.frame,
                        r.mode < 4 ? modes[r.mode] : "?", unsigned(r.display_w), unsigned(r.display_h),
                        unsigned(r.output_w), unsigned(r.native_margin), unsigned(r.fallback), unsigned(r.ws_status[0]),
                        long(r.frame_distance), unsigned(r.ws_status[1]), unsigned(r.ws_counters[0]),
                        unsigned(r.ws_counters[1]), unsigned(r.flag));
        ++listed;
    }
    dbg_text_close(&t, "]}");
}

// Lists timeline events whose frame lies from from to to, both included. By default that is the
// newest 8 frames held: if the newest is 500, the range is 493 to 500.
void cmd_gpu_timeline(int id, const char* line)
{
    const uint64_t total = gpu_timeline_total();
    const uint64_t held = total < k_gpu_timeline_capacity ? total : k_gpu_timeline_capacity;
    GpuTimelineRecord oldest{}, newest{};
    // The test of held comes first, because total - 1 would wrap on an empty timeline. If either
    // end cannot be read, the frame bounds are reported as 0.
    const bool any = held && gpu_timeline_read(total - held, &oldest) && gpu_timeline_read(total - 1, &newest);
    const int32_t to = dbg_json_i32(line, "to", any ? int32_t(newest.frame) : 0);
    int32_t from = dbg_json_i32(line, "from", to - 7);
    // Early in a run to - 7 is negative, and the later conversion to unsigned would turn it into a
    // huge frame number that excludes everything. A negative to is then below from and gets the
    // error.
    if (from < 0) from = 0;
    if (to < from) return dbg_reply_error(id, "to < from");
    constexpr size_t k_text = 327807;
    constexpr int k_entries = 4096;
    DbgText t;
    if (!dbg_text_open(&t, k_text)) return dbg_reply_error(id, "alloc failed");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, ull(total),
                    any ? oldest.frame : 0u, any ? newest.frame : 0u);
    int listed = 0;
    // Walks all held records and filters by frame, so the cost depends on what the ring holds and
    // not on the range asked for. The entry limit counts listed events, not visited ones.
    for (uint64_t seq = total - held; seq < total && listed < k_entries; ++seq) {
        GpuTimelineRecord r{};
        if (!gpu_timeline_read(seq, &r) || r.frame < uint32_t(from) || r.frame > uint32_t(to)) continue;
        if (t.cap - t.len < 128) break;
        dbg_text_printf(&t, "%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", ull(seq), ull(r.cycle), r.frame,
                        gpu_timeline_kind_name(r.kind), r.a, r.b);
        ++listed;
    }
    // Reaching the entry limit counts as truncated, even if exactly 4096 events matched.
    dbg_text_close(&t, "],\"truncated\":%s}", listed >= k_entries ? "true" : "false");
}

// The renderer's aggregates of timed frames: all of them, the 16:9 ones and the 4:3 ones.
void cmd_frame_perf(int id, const char*)
{
    // The first argument of perf_aggregate selects the frames: -1 for all, 1 for 16:9, 0 for 4:3.
    // The overall sample count decides alone whether there is a reply; a group without frames
    // stays in it.
    FramePerfAggregate all{}, wide{}, narrow{};
    const int32_t samples = perf_aggregate(-1, &all);
    if (samples <= 0) return dbg_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    perf_aggregate(1, &wide);
    perf_aggregate(0, &narrow);
    double tex_frac = 0.0;
    perf_prim_split(&tex_frac);
    // Nine counters, the number dbg_reply_frame_perf prints. The two sizes must change together.
    uint64_t batch[9] = {};
    batch_diag(batch);
    dbg_reply_frame_perf(id, all, wide, narrow, tex_frac, gl_ws_ablate_get(), batch);
}

// Frame interpolation: the blend state and the source of its captures.
void cmd_gl_interp(int id, const char*)
{
    int32_t enabled = 0, suspended = 0, history = 0, flip = 0;
    double host_hz = 0.0, target_hz = 0.0, flip_period = 0.0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    interpolation_source_diag(&flip, &flip_period, &captures, &duplicates);
    // The flip period is rounded to the nearest whole number by adding 0.5 before truncation, so
    // 2.6 becomes 3. A negative period is replaced by 0 first, because converting a negative
    // floating-point value to unsigned is undefined in C++.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                     "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                     "\"duplicates\":%llu}",
                     id, enabled, suspended, history, host_hz, target_hz, ull(swaps), flip ? "flip" : "vblank",
                     unsigned(flip_period < 0 ? 0 : flip_period + 0.5), ull(captures), ull(duplicates));
}

} // namespace

// Defined outside the unnamed namespace, so other source files can call it with aggregates of
// their own. The batch parameter is really a pointer, so the caller must supply nine elements; the
// compiler does not check that.
void dbg_reply_frame_perf(int id, const FramePerfAggregate& all, const FramePerfAggregate& wide,
                          const FramePerfAggregate& narrow, double tex_frac, int32_t ablate, const uint64_t batch[9])
{
    // Milliseconds per frame divided by primitives per frame, times 1000, gives microseconds per
    // primitive: 4 ms over 2000 primitives is 2. A group without primitives gives 0 instead of
    // dividing by zero.
    auto per_prim = [](const FramePerfAggregate& a) { return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_avg / a.prims_avg : 0.0; };
    // Scene time less the mirror share. It is held at 0 when the mirror average is the larger one,
    // so the reply shows no negative time.
    const double canon = wide.scene_gpu_avg > wide.mirror_gpu_avg ? wide.scene_gpu_avg - wide.mirror_gpu_avg : 0.0;
    // Microseconds per mirror pass: 1.5 ms over 3 passes is 500. With no passes it is 0.
    const double mirror_pass =
        wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_avg / wide.mirror_passes_avg : 0.0;
    // Arguments pair with the format by position, group by group: all, then 16:9, then 4:3. The
    // 16:9 frame count is passed twice, as wide_frames and as that group's n, and so is the 4:3
    // count. The 4:3 group has no mirror values.
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"samples\":%llu,\"wide_frames\":%llu,\"frames_4_3\":%llu,\"tex_frac\":%.3f,"
        "\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
        "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
        "\"prims_avg\":%.0f},"
        "\"wide_16_9\":{\"n\":%llu,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
        "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
        "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
        "\"a4_3\":{\"n\":%llu,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, ull(all.frames), ull(wide.frames), ull(narrow.frames), tex_frac, ablate, ull(batch[0]), ull(batch[1]),
        ull(batch[2]), ull(batch[3]), ull(batch[4]), ull(batch[5]), ull(batch[6]), ull(batch[7]), ull(batch[8]),
        all.total_avg, all.total_max, all.emu_cpu_avg, all.present_wall_avg, all.scene_gpu_avg, all.scene_gpu_max,
        all.present_gpu_avg, all.present_gpu_max, all.prims_avg, ull(wide.frames), wide.total_avg, wide.emu_cpu_avg,
        wide.scene_gpu_avg, wide.scene_gpu_max, wide.present_gpu_avg, wide.prims_avg, per_prim(wide), wide.mirror_gpu_avg,
        wide.mirror_gpu_max, canon, wide.mirror_passes_avg, mirror_pass, wide.cpu_flush_avg, wide.cpu_wide_avg,
        wide.batches_avg, wide.wide_sets_avg, wide.fbo_creates_avg, ull(narrow.frames), narrow.total_avg,
        narrow.emu_cpu_avg, narrow.scene_gpu_avg, narrow.scene_gpu_max, narrow.present_gpu_avg, narrow.prims_avg,
        per_prim(narrow), narrow.cpu_flush_avg, narrow.batches_avg);
}

// The condition op=mark names the one operation of capture_mark that calls the capture itself;
// status and release do not. The row with null pointers ends the table, so new commands belong
// above it.
const DebugCommand dbg_cmds_present[] = {
    {"capture_mark", cmd_capture_mark, k_dbg_writes_files, "op=mark"},
    {"present_image_ring_stats", cmd_present_image_ring_stats, k_dbg_reads},
    {"frame_gen", cmd_frame_gen, k_dbg_reads},
    {"present_image_ring_get", cmd_present_image_ring_get, k_dbg_writes_files},
    {"gl_coh_ring", cmd_gl_coh_ring, k_dbg_reads},
    {"gl_present_ring", cmd_gl_present_ring, k_dbg_reads},
    {"present_ring", cmd_present_ring, k_dbg_reads},
    {"gpu_timeline", cmd_gpu_timeline, k_dbg_reads},
    {"frame_perf", cmd_frame_perf, k_dbg_reads},
    {"gl_interp", cmd_gl_interp, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
