// Debug commands of the render passes (extra views drawn by re-running guest render functions
// in a sandbox), stereo pair capture and the OpenXR front. The render-pass report gathers the
// host sandbox's statistics, the planner's records and the OpenGL side's counters; refusal
// and image dumps are switched on the OpenGL side. The OpenXR runtime is not part of this
// configuration: its state is all zeros (its stage reads "not_compiled" once an enable or
// disable was asked for). The stereo report reads the capture statistics, the published pair
// and the capture records of the OpenGL side.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstring>

#include "core/dispatch.h"
#include "core/host_window.h"
#include "debug/commands/cmd_common.h"
#include "present/pass_plan.h"
#include "present/render_pass.h"
#include "present/stereo_capture.h"
#include "render_gl/gl_pass.h"

namespace {

using ull = unsigned long long;

// What the OpenXR commands remember (no runtime in this configuration).
struct RenderPassDebugState {
    bool openxr_asked;      // openxr_enable was called: the stage reads "not_compiled"
};
// Zero-initialised, so the stage reads "off" at first. Only cmd_openxr_control changes the flag,
// and nothing in this table's commands sets it back to false.
RenderPassDebugState g_rp{};

// The abort detail with control characters, quotes and backslashes escaped (1152 bytes).
void escape_detail(const char* in, char* out, size_t size)
{
    // `at` counts the bytes stored so far and stays below size, which keeps a byte for the
    // terminator. size must be at least 1.
    size_t at = 0;
    for (const char* p = in; *p; ++p) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 would be negative,
        // fall under the 0x20 test and be escaped as a control character; with it, such bytes pass
        // through unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        int n;
        if (c < 0x20)
            n = std::snprintf(piece, sizeof piece, "\\u00%02X", c);
        else if (c == '"' || c == '\\')
            n = std::snprintf(piece, sizeof piece, "\\%c", c);
        else
            n = std::snprintf(piece, sizeof piece, "%c", c);
        // Stops before a piece that does not fit whole, so an escape sequence is never cut in
        // half. With size 1152, a six-byte piece at 1145 ends at 1151 and fits; at 1146 it would
        // reach 1152 and the loop ends.
        if (at + size_t(n) >= size) break;
        std::memcpy(out + at, piece, size_t(n));
        at += size_t(n);
    }
    out[at] = 0;
}

// Writes the last failure as a JSON value that can be spliced into a report without quotes: an
// object holding the host's view of the attempt and a nested "gl" object with the OpenGL side's
// view, or the bare word null.
void last_failure_text(const RenderPassFailure& f, char* out, size_t size)
{
    // The reason pointer doubles as the flag for "a failure was recorded"; the other fields are
    // read only when it is set.
    if (!f.reason) {
        std::snprintf(out, size, "null");
        return;
    }
    const PassBeginDiag& g = f.gl;
    // The nested reason and resource can be null even when the outer reason is set, and %s must
    // not be given a null pointer, so they turn into empty strings. The arguments follow the
    // format strictly by position; a new key needs its argument at the same place.
    std::snprintf(out, size,
                  "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                  "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                  "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},"
                  "\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
                  f.reason, ull(f.attempt), ull(f.plan), ull(f.guest_cycle), f.status, f.alpha_q16, f.struct_size,
                  unsigned(f.rect[0]), unsigned(f.rect[1]), unsigned(f.rect[2]), unsigned(f.rect[3]),
                  g.reason ? g.reason : "", g.resource ? g.resource : "", unsigned(g.status), g.active, g.open_gen,
                  g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide, g.requested_w,
                  g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0], g.generation_rect[1],
                  g.generation_rect[2], g.generation_rect[3], g.fbo_status, g.gl_error_before, g.gl_error);
}

// Takes its snapshots first, then formats the three nested texts (abort detail, last failure,
// admission) into buffers of their own, and last joins everything into one reply. The counters
// come from separate calls, so they are not one atomic picture of the passes.
void cmd_render_pass_stats(int id, const char*)
{
    RenderPassStats s;
    render_pass_stats_copy(&s);
    DispatchRangeOutcome span{};
    dispatch_range_stats(&span);
    PassDiag d;
    pass_diag(&d);
    PassAdmission a;
    pass_admission_copy(&a);
    // pass_image_textures returns the count and fills the byte total through the pointer, so it
    // has to run before the formatting below reads image_bytes.
    uint64_t image_bytes = 0;
    const uint32_t image_textures = pass_image_textures(&image_bytes);
    const uint64_t journaled = pass_journaled();
    const int status = render_pass_available();
    const uint64_t reused = pass_backups_reused();
    const int local_status = render_pass_availability(2);

    // A control character grows to six bytes, so 1152 bytes hold at least 191 source characters. A
    // longer detail may end early, but it ends on a whole piece.
    char detail[1152];
    escape_detail(s.last_abort_detail, detail, sizeof detail);
    char failure[2048];
    last_failure_text(s.last_failure, failure, sizeof failure);
    char admission[768];
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  ull(a.plans), ull(a.frame), ull(a.zero_credit_refusals), a.idle_ms, a.present_ms, a.prior_pass_ms,
                  a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms, a.wanted, a.planned);
    // One line: the pieces go into one buffer.
    char buf[8192];
    // Offset of the next piece in buf. The spliced texts are bounded by their own buffers to 1151
    // + 2047 + 767 = 3965 characters, which leaves more than 4000 of the 8192 bytes for the keys
    // and counters.
    int at = 0;
    // The ull casts make each 64-bit counter match %llu, since uint64_t is unsigned long on some
    // platforms and unsigned long long on others. This piece ends in a comma because the next one
    // continues the same object.
    at += std::snprintf(buf + at, sizeof buf - size_t(at),
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
        "\"verify_mismatch\":%llu,",
        id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted),
        ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.device_reads),
        s.last_device_read, s.last_device_read_width, ull(s.verify_checks), ull(s.verify_mismatch));
    // The keys under "dropped" name the slots of s.dropped by position: 0 is spu, 1 cd, 2 timer, 3
    // dma, 4 gpu and 5 other. Reordering either side would mislabel the counts.
    at += std::snprintf(buf + at, sizeof buf - size_t(at),
        "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
        "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,"
        "\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%u,",
        ull(s.dropped[0]), ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]), ull(s.dropped[4]),
        ull(s.dropped[5]), s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms,
        s.avg_restore_ms, ull(s.guest_cycles_last), s.disabled);
    // Here the OpenGL side's counters in d are mixed with the values fetched one by one above:
    // journaled, image_textures, image_bytes, status and backups_reused.
    at += std::snprintf(buf + at, sizeof buf - size_t(at),
        "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
        "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
        "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,"
        "\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,",
        ull(d.promotions), ull(d.pass_presents), ull(d.blended_presents), ull(d.expired), ull(d.late_presents),
        ull(d.unmatched_flips), ull(d.early_presents), ull(d.cost_us), ull(d.cost_rewarms), ull(d.frame_images),
        ull(journaled), image_textures, ull(image_bytes), unsigned(status), ull(reused));
    // admission and last_failure go in without quotes because they are already JSON values. The
    // abort detail stands between quotes, which is why it had to pass through escape_detail first.
    at += std::snprintf(buf + at, sizeof buf - size_t(at),
        "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
        "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
        "\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,"
        "\"last_abort_detail\":\"%s\",",
        ull(s.pass_attempts), ull(s.argument_refused), ull(s.status_refused), ull(s.begin_refused),
        ull(s.checkpoint_refused), ull(s.spans), ull(s.span_failures), ull(s.local_views), ull(s.local_attempts),
        unsigned(local_status), admission, failure, detail);
    // Several keys differ from the fields behind them: reason is span.outcome, pc is stop_pc, stop
    // is end, ra is r31 and after is returned_pc. Of the two closing braces, the first ends
    // span_fail and the second the whole reply.
    at += std::snprintf(buf + at, sizeof buf - size_t(at), "\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
                     "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
                     span.outcome, span.stop_pc, span.start, span.end, span.r31, span.returned_pc,
                     ull(span.instructions));
    // snprintf returns the length the text needed, not the length it stored. A total at or above
    // the buffer size therefore means the tail was cut, and an error is sent in place of broken
    // JSON.
    if (at < 0 || size_t(at) >= sizeof buf) return dbg_reply_error(id, "report overflow");
    dbg_reply_append(buf);
}

// Shared by openxr_stats and by openxr_control when it succeeds, so both answer with the same set
// of keys. Only the id and the stage vary; the rest is fixed text.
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

// The reply keeps the full shape of a view report, so a client can parse it without a special
// case. The zeros are placeholders and no usable pose: a quaternion of four zeros is not a
// rotation, as the identity would have w = 1.
void cmd_openxr_views(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
                     "\"submitted_predicted_time\":0,\"eyes\":[",
                     id);
    // The comma goes in front of the second eye only, which keeps the array valid JSON.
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
    // The default of -1 tells a missing "enable" apart from an explicit 0. Without the field the
    // command falls through to a plain stats reply and leaves the stage alone.
    const int32_t enable = dbg_json_i32(line, "enable", -1);
    if (enable >= 0) {
        // Set before the refusal below, so a refused enable is remembered too. After enable=1 the
        // reply is an error and the next openxr_stats reads "not_compiled"; enable=0 gets the
        // stats reply with that stage at once.
        g_rp.openxr_asked = true;
        if (enable != 0) return dbg_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    }
    reply_openxr_stats(id);
}

// Fixed text apart from the id: no input source is read, and every number in it is zero.
void cmd_openxr_input(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"active\":[0,0],"
                     "\"stick\":[[0.000000,0.000000],[0.000000,0.000000]],\"trigger\":[0.000000,0.000000],"
                     "\"squeeze\":[0.000000,0.000000],\"trigger_active\":[0,0],\"squeeze_active\":[0,0],\"buttons\":[0,0],"
                     "\"buttons_active\":[0,0],\"p1_source\":0}",
                     id);
}

// Builds the reply in a local buffer and sends it in one piece. The whole text stays under 1 KB,
// so the offsets cannot reach the end of the 4096 bytes.
void cmd_openxr_hands(int id, const char*)
{
    char buf[4096];
    // age_ms is the one state field that is not zero: 0xFFFFFFFF prints as 4294967295, so it
    // cannot be mistaken for a sample taken just now.
    int at = std::snprintf(buf, sizeof buf,
                           "{\"id\":%d,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"origin_valid\":0,"
                           "\"predicted_time\":0,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
                           "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
                           id, 0xFFFFFFFFu, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    // "pose" is an array of two hands, each an array of two poses: [[p,p],[p,p]]. Both loops put
    // the comma before the second element.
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

// Formats the capture list first, because it can overflow and must then turn into an error before
// anything was sent. The head with the counters follows, and the two are joined at the end.
void cmd_stereo_stats(int id, const char*)
{
    // Static, so the 100 records stay off the stack. Each call overwrites them, so two calls must
    // not run at once. The size has to match the limit passed to stereo_capture_records.
    static StereoCaptureRecord records[100];
    const uint32_t n = stereo_capture_records(records, 100);
    StereoDiag p{};
    stereo_diag(&p);
    StereoCaptureStats st;
    stereo_capture_stats_copy(&st);
    const unsigned status = unsigned(stereo_capture_availability());
    // A record takes fewer than 230 characters even with every number at its widest, so 100
    // records need under 23000 of the 32768 bytes. Raising the record limit means raising this
    // size as well.
    char captures[32768];
    int at = std::snprintf(captures, sizeof captures, "[");
    for (uint32_t i = 0; i < n; ++i) {
        const StereoCaptureRecord& r = records[i];
        at += std::snprintf(captures + at, sizeof captures - size_t(at),
                            "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                            "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                            i ? "," : "", ull(r.pair_id), ull(r.guest_cycle), r.width, r.height, r.eye_view[0][0],
                            r.eye_view[0][1], r.eye_view[0][2], r.eye_view[1][0], r.eye_view[1][1], r.eye_view[1][2]);
        // Checked after each record, not just once at the end: with `at` past the buffer, the size
        // left for the next snprintf would wrap around to a huge value.
        if (at < 0 || size_t(at) >= sizeof captures) return dbg_reply_error(id, "capture metadata response overflow");
    }
    // The closing bracket can be the byte that no longer fits, so the same test follows once more.
    at += std::snprintf(captures + at, sizeof captures - size_t(at), "]");
    if (at < 0 || size_t(at) >= sizeof captures) return dbg_reply_error(id, "capture metadata response overflow");
    // The head stops right after "captures": and is not valid JSON alone; the array and the last
    // brace are added when the line is joined. The eye hashes are 16-digit hex strings, which
    // keeps all 64 bits for clients that read JSON numbers as doubles. Missing failure texts
    // become empty strings.
    char head[2048];
    std::snprintf(
        head, sizeof head,
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
        "\"published\":{\"valid\":%u,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
        "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},\"captures\":",
        id, ull(st.attempts), ull(st.pairs), ull(st.refused), ull(st.failed), ull(st.shed), status,
        ull(st.last_pair_id), ull(st.last_guest_cycle), ull(st.eye_cycles[0]), ull(st.eye_cycles[1]),
        ull(st.eye_hashes[0]), ull(st.eye_hashes[1]), st.eye_view[0][0], st.eye_view[0][1], st.eye_view[0][2],
        st.eye_view[1][0], st.eye_view[1][1], st.eye_view[1][2], st.last_eye, st.last_failure ? st.last_failure : "",
        ull(st.last_failed_attempt), st.last_failed_eye, st.last_failed_reason ? st.last_failed_reason : "",
        ull(st.retained_pair_id), st.last_pair_ms, st.avg_pair_ms, p.published, ull(p.pair_id), ull(p.guest_cycle),
        p.width, p.height, p.staged_mask, p.mode, ull(p.presents));
    // One line.
    static char line[sizeof head + sizeof captures + 2];
    // The longest head (2047), the longest list (32767), the brace and the terminator make 34816
    // bytes, and line has 34818, so the join cannot cut anything.
    std::snprintf(line, sizeof line, "%s%s}", head, captures);
    dbg_reply_append(line);
}

// stereo_dump and render_pass_dump: "path" names a folder of the run's output folder (made
// when missing), where the renderer writes its images.
bool dump_path(int id, const char* line, char* out, size_t size)
{
    // On false the error reply has already been sent, so a caller must return without sending
    // another. On true, out holds the folder path and nothing has been replied yet.
    char path[400];
    // An absent path and an empty one get the same error. The order matters: path[0] is looked at
    // only once dbg_json_field has reported success.
    if (!dbg_json_field(line, "path", path, sizeof path) || !path[0]) {
        dbg_reply_error(id, "missing path");
        return false;
    }
    // The helper returns an error text, or null on success, so a non-null result is passed on as
    // the reply.
    if (const char* error = dbg_output_folder_path(path, out, size)) {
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
    // Tested after the path, so a request with both values bad reports the path. Unlike
    // render_pass_dump, a count of 0 is refused here and does not disarm.
    if (count < 1 || count > 100) return dbg_reply_error(id, "count must be 1..100");
    stereo_dump_arm(path, count);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_render_pass_dump(int id, const char* line)
{
    // Not range-checked, and the reply echoes it as given. A path is needed even for a request
    // that only disarms.
    const int32_t count = dbg_json_i32(line, "count", 1);
    char path[1024];
    if (!dump_path(id, line, path, sizeof path)) return;
    // A count of 0 or less disarms.
    pass_dump_arm(path, count);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_render_pass_refuse(int id, const char* line)
{
    // A request without "on" switches the refusal on, and any non-zero value counts as 1. The
    // reply carries the value pass_force_refuse returned, not the one asked for.
    const int on = pass_force_refuse(dbg_json_i32(line, "on", 1) != 0 ? 1 : 0);
    // render_pass_available is called after the switch, so the status already shows its effect.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, unsigned(render_pass_available()));
}

// Answers nothing: the connection closes without a reply.
void cmd_synth_recurse(int, const char*) {}

} // namespace

// The handlers have internal linkage, so this table is the only way to reach them from outside. A
// new command needs a row above the null row, which marks the end. The third member states what a
// command may do: read, control or write files.
const DebugCommand dbg_cmds_render_pass[] = {
    {"render_pass_stats", cmd_render_pass_stats, k_dbg_reads},
    {"openxr_stats", cmd_openxr_stats, k_dbg_reads},
    {"openxr_views", cmd_openxr_views, k_dbg_reads},
    {"openxr_control", cmd_openxr_control, k_dbg_controls, "enable>=0"},
    {"openxr_input", cmd_openxr_input, k_dbg_reads},
    {"openxr_hands", cmd_openxr_hands, k_dbg_reads},
    {"stereo_stats", cmd_stereo_stats, k_dbg_reads},
    {"stereo_dump", cmd_stereo_dump, k_dbg_writes_files},
    {"render_pass_dump", cmd_render_pass_dump, k_dbg_writes_files},
    {"render_pass_refuse", cmd_render_pass_refuse, k_dbg_controls},
    {"synth_recurse", cmd_synth_recurse, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
