// Draw batching and flush: the untextured and the textured batch are drawn onto the hr surface
// in one upload and one draw call each (plus the semi-transparency, bloom-mark and depth passes),
// then mirrored into the selected native-wide surface or queued for it and for the
// high-resolution windows. Every flushing call site is counted in one of two site tables.
#include <cmath>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/env.h"
#include "render_gl/gl_draw.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/render_gl.h"

// Drains the two vertex batches, g_flat and g_tex, into GL. A flush takes the pending count and
// zeroes it, draws the vertices onto the hr surface, then decides whether the wide surface is
// mirrored at once, left to a queue entry or not touched, and finally puts the GL state back to
// neutral. The direct mirror reuses the vertex buffer filled for the hr draw, so the stages must
// keep this order. Stencil bit 0 carries the mask bit and stencil bit 1 the bloom mark, which is
// why the passes switch the stencil write mask between 1 and 2.
GlFlatBatch g_flat = {};
GlTexBatch g_tex = {};
GlDrawCounters g_glcount = {};

namespace {

// A site of 0 marks a free slot, so zero-initialised tables start out empty.
struct SiteEntry {
    int32_t site;
    uint64_t count;
};
// Row 0 holds the textured sites and row 1 the untextured ones.
SiteEntry g_sites[2][128];
int32_t g_tex_flush_depth = 0;  // nesting of textured flushes (time only the outermost)
EnvSwitch s_wide_queue = {"PSX_GL_WIDE_QUEUE", ENV_ON_UNLESS_ZERO};

float blend_constant(int32_t mode)
{
    // The accurate constants are whole steps of an 8-bit channel: 128/255 is about 0.502 and
    // 64/255 about 0.251, each slightly above the plain half and quarter.
    const bool accurate = gl_accurate_blending() != 0;
    if (mode == 0) return accurate ? 128.0f / 255.0f : 0.5f;
    return accurate ? 64.0f / 255.0f : 0.25f;
}

const GlPolygonUniforms& flat_u() { return g_gl.prog.flat_u; }
const GlPolygonUniforms& tex_u() { return g_gl.prog.textured_u; }

// The horizontal extent of a batch's vertices (floor of the smallest x, ceiling of the largest).
void x_extent(const float* v, int32_t count, int32_t stride, float* lo, float* hi)
{
    // The first vertex seeds both ends, so count must be at least 1. The stride is in floats, and
    // x is the first float of a vertex.
    float a = v[0], b = v[0];
    for (int32_t i = 1; i < count; ++i) {
        const float x = v[size_t(i) * stride];
        a = x < a ? x : a;
        b = x > b ? x : b;
    }
    *lo = std::floor(a);
    *hi = std::ceil(b);
}

// Step 11.1: a batch inside the 4:3 part skips the wide stage on the fast path.
bool inside_centre(const float* v, int32_t count, int32_t stride)
{
    const int32_t w = g_wide.width, m = g_wide.margin;
    // The shortcut needs a centre of non-zero width, hence the test that both margins together are
    // narrower than the surface.
    if (!(gl_wide_fast() && 2 * m < w)) return false;
    float lo, hi;
    x_extent(v, count, stride, &lo, &hi);
    const float origin = float(g_wide.selected_id);
    // With width 400, margin 40 and origin 0 the centre is 320 wide. A batch spanning 0 to 319
    // passes, while one whose right edge is exactly 320 fails and takes the wide stage.
    return lo >= origin && hi < origin + float(w - 2 * m);
}

// Whether the batch takes the wide stage at all.
bool wide_stage_wanted() { return g_wide.selected != 0 && gl_ws_ablate_get() != 1; }

// Binds the selected wide surface for a direct mirror draw with the program's x uniforms.
void bind_wide(GLuint program, const GlPolygonUniforms& u, float factor, float centre)
{
    const int32_t s = g_gl.internal_scale;
    if (gl_ws_ablate_get() != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide.selected);
    glViewport(0, 0, g_wide.width * s, k_gl_vram_h * s);
    int32_t top = g_gld.draw_top < 0 ? 0 : g_gld.draw_top;
    int32_t bottom = g_gld.draw_bottom > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : g_gld.draw_bottom;
    // An inverted draw area becomes an empty one: top 240 with bottom 200 gives bottom 239 and so
    // a height of 0. A negative height would be a GL error and leave the previous scissor in
    // force.
    if (bottom < top) bottom = top - 1;
    // Horizontally the scissor follows the clip widths of the wide surface, not draw_left and
    // draw_right, which are VRAM columns.
    const int32_t left = g_wide.clip_left, right = g_wide.width - g_wide.clip_right;
    glScissor(left * s, top * s, (right > left ? right - left : 0) * s, (bottom - top + 1) * s);
    glUseProgram(program);
    glUniform1f(u.xoff, float(gl_wide_xoff()));
    glUniform1f(u.xhalf, float(g_wide.width) * 0.5f);
    glUniform1f(u.xscale, factor);
    glUniform1f(u.xcenter, centre);
    if (g_gl.hires_window_mode) glUniform1f(u.shift, g_gl.window_shift);
}

void unbind_wide(const GlPolygonUniforms& u)
{
    // Uniform values stay with the program after a draw, so without this the next draw onto the hr
    // surface would inherit the wide mapping.
    glUniform1f(u.xscale, 1.0f);
    glUniform1f(u.xcenter, 0.0f);
    glUniform1f(u.xoff, 0.0f);
    glUniform1f(u.xhalf, 512.0f);
    if (g_gl.hires_window_mode) glUniform1f(u.shift, g_gl.draw_shift);
    if (gl_ws_ablate_get() != 3) gl_bind_hr_target(true);
}

// Step 12: queue the batch for the windows and the wide surface. True when the flush ends here
// (the wide mirror is drawn by the replay).
bool queue_batch(int32_t kind, bool triangles, const float* v, int32_t count, int32_t floats, bool wide_taken,
                 int32_t stretch, int32_t semi, int32_t set_mask, int32_t depth)
{
    // Two answers are worked out here: queue says whether an entry is made, ends whether that
    // entry also replaces the direct wide draw. A batch can be queued for the windows alone, in
    // which case the result is false and the caller carries on with its own mirror, if it wants
    // one.
    const bool windows = g_gl.hires_window_mode && g_windows.count > 0;
    bool queue = false, ends = false;
    if (windows) {
        if (wide_taken && g_wide.selected && gl_ws_ablate_get() == 0) {
            queue = ends = true;
        } else if (g_gld.draw_bottom >= g_gld.draw_top) {
            // The right edge of a window is exclusive while draw_right is inclusive. A window
            // covering 320 to 640 is not touched by a draw area of 0 to 319, but is by one that
            // reaches column 320.
            for (int32_t i = 0; i < g_windows.count && !queue; ++i)
                queue = g_windows.w[i].x0 <= g_gld.draw_right && g_windows.w[i].x1 > g_gld.draw_left;
        }
    } else {
        // Without windows only triangles are queued. Line batches are mirrored directly, so
        // gl_flush_flat_batch empties the queue before it draws them.
        queue = ends = triangles && wide_taken && platform_env_switch(s_wide_queue) && g_wide.selected && gl_ws_ablate_get() == 0;
    }
    if (!queue) return false;
    GlQueueEntry* e = gl_queue_batch(kind, v, count, floats);
    if (!e) {
        // When no entry is to be had, the older entries are replayed first. The caller's direct
        // draw then still lands after them, which keeps the drawing order on the wide surface.
        gl_flush_window_queue();
        return false;
    }
    e->semi = int8_t(semi);
    e->set_mask = uint8_t(set_mask);
    e->depth_mode = uint8_t(depth);
    // Kind 1 is a textured batch and kind 2 an untextured one. The textures are recorded in the
    // entry because g_tex may describe another batch by the time of the replay.
    if (kind == 1) {
        e->vram = g_tex.bank_texture ? g_tex.bank_texture : g_gl.vram_raw;
        e->palette = (g_tex.bank_texture && !g_tex.live_clut) ? g_tex.bank_texture : g_gl.vram_raw;
        e->hd = g_tex.hd_texture;
    }
    if (ends) gl_queue_wide_params(e, stretch);
    return ends;
}

} // namespace

// ---- flush sites ----

void gl_count_flush_site(int32_t table, int32_t site)
{
    SiteEntry* t = g_sites[table == k_sites_tex ? 0 : 1];
    // Open addressing: the search starts at the low seven bits of the site and steps forward,
    // wrapping from slot 127 to 0. Site 2446 starts at slot 14. Slots are only freed by clearing
    // the whole table, so the first free slot proves that the site is new. Once 128 different
    // sites are stored, further ones go uncounted.
    const int32_t start = site & 127;
    for (int32_t i = 0; i < 128; ++i) {
        SiteEntry& e = t[(start + i) & 127];
        if (e.site == site) {
            ++e.count;
            return;
        }
        if (e.site == 0) {
            e = SiteEntry{site, 1};
            return;
        }
    }
}

// Copies the used slots in table order, not sorted by count, and returns how many there were up to
// max. Either array may be null if the caller does not need it.
int32_t batch_sites(int32_t table, int32_t* sites, uint64_t* counts, int32_t max)
{
    glrt_acquire_direct("batch_sites");
    const SiteEntry* t = g_sites[table == 0 ? 0 : 1];
    int32_t n = 0;
    for (int32_t i = 0; i < 128 && n < max; ++i) {
        if (t[i].site == 0) continue;
        if (sites) sites[n] = t[i].site;
        if (counts) counts[n] = t[i].count;
        ++n;
    }
    return n;
}

void batch_diag(uint64_t out[9])
{
    glrt_acquire_direct("batch_diag");
    // Slot 0 is the number of textured flushes, and slots 1 to 8 are the eight break counters.
    out[0] = g_glcount.tex_flushes;
    for (int32_t i = 0; i < 8; ++i) out[1 + i] = g_glcount.breaks[i];
}

void gl_batch_stats_reset()
{
    for (auto& table : g_sites)
        for (SiteEntry& e : table) e = SiteEntry{};
    g_glcount = GlDrawCounters{};
}

void gl_flush_batches(int32_t flat_site, int32_t tex_site)
{
    // A site is counted only if its batch holds vertices, since the flush of an empty batch
    // returns at once. The test has to come before the flush, which zeroes the count.
    if (g_flat.count > 0) gl_count_flush_site(k_sites_flat, flat_site);
    gl_flush_flat_batch();
    if (g_tex.count > 0) gl_count_flush_site(k_sites_tex, tex_site);
    gl_flush_textured_batch();
}

void gl_batches_reset()
{
    // Pending vertices are dropped here, not drawn. The flush depth returns to 0 so that the next
    // textured flush is timed as an outermost one.
    g_flat.count = 0;
    g_flat.line_count = 0;
    g_flat.key = GlFlatKey{0, -2, -1, 0, 0, 0};
    g_flat.own_rect_flush = g_flat.full_width = false;
    g_tex.count = 0;
    g_tex_flush_depth = 0;
}

// ---- GL state of the console's rules ----

void gl_apply_blend(int32_t mode)
{
    // A negative mode means opaque drawing.
    if (mode < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    // The alpha channel is added with factors one and zero in every mode, so the source alpha
    // simply replaces the old one. Only mode 2 reverses the colour equation, to destination minus
    // source.
    glBlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    // With source 80, destination 100 and the plain constants, mode 0 gives 90 (half of each),
    // mode 1 gives 180 (the sum), mode 2 gives 20 (the difference) and mode 3 gives 120 (a quarter
    // of the source added).
    switch (mode & 3) {
    case 0: {
        const float c = blend_constant(0);
        glBlendColor(c, c, c, c);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    }
    case 3: {
        const float c = blend_constant(3);
        glBlendColor(c, c, c, c);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
    default:
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void gl_apply_mask_stencil(int32_t set_mask, int32_t check_mask)
{
    glEnable(GL_STENCIL_TEST);
    // Writes are limited to bit 0, so the bloom mark in bit 1 survives colour passes.
    glStencilMask(1);
    if (check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        // The reference value is 0 for the comparison, so GL_REPLACE could only store 0. Inverting
        // a bit that has just tested as 0 turns it into 1.
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        // Without the check the bit is overwritten in both directions: drawing with set_mask 0
        // clears a mask bit that was there.
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void gl_set_untextured_blend(int32_t semi, int32_t set_mask, int32_t check_mask)
{
    // The flat program must be current, because glUniform acts on the program in use. This also
    // serves as the restore step after gl_untextured_mark_passes.
    glUniform1i(flat_u().bcls, 0);
    glUniform1i(flat_u().badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_apply_blend(semi < 0 ? -1 : semi & 3);
    gl_apply_mask_stencil(set_mask, check_mask);
}

// Marks are left out while frame generation replays.
bool gl_bloom_marks() { return gl_renderer_options()->bloom_marking != 0 && !framegen_replaying(); }

void gl_bind_hr_target(bool scissor_draw_area)
{
    const int32_t s = g_gl.surface_scale;
    gl_bind_hr_surface();
    glEnable(GL_SCISSOR_TEST);
    if (!scissor_draw_area) {
        glScissor(0, 0, k_gl_vram_w * s, k_gl_vram_h * s);
        return;
    }
    int32_t x0 = g_gld.draw_left, y0 = g_gld.draw_top, x1 = g_gld.draw_right, y1 = g_gld.draw_bottom;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > k_gl_vram_w - 1 ? k_gl_vram_w - 1 : x1;
    y1 = y1 > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : y1;
    // The draw area is inclusive, so 0 to 319 is 320 columns, scaled by s. An inverted area gives
    // size 0, and nothing is drawn.
    const int32_t w = x1 >= x0 ? x1 - x0 + 1 : 0, h = y1 >= y0 ? y1 - y0 + 1 : 0;
    glScissor(x0 * s, y0 * s, w * s, h * s);
}

void gl_unbind_texture_units()
{
    // Unit 0 comes last so that it is the active unit afterwards.
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

void gl_draw_reset_state()
{
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    // The stencil mask, colour mask and scissor also limit glClear, so narrowed values left behind
    // would affect later clears as well as draws.
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- the passes ----

void gl_draw_textured_passes(int32_t count, int32_t code, int32_t set_mask, int32_t check_mask, bool may_invalidate,
                             int32_t hint)
{
    const GlPolygonUniforms& u = tex_u();
    // A negative code is opaque, 0 to 3 are the blend modes of gl_apply_blend, and 4 selects one
    // dual-source pass when no mask check is needed.
    glUniform1i(u.semimode, code < 0 ? 0 : code);
    int32_t last_pass = 0;
    if (code < 0) {
        gl_apply_blend(-1);
        gl_apply_mask_stencil(set_mask, check_mask);
        glUniform1i(u.semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        if (check_mask) {
            // STP texels drawn where the check passed set the mask bit in stencil too.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            // Pixels that the first pass already marked fail this test, so the inversion cannot
            // clear them again.
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            glUniform1i(u.semipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl_apply_mask_stencil(set_mask, check_mask);
            glUniform1i(u.semipass, 0);
        } else if (may_invalidate && !set_mask) {
            // The single pass stored 0 in stencil bit 0 for STP texels too, so the stencil no
            // longer tells which pixels carry the mask bit.
            gl_stencil_invalidate();
        }
    } else if (code == 4 && !check_mask) {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The second colour output of the shader supplies the destination factor for each pixel,
        // so opaque and semi-transparent texels can share one draw call.
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set_mask) gl_apply_mask_stencil(1, 0);
        else glDisable(GL_STENCIL_TEST);
        glUniform1i(u.semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        if (may_invalidate && !set_mask) gl_stencil_invalidate();
    } else {
        // Two passes over the same vertices: the first without blending, the second blending the
        // STP texels. Fixed-function blend factors cannot differ between texels of one draw.
        gl_apply_blend(-1);
        gl_apply_mask_stencil(set_mask, check_mask);
        glUniform1i(u.semipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, count);
        gl_apply_blend(code & 3);
        gl_apply_mask_stencil(1, check_mask);  // STP texels set the mask bit
        glUniform1i(u.semipass, 2);
        glDrawArrays(GL_TRIANGLES, 0, count);
        last_pass = 2;
    }
    if (!gl_bloom_marks()) return;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // An opaque batch with hint 0 only clears marks and with hint 1 only sets them; any other hint
    // runs both passes. A semi-transparent batch runs just the setting pass, so it leaves existing
    // marks in place.
    if (code < 0 && hint != 1) {
        glStencilFunc(GL_ALWAYS, 0, 255);
        glUniform1i(u.bcls, 2);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    if (!(code < 0 && hint == 0)) {
        glStencilFunc(GL_ALWAYS, 2, 255);
        glUniform1i(u.bcls, 1);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    glUniform1i(u.bcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The blend and stencil of the last colour pass again.
    if (code == 4 && !check_mask) {
        glEnable(GL_BLEND);
        // The blend equation needs no restoring because the mark passes only disabled blending.
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (!set_mask) glDisable(GL_STENCIL_TEST);
        else gl_apply_mask_stencil(1, 0);
    } else {
        gl_apply_blend(last_pass == 2 ? (code & 3) : -1);
        gl_apply_mask_stencil(last_pass == 2 ? 1 : set_mask, check_mask);
    }
    glUniform1i(u.semipass, last_pass);
}

// Writes the bloom mark in stencil bit 1 for vertices already in the bound buffer, with colour
// writes off. Blending and the mask stencil are left changed on return, so the callers that need
// them follow with gl_set_untextured_blend.
void gl_untextured_mark_passes(GLenum mode, int32_t first, int32_t count, int32_t blend, int32_t hint)
{
    const GlPolygonUniforms& u = flat_u();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glUniform1i(u.badd, blend == 1 || blend == 3 ? 1 : 0);
    if (blend < 0 && hint != 1) {
        glStencilFunc(GL_ALWAYS, 0, 255);
        glUniform1i(u.bcls, 2);
        glDrawArrays(mode, first, count);
    }
    if (!(blend < 0 && hint == 0)) {
        glStencilFunc(GL_ALWAYS, 2, 255);
        glUniform1i(u.bcls, 1);
        glDrawArrays(mode, first, count);
    }
    glUniform1i(u.bcls, 0);
    glUniform1i(u.badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Replaces the placeholder quads of lines with real GL lines while keeping the order of
// submission. With 18 triangle vertices and one line whose quad is vertices 6 to 11, it draws
// triangles 0 to 5, the line from vertices 18 and 19, then triangles 12 to 17. The entries must be
// in rising order of first.
void gl_draw_line_batch(int32_t tri_count, int32_t line_count)
{
    glLineWidth(float(g_gl.surface_scale));
    int32_t pos = 0;
    int32_t i = 0;
    while (i < line_count) {
        // A run of lines whose placeholder quads follow each other.
        int32_t j = i;
        while (j + 1 < line_count && g_flat.lines[j + 1].first == g_flat.lines[j].first + g_flat.lines[j].count) ++j;
        const int32_t start = g_flat.lines[i].first;
        if (start > pos) glDrawArrays(GL_TRIANGLES, pos, start - pos);
        // The end points lie behind the triangles, two per line, so a run of adjacent quads
        // becomes one call.
        glDrawArrays(GL_LINES, tri_count + 2 * i, 2 * (j - i + 1));
        pos = g_flat.lines[j].first + g_flat.lines[j].count;
        i = j + 1;
    }
    if (tri_count > pos) glDrawArrays(GL_TRIANGLES, pos, tri_count - pos);
}

// ---- the untextured flush ----

void gl_flush_flat_batch()
{
    if (g_flat.count <= 0) return;
    // Without a usable context the batch is discarded, so that it cannot keep growing or be drawn
    // later out of order.
    if (!g_gl.ready || !gl_hold_context()) {
        g_flat.count = 0;
        g_flat.line_count = 0;
        return;
    }
    ++g_glcount.flat_flushes;
    gl_wide_stencil_update();
    const bool windows = g_gl.hires_window_mode && g_windows.count > 0;
    if (g_flat.key.kind == 1 && !windows) gl_flush_window_queue();
    const int32_t n = g_flat.count;
    const GlFlatKey key = g_flat.key;
    const int32_t segments = windows ? g_flat.line_count : 0;
    const int32_t hint = segments > 0 ? -1 : key.bloom;
    const bool own_rect = g_flat.own_rect_flush;
    // The count is cleared before the GL work, so a nested flush finds an empty batch and returns.
    // The vertices in g_flat.v are still read further down, so nothing may append to the batch
    // until then.
    g_flat.count = 0;
    g_flat.line_count = 0;
    const GLenum mode = key.kind == 1 ? GL_LINES : GL_TRIANGLES;

    gl_bind_hr_target(true);
    glUseProgram(g_gl.prog.flat);
    glBindVertexArray(g_gl.flat_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.flat_vbo);
    gl_set_untextured_blend(key.blend, key.set_mask, g_gld.check_mask);
    if (key.kind == 1) glLineWidth(float(g_gl.surface_scale));
    // With segments the line vertices follow the triangles; the quads stay in the stream but
    // are drawn as GL lines on the 1x surface.
    const size_t bytes = sizeof(float) * k_gl_flat_floats;
    if (segments > 0) {
        // Space for the triangles and two vertices per segment: n = 12 with one segment makes 14
        // vertices, with the end points at 12 and 13.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes * size_t(n + 2 * segments)), nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes * size_t(n)), g_flat.v);
        for (int32_t i = 0; i < segments; ++i) {
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(bytes * size_t(n + 2 * i)), GLsizeiptr(bytes), g_flat.lines[i].a);
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(bytes * size_t(n + 2 * i + 1)), GLsizeiptr(bytes),
                            g_flat.lines[i].b);
        }
    } else {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes * size_t(n)), g_flat.v, GL_STREAM_DRAW);
    }
    gl_depth_begin(key.depth, false);
    if (segments > 0) gl_draw_line_batch(n, segments);
    else glDrawArrays(mode, 0, n);
    if (gl_bloom_marks() && key.depth != 2) {
        gl_untextured_mark_passes(mode, 0, n, key.blend, hint);
        gl_set_untextured_blend(key.blend, key.set_mask, g_gld.check_mask);
    }
    gl_depth_end(key.depth, false, n);

    // The wide stage.
    bool wide_taken = false;
    float factor = 1.0f, centre = 0.0f;
    if (wide_stage_wanted() && !own_rect) {
        // A full-width batch gets no wide stage either way; fast only tells whether an ordinary
        // batch lies wholly in the centre.
        const bool fast = !g_flat.full_width && !gl_ws_native_layout() && inside_centre(g_flat.v, n, k_gl_flat_floats);
        if (!fast && !g_flat.full_width) {
            wide_taken = true;
            gl_wide_stretch(key.backdrop, &factor, &centre);
            gl_wide_stencil_mark_prim(g_wide.selected, g_flat.v, n, k_gl_flat_floats, gl_wide_xoff(), factor, centre,
                                      g_gld.check_mask != 0 || key.depth == 2);
        }
    }
    const bool ended = queue_batch(2, key.kind == 0, g_flat.v, n, k_gl_flat_floats, wide_taken, key.backdrop, key.blend,
                                   key.set_mask, key.depth);
    if (wide_taken && !ended) {
        // Uses the vertices, vertex array and blend mode set up for the hr surface; only the
        // target, the scissor and the x mapping change.
        bind_wide(g_gl.prog.flat, flat_u(), factor, centre);
        gl_depth_begin(key.depth, false);
        if (gl_ws_ablate_get() != 2) {
            glDrawArrays(mode, 0, n);
            if (gl_bloom_marks()) {
                gl_untextured_mark_passes(mode, 0, n, key.blend, hint);
                gl_set_untextured_blend(key.blend, key.set_mask, g_gld.check_mask);
            }
        }
        gl_depth_end(key.depth, false, n);
        unbind_wide(flat_u());
    }
    gl_draw_reset_state();
}

// ---- the textured flush ----

void gl_flush_textured_batch()
{
    if (g_tex.count <= 0) return;
    if (!g_gl.ready || !gl_hold_context()) {
        g_tex.count = 0;
        return;
    }
    // Only the outermost flush reads the clock, so time spent in a nested flush is not added
    // twice.
    const uint64_t t0 = g_tex_flush_depth++ == 0 ? platform_time_ns() : 0;
    ++g_glcount.tex_flushes;
    ++g_glcount.tex_flushes_frame;
    gl_wide_stencil_update();
    const int32_t n = g_tex.count;
    g_tex.count = 0;
    const GlPolygonUniforms& u = tex_u();
    const GLuint vram = g_tex.bank_texture ? g_tex.bank_texture : g_gl.vram_raw;
    // A bank texture also supplies the palette unless live_clut asks for the one in VRAM.
    const GLuint palette = (g_tex.bank_texture && !g_tex.live_clut) ? g_tex.bank_texture : g_gl.vram_raw;
    const GLuint hd = g_tex.hd_texture ? g_tex.hd_texture : g_gl.vram_rgba;
    const int32_t hint = g_tex.bloom_depth ? 1 : 0;

    gl_bind_hr_target(true);
    // Must come before g_gl.prog.textured is read. Since u is a reference, uniform locations
    // replaced by this call are seen below as well.
    gl_textured_program_for(g_tex.v, n);
    glUseProgram(g_gl.prog.textured);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, hd);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, palette);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram);
    glUniform1i(u.maskset, g_tex.set_mask);
    glBindVertexArray(g_gl.textured_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.textured_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * k_gl_textured_floats * size_t(n)), g_tex.v,
                 GL_STREAM_DRAW);
    gl_depth_begin(g_tex.depth_mode, true);
    gl_draw_textured_passes(n, g_tex.blend, g_tex.set_mask, g_gld.check_mask, true, hint);
    gl_depth_end(g_tex.depth_mode, true, n);

    bool wide_taken = false;
    float factor = 1.0f, centre = 0.0f;
    if (wide_stage_wanted()) {
        const bool fast = g_tex.wide_class == 0 && !gl_ws_native_layout() &&
                          inside_centre(g_tex.v, n, k_gl_textured_floats);
        if (!fast) {
            wide_taken = true;
            gl_wide_stretch(g_tex.wide_class, &factor, &centre);
            gl_wide_stencil_mark_prim(g_wide.selected, g_tex.v, n, k_gl_textured_floats, gl_wide_xoff(), factor,
                                      centre, g_gld.check_mask != 0);
        }
    }
    const bool ended = queue_batch(1, true, g_tex.v, n, k_gl_textured_floats, wide_taken, g_tex.wide_class, g_tex.blend,
                                   g_tex.set_mask, g_tex.depth_mode);
    if (wide_taken && !ended) {
        bind_wide(g_gl.prog.textured, u, factor, centre);
        gl_depth_begin(g_tex.depth_mode, true);
        if (gl_ws_ablate_get() != 2) gl_draw_textured_passes(n, g_tex.blend, g_tex.set_mask, g_gld.check_mask, true, hint);
        gl_depth_end(g_tex.depth_mode, true, n);
        unbind_wide(u);
    }
    gl_unbind_texture_units();
    gl_draw_reset_state();
    if (--g_tex_flush_depth == 0) g_glcount.tex_flush_ms += double(platform_time_ns() - t0) / 1e6;
}
