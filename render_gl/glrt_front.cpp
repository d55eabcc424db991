// Render-thread mode of the OpenGL renderer, the emulation thread's side: the front table that
// records every backend operation into the command ring instead of calling GL, the recording
// gate every recorded slot passes, and the front's mirror of the back-end state that the
// emulation thread may read while the render thread rewrites the real one.
#include <cstring>
#include <initializer_list>

#include "geometry/ws_engine.h"
#include "geometry/ws_hud.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

// What the emulation thread knows of the back end while the render thread owns it: the
// internal scale, the wide surfaces (width, margin, the display ids of the four slots, whether
// one is selected), the draw area, and the display state last sent (-1: not yet).
struct FrontMirror {
    // The starting values stand until glrt_mirror_seed copies the real state. From then on, a slot
    // that records a change to mirrored state has to make the same change here, or the emulation
    // thread gets stale answers.
    int32_t scale = 1;
    int32_t width = 0, margin = 0;
    // An id of -1 marks a free slot.
    int32_t ids[4] = {-1, -1, -1, -1};
    bool selected = false;
    int32_t area[4] = {0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1};
    int32_t display[3] = {-1, -1, -1};
};
FrontMirror g_mirror;

// The front answers for the back end: the mode is on, the caller is not the render thread and
// the emulation thread does not hold the context.
bool front_side() { return glrt_enabled() && !glrt_on_render_thread() && !glrt_context_held(); }

// Payload words in slot order.
struct Words {
    uint8_t* at;
    // Copies bytes instead of storing through a cast pointer, so the ring's memory needs no
    // particular alignment. The cursor moves on by 4 each time and is not checked against the
    // reserved size.
    void i(int32_t v)
    {
        std::memcpy(at, &v, 4);
        at += 4;
    }
    void f(float v)
    {
        std::memcpy(at, &v, 4);
        at += 4;
    }
};

// The byte count given here and the words written by fill have to agree, because the size is
// reserved before fill runs. When no space is returned, fill is not called and nothing is
// committed.
template <typename Fill> void record(RenderOp op, uint16_t flags, uint32_t bytes, Fill fill)
{
    uint8_t* p = glrt_ring_reserve(op, flags, bytes);
    if (!p) return;
    Words w{p};
    fill(w);
    glrt_ring_commit();
}
template <typename Fill> void record(RenderOp op, uint32_t bytes, Fill fill) { record(op, 0, bytes, fill); }

// The HUD classification of the primitive the GPU core is drawing, for the render thread:
// bit 0 says one is present, bits 2 and 3 carry the class. Only while wide surfaces are
// configured and the backdrop stretch is on, the cases in which the back end asks for it; the
// widescreen engine answers from the packet in hand, which only this thread may read.
uint16_t hud_flags()
{
    // The mirror's width is used because the real one belongs to the render thread.
    if (g_mirror.width <= 0 || !sw_backdrop_stretch_on()) return 0;
    // The shift binds tighter than the bitwise or: class 2 gives 2 << 2 = 8, and with the present
    // bit 0 the result is 9.
    return uint16_t(k_hint_present | (sw_hud_class() & 3) << 2);
}

// ---- the front table: recorded slots ----

void f_set_semi(int32_t enabled, int32_t mode)
{
    // The pattern shared by the simple slots: the gate is asked first, and when it says no the
    // back end is called directly on this thread. The void cast drops a return value that the
    // table's signature has no place for.
    if (!gl_should_record()) return void(gl_back_set_semi_transparency(enabled, mode));
    // The comma operator runs left to right, so the words land in the order written, and the
    // reader of the record has to take them in that order. Two words make 8 bytes.
    record(k_op_set_semi_transparency, 8, [&](Words& w) { w.i(enabled), w.i(mode); });
}
void f_set_mask_bits(int32_t s, int32_t c)
{
    if (!gl_should_record()) return gl_back_set_mask_bits(s, c);
    record(k_op_set_mask_bits, 8, [&](Words& w) { w.i(s), w.i(c); });
}
void f_set_texture_window(uint32_t v)
{
    if (!gl_should_record()) return gl_back_set_texture_window(v);
    record(k_op_set_texture_window, 4, [&](Words& w) { w.i(int32_t(v)); });
}
void f_set_modulation(int32_t r, int32_t g, int32_t b, int32_t flag)
{
    if (!gl_should_record()) return gl_back_set_modulation_color(r, g, b, flag);
    record(k_op_set_modulation_color, 16, [&](Words& w) { w.i(r), w.i(g), w.i(b), w.i(flag); });
}
void f_set_subpixel(int32_t e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!gl_should_record()) return gl_back_set_vertex_subpixel(e, x0, y0, x1, y1, x2, y2);
    // Seven words: the enable flag and three coordinate pairs, 7 * 4 = 28 bytes.
    record(k_op_set_vertex_subpixel, 28, [&](Words& w) { w.i(e), w.i(x0), w.i(y0), w.i(x1), w.i(y1), w.i(x2), w.i(y2); });
}
void f_set_w(int32_t e, float w0, float w1, float w2)
{
    if (!gl_should_record()) return gl_back_set_vertex_w(e, w0, w1, w2);
    // The weights go as raw float bits, so the render thread gets exactly the same values.
    record(k_op_set_vertex_w, 16, [&](Words& w) { w.i(e), w.f(w0), w.f(w1), w.f(w2); });
}
void f_set_dither(int32_t e)
{
    if (!gl_should_record()) return void(gl_back_set_dither(e));
    // The recorded flag is reduced to 0 or 1, while a direct call passes the value through
    // unchanged.
    record(k_op_set_dither, 4, [&](Words& w) { w.i(e != 0 ? 1 : 0); });
}
void f_fill(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t c)
{
    if (!gl_should_record()) return void(gl_back_fill(x, y, wd, h, c));
    record(k_op_fill, 20, [&](Words& w) { w.i(x), w.i(y), w.i(wd), w.i(h), w.i(c); });
}
void f_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t wd, int32_t h)
{
    if (!gl_should_record()) return void(gl_back_copy(sx, sy, dx, dy, wd, h));
    record(k_op_copy, 24, [&](Words& w) { w.i(sx), w.i(sy), w.i(dx), w.i(dy), w.i(wd), w.i(h); });
}
void f_flat_tri(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c)
{
    if (!gl_should_record()) return gl_back_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    // Drawing records carry the HUD class in their flags, since it must be read now, while the
    // primitive is still the current one. State records pass 0.
    record(k_op_draw_flat_triangle, hud_flags(), 28,
           [&](Words& w) { w.i(x0), w.i(y0), w.i(x1), w.i(y1), w.i(x2), w.i(y2), w.i(c); });
}
void f_shaded_tri(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, int32_t x2, int32_t y2,
                  int32_t c2)
{
    if (!gl_should_record()) return gl_back_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    record(k_op_draw_shaded_triangle, hud_flags(), 36, [&](Words& w) {
        // A braced list is walked in order, so this writes the same sequence as separate calls
        // would: 9 words, 36 bytes.
        for (int32_t v : {x0, y0, c0, x1, y1, c1, x2, y2, c2}) w.i(v);
    });
}
void f_tex_tri(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1, int32_t v1,
               int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t cx, int32_t cy, int32_t tp)
{
    if (!gl_should_record()) return gl_back_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    record(k_op_draw_textured_triangle, hud_flags(), 60, [&](Words& w) {
        for (int32_t v : {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp}) w.i(v);
    });
}
void f_shaded_tex_tri(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0, int32_t x1, int32_t y1, int32_t u1,
                      int32_t v1, int32_t c1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t c2, int32_t cx,
                      int32_t cy, int32_t tp, int32_t raw)
{
    if (!gl_should_record())
        return gl_back_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                     cy, tp, raw);
    // Five words for each of three corners and four shared ones make 19, or 76 bytes. An added
    // argument must change both the list and this number.
    record(k_op_draw_shaded_textured_triangle, hud_flags(), 76, [&](Words& w) {
        for (int32_t v :
             {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw})
            w.i(v);
    });
}
void f_rect(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t c)
{
    if (!gl_should_record()) return gl_back_draw_rect(x, y, wd, h, c);
    record(k_op_draw_rect, hud_flags(), 20, [&](Words& w) { w.i(x), w.i(y), w.i(wd), w.i(h), w.i(c); });
}
void f_tex_rect(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t u, int32_t v, int32_t cx, int32_t cy, int32_t b)
{
    if (!gl_should_record()) return gl_back_draw_textured_rect(x, y, wd, h, u, v, cx, cy, b);
    record(k_op_draw_textured_rect, hud_flags(), 36, [&](Words& w) {
        for (int32_t a : {x, y, wd, h, u, v, cx, cy, b}) w.i(a);
    });
}
void f_tex_rect_scaled(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                       int32_t cx, int32_t cy, int32_t b)
{
    if (!gl_should_record()) return gl_back_draw_textured_rect_scaled(x, y, wd, h, u0, v0, u1, v1, cx, cy, b);
    record(k_op_draw_textured_rect_scaled, hud_flags(), 44, [&](Words& w) {
        for (int32_t a : {x, y, wd, h, u0, v0, u1, v1, cx, cy, b}) w.i(a);
    });
}
void f_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t c)
{
    if (!gl_should_record()) return gl_back_draw_line(x0, y0, x1, y1, c);
    record(k_op_draw_line, hud_flags(), 20, [&](Words& w) { w.i(x0), w.i(y0), w.i(x1), w.i(y1), w.i(c); });
}
void f_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1)
{
    if (!gl_should_record()) return gl_back_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    record(k_op_draw_shaded_line, hud_flags(), 24,
           [&](Words& w) { w.i(x0), w.i(y0), w.i(c0), w.i(x1), w.i(y1), w.i(c1); });
}
void f_poke(int32_t x, int32_t y, uint16_t value)
{
    if (!gl_should_record()) return void(gl_back_poke(x, y, value));
    record(k_op_poke, 12, [&](Words& w) { w.i(x), w.i(y), w.i(value); });
}
void f_upload(int32_t x, int32_t y, int32_t wd, int32_t h, const uint16_t* pixels)
{
    // The product is formed in 64 bits, and a width or height that is not positive counts as no
    // pixels.
    const uint64_t n = wd > 0 && h > 0 ? uint64_t(wd) * uint64_t(h) : 0;
    // The record size is a 32-bit number, so larger uploads take the direct path. A 1024 by 512
    // upload has 524288 pixels and needs 16 + 1048576 = 1048592 bytes.
    if (gl_should_record() && 16 + 2 * n <= 0xffffffffu) {
        if (uint8_t* p = glrt_ring_reserve(k_op_upload, 0, uint32_t(16 + 2 * n))) {
            Words w{p};
            w.i(x), w.i(y), w.i(wd), w.i(h);
            // After the four header words the cursor stands at the pixel area. The pixels are
            // copied into the record, so the caller may reuse its buffer as soon as this returns.
            if (n) std::memcpy(w.at, pixels, size_t(n) * 2);
            glrt_ring_commit();
            return;
        }
    }
    // Reached when the gate said no, the size does not fit a record, or the ring gave no space.
    // The context is taken first, then the upload runs here.
    glrt_acquire_direct("oversize_upload");
    gl_back_upload(x, y, wd, h, pixels);
}
void f_set_draw_area(int32_t l, int32_t t, int32_t r, int32_t b)
{
    // Updated ahead of the gate, because the gate may take the context and turn this into a direct
    // call; the mirror is right either way.
    if (front_side()) {
        // As the back end keeps it: clamped to VRAM.
        const int32_t v[4] = {l, t, r, b}, limit[4] = {k_gl_vram_w - 1, k_gl_vram_h - 1, k_gl_vram_w - 1,
                                                        k_gl_vram_h - 1};
        for (int i = 0; i < 4; ++i) g_mirror.area[i] = v[i] < 0 ? 0 : v[i] > limit[i] ? limit[i] : v[i];
    }
    if (!gl_should_record()) return gl_back_set_draw_area(l, t, r, b);
    // The record carries the values as given; the clamping above is for the mirror alone. A left
    // edge of -5 is mirrored as 0 but sent as -5.
    record(k_op_set_draw_area, 16, [&](Words& w) { w.i(l), w.i(t), w.i(r), w.i(b); });
}
void f_set_draw_offset(int32_t x, int32_t y)
{
    if (!gl_should_record()) return gl_back_set_draw_offset(x, y);
    record(k_op_set_draw_offset, 8, [&](Words& w) { w.i(x), w.i(y); });
}

// The mirror slot of an id, taking the first free one when asked and the size fits; -1 none.
int32_t wide_mirror_take(int32_t id, bool take)
{
    FrontMirror& m = g_mirror;
    // No surface can exist before the renderer is ready or while no wide width is set.
    if (!g_gl.ready || m.width <= 0) return -1;
    for (int i = 0; i < 4; ++i)
        if (m.ids[i] == id) return i;
    if (!take) return -1;
    const int32_t s = m.scale, limit = g_gl.max_surface_dim;
    // A surface that would pass the size limit is refused: width 426 at scale 10 needs 4260, over
    // a limit of 4096. A limit of 0 or less means no check.
    if (limit > 0 && (m.width * s > limit || k_gl_vram_h * s > limit)) return -1;
    for (int i = 0; i < 4; ++i)
        if (m.ids[i] < 0) {
            m.ids[i] = id;
            return i;
        }
    return -1;
}

void f_wide_configure(int32_t width, int32_t extra)
{
    if (!gl_should_record()) {
        gl_back_wide_configure(width, extra);
        // After a direct call the real state may have changed, so the wide part of the mirror is
        // read back from it.
        glrt_mirror_seed_wide();
        return;
    }
    FrontMirror& m = g_mirror;
    if (g_gl.ready) {
        // A new width makes the existing surfaces useless, so their ids are dropped along with the
        // selection. Setting the same width again keeps them, and only the margin is renewed.
        if (width <= 0 || width != m.width) {
            for (int32_t& id : m.ids) id = -1;
            m.selected = false;
        }
        m.width = width > 0 ? width : 0;
        m.margin = width > 0 ? extra : 0;
    }
    record(k_op_wide_configure, 8, [&](Words& w) { w.i(width), w.i(extra); });
}
void f_wide_set_params(int32_t e, int32_t a, int32_t b, int32_t c)
{
    if (!gl_should_record()) return gl_back_wide_set_params(e, a, b, c);
    record(k_op_wide_set_params, 16, [&](Words& w) { w.i(e), w.i(a), w.i(b), w.i(c); });
}
void f_wide_release()
{
    // Cleared before the gate, since nothing is selected afterwards on either path.
    g_mirror.selected = false;
    if (!gl_should_record()) return gl_back_wide_release();
    // The operation has no arguments; one zero word is sent as its payload.
    record(k_op_wide_release, 4, [&](Words& w) { w.i(0); });
}
void f_wide_fill_sides(int32_t id, int32_t y, int32_t h, int32_t c, int32_t flags)
{
    if (!gl_should_record()) {
        gl_back_wide_fill_sides(id, y, h, c, flags);
        glrt_mirror_seed_wide();
        return;
    }
    // A side fill can bring a surface into being, so the mirror claims its slot now. The result is
    // unused here, but later selects and lookups of this id will find it.
    if (gl_ws_ablate_get() != 1 && g_mirror.margin > 0) wide_mirror_take(id, true);
    record(k_op_wide_fill_sides, 20, [&](Words& w) { w.i(id), w.i(y), w.i(h), w.i(c), w.i(flags); });
}
void f_set_depth(int32_t e, float z0, float z1, float z2)
{
    if (!gl_should_record()) return void(gl_back_set_vertex_depth(e, z0, z1, z2));
    record(k_op_set_vertex_depth, 16, [&](Words& w) { w.i(e), w.f(z0), w.f(z1), w.f(z2); });
}
// The texture-pack hooks read the VRAM the render thread writes: their events go with the
// drawing, in order.
void f_texture_dump_event(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    if (!gl_should_record()) return gl_back_texture_dump_event(kind, a, b, c, d, e, f);
    record(k_op_texture_dump_event, 28, [&](Words& w) {
        for (int32_t v : {kind, a, b, c, d, e, f}) w.i(v);
    });
}

// ---- the front table: slots that run here or take the context ----

void f_init(VramImage* image)
{
    glrt_acquire_direct("init");
    glrt_front_init(image);
}
void f_set_scale(int32_t s)
{
    // Takes the context instead of being recorded, so the scale is changed on this thread before
    // the call returns.
    glrt_acquire_direct("set_scale");
    gl_back_set_scale(s);
}
// Tests front_side and not the gate: a mere read must neither take the context nor add a record.
int32_t f_get_scale() { return front_side() ? g_mirror.scale : gl_back_get_scale(); }
int32_t f_texture_filter(int32_t m)
{
    glrt_acquire_direct("texture_filter");
    return gl_back_texture_filter(m);
}
// Only the emulation thread sets the mode (with the context), so it reads it as it stands.
int32_t f_get_texture_filter() { return gl_back_get_texture_filter(); }
int32_t f_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The caller needs the pixels when this returns, which a record cannot give, so the context is
    // taken and the back end runs here. The other read-back slots do the same.
    glrt_acquire_direct("render_display");
    return gl_back_render_display(out, pitch, x, y, w, h);
}
int32_t f_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h)
{
    glrt_acquire_direct("render_display_hires");
    return gl_back_render_display_hires(out, pitch, x, y, w, h);
}
uint16_t f_vram_read(int32_t x, int32_t y)
{
    glrt_acquire_direct("vram_read");
    return gl_back_vram_read(x, y);
}
void f_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out)
{
    glrt_acquire_direct("vram_transfer_out");
    gl_back_vram_transfer_out(x, y, w, h, out);
}
void f_get_draw_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b)
{
    if (!front_side()) return gl_back_get_draw_area(l, t, r, b);
    // Each output pointer may be null, in which case that edge is skipped.
    int32_t* out[4] = {l, t, r, b};
    for (int i = 0; i < 4; ++i)
        if (out[i]) *out[i] = g_mirror.area[i];
}
// Recorded wide selects and clears answer from the mirror: a non-null token when the surface
// of that id exists (or will, when the render thread replays the record).
void* mirror_token(int32_t slot) { return slot >= 0 ? reinterpret_cast<void*>(uintptr_t(slot + 1)) : nullptr; }
void* f_wide_select(int32_t id)
{
    if (!gl_should_record()) {
        void* selected = gl_back_wide_select(id);
        glrt_mirror_seed_wide();
        return selected;
    }
    // The answer is needed before the render thread has seen the record, so the mirror decides it.
    // The record is sent even when no slot is left, and the caller then gets null.
    const int32_t slot = wide_mirror_take(id, true);
    g_mirror.selected = slot >= 0;
    record(k_op_wide_select, 4, [&](Words& w) { w.i(id); });
    return mirror_token(slot);
}
void* f_wide_clear(int32_t id, int32_t y, int32_t h, int32_t c)
{
    if (!gl_should_record()) {
        void* fbo = gl_back_wide_clear(id, y, h, c);
        glrt_mirror_seed_wide();
        return fbo;
    }
    // With the ablation setting at 1 no slot is claimed and the answer is null, but the clear is
    // still recorded.
    const int32_t slot = gl_ws_ablate_get() != 1 ? wide_mirror_take(id, true) : -1;
    record(k_op_wide_clear, 16, [&](Words& w) { w.i(id), w.i(y), w.i(h), w.i(c); });
    return mirror_token(slot);
}
int32_t f_render_wide(uint32_t* out, int32_t pitch, int32_t id, int32_t y, int32_t h)
{
    glrt_acquire_direct("render_wide_display");
    return gl_back_render_wide_display(out, pitch, id, y, h);
}
int32_t f_wide_dump(uint32_t* out, int32_t cap, uint32_t* w, uint32_t* h, int32_t id)
{
    glrt_acquire_direct("wide_dump_full");
    return gl_back_wide_dump_full(out, cap, w, h, id);
}
void f_hd_upload(int32_t active) { glrt_front_hd_upload(active); }

// The entries are matched to the RendererBackend fields by position. Neighbours with the same
// signature, such as f_render_display and f_render_display_hires, could be exchanged without a
// compile error, so a change to that struct's order must be followed here.
const RendererBackend k_gl_front_table = {
    "opengl",        f_init,           f_set_scale,         f_get_scale,       f_texture_filter,
    f_get_texture_filter, f_set_semi,  f_set_mask_bits,     f_set_texture_window, f_set_modulation,
    f_set_subpixel,  f_set_w,          f_set_dither,        f_fill,            f_copy,
    f_flat_tri,      f_shaded_tri,     f_tex_tri,           f_shaded_tex_tri,  f_rect,
    f_tex_rect,      f_tex_rect_scaled, f_line,             f_shaded_line,     f_render_display,
    f_render_display_hires, f_poke,    f_vram_read,         f_upload,          f_transfer_out,
    f_set_draw_area, f_get_draw_area,  f_set_draw_offset,   f_wide_configure,  f_wide_set_params,
    f_wide_select,   f_wide_release,   f_wide_clear,        f_wide_fill_sides, f_render_wide,
    f_wide_dump,     f_set_depth,      f_texture_dump_event, f_hd_upload,
};

} // namespace

const RendererBackend* gl_front_table() { return &k_gl_front_table; }

// More than a question: it may take the context or put a display-state record into the ring. It
// therefore has to run before the operation reserves its own record, never between that reserve
// and commit.
int gl_should_record()
{
    if (!front_side()) return 0;
    // A 24-bit (movie) display is drawn by the emulation thread against the GPU's own image:
    // the operation that meets it takes the context and runs here itself.
    if (gpu_display_is_24bit()) {
        glrt_acquire_direct("depth24");
        // The context is now held by this thread, so the caller's direct path is the right one.
        return 0;
    }
    if (g_mirror.width > 0) {
        const int32_t v[3] = {ws_nw_flat_backdrop() ? 1 : 0, ws_wide_width(), ws_native_wide_active() ? 1 : 0};
        // Sent only on a change and ahead of the operation that noticed it, so the render thread
        // draws with the state that was current here. After a seed the mirror holds -1, which the
        // first and third values cannot equal, so the first operation with a wide width sends it.
        if (std::memcmp(v, g_mirror.display, sizeof v) != 0) {
            std::memcpy(g_mirror.display, v, sizeof v);
            record(k_op_sync_display_state, 12, [&](Words& w) { w.i(v[0]), w.i(v[1]), w.i(v[2]); });
        }
    }
    return 1;
}

void glrt_mirror_seed_wide()
{
    FrontMirror& m = g_mirror;
    m.width = g_wide.width;
    m.margin = g_wide.margin;
    // A slot without a framebuffer is mirrored as free, whatever id it still carries.
    for (int i = 0; i < 4; ++i) m.ids[i] = g_wide.slots[i].fbo ? g_wide.slots[i].id : -1;
    m.selected = g_wide.selected != 0;
}

void glrt_mirror_seed()
{
    glrt_mirror_seed_wide();
    g_mirror.scale = gl_back_get_scale();
    gl_back_get_draw_area(&g_mirror.area[0], &g_mirror.area[1], &g_mirror.area[2], &g_mirror.area[3]);
    // Forgets what was sent, so the display state goes out again with the next recorded operation
    // while a wide width is set.
    for (int32_t& v : g_mirror.display) v = -1;
}

void glrt_mirror_note_scale(int32_t scale)
{
    // Ignored unless this thread is recording, the case in which f_get_scale answers from the
    // mirror.
    if (front_side()) g_mirror.scale = scale;
}

bool glrt_record_count_wide_triangle(int32_t flag)
{
    // False tells the caller that nothing was recorded.
    if (!gl_should_record()) return false;
    record(k_op_count_wide_triangle, 4, [&](Words& w) { w.i(flag); });
    return true;
}

bool glrt_record_projected(const double record_bytes[3][8], const int32_t args[6])
{
    if (!gl_should_record()) return false;
    // The payload is 3 * 8 doubles, 192 bytes, followed by 6 integers, 24 bytes: 216 in all. It is
    // copied as raw bytes, so its reader must use the same layout.
    uint8_t* p = glrt_ring_reserve(k_op_projected_oversize, hud_flags(), 216);
    if (!p) return false;
    std::memcpy(p, record_bytes, 192);
    std::memcpy(p + 192, args, 24);
    glrt_ring_commit();
    return true;
}

bool glrt_record_present_hold(int32_t flag)
{
    if (!gl_should_record()) return false;
    record(k_op_set_present_hold, 4, [&](Words& w) { w.i(flag ? 1 : 0); });
    return true;
}

// Looks up without claiming a slot, so asking about an unknown id leaves the mirror unchanged.
bool glrt_wide_id_known(int32_t id) { return wide_mirror_take(id, false) >= 0; }
