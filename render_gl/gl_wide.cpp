// Native-wide surfaces: one RGBA8 surface with a depth-stencil buffer per display buffer, as wide
// as the widescreen engine's wide width, at the internal scale. The widescreen engine sizes,
// selects, clears and side-fills them; primitives reach the selected one by mirroring (batches
// in the flushes, immediately drawn lines and full-width backdrops here); the presenter reads
// them back. Their mask-bit stencils are rebuilt lazily over dirty rectangles.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/widescreen.h"
#include "geometry/ws_hud.h"
#include "gpu/sw_backend.h"
#include "platform/env.h"
#include "present/dynres.h"
#include "render_gl/gl_draw.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

// Keeps up to four off-screen surfaces in g_wide, each found by its framebuffer name or by the id
// of the display buffer it stands for. Configuring sets width and margin, selecting finds or
// creates the surface for an id, and later draws go to the selected one with VRAM x shifted by
// gl_wide_xoff. Pending batches are drawn before the layout or selection changes, because they
// land under the state current at that moment. Draws grow a dirty rectangle per slot, and the
// stencil is rebuilt from it when needed. Read-backs flush everything, refresh the centre band
// from the main surface, then read pixels.
GlWideState g_wide = {};

namespace {

// When on, gl_rebuild_wide_stencils marks each live surface dirty from edge to edge, and
// gl_wide_stencil_update leaves the work to it.
EnvSwitch s_full_stencil = {"PSX_GL_WIDE_STENCIL_FULL", ENV_ON_WHEN_ONE};

// Framebuffer 0 gives -1 instead of matching the first free slot, whose name is also 0.
int32_t slot_of(GLuint fbo)
{
    for (int32_t i = 0; i < 4; ++i)
        if (fbo && g_wide.slots[i].fbo == fbo) return i;
    return -1;
}

// Needs a current context. Resetting the slot makes it free again, since a zero framebuffer is
// what marks a free slot.
void delete_slot(GlWideSlot& s)
{
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.texture) glDeleteTextures(1, &s.texture);
    if (s.depth_stencil) glDeleteRenderbuffers(1, &s.depth_stencil);
    s = GlWideSlot{};
}

// The widescreen engine draws its own wide frame (no fast path for the surfaces).
bool engine_draws_wide() { return gl_engine_wide() || g_wide.params_on; }

// The rows [y s, (y + h) s) of a surface, clipped to 512 s; false when empty.
bool surface_rows(int32_t y, int32_t h, int32_t* first, int32_t* count)
{
    // With s = 2, y = 500 and h = 40 the rows run from 1000 to 1080, cut to 1024, so first is 1000
    // and count 24. With y = -10 and h = 20 they are 0 to 20.
    const int32_t s = g_gl.internal_scale;
    const int32_t a = y * s < 0 ? 0 : y * s;
    const int32_t b = (y + h) * s < k_gl_vram_h * s ? (y + h) * s : k_gl_vram_h * s;
    *first = a;
    *count = b - a;
    // Count can be zero or negative here, so callers must test the result before using it.
    return b > a;
}

// Takes x, w, first and count in surface pixels, already scaled. It leaves the scissor test off
// and framebuffer 0 bound.
void clear_columns(GLuint fbo, int32_t x, int32_t w, int32_t first, int32_t count, int32_t colour)
{
    float r, g, b;
    gl_vram_colour(colour, &r, &g, &b);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, first, w, count);
    // Bit 15 of the colour goes to both alpha and stencil bit 0, so the two agree and the cleared
    // area needs no stencil rebuild: 0x801F clears to full red with alpha 1 and stencil 1.
    glClearColor(r, g, b, (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    // glClear obeys the stencil write mask, and drawing narrows that mask to single bits; without
    // this line old bits would survive the clear.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows of the selected surface the draw area covers (inclusive area clipped to 0..511).
void area_rows(int32_t* top, int32_t* rows)
{
    // Both ends are inclusive, so 0..239 gives 240 rows. A bottom above the top gives 0 rows,
    // which makes an empty scissor box rather than a negative one.
    const int32_t t = g_gld.draw_top < 0 ? 0 : g_gld.draw_top;
    const int32_t b = g_gld.draw_bottom > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : g_gld.draw_bottom;
    *top = t;
    *rows = b >= t ? b - t + 1 : 0;
}

// Reads rows of a surface as BGRA with alpha forced to 0xFF into out at a pitch.
int32_t read_rows(GLuint fbo, int32_t first, int32_t rows, int32_t columns, uint32_t* out, int32_t pitch)
{
    std::vector<uint32_t> buffer;
    try {
        // Running out of memory becomes a result of 0, which callers already treat as nothing
        // read.
        buffer.resize(size_t(rows) * size_t(columns));
    } catch (...) {
        return 0;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, first, columns, rows, GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int32_t y = 0; y < rows; ++y) {
        // The pitch is in bytes, so the row address is stepped through a byte pointer.
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(y) * size_t(pitch));
        const uint32_t* src = buffer.data() + size_t(y) * size_t(columns);
        // Alpha in the surface carries the mask bit, not opacity, so it is overwritten for
        // display.
        for (int32_t x = 0; x < columns; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return rows * columns;
}

// Looks up without creating. A slot counts only while it has a framebuffer, so the id of a free
// slot cannot match.
int32_t slot_by_id(int32_t id)
{
    for (int32_t i = 0; i < 4; ++i)
        if (g_wide.slots[i].fbo && g_wide.slots[i].id == id) return i;
    return -1;
}

} // namespace

// ---- surfaces ----

bool gl_alloc_wide_surface(int32_t level, GLuint* texture, GLuint* renderbuffer, GLuint* fbo)
{
    // Counts attempts, including those that fail.
    ++g_wide.allocations;
    *texture = *renderbuffer = *fbo = 0;
    const int32_t w = g_wide.width * level, h = k_gl_vram_h * level;
    // Drops errors left by earlier calls, so that the check below reports only this allocation,
    // including a renderbuffer storage failure that glRenderbufferStorage cannot return itself.
    gl_drain_errors();
    *texture = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (*texture && !gl_drain_errors() && gl_make_fbo(fbo, *texture, *renderbuffer)) {
        // New storage has undefined contents until it is cleared.
        gl_clear_surface(*fbo);
        return true;
    }
    if (*texture) glDeleteTextures(1, texture);
    if (*renderbuffer) glDeleteRenderbuffers(1, renderbuffer);
    *texture = *renderbuffer = *fbo = 0;
    return false;
}

// Returns the surface for an id, creating it at the current internal scale on first use. The
// result is 0 when wide surfaces are off, the size is over the limit, allocation fails or all
// slots are taken, so each caller must cope with 0.
GLuint gl_wide_surface_for(int32_t id)
{
    if (g_wide.width <= 0) return 0;
    const int32_t found = slot_by_id(id);
    if (found >= 0) return g_wide.slots[found].fbo;
    // The limit is tested at the larger of the current scale and the ceiling, so a size that fits
    // now but not at the ceiling is refused from the start. Width 700 at scale 2 with ceiling 8
    // and limit 4096 counts as 5600 and fails, though 1400 would fit.
    const int32_t ceiling = dynres_ceiling();
    const int32_t s = g_gl.internal_scale > ceiling ? g_gl.internal_scale : ceiling;
    const int32_t limit = g_gl.max_surface_dim;
    if (limit > 0 && (g_wide.width * s > limit || k_gl_vram_h * s > limit)) {
        // The message appears once per width; gl_back_wide_configure rearms it when the width
        // changes.
        if (!g_wide.warned)
            std::printf("korvinale: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        g_wide.width * s, k_gl_vram_h * s, s, limit);
        g_wide.warned = true;
        return 0;
    }
    for (GlWideSlot& slot : g_wide.slots) {
        if (slot.fbo) continue;
        if (!gl_alloc_wide_surface(g_gl.internal_scale, &slot.texture, &slot.depth_stencil, &slot.fbo)) return 0;
        slot.scale = g_gl.internal_scale;
        slot.id = id;
        for (int32_t& d : slot.dirty) d = 0;
        slot.kept[0] = slot.kept[1] = 0;
        return slot.fbo;
    }
    // All four slots are in use. None is evicted; they are released together by gl_wide_free_all.
    return 0;
}

void gl_wide_free_all()
{
    // Queued draws may still target these surfaces, so they are carried out while the framebuffers
    // exist.
    if (g_gl.ready) gl_flush_window_queue();
    // Without a loaded entry point and a current context the names cannot be deleted, and the
    // slots are then only forgotten.
    const bool context = g_gl.context && glDeleteFramebuffers && gl_hold_context();
    for (GlWideSlot& slot : g_wide.slots) {
        if (context) delete_slot(slot);
        else slot = GlWideSlot{};
    }
    // The selection holds a framebuffer name, which would otherwise outlive the framebuffer.
    g_wide.selected = 0;
}

void gl_wide_reset()
{
    // Must come before the state is zeroed, which would lose the names needed for deletion.
    gl_wide_free_all();
    g_wide = GlWideState{};
}

// The amount added to a VRAM x to get a surface x. With margin 54, id 320 and no shift it is -266,
// so VRAM column 320 lands on column 54, the first of the centre band.
int32_t gl_wide_xoff() { return g_wide.margin + (g_wide.params_on ? g_wide.shift : 0) - g_wide.selected_id; }

bool gl_ws_native_layout() { return engine_draws_wide(); }

int32_t gl_backdrop_class()
{
    if (!g_wide.selected || g_wide.width <= 0 || !sw_backdrop_stretch_on()) return 0;
    // The widescreen engine classifies the packet the GPU core holds: on the render thread the
    // record carries the answer the emulation thread got.
    const int32_t c = glrt_on_render_thread() ? (g_gl_hints.valid ? g_gl_hints.hud_class : 0) : sw_hud_class();
    // Other classes count as 0, the one value for which gl_wide_mirror_immediate may leave a
    // primitive to the centre refresh.
    return c == 1 || c == 2 ? c : 0;
}

// The engine's answers as last noted, which the render thread reads instead of asking the engine.
GlEngineDisplay g_engine_display = {};

// The order of v is flat backdrop, wide width, native wide, the same as in gl_seed_engine_display.
void gl_note_engine_display(const int32_t v[3]) { g_engine_display = GlEngineDisplay{v[0], v[1], v[2]}; }

void gl_seed_engine_display()
{
    g_engine_display = GlEngineDisplay{ws_nw_flat_backdrop() ? 1 : 0, ws_wide_width(), ws_native_wide_active() ? 1 : 0};
}

bool gl_engine_wide()
{
    if (glrt_on_render_thread()) return g_engine_display.wide_width >= 1 || g_engine_display.native_wide != 0;
    return ws_wide_width() >= 1 || ws_native_wide_active();
}

bool gl_wide_full_width(int32_t x, int32_t w)
{
    // c is the width of the centre band. With width 428 and margin 54 it is 320, so for id 320 a
    // primitive at x = 320 needs w of at least 320 to count as full width.
    const int32_t c = g_wide.width - 2 * g_wide.margin;
    return g_wide.selected && 2 * g_wide.margin < g_wide.width && x <= g_wide.selected_id &&
           x + w - g_wide.selected_id >= c;
}

// ---- the back table's wide slots ----

void gl_back_wide_configure(int32_t width, int32_t margin)
{
    if (!g_gl.ready || !gl_hold_context()) return;
    ++g_wide.calls;
    // What is pending was collected for the old width and margin, so it is drawn before either
    // changes.
    gl_flush_line_batch();
    if (g_tex.count > 0) gl_count_flush_site(k_sites_tex, 7059);
    gl_flush_textured_batch();
    gl_flush_window_queue();
    if (width <= 0) {
        gl_wide_free_all();
        g_wide.width = g_wide.margin = 0;
        return;
    }
    // Only the width decides the surface size, so a change of margin alone keeps the surfaces.
    if (width != g_wide.width) {
        gl_wide_free_all();
        g_wide.warned = false;
    }
    g_wide.width = width;
    g_wide.margin = margin;
}

void gl_back_wide_set_params(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right)
{
    const int32_t on = enabled ? 1 : 0;
    // Turned off, the values are all forced to 0, so a caller that varies them while disabled
    // compares equal below and costs no flush.
    const int32_t v[4] = {on, on ? shift : 0, on ? clip_left : 0, on ? clip_right : 0};
    if (v[0] == g_wide.params_on && v[1] == g_wide.shift && v[2] == g_wide.clip_left && v[3] == g_wide.clip_right)
        return;
    // Batched primitives take shift and clip when they are drawn, so they go out before the new
    // values are stored. The values are stored even when GL is not ready.
    if (g_gl.ready && gl_hold_context()) gl_flush_batches(7048, 7048);
    g_wide.params_on = v[0];
    g_wide.shift = v[1];
    g_wide.clip_left = v[2];
    g_wide.clip_right = v[3];
}

void* gl_back_wide_select(int32_t id)
{
    if (!g_gl.ready || !gl_hold_context()) {
        g_wide.selected = 0;
        return nullptr;
    }
    ++g_wide.calls;
    // Primitives batched so far belong to the previously selected surface and must be drawn before
    // the switch.
    gl_flush_batches(7072, 7073);
    g_wide.selected = gl_wide_surface_for(id);
    g_wide.selected_id = id;
    // The pointer is the framebuffer name in disguise: a handle to test or compare, never to
    // dereference.
    return g_wide.selected ? reinterpret_cast<void*>(uintptr_t(g_wide.selected)) : nullptr;
}

void gl_back_wide_release()
{
    if (g_gl.ready && gl_hold_context()) gl_flush_batches(7080, 7080);
    // Only the selection ends; the surface stays in its slot and is found again by id.
    g_wide.selected = 0;
}

void* gl_back_wide_clear(int32_t id, int32_t y, int32_t h, int32_t colour)
{
    // Ablation value 1 turns off clears, side fills and mirrors of the wide surfaces.
    if (!g_gl.ready || gl_ws_ablate_get() == 1 || !gl_hold_context()) return nullptr;
    ++g_wide.calls;
    if (g_tex.count > 0) gl_count_flush_site(k_sites_tex, 7088);
    gl_flush_textured_batch();
    gl_flush_window_queue();
    const GLuint fbo = gl_wide_surface_for(id);
    int32_t first, count;
    if (!fbo || !surface_rows(y, h, &first, &count)) return nullptr;
    clear_columns(fbo, 0, g_wide.width * g_gl.internal_scale, first, count, colour);
    return reinterpret_cast<void*>(uintptr_t(fbo));
}

void gl_back_wide_fill_sides(int32_t id, int32_t y, int32_t h, int32_t colour, int32_t flags)
{
    if (!g_gl.ready || gl_ws_ablate_get() == 1 || g_wide.margin < 1 || !gl_hold_context()) return;
    ++g_wide.calls;
    gl_flush_batches(7120, 7121);
    gl_flush_window_queue();
    const GLuint fbo = gl_wide_surface_for(id);
    int32_t first, count;
    const int32_t s = g_gl.internal_scale, m = g_wide.margin * s, w = g_wide.width * s;
    // Margins that meet or overlap leave no centre band, and nothing is filled. With width 428,
    // margin 54 and scale 2, the left side is columns 0 to 107 and the right side 748 to 855.
    if (!fbo || !surface_rows(y, h, &first, &count) || !(2 * m < w)) return;
    if (flags & 1) clear_columns(fbo, 0, m, first, count, colour);
    if (flags & 2) clear_columns(fbo, w - m, m, first, count, colour);
}

namespace {

// The slot of a display id's surface brought up to date for a read-back (all drawing and CPU
// writes in, the centre band refreshed, the GPU finished); -1 when there is none.
int32_t prepare_wide_read(uint32_t* out, int32_t id, int32_t flat_site, int32_t tex_site)
{
    if (!g_gl.ready || g_wide.width <= 0 || !out || !gl_hold_context()) return -1;
    // A read never creates a surface; an id that was never selected, cleared or filled has nothing
    // to show.
    const int32_t slot = slot_by_id(id);
    if (slot < 0) return -1;
    // The order matters: batches and CPU writes must reach the main surface before the refresh
    // copies its centre band, or the read-back would show an older centre.
    gl_flush_batches(flat_site, tex_site);
    gl_upload_dirty_vram();
    gl_flush_window_queue();
    gl_wide_refresh_center(g_wide.slots[slot].fbo, id);
    glFinish();
    return slot;
}

} // namespace

int32_t gl_back_render_wide_display(uint32_t* out, int32_t pitch, int32_t id, int32_t y, int32_t h)
{
    const int32_t slot = prepare_wide_read(out, id, 7184, 7185);
    if (slot < 0) return 0;
    const int32_t s = g_gl.internal_scale;
    // With scale 2, y = 500 and h = 240, first is 1000 and only 24 rows remain.
    const int32_t first = y * s > 0 ? y * s : 0;
    const int32_t rows = h * s < k_gl_vram_h * s - first ? h * s : k_gl_vram_h * s - first;
    if (rows <= 0) return 0;
    return read_rows(g_wide.slots[slot].fbo, first, rows, g_wide.width * s, out, pitch);
}

int32_t gl_back_wide_dump_full(uint32_t* out, int32_t capacity, uint32_t* out_w, uint32_t* out_h, int32_t id)
{
    // Both batches: the untextured one may hold primitives for this surface too.
    const int32_t slot = prepare_wide_read(out, id, 7235, 7236);
    if (slot < 0) return 0;
    const int32_t s = g_gl.internal_scale, columns = g_wide.width * s;
    int32_t rows = k_gl_vram_h * s;
    // Capacity counts pixels and only whole rows are written: 100000 pixels at 856 columns give
    // 116 rows. A capacity of 0 or less sets no limit.
    if (capacity > 0 && capacity < rows * columns) rows = capacity / columns;
    if (rows < 1) return 0;
    if (out_w) *out_w = uint32_t(columns);
    if (out_h) *out_h = uint32_t(rows);
    return read_rows(g_wide.slots[slot].fbo, 0, rows, columns, out, columns * 4);
}

void gl_wide_refresh_center(GLuint fbo, int32_t id)
{
    const int32_t w = g_wide.width, m = g_wide.margin;
    // Only in fast mode are primitives inside the centre left out of the mirror, so only then is
    // the centre copied. When the engine draws wide, the surface has its own centre, which a copy
    // would overwrite.
    if (!gl_wide_fast() || engine_draws_wide() || w <= 0 || !(2 * m < w)) return;
    const int32_t slot = slot_of(fbo);
    // The blits below bring colour and the mask bit in alpha but not the stencil, so the band is
    // marked for a rebuild.
    if (slot >= 0) gl_wide_stencil_mark(slot, m, 0, w - m, k_gl_vram_h);
    const int32_t s = g_gl.internal_scale, c = w - 2 * m;
    GlWindow* window = g_gl.hires_window_mode ? gl_hires_window_for(id, id + c) : nullptr;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    if (window) {
        // A window may hold only part of the display, so the copy is cut to the overlap. Windows
        // share the internal scale, which makes this blit one to one, whereas the main surface may
        // have to be resized.
        const int32_t a = id > window->x0 ? id : window->x0, b = id + c < window->x1 ? id + c : window->x1;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, window->fbo);
        glBlitFramebuffer((a - window->x0) * s, 0, (b - window->x0) * s, k_gl_vram_h * s, (m + a - id) * s, 0,
                          (m + b - id) * s, k_gl_vram_h * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        const int32_t ss = g_gl.surface_scale;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        glBlitFramebuffer(id * ss, 0, (id + c) * ss, k_gl_vram_h * ss, m * s, 0, (m + c) * s, k_gl_vram_h * s,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- mirrors drawn here ----

void gl_wide_mirror_immediate(const float* vertices, int32_t count, GLenum mode, int32_t blend)
{
    // The caller must already have the flat program in use and the same vertices in the bound
    // buffer, since the direct path draws from there. The vertices argument serves the bounds and
    // the queue.
    if (!g_wide.selected || g_flat.full_width || gl_ws_ablate_get() == 1) return;
    const int32_t w = g_wide.width, m = g_wide.margin, c = w - 2 * m;
    const int32_t cls = gl_backdrop_class();
    if (cls == 0 && gl_wide_fast() && !engine_draws_wide() && c != 0 && 2 * m <= w) {
        float lo = vertices[0], hi = vertices[0];
        for (int32_t i = 1; i < count; ++i) {
            lo = std::fmin(lo, vertices[i * k_gl_flat_floats]);
            hi = std::fmax(hi, vertices[i * k_gl_flat_floats]);
        }
        // Wholly inside the centre band, so gl_wide_refresh_center will bring it over. For id 320
        // and c = 320, x from 330 to 600 is skipped, while a right edge at 640 is still drawn.
        if (lo >= float(g_wide.selected_id) && hi < float(g_wide.selected_id + c)) return;
    }
    float factor, centre;
    gl_wide_stretch(cls, &factor, &centre);
    if (factor != 1.0f) ++g_glcount.stretched_prims;
    gl_wide_stencil_mark_prim(g_wide.selected, vertices, count, k_gl_flat_floats, gl_wide_xoff(), factor, centre,
                              g_gld.check_mask != 0);
    const bool windows = g_gl.hires_window_mode && g_windows.count > 0;
    if (gl_ws_ablate_get() == 0 && (windows || (mode == GL_TRIANGLES && count == 6 && !g_gl.hires_window_mode))) {
        GlQueueEntry* e = gl_queue_batch(2, vertices, count, k_gl_flat_floats);
        if (e) {
            e->semi = int8_t(blend);
            e->set_mask = uint8_t(g_gld.set_mask);
            gl_queue_wide_params(e, cls);
            return;
        }
        // The queue did not take this batch. Its older entries are drawn first so that this
        // primitive still lands on top of them.
        gl_flush_window_queue();
    }
    const int32_t s = g_gl.internal_scale;
    const GlPolygonUniforms& u = g_gl.prog.flat_u;
    if (gl_ws_ablate_get() != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide.selected);
    glViewport(0, 0, w * s, k_gl_vram_h * s);
    int32_t top, rows;
    area_rows(&top, &rows);
    const int32_t right = w - g_wide.clip_right;
    // A negative scissor width is a GL error that would leave the previous box in force, so
    // crossed clips become an empty box instead.
    glScissor(g_wide.clip_left * s, top * s, (right > g_wide.clip_left ? right - g_wide.clip_left : 0) * s, rows * s);
    glUniform1f(u.xoff, float(gl_wide_xoff()));
    // Half the target width maps surface columns to clip space; the main surface uses 512 for its
    // 1024 columns.
    glUniform1f(u.xhalf, float(w) * 0.5f);
    glUniform1f(u.xscale, factor);
    glUniform1f(u.xcenter, centre);
    if (gl_ws_ablate_get() != 2) {
        glDrawArrays(mode, 0, count);
        if (gl_bloom_marks()) {
            gl_untextured_mark_passes(mode, 0, count, blend, 0);
            // The mark passes change the blend and stencil state, which is put back for the draws
            // that follow.
            gl_set_untextured_blend(blend, g_gld.set_mask, g_gld.check_mask);
        }
    }
    // The main surface is drawn with the same program, so the uniforms must return to its values
    // here.
    glUniform1f(u.xscale, 1.0f);
    glUniform1f(u.xcenter, 0.0f);
    glUniform1f(u.xoff, 0.0f);
    glUniform1f(u.xhalf, 512.0f);
    if (gl_ws_ablate_get() != 3) gl_bind_hr_target(true);
}

void gl_wide_backdrop_rect(int32_t y, int32_t h, int32_t colour, int32_t blend)
{
    if (gl_ws_ablate_get() == 1 || !g_wide.selected) return;
    // The draw below may test the mask bit in the stencil, so stale parts are rebuilt first.
    gl_wide_stencil_update();
    gl_flush_window_queue();
    const int32_t slot = slot_of(g_wide.selected);
    // The rectangle is marked across the whole width, margins included.
    if (!g_gld.check_mask && slot >= 0) gl_wide_stencil_mark(slot, 0, y, g_wide.width, y + h);
    const int32_t s = g_gl.internal_scale, w = g_wide.width;
    float rgb[3];
    // Five bits are scaled by 8 over 255, so 31 gives 248/255, about 0.97, rather than 1.
    rgb[0] = float((colour & 31) * 8) / 255.0f;
    rgb[1] = float(((colour >> 5) & 31) * 8) / 255.0f;
    rgb[2] = float(((colour >> 10) & 31) * 8) / 255.0f;
    const float flags = g_gld.set_mask ? 1.0f : 0.0f;
    const float x0 = 0.0f, x1 = float(w), y0 = float(y), y1 = float(y + h);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    float v[6 * k_gl_flat_floats];
    for (int32_t i = 0; i < 6; ++i) {
        float* p = v + i * k_gl_flat_floats;
        p[0] = corners[i][0];
        p[1] = corners[i][1];
        p[2] = rgb[0];
        p[3] = rgb[1];
        p[4] = rgb[2];
        p[5] = flags;
    }
    const GlPolygonUniforms& u = g_gl.prog.flat_u;
    glBindFramebuffer(GL_FRAMEBUFFER, g_wide.selected);
    glViewport(0, 0, w * s, k_gl_vram_h * s);
    glEnable(GL_SCISSOR_TEST);
    int32_t top, rows;
    area_rows(&top, &rows);
    glScissor(0, top * s, w * s, rows * s);
    glUseProgram(g_gl.prog.flat);
    glBindVertexArray(g_gl.flat_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.flat_vbo);
    gl_set_untextured_blend(blend, g_gld.set_mask, g_gld.check_mask);
    // The corners are already surface columns, so no VRAM offset is applied.
    glUniform1f(u.xoff, 0.0f);
    glUniform1f(u.xhalf, float(w) * 0.5f);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (gl_bloom_marks()) {
        // A second draw of the same corners writes only stencil bit 1: 2 for a blended rectangle,
        // 0 for one with a negative blend. Colour and the mask bit in stencil bit 0 stay
        // untouched.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDisable(GL_BLEND);
        glStencilMask(2);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glStencilFunc(GL_ALWAYS, blend < 0 ? 0 : 2, 255);
        glUniform1i(u.bcls, blend < 0 ? 2 : 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glUniform1i(u.bcls, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    glUniform1f(u.xhalf, 512.0f);
    gl_draw_reset_state();
}

// ---- stencils ----

void gl_wide_stencil_mark(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (slot < 0 || slot > 3) return;
    const int32_t w = g_wide.width;
    x0 = x0 < 0 ? 0 : x0 > w ? w : x0;
    x1 = x1 < 0 ? 0 : x1 > w ? w : x1;
    y0 = y0 < 0 ? 0 : y0 > k_gl_vram_h ? k_gl_vram_h : y0;
    y1 = y1 < 0 ? 0 : y1 > k_gl_vram_h ? k_gl_vram_h : y1;
    if (x1 <= x0 || y1 <= y0) return;
    int32_t* d = g_wide.slots[slot].dirty;
    // An empty rectangle is replaced, not joined; joining with its zeros would stretch the area to
    // the top left corner.
    if (d[1] <= d[0] || d[3] <= d[2]) {
        d[0] = x0;
        d[1] = x1;
        d[2] = y0;
        d[3] = y1;
        return;
    }
    // One bounding box is kept, so columns 10..20 and 300..310 together become 10..310, which
    // costs extra area but misses nothing.
    d[0] = x0 < d[0] ? x0 : d[0];
    d[1] = x1 > d[1] ? x1 : d[1];
    d[2] = y0 < d[2] ? y0 : d[2];
    d[3] = y1 > d[3] ? y1 : d[3];
}

void gl_wide_stencil_mark_prim(GLuint fbo, const float* vertices, int32_t count, int32_t stride, int32_t xoff,
                               float xscale, float xcenter, bool skip)
{
    if (!fbo || count <= 0 || skip) return;
    float lx = vertices[0], hx = lx, ly = vertices[1], hy = ly;
    for (int32_t i = 1; i < count; ++i) {
        const float* p = vertices + size_t(i) * stride;
        lx = std::fmin(lx, p[0]);
        hx = std::fmax(hx, p[0]);
        ly = std::fmin(ly, p[1]);
        hy = std::fmax(hy, p[1]);
    }
    if (xscale != 1.0f) {
        // A positive scale stretches about the centre: x = 100 with centre 160 and scale 1.5 gives
        // 70. A negative one keeps the middle and stretches only beyond it: for -2 and width 428
        // the middle is 107 to each side, so x = 30 becomes 53 - 46 = 7.
        const auto map = [&](float x) {
            if (xscale > 0.0f) return (x - xcenter) * xscale + xcenter;
            const float s = -xscale, h = 0.5f * float(g_wide.width) / s;
            if (x < xcenter - h) return xcenter - h + (x - (xcenter - h)) * s;
            if (x > xcenter + h) return xcenter + h + (x - (xcenter + h)) * s;
            return x;
        };
        // The mapping never reverses order, so mapping the two extremes bounds every vertex
        // between them.
        const float a = map(lx), b = map(hx);
        lx = std::fmin(a, b);
        hx = std::fmax(a, b);
    }
    // The bounds are rounded outwards and padded by two pixels; the 3 on the far side allows for
    // the excluded end.
    gl_wide_stencil_mark(slot_of(fbo), xoff + int32_t(std::floor(lx)) - 2, int32_t(std::floor(ly)) - 2,
                         xoff + int32_t(std::ceil(hx)) + 3, int32_t(std::ceil(hy)) + 3);
}

// The slot must be 0..3, as it is used as an index unchecked. With margins_only the centre stays
// dirty for a later full flush.
void gl_wide_stencil_flush(int32_t slot, bool margins_only)
{
    GlWideSlot& sl = g_wide.slots[slot];
    int32_t* d = sl.dirty;
    if (!sl.fbo || d[1] <= d[0] || d[3] <= d[2]) return;
    const int32_t s = g_gl.internal_scale, w = g_wide.width, m = g_wide.margin;
    const auto rebuild = [&](int32_t x0, int32_t x1) {
        if (x1 <= x0) return;
        gl_stencil_from_mask(sl.fbo, w * s, k_gl_vram_h * s, x0 * s, d[2] * s, (x1 - x0) * s, (d[3] - d[2]) * s);
        ++g_wide.stencil_rebuilds;
        g_wide.rebuilt_area += uint64_t(x1 - x0) * uint64_t(d[3] - d[2]);
    };
    if (margins_only && m > 0 && m < w - m) {
        // For width 428, margin 54 and dirty columns 20..400, this rebuilds 20..54 and 374..400
        // and leaves 54..374 dirty.
        rebuild(d[0], d[1] < m ? d[1] : m);
        rebuild(d[0] > w - m ? d[0] : w - m, d[1]);
        if (d[0] < w - m && d[1] > m) {
            d[0] = d[0] > m ? d[0] : m;
            d[1] = d[1] < w - m ? d[1] : w - m;
            ++g_wide.deferred_middles;
            return;
        }
    } else {
        rebuild(d[0], d[1]);
    }
    d[0] = d[1] = d[2] = d[3] = 0;
}

void gl_wide_stencil_update()
{
    // The stencil matters only to draws that check the mask. At scale 1 dirty rectangles are not
    // used, and gl_rebuild_wide_stencils redoes whole surfaces.
    if (!g_wide.selected || !g_gld.check_mask || g_gl.internal_scale <= 1 || platform_env_switch(s_full_stencil))
        return;
    const int32_t slot = slot_of(g_wide.selected);
    if (slot < 0) return;
    const int32_t* d = g_wide.slots[slot].dirty;
    if (d[1] <= d[0] || d[3] <= d[2]) return;
    if (gl_wide_fast() && !engine_draws_wide()) return;
    // The stencil is derived from the surface's alpha, so queued draws must be in it before the
    // rebuild.
    gl_flush_window_queue();
    gl_wide_stencil_flush(slot, false);
}

void gl_rebuild_wide_stencils()
{
    const bool full = platform_env_switch(s_full_stencil);
    const int32_t s = g_gl.internal_scale;
    if (s < 2) {
        for (GlWideSlot& sl : g_wide.slots) {
            if (!sl.fbo) continue;
            gl_stencil_from_mask(sl.fbo, g_wide.width * s, k_gl_vram_h * s, 0, 0, g_wide.width * s, k_gl_vram_h * s);
            for (int32_t& d : sl.dirty) d = 0;
        }
        return;
    }
    const bool margins_only = gl_wide_fast() && !engine_draws_wide() && !full;
    for (int32_t i = 0; i < 4; ++i) {
        if (!g_wide.slots[i].fbo) continue;
        // Widening the dirty rectangle to the whole surface turns the flush below into a full
        // rebuild.
        if (full && g_wide.width > 0) gl_wide_stencil_mark(i, 0, 0, g_wide.width, k_gl_vram_h);
        gl_wide_stencil_flush(i, margins_only);
    }
}
