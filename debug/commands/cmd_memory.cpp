// Debug commands on frames, registers and guest memory. Memory is read with a
// side-effect-free peek unless the request asks for the guest bus ("side_effects":1, which
// needs the control opt-in); writes need the control opt-in.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_frames.h"
#include "diag/trace.h"
#include "geometry/ws_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/ws_draw.h"

namespace {

// Bytes set aside for the JSON around the hex digits in cmd_read_ram. The same figure limits len,
// pads the text buffer and bounds the header's snprintf, so the header and closing text must stay
// below it; with the longest id and len they take at most 75 bytes.
constexpr uint64_t k_read_ram_overhead = 256;
using ull = unsigned long long;

void cmd_frame(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, ull(host_frame_count));
}

// frame_fingerprint: with reset_on_load, a reset request for the next load; otherwise the held
// records, oldest first, within the frame bounds.
void cmd_frame_fingerprint(int id, const char* line)
{
    // Only raises a flag and returns; the records held now are neither listed nor cleared by this
    // request.
    if (dbg_json_i32(line, "reset_on_load", 0) != 0) {
        dbg_fingerprints.reset_requested = 1;
        return dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    // The casts of count to uint32_t further down rely on the clamp never giving a negative value.
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 1024), int32_t(k_fingerprint_slots));
    // Both bounds are inclusive, and a negative or absent one leaves that end open: frame_lo 100
    // with frame_hi 200 lists frames 100 and 200 too, while frame_lo 100 alone lists everything
    // from 100 on.
    const int32_t lo = dbg_json_i32(line, "frame_lo", -1), hi = dbg_json_i32(line, "frame_hi", -1);
    const DbgFingerprints& fp = dbg_fingerprints;
    // total can exceed the number of slots, so it is capped to what the ring can hold. With no
    // record array the result is 0, which also keeps the loop below from touching the null
    // pointer.
    const uint32_t available = fp.records ? uint32_t(fp.total < k_fingerprint_slots ? fp.total : k_fingerprint_slots) : 0;
    // Sized by the records held, not by the count asked for.
    const uint32_t fits = available < uint32_t(count) ? available : uint32_t(count);
    DbgText t;
    // An entry takes at most 284 characters with every number at its widest, so 320 per record
    // leaves some slack and 512 covers the header and the closing text. Raise the 320 when adding
    // fields to the entry.
    if (!dbg_text_open(&t, size_t(fits) * 320 + 512)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(fp.total),
                    available);
    // Once the ring has wrapped, index is the slot holding the oldest record; before that the
    // oldest is in slot 0. With 4 slots, total 6 and index 2, the walk visits slots 2, 3, 0, 1.
    const uint32_t first = fp.total > k_fingerprint_slots ? fp.index : 0;
    int32_t listed = 0;
    // count limits the entries listed, not the slots looked at, so with frame bounds the reply
    // holds the oldest matches and leaves out newer ones beyond count.
    for (uint32_t k = 0; k < available && listed < count; ++k) {
        const DbgFingerprintRecord& r = fp.records[(first + k) % k_fingerprint_slots];
        // The sign tests must come before the casts: a bound of -1 cast to uint32_t would be
        // 0xFFFFFFFF, and as a lower bound it would reject nearly every frame.
        if ((lo >= 0 && r.frame < uint32_t(lo)) || (hi >= 0 && r.frame > uint32_t(hi))) continue;
        dbg_text_printf(&t,
                        "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                        "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                        listed ? "," : "", r.frame, ull(r.fp.wr), ull(r.fp.pc), ull(r.fp.wc), ull(r.fp.ws), ull(r.fp.mmio),
                        ull(r.fp.mc), ull(r.fp.sp), ull(r.fp.sc), ull(r.fp.qc), ull(r.cycle));
        ++listed;
    }
    dbg_text_close(&t, "]}\n");
}

// record_frame: arms the access recorder for one frame (a negative frame disarms it). Arming
// also switches the bus's read watch on, so that the frame's RAM reads are recorded.
void cmd_record_frame(int id, const char* line)
{
    // A request without "frame" gets -1 and so disarms the recorder, just like an explicit
    // negative number.
    const int64_t frame = dbg_json_i32(line, "frame", -1);
    if (frame < 0) {
        trace_frame_recorder_disarm();
    } else if (trace_frame_recorder_arm(frame, 0, 0xFFFFFFFFu) != 0) {
        return dbg_reply_error(id, "oom");
    }
    // armed_frame is read back from the recorder rather than echoed from the request, so it shows
    // the recorder's own state after arming or disarming.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                     static_cast<long long>(trace_frame_recorder_frame()), ull(host_frame_count));
}

// record_frame_dump: the recorder's records from index offset, of one kind or all.
void cmd_record_frame_dump(int id, const char* line)
{
    // A negative offset becomes 0 here because it is cast to uint32_t below, where it would turn
    // into a huge index.
    int32_t offset = dbg_json_i32(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 1500), 4000);
    const int32_t kind = dbg_json_i32(line, "kind", -1);
    const uint32_t total = trace_frame_recorder_count();
    // An offset at or past the end gives 0 instead of wrapping below zero, and the reply is then a
    // successful one with an empty list. With total 100, offset 90 and count 1500, left and fits
    // are both 10 and the buffer is 10 * 160 + 512 = 2112 bytes.
    const uint32_t left = total > uint32_t(offset) ? total - uint32_t(offset) : 0;
    const uint32_t fits = left < uint32_t(count) ? left : uint32_t(count);
    DbgText t;
    if (!dbg_text_open(&t, size_t(fits) * 160 + 512)) return dbg_reply_error(id, "oom");
    // total counts the records of all kinds, even when the request filters by kind.
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
                    static_cast<long long>(trace_frame_recorder_frame()), total, trace_frame_recorder_overflow(), offset);
    int32_t listed = 0;
    // offset is an index into all records, before the kind filter. To page through a filtered
    // list, continue from the last "i" plus one, not from offset plus the entries received: after
    // entries 3 and 9 the next offset is 10.
    for (uint32_t i = uint32_t(offset); i < total && listed < count; ++i) {
        const FrameAccessRecord* r = trace_frame_recorder_entry(i);
        // A negative kind, the default, lets all kinds through.
        if (!r || (kind >= 0 && r->kind != uint32_t(kind))) continue;
        dbg_text_printf(&t,
                        "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                        "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                        listed ? "," : "", int(i), trace_access_kind_name(r->kind), r->addr, r->value, r->pc, r->ra,
                        ull(r->cycle));
        ++listed;
    }
    dbg_text_close(&t, "]}\n");
}

// record_reads_dump: the recorder's I/O reads (kind 3), after skipping offset of them.
void cmd_record_reads_dump(int id, const char* line)
{
    // Unlike in record_frame_dump, offset here counts matching reads, not record indexes, so the
    // next page starts at offset plus the entries received.
    int32_t offset = dbg_json_i32(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 1500), 4000);
    const uint32_t total = trace_frame_recorder_count();
    // A first pass counts the matching reads so that the buffer is sized by them and not by the
    // whole recording; the comparison adds 1 or 0.
    uint32_t reads = 0;
    for (uint32_t i = 0; i < total; ++i)
        if (const FrameAccessRecord* r = trace_frame_recorder_entry(i)) reads += r->kind == k_access_mmior;
    const uint32_t left = reads > uint32_t(offset) ? reads - uint32_t(offset) : 0;
    const uint32_t fits = left < uint32_t(count) ? left : uint32_t(count);
    DbgText t;
    if (!dbg_text_open(&t, size_t(fits) * 112 + 512)) return dbg_reply_error(id, "oom");
    // total is the recorder's full count over all kinds, not the number of I/O reads, so it can't
    // be used to tell when paging is done.
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                    static_cast<long long>(trace_frame_recorder_frame()), total, offset);
    int32_t skipped = 0, listed = 0;
    // Walks from the first record each time, since only the scan can tell which records are reads.
    // With reads at indexes 2, 5 and 9 and offset 1, it skips 2 and lists 5 and 9; "i" remains the
    // index among all records.
    for (uint32_t i = 0; i < total && listed < count; ++i) {
        const FrameAccessRecord* r = trace_frame_recorder_entry(i);
        if (!r || r->kind != k_access_mmior) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        dbg_text_printf(&t, "%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "",
                        int(i), r->addr, r->value, r->pc);
        ++listed;
    }
    dbg_text_close(&t, "]}\n");
}

void cmd_get_registers(int id, const char*)
{
    // Without a CPU context there are no registers to show, so the request fails instead of
    // replying with zeros.
    const CpuContext* ctx = trace_cpu_context();
    if (!ctx) return dbg_reply_error(id, "no cpu");
    char buf[4096];
    // at carries the write position through the calls. The size left is computed as sizeof buf -
    // at, which would wrap if at passed the end; the 32 registers take only 415 characters, so
    // 4096 is ample. Keep that margin when adding registers.
    int at = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, ull(host_frame_count));
    for (int i = 0; i < 32; ++i) at += std::snprintf(buf + at, sizeof buf - size_t(at), "%s\"0x%08X\"", i ? "," : "", ctx->gpr[i]);
    std::snprintf(buf + at, sizeof buf - size_t(at),
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  ctx->hi, ctx->lo, ctx->cop0[k_cop0_sr], ctx->cop0[k_cop0_cause], ctx->cop0[k_cop0_epc], irq_stat_value(),
                  irq_mask_value(), ctx->pc);
    dbg_reply_append(buf);
}

// gpu_state: the display area, GPUSTAT, display ranges, GP0 counters, drawing area, the
// netplay view's vertical split, the widescreen status and the backdrop coverage grid's last
// analysis (the "backdrop" members; 0 until native-wide drawing has analysed a frame).
void cmd_gpu_state(int id, const char*)
{
    DisplayArea area{};
    ws_display_area(&area);
    const uint32_t stat = gpu_read_status();
    // The values are set to 0 before the calls that fill them, so the reply prints defined numbers
    // even where a call leaves one alone.
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_display_ranges(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_command_class_counts(&nop, &fill, &draw, &env, &copy);
    GpuDrawState ds{};
    gpu_get_draw_state(&ds);
    bool split = false;
    uint8_t left_age = 0, right_age = 0;
    gpu_vertical_split_status(&split, &left_age, &right_age);
    WidescreenStatus ws{};
    ws_status(&ws);
    const GpuCoverageSummary& cov = *gpu_coverage_summary();
    // Frame stamps are signed, and a negative one prints as 0; others are cut to their low 32
    // bits. A printed 0 can therefore mean either frame 0 or no frame.
    auto frame32 = [](int64_t f) { return unsigned(f < 0 ? 0 : uint32_t(f)); };
    // The format and arguments match by position only, so a new member must go into both at the
    // same place, with 64-bit values passed through ull() for %llu. Several keys differ from the
    // fields they print: "game_mode" is scene_3d, "present_native_43" is suppressed and "short" is
    // verdict. The auto_ui, aspect_cone, terrain_angle and backdrop objects are nested inside
    // "ws", hence the three closing braces. The backdrop's "x" prints as [0,0] when there are no
    // marks.
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,"
        "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,"
        "\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},"
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
        "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,"
        "\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,"
        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,"
        "\"max_vanilla\":%u,\"max_widened\":%u},\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,"
        "\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,"
        "\"evaluations\":%llu,\"short_frames\":%llu}}}",
        id, area.display_x, area.display_y, area.width, area.height, area.screen_offset_y, area.depth24 ? 24 : 15,
        area.depth24, area.disabled, x1, x2, y1, y2, hres1, hres2, stat, ull(gpu_gp0_word_count()), ull(nop), ull(fill),
        ull(draw), ull(env), ull(copy), unsigned(ds.left), unsigned(ds.top), unsigned(ds.right), unsigned(ds.bottom),
        ds.offset_x, ds.offset_y, split ? 1 : 0, int(left_age), int(right_age), ws.projection_active ? 1 : 0,
        ws.effective ? 1 : 0, ws.scene_3d ? 1 : 0, ws.suppressed ? 1 : 0, ws.cull_margin, ws.activation_margin,
        ws.ratio_num, ws.ratio_den, ws.mode, ws.native_extra_width, ws.camera_live ? 1 : 0, ws.camera.left_extra,
        ws.camera.right_extra, ws.camera.shift, ws.camera.left_pad, ws.camera.right_pad, ws.layer_updates,
        ull(ws.frame < 0 ? 0 : ws.frame), unsigned(ws.sprite_tag_frame), unsigned(ws.shaded_polygon_frame),
        ws.previous_gte_projections, unsigned(ws.gte_streak_frame), ws.offscreen_previous, unsigned(ws.offscreen_stamp),
        ws.auto_ui_squash ? 1 : 0, ws.auto_ui_anchor ? 1 : 0, ws.ui_dense ? 1 : 0, unsigned(ws.ui_rank < 0 ? 0 : ws.ui_rank),
        ull(ws.ui_counter_a), ull(ws.ui_counter_b), ull(ws.cone[0]), ull(ws.cone[1]), ull(ws.cone[2]), ull(ws.cone[3]),
        ull(ws.cone[4]), ull(ws.cone[5]), ull(ws.cone[6]), ull(ws.cone[7]), ws.queue_max[0], ws.queue_max[1],
        ws.queue_max[2], ull(ws.angle_calls), ull(ws.angle_unchanged), ws.angle_max_in, ws.angle_max_out,
        ws.coverage_hold ? 1 : 0, frame32(cov.frame), cov.marks, cov.display_full ? 1 : 0, cov.verdict,
        cov.marks ? cov.min_x : 0, cov.marks ? cov.max_x : 0, cov.margin, unsigned(cov.display_pct),
        unsigned(cov.left_pct), unsigned(cov.right_pct), frame32(cov.verdict_frame), ull(cov.analyses),
        ull(cov.verdicts));
}

// read_ram and dump_ram: {"addr","len"} -> the bytes as lowercase hexadecimal. len is at
// least 1 and at most the RAM size, and no more than the reply can still hold.
void cmd_read_ram(int id, const char* line)
{
    char field[32];
    // Only tests that addr is present; the value is parsed again below. Without the test a missing
    // addr would silently read from the default address 0.
    if (!dbg_json_field(line, "addr", field, sizeof field)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    // Read as 64 bits so that an oversized len reaches the clamps intact instead of wrapping to a
    // small or negative number.
    int64_t len = dbg_json_i64(line, "len", 1);
    if (len < 1) len = 1;
    if (len > int64_t(bus_ram_size())) len = int64_t(bus_ram_size());
    const uint64_t room = dbg_reply_room();
    // Each byte becomes two hex digits: a room of 1256 leaves (1256 - 256) / 2 = 500 bytes. The
    // comparison keeps the unsigned subtraction from wrapping when the room is smaller than the
    // overhead.
    const uint64_t fits = room > k_read_ram_overhead ? (room - k_read_ram_overhead) / 2 : 0;
    // A request that doesn't fit is shortened without an error, so the caller must compare "len"
    // in the reply with what it asked for and fetch the rest with further requests.
    if (uint64_t(len) > fits) len = int64_t(fits);
    // len was at least 1 before the room was applied, so this is reached only when not even one
    // byte fits.
    if (len < 1) {
        dbg_reply_error(id, "reply too large");
        return;
    }
    const size_t n = size_t(len);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n));
    char* text = static_cast<char*>(std::malloc(2 * n + size_t(k_read_ram_overhead)));
    // One allocation may have succeeded when the other failed; freeing both is fine because free
    // accepts null.
    if (!bytes || !text) {
        std::free(bytes);
        std::free(text);
        dbg_reply_error(id, "alloc failed");
        return;
    }
    // A non-null result is the error text for the reply. Both outcomes fall through to the frees
    // at the end, so don't return from inside either branch.
    if (const char* error = dbg_read_guest(addr, bytes, uint32_t(n), dbg_side_effects_requested(line))) {
        dbg_reply_error(id, error);
    } else {
        static const char k_hex[] = "0123456789abcdef";
        int at = std::snprintf(text, size_t(k_read_ram_overhead), "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"",
                               id, addr, int(n));
        // High digit first, so 0x3F gives "3f". The loop doesn't check the end of text, because
        // the buffer was allocated with 2 * n characters beyond the overhead.
        for (size_t i = 0; i < n; ++i) {
            text[at++] = k_hex[bytes[i] >> 4];
            text[at++] = k_hex[bytes[i] & 15];
        }
        // Copies three bytes: the closing quote, the brace and the terminating zero that makes
        // text a complete string for dbg_reply_append.
        std::memcpy(text + at, "\"}", 3);
        dbg_reply_append(text);
    }
    std::free(bytes);
    std::free(text);
}

// write_ram: {"addr","val"} -> the low 8 bits of val at addr, as a host write.
void cmd_write_ram(int id, const char* line)
{
    char field[32];
    if (!dbg_json_field(line, "addr", field, sizeof field)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    // Both fields are checked before anything is written; otherwise a request lacking val would
    // store the default 0. field is only scratch space for these tests and is reused.
    if (!dbg_json_field(line, "val", field, sizeof field)) {
        dbg_reply_error(id, "missing val");
        return;
    }
    // addr and val are both parsed as hexadecimal, and the cast drops the upper bits: a val of 1FF
    // stores 0xFF.
    bus_host_write8(dbg_json_hex(line, "addr", 0), uint8_t(dbg_json_hex(line, "val", 0)));
    dbg_reply_ack(id);
}

} // namespace

// The entry with a null name marks the end, so new commands go above it. read_ram and dump_ram
// share one handler and are listed as reads, since whether a read has side effects depends on the
// single request; write_ram changes memory on every successful call and is listed as a control.
const DebugCommand dbg_cmds_memory[] = {
    {"frame", cmd_frame, k_dbg_reads},
    {"frame_fingerprint", cmd_frame_fingerprint, k_dbg_reads},
    {"record_frame", cmd_record_frame, k_dbg_reads},
    {"record_frame_dump", cmd_record_frame_dump, k_dbg_reads},
    {"record_reads_dump", cmd_record_reads_dump, k_dbg_reads},
    {"get_registers", cmd_get_registers, k_dbg_reads},
    {"read_ram", cmd_read_ram, k_dbg_reads},
    {"dump_ram", cmd_read_ram, k_dbg_reads},
    {"write_ram", cmd_write_ram, k_dbg_controls},
    {"gpu_state", cmd_gpu_state, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
