// Render-thread mode of the OpenGL renderer: the front table that records every backend
// operation into the command ring instead of calling GL, the executor that replays the records
// on the render thread, and the switch into and out of the mode with the render thread's own
// copy of the CPU VRAM image.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "present/dynres.h"
#include "present/framegen.h"
#include "render_gl/framegen_reproject.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"
#include "platform/gl_context.h"

namespace {

constexpr size_t k_vram_bytes_all = size_t(k_gl_vram_w) * k_gl_vram_h * 2;

uint8_t g_mode = 0;
uint16_t* g_shared_vram = nullptr;  // the GPU's own image
uint16_t* g_render_vram = nullptr;  // the render thread's copy while it owns the context
uint64_t g_presents_recorded = 0;

void use_vram(uint16_t* image)
{
    g_gl.vram = image;
    sw_set_vram(image);
}

// The emulation thread records instead of drawing: the mode is on, the render thread owns the
// context and the caller is not the render thread.
bool recording() { return g_mode && !glrt_on_render_thread() && !glrt_context_held(); }

// Payload words in slot order.
struct Words {
    uint8_t* at;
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

template <typename Fill> void record(RenderOp op, uint32_t bytes, Fill fill)
{
    uint8_t* p = glrt_ring_reserve(op, 0, bytes);
    if (!p) return;
    Words w{p};
    fill(w);
    glrt_ring_commit();
}

// ---- the front table: recorded slots ----

void f_set_semi(int32_t enabled, int32_t mode)
{
    if (!recording()) return void(gl_back_set_semi_transparency(enabled, mode));
    record(k_op_set_semi_transparency, 8, [&](Words& w) { w.i(enabled), w.i(mode); });
}
void f_set_mask_bits(int32_t s, int32_t c)
{
    if (!recording()) return gl_back_set_mask_bits(s, c);
    record(k_op_set_mask_bits, 8, [&](Words& w) { w.i(s), w.i(c); });
}
void f_set_texture_window(uint32_t v)
{
    if (!recording()) return gl_back_set_texture_window(v);
    record(k_op_set_texture_window, 4, [&](Words& w) { w.i(int32_t(v)); });
}
void f_set_modulation(int32_t r, int32_t g, int32_t b, int32_t flag)
{
    if (!recording()) return gl_back_set_modulation_color(r, g, b, flag);
    record(k_op_set_modulation_color, 16, [&](Words& w) { w.i(r), w.i(g), w.i(b), w.i(flag); });
}
void f_set_subpixel(int32_t e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!recording()) return gl_back_set_vertex_subpixel(e, x0, y0, x1, y1, x2, y2);
    record(k_op_set_vertex_subpixel, 28, [&](Words& w) { w.i(e), w.i(x0), w.i(y0), w.i(x1), w.i(y1), w.i(x2), w.i(y2); });
}
void f_set_w(int32_t e, float w0, float w1, float w2)
{
    if (!recording()) return gl_back_set_vertex_w(e, w0, w1, w2);
    record(k_op_set_vertex_w, 16, [&](Words& w) { w.i(e), w.f(w0), w.f(w1), w.f(w2); });
}
void f_set_dither(int32_t e)
{
    if (!recording()) return void(gl_back_set_dither(e));
    record(k_op_set_dither, 4, [&](Words& w) { w.i(e); });
}
void f_fill(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t c)
{
    if (!recording()) return void(gl_back_fill(x, y, wd, h, c));
    record(k_op_fill, 20, [&](Words& w) { w.i(x), w.i(y), w.i(wd), w.i(h), w.i(c); });
}
void f_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t wd, int32_t h)
{
    if (!recording()) return void(gl_back_copy(sx, sy, dx, dy, wd, h));
    record(k_op_copy, 24, [&](Words& w) { w.i(sx), w.i(sy), w.i(dx), w.i(dy), w.i(wd), w.i(h); });
}
void f_flat_tri(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c)
{
    if (!recording()) return gl_back_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    record(k_op_draw_flat_triangle, 28, [&](Words& w) { w.i(x0), w.i(y0), w.i(x1), w.i(y1), w.i(x2), w.i(y2), w.i(c); });
}
void f_shaded_tri(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, int32_t x2, int32_t y2,
                  int32_t c2)
{
    if (!recording()) return gl_back_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    record(k_op_draw_shaded_triangle, 36, [&](Words& w) {
        w.i(x0), w.i(y0), w.i(c0), w.i(x1), w.i(y1), w.i(c1), w.i(x2), w.i(y2), w.i(c2);
    });
}
void f_tex_tri(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1, int32_t v1,
               int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t cx, int32_t cy, int32_t tp)
{
    if (!recording()) return gl_back_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    record(k_op_draw_textured_triangle, 60, [&](Words& w) {
        for (int32_t v : {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp}) w.i(v);
    });
}
void f_shaded_tex_tri(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0, int32_t x1, int32_t y1, int32_t u1,
                      int32_t v1, int32_t c1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t c2, int32_t cx,
                      int32_t cy, int32_t tp, int32_t raw)
{
    if (!recording())
        return gl_back_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                     cy, tp, raw);
    record(k_op_draw_shaded_textured_triangle, 76, [&](Words& w) {
        for (int32_t v : {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw}) w.i(v);
    });
}
void f_rect(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t c)
{
    if (!recording()) return gl_back_draw_rect(x, y, wd, h, c);
    record(k_op_draw_rect, 20, [&](Words& w) { w.i(x), w.i(y), w.i(wd), w.i(h), w.i(c); });
}
void f_tex_rect(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t u, int32_t v, int32_t cx, int32_t cy, int32_t b)
{
    if (!recording()) return gl_back_draw_textured_rect(x, y, wd, h, u, v, cx, cy, b);
    record(k_op_draw_textured_rect, 36, [&](Words& w) {
        for (int32_t a : {x, y, wd, h, u, v, cx, cy, b}) w.i(a);
    });
}
void f_tex_rect_scaled(int32_t x, int32_t y, int32_t wd, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                       int32_t cx, int32_t cy, int32_t b)
{
    if (!recording()) return gl_back_draw_textured_rect_scaled(x, y, wd, h, u0, v0, u1, v1, cx, cy, b);
    record(k_op_draw_textured_rect_scaled, 44, [&](Words& w) {
        for (int32_t a : {x, y, wd, h, u0, v0, u1, v1, cx, cy, b}) w.i(a);
    });
}
void f_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t c)
{
    if (!recording()) return gl_back_draw_line(x0, y0, x1, y1, c);
    record(k_op_draw_line, 20, [&](Words& w) { w.i(x0), w.i(y0), w.i(x1), w.i(y1), w.i(c); });
}
void f_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1)
{
    if (!recording()) return gl_back_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    record(k_op_draw_shaded_line, 24, [&](Words& w) { w.i(x0), w.i(y0), w.i(c0), w.i(x1), w.i(y1), w.i(c1); });
}
void f_poke(int32_t x, int32_t y, uint16_t value)
{
    if (!recording()) return void(gl_back_poke(x, y, value));
    record(k_op_poke, 12, [&](Words& w) { w.i(x), w.i(y), w.i(value); });
}
void f_upload(int32_t x, int32_t y, int32_t wd, int32_t h, const uint16_t* pixels)
{
    const uint64_t n = wd > 0 && h > 0 ? uint64_t(wd) * uint64_t(h) : 0;
    if (recording() && 16 + 2 * n <= 0xffffffffu) {
        if (uint8_t* p = glrt_ring_reserve(k_op_upload, 0, uint32_t(16 + 2 * n))) {
            Words w{p};
            w.i(x), w.i(y), w.i(wd), w.i(h);
            if (n) std::memcpy(w.at, pixels, size_t(n) * 2);
            glrt_ring_commit();
            return;
        }
    }
    glrt_acquire_direct("oversize_upload");
    gl_back_upload(x, y, wd, h, pixels);
}
void f_set_draw_area(int32_t l, int32_t t, int32_t r, int32_t b)
{
    if (!recording()) return gl_back_set_draw_area(l, t, r, b);
    record(k_op_set_draw_area, 16, [&](Words& w) { w.i(l), w.i(t), w.i(r), w.i(b); });
}
void f_set_draw_offset(int32_t x, int32_t y)
{
    if (!recording()) return gl_back_set_draw_offset(x, y);
    record(k_op_set_draw_offset, 8, [&](Words& w) { w.i(x), w.i(y); });
}
// The emulation side's view of the wide surfaces in render-thread mode: which display ids have
// a surface (slot order as the back end takes them) and whether one is selected, so that the
// wide operations can be recorded and a wide present knows its surface exists.
struct WideMirror {
    int32_t width = 0, margin = 0;
    int32_t ids[4] = {-1, -1, -1, -1};
    bool selected = false;
};
WideMirror g_wide_mirror;

// The back end's surfaces copied into the mirror (the emulation thread holds the context).
void wide_mirror_sync()
{
    g_wide_mirror.width = g_wide.width;
    g_wide_mirror.margin = g_wide.margin;
    for (int i = 0; i < 4; ++i) g_wide_mirror.ids[i] = g_wide.slots[i].fbo ? g_wide.slots[i].id : -1;
    g_wide_mirror.selected = g_wide.selected != 0;
}

// The mirror slot of an id, taking the first free one when asked and the size fits; -1 none.
int32_t wide_mirror_take(int32_t id, bool take)
{
    WideMirror& m = g_wide_mirror;
    if (!g_gl.ready || m.width <= 0) return -1;
    for (int i = 0; i < 4; ++i)
        if (m.ids[i] == id) return i;
    if (!take) return -1;
    const int32_t s = g_gl.internal_scale, limit = g_gl.max_surface_dim;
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
    if (!recording()) {
        gl_back_wide_configure(width, extra);
        wide_mirror_sync();
        return;
    }
    WideMirror& m = g_wide_mirror;
    if (g_gl.ready) {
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
    if (!recording()) return gl_back_wide_set_params(e, a, b, c);
    record(k_op_wide_set_params, 16, [&](Words& w) { w.i(e), w.i(a), w.i(b), w.i(c); });
}
void f_wide_release()
{
    g_wide_mirror.selected = false;
    if (!recording()) return gl_back_wide_release();
    record(k_op_wide_release, 4, [&](Words& w) { w.i(0); });
}
void f_wide_fill_sides(int32_t id, int32_t y, int32_t h, int32_t c, int32_t flags)
{
    if (!recording()) {
        gl_back_wide_fill_sides(id, y, h, c, flags);
        wide_mirror_sync();
        return;
    }
    if (gl_ws_ablate_get() != 1 && g_wide_mirror.margin > 0) wide_mirror_take(id, true);
    record(k_op_wide_fill_sides, 20, [&](Words& w) { w.i(id), w.i(y), w.i(h), w.i(c), w.i(flags); });
}
void f_set_depth(int32_t e, float z0, float z1, float z2)
{
    if (!recording()) return void(gl_back_set_vertex_depth(e, z0, z1, z2));
    record(k_op_set_vertex_depth, 16, [&](Words& w) { w.i(e), w.f(z0), w.f(z1), w.f(z2); });
}

// ---- the front table: slots that answer at once take the context ----

void f_init(VramImage* image)
{
    glrt_acquire_direct("init");
    gl_back_init(image);
}
void f_set_scale(int32_t s)
{
    glrt_acquire_direct("set_scale");
    gl_back_set_scale(s);
}
int32_t f_get_scale() { return g_gl.internal_scale; }
int32_t f_texture_filter(int32_t m)
{
    glrt_acquire_direct("texture_filter");
    return gl_back_texture_filter(m);
}
int32_t f_get_texture_filter()
{
    glrt_acquire_direct("texture_filter");
    return gl_back_get_texture_filter();
}
int32_t f_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h)
{
    glrt_acquire_direct("render_display");
    return gl_back_render_display(out, pitch, x, y, w, h);
}
int32_t f_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h)
{
    glrt_acquire_direct("render_display");
    return gl_back_render_display_hires(out, pitch, x, y, w, h);
}
uint16_t f_vram_read(int32_t x, int32_t y)
{
    glrt_acquire_direct("vram_read");
    return gl_back_vram_read(x, y);
}
void f_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out)
{
    glrt_acquire_direct("vram_read");
    gl_back_vram_transfer_out(x, y, w, h, out);
}
void f_get_draw_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b)
{
    glrt_acquire_direct("draw_area");
    gl_back_get_draw_area(l, t, r, b);
}
// Recorded wide selects and clears answer from the mirror: a non-null token when the surface
// of that id exists (or will, when the render thread replays the record).
void* mirror_token(int32_t slot) { return slot >= 0 ? reinterpret_cast<void*>(uintptr_t(slot + 1)) : nullptr; }
void* f_wide_select(int32_t id)
{
    if (!recording()) {
        void* selected = gl_back_wide_select(id);
        wide_mirror_sync();
        return selected;
    }
    const int32_t slot = wide_mirror_take(id, true);
    g_wide_mirror.selected = slot >= 0;
    record(k_op_wide_select, 4, [&](Words& w) { w.i(id); });
    return mirror_token(slot);
}
void* f_wide_clear(int32_t id, int32_t y, int32_t h, int32_t c)
{
    if (!recording()) {
        void* fbo = gl_back_wide_clear(id, y, h, c);
        wide_mirror_sync();
        return fbo;
    }
    const int32_t slot = gl_ws_ablate_get() != 1 ? wide_mirror_take(id, true) : -1;
    record(k_op_wide_clear, 16, [&](Words& w) { w.i(id), w.i(y), w.i(h), w.i(c); });
    return mirror_token(slot);
}
int32_t f_render_wide(uint32_t* out, int32_t pitch, int32_t id, int32_t y, int32_t h)
{
    glrt_acquire_direct("render_display");
    return gl_back_render_wide_display(out, pitch, id, y, h);
}
int32_t f_wide_dump(uint32_t* out, int32_t cap, uint32_t* w, uint32_t* h, int32_t id)
{
    glrt_acquire_direct("wide_dump");
    return gl_back_wide_dump_full(out, cap, w, h, id);
}

const RendererBackend k_gl_front_table = {
    "opengl",        f_init,           f_set_scale,         f_get_scale,       f_texture_filter,
    f_get_texture_filter, f_set_semi,  f_set_mask_bits,     f_set_texture_window, f_set_modulation,
    f_set_subpixel,  f_set_w,          f_set_dither,        f_fill,            f_copy,
    f_flat_tri,      f_shaded_tri,     f_tex_tri,           f_shaded_tex_tri,  f_rect,
    f_tex_rect,      f_tex_rect_scaled, f_line,             f_shaded_line,     f_render_display,
    f_render_display_hires, f_poke,    f_vram_read,         f_upload,          f_transfer_out,
    f_set_draw_area, f_get_draw_area,  f_set_draw_offset,   f_wide_configure,  f_wide_set_params,
    f_wide_select,   f_wide_release,   f_wide_clear,        f_wide_fill_sides, f_render_wide,
    f_wide_dump,     f_set_depth,      nullptr,             nullptr,
};

// ---- mode switch ----

// The states the render thread cannot serve: a 24-bit display or a CPU-authoritative image.
// Read on the emulation thread from its own state (the GPU core's display mode and the
// switches only this thread sets), never from what the render thread updates.
bool eligible() { return g_gl.ready && !gpu_display_is_24bit() && !g_glc.hd_texture_mode && !g_glc.cpu_auth_dual; }

void take_context(const char* reason, bool copy = true)
{
    glrt_acquire_context(reason);
    // The render thread's copy holds the CPU-side writes it replayed; readers on this thread
    // see them in the GPU's own image.
    if (copy && g_render_vram && g_shared_vram) std::memcpy(g_shared_vram, g_render_vram, k_vram_bytes_all);
    use_vram(g_shared_vram);
}

// A process that ends with exit() (a quit request) stops the thread first: it may not run GL
// work while the process tears down.
void stop_at_exit() { glrt_stop(); }

void hand_back()
{
    std::memcpy(g_render_vram, g_shared_vram, k_vram_bytes_all);
    use_vram(g_render_vram);
    glrt_release_context();
}

} // namespace

const RendererBackend* gl_front_table() { return &k_gl_front_table; }

bool glrt_record_count_wide_triangle(int32_t flag)
{
    if (!recording()) return false;
    record(k_op_count_wide_triangle, 4, [&](Words& w) { w.i(flag); });
    return true;
}

bool glrt_record_present_op(int32_t opcode, const int32_t* args, int32_t count)
{
    if (!recording() || count < 0 || count > 8) return false;
    uint8_t* p = glrt_ring_reserve(RenderOp(opcode), 0, uint32_t(count) * 4);
    if (!p) return false;
    std::memcpy(p, args, size_t(count) * 4);
    glrt_ring_commit();
    if (opcode != k_op_set_present_hold) ++g_presents_recorded;
    return true;
}

bool glrt_record_projected(const double record_bytes[3][8], const int32_t args[6])
{
    if (!recording()) return false;
    uint8_t* p = glrt_ring_reserve(k_op_projected_oversize, 0, 216);
    if (!p) return false;
    std::memcpy(p, record_bytes, 192);
    std::memcpy(p + 192, args, 24);
    glrt_ring_commit();
    return true;
}

bool glrt_enabled() { return g_mode != 0; }
bool glrt_wide_id_known(int32_t id) { return wide_mirror_take(id, false) >= 0; }
uint64_t glrt_presents_recorded() { return g_presents_recorded; }

int glrt_context_callback(void*, int make_current)
{
    if (make_current) return platform_gl_make_current(g_gl.window, g_gl.context) ? 1 : 0;
    if (glrt_on_render_thread()) {
        // A picture kept back for generated ones goes out before another thread draws.
        glrt_framegen_end_cycle();
        // Work the render thread queued for the GL copies lands before it lets go, so the
        // thread that takes over finds them complete.
        gl_flush_batches(0, 0);
        gl_upload_dirty_vram();
        glrt_timer_context_released();
    }
    // Releasing the context flushes its commands (the window system does so on a change).
    platform_gl_make_current(g_gl.window, nullptr);
    return 1;
}

int glrt_enable(int frames_in_flight)
{
    if (g_mode || !eligible() || !g_gl.vram || !g_gl.context) return 0;
    const int frames = frames_in_flight < 1 ? 1 : frames_in_flight > 8 ? 8 : frames_in_flight;
    uint16_t* copy = static_cast<uint16_t*>(std::malloc(k_vram_bytes_all));
    if (!copy) return 0;
    // Nothing may stay queued for the GL copies from this thread's image.
    gl_flush_batches(0, 0);
    gl_upload_dirty_vram();
    g_shared_vram = g_gl.vram;
    g_render_vram = copy;
    std::memcpy(g_render_vram, g_shared_vram, k_vram_bytes_all);
    use_vram(g_render_vram);
    g_mode = 1;
    glrt_timer_reset();
    // The frame-generation switches release and restart this renderer's recording.
    static const FramegenGlHooks hooks{glrt_release_frame_targets, glrt_framegen_release_reprojection,
                                       glrt_framegen_reset};
    framegen_set_gl_hooks(&hooks);
    glrt_framegen_reset();
    glrt_framegen_cycle_reset();
    const RenderThreadConfig config{k_ring_mode_bytes, frames,   glrt_execute_record, glrt_context_callback,
                                    nullptr,           glrt_present_tick};
    gl_present_thread_setup();
    if (!glrt_start(&config)) {
        present_thread_teardown();
        g_mode = 0;
        use_vram(g_shared_vram);
        std::free(g_render_vram);
        g_render_vram = nullptr;
        return 0;
    }
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    renderer_reselect();
    return 1;
}

void glrt_disable()
{
    if (!g_mode) return;
    const bool held = glrt_context_held() != 0;
    glrt_stop();
    present_thread_teardown();
    if (!held) std::memcpy(g_shared_vram, g_render_vram, k_vram_bytes_all);
    g_mode = 0;
    use_vram(g_shared_vram);
    std::free(g_render_vram);
    g_render_vram = nullptr;
    renderer_reselect();
}

void glrt_acquire_direct(const char* reason)
{
    if (!g_mode || glrt_on_render_thread() || glrt_context_held()) return;
    take_context(reason);
}

void glrt_acquire_keep(const char* reason)
{
    if (!g_mode || glrt_on_render_thread() || glrt_context_held()) return;
    take_context(reason, false);
}

void glrt_frame_boundary()
{
    if (!g_mode) return;
    const bool ok = eligible();
    if (glrt_context_held() && ok) {
        hand_back();
    } else if (!glrt_context_held() && !ok) {
        take_context("ineligible");
    }
    if (!glrt_context_held() && glrt_timer_wanted()) {
        if (uint8_t* p = glrt_ring_reserve(k_op_frame_timer_mark, 0, 4)) {
            std::memset(p, 0, 4);
            glrt_ring_commit();
        }
    }
    glrt_end_frame();
}

// ---- the executor ----

void glrt_execute_record(void*, const RingRecordHeader* h, const uint8_t* payload)
{
    if (h->opcode == k_op_frame_timer_mark) {
        glrt_timer_close_frame();
        return;
    }
    glrt_timer_open_frame();
    // While frame generation is on, the drawing also goes into the open display list (and a
    // sample record only there).
    glrt_framegen_record(h, payload);
    Reader r{payload};
    int32_t a[19];
    const int words = int(h->payload_bytes / 4) < 19 ? int(h->payload_bytes / 4) : 19;
    switch (h->opcode) {
    case k_op_set_vertex_w:
    case k_op_set_vertex_depth: {
        const int32_t e = r.i();
        const float z0 = r.f(), z1 = r.f(), z2 = r.f();
        if (h->opcode == k_op_set_vertex_w) gl_back_set_vertex_w(e, z0, z1, z2);
        else gl_back_set_vertex_depth(e, z0, z1, z2);
        return;
    }
    case k_op_projected_oversize: {
        double precise[3][8];  // a private, aligned copy of the producer's record
        std::memcpy(precise, payload, sizeof precise);
        int32_t v[6];
        std::memcpy(v, payload + sizeof precise, sizeof v);
        projected_oversize(precise, v[0], v[1], v[2], v[3], v[4], v[5]);
        return;
    }
    case k_op_upload: {
        const int32_t x = r.i(), y = r.i(), w = r.i(), hh = r.i();
        gl_back_upload(x, y, w, hh, reinterpret_cast<const uint16_t*>(r.at));
        return;
    }
    default:
        break;
    }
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
        if (words >= 3) framegen_note_display_state(a);
        break;
    case k_op_present_oversize:
    case k_op_present_oversize_wide:
        if (glrt_framegen_on())
            glrt_framegen_present_record(int32_t(h->opcode), a, words);
        else
            glrt_present_record_plain(int32_t(h->opcode), a, words);
        break;
    case k_op_dynres_set_level:
        if (words >= 6) dynres_replay_level(a[0], a + 1);
        break;
    default: break;  // 35, 37, 38 and anything unknown: nothing here
    }
}
