// The back table's VRAM slots (fill, copy, poke, upload and the readers): they keep the CPU
// image, the hr surface (colour, mask bit in alpha and in stencil bit 0) and the raw 1x texture
// in step, and refuse writes outside an open render pass.
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_texture_links.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

struct PassState {
    bool open;
    int32_t x, y, w, h;
    uint64_t refused;    // run-wide, never reset
};
PassState g_pass = {};

int32_t mini(int32_t a, int32_t b) { return a < b ? a : b; }

// The software operation under the dual-raster rule: HD texture mode makes the software
// rasteriser the authority for as long as it runs.
int32_t sw_auth_enter()
{
    const int32_t saved = sw_cpu_auth();
    if (gl_hd_texture_mode()) sw_set_cpu_auth(1);
    return saved;
}

// One piece of a copy, in native pixels: `src` and `dst` columns or rows of the same length,
// and the offset of the piece within the copied block.
struct Span {
    int32_t start, length, offset;
};
// Splits [start, start + length) of an axis of `size` at the wrap point; returns the spans.
int32_t split_axis(int32_t start, int32_t length, int32_t size, Span out[2])
{
    const int32_t first = mini(length, size - start);
    out[0] = Span{start, first, 0};
    if (first == length) return 1;
    out[1] = Span{0, length - first, first};
    return 2;
}

// Step 6 of a copy for one destination piece: two passes of the copy program over the scratch,
// first the texels without the mask bit, then those with it, with the stencil rules of
// set_mask and check_mask.
void draw_copy_piece(const Span& cols, const Span& rows, int32_t scale)
{
    const int32_t s = scale;
    glScissor(cols.start * s, rows.start * s, cols.length * s, rows.length * s);
    glUniform2i(g_gl.prog.copy_u.src_off, (cols.offset - cols.start) * s, (rows.offset - rows.start) * s);
    const float x0 = float(cols.start), y0 = float(rows.start);
    const float x1 = float(cols.start + cols.length), y1 = float(rows.start + rows.length);
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    // Pass 1: source texels without the mask bit; the destination's bit becomes set_mask.
    glUniform1i(g_gl.prog.copy_u.stp_pass, 1);
    gl_apply_mask_stencil(g_gld.set_mask, g_gld.check_mask);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Pass 2: source texels with the mask bit; the destination's bit becomes 1.
    glUniform1i(g_gl.prog.copy_u.stp_pass, 2);
    gl_apply_mask_stencil(1, g_gld.check_mask);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void end_surface_drawing()
{
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDisable(GL_SCISSOR_TEST);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The window holding all of [x0, x1), or null.
const GlWindow* window_holding(int32_t x0, int32_t x1)
{
    for (int32_t i = 0; i < g_windows.count; ++i)
        if (g_windows.w[i].x0 <= x0 && g_windows.w[i].x1 >= x1) return &g_windows.w[i];
    return nullptr;
}

// The high-resolution windows follow a copy piece: a source held whole by one window is copied
// at full resolution when no mask rule applies; otherwise the 1x result is scaled up into them.
void copy_into_windows(const Span* src_cols, int32_t nsc, const Span* src_rows, int32_t nsr, const Span& cols,
                       const Span& rows)
{
    if (!g_gl.hires_window_mode || g_windows.count == 0) return;
    gl_flush_window_queue();
    const int32_t s = g_gl.internal_scale, ss = g_gl.surface_scale;
    // The source of this destination piece: the source span with the same offsets.
    int32_t sx0 = -1, sy0 = -1;
    for (int32_t j = 0; j < nsc; ++j)
        if (cols.offset >= src_cols[j].offset && cols.offset < src_cols[j].offset + src_cols[j].length)
            sx0 = src_cols[j].start + cols.offset - src_cols[j].offset;
    for (int32_t i = 0; i < nsr; ++i)
        if (rows.offset >= src_rows[i].offset && rows.offset < src_rows[i].offset + src_rows[i].length)
            sy0 = src_rows[i].start + rows.offset - src_rows[i].offset;
    const bool plain = !g_gld.check_mask && !g_gld.set_mask && sx0 >= 0 && sy0 >= 0 &&
                       sx0 + cols.length <= k_gl_vram_w && sy0 + rows.length <= k_gl_vram_h;
    const GlWindow* src = plain ? window_holding(sx0, sx0 + cols.length) : nullptr;
    if (src) {
        if (!gl_grow_scratch(&g_gl.hires_copy_scratch, cols.length * s, rows.length * s, "high-resolution copy scratch"))
            src = nullptr;
        else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, src->fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.hires_copy_scratch.fbo);
            glBlitFramebuffer((sx0 - src->x0) * s, sy0 * s, (sx0 - src->x0 + cols.length) * s, (sy0 + rows.length) * s,
                              0, 0, cols.length * s, rows.length * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    for (int32_t i = 0; i < g_windows.count; ++i) {
        const GlWindow& win = g_windows.w[i];
        const int32_t a = cols.start > win.x0 ? cols.start : win.x0;
        const int32_t b = cols.start + cols.length < win.x1 ? cols.start + cols.length : win.x1;
        if (b <= a) continue;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, win.fbo);
        if (src) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hires_copy_scratch.fbo);
            glBlitFramebuffer((a - cols.start) * s, 0, (b - cols.start) * s, rows.length * s, (a - win.x0) * s,
                              rows.start * s, (b - win.x0) * s, (rows.start + rows.length) * s, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        } else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
            glBlitFramebuffer(a * ss, rows.start * ss, b * ss, (rows.start + rows.length) * ss, (a - win.x0) * s,
                              rows.start * s, (b - win.x0) * s, (rows.start + rows.length) * s,
                              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
        }
        const int32_t pw = (win.x1 - win.x0) * s;
        if (src) gl_stencil_from_mask(win.fbo, pw, k_gl_vram_h * s, (a - win.x0) * s, rows.start * s, (b - a) * s,
                                      rows.length * s);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

// ---- render passes ----

void gl_pass_set(int32_t open, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Opening starts an empty journal for the new rectangle.
    if (open) gl_pass_journal_open(x, y, w, h);
    g_pass.open = open != 0;
    g_pass.x = x;
    g_pass.y = y;
    g_pass.w = w;
    g_pass.h = h;
}

bool gl_pass_open() { return g_pass.open; }
uint64_t gl_pass_refused_writes() { return g_pass.refused; }

int32_t gl_pass_admit_write(const char* kind, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!g_pass.open) return 0;
    if (!gl_clip_rect(&x, &y, &w, &h, k_gl_vram_w, k_gl_vram_h)) return 0;
    if (x >= g_pass.x && y >= g_pass.y && x + w <= g_pass.x + g_pass.w && y + h <= g_pass.y + g_pass.h) return 0;
    // A write outside the pass rectangle is saved in the pass journal first; when the journal
    // cannot take it the write is refused, leaving every copy of VRAM unchanged.
    if (gl_pass_journal_write(x, y, w, h) == 0) return 0;
    if (g_pass.refused < 8)
        std::fprintf(stderr, "korvinale: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", kind, x, y, w, h,
                     g_pass.x, g_pass.y, g_pass.w, g_pass.h);
    ++g_pass.refused;
    return 1;
}

// ---- clears and fills ----

void gl_vram_colour(int32_t c15, float* r, float* g, float* b)
{
    const bool accurate = gl_renderer_options()->accurate_blending != 0;
    const float k = accurate ? 8.0f / 255.0f : 1.0f / 31.0f;
    *r = float(c15 & 31) * k;
    *g = float((c15 >> 5) & 31) * k;
    *b = float((c15 >> 10) & 31) * k;
}

void gl_clear_vram_rect(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b)
{
    if (w <= 0 || h <= 0) return;
    const int32_t s = g_gl.surface_scale;
    glScissor(x * s, y * s, w * s, h * s);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_note_gpu_write(x, y, mini(x + w - 1, k_gl_vram_w - 1), mini(y + h - 1, k_gl_vram_h - 1));
}

int32_t gl_back_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour)
{
    if (gl_pass_admit_write("fill", x, y, w, h)) return 1;
    gl_depth_mark(k_depth_fill);
    gl_track_24bit_display();
    if (gl_cpu_raster_needed()) {
        const int32_t saved = sw_auth_enter();
        sw_fill(x, y, w, h, colour);
        sw_set_cpu_auth(saved);
    }
    if (!g_gl.ready || w < 1 || h < 1 || !gl_hold_context()) return 0;
    gl_flush_batches(5059, 5060);
    gl_upload_dirty_vram();
    gl_bind_hr_surface();
    glEnable(GL_SCISSOR_TEST);
    x &= k_gl_vram_w - 1;
    y &= k_gl_vram_h - 1;
    w = mini(w, k_gl_vram_w);
    h = mini(h, k_gl_vram_h);
    float r, g, b;
    gl_vram_colour(colour, &r, &g, &b);
    // The pieces of a fill that wraps past the right or bottom edge; nothing lands outside VRAM.
    const int32_t pw = mini(w, k_gl_vram_w - x), ph = mini(h, k_gl_vram_h - y);
    const int32_t right = x + w - k_gl_vram_w, below = y + h - k_gl_vram_h;
    gl_clear_vram_rect(x, y, pw, ph, r, g, b);
    if (right > 0) gl_clear_vram_rect(0, y, right, ph, r, g, b);
    if (below > 0) gl_clear_vram_rect(x, 0, pw, below, r, g, b);
    if (right > 0 && below > 0) gl_clear_vram_rect(0, 0, right, below, r, g, b);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_clear_windows(x, y, pw, ph, r, g, b);
    if (right > 0) gl_clear_windows(0, y, right, ph, r, g, b);
    if (below > 0) gl_clear_windows(x, 0, pw, below, r, g, b);
    if (right > 0 && below > 0) gl_clear_windows(0, 0, right, below, r, g, b);
    gl_coh_log(k_coh_fill, x, y, x + w - 1, y + h - 1);
    gl_mark_changed_blocks(x, y, mini(x + w - 1, k_gl_vram_w - 1), mini(y + h - 1, k_gl_vram_h - 1));
    return 0;
}

// ---- VRAM-to-VRAM copies ----

int32_t gl_back_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    if (gl_pass_admit_write("copy", dx, dy, w, h)) return 1;
    gl_track_24bit_display();
    if (gl_cpu_raster_needed()) {
        const int32_t saved = sw_auth_enter();
        sw_copy(sx, sy, dx, dy, w, h);
        sw_set_cpu_auth(saved);
    }
    if (!g_gl.ready || w < 1 || h < 1 || !gl_hold_context()) return 0;
    gl_flush_batches(5096, 5097);
    gl_upload_dirty_vram();
    sx &= k_gl_vram_w - 1;
    sy &= k_gl_vram_h - 1;
    dx &= k_gl_vram_w - 1;
    dy &= k_gl_vram_h - 1;
    w = mini(w, k_gl_vram_w);
    h = mini(h, k_gl_vram_h);
    const int32_t s = g_gl.surface_scale;
    if (!gl_grow_scratch(&g_gl.copy_scratch, w * s, h * s, "copy/stencil scratch")) return 0;
    // The whole source block into the scratch first (its pieces when it wraps), so that the
    // destination reads the source as it was before the copy, as the software copy does.
    Span src_cols[2], src_rows[2], dst_cols[2], dst_rows[2];
    const int32_t nsc = split_axis(sx, w, k_gl_vram_w, src_cols), nsr = split_axis(sy, h, k_gl_vram_h, src_rows);
    const int32_t ndc = split_axis(dx, w, k_gl_vram_w, dst_cols), ndr = split_axis(dy, h, k_gl_vram_h, dst_rows);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.copy_scratch.fbo);
    for (int32_t i = 0; i < nsr; ++i)
        for (int32_t j = 0; j < nsc; ++j) {
            const Span& c = src_cols[j];
            const Span& r = src_rows[i];
            glBlitFramebuffer(c.start * s, r.start * s, (c.start + c.length) * s, (r.start + r.length) * s,
                              c.offset * s, r.offset * s, (c.offset + c.length) * s, (r.offset + r.length) * s,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    gl_bind_hr_surface();
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glUseProgram(g_gl.prog.copy);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.copy_scratch.texture);
    glUniform1i(g_gl.prog.copy_u.src, 0);
    glUniform1i(g_gl.prog.copy_u.src_div, 1);
    glUniform1i(g_gl.prog.copy_u.maskset, g_gld.set_mask);
    glBindVertexArray(g_gl.copy_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.copy_vbo);
    for (int32_t i = 0; i < ndr; ++i)
        for (int32_t j = 0; j < ndc; ++j) {
            draw_copy_piece(dst_cols[j], dst_rows[i], s);
            const int32_t x0 = dst_cols[j].start, y0 = dst_rows[i].start;
            const int32_t x1 = x0 + dst_cols[j].length - 1, y1 = y0 + dst_rows[i].length - 1;
            gl_note_gpu_write(x0, y0, x1, y1);
            gl_mark_changed_blocks(x0, y0, x1, y1);
        }
    end_surface_drawing();
    for (int32_t i = 0; i < ndr; ++i)
        for (int32_t j = 0; j < ndc; ++j) copy_into_windows(src_cols, nsc, src_rows, nsr, dst_cols[j], dst_rows[i]);
    gl_coh_log(k_coh_copy_src, sx, sy, sx + w - 1, sy + h - 1);
    gl_coh_log(k_coh_copy, dx, dy, dx + w - 1, dy + h - 1);
    return 0;
}

// ---- CPU writes ----

int32_t gl_back_poke(int32_t x, int32_t y, uint16_t value)
{
    x &= k_gl_vram_w - 1;
    y &= k_gl_vram_h - 1;
    if (gl_pass_admit_write("poke", x, y, 1, 1)) return 1;
    gl_track_24bit_display();
    sw_poke(x, y, value);
    gl_upload_queue_add(x, y, x, y);
    return 0;
}

namespace {
// An upload the size of the 24-bit picture being shown: a movie frame, which the CPU image
// alone keeps while the display is 24-bit. The render thread never meets one: a 24-bit display
// is drawn on the emulation thread, which alone reads the GPU core's display state.
bool is_video_frame(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (glrt_on_render_thread()) return false;
    if (w <= 0 || h <= 0 || !gpu_display_is_24bit() || (w <= 256 && h <= 256)) return false;
    DisplayArea a = {};
    ws_display_area(&a);
    const int32_t ax = a.display_x & (k_gl_vram_w - 1), ay = a.display_y & (k_gl_vram_h - 1);
    int32_t aw = (a.width * 3 + 1) / 2;
    if (aw < 8) aw = 8;
    const int32_t ah = a.height < 1 ? 1 : a.height;
    const bool overlaps = x < ax + aw && ax < x + w && y < ay + ah && ay < y + h;
    if (!overlaps) return false;
    return (h >= ah - 8 && h <= ah + 16 && w >= 3 * aw / 4) || int64_t(w) * h >= int64_t(aw) * ah / 2;
}
}  // namespace

int32_t gl_back_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels)
{
    if (gl_pass_admit_write("upload", x, y, w, h)) return 1;
    gl_track_24bit_display();
    sw_upload(x, y, w, h, pixels);
    if (!g_glc.display_24bit_active || !is_video_frame(x, y, w, h)) {
        gl_mark_cpu_dirty_wrapped(x, y, w, h);
    } else {
        if (w > 1023 && h > 511) {
            gl_mark_cpu_dirty_wrapped(x, y, w, h);
            g_glc.fmv_area = GlRect{};
        }
        gl_note_24bit_upload();
    }
    gl_coh_log(k_coh_upload, x, y, x + w - 1, y + h - 1);
    return 0;
}

void gl_back_texture_dump_event(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    const GlTextureLinks& t = gl_texture_links;
    switch (kind) {
    case k_dump_event_upload_done:
        if (t.vram_upload) t.vram_upload(a, b, c, d, nullptr);
        break;
    case k_dump_event_upload_begin:
        if (t.upload_begin) t.upload_begin(a, b, c, d);
        break;
    // The renderer interface gives the destination first and the source last.
    case k_dump_event_copy_begin:
        if (t.copy_begin) t.copy_begin(e, f, a, b, c, d);
        break;
    case k_dump_event_copy_end:
        if (t.copy_end) t.copy_end();
        break;
    default:
        if (t.vram_write) t.vram_write(a, b, c, d);
        break;
    }
}

// ---- readers of the CPU image: GL drawing is read back first ----

uint16_t gl_back_vram_read(int32_t x, int32_t y)
{
    gl_track_24bit_display();
    gl_ensure_cpu_vram();
    return sw_vram_read(x, y);
}

void gl_back_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out)
{
    gl_track_24bit_display();
    gl_ensure_cpu_vram();
    sw_vram_transfer_out(x, y, w, h, out);
}

int32_t gl_back_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h)
{
    gl_track_24bit_display();
    gl_ensure_cpu_vram();
    return sw_render_display(out, pitch, x, y, w, h);
}

int32_t gl_back_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h)
{
    gl_track_24bit_display();
    gl_ensure_cpu_vram();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}
