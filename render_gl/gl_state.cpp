// The back table's state slots: the drawing state the GL VRAM and primitive operations read,
// each change also handed to the software rasteriser's state operation so that the 1x
// rasteriser can draw the same primitive when the dual-raster rule asks for it.
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"

// Keeps the drawing state that the GL draw path reads when a primitive arrives. The setters store
// a value in g_gld and, where the software rasteriser has a matching operation, pass the caller's
// arguments on. Setters for state that queued triangles do not carry flush the open batches first,
// so these are drawn under the old value. Subpixel, w, projected and depth flags describe one
// triangle and are cleared by gl_draw_state_triangle_done.
GlDrawState g_gld = {};

void gl_draw_state_reset()
{
    // This also zeroes the texture filter, which is why gl_back_init saves it before the reset.
    // Right and bottom are inclusive, hence the minus one.
    g_gld = GlDrawState{};
    g_gld.draw_right = k_gl_vram_w - 1;
    g_gld.draw_bottom = k_gl_vram_h - 1;
}

void gl_draw_state_triangle_done()
{
    // Only the flags are cleared. The coordinate, w and z arrays keep old values, which must not
    // be read while their flag is 0.
    g_gld.sprite = 0;
    g_gld.shaded = 0;
    g_gld.subpixel_on = 0;
    g_gld.w_valid = 0;
    g_gld.projected_valid = 0;
    g_gld.depth_valid = 0;
}

void gl_back_init(VramImage* image)
{
    g_gl.vram = image ? &image->px[0][0] : nullptr;
    // The texture filter is the user's setting, not the console's drawing state: a GPU reset
    // (the BIOS's, or a game's GP1(00h)) keeps it.
    const int32_t filter = g_gld.texture_filter;
    gl_draw_state_reset();
    sw_init(image);
    // Going through the setter, after sw_init, hands the filter to the software rasteriser as
    // well.
    gl_back_texture_filter(filter);
}

void gl_back_set_scale(int32_t factor)
{
    gl_store_requested_scale(factor);
    sw_set_scale(1);
}

int32_t gl_back_get_scale() { return g_gl.ready ? g_gl.internal_scale : g_gl.requested_scale; }

int32_t gl_back_texture_filter(int32_t mode)
{
    // Modes 1 to 3 are kept; anything else, such as 4 or -1, becomes 0. The software rasteriser
    // only learns on or off.
    g_gld.texture_filter = mode > 0 && mode < 4 ? mode : 0;
    return sw_texture_filter(g_gld.texture_filter != 0 ? 1 : 0);
}

int32_t gl_back_get_texture_filter() { return g_gld.texture_filter; }

int32_t gl_back_set_semi_transparency(int32_t enabled, int32_t mode)
{
    g_gld.semi_enabled = enabled;
    g_gld.semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
    return g_gld.semi_mode;
}

int32_t gl_back_set_dither(int32_t enabled)
{
    g_gld.dither = enabled != 0 ? 1 : 0;
    return g_gld.dither;
}

void gl_back_set_mask_bits(int32_t set_mask, int32_t check_mask)
{
    const int32_t check = check_mask != 0 ? 1 : 0;
    // The textured join rule does not compare check_mask with the open batch, so a change has to
    // close the batch here.
    if (check != g_gld.check_mask && g_gl.ready && gl_hold_context()) gl_flush_batches(5247, 5248);
    if (check && !g_gld.check_mask && g_gl.ready && gl_hold_context()) {
        // Pending CPU writes go up first, because the stencil is rebuilt from the surface's alpha.
        gl_upload_dirty_vram();
        gl_rebuild_mask_stencils();
    }
    g_gld.set_mask = set_mask != 0 ? 1 : 0;
    g_gld.check_mask = check;
    sw_set_mask_bits(set_mask, check_mask);
}

void gl_back_set_texture_window(uint32_t value)
{
    // Four 5-bit fields from bit 0 upwards: 0x421 gives mask x 1, mask y 1, offset x 1 and offset
    // y 0.
    g_gld.texture_window = value & 0xFFFFF;
    g_gld.tw_mask_x = int32_t(value & 31);
    g_gld.tw_mask_y = int32_t((value >> 5) & 31);
    g_gld.tw_offset_x = int32_t((value >> 10) & 31);
    g_gld.tw_offset_y = int32_t((value >> 15) & 31);
    sw_set_texture_window(value);
}

void gl_back_set_modulation_color(int32_t r, int32_t g, int32_t b, int32_t flag)
{
    g_gld.mod_r = r;
    g_gld.mod_g = g;
    g_gld.mod_b = b;
    g_gld.mod_flag = flag;
    sw_set_modulation_color(r, g, b, flag);
}

void gl_back_set_vertex_subpixel(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2)
{
    g_gld.subpixel_on = enabled != 0 ? 1 : 0;
    if (g_gld.subpixel_on) {
        // The inputs are 16.16 fixed point: 98304 becomes 1.5.
        const float k = 1.0f / 65536.0f;
        g_gld.subpixel_x[0] = float(x0) * k;
        g_gld.subpixel_x[1] = float(x1) * k;
        g_gld.subpixel_x[2] = float(x2) * k;
        g_gld.subpixel_y[0] = float(y0) * k;
        g_gld.subpixel_y[1] = float(y1) * k;
        g_gld.subpixel_y[2] = float(y2) * k;
    }
    sw_set_vertex_subpixel(enabled, x0, y0, x1, y1, x2, y2);
}

void gl_back_set_vertex_w(int32_t enabled, float w0, float w1, float w2)
{
    // One zero, negative or NaN w turns the whole triangle's perspective off.
    g_gld.w_valid = enabled && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f ? 1 : 0;
    g_gld.w[0] = w0;
    g_gld.w[1] = w1;
    g_gld.w[2] = w2;
    sw_set_vertex_w(enabled, w0, w1, w2);
}

int32_t gl_back_set_vertex_depth(int32_t enabled, float z0, float z1, float z2)
{
    g_gld.depth_valid = enabled && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f ? 1 : 0;
    g_gld.z[0] = z0;
    g_gld.z[1] = z1;
    g_gld.z[2] = z2;
    return g_gld.depth_valid;
}

void gl_back_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (left != g_gld.draw_left || top != g_gld.draw_top || right != g_gld.draw_right || bottom != g_gld.draw_bottom)
        gl_depth_mark(k_depth_area);
    // Queued vertices carry no draw area, so they must be drawn before it changes.
    if (g_gl.ready && gl_hold_context()) gl_flush_batches(5295, 5295);
    g_gld.draw_left = left;
    g_gld.draw_top = top;
    g_gld.draw_right = right;
    g_gld.draw_bottom = bottom;
    sw_set_draw_area(left, top, right, bottom);
}

void gl_back_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    sw_get_draw_area(left, top, right, bottom);
}

void gl_back_set_draw_offset(int32_t x, int32_t y)
{
    if (g_gl.ready && gl_hold_context()) gl_flush_batches(5297, 5297);
    g_gld.draw_offset_x = x;
    g_gld.draw_offset_y = y;
}
