// The GL primitive draw core: the back table's drawing slots. Untextured triangles, rectangles
// and lines join the open untextured batch while its key stays the same (or are drawn at once);
// textured triangles and sprites go to the textured submission. Precision positions, depth,
// seams, perspective-correct colour and dithering are packed into the vertices here. Every slot
// first applies the dual-raster rule.
#include <cmath>

#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/render_gl.h"

namespace {

// Value added to a vertex's flags float for dithering. It sits above the other codes: mask bit 1,
// depth up to 2 x 65535 = 131070 and the perspective colour mark 131072 add up to 262143, so the
// sum can be taken apart again. At most 524287 in all, which a float still holds exactly for whole
// depths.
constexpr float k_dither_code = 262144.0f;  // 2 x 131072

// r, g, b of a 16-bit VRAM colour.
void colour15(int32_t c, float* out)
{
    // Each 5-bit channel is expanded by 8 and not by bit replication, so full intensity is 31 x 8
    // = 248, or about 0.973, and not 1.0. Bit 15 of the colour is ignored here; the mask bit
    // travels in the flags.
    out[0] = float((c & 31) * 8) / 255.0f;
    out[1] = float(((c >> 5) & 31) * 8) / 255.0f;
    out[2] = float(((c >> 10) & 31) * 8) / 255.0f;
}

// Writes the six floats of one flat vertex: position, colour, flags. The order has to match the
// offsets used elsewhere in this code, where colours start at v + 2 and flags are at index 5.
void put_vertex(float* v, float x, float y, const float* rgb, float flags)
{
    v[0] = x;
    v[1] = y;
    v[2] = rgb[0];
    v[3] = rgb[1];
    v[4] = rgb[2];
    v[5] = flags;
}

// Flags shared by all vertices of a primitive. The dither code needs g_gld.shaded, which the
// shaded slots raise just around their call of gl_draw_primitive, so flat primitives go undithered
// even with dithering enabled.
float base_flags()
{
    float f = g_gld.set_mask ? 1.0f : 0.0f;
    if (g_gld.shaded && g_gld.dither && gl_dithering() != 0) f += k_dither_code;
    return f;
}

// Compares every field of the key. A field added to GlFlatKey has to be added here too, or
// primitives with different state would share one draw.
bool key_differs(const GlFlatKey& k)
{
    const GlFlatKey& b = g_flat.key;
    return b.kind != k.kind || b.blend != k.blend || b.set_mask != k.set_mask || b.backdrop != k.backdrop ||
           b.depth != k.depth || b.bloom != k.bloom;
}

// Flushes the open untextured batch at a site when it holds vertices.
void flush_flat_at(int32_t site)
{
    // An empty batch is left out of the site counters as well. The count is taken before the flush
    // because the flush empties the batch.
    if (g_flat.count <= 0) return;
    gl_count_flush_site(k_sites_flat, site);
    gl_flush_flat_batch();
}

// Nearest of the three depths, skipping NaN entries. With no usable entry the result is INFINITY.
float min_depth()
{
    float m = INFINITY;
    for (float z : g_gld.z)
        if (!std::isnan(z) && z < m) m = z;
    return m;
}

// The vertices of a primitive drawn at once (a line at scale is the quads of its runs).
float g_immediate[k_gl_batch_max * k_gl_flat_floats];

// Step 5: a primitive drawn at once.
void draw_immediate(const int32_t* xs, const int32_t* ys, const int32_t* colours, int32_t count, int32_t blend)
{
    // Batched primitives were submitted before this one and have to reach the surface first. The
    // textured batch was already flushed by gl_draw_primitive.
    flush_flat_at(4626);
    float* v = g_immediate;
    const float flags = base_flags();
    int32_t n = count;
    GLenum mode = count == 2 ? GL_LINES : GL_TRIANGLES;
    // At a surface scale of 2 or more the line becomes triangles, so n changes from 2 to the
    // number of vertices written and the mode changes with it. Everything below must use n and
    // mode; count == 2 still tells that the primitive is a line.
    if (count == 2 && g_gl.surface_scale >= 2) {
        n = gl_line_quads(xs[0], ys[0], colours[0], xs[1], ys[1], colours[1], flags, v, k_gl_batch_max);
        mode = GL_TRIANGLES;
    } else {
        for (int32_t i = 0; i < count; ++i) {
            float c[3];
            colour15(colours[i], c);
            put_vertex(v + i * 6, float(xs[i]), float(ys[i]), c, flags);
        }
    }
    gl_wide_stencil_update();
    gl_bind_hr_target(true);
    const bool windows = g_gl.hires_window_mode && g_windows.count > 0;
    // The line is mirrored into the wide surface at once further down, so records queued earlier
    // are replayed first to keep the order. With windows active the queue stays, and the line is
    // appended to it below.
    if (count == 2 && !windows) gl_flush_window_queue();
    glUseProgram(g_gl.prog.flat);
    glBindVertexArray(g_gl.flat_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.flat_vbo);
    gl_set_untextured_blend(blend, g_gld.set_mask, g_gld.check_mask);
    if (mode == GL_LINES) glLineWidth(float(g_gl.surface_scale));
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof v[0] * size_t(n) * k_gl_flat_floats), v, GL_STREAM_DRAW);
    glDrawArrays(mode, 0, n);
    if (gl_bloom_marks()) {
        gl_untextured_mark_passes(mode, 0, n, blend, 0);
        // The mark passes set their own state, so the blend and mask setup is put back before the
        // mirror draws with the bound program and vertices.
        gl_set_untextured_blend(blend, g_gld.set_mask, g_gld.check_mask);
    }
    gl_wide_mirror_immediate(v, n, mode, blend);
    if (windows && count == 2 && g_gld.draw_bottom >= g_gld.draw_top) {
        bool meets = false;
        // A window covers [x0, x1) while the drawing area includes draw_right, hence <= on one
        // side and > on the other. With an area of 0..319, a window starting at 320 does not meet
        // it.
        for (int32_t i = 0; i < g_windows.count; ++i)
            meets = meets || (g_windows.w[i].x0 <= g_gld.draw_right && g_windows.w[i].x1 > g_gld.draw_left);
        if (meets) {
            // The windows draw the line at their scale: as its quads (after the 1x line above).
            const int32_t quads =
                gl_line_quads(xs[0], ys[0], colours[0], xs[1], ys[1], colours[1], flags, g_immediate, k_gl_batch_max);
            // g_immediate may be overwritten here because glBufferData has already copied the
            // vertices of the draw above.
            GlQueueEntry* e = gl_queue_batch(2, g_immediate, quads, k_gl_flat_floats);
            if (e) {
                e->semi = int8_t(blend);
                e->set_mask = uint8_t(g_gld.set_mask);
            } else {
                // Reached when the queue could not grow: what is already queued is replayed, and
                // no record is made for this line.
                gl_flush_window_queue();
            }
        }
    }
    gl_draw_reset_state();
}

// Attributes of the triangle slots: used by one triangle only.
void triangle_done() { gl_draw_state_triangle_done(); }

// The dual-raster rule around a software operation: true when the GL work follows.
template <typename Fn> bool software_first(Fn&& draw)
{
    // The software draw runs under the rule alone, whether or not GL is ready; the return value
    // speaks only for the GL half. In HD texture mode the CPU authority flag is raised for this
    // one draw and then put back to its saved value.
    gl_track_24bit_display();
    if (gl_cpu_raster_needed()) {
        const int32_t saved = sw_cpu_auth();
        if (g_glc.hd_texture_mode) sw_set_cpu_auth(1);
        draw();
        sw_set_cpu_auth(saved);
    }
    return g_gl.ready && gl_hold_context();
}

// The textured slots: software first unless HD texture mode, where it runs after GL.
template <typename Sw, typename Gl> void textured_slot(Sw&& sw, Gl&& gl)
{
    gl_track_24bit_display();
    // Both conditions are read once, before either renderer runs. The two tests below therefore
    // agree, and the software draw happens exactly once when the rule holds, even if the GL work
    // were to change the mode.
    const bool rule = gl_cpu_raster_needed();
    const bool hd = g_glc.hd_texture_mode;
    const int32_t saved = sw_cpu_auth();
    if (rule && !hd) sw();
    if (g_gl.ready && gl_hold_context()) gl();
    if (rule && hd) {
        sw_set_cpu_auth(1);
        sw();
        sw_set_cpu_auth(saved);
    }
}

// Semi mode 0..3, or -1 for opaque, the form that the batch keys and the submission expect.
int32_t current_blend() { return g_gld.semi_enabled ? g_gld.semi_mode : -1; }

// Repeats the one modulation colour for three vertices, r, g, b each, since the textured
// submission takes a colour per vertex.
void modulation(float* out)
{
    const float c[3] = {float(g_gld.mod_r) / 255.0f, float(g_gld.mod_g) / 255.0f, float(g_gld.mod_b) / 255.0f};
    for (int32_t i = 0; i < 9; ++i) out[i] = c[i % 3];
}

// Red is the low byte. Unlike colour15, a full channel of 255 gives exactly 1.0.
void colour24(int32_t c, float* out)
{
    out[0] = float(c & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float((c >> 16) & 255) / 255.0f;
}

} // namespace

// ---- pure rules ----

GlBlendPlan gl_blend_plan(int32_t mode, int32_t check_mask, int32_t merge_ok)
{
    if (mode < 0) return GlBlendPlan{-1, 0};
    // Code 4 is the dual-source single pass. Mode 2 and any mode with the mask check keep their
    // own code. For example, mode 1 without check and with merge_ok 0 gives {4, 1}, while mode 2
    // gives {2, 1}.
    return GlBlendPlan{(check_mask || mode == 2) ? mode : 4, merge_ok ? 0 : 1};
}

GlBlendPlan gl_blend_plan_textured(int32_t mode, int32_t check_mask, int32_t merge_ok)
{
    return gl_blend_plan(mode, check_mask, merge_ok);
}

GlBlendPlan gl_blend_plan_alt(int32_t mode, int32_t check_mask, int32_t merge_ok)
{
    // Differs from gl_blend_plan only when merge_ok is 0: modes 0, 1 and 3 without the mask check
    // may still merge, giving {4, 0} where the other gives {4, 1}.
    if (mode >= 0 && mode != 2 && !check_mask) return GlBlendPlan{4, 0};
    return gl_blend_plan(mode, check_mask, merge_ok);
}

const char* gl_textured_batching_label() { return "LLE"; }

GlSpriteUv gl_sprite_uv(int32_t tu0, int32_t tv0, int32_t tu1, int32_t tv1)
{
    // A mirrored axis is shifted by one texel so that interpolation towards the exclusive end hits
    // the right texels. Forwards, 10 to 26 stays 10 to 26 and samples 10..25; mirrored, 26 to 10
    // becomes 27 to 11 and samples 11..26.
    const int32_t du = tu1 < tu0 ? 1 : 0, dv = tv1 < tv0 ? 1 : 0;
    GlSpriteUv r = {tu0 + du, tu1 + du, tv0 + dv, tv1 + dv, {}};
    // The texels sampled: [tu0, tu1) forwards, (tu1, tu0] mirrored.
    const int32_t lo[2] = {(tu0 < tu1 ? tu0 : tu1) + du, (tv0 < tv1 ? tv0 : tv1) + dv};
    // Last texel included. The exclusive end is taken off only when the axis runs forwards; with
    // equal ends nothing is subtracted and the range is that single texel.
    const int32_t hi[2] = {(tu0 > tu1 ? tu0 : tu1) - (tu1 > tu0 ? 1 : 0), (tv0 > tv1 ? tv0 : tv1) - (tv1 > tv0 ? 1 : 0)};
    for (int32_t a = 0; a < 2; ++a) {
        int32_t l = lo[a], h = hi[a] < lo[a] ? lo[a] : hi[a];
        // The clamp holds one range within a 256-texel page. A range crossing a page boundary
        // wraps, as 250..265 does (250 ^ 265 = 499), and so gets the whole page. A range lying
        // within a later page is just reduced: 256..271 becomes 0..15. Negative values need their
        // own test, because two of them can have a small XOR.
        if ((l ^ h) >= 256 || l < 0 || h < 0) {
            l = 0;
            h = 255;
        }
        // Minimums go to entries 0 and 1 and maximums to 2 and 3, with u before v in each pair.
        r.clamp[a] = l & 255;
        r.clamp[2 + a] = h & 255;
    }
    return r;
}

// ---- the untextured core ----

int32_t gl_draw_primitive(GLenum mode, const int32_t* xs, const int32_t* ys, const int32_t* colours, int32_t count,
                          int32_t blend)
{
    // Textured vertices still waiting came earlier in drawing order, so they are drawn before an
    // untextured primitive is appended or drawn.
    if (g_tex.count > 0) {
        gl_count_flush_site(k_sites_tex, 4536);
        gl_flush_textured_batch();
    }
    gl_upload_dirty_vram();
    const bool triangle = mode == GL_TRIANGLES && count == 3;
    // Sub-pixel positions and depths describe the three corners of a triangle, so lines take their
    // integer coordinates whatever g_gld holds.
    const bool subpixel = triangle && g_gld.subpixel_on, depths = triangle && g_gld.depth_valid;
    float px[3], py[3];
    for (int32_t i = 0; i < count; ++i) {
        px[i] = subpixel ? g_gld.subpixel_x[i] : float(xs[i]);
        py[i] = subpixel ? g_gld.subpixel_y[i] : float(ys[i]);
    }
    gl_note_prim_bounds(px, py, count);
    // Without a selected wide surface the class is 0. A line with a class other than 0 skips both
    // batching paths below and is drawn at once.
    const int32_t backdrop = g_wide.selected ? gl_backdrop_class() : 0;
    const float flags = base_flags();
    const bool windows = g_gl.hires_window_mode;
    if (count == 2 && backdrop == 0) {
        // Thin lines batch at scale 1 while a wide surface takes their mirror.
        if (g_gl.surface_scale == 1 && !windows && g_wide.selected) {
            const GlFlatKey key = {1, blend, g_gld.set_mask, 0, 0, 0};
            if (g_flat.count > 0 && key_differs(key)) flush_flat_at(4560);
            // The batch holds 8190 vertices. At 8188 a line's two still fit exactly; from 8189 on
            // they would not.
            if (g_flat.count >= 8189) flush_flat_at(4562);
            g_flat.key = key;
            for (int32_t i = 0; i < 2; ++i) {
                float c[3];
                colour15(colours[i], c);
                put_vertex(g_flat.v + size_t(g_flat.count++) * k_gl_flat_floats, float(xs[i]), float(ys[i]), c, flags);
            }
            return g_flat.count;
        }
        if (g_gl.internal_scale >= 2) {
            const GlFlatKey key = {0, blend, g_gld.set_mask, 0, 0, 0};
            if (g_flat.count > 0 && (g_flat.key.kind != 0 || g_flat.key.blend != blend ||
                                     g_flat.key.set_mask != g_gld.set_mask || g_flat.key.depth != 0))
                flush_flat_at(4607);
            // The vertex count is worked out first so that the flush happens before writing; a
            // line's quads are not split over two batches.
            const int32_t quads = gl_line_quad_vertices(xs[0], ys[0], xs[1], ys[1]);
            if (g_flat.count + quads > k_gl_batch_max) flush_flat_at(4609);
            // Quads joining open triangles leave the batch's other key fields as they are; only an
            // empty batch takes the whole key of the line.
            if (g_flat.count == 0) g_flat.key = key;
            g_flat.key.blend = blend;
            g_flat.key.set_mask = g_gld.set_mask;
            const int32_t n = gl_line_quads(xs[0], ys[0], colours[0], xs[1], ys[1], colours[1], flags,
                                            g_flat.v + size_t(g_flat.count) * k_gl_flat_floats,
                                            k_gl_batch_max - g_flat.count);
            // The windows need the line itself and not just its 1x quads, so its two ends are kept
            // beside them. The table has 1365 entries, which is 8190 / 6, one for each line of the
            // smallest size.
            if (windows && g_flat.line_count < k_gl_thick_lines) {
                float c0[3], c1[3];
                colour15(colours[0], c0);
                colour15(colours[1], c1);
                GlThickLine& l = g_flat.lines[g_flat.line_count++];
                // Index of the line's first vertex, so it must be read before the batch count is
                // raised by n below.
                l.first = g_flat.count;
                l.count = n;
                put_vertex(l.a, float(xs[0]), float(ys[0]), c0, flags);
                put_vertex(l.b, float(xs[1]), float(ys[1]), c1, flags);
            }
            g_flat.count += n;
            return g_flat.count;
        }
    }
    if (!triangle) {
        draw_immediate(xs, ys, colours, count, blend);
        return 0;
    }
    // A triangle always joins the batch.
    int32_t depth = 0;
    // The depth test is for opaque triangles with precise positions whose corners all lie at or
    // beyond the near limit. One corner that is too close sends the whole triangle down the path
    // without depth.
    if (blend == -1 && gl_pgxp_depth() && subpixel && depths && min_depth() >= gl_depth_near()) depth = 1;
    if (depth == 1) gl_depth_prepare();
    // Bloom needs depths but not sub-pixel positions, so a triangle may be marked without being
    // depth-tested.
    const int32_t bloom = gl_bloom_marks() && depths ? 1 : 0;
    const GlFlatKey key = {0, blend, g_gld.set_mask, backdrop, depth, bloom};
    if (g_flat.count > 0 && key_differs(key)) flush_flat_at(4703);
    // From 8187 three more vertices fill the batch exactly to 8190; from 8188 they would overrun
    // it.
    if (g_flat.count >= 8188) flush_flat_at(4705);
    g_flat.key = key;
    // Taken after the flushes, which set the count back to 0; an address computed earlier would
    // point past the new end of the batch.
    float* v = g_flat.v + size_t(g_flat.count) * k_gl_flat_floats;
    for (int32_t i = 0; i < 3; ++i) {
        float c[3];
        colour15(colours[i], c);
        put_vertex(v + i * k_gl_flat_floats, px[i], py[i], c, flags);
    }
    // Depth codes (and seams) need depths; without sub-pixel positions there is no depth test and
    // so no seam, but the depths still mark a 3D triangle (bloom) and weight its colours.
    if (depths) {
        // A local copy, because widening the triangle replaces the depths while g_gld keeps the
        // submitted ones.
        float z[3] = {g_gld.z[0], g_gld.z[1], g_gld.z[2]};
        const bool cp = gl_pgxp_color_perspective() != 0;
        // Seams are widened for depth-tested triangles only; width 0 skips the whole step.
        const float width = depth == 1 ? gl_seam_width(gl_pgxp_seam(), g_gl.internal_scale, gl_seam_px()) : 0.0f;
        float w9[9];
        if (width > 0.0f && gl_seam_widen(px, py, width, w9)) {
            const float q[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            // Moving the corners outwards would shift the colours, so the three colour floats of
            // each vertex are evaluated again at the new corners. Passing q weights them by 1/z;
            // null keeps them linear on screen. The flags float is outside the three components
            // and stays untouched.
            gl_seam_reinterpolate(w9, v + 2, k_gl_flat_floats, 3, cp ? q : nullptr);
            for (int32_t k = 0; k < 3; ++k) {
                const float* l = w9 + 3 * k;
                v[k * k_gl_flat_floats] = px[k];
                v[k * k_gl_flat_floats + 1] = py[k];
                // 1/z, not z, is linear across the screen, so the new corner's depth comes from
                // the reciprocals. Weights 1.5, -0.5, 0 with depths 100 and 200 give 0.015 -
                // 0.0025 = 0.0125, a depth of 80.
                const float rz = l[0] * q[0] + l[1] * q[1] + l[2] * q[2];
                // A corner pushed outwards can extrapolate to zero or below, where no depth
                // exists; it then keeps its original one. The clamp to 65535 keeps the doubled
                // depth below the perspective mark at 131072.
                if (rz > 1e-9f) {
                    const float nz = 1.0f / rz;
                    z[k] = nz < 1.0f ? 1.0f : nz > 65535.0f ? 65535.0f : nz;
                }
            }
        }
        // Adds the depth to the flags above the mask bit. Depth 100 with the mask bit gives 201,
        // and with perspective colour 131273. A depth that is zero, negative or NaN adds nothing.
        for (int32_t k = 0; k < 3; ++k)
            if (z[k] > 0.0f) v[k * k_gl_flat_floats + 5] += 2.0f * (z[k] + (cp ? 65536.0f : 0.0f));
    }
    gl_tri_log_write('G', depth, blend, v, k_gl_flat_floats);
    g_flat.count += 3;
    return g_flat.count;
}

void gl_flush_line_batch()
{
    // Kind 0 batches, thick-line quads included, stay open; only thin lines are flushed.
    if (g_flat.count > 0 && g_flat.key.kind == 1) flush_flat_at(4753);
}

// ---- sprites ----

void gl_draw_sprite(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tu0, int32_t tv0, int32_t tu1, int32_t tv1,
                    int32_t clut_x, int32_t clut_y, int32_t texpage, int32_t blend)
{
    if (w <= 0 || h <= 0) return;
    const GlSpriteUv s = gl_sprite_uv(tu0, tv0, tu1, tv1);
    float colours[9];
    modulation(colours);
    // The rectangle is cut along the diagonal from top right to bottom left, and both halves use
    // the same two corners there, so they meet without a gap. The clamp covers the full sprite for
    // both.
    const int32_t x1 = x + w, y1 = y + h;
    const int32_t ax[3] = {x, x1, x}, ay[3] = {y, y, y1}, au[3] = {s.ua, s.ub, s.ua}, av[3] = {s.va, s.va, s.vb};
    const int32_t bx[3] = {x1, x, x1}, by[3] = {y, y1, y1}, bu[3] = {s.ub, s.ua, s.ub}, bv[3] = {s.va, s.vb, s.vb};
    // Set around both halves only, so that the submission can tell a sprite's triangles from
    // ordinary ones.
    g_gld.sprite = 1;
    gl_submit_textured_triangle(ax, ay, au, av, colours, texpage, clut_x, clut_y, g_gld.mod_flag, blend, s.clamp);
    gl_submit_textured_triangle(bx, by, bu, bv, colours, texpage, clut_x, clut_y, g_gld.mod_flag, blend, s.clamp);
    g_gld.sprite = 0;
}

// ---- the back table's drawing slots ----

void gl_back_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour)
{
    if (software_first([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, cs[3] = {colour, colour, colour};
        gl_draw_primitive(GL_TRIANGLES, xs, ys, cs, 3, current_blend());
    }
    // Called even when no GL draw followed, so that the per-triangle attributes do not carry over
    // to the next primitive.
    triangle_done();
}

void gl_back_draw_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, int32_t x2,
                                  int32_t y2, int32_t c2)
{
    if (software_first([&] { sw_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, cs[3] = {c0, c1, c2};
        g_gld.shaded = 1;
        gl_draw_primitive(GL_TRIANGLES, xs, ys, cs, 3, current_blend());
        g_gld.shaded = 0;
    }
    triangle_done();
}

void gl_back_draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour)
{
    // The software draw is inside the first operand, so it runs before the size test; an empty
    // rectangle still reaches the software renderer and ends only the GL part.
    if (!software_first([&] { sw_draw_rect(x, y, w, h, colour); }) || w < 1 || h < 1) return;
    const int32_t blend = current_blend();
    const int32_t cs[3] = {colour, colour, colour};
    const int32_t ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    const int32_t bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    if (!(g_wide.selected && gl_wide_full_width(x, w))) {
        gl_draw_primitive(GL_TRIANGLES, ax, ay, cs, 3, blend);
        gl_draw_primitive(GL_TRIANGLES, bx, by, cs, 3, blend);
        return;
    }
    // A full-width backdrop: drawn on the hr surface unmirrored, then across the wide surface.
    gl_flush_line_batch();
    // full_width applies to the batch as a whole, so anything appended earlier has to be drawn
    // before the flag is raised, or it would lose its mirror too.
    flush_flat_at(4996);
    if (g_tex.count > 0) gl_count_flush_site(k_sites_tex, 4997);
    gl_flush_textured_batch();
    g_flat.full_width = true;
    gl_draw_primitive(GL_TRIANGLES, ax, ay, cs, 3, blend);
    gl_draw_primitive(GL_TRIANGLES, bx, by, cs, 3, blend);
    // The flush has to come while full_width is still set, and both flags are cleared afterwards
    // so that later batches are mirrored as usual. The wide surface then gets its own fill in
    // place of the mirror.
    g_flat.own_rect_flush = true;
    flush_flat_at(5005);
    g_flat.own_rect_flush = false;
    g_flat.full_width = false;
    gl_wide_backdrop_rect(y, h, colour, blend);
}

void gl_back_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour)
{
    if (!software_first([&] { sw_draw_line(x0, y0, x1, y1, colour); })) return;
    const int32_t xs[2] = {x0, x1}, ys[2] = {y0, y1}, cs[2] = {colour, colour};
    gl_draw_primitive(GL_LINES, xs, ys, cs, 2, current_blend());
}

void gl_back_draw_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1)
{
    if (!software_first([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
    const int32_t xs[2] = {x0, x1}, ys[2] = {y0, y1}, cs[2] = {c0, c1};
    g_gld.shaded = 1;
    gl_draw_primitive(GL_LINES, xs, ys, cs, 2, current_blend());
    g_gld.shaded = 0;
}

void gl_back_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                    int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                                    int32_t clut_y, int32_t texpage)
{
    textured_slot([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage); },
                  [&] {
                      const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
                                    vs[3] = {v0, v1, v2};
                      float colours[9];
                      modulation(colours);
                      // No clamp rectangle is passed, so the submission works out the sampling
                      // bounds from the coordinates; sprites pass their own.
                      gl_submit_textured_triangle(xs, ys, us, vs, colours, texpage, clut_x, clut_y, g_gld.mod_flag,
                                                  current_blend(), nullptr);
                  });
    triangle_done();
}

void gl_back_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0, int32_t x1,
                                           int32_t y1, int32_t u1, int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                                           int32_t u2, int32_t v2, int32_t c2, int32_t clut_x, int32_t clut_y,
                                           int32_t texpage, int32_t raw)
{
    textured_slot(
        [&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                             texpage, raw);
        },
        [&] {
            const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            float colours[9];
            colour24(c0, colours);
            colour24(c1, colours + 3);
            colour24(c2, colours + 6);
            // Here the raw flag comes with the call and the colours are per vertex, where the
            // plain textured slot takes both from g_gld.
            gl_submit_textured_triangle(xs, ys, us, vs, colours, texpage, clut_x, clut_y, raw, current_blend(),
                                        nullptr);
        });
    triangle_done();
}

void gl_back_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                                int32_t clut_y, int32_t texpage_bits)
{
    textured_slot([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage_bits); },
                  [&] {
                      // A flipped sprite runs downwards from u, so u = 15 with w = 16 ends at -1.
                      // gl_sprite_uv shifts that to 16 and 0 and clamps to 0..15, which covers the
                      // texels 15 down to 0.
                      const int32_t u1 = (texpage_bits & k_sprite_flip_x) ? u - w : u + w;
                      const int32_t v1 = (texpage_bits & k_sprite_flip_y) ? v - h : v + h;
                      gl_draw_sprite(x, y, w, h, u, v, u1, v1, clut_x, clut_y, texpage_bits, current_blend());
                  });
}

void gl_back_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                       int32_t u1, int32_t v1, int32_t clut_x, int32_t clut_y, int32_t texpage_bits)
{
    textured_slot([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage_bits); },
                  [&] {
                      // The given end is reflected about the start, so the span keeps its length
                      // and changes direction: 20 to 30 becomes 20 to 10. The software call above
                      // gets the unreflected ends together with the flip bits.
                      const int32_t e1 = (texpage_bits & k_sprite_flip_x) ? 2 * u0 - u1 : u1;
                      const int32_t f1 = (texpage_bits & k_sprite_flip_y) ? 2 * v0 - v1 : v1;
                      gl_draw_sprite(x, y, w, h, u0, v0, e1, f1, clut_x, clut_y, texpage_bits, current_blend());
                  });
}
