// Render-thread mode of the OpenGL renderer, the render thread's side: the executor that
// replays each ring record on the GL back functions, with the producer's HUD classification
// exposed for exactly that record.
#include <cstring>

#include "present/dynres.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

// Holds the hints of the record being executed. Code that reads them must look at valid first,
// since the other fields keep their old values once it is cleared.
GlHints g_gl_hints = {};

namespace {

// Cursor over a record's payload. Copying through memcpy allows any alignment, and there is no
// length check, so a case may read only what its record carries.
struct Reader {
    const uint8_t* at;
    int32_t i()
    {
        int32_t v;
        std::memcpy(&v, at, 4);
        at += 4;
        return v;
    }
    float f()
    {
        float v;
        std::memcpy(&v, at, 4);
        at += 4;
        return v;
    }
};

// Works in two stages: records with floats, doubles, trailing data or a payload passed on whole
// are handled and return first; the rest are plain 32-bit words unpacked into one array.
void dispatch(const RingRecordHeader* h, const uint8_t* payload)
{
    Reader r{payload};
    switch (h->opcode) {
    case k_op_set_vertex_w:
    case k_op_set_vertex_depth: {
        const int32_t e = r.i();
        // Separate declarators are read strictly left to right. Calling r.f() inside the argument
        // list would leave the order unspecified and could swap the values.
        const float z0 = r.f(), z1 = r.f(), z2 = r.f();
        if (h->opcode == k_op_set_vertex_w) gl_back_set_vertex_w(e, z0, z1, z2);
        else gl_back_set_vertex_depth(e, z0, z1, z2);
        return;
    }
    case k_op_projected_oversize: {
        double precise[3][8];  // a private, aligned copy of the producer's record
        std::memcpy(precise, payload, sizeof precise);
        int32_t v[6];
        // The six integers follow the 3 * 8 doubles, at byte 192 of the payload.
        std::memcpy(v, payload + sizeof precise, sizeof v);
        projected_oversize(precise, v[0], v[1], v[2], v[3], v[4], v[5]);
        return;
    }
    case k_op_upload: {
        const int32_t x = r.i(), y = r.i(), w = r.i(), hh = r.i();
        // The 16-bit pixels start right after the four integers, at byte 16, and are handed over
        // in place without a copy here.
        gl_back_upload(x, y, w, hh, reinterpret_cast<const uint16_t*>(r.at));
        return;
    }
    case k_op_present_oversize:
    case k_op_present_oversize_wide:
        // The payload goes on undecoded, with the opcode telling the wide form from the ordinary
        // one.
        if (glrt_framegen_on()) glrt_framegen_present_record(int32_t(h->opcode), payload, h->payload_bytes);
        else glrt_present_record_plain(int32_t(h->opcode), payload, h->payload_bytes);
        return;
    default: break;
    }
    // Nineteen is the largest argument count below, that of the shaded textured triangle. Only the
    // first words entries are filled and the rest stay uninitialised, so a record must carry every
    // argument its case reads.
    int32_t a[19];
    const int words = int(h->payload_bytes / 4) < 19 ? int(h->payload_bytes / 4) : 19;
    for (int i = 0; i < words; ++i) a[i] = r.i();
    switch (h->opcode) {
    case k_op_set_semi_transparency: gl_back_set_semi_transparency(a[0], a[1]); break;
    case k_op_set_mask_bits: gl_back_set_mask_bits(a[0], a[1]); break;
    case k_op_set_texture_window: gl_back_set_texture_window(uint32_t(a[0])); break;
    case k_op_set_modulation_color: gl_back_set_modulation_color(a[0], a[1], a[2], a[3]); break;
    case k_op_set_vertex_subpixel: gl_back_set_vertex_subpixel(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
    case k_op_fill: gl_back_fill(a[0], a[1], a[2], a[3], a[4]); break;
    case k_op_copy: gl_back_copy(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case k_op_draw_flat_triangle: gl_back_draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
    case k_op_draw_shaded_triangle:
        gl_back_draw_shaded_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        break;
    case k_op_draw_textured_triangle:
        gl_back_draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                       a[13], a[14]);
        break;
    case k_op_draw_shaded_textured_triangle:
        gl_back_draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                              a[12], a[13], a[14], a[15], a[16], a[17], a[18]);
        break;
    case k_op_draw_rect: gl_back_draw_rect(a[0], a[1], a[2], a[3], a[4]); break;
    case k_op_draw_textured_rect:
        gl_back_draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        break;
    case k_op_draw_textured_rect_scaled:
        gl_back_draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
        break;
    case k_op_draw_line: gl_back_draw_line(a[0], a[1], a[2], a[3], a[4]); break;
    case k_op_draw_shaded_line: gl_back_draw_shaded_line(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    // Only the low 16 bits are kept: 0x12345678 becomes 0x5678.
    case k_op_poke: gl_back_poke(a[0], a[1], uint16_t(a[2])); break;
    case k_op_set_draw_area: gl_back_set_draw_area(a[0], a[1], a[2], a[3]); break;
    case k_op_set_draw_offset: gl_back_set_draw_offset(a[0], a[1]); break;
    case k_op_wide_configure: gl_back_wide_configure(a[0], a[1]); break;
    case k_op_wide_set_params: gl_back_wide_set_params(a[0], a[1], a[2], a[3]); break;
    case k_op_wide_select: gl_back_wide_select(a[0]); break;
    case k_op_wide_release: gl_back_wide_release(); break;
    case k_op_wide_clear: gl_back_wide_clear(a[0], a[1], a[2], a[3]); break;
    case k_op_wide_fill_sides: gl_back_wide_fill_sides(a[0], a[1], a[2], a[3], a[4]); break;
    case k_op_set_dither: gl_back_set_dither(a[0] != 0); break;
    case k_op_count_wide_triangle: gl_count_wide_triangle(a[0]); break;
    case k_op_set_present_hold: set_present_hold(a[0]); break;
    case k_op_sync_display_state:
        // These callees receive the array itself, so the length is tested before they run; a
        // shorter record is ignored.
        if (words >= 3) {
            gl_note_engine_display(a);
            framegen_note_display_state(a);
        }
        break;
    case k_op_dynres_set_level:
        // One level followed by five values, a[1] to a[5], makes the six words required.
        if (words >= 6) dynres_replay_level(a[0], a + 1);
        break;
    case k_op_texture_dump_event:
        if (words >= 7) gl_back_texture_dump_event(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        break;
    default: break;  // 35, 37, 38 and anything unknown: nothing here
    }
}

} // namespace

// Unpacks the flags stored in a record header. The class sits in bits 2 and 3 and ranges from 0 to
// 3: flags of 0x8 give class 2.
void gl_hints_set(uint16_t flags)
{
    g_gl_hints.valid = flags & k_hint_present ? 1 : 0;
    g_gl_hints.tagged_hud = flags & k_hint_tagged_hud ? 1 : 0;
    g_gl_hints.hud_class = (flags >> 2) & 3;
}

// Ring callback for one record; the context pointer is not used. The hints are set first so that
// both the frame generation recording and the replay see them.
void glrt_execute_record(void*, const RingRecordHeader* h, const uint8_t* payload)
{
    gl_hints_set(h->flags);
    // Timer marks and flushes are handled before the frame timer is opened, so neither opens a new
    // frame nor reaches the display list.
    if (h->opcode == k_op_frame_timer_mark) {
        glrt_timer_close_frame();
        return;
    }
    if (h->opcode == k_op_frame_flush) {
        // Hands the commands issued so far to the driver without waiting for them to finish.
        glFlush();
        return;
    }
    glrt_timer_open_frame();
    // While frame generation is on, the drawing also goes into the open display list (and a
    // sample record only there).
    glrt_framegen_record(h, payload);
    dispatch(h, payload);
    // The classification belongs to this record alone.
    g_gl_hints.valid = 0;
}
