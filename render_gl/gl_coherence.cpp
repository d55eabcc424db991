// VRAM coherence between the CPU image and the GL copies: the queue of CPU-written rectangles
// uploaded (and redrawn into the hr surface) before anything draws, the pack of GL-drawn areas
// down into the raw 1x texture, the read-back of the CPU image on demand, the 24-bit display
// transitions, the authority modes, and the event ring, changed blocks and present probe.
#include <cstdio>
#include <cstring>

#include "core/frame_count.h"
#include "gpu/gpu.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_state_links.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

// Keeps the CPU image in g_gl.vram, the two 1x textures and the hr surface in step. CPU writes
// enter a queue of at most 16 rectangles, which gl_upload_dirty_vram copies into both textures and
// then redraws into the hr surface. Drawing goes the other way: gl_note_gpu_write grows the pack
// and stale areas, gl_pack_dirty refreshes the raw texture, and gl_ensure_cpu_vram reads it back.
// Pending batches are flushed before these transfers, and uploads precede packing, or older pixels
// would replace newer ones. While gl_cpu_authoritative holds, drawing does not make the CPU image
// stale and no read-back takes place.
GlCoherence g_glc = {};

namespace {

GlCohEntry g_ring[k_gl_coh_entries];
EnvSwitch s_perf_diag = {"PSX_RUNTIME_PERF_DIAG", ENV_ON_WHEN_SET};
EnvSwitch s_pbo_upload = {"PSX_GL_PBO_UPLOAD", ENV_ON_WHEN_SET};

// The order matches the fields filled by gl_upload_stats, which copies the counters by index.
enum UploadStat { k_stat_calls, k_stat_rects, k_stat_pixels, k_stat_convert_ns, k_stat_upload_ns, k_stat_redraw_ns };

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool contains(const GlRect& outer, const GlRect& inner)
{
    // Bounds are inclusive on all four sides, so a rectangle contains itself.
    return inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 && inner.y1 <= outer.y1;
}

// Rows of the rectangle from the CPU image into the staging buffer as RGBA8, packed at the
// rectangle's width: channels k << 3 (the k x 8/255 basis), alpha 255 for the mask bit.
void convert_to_staging(const GlRect& r)
{
    const int32_t w = r.x1 - r.x0 + 1;
    uint8_t* out = g_gl.staging;
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        const uint16_t* row = g_gl.vram + size_t(y) * k_gl_vram_w + r.x0;
        for (int32_t x = 0; x < w; ++x, out += 4) {
            const uint16_t p = row[x];
            // The top value 31 becomes 248, not 255. The word 0x801F, full red with the mask bit,
            // is stored as 248, 0, 0, 255.
            out[0] = uint8_t((p & 31) << 3);
            out[1] = uint8_t(((p >> 5) & 31) << 3);
            out[2] = uint8_t(((p >> 10) & 31) << 3);
            out[3] = (p & 0x8000) ? 255 : 0;
        }
    }
}

// The raw words of a rectangle of the CPU image into the raw texture (bound on unit 0).
void upload_raw_words(const GlRect& r, bool through_buffer)
{
    const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    const uint16_t* first = g_gl.vram + size_t(r.y0) * k_gl_vram_w + r.x0;
    // The row length lets GL step through the full-width CPU image while taking only w words of
    // each row. Both settings are global and go back to their defaults at the end, because the
    // staging upload relies on them.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, k_gl_vram_w);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    if (through_buffer && !g_glc.pixel_buffer) {
        // Older errors are drained first so that the check after glGenBuffers sees only its own.
        // If creation fails the name stays 0, and the direct upload below is used.
        gl_drain_errors();
        glGenBuffers(1, &g_glc.pixel_buffer);
        if (gl_drain_errors()) g_glc.pixel_buffer = 0;
    }
    if (through_buffer && g_glc.pixel_buffer) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, g_glc.pixel_buffer);
        // The last row counts only w words: 16 columns by 2 rows take 2048 + 32 bytes. A full last
        // row would read past the end of the image for a rectangle that touches the bottom but
        // does not start at column 0.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size_t(h - 1) * 2048 + size_t(w) * 2), first, GL_STREAM_DRAW);
        // With a buffer bound, the null pointer means offset 0 in that buffer. It is unbound
        // afterwards, or later uploads from memory would have their pointers taken as offsets.
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// The two copy-program passes that write one rectangle into the hr surface: stencil bit 0
// becomes the mask bit of every texel.
void redraw_rect(const GlRect& r, int32_t scale)
{
    glScissor(r.x0 * scale, r.y0 * scale, (r.x1 - r.x0 + 1) * scale, (r.y1 - r.y0 + 1) * scale);
    // The far edges are one past the inclusive bounds, so that the quad covers the last column and
    // row.
    const float x0 = float(r.x0), y0 = float(r.y0), x1 = float(r.x1 + 1), y1 = float(r.y1 + 1);
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    for (int32_t pass = 1; pass <= 2; ++pass) {
        // Pass 1 stores stencil 0 and pass 2 stores 1. The caller must have set the stencil
        // operation to GL_REPLACE, the write mask to 1 and the copy program as current.
        glStencilFunc(GL_ALWAYS, pass - 1, 1);
        glUniform1i(g_gl.prog.copy_u.stp_pass, pass);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
}

uint64_t elapsed(uint64_t since) { return platform_time_ns() - since; }

// The high-resolution windows take an uploaded rectangle from the hr surface (at 1x in that
// mode), colour and stencil.
void redraw_into_windows(const GlRect& r)
{
    if (!g_gl.hires_window_mode || g_windows.count == 0) return;
    const int32_t s = g_gl.internal_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    for (int32_t i = 0; i < g_windows.count; ++i) {
        const GlWindow& w = g_windows.w[i];
        // Cuts the rectangle to the window's columns, with b exclusive. For columns 300 to 399, a
        // window starting at 256 and ending at 512, and scale 4, source 300 to 400 lands on 176 to
        // 576.
        const int32_t a = r.x0 > w.x0 ? r.x0 : w.x0, b = r.x1 + 1 < w.x1 ? r.x1 + 1 : w.x1;
        if (b <= a) continue;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, w.fbo);
        // GL_NEAREST is required here, since GL rejects a filtered blit that includes stencil.
        glBlitFramebuffer(a, r.y0, b, r.y1 + 1, (a - w.x0) * s, r.y0 * s, (b - w.x0) * s, (r.y1 + 1) * s,
                          GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

// ---- small helpers ----

void gl_grow_rect(GlRect* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    x0 = clampi(x0, 0, k_gl_vram_w - 1);
    x1 = clampi(x1, 0, k_gl_vram_w - 1);
    y0 = clampi(y0, 0, k_gl_vram_h - 1);
    y1 = clampi(y1, 0, k_gl_vram_h - 1);
    if (x1 < x0 || y1 < y0) return;
    // An unused rectangle is replaced, not grown; its zeroed corners would otherwise stretch the
    // result to the VRAM origin.
    if (!r->valid) {
        *r = GlRect{x0, y0, x1, y1, 1};
        return;
    }
    if (x0 < r->x0) r->x0 = x0;
    if (y0 < r->y0) r->y0 = y0;
    if (x1 > r->x1) r->x1 = x1;
    if (y1 > r->y1) r->y1 = y1;
}

void gl_coh_log(uint8_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // The running total doubles as the write position, so once the ring is full the newest event
    // overwrites the oldest.
    GlCohEntry& e = g_ring[g_glc.coh_total % k_gl_coh_entries];
    // The render thread logs too: the frame count is read as the atomic the frame pump writes.
    const uint32_t frame = uint32_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    e = GlCohEntry{frame, kind, int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1)};
    ++g_glc.coh_total;
}

uint64_t coh_total()
{
    glrt_acquire_direct("coh_total");
    return g_glc.coh_total;
}

bool coh_get(uint64_t n, GlCoherenceEvent* out)
{
    glrt_acquire_direct("coh_get");
    // n is the number of an event since counting began, not a ring index. With T events logged,
    // the last k_gl_coh_entries numbers up to T - 1 can be read; older ones have been overwritten.
    if (!out || n >= g_glc.coh_total || g_glc.coh_total - n > k_gl_coh_entries) return false;
    const GlCohEntry& e = g_ring[n % k_gl_coh_entries];
    *out = GlCoherenceEvent{e.frame, e.kind, e.x0, e.y0, e.x1, e.y1};
    return true;
}

void gl_mark_changed_blocks(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    x0 = clampi(x0, 0, k_gl_vram_w - 1);
    x1 = clampi(x1, 0, k_gl_vram_w - 1);
    y0 = clampi(y0, 0, k_gl_vram_h - 1);
    y1 = clampi(y1, 0, k_gl_vram_h - 1);
    if (x1 < x0 || y1 < y0) return;
    // One 64-bit word covers a row of 16x16 blocks, one bit per column. Columns 20 to 50 touch
    // blocks 1 to 3 and give the bits 2 + 4 + 8 = 14.
    uint64_t bits = 0;
    for (int32_t bx = x0 / 16; bx <= x1 / 16; ++bx) bits |= 1ull << bx;
    for (int32_t by = y0 / 16; by <= y1 / 16; ++by) g_glc.changed_blocks[by] |= bits;
    ++g_glc.changed_marks;
}

// In these modes the CPU image counts as correct, so stale marks are not made and
// gl_ensure_cpu_vram discards any that exist.
bool gl_cpu_authoritative()
{
    return g_glc.cpu_auth_dual || g_glc.hd_texture_mode || g_glc.display_24bit_active;
}

void gl_note_gpu_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // The pack area grows in every mode because the raw texture has to be refreshed either way;
    // only the stale mark depends on who holds the authority.
    gl_grow_rect(&g_glc.pack_rect, x0, y0, x1, y1);
    g_glc.pack_pending = g_glc.pack_rect.valid != 0;
    if (gl_cpu_authoritative()) return;
    gl_grow_rect(&g_glc.cpu_stale_rect, x0, y0, x1, y1);
    if (g_glc.cpu_stale_rect.valid) g_glc.cpu_stale = true;
}

// ---- the upload queue ----

void gl_upload_queue_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (x1 < x0 || y1 < y0) return;
    GlRect r = {clampi(x0, 0, k_gl_vram_w - 1), clampi(y0, 0, k_gl_vram_h - 1), clampi(x1, 0, k_gl_vram_w - 1),
                clampi(y1, 0, k_gl_vram_h - 1), 1};
    GlRect* q = g_glc.queue;
    int32_t& n = g_glc.queue_count;
    for (int32_t i = 0; i < n; ++i) {
        if (contains(q[i], r)) return;
        const bool same_rows = q[i].y0 == r.y0 && q[i].y1 == r.y1;
        const bool same_cols = q[i].x0 == r.x0 && q[i].x1 == r.x1;
        const bool touch_x = r.x0 <= q[i].x1 + 1 && q[i].x0 <= r.x1 + 1;
        const bool touch_y = r.y0 <= q[i].y1 + 1 && q[i].y0 <= r.y1 + 1;
        // Rectangles merge only when their union is itself a rectangle: columns 0 to 63 and 64 to
        // 127 on the same rows become 0 to 127. A looser union would upload words the CPU did not
        // write, and those could cover newer GL drawing.
        if (contains(r, q[i]) || (same_rows && touch_x) || (same_cols && touch_y)) {
            gl_grow_rect(&q[i], r.x0, r.y0, r.x1, r.y1);
            return;
        }
    }
    // Uploading empties a full queue. It can also return early with the queue untouched, which is
    // why the count is tested again.
    if (n == 16 && g_gl.ready) gl_upload_dirty_vram();
    if (n == 16) {
        // Not uploaded (no pipeline): everything collapses into one bounding rectangle.
        for (int32_t i = 1; i < n; ++i) gl_grow_rect(&q[0], q[i].x0, q[i].y0, q[i].x1, q[i].y1);
        gl_grow_rect(&q[0], r.x0, r.y0, r.x1, r.y1);
        n = 1;
        return;
    }
    q[n++] = r;
}

// Splits a write that runs over the VRAM edges into up to four rectangles. With a 1024-wide VRAM,
// x = 1000 and w = 48 leave 24 columns past the edge, so columns 1000 to 1023 and 0 to 23 are
// queued.
void gl_mark_cpu_dirty_wrapped(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    x &= k_gl_vram_w - 1;
    y &= k_gl_vram_h - 1;
    // Limiting the size to one full turn keeps the wrapped part from reaching past the far edge
    // again.
    if (w > k_gl_vram_w) w = k_gl_vram_w;
    if (h > k_gl_vram_h) h = k_gl_vram_h;
    const int32_t right = x + w - k_gl_vram_w;  // columns past the right edge
    const int32_t below = y + h - k_gl_vram_h;  // rows past the bottom edge
    const int32_t x1 = right > 0 ? k_gl_vram_w - 1 : x + w - 1;
    const int32_t y1 = below > 0 ? k_gl_vram_h - 1 : y + h - 1;
    gl_upload_queue_add(x, y, x1, y1);
    if (right > 0) gl_upload_queue_add(0, y, right - 1, y1);
    if (below > 0) gl_upload_queue_add(x, 0, x1, below - 1);
    if (right > 0 && below > 0) gl_upload_queue_add(0, 0, right - 1, below - 1);
}

// ---- uploads, pack and read-back ----

void gl_upload_dirty_vram()
{
    // An early return leaves the queue as it is, so the rectangles wait for a later call.
    if (g_glc.queue_count == 0 || !g_gl.ready || !g_gl.vram || !gl_hold_context()) return;
    // Drawing queued before the CPU writes lands first.
    gl_flush_batches(2446, 2447);
    const bool stats = platform_env_switch(s_perf_diag);
    if (stats) {
        ++g_glc.stats[k_stat_calls];
        g_glc.stats[k_stat_rects] += uint64_t(g_glc.queue_count);
    }
    GlRect rects[16];
    const int32_t count = g_glc.queue_count;
    std::memcpy(rects, g_glc.queue, sizeof(GlRect) * size_t(count));
    // The list is copied and the queue emptied before the work starts, so rectangles added from
    // here on are kept for the next upload.
    g_glc.queue_count = 0;
    for (int32_t i = 0; i < count; ++i) {
        const GlRect& r = rects[i];
        const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        gl_coh_log(k_coh_flush, r.x0, r.y0, r.x1, r.y1);
        // Marks the blocks so that present_rect_dirty reports the uploaded area as changed.
        gl_mark_changed_blocks(r.x0, r.y0, r.x1, r.y1);
        ++g_glc.probe_flushed;
        const uint64_t t0 = stats ? platform_time_ns() : 0;
        convert_to_staging(r);
        const uint64_t t1 = stats ? platform_time_ns() : 0;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g_gl.vram_rgba);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_gl.staging);
        glBindTexture(GL_TEXTURE_2D, g_gl.vram_raw);
        upload_raw_words(r, false);
        if (stats) {
            g_glc.stats[k_stat_pixels] += uint64_t(w) * uint64_t(h);
            g_glc.stats[k_stat_convert_ns] += t1 - t0;
            g_glc.stats[k_stat_upload_ns] += elapsed(t1);
        }
    }
    const uint64_t t2 = stats ? platform_time_ns() : 0;
    const int32_t s = g_gl.surface_scale;
    // The redraw samples vram_rgba, so it starts only after all rectangles have been uploaded
    // there.
    gl_bind_hr_surface();
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    // Replacing on all three outcomes writes the mask bit whatever was stored before; the write
    // mask of 1 keeps the other stencil bits.
    glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    glUseProgram(g_gl.prog.copy);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.vram_rgba);
    glUniform1i(g_gl.prog.copy_u.src, 0);
    glUniform1i(g_gl.prog.copy_u.maskset, 0);
    glUniform1i(g_gl.prog.copy_u.src_div, s);
    glUniform2i(g_gl.prog.copy_u.src_off, 0, 0);
    glBindVertexArray(g_gl.copy_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.copy_vbo);
    for (int32_t i = 0; i < count; ++i) redraw_rect(rects[i], s);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Has to follow the redraw, because the windows copy their colour and stencil from the hr
    // surface.
    for (int32_t i = 0; i < count; ++i) redraw_into_windows(rects[i]);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (stats) g_glc.stats[k_stat_redraw_ns] += elapsed(t2);
}

void flush_cpu_uploads()
{
    glrt_acquire_direct("flush_cpu_uploads");
    if (!g_gl.ready || !gl_hold_context()) return;
    // Flushed here as well because gl_upload_dirty_vram returns before its own flush when the
    // queue is empty.
    gl_flush_batches(6829, 6830);
    gl_upload_dirty_vram();
}

void gl_pack_dirty()
{
    if (!g_gl.ready || !g_glc.pack_pending || !gl_hold_context()) return;
    // Pending batches must reach the hr surface first, or the raw texture would be made from an
    // unfinished picture. The area is read only after this flush.
    gl_flush_batches(3189, 3190);
    g_drawn.hazard = GlRect{};
    const GlRect r = g_glc.pack_rect;
    gl_coh_log(k_coh_pack, r.x0, r.y0, r.x1, r.y1);
    g_glc.pack_pending = false;
    g_glc.pack_rect = GlRect{};
    if (!r.valid) return;
    // In this mode the raw texture is refilled from the CPU image instead of being reduced from
    // the hr surface.
    if (g_glc.hd_texture_mode) {
        if (!g_gl.vram) return;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g_gl.vram_raw);
        upload_raw_words(r, platform_env_switch(s_pbo_upload));
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
    glViewport(0, 0, k_gl_vram_w, k_gl_vram_h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(g_gl.prog.downsample);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.hr_texture);
    glUniform1i(g_gl.prog.downsample_hr, 0);
    glUniform1i(g_gl.prog.downsample_scale, g_gl.surface_scale);
    glBindVertexArray(g_gl.fullscreen_vao);
    // One triangle covers the whole target, and the scissor confines the writes to the dirty
    // rectangle.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_ensure_cpu_vram()
{
    if (!g_gl.ready || !g_glc.cpu_stale) return;
    // Here the stale mark is dropped without a read-back, so the CPU image stays exactly as it is.
    if (gl_cpu_authoritative() || gl_netplay_active() || !g_gl.vram) {
        g_glc.cpu_stale = false;
        g_glc.cpu_stale_rect = GlRect{};
        return;
    }
    // Without the context the stale mark stays set, so a later call can try again.
    if (!gl_hold_context()) return;
    gl_flush_batches(3189, 3190);
    // CPU writes still queued must go up before the pack. Otherwise the read-back would put older
    // pixels over the newer words in the CPU image.
    gl_upload_dirty_vram();
    gl_pack_dirty();
    // A stale mark without a valid area falls back to the whole of VRAM.
    const GlRect r = g_glc.cpu_stale_rect.valid ? g_glc.cpu_stale_rect
                                                : GlRect{0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1, 1};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    // The row length places the rows at their proper distance inside the full-width image; without
    // it they would be packed together.
    glPixelStorei(GL_PACK_ROW_LENGTH, k_gl_vram_w);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 g_gl.vram + size_t(r.y0) * k_gl_vram_w + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glc.cpu_stale = false;
    g_glc.cpu_stale_rect = GlRect{};
    gl_coh_log(k_coh_ensure, r.x0, r.y0, r.x1, r.y1);
}

void sync_cpu()
{
    glrt_acquire_direct("sync_cpu");
    if (!g_gl.ready) return;
    gl_ensure_cpu_vram();
}

int32_t fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst)
{
    glrt_acquire_direct("fbo_peek");
    // Areas that leave VRAM are refused rather than clipped, and dst is then left untouched. On
    // success it receives w x h words with no gaps between rows.
    if (!g_gl.ready || !g_gl.context || !dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > k_gl_vram_w ||
        y + h > k_gl_vram_h || !gl_hold_context())
        return 0;
    gl_flush_batches(3189, 3190);
    gl_upload_dirty_vram();
    // The requested area is added to the pack even if nothing marked it, so the raw texture is
    // refreshed there before it is read. In HD texture mode that refresh comes from the CPU image.
    gl_grow_rect(&g_glc.pack_rect, x, y, x + w - 1, y + h - 1);
    g_glc.pack_pending = true;
    gl_pack_dirty();
    gl_coh_log(k_coh_peek, x, y, x + w - 1, y + h - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// ---- 24-bit displays ----

// While a 24-bit (movie) display is shown the CPU image is the authority and the movie's frames
// go to it alone. Entering it first brings both sides level: GL work into the CPU image, and
// the CPU writes still queued into the GL copies. Leaving it hands the area the frames covered
// from the CPU image to the GL copies, so that both hold the last frame, as VRAM does.
void gl_track_24bit_display()
{
    // The render thread never shows a 24-bit display (the emulation thread takes the context
    // for one) and may not read the GPU core's display state: the emulation thread enters and
    // leaves such displays.
    if (!g_gl.ready || glrt_on_render_thread()) return;
    const bool is24 = gpu_display_is_24bit();
    if (is24 && !g_glc.display_24bit_active) {
        // Must run before the active flag is set: once it is, gl_cpu_authoritative holds and the
        // call would discard the stale area instead of reading it back.
        gl_ensure_cpu_vram();
        gl_upload_dirty_vram();
        g_glc.fmv_area = GlRect{};
    } else if (!is24 && g_glc.display_24bit_active) {
        // The flag goes down first, so the uploads below run under the normal rules of authority.
        g_glc.display_24bit_active = false;
        if (g_glc.fmv_area.valid) {
            const GlRect r = g_glc.fmv_area;
            gl_upload_queue_add(r.x0, r.y0, r.x1, r.y1);
            g_glc.fmv_area = GlRect{};
        }
        gl_upload_dirty_vram();
        gpu_rgb24_extent_reset();
        invalidate_present();
    }
    g_glc.display_24bit_active = is24;
}

void gl_note_24bit_upload()
{
    DisplayArea a = {};
    ws_display_area(&a);
    // A 24-bit pixel takes one and a half VRAM words, rounded up: a width of 320 gives 480 words
    // and 319 gives 479.
    int32_t w = (3 * a.width + 1) / 2;
    if (w < 8) w = 8;
    const int32_t h = a.height < 1 ? 1 : a.height;
    const int32_t x = a.display_x & (k_gl_vram_w - 1), y = a.display_y & (k_gl_vram_h - 1);
    // The area is cut at the VRAM edge, not wrapped around it.
    const int32_t x1 = x + w - 1 > k_gl_vram_w - 1 ? k_gl_vram_w - 1 : x + w - 1;
    const int32_t y1 = y + h - 1 > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : y + h - 1;
    gl_grow_rect(&g_glc.fmv_area, x, y, x1, y1);
}

// ---- authority modes ----

int32_t restage_vram_after_savestate()
{
    glrt_acquire_keep("restage");
    const int32_t cpu_modes = (g_glc.hd_texture_mode || g_glc.cpu_auth_dual) ? 1 : 0;
    if (!g_gl.ready || !g_gl.vram) return cpu_modes;
    // Older rectangles are superseded by the upload of the whole image queued below.
    g_glc.queue_count = 0;
    g_glc.fmv_area = GlRect{};
    g_glc.display_24bit_active = false;
    gl_upload_queue_add(0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1);
    gl_upload_dirty_vram();
    if (gpu_display_is_24bit()) {
        // Set directly, because the entry step of gl_track_24bit_display may read GL pixels back
        // over the CPU image.
        g_glc.display_24bit_active = true;
        gl_note_24bit_upload();
    }
    if (cpu_modes) {
        g_glc.cpu_stale = false;
        g_glc.cpu_stale_rect = GlRect{};
    }
    return cpu_modes;
}

int32_t set_cpu_auth_dual(int32_t on)
{
    glrt_acquire_direct("set_cpu_auth_dual");
    g_glc.cpu_auth_dual = on != 0;
    if (g_glc.cpu_auth_dual) {
        // Switching the mode on gives up a pending read-back; the CPU image is taken as it stands.
        g_glc.cpu_stale = false;
        g_glc.cpu_stale_rect = GlRect{};
    }
    return g_glc.cpu_auth_dual ? 1 : 0;
}

int32_t gl_cpu_auth_dual() { return g_glc.cpu_auth_dual ? 1 : 0; }
int32_t gl_hd_texture_mode() { return g_glc.hd_texture_mode ? 1 : 0; }

void set_hd_texture_mode(int32_t on)
{
    glrt_acquire_direct("set_hd_texture_mode");
    const bool want = on != 0;
    // A new call replaces an earlier request that was still waiting.
    g_glc.hd_mode_pending = false;
    // Turning the mode on is put off while an HD upload is active; only the request is recorded,
    // and the mode stays as it is.
    if (want && g_gl.ready && g_glc.hd_upload_active && !g_glc.hd_texture_mode) {
        g_glc.hd_mode_pending = true;
        return;
    }
    if (want == g_glc.hd_texture_mode) return;
    if (g_gl.ready && gl_hold_context()) {
        gl_flush_batches(6778, 6778);
        gl_upload_dirty_vram();
        if (want) {
            // The CPU image is brought up to date before it becomes the authority. After the flag
            // is set, this call would only drop the stale mark.
            gl_ensure_cpu_vram();
        } else {
            // Cleared before the restage so that it no longer counts as a CPU mode. The whole CPU
            // image is then uploaded, bringing the GL copies level with it.
            g_glc.hd_texture_mode = false;
            restage_vram_after_savestate();
        }
    }
    g_glc.hd_texture_mode = want;
    g_glc.hd_mode_changed = true;
    g_glc.cpu_stale = false;
    g_glc.cpu_stale_rect = GlRect{};
    if (want) select_texture_bank(0);
}

// ---- presentation bookkeeping ----

void invalidate_present()
{
    glrt_acquire_direct("invalidate_present");
    // With every block marked, any rectangle that overlaps VRAM tests as dirty.
    for (uint64_t& b : g_glc.changed_blocks) b = ~0ull;
    g_glp.last_path = -1;
    g_glp.forced_presents = 8;
}

bool present_rect_dirty(int32_t x, int32_t y, int32_t width, int32_t height)
{
    glrt_acquire_direct("present_rect_dirty");
    // An empty rectangle counts as unchanged. The test only reads the block bits and does not
    // clear them, so repeated calls give the same answer.
    if (!g_gl.ready || width <= 0 || height <= 0) return false;
    const int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int32_t x1 = x + width - 1 > k_gl_vram_w - 1 ? k_gl_vram_w - 1 : x + width - 1;
    const int32_t y1 = y + height - 1 > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : y + height - 1;
    if (x1 < x0 || y1 < y0) return false;
    uint64_t bits = 0;
    for (int32_t bx = x0 / 16; bx <= x1 / 16; ++bx) bits |= 1ull << bx;
    for (int32_t by = y0 / 16; by <= y1 / 16; ++by)
        if (g_glc.changed_blocks[by] & bits) return true;
    return false;
}

void present_probe_reset()
{
    glrt_acquire_direct("present_probe_reset");
    g_glc.probe_skipped = g_glc.probe_presented = g_glc.probe_flushed = 0;
}

void present_probe_take(uint64_t* skipped, uint64_t* presented, uint64_t* flushed, int32_t* countdown)
{
    glrt_acquire_direct("present_probe_take");
    if (skipped) *skipped = g_glc.probe_skipped;
    if (presented) *presented = g_glc.probe_presented;
    if (flushed) *flushed = g_glc.probe_flushed;
    // The countdown is only reported; the reset below clears the three probe counters and leaves
    // it running.
    if (countdown) *countdown = g_glp.forced_presents;
    present_probe_reset();
}

void gl_upload_stats(GlUploadStats* out)
{
    glrt_acquire_direct("gl_upload_stats");
    // Relies on the order of UploadStat: calls, rectangles, pixels, then the three times in
    // nanoseconds.
    const uint64_t* s = g_glc.stats;
    *out = GlUploadStats{s[0], s[1], s[2], s[3], s[4], s[5]};
}

// ---- life cycle ----

void gl_coherence_reset()
{
    g_glc.queue_count = 0;
    g_glc.pack_pending = false;
    g_glc.pack_rect = GlRect{};
    g_glc.cpu_stale = false;
    g_glc.cpu_stale_rect = GlRect{};
    g_glc.display_24bit_active = false;
    g_glc.fmv_area = GlRect{};
    for (uint64_t& b : g_glc.changed_blocks) b = ~0ull;
    g_glp.last_path = -1;
    // Queues the whole of VRAM, so the next upload rebuilds the GL copies from the CPU image. The
    // two authority modes are not changed by this reset.
    gl_upload_queue_add(0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1);
}

void gl_coherence_release()
{
    if (g_glc.pixel_buffer) glDeleteBuffers(1, &g_glc.pixel_buffer);
    // Zero makes upload_raw_words create a new buffer the next time it needs one.
    g_glc.pixel_buffer = 0;
}

void gl_coherence_reset_counters()
{
    const bool dual = g_glc.cpu_auth_dual, hd = g_glc.hd_texture_mode;
    const uint64_t total = g_glc.coh_total;
    // Clears the entire structure, including the upload queue and pending areas, not just
    // counters. The two modes are carried across, and so is the event total, because it numbers
    // the events and picks the ring slot.
    g_glc = GlCoherence{};
    g_glc.cpu_auth_dual = dual;
    g_glc.hd_texture_mode = hd;
    g_glc.coh_total = total;
    g_glp.last_path = -1;
}
