// Debug commands of the render passes (extra views drawn by re-running guest render functions
// in a sandbox), stereo pair capture and the OpenXR front. Neither the render-pass backend nor
// the OpenXR runtime is part of this configuration: passes are unavailable, their counters
// and the stereo records are zero, and the OpenXR state is all zeros (its stage reads
// "not_compiled" once an enable or disable was asked for). The device refusals of the
// sandboxed bus and the last guest range run are real.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>

#include "core/dispatch.h"
#include "core/host_window.h"
#include "debug/commands/cmd_common.h"

namespace {

using ull = unsigned long long;

// render_pass_availability's answer without a backend: unavailable.
constexpr unsigned k_pass_unavailable = 5;

// The switches the commands set; kept for the backend that will read them.
struct RenderPassDebugState {
    bool refuse;           // pass_force_refuse
    int pass_dump_count;   // pass_dump_arm
    char pass_dump_path[1024];
    int stereo_dump_count; // stereo_dump_arm
    char stereo_dump_path[1024];
    bool openxr_asked;     // openxr_enable was called: the stage reads "not_compiled"
};
RenderPassDebugState g_rp{};

void cmd_render_pass_stats(int id, const char*)
{
    uint64_t dropped[k_render_pass_refusal_classes];
    for (int i = 0; i < k_render_pass_refusal_classes; ++i) dropped[i] = bus_render_pass_refusals(i);
    DispatchRangeOutcome span{};
    dispatch_range_stats(&span);
    const char* admission =
        "{\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,\"idle_ms\":0.000,\"present_ms\":0.000,"
        "\"prior_pass_ms\":0.000,\"present_reserve_ms\":0.000,\"spare_ms\":0.000,\"frame_ms\":0.000,\"cost_ms\":0.000,"
        "\"budget_ms\":0.000,\"wanted\":0,\"planned\":0}";
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"plans\":0,\"planned\":0,\"wanted\":0,\"refused\":0,\"passes\":0,\"aborted\":0,"
        "\"discarded\":0,\"watchdog\":0,\"vram_leaks\":0,\"nesting_repairs\":0,\"device_reads\":0,"
        "\"last_device_read\":\"0x00000000\",\"last_device_read_width\":0,\"verify_checks\":0,\"verify_mismatch\":0,"
        "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
        "\"last_pass_ms\":0.000,\"avg_pass_ms\":0.000,\"avg_begin_ms\":0.000,\"avg_guest_ms\":0.000,\"avg_end_ms\":0.000,"
        "\"avg_restore_ms\":0.000,\"guest_cycles_last\":0,\"disabled\":0,\"promotions\":0,\"pass_presents\":0,"
        "\"blended_presents\":0,\"expired\":0,\"late_presents\":0,\"unmatched_flips\":0,\"early_presents\":0,\"cost_us\":0,"
        "\"cost_rewarms\":0,\"frame_images\":0,\"journaled\":0,\"image_textures\":0,\"image_bytes\":0,\"status\":%u,"
        "\"backups_reused\":0,\"pass_attempts\":0,\"argument_refused\":0,\"status_refused\":0,\"begin_refused\":0,"
        "\"checkpoint_refused\":0,\"spans\":0,\"span_failures\":0,\"local_views\":0,\"local_attempts\":0,"
        "\"local_status\":%u,\"admission\":%s,\"last_failure\":null,\"last_abort_detail\":\"\","
        "\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"after\":\"0x%08X\",\"insns\":%llu}}",
        id, ull(dropped[0]), ull(dropped[1]), ull(dropped[2]), ull(dropped[3]), ull(dropped[4]), ull(dropped[5]),
        k_pass_unavailable, k_pass_unavailable, admission, span.outcome, span.stop_pc, span.start, span.end, span.r31,
        span.returned_pc, ull(span.instructions));
}

void reply_openxr_stats(int id)
{
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"compiled\":0,\"enabled\":0,\"initialized\":0,\"running\":0,\"state\":0,\"tracking\":0,"
        "\"frame_open\":0,\"result\":0,\"stage\":\"%s\",\"runtime\":\"\",\"last_failure\":\"\",\"last_failure_result\":0,"
        "\"view_flags\":0,\"waits\":0,\"submitted\":0,\"empty\":0,\"failures\":0,\"predicted_time\":0,\"ipd_m\":0.000000,"
        "\"units_per_meter\":0.000000,\"gl_version\":0,\"min_gl_version\":0,\"max_gl_version\":0,\"swapchain_format\":0,"
        "\"submitted_layer\":0,\"quad_submitted\":0,\"submitted_source\":0,\"native_submitted\":0,"
        "\"submitted_native_frame\":0,\"quad_distance_m\":0.000000,\"quad_width_m\":0.000000,\"quad_height_m\":0.000000,"
        "\"losses\":0}",
        id, g_rp.openxr_asked ? "not_compiled" : "off");
}

void cmd_openxr_stats(int id, const char*) { reply_openxr_stats(id); }

void cmd_openxr_views(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
                     "\"submitted_predicted_time\":0,\"eyes\":[",
                     id);
    for (int eye = 0; eye < 2; ++eye)
        dbg_reply_printf("%s{\"eye\":%d,\"position_m\":[0.000000,0.000000,0.000000],"
                         "\"orientation_xyzw\":[0.000000,0.000000,0.000000,0.000000],"
                         "\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],\"rotation_q12\":[0,0,0,0,0,0,0,0,0],"
                         "\"translation\":[0,0,0],\"projection_q16\":[0,0,0,0]}",
                         eye ? "," : "", eye);
    dbg_reply_printf("]}");
}

// enable >= 0: the runtime is not compiled in, so an enable is refused and a disable succeeds;
// either marks the stage "not_compiled". recenter has nothing to act on.
void cmd_openxr_control(int id, const char* line)
{
    (void)dbg_json_i32(line, "recenter", 0);
    const int32_t enable = dbg_json_i32(line, "enable", -1);
    if (enable >= 0) {
        g_rp.openxr_asked = true;
        if (enable != 0) return dbg_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    }
    reply_openxr_stats(id);
}

void cmd_openxr_input(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"active\":[0,0],"
                     "\"stick\":[[0.000000,0.000000],[0.000000,0.000000]],\"trigger\":[0.000000,0.000000],"
                     "\"squeeze\":[0.000000,0.000000],\"trigger_active\":[0,0],\"squeeze_active\":[0,0],\"buttons\":[0,0],"
                     "\"buttons_active\":[0,0],\"p1_source\":0}",
                     id);
}

void cmd_openxr_hands(int id, const char*)
{
    char buf[4096];
    int at = std::snprintf(buf, sizeof buf,
                           "{\"id\":%d,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"origin_valid\":0,"
                           "\"predicted_time\":0,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
                           "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
                           id, 0xFFFFFFFFu, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    for (int hand = 0; hand < 2; ++hand) {
        at += std::snprintf(buf + at, sizeof buf - size_t(at), "%s[", hand ? "," : "");
        for (int pose = 0; pose < 2; ++pose)
            at += std::snprintf(buf + at, sizeof buf - size_t(at),
                                "%s{\"active\":0,\"flags\":0,\"position_m\":[%.9f,%.9f,%.9f],"
                                "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                                pose ? "," : "", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        at += std::snprintf(buf + at, sizeof buf - size_t(at), "]");
    }
    std::snprintf(buf + at, sizeof buf - size_t(at), "]}");
    dbg_reply_append(buf);
}

void cmd_stereo_stats(int id, const char*)
{
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,\"status\":%u,"
        "\"last_pair_id\":0,\"last_guest_cycle\":0,\"eye_cycles\":[0,0],"
        "\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"],\"eye_view\":[[0,0,0],[0,0,0]],\"last_eye\":0,"
        "\"last_failure\":\"\",\"last_failed_attempt\":0,\"last_failed_eye\":0,\"last_failed_reason\":\"\","
        "\"retained_pair_id\":0,\"last_pair_ms\":0.000,\"avg_pair_ms\":0.000,"
        "\"published\":{\"valid\":0,\"pair_id\":0,\"guest_cycle\":0,\"width\":0,\"height\":0,\"staged_mask\":0,\"mode\":0,"
        "\"presents\":0},\"captures\":[]}",
        id, k_pass_unavailable);
}

// stereo_dump and render_pass_dump: images go into the run's output folder only.
bool dump_path(int id, const char* line, char* out, size_t size)
{
    char path[400];
    if (!dbg_json_field(line, "path", path, sizeof path) || !path[0]) {
        dbg_reply_error(id, "missing path");
        return false;
    }
    if (const char* error = dbg_output_path(path, out, size)) {
        dbg_reply_error(id, error);
        return false;
    }
    return true;
}

void cmd_stereo_dump(int id, const char* line)
{
    const int32_t count = dbg_json_i32(line, "count", 1);
    char path[1024];
    if (!dump_path(id, line, path, sizeof path)) return;
    if (count < 1 || count > 100) return dbg_reply_error(id, "count must be 1..100");
    g_rp.stereo_dump_count = count;
    std::snprintf(g_rp.stereo_dump_path, sizeof g_rp.stereo_dump_path, "%s", path);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_render_pass_dump(int id, const char* line)
{
    const int32_t count = dbg_json_i32(line, "count", 1);
    char path[1024];
    if (!dump_path(id, line, path, sizeof path)) return;
    // A count of 0 or less disarms.
    g_rp.pass_dump_count = count > 0 ? count : 0;
    std::snprintf(g_rp.pass_dump_path, sizeof g_rp.pass_dump_path, "%s", count > 0 ? path : "");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_render_pass_refuse(int id, const char* line)
{
    g_rp.refuse = dbg_json_i32(line, "on", 1) != 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, g_rp.refuse ? 1 : 0, k_pass_unavailable);
}

// Answers nothing: the connection closes without a reply.
void cmd_synth_recurse(int, const char*) {}

} // namespace

const DebugCommand dbg_cmds_render_pass[] = {
    {"render_pass_stats", cmd_render_pass_stats, k_dbg_reads},
    {"openxr_stats", cmd_openxr_stats, k_dbg_reads},
    {"openxr_views", cmd_openxr_views, k_dbg_reads},
    {"openxr_control", cmd_openxr_control, k_dbg_reads},
    {"openxr_input", cmd_openxr_input, k_dbg_reads},
    {"openxr_hands", cmd_openxr_hands, k_dbg_reads},
    {"stereo_stats", cmd_stereo_stats, k_dbg_reads},
    {"stereo_dump", cmd_stereo_dump, k_dbg_reads},
    {"render_pass_dump", cmd_render_pass_dump, k_dbg_reads},
    {"render_pass_refuse", cmd_render_pass_refuse, k_dbg_reads},
    {"synth_recurse", cmd_synth_recurse, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
