// The OpenGL renderer's back table: one RendererBackend named "opengl" whose slots do the GL
// work, keep the 1x software VRAM consistent under the dual-raster rule, and (until the GL draw
// core exists) draw primitives with the software rasteriser and upload what they touched.
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_internal.h"
#include "render_gl/render_gl.h"

bool gl_cpu_raster_needed()
{
    if (!g_gl.ready || g_glc.display_24bit_active) return true;
    return (g_glc.hd_texture_mode || g_glc.cpu_auth_dual) && !gl_pass_open();
}

namespace {

int32_t min3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
int32_t max3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Primitives. The software rasteriser draws them on the CPU image, which is made current first
// (it reads textures and blends with what is there); the rectangle the primitive may touch,
// one pixel wider for sub-pixel vertices and clipped to the draw area, is then queued for
// upload into the GL copies.
int32_t prim_begin()
{
    gl_track_24bit_display();
    gl_ensure_cpu_vram();
    const int32_t saved = sw_cpu_auth();
    if (g_glc.hd_texture_mode) sw_set_cpu_auth(1);
    return saved;
}

void prim_end(int32_t saved_auth, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    sw_set_cpu_auth(saved_auth);
    if (!g_gl.ready) return;
    int32_t l, t, r, b;
    sw_get_draw_area(&l, &t, &r, &b);
    x0 = x0 - 1 < l ? l : x0 - 1;
    y0 = y0 - 1 < t ? t : y0 - 1;
    x1 = x1 + 1 > r ? r : x1 + 1;
    y1 = y1 + 1 > b ? b : y1 + 1;
    if (x1 < x0 || y1 < y0) return;
    gl_coh_log(k_coh_draw, x0, y0, x1, y1);
    gl_upload_queue_add(x0, y0, x1, y1);
}

void prim_triangle_end(int32_t saved, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    prim_end(saved, min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    gl_draw_state_triangle_done();
}

void back_set_semi_transparency(int32_t enabled, int32_t mode) { gl_back_set_semi_transparency(enabled, mode); }
void back_set_dither(int32_t enabled) { gl_back_set_dither(enabled); }
void back_set_vertex_depth(int32_t enabled, float z0, float z1, float z2)
{
    gl_back_set_vertex_depth(enabled, z0, z1, z2);
}
void back_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) { gl_back_fill(x, y, w, h, colour); }
void back_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    gl_back_copy(sx, sy, dx, dy, w, h);
}
void back_poke(int32_t x, int32_t y, uint16_t value) { gl_back_poke(x, y, value); }
void back_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels)
{
    gl_back_upload(x, y, w, h, pixels);
}

void back_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour)
{
    const int32_t saved = prim_begin();
    sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    prim_triangle_end(saved, x0, y0, x1, y1, x2, y2);
}

void back_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, int32_t x2,
                          int32_t y2, int32_t c2)
{
    const int32_t saved = prim_begin();
    sw_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    prim_triangle_end(saved, x0, y0, x1, y1, x2, y2);
}

void back_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                            int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                            int32_t clut_y, int32_t texpage)
{
    const int32_t saved = prim_begin();
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    prim_triangle_end(saved, x0, y0, x1, y1, x2, y2);
}

void back_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0, int32_t x1,
                                   int32_t y1, int32_t u1, int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                                   int32_t u2, int32_t v2, int32_t c2, int32_t clut_x, int32_t clut_y,
                                   int32_t texpage, int32_t raw)
{
    const int32_t saved = prim_begin();
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                     texpage, raw);
    prim_triangle_end(saved, x0, y0, x1, y1, x2, y2);
}

void back_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour)
{
    const int32_t saved = prim_begin();
    sw_draw_rect(x, y, w, h, colour);
    prim_end(saved, x, y, x + w - 1, y + h - 1);
}

void back_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                        int32_t clut_y, int32_t texpage_bits)
{
    const int32_t saved = prim_begin();
    sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage_bits);
    prim_end(saved, x, y, x + w - 1, y + h - 1);
}

void back_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                               int32_t v1, int32_t clut_x, int32_t clut_y, int32_t texpage_bits)
{
    const int32_t saved = prim_begin();
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage_bits);
    prim_end(saved, x, y, x + w - 1, y + h - 1);
}

void back_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour)
{
    const int32_t saved = prim_begin();
    sw_draw_line(x0, y0, x1, y1, colour);
    prim_end(saved, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}

void back_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1)
{
    const int32_t saved = prim_begin();
    sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    prim_end(saved, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}

// Slots in the renderer interface's order. Native-wide surfaces (33-40) come with the GL draw
// core; until then the table has none, and the dispatch layer treats them as absent. Texture
// events (42) and image-transfer brackets (43) belong to the front table of the render thread.
const RendererBackend k_gl_back_table = {
    "opengl",
    gl_back_init,
    gl_back_set_scale,
    gl_back_get_scale,
    gl_back_texture_filter,
    gl_back_get_texture_filter,
    back_set_semi_transparency,
    gl_back_set_mask_bits,
    gl_back_set_texture_window,
    gl_back_set_modulation_color,
    gl_back_set_vertex_subpixel,
    gl_back_set_vertex_w,
    back_set_dither,
    back_fill,
    back_copy,
    back_flat_triangle,
    back_shaded_triangle,
    back_textured_triangle,
    back_shaded_textured_triangle,
    back_rect,
    back_textured_rect,
    back_textured_rect_scaled,
    back_line,
    back_shaded_line,
    gl_back_render_display,
    gl_back_render_display_hires,
    back_poke,
    gl_back_vram_read,
    back_upload,
    gl_back_vram_transfer_out,
    gl_back_set_draw_area,
    gl_back_get_draw_area,
    gl_back_set_draw_offset,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    back_set_vertex_depth,
    nullptr,
    nullptr,
};

} // namespace

const RendererBackend* gl_backend_table() { return &k_gl_back_table; }
