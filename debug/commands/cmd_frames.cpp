// Debug commands of the per-frame history the frame recorder keeps, the RAM windows it
// snapshots, screenshots of the displayed picture (native, internal resolution, widescreen,
// the present path, a display-ring slot, a VRAM band), the video configuration, the texture
// pack session and dynamic resolution. Screenshots are PNG files in the run's output folder.
#include "debug/commands/cmd_common.h"
#include "debug/host_links.h"
#include "debug/server/dbg_capture.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_frames.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/assets.h"
#include "assets/pack_session.h"
#include "geometry/ws_engine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "platform/files.h"
#include "present/dynres.h"
#include "present/present.h"
#include "render_gl/render_gl.h"

namespace {

using ull = unsigned long long;

// Largest native picture in pixels. The native, high-resolution and display-ring screenshots crop
// to it before sizing their buffers, so a 700-wide area gives a 640-wide native file. In the
// high-resolution shot the crop comes first and the internal scale is multiplied in afterwards.
constexpr int32_t k_max_w = 640, k_max_h = 512;
// Capacity offered to renderer_wide_dump_full, counted in pixels and not bytes: at four bytes each
// the buffer takes 16 MiB. It is passed on as an int32_t, so it has to stay below 2^31.
constexpr uint32_t k_wide_full_pixels = 4194304;
// The wide high-resolution shot's pixel buffer: sized from the picture, never above this.
constexpr uint64_t k_wide_hires_max_pixels = 0x4000000;

// ---- frame history ----

// The record of a held frame, or null with the error to answer.
const DbgFrameRecord* held_frame(int64_t frame, const char** error)
{
    const DbgFrameHistory& h = dbg_frame_history;
    const uint64_t k = h.write_count;
    // write_count is one past the newest frame, so the held frames are those from oldest up to but
    // not including k. When five more frames than there are slots have been written, oldest is 5;
    // until the ring has filled once it stays 0.
    const uint64_t oldest = k > k_frame_history_slots ? k - k_frame_history_slots : 0;
    // The unsigned casts make a negative frame number huge, so the upper bound refuses it. With
    // nothing written k is 0 and every number is refused.
    if (!h.records || uint64_t(frame) < oldest || uint64_t(frame) >= k) {
        *error = "frame not in buffer";
        return nullptr;
    }
    const DbgFrameRecord* r = &h.records[uint64_t(frame) % k_frame_history_slots];
    // Frames one ring length apart share a slot, so the record's own number has to confirm that it
    // is the frame asked for. The record keeps 32 bits, hence the cast of the requested number
    // before comparing.
    if (r->frame != uint32_t(frame)) {
        *error = "frame record mismatch";
        return nullptr;
    }
    return r;
}

// The oldest and newest figures follow the same window as held_frame. With nothing recorded both
// are 0, as they are after exactly one frame, so a client has to look at count to tell the two
// apart.
void cmd_history(int id, const char*)
{
    const uint64_t k = dbg_frame_history.write_count;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, ull(k),
                     ull(k > k_frame_history_slots ? k - k_frame_history_slots : 0), ull(k ? k - 1 : 0));
}

// Answers with one whole record as JSON, or passes on the reason held_frame gives. The reply is
// built in a DbgText because the register list is appended piece by piece after the fixed fields.
void cmd_get_frame(int id, const char* line)
{
    int64_t frame = -1;
    if (!dbg_json_number(line, "frame", &frame) || frame < 0) return dbg_reply_error(id, "missing frame");
    const char* error = nullptr;
    const DbgFrameRecord* r = held_frame(frame, &error);
    if (!r) return dbg_reply_error(id, error);
    DbgText t;
    if (!dbg_text_open(&t, 8192)) return dbg_reply_error(id, "alloc failed");
    char func[sizeof r->last_func * 6 + 1];
    // last_func is copied by its full field size and terminated here, so a name that fills the
    // field without a closing NUL is still read within bounds by the escaper.
    char raw[sizeof r->last_func + 1];
    std::memcpy(raw, r->last_func, sizeof r->last_func);
    raw[sizeof r->last_func] = '\0';
    dbg_json_escape(raw, func, sizeof func);
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                    "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                    "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                    "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                    "\"last_func\":\"%s\",\"gpr\":[",
                    id, r->frame, r->verify_pass, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask,
                    int(r->disp_x), int(r->disp_y), int(r->disp_w), int(r->disp_h), int(r->disp_off), unsigned(r->pad),
                    unsigned(r->sio_stat), unsigned(r->sio_ctrl), r->dispatch_count, ull(r->total_dispatches), func);
    for (int i = 0; i < 32; ++i) dbg_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

// The frames of frame_range and frame_timeseries: false (having answered) when refused.
bool frame_span(int id, const char* line, int64_t* start, int64_t* end)
{
    // -1 marks an absent field for both ends, and since negative frame numbers are refused as
    // well, one test covers a missing and a negative value.
    int64_t e = -1;
    *start = dbg_json_i32(line, "start", -1);
    if (!dbg_json_number(line, "end", &e) || e < 0 || *start < 0) {
        dbg_reply_error(id, "missing start/end");
        return false;
    }
    *end = e;
    // Both ends are included, so a difference of 199 is 200 frames: 100 to 299 passes and 100 to
    // 300 is refused. An end before the start passes too and gives an empty list. The limit also
    // bounds the text that frame_list has to hold.
    if (*end - *start >= 200) {
        dbg_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// One frame of frame_range or frame_timeseries: the held record, or null when it is not held.
typedef void (*FrameEntry)(DbgText* t, const char* sep, int64_t frame, const DbgFrameRecord* r);

// A frame that is not held still gets an object carrying its number, taken from the request
// because there is no record to read it from.
void range_entry(DbgText* t, const char* sep, int64_t frame, const DbgFrameRecord* r)
{
    if (r)
        dbg_text_printf(t, "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep,
                        r->frame, r->verify_pass, r->sr, r->i_stat, unsigned(r->pad));
    else
        dbg_text_printf(t, "%s{\"frame\":%d,\"available\":false}", sep, int(frame));
}

// The compact form writes a bare null for a frame that is not held. The list therefore keeps one
// element per requested frame, and element i belongs to frame start + i.
void series_entry(DbgText* t, const char* sep, int64_t, const DbgFrameRecord* r)
{
    if (r)
        dbg_text_printf(t,
                        "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                        "\"dc\":%u}",
                        sep, r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask, unsigned(r->pad), r->dispatch_count);
    else
        dbg_text_printf(t, "%snull", sep);
}

// The frames start to end as a list under key, each written by entry, in a text of cap bytes.
void frame_list(int id, const char* line, const char* key, size_t cap, FrameEntry entry)
{
    int64_t start = 0, end = 0;
    if (!frame_span(id, line, &start, &end)) return;
    DbgText t;
    if (!dbg_text_open(&t, cap)) return dbg_reply_error(id, "alloc failed");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    for (int64_t f = start; f <= end; ++f) {
        const char* error = nullptr;
        // The reason a frame is not held is dropped here: the entry writer only sees null and
        // writes its own placeholder, so one missing frame does not fail the whole request.
        entry(&t, f > start ? "," : "", f, held_frame(f, &error));
    }
    dbg_text_close(&t, "]}");
}

// The caps go with the 200-frame limit in frame_span: 51456 bytes leave about 257 for each frame
// and 64256 about 321. Raising the limit or adding fields to an entry means checking these sizes
// again.
void cmd_frame_range(int id, const char* line) { frame_list(id, line, "frames", 51456, range_entry); }
void cmd_frame_timeseries(int id, const char* line) { frame_list(id, line, "ts", 64256, series_entry); }

// Walks the held window from oldest to newest and answers with the first record whose verify_pass
// is 0. Without a record buffer the loop does not run, and the reply is the same "no failures
// found" as for a history without failures.
void cmd_first_failure(int id, const char*)
{
    const DbgFrameHistory& h = dbg_frame_history;
    const uint64_t k = h.write_count;
    for (uint64_t f = k > k_frame_history_slots ? k - k_frame_history_slots : 0; h.records && f < k; ++f) {
        const DbgFrameRecord& r = h.records[f % k_frame_history_slots];
        // The number check skips slots that do not hold frame f, as in held_frame, so the verdict
        // of a different frame is not reported under this one.
        if (r.frame == uint32_t(f) && r.verify_pass == 0) {
            dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r.frame, r.diff_count);
            return;
        }
    }
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Reads bytes back from the RAM windows stored with a frame, not from live memory. The window
// addresses come from the record itself, so changing a slot with set_snapshot does not alter which
// addresses an already recorded frame is searched by.
void cmd_read_frame_ram(int id, const char* line)
{
    int64_t frame = -1;
    if (!dbg_json_number(line, "frame", &frame) || frame < 0) return dbg_reply_error(id, "missing frame");
    if (!dbg_frame_history.records) return dbg_reply_error(id, "ring buffer not allocated");
    if (!dbg_json_has(line, "addr")) return dbg_reply_error(id, "missing addr");
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    const int32_t len = dbg_clamp_count(dbg_json_i32(line, "len", 1), k_frame_snapshot_bytes);
    const uint64_t k = dbg_frame_history.write_count;
    // The same window test as in held_frame, written without the subtraction while the ring has
    // not filled, since k minus the slot count would wrap around below zero.
    if (uint64_t(frame) >= k || (k > k_frame_history_slots && uint64_t(frame) < k - k_frame_history_slots))
        return dbg_reply_error(id, "frame not in buffer");
    const DbgFrameRecord& r = dbg_frame_history.records[uint64_t(frame) % k_frame_history_slots];
    for (int w = 0; w < k_frame_snapshots; ++w) {
        const uint32_t a = r.snapshot_addr[w];
        // The whole request has to lie inside one window; a range running across two windows is
        // refused even if they adjoin. Address 0 marks an unused slot. The sums are 64-bit so that
        // an address near the top of the 32-bit range cannot wrap and appear to fit. For a window
        // at a, a request at a + 4 for 16 bytes needs the window to be at least 20 bytes long.
        if (a == 0 || addr < a || uint64_t(addr) + uint64_t(len) > uint64_t(a) + k_frame_snapshot_bytes) continue;
        // Two hex digits for each byte of a full window, plus the terminator. The window test
        // above keeps len within that size.
        char hex[2 * k_frame_snapshot_bytes + 1];
        dbg_hex_text(hex, r.snapshot[w] + (addr - a), size_t(len), false);
        dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                         int(frame), addr, len, hex);
        return;
    }
    dbg_reply_error(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int id, const char* line)
{
    int64_t slot = -1;
    if (!dbg_json_number(line, "slot", &slot) || slot < 0 || slot >= k_frame_snapshots)
        return dbg_reply_error(id, "invalid slot (0-3)");
    if (!dbg_json_has(line, "addr")) return dbg_reply_error(id, "missing addr");
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    dbg_snapshots.addr[slot] = addr;
    // Address 0 switches the slot off, which is why read_frame_ram can treat a stored address of 0
    // as no window.
    dbg_snapshots.enabled[slot] = addr != 0 ? 1 : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, int(slot), addr);
}

// The reply spells out four slots by hand, and the error text in cmd_set_snapshot names 0-3. Both
// have to be changed together with k_frame_snapshots.
void cmd_get_snapshots(int id, const char*)
{
    const DbgSnapshotSlots& s = dbg_snapshots;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
                     "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},"
                     "{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
                     id, s.addr[0], int(s.enabled[0]), s.addr[1], int(s.enabled[1]), s.addr[2], int(s.enabled[2]),
                     s.addr[3], int(s.enabled[3]));
}

// ---- screenshots ----

// The file a screenshot command writes: the "path" field (or the default) in the run's output
// folder. name receives the text for the reply (escaped). False (having answered) when the
// field is refused.
bool shot_path(int id, const char* line, const char* fallback, char* path, size_t size, char* name, size_t name_size)
{
    char given[512];
    if (!dbg_json_field(line, "path", given, sizeof given)) {
        // A null fallback makes the path field compulsory, which the display-ring and overlay
        // commands use.
        if (!fallback) {
            dbg_reply_error(id, "need path");
            return false;
        }
        std::snprintf(given, sizeof given, "%s", fallback);
    }
    // dbg_output_path fills path on success and returns the refusal text otherwise. Screenshot
    // commands call this before they render or allocate, so a refused name costs no work.
    if (const char* refused = dbg_output_path(given, path, size)) {
        dbg_reply_error(id, refused);
        return false;
    }
    // The reply repeats the name as the client gave it, or the default, and not the full path the
    // file is written to.
    dbg_json_escape(given, name, name_size);
    return true;
}

// 0x00RRGGBB pixels to packed RGB bytes.
void argb_to_rgb(const uint32_t* px, uint64_t n, uint8_t* rgb)
{
    // The top byte is ignored: 0x00102030 becomes the bytes 10, 20, 30 in hex. The output needs
    // three bytes for each pixel, and the callers size it so.
    for (uint64_t i = 0; i < n; ++i) {
        rgb[3 * i] = uint8_t(px[i] >> 16);
        rgb[3 * i + 1] = uint8_t(px[i] >> 8);
        rgb[3 * i + 2] = uint8_t(px[i]);
    }
}

// The native picture of the live VRAM under the display area, W x H capped.
uint8_t* native_picture(const DisplayArea& a, uint32_t* w, uint32_t* h)
{
    *w = uint32_t(a.width < k_max_w ? a.width : k_max_w);
    *h = uint32_t(a.height < k_max_h ? a.height : k_max_h);
    // The caller owns the returned buffer and frees it. The area must have a positive width and
    // height, because the sizes above are cast to unsigned: cmd_screenshot_file tests this first
    // and cmd_dump_buffer passes fixed sizes.
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(*w) * *h * 3));
    if (!rgb) return nullptr;
    for (uint32_t y = 0; y < *h; ++y)
        for (uint32_t x = 0; x < *w; ++x) {
            uint8_t* p = rgb + (size_t(y) * *w + x) * 3;
            // x and y count from the corner of the display area, which is passed along, so the
            // loop does not add display_x or display_y itself.
            gpu_display_pixel(&a, int32_t(x), int32_t(y), &p[0], &p[1], &p[2]);
        }
    return rgb;
}

// Saves that picture as a PNG file: null, or the error to answer.
const char* save_native_picture(const DisplayArea& a, const char* path, uint32_t* w, uint32_t* h)
{
    uint8_t* rgb = native_picture(a, w, h);
    if (!rgb) return "alloc failed";
    // The error is kept until the pixels are freed, so success and a failed write release the
    // buffer in the same way.
    const char* error = dbg_publish_png(path, rgb, *w, *h);
    std::free(rgb);
    return error;
}

void cmd_screenshot_file(int id, const char* line)
{
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_screenshot.png", path, sizeof path, name, sizeof name)) return;
    DisplayArea a;
    ws_display_area(&a);
    if (!a.depth24) sync_cpu();
    // Has to come before save_native_picture, which converts the sizes to unsigned without testing
    // them.
    if (a.disabled || a.width <= 0 || a.height <= 0) return dbg_reply_error(id, "display disabled");
    uint32_t w = 0, h = 0;
    if (const char* error = save_native_picture(a, path, &w, &h)) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, name, w, h);
}

void cmd_wide_shot(int id, const char* line)
{
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_wide.png", path, sizeof path, name, sizeof name)) return;
    uint32_t w = 0, h = 0;
    if (const char* error = dbg_capture_wide_png(path, &w, &h)) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, name, int(w), int(h));
}

void cmd_screenshot(int id, const char* line)
{
    // With a wide picture on display the widescreen capture answers instead, using the same
    // request line. A given path is honoured either way, but without one the file is psx_wide.png
    // and not psx_screenshot.png.
    if (renderer_has_wide_display() && ws_native_extra_width() > 0) return cmd_wide_shot(id, line);
    cmd_screenshot_file(id, line);
}

// Tries up to three sources in order: the OpenGL read-back of the displayed picture, the
// renderer's own high-resolution output, and finally the picture at native size. The reply carries
// the scale that was really used, so a client can see that it fell back to 1.
void cmd_screenshot_hires(int id, const char* line)
{
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_screenshot_hires.png", path, sizeof path, name, sizeof name)) return;
    DisplayArea a;
    ws_display_area(&a);
    if (a.disabled || a.width <= 0 || a.height <= 0) return dbg_reply_error(id, "display disabled");
    if (a.depth24) return dbg_reply_error(id, "24bpp scanout (unsupported)");
    int32_t scale = renderer_get_scale();
    if (scale < 1) scale = 1;
    const int32_t w = a.width < k_max_w ? a.width : k_max_w, h = a.height < k_max_h ? a.height : k_max_h;
    // The cast comes first so that the whole product is computed in 64 bits. A 320x240 picture at
    // scale 4 gives 4 * 320 * 4 * 240 = 1228800 pixels, thus 4915200 bytes for px and 3686400 for
    // rgb.
    const uint64_t n = uint64_t(scale) * w * scale * h;
    uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(n) * 4));
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(n) * 3));
    // Either allocation may be the one that failed; free accepts null, so both are released
    // without asking which.
    if (!px || !rgb) {
        std::free(px);
        std::free(rgb);
        return dbg_reply_error(id, "alloc failed");
    }
    bool taken = false;
    if (renderer_kind() == k_renderer_opengl && scale > 1) {
        int32_t got_w = 0, got_h = 0;
        const int32_t got = read_display_hires(a.display_x, a.display_y, w, h, px, int32_t(n), &got_w, &got_h);
        // A read-back of any other size is rejected, because the conversion below assumes rows of
        // exactly scale * w pixels.
        taken = got >= 1 && int64_t(got_w) * got_h == int64_t(n);
    }
    // Skipped when the read-back succeeded. Fewer than n pixels means no complete high-resolution
    // picture, so scale drops to 1 and the native picture is drawn over the same buffer, which is
    // large enough because n is at least w * h.
    if (!taken && renderer_render_display_hires(px, scale * w * 4, a.display_x, a.display_y, w, h) < int64_t(n)) {
        scale = 1;
        if (renderer_render_display(px, w * 4, a.display_x, a.display_y, w, h) < w * h) {
            std::free(px);
            std::free(rgb);
            return dbg_reply_error(id, "no display surface");
        }
    }
    // Computed after the fallback on purpose: scale may have become 1 by now, and the file size,
    // the conversion and the reply all have to agree with what px holds.
    const uint32_t out_w = uint32_t(scale * w), out_h = uint32_t(scale * h);
    argb_to_rgb(px, uint64_t(out_w) * out_h, rgb);
    std::free(px);
    const char* error = dbg_publish_png(path, rgb, out_w, out_h);
    std::free(rgb);
    if (error) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, name, out_w,
                     out_h, scale);
}

void cmd_present_shot(int id, const char* line)
{
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_present_shot.png", path, sizeof path, name, sizeof name)) return;
    // Read before the request is made, so the reply holds the number from before this shot. A
    // client can compare it with what present_shot_seq reports later.
    const int seq = int(host_present_shot_seq());
    if (!host_present_shot_request(path))
        return dbg_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present "
                                   "readback)");
    // "staged" says the request was accepted, not that the file exists. The outcome is asked for
    // separately through present_shot_seq, whose "wrote" field carries the result.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, name, seq);
}

void cmd_present_shot_seq(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, int(host_present_shot_seq()),
                     host_present_shot_result());
}

// The path is still checked first, so a missing or refused one gets its own error; a valid one
// gets the fixed answer below and no file is written.
void cmd_host_osd_shot(int id, const char* line)
{
    char path[4096], name[1024];
    if (!shot_path(id, line, nullptr, path, sizeof path, name, sizeof name)) return;
    // The host overlay draws no text image of its own in this system.
    dbg_reply_error(id, "no host OSD text image");
}

// A display-ring slot holding frame, or null with the error answered.
const DisplayRingEntry* ring_slot(int id, const char* line, int64_t* frame, char* path, size_t size, char* name,
                                  size_t name_size)
{
    if (!dbg_json_number(line, "frame", frame) || *frame < 0) {
        dbg_reply_error(id, "missing frame");
        return nullptr;
    }
    // Tested apart from shot_path so that an absent field is answered with "missing path", while a
    // field that is present but cannot be read gets the "need path" answer there.
    if (!dbg_json_has(line, "path")) {
        dbg_reply_error(id, "missing path");
        return nullptr;
    }
    if (!shot_path(id, line, nullptr, path, size, name, name_size)) return nullptr;
    if (!dbg_display_ring_started()) {
        dbg_reply_error(id, "display ring not started");
        return nullptr;
    }
    // The mask picks the slot as a modulo would, which only holds while k_display_ring_slots is a
    // power of two. With 8 slots, for example, frame 21 would be in slot 5.
    const DisplayRingEntry& e = dbg_display_ring[uint64_t(*frame) & (k_display_ring_slots - 1)];
    // Slot 5 of that example would also serve frames 13 and 29, so the stored number has to match
    // as well as the valid flag.
    if (!e.valid || e.frame != uint32_t(*frame)) {
        dbg_reply_error(id, "frame not in display ring");
        return nullptr;
    }
    return &e;
}

// Rebuilds the picture of a past frame from the VRAM copy and the display area stored in its ring
// entry, so later drawing and display changes do not show in it. The area's own depth decides how
// the pixels are decoded, and the reply reports it as depth24.
void cmd_display_ring_get(int id, const char* line)
{
    int64_t frame = 0;
    char path[4096], name[1024];
    const DisplayRingEntry* e = ring_slot(id, line, &frame, path, sizeof path, name, sizeof name);
    if (!e) return;
    const DisplayArea& a = e->area;
    const uint32_t w = uint32_t(a.width < k_max_w ? a.width : k_max_w), h = uint32_t(a.height < k_max_h ? a.height : k_max_h);
    // The extra byte keeps the size above zero for an area without width or height: malloc(0) may
    // return null, which would be taken for a failed allocation.
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3 + 1));
    if (!rgb) return dbg_reply_error(id, "alloc failed");
    const VramImage* vram = reinterpret_cast<const VramImage*>(e->vram);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgb + (size_t(y) * w + x) * 3;
            display_pixel_rgb(vram, &a, int32_t(x), int32_t(y), &p[0], &p[1], &p[2]);
        }
    const char* error = dbg_publish_png(path, rgb, w, h);
    std::free(rgb);
    if (error) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
                     int(frame), name, w, h, a.depth24 ? 1 : 0);
}

// Writes the entry's VRAM copy as raw bytes, with no conversion and no header. vram_words counts
// 16-bit words, hence half the byte size.
void cmd_display_ring_aux(int id, const char* line)
{
    int64_t frame = 0;
    char path[4096], name[1024];
    const DisplayRingEntry* e = ring_slot(id, line, &frame, path, sizeof path, name, sizeof name);
    if (!e) return;
    if (platform_publish_file(path, e->vram, k_display_snapshot_bytes, nullptr) != 0)
        return dbg_reply_error(id, "cannot open file");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, int(frame), name,
                     k_display_snapshot_bytes / 2);
}

void cmd_display_ring_stats(int id, const char*)
{
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    // With the ring not started the loop does not run, and the reply shows the capacity with 0
    // valid entries and 0 for both frame numbers.
    for (int i = 0; dbg_display_ring_started() && i < k_display_ring_slots; ++i) {
        const DisplayRingEntry& e = dbg_display_ring[i];
        if (!e.valid) continue;
        // The first valid entry sets both bounds, because the initial 0 would otherwise win every
        // comparison for the oldest. Slot order is not frame order once the ring has wrapped, so
        // each entry has to be looked at.
        if (valid == 0 || e.frame < oldest) oldest = e.frame;
        if (valid == 0 || e.frame > newest) newest = e.frame;
        valid++;
    }
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
                     k_display_ring_slots, valid, oldest, newest);
}

// Saves a fixed 512x240 band of VRAM starting at line y, whatever is on display, by handing a
// made-up display area to the same routine as the native screenshot.
void cmd_dump_buffer(int id, const char* line)
{
    const int32_t y = dbg_json_i32(line, "y", 0);
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_buffer.png", path, sizeof path, name, sizeof name)) return;
    sync_cpu();
    DisplayArea a;
    // Clearing the area first leaves disabled and depth24 at 0, along with the other fields not
    // set below, so the band is not treated as 24-bit.
    std::memset(&a, 0, sizeof a);
    a.display_x = 0;
    a.display_y = y;
    a.width = 512;
    a.height = 240;
    a.frame_height = 240;
    uint32_t w = 0, h = 0;
    if (const char* error = save_native_picture(a, path, &w, &h)) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, name, y);
}

void cmd_wide_full(int id, const char* line)
{
    const int32_t base_x = dbg_json_i32(line, "base_x", 0);
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_wide_full.png", path, sizeof path, name, sizeof name)) return;
    sync_cpu();
    uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(k_wide_full_pixels) * 4));
    if (!px) return dbg_reply_error(id, "alloc failed");
    uint32_t w = 0, h = 0;
    // Both tests are needed before the next allocation: a dump may fail outright, or report a
    // surface with no pixels, for which malloc(0) and an empty image would follow.
    if (renderer_wide_dump_full(px, int32_t(k_wide_full_pixels), &w, &h, base_x) <= 0 || uint64_t(w) * h == 0) {
        std::free(px);
        return dbg_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
    if (!rgb) {
        std::free(px);
        return dbg_reply_error(id, "alloc failed");
    }
    argb_to_rgb(px, uint64_t(w) * h, rgb);
    std::free(px);
    const char* error = dbg_publish_png(path, rgb, w, h);
    std::free(rgb);
    if (error) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, name, int(w), int(h));
}

// Dumps the widened surface from its top, then cuts out the rows on display. Unlike wide_full it
// sizes its buffer from the current picture, and base_x defaults to the column being displayed.
void cmd_screenshot_wide_hires(int id, const char* line)
{
    DisplayArea a;
    ws_display_area(&a);
    const int32_t base_x = dbg_json_i32(line, "base_x", a.display_x);
    char path[4096], name[1024];
    if (!shot_path(id, line, "psx_screenshot_wide_hires.png", path, sizeof path, name, sizeof name)) return;
    if (a.disabled || a.height <= 0) return dbg_reply_error(id, "display disabled");
    int32_t scale = renderer_get_scale();
    if (scale < 1) scale = 1;
    // Room for the widened surface down to the picture's last line at the internal scale.
    uint64_t pixels = uint64_t(scale) * uint64_t(scale) * uint64_t(ws_frame_width() > 0 ? ws_frame_width() : 0) *
                      uint64_t(a.display_y > 0 ? a.display_y + a.height : a.height);
    // A frame width of 0 or less counts as 0 above and would give an empty buffer. One pixel keeps
    // the allocation valid and leaves it to the dump to report that there is no wide surface.
    if (pixels == 0) pixels = 1;
    // The limit bounds the buffer at 256 MiB and keeps the pixel count within the int32_t passed
    // to the dump.
    if (pixels > k_wide_hires_max_pixels) pixels = k_wide_hires_max_pixels;
    uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(pixels) * 4));
    if (!px) return dbg_reply_error(id, "alloc failed");
    uint32_t sw = 0, sh = 0;
    if (renderer_wide_dump_full(px, int32_t(pixels), &sw, &sh, base_x) <= 0 || uint64_t(sw) * sh == 0) {
        std::free(px);
        return dbg_reply_error(id, "no wide surface (native-wide not engaged?)");
    }
    // First row of the displayed picture in the scaled surface. A negative display_y counts as 0,
    // matching the way the buffer was sized.
    const int64_t top = a.display_y > 0 ? int64_t(scale) * a.display_y : 0;
    int64_t band = int64_t(scale) * a.height;
    // Trims the band to the rows that exist. At scale 2 with display_y 16, height 240 and a
    // surface of 480 rows, top is 32 and the band falls from 480 to 448. If top is at or below the
    // surface's end, the result is zero or negative and is refused next.
    if (top + band > int64_t(sh)) band = int64_t(sh) - top;
    if (band <= 0) {
        std::free(px);
        return dbg_reply_error(id, "display band outside the surface");
    }
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(sw) * size_t(band) * 3));
    if (!rgb) {
        std::free(px);
        return dbg_reply_error(id, "alloc failed");
    }
    // Skips top whole rows of sw pixels. Rows in px are sw wide, the width the dump reported, and
    // not a width derived from the display area.
    argb_to_rgb(px + size_t(top) * sw, uint64_t(sw) * uint64_t(band), rgb);
    std::free(px);
    const char* error = dbg_publish_png(path, rgb, sw, uint32_t(band));
    std::free(rgb);
    if (error) return dbg_reply_error(id, error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, name, int(sw),
                     int(band), scale);
}

// ---- video configuration, texture pack, dynamic resolution ----

const char* backend_name(int32_t kind)
{
    // Any kind other than OpenGL and Vulkan is reported as "software", so a new renderer kind
    // needs its own case here.
    return kind == k_renderer_opengl ? "opengl" : kind == k_renderer_vulkan ? "vulkan" : "software";
}

// Gathers figures from the dynamic-resolution link, the OpenGL renderer, the host window and the
// display area into one reply. Sources that are not linked leave their zeros, so the reply has the
// same fields under each backend. internal_lines is the display height times the scale, 960 for
// 240 lines at scale 4.
void cmd_video_info(int id, const char*)
{
    int dyn_on = 0, dyn_level = 0, dyn_floor = 0, dyn_ceiling = 0;
    if (debug_host_links.dynres_info_get) debug_host_links.dynres_info_get(&dyn_on, &dyn_level, &dyn_floor, &dyn_ceiling);
    GlScaleInfo s;
    // Zeroed before the call, so fields that scale_info does not fill are reported as 0 and not as
    // stack contents. alloc_scale is taken from it only when the call returned non-zero.
    std::memset(&s, 0, sizeof s);
    const int32_t gl = scale_info(&s);
    int req_lines = 0, native_lines = 0, req_scale = 0, match_display = 0, win_w = 0, win_h = 0, draw_w = 0, draw_h = 0;
    if (debug_host_links.video_info_get)
        debug_host_links.video_info_get(&req_lines, &native_lines, &req_scale, &match_display, &win_w, &win_h, &draw_w,
                                         &draw_h);
    DisplayArea a;
    ws_display_area(&a);
    const int32_t scale = renderer_get_scale();
    const int32_t kind = renderer_kind();
    DbgText t;
    if (!dbg_text_open(&t, 4096)) return dbg_reply_error(id, "oom");
    dbg_text_printf(
        &t,
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
        "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
        "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
        "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dyn_on, dyn_level, dyn_floor, gl ? s.dynres_ceiling : 0, backend_name(kind), req_lines, native_lines,
        req_scale, scale, renderer_get_texture_filter(), uint32_t((scale > 1 ? scale : 1) * a.height), gl, s.gl_max_dim,
        s.gl_max_scale, 0, s.gl_clamp_reason, s.gl_alloc_retries, s.gl_budget_mib, s.fbo_w, s.fbo_h,
        draw_w > win_w ? 1 : 0, win_w, win_h, draw_w, draw_h, uint32_t(a.display_x), uint32_t(a.display_y),
        uint32_t(a.width), uint32_t(a.height), s.hr_scale, s.windowed, s.hires_window_x, s.hires_window_w,
        s.hires_fbo_w, s.hires_fbo_h, s.hires_window_grows, s.hires_window_tiles, s.hires_window_mib);
    dbg_text_reply(&t);
}

// The render thread's counters, acquire history and present-thread figures.
void cmd_render_thread(int id, const char*)
{
    char members[4096];
    const int n = render_thread_stats_json(members, int(sizeof members));
    DbgText t;
    // Slightly larger than members, leaving room for the id and ok fields that are wrapped around
    // it.
    if (!dbg_text_open(&t, 4200)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,%s}", id,
                    n > 0 && n < int(sizeof members) ? members : "\"active\":0");
    dbg_text_reply(&t);
}

// hd_textures: the texture-pack session's report; "replacements" opens the pack again with that
// switch, "dump" switches dumping on the open pack, "reload" reloads it.
void cmd_hd_textures(int id, const char* line)
{
    // -1 means leave as it is, which is why it is the default for both switches: 0 has to stay
    // available as off. A request without any of the three fields changes nothing and only
    // reports.
    const int32_t replacements = dbg_json_i32(line, "replacements", -1), dump = dbg_json_i32(line, "dump", -1);
    const int32_t reload = dbg_json_i32(line, "reload", 0);
    HdDiag d;
    // Taken before any change, because opening a pack needs the current folder and dump state from
    // it.
    hd_diag(&d);
    if (replacements != -1 || dump != -1 || reload != 0) {
        // Checked before anything is touched, so a bad value for one switch does not leave the
        // other applied.
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return dbg_reply_error(id, "replacements and dump must be 0 or 1");
        char error[512] = "";
        if (replacements != -1) {
            // The session's folder, else the one start-up opens (PS1_LUMIVAR_HD_TEXTURE_ROOT).
            const char* env = platform_env_get("PS1_LUMIVAR_HD_TEXTURE_ROOT");
            const std::string root = d.root[0] ? d.root : env ? env : "";
            if (root.empty()) return dbg_reply_error(id, "no texture pack is configured; enable the mod and click Play");
            // Replacements are set by opening the pack anew, so the dump switch has to be handed
            // over too: the requested one, or the current one when none was given. In this branch
            // reload has no further effect, since the pack has just been opened.
            if (!hd_open_pack(root.c_str(), replacements != 0, dump == -1 ? d.dump != 0 : dump != 0, error, sizeof error))
                return dbg_reply_error(id, error);
        } else {
            if (!d.root[0]) return dbg_reply_error(id, "no texture pack is configured; enable the mod and click Play");
            // The dump switch is applied before the reload. If the reload then fails, the error is
            // answered but the new dump setting has already been made.
            if (dump != -1) hd_set_dump(dump);
            if (reload != 0 && !hd_reload_pack(error, sizeof error)) return dbg_reply_error(id, error);
        }
        // Read again so that the reply shows the state after the change and not the one from
        // before.
        hd_diag(&d);
    }
    const int32_t kind = renderer_kind();
    char root_text[8192], diag_text[8192];
    dbg_json_escape(d.root, root_text, sizeof root_text);
    dbg_json_escape(d.diagnostic, diag_text, sizeof diag_text);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
                     "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,"
                     "\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,"
                     "\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,\"composition_hits\":%llu,"
                     "\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,"
                     "\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
                     id, root_text, dbg_bool(d.active != 0), dbg_bool(d.replacements != 0), dbg_bool(d.dump != 0), d.format,
                     backend_name(kind), dbg_bool(kind == k_renderer_opengl), ull(d.replacement_count),
                     ull(d.draw_queries), ull(d.matched_draws), ull(d.ready_draws), ull(d.applied_draws),
                     ull(d.dumped_textures), ull(d.pending_dump_sources), ull(d.composition_hits),
                     ull(d.composition_builds), ull(d.composition_pixels), ull(d.gl_uploads), ull(d.gl_evictions),
                     ull(d.decoded_images), ull(d.decode_evictions), ull(d.decoded_bytes), diag_text);
}

void cmd_dynres(int id, const char*)
{
    char fragment[2048];
    // The fragment holds the members of an object without its braces. With no link, or no text
    // from it, it is emptied and the reply falls back to "enabled":0, so the JSON stays well
    // formed.
    if (!debug_host_links.dynres_json || debug_host_links.dynres_json(fragment, sizeof fragment) <= 0) fragment[0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}", id, fragment[0] ? fragment : "\"enabled\":0");
}

void cmd_dynres_force(int id, const char* line)
{
    int64_t scale = -1;
    if (!dbg_json_number(line, "scale", &scale) || scale < 0) return dbg_reply_error(id, "need scale (0 releases)");
    // Without the link the level is -1, the same value range that signals a refusal, so both cases
    // give one error. Scale 0 is passed on as the release of a forced level and is answered with
    // forced 0.
    const int level = debug_host_links.dynres_force ? debug_host_links.dynres_force(int(scale)) : -1;
    if (level < 0) return dbg_reply_error(id, "dynamic resolution is not on");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// FNV-1a (64-bit values) over the whole 1x VRAM, low byte then high byte of each pixel.
uint64_t vram_hash()
{
    uint64_t h = 0x14650FB0739D0383ull;
    // Covers 1024 * 512 pixels with two hash steps each, and the order of the pixels matters. The
    // multiplication wraps in 64 bits by design, and the result is only compared with other
    // results of this function.
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            h = (h ^ (p & 0xFF)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

// Steps the internal scale through the comma-separated levels in seq and checks that VRAM at 1x
// hashes the same after each one, then goes back to the starting level and checks once more. A seq
// of "2,4,1" gives three entries in steps, but mismatches can reach 4 because the return is
// counted as well.
void cmd_dynres_check(int id, const char* line)
{
    char seq[256];
    if (!dbg_json_field(line, "seq", seq, sizeof seq)) return dbg_reply_error(id, "need seq");
    DynresStatus st;
    dynres_get_status(&st);
    if (st.ceiling <= 1) return dbg_reply_error(id, "runtime scale steps are not available");
    const int level0 = st.level;
    // sync_cpu comes before the baseline hash and before every later one, so all the hashes are
    // taken under the same condition. Leaving one out could show a difference that the level
    // change did not cause.
    sync_cpu();
    const uint64_t h0 = vram_hash();
    char steps[4096];
    size_t at = 0;
    steps[at++] = '[';
    int mismatches = 0, n = 0;
    // Stops at the end of the list or when fewer than about 160 bytes are left for the next entry,
    // so a long seq is cut short. Each comma is overwritten to end its piece. An empty piece
    // between two commas reads as level 0, while a trailing comma adds no step.
    for (char* piece = seq; piece && *piece && at < 3936;) {
        char* comma = std::strchr(piece, ',');
        if (comma) *comma = '\0';
        const int to = std::atoi(piece);
        const bool ok = dynres_set_level(to);
        dynres_get_status(&st);
        sync_cpu();
        const uint64_t h = vram_hash();
        if (h != h0) mismatches++;
        // snprintf returns the length it wanted to write, which can exceed the space left. The
        // clamp below pulls at back so that the closing bracket and the terminator still fit in
        // steps.
        at += size_t(std::snprintf(steps + at, sizeof steps - at,
                                   "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}", n++ ? "," : "",
                                   to, ok ? 1 : 0, st.level, h == h0 ? 1 : 0, st.last_ms, st.rects));
        if (at >= sizeof steps - 2) at = sizeof steps - 2;
        piece = comma ? comma + 1 : nullptr;
    }
    steps[at++] = ']';
    steps[at] = '\0';
    // Puts the level back before the last hash, so the session goes on at the scale it had when
    // the command came in.
    dynres_set_level(level0);
    sync_cpu();
    if (vram_hash() != h0) mismatches++;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}", id,
                     ull(h0), mismatches, level0, steps);
}

} // namespace

// Connects command names to their handlers, each with a kind and, for hd_textures, a condition
// text listing the same three tests that cmd_hd_textures uses to decide whether it changes
// anything; the two belong together. The row with the null name marks the end and has to stay
// last.
const DebugCommand dbg_cmds_frames[] = {
    {"history", cmd_history, k_dbg_reads},
    {"get_frame", cmd_get_frame, k_dbg_reads},
    {"frame_range", cmd_frame_range, k_dbg_reads},
    {"frame_timeseries", cmd_frame_timeseries, k_dbg_reads},
    {"first_failure", cmd_first_failure, k_dbg_reads},
    {"read_frame_ram", cmd_read_frame_ram, k_dbg_reads},
    {"set_snapshot", cmd_set_snapshot, k_dbg_reads},
    {"get_snapshots", cmd_get_snapshots, k_dbg_reads},
    {"screenshot", cmd_screenshot, k_dbg_writes_files},
    {"screenshot_file", cmd_screenshot_file, k_dbg_writes_files},
    {"screenshot_hires", cmd_screenshot_hires, k_dbg_writes_files},
    {"present_shot", cmd_present_shot, k_dbg_writes_files},
    {"present_shot_seq", cmd_present_shot_seq, k_dbg_reads},
    {"host_osd_shot", cmd_host_osd_shot, k_dbg_writes_files},
    {"display_ring_get", cmd_display_ring_get, k_dbg_writes_files},
    {"display_ring_aux", cmd_display_ring_aux, k_dbg_writes_files},
    {"display_ring_stats", cmd_display_ring_stats, k_dbg_reads},
    {"dump_buffer", cmd_dump_buffer, k_dbg_writes_files},
    {"wide_full", cmd_wide_full, k_dbg_writes_files},
    {"video_info", cmd_video_info, k_dbg_reads},
    {"render_thread", cmd_render_thread, k_dbg_reads},
    {"hd_textures", cmd_hd_textures, k_dbg_controls, "replacements!=-1,dump!=-1,reload!=0"},
    {"dynres", cmd_dynres, k_dbg_reads},
    {"dynres_force", cmd_dynres_force, k_dbg_controls},
    {"dynres_check", cmd_dynres_check, k_dbg_controls},
    {"screenshot_wide_hires", cmd_screenshot_wide_hires, k_dbg_writes_files},
    {"wide_shot", cmd_wide_shot, k_dbg_writes_files},
    {nullptr, nullptr, k_dbg_reads},
};
