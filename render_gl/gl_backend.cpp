// The OpenGL renderer's back table: one RendererBackend named "opengl" whose slots do the GL
// work and keep the 1x software VRAM consistent under the dual-raster rule.
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/render_gl.h"

// Supplies the renderer interface with the OpenGL operations as a table of function pointers, and
// decides when the software rasteriser has to draw alongside them. Most slots point straight at a
// gl_back_ function; small forwarding functions stand in where the operation returns a status but
// the slot returns nothing. The table is filled by position, so an entry added, removed or moved
// in the interface must change at the same place here. Callers get a table from gl_backend_table,
// which hands out the front table instead while the render thread is enabled. The raster decision
// is computed afresh from shared renderer state on every call.
bool gl_cpu_raster_needed()
{
    // These two cases come first and hold unconditionally: with GL not ready or a 24-bit display
    // active, the answer is true even while a render pass is open or frame generation is
    // replaying.
    if (!g_gl.ready || g_glc.display_24bit_active) return true;
    // HD texture mode or dual raster asks for the software copy only outside render passes and
    // replays. For example, with hd_texture_mode on the result is true, but it turns false as soon
    // as a pass opens and returns to true when the pass closes, provided no replay is running.
    return (g_glc.hd_texture_mode || g_glc.cpu_auth_dual) && !gl_pass_open() && !framegen_replaying();
}

namespace {

// A function returning int32_t cannot initialise a slot that returns void, so this and the similar
// functions below forward the arguments unchanged and drop the result.
void back_set_semi_transparency(int32_t enabled, int32_t mode) { gl_back_set_semi_transparency(enabled, mode); }
void back_set_dither(int32_t enabled) { gl_back_set_dither(enabled); }
void back_set_vertex_depth(int32_t enabled, float z0, float z1, float z2)
{
    gl_back_set_vertex_depth(enabled, z0, z1, z2);
}
// gl_back_fill returns 1 when an open render pass refuses the write. That value ends here, so a
// caller going through the table cannot tell a refused fill from a completed one; code that needs
// to know has to call gl_back_fill directly. The same holds for copy, poke and upload.
void back_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) { gl_back_fill(x, y, w, h, colour); }
void back_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    gl_back_copy(sx, sy, dx, dy, w, h);
}
void back_poke(int32_t x, int32_t y, uint16_t value) { gl_back_poke(x, y, value); }
// The pixel pointer is passed on as it is and nothing is copied at this level, so the array has to
// stay readable for the duration of the call.
void back_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels)
{
    gl_back_upload(x, y, w, h, pixels);
}

// Slots in the renderer interface's order. Texture events (42) and image-transfer brackets (43)
// belong to the front table of the render thread.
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
    gl_back_draw_flat_triangle,
    gl_back_draw_shaded_triangle,
    gl_back_draw_textured_triangle,
    gl_back_draw_shaded_textured_triangle,
    gl_back_draw_rect,
    gl_back_draw_textured_rect,
    gl_back_draw_textured_rect_scaled,
    gl_back_draw_line,
    gl_back_draw_shaded_line,
    gl_back_render_display,
    gl_back_render_display_hires,
    back_poke,
    gl_back_vram_read,
    back_upload,
    gl_back_vram_transfer_out,
    gl_back_set_draw_area,
    gl_back_get_draw_area,
    gl_back_set_draw_offset,
    gl_back_wide_configure,
    gl_back_wide_set_params,
    gl_back_wide_select,
    gl_back_wide_release,
    gl_back_wide_clear,
    gl_back_wide_fill_sides,
    gl_back_render_wide_display,
    gl_back_wide_dump_full,
    back_set_vertex_depth,
    nullptr,
    nullptr,
};

} // namespace

// glrt_enabled is asked on each call, so a pointer kept from an earlier call does not follow a
// later change of that setting; fetch the table again after switching. Both tables are returned by
// address and remain owned by the renderer.
const RendererBackend* gl_backend_table() { return glrt_enabled() ? gl_front_table() : &k_gl_back_table; }
