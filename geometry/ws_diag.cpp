// Widescreen diagnostics: the status record for the frame pump and the debug server, and the
// JSON fragments of the backdrop event ring and of the automatic UI groups.
#include <cstdarg>
#include <cstdio>

#include "geometry/widescreen.h"
#include "geometry/ws_gpu_links.h"
#include "geometry/ws_internal.h"

namespace {

// A fixed buffer that takes whole appends only: a piece that does not fit leaves the text as
// it was. A fixed part that does not fit loses the whole fragment; an optional entry that does
// not fit is only left out.
enum JsonPiece { k_fixed, k_optional };

// Between calls len stays below cap and buf[len] is the terminator, so the text is a valid string
// after every put.
struct JsonOut {
    char* buf;
    int cap;
    int len;
    bool lost;

    // Counts the terminator's byte too: with 10 remaining, the longest piece that fits has 9
    // characters.
    int remaining() const { return cap - len; }

    // Appends one piece; a fixed piece that does not fit loses the fragment.
    bool put(JsonPiece piece, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        // Once a fixed piece is lost, every later put does nothing, so callers can chain puts and
        // leave the check to finish.
        if (lost) return false;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + len, size_t(cap - len), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole piece needs, without the terminator. With cap 10
        // and len 4, five characters fit, but six are refused because the last one would be cut.
        if (n < 0 || n >= cap - len) {
            // A refused piece has already left a cut-off start in the buffer; ending the text at
            // the old length drops it.
            buf[len] = '\0';
            if (piece == k_fixed) lost = true;
            return false;
        }
        len += n;
        return true;
    }
    // The length written, or 0 with an empty text when a fixed part did not fit.
    int finish() {
        if (lost) {
            buf[0] = '\0';
            return 0;
        }
        return len;
    }
};

bool open_out(JsonOut* out, char* buffer, int length) {
    // put and finish write through buf unchecked and need at least one byte, so callers must
    // return when this is false.
    if (!buffer || length <= 0) return false;
    *out = JsonOut{buffer, length, 0, false};
    buffer[0] = '\0';
    return true;
}

// The longest ring entry the format can print is 188 characters. Starting one only with 200 bytes
// left therefore keeps at least 12 for the closing bracket, whose loss would discard the whole
// fragment.
constexpr int k_ring_entry_margin = 200;
constexpr int k_dropped_margin = 120;
constexpr int k_item_margin = 220;

bool projection_active() {
    int32_t num = 1, den = 1;
    ws_projection_ratio(&num, &den);
    return num != den;
}

}  // namespace

void ws_status(WidescreenStatus* out) {
    if (!out) return;
    // Zeroed first, filled in full, then copied to the caller in one assignment at the end.
    WidescreenStatus s{};
    int32_t num = 1, den = 1;
    ws_projection_ratio(&num, &den);
    const bool suppressed = ws_frame_suppressed();
    s.projection_active = num != den;
    // Stricter than projection_active: with a ratio of 3:4 on a suppressed frame,
    // projection_active is 1 and effective is 0.
    s.effective = num != den && !suppressed;
    s.scene_3d = ws_scene_is_3d();
    s.suppressed = suppressed;
    s.cull_margin = ws_cull_margin();
    s.activation_margin = ws_bias_amount();
    s.ratio_den = den;
    s.ratio_num = num;
    s.mode = ws_mode();
    s.native_extra_width = ws_native_extra_width();

    CameraRecord cam{};
    ws_camera_params(&cam);
    s.camera = cam;
    s.camera_live = ws_camera_record_live();

    const WsSignals* sig = ws_signals();
    // Must be read before the shaded polygon stamp and the coverage hold below, which both use
    // s.frame.
    s.frame = sig->frame();
    s.layer_updates = ws_layer_updates();
    ws_scene_counters(&s.sprite_tag_frame, &s.previous_gte_projections, &s.gte_streak_frame);
    s.shaded_polygon_frame = ws_gpu_links.frame_has_shaded_polygon() ? s.frame : -1;
    // Only the third value of offscreen_status goes into the record; these two are dropped.
    int64_t reached = 0, consecutive = 0;
    ws_gpu_links.offscreen_status(&reached, &consecutive, &s.offscreen_previous);
    s.offscreen_stamp = sig->offscreen_stamp();

    const WsUiGroupState* ui = ws_ui_group_state();
    s.auto_ui_squash = ws_auto_ui_squash();
    s.auto_ui_anchor = ws_auto_ui_anchor();
    s.ui_dense = ws_gpu_links.ui_dense();
    const uint16_t rank = ws_gpu_links.ui_anchor_rank();
    s.ui_rank = rank == k_ui_no_rank ? -1 : int32_t(rank);
    s.ui_counter_a = ui->counter_a;
    s.ui_counter_b = ui->counter_b;

    ws_aspect_cone_totals(s.cone);
    ws_aspect_cone_queue_max(s.queue_max);
    ws_angle_stats(&s.angle_calls, &s.angle_unchanged, &s.angle_max_in, &s.angle_max_out);

    s.coverage_stamp_a = s.coverage_stamp_b = -1;
    s.coverage_enabled = sig->coverage(&s.coverage_stamp_a, &s.coverage_stamp_b);
    // Holds while both stamps are equal and less than 7 frames old: at frame 100, stamps of 94
    // hold and stamps of 93 do not.
    s.coverage_hold = s.coverage_enabled && s.coverage_stamp_a == s.coverage_stamp_b &&
                      s.frame - s.coverage_stamp_a < 7;
    *out = s;
}

int ws_backdrop_ring_json(char* buffer, int length) {
    JsonOut o;
    if (!open_out(&o, buffer, length)) return 0;
    const uint32_t seq = ws_backdrop_event_count();
    // Limits the walk to what the ring can still hold: with 700 events recorded, n is 512 and the
    // loop runs from 188 to 699, oldest first.
    const uint32_t n = seq < k_ws_backdrop_ring ? seq : k_ws_backdrop_ring;
    uint32_t low = 0, high = 0;
    ws_backdrop_bounds(&low, &high);
    o.put(k_fixed, "\"seq\":%u,\"n\":%d,\"bounds\":[\"%08x\",\"%08x\"],\"ents\":[", seq, int(n), low, high);
    const char* sep = "";
    for (uint32_t s = seq - n; s != seq && !o.lost; s++) {
        if (o.remaining() < k_ring_entry_margin) break;
        WsBackdropEvent e;
        // A skipped event, or a buffer that runs low, makes "ents" shorter than the "n" already
        // printed.
        if (!ws_backdrop_event(s, &e)) continue;
        if (!o.put(k_optional, "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
                   "\"base\":\"%08x\",\"dl\":\"%08x\"}",
                   sep, e.frame, e.site, e.kind, e.extent, e.before, e.after, e.ext, e.cam, e.cnt, e.base, e.list))
            break;
        // Set only after an entry is really in the text, so a skipped event leaves no stray comma.
        sep = ",";
    }
    o.put(k_fixed, "]");
    return o.finish();
}

int ws_ui_groups_json(char* buffer, int length) {
    JsonOut o;
    if (!open_out(&o, buffer, length)) return 0;
    const ListPrescanStats* st = ws_gpu_links.list_stats();
    const uint16_t rank = ws_gpu_links.ui_anchor_rank();
    const uint32_t count = ws_gpu_links.ui_count();
    // The whole header is one fixed piece, so a buffer too small for it yields no fragment.
    // "active" follows the same condition as effective in ws_status.
    o.put(k_fixed, "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
          "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
          "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
          "\"enclosed_parts\":%u,\"n\":%u,",
          (projection_active() && !ws_frame_suppressed()) ? 1 : 0, ws_auto_ui_squash() ? 1 : 0,
          ws_gpu_links.ui_dense() ? 1 : 0, rank == k_ui_no_rank ? -1 : int(rank), ws_wide_origin_x(), ws_half_width(), 24, st->opcode,
          st->not_axis, st->degenerate, st->too_big, st->cap, st->rank, st->stale, st->stale_why[0],
          st->stale_why[1], st->stale_why[2], st->stale_why[3], st->stale_why[4], st->stale_addr,
          st->backing_panels, st->enclosed_parts, count);
    o.put(k_fixed, "\"rank_dropped\":[");
    if (o.lost) return o.finish();
    const char* sep = "";
    // The limit of 8 bounds the index even when dropped_samples is larger.
    for (uint32_t i = 0; i < st->dropped_samples && i < 8; i++) {
        if (o.remaining() < k_dropped_margin) break;
        const UiDropSample& d = st->rank_dropped[i];
        if (!o.put(k_optional, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", sep, unsigned(d.op),
                   unsigned(d.rank), d.x, d.w, d.y, d.h))
            break;
        sep = ",";
    }
    o.put(k_fixed, "],\"items\":[");
    if (o.lost) return o.finish();
    sep = "";
    const UiElement* el = ws_gpu_links.ui_elements();
    // "n" was printed from count beforehand, so a reader can tell from a shorter "items" array
    // that the buffer ran low.
    for (uint32_t i = 0; i < count; i++) {
        if (o.remaining() < k_item_margin) break;
        const UiElement& e = el[i];
        const int32_t centre = e.x + e.w / 2;
        // Bands are 24 pixels wide and repeat after 32, so a centre of 125 gives band 5 and 780
        // gives band 0. Negative centres are caught first: -30 would otherwise divide to -1 and
        // wrap to band 31.
        const uint32_t band = centre < 0 ? 0 : uint32_t(centre / 24) % 32;
        // The family comes from the opcode alone: 0x2c prints 1, while 0x60 and above print 2.
        if (!o.put(k_optional, "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                   "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                   sep, i, unsigned(e.op), e.key, unsigned(e.root), e.x, e.w, e.y, e.h, band, e.op < 0x60 ? 1u : 2u,
                   e.anchor, e.src))
            break;
        sep = ",";
    }
    o.put(k_fixed, "]");
    return o.finish();
}
