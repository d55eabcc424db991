// The OpenGL side of a dynamic-resolution level change: the step resources (a 1x RGBA texture
// with its framebuffer and three full-screen programs) and the change itself, which re-creates
// the hr surface and the native-wide surfaces at the new level and re-fills them so that the
// picture is kept: the whole VRAM through a 1x copy (every block's top-left texel, the texel
// the 1x read-back takes) and the display and drawing areas at their old detail. Runs on the
// thread that holds the GL context.
#include <cstdio>
#include <initializer_list>

#include "platform/clock.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/render_gl.h"

extern const char k_glsl_version[];
extern const char k_glsl_fullscreen_vert[];
extern const char k_glsl_dynres_down_frag[];
extern const char k_glsl_dynres_up_frag[];
extern const char k_glsl_dynres_resample_frag[];

namespace {

// Flush sites of the drain before a level change.
constexpr int32_t k_site_drain_flat = 10586;
constexpr int32_t k_site_drain_tex = 10587;
// Rows of one band when a wide surface is rescaled in place.
constexpr int32_t k_band_rows = 64;

struct StepResources {
    GLuint texture, fbo;
    GLuint down, up, resample;
    GLint down_hr, down_s;
    GLint up_src, up_s;
    GLint rs_src, rs_old, rs_new, rs_off, rs_src_off;
};
StepResources g_step = {};

// A rectangle in native VRAM pixels and where it sits in the scratch (native columns).
struct KeptRect {
    int32_t x, y, w, h;
    int32_t scratch_x;
};

uint64_t now_ns() { return platform_time_ns(); }

// The phase mark: with timing on, the GL pipeline is finished first so that the times are real.
uint64_t mark(bool timing)
{
    if (timing) glFinish();
    return now_ns();
}

// A plain full-screen pass into the bound framebuffer: no scissor, blend, stencil or depth.
void plain_state()
{
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void draw_triangle()
{
    glBindVertexArray(g_gl.fullscreen_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void done_state()
{
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// One full-screen pass of `program` over the whole VRAM-sized framebuffer `fbo` at `scale`,
// reading `src` through texture unit 0 (`src_loc`) with `level` in `level_loc`: the 1x copy
// down from the old surface, or the re-seed up into the new one.
void convert_whole(GLuint fbo, int32_t scale, GLuint program, GLuint src, GLint src_loc, GLint level_loc, int32_t level)
{
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, k_gl_vram_w * scale, k_gl_vram_h * scale);
    plain_state();
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glUniform1i(src_loc, 0);
    glUniform1i(level_loc, level);
    draw_triangle();
}

// Draws the texels of `src` into the rectangle (x, y, w, h) of the bound framebuffer, in target
// pixels at the new level, mapping blocks of `to` texels onto blocks of `from` texels; `origin`
// is the target pixel of the block grid's origin and `src_origin` the source texel it reads.
void resample(GLuint src, int32_t from, int32_t to, int32_t x, int32_t y, int32_t w, int32_t h, int32_t origin_x,
              int32_t origin_y, int32_t src_x, int32_t src_y)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glUseProgram(g_step.resample);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glUniform1i(g_step.rs_src, 0);
    glUniform1i(g_step.rs_old, from);
    glUniform1i(g_step.rs_new, to);
    glUniform2i(g_step.rs_off, origin_x, origin_y);
    glUniform2i(g_step.rs_src_off, src_x, src_y);
    draw_triangle();
    glDisable(GL_SCISSOR_TEST);
}

// Clips a rectangle to VRAM; false when empty.
bool clip_vram(KeptRect* r) { return gl_clip_rect(&r->x, &r->y, &r->w, &r->h, k_gl_vram_w, k_gl_vram_h); }

// Step 5: the rectangles drawn at the old level that keep their detail, laid side by side in the
// copy/stencil scratch. Returns their count.
int32_t save_kept_rects(int32_t from, const int32_t* display, KeptRect out[2])
{
    KeptRect candidates[2];
    int32_t n = 0;
    KeptRect area = {0, 0, 0, 0, 0};
    bool have_display = false;
    if (display && display[2] > 0 && display[3] > 0) {
        area = KeptRect{display[0], display[1], display[2], display[3], 0};
        have_display = clip_vram(&area);
        if (have_display) candidates[n++] = area;
    }
    const GlDrawState& d = g_gld;
    if (d.draw_right >= d.draw_left && d.draw_bottom >= d.draw_top) {
        KeptRect draw = {d.draw_left, d.draw_top, d.draw_right - d.draw_left + 1, d.draw_bottom - d.draw_top + 1, 0};
        const bool inside = have_display && draw.x >= area.x && draw.y >= area.y && draw.x + draw.w <= area.x + area.w &&
                            draw.y + draw.h <= area.y + area.h;
        if (!inside && clip_vram(&draw)) candidates[n++] = draw;
    }
    const int32_t limit = g_gl.max_surface_dim;
    int32_t kept = 0, width = 0, height = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t w = width + candidates[i].w * from;
        const int32_t h = candidates[i].h * from > height ? candidates[i].h * from : height;
        if (limit > 0 && (w > limit || h > limit)) break;
        out[kept] = candidates[i];
        out[kept].scratch_x = width / from;
        ++kept;
        width = w;
        height = h;
    }
    if (kept == 0) return 0;
    if (!gl_grow_scratch(&g_gl.copy_scratch, width, height, "copy/stencil scratch")) return 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.copy_scratch.fbo);
    for (int32_t i = 0; i < kept; ++i) {
        const KeptRect& r = out[i];
        glBlitFramebuffer(r.x * from, r.y * from, (r.x + r.w) * from, (r.y + r.h) * from, r.scratch_x * from, 0,
                          (r.scratch_x + r.w) * from, r.h * from, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return kept;
}

// Deletes a surface's framebuffer, colour texture and depth-stencil buffer and puts the given
// ones (0 for none) in their places.
void replace_surface(GLuint* texture, GLuint* depth_stencil, GLuint* fbo, GLuint new_texture,
                     GLuint new_depth_stencil, GLuint new_fbo)
{
    glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, texture);
    glDeleteRenderbuffers(1, depth_stencil);
    *texture = new_texture;
    *depth_stencil = new_depth_stencil;
    *fbo = new_fbo;
}

// Step 9 for one slot whose new surface could not be made but whose allocation holds the new
// level: bands of rows go through the scratch and come back at the new level, walked so that no
// band is overwritten before it is read.
void rescale_wide_in_place(GlWideSlot& slot, int32_t from, int32_t to)
{
    const int32_t width = g_wide.width;
    if (!gl_grow_scratch(&g_gl.copy_scratch, width * from, k_band_rows * from, "copy/stencil scratch")) return;
    const int32_t bands = (k_gl_vram_h + k_band_rows - 1) / k_band_rows;
    for (int32_t i = 0; i < bands; ++i) {
        const int32_t band = to < from ? i : bands - 1 - i;
        const int32_t y = band * k_band_rows;
        const int32_t rows = k_gl_vram_h - y < k_band_rows ? k_gl_vram_h - y : k_band_rows;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, slot.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.copy_scratch.fbo);
        glBlitFramebuffer(0, y * from, width * from, (y + rows) * from, 0, 0, width * from, rows * from,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, slot.fbo);
        glViewport(0, 0, width * to, k_gl_vram_h * to);
        plain_state();
        resample(g_gl.copy_scratch.texture, from, to, 0, y * to, width * to, rows * to, 0, y * to, 0, 0);
    }
}

// Step 9: every native-wide surface follows the level. Returns the surfaces re-allocated.
int32_t resize_wide_surfaces(int32_t to)
{
    int32_t reallocated = 0;
    const int32_t width = g_wide.width;
    if (width <= 0) return 0;
    for (int32_t i = 0; i < 4; ++i) {
        GlWideSlot& slot = g_wide.slots[i];
        if (!slot.fbo) continue;
        const int32_t from = slot.scale > 0 ? slot.scale : g_gl.internal_scale;
        int32_t top = 0, bottom = k_gl_vram_h;
        if (slot.kept[0] < slot.kept[1]) top = slot.kept[0], bottom = slot.kept[1];
        int32_t bands[2][2] = {{0, width}, {0, 0}};
        int32_t band_count = 1;
        const int32_t m = g_wide.margin;
        if (m > 0 && gl_wide_fast() && !g_wide.params_on && width > 2 * m) {
            bands[0][1] = m;
            bands[1][0] = width - m;
            bands[1][1] = width;
            band_count = 2;
        }
        GLuint texture = 0, depth_stencil = 0, fbo = 0;
        if (gl_alloc_wide_surface(to, &texture, &depth_stencil, &fbo)) {
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, width * to, k_gl_vram_h * to);
            plain_state();
            for (int32_t b = 0; b < band_count; ++b)
                resample(slot.texture, from, to, bands[b][0] * to, top * to, (bands[b][1] - bands[b][0]) * to,
                         (bottom - top) * to, bands[b][0] * to, top * to, bands[b][0] * from, top * from);
            const bool selected = g_wide.selected == slot.fbo;
            replace_surface(&slot.texture, &slot.depth_stencil, &slot.fbo, texture, depth_stencil, fbo);
            if (selected) g_wide.selected = fbo;
            slot.scale = to;
            ++reallocated;
        } else if (slot.scale < to) {
            const bool selected = g_wide.selected == slot.fbo;
            replace_surface(&slot.texture, &slot.depth_stencil, &slot.fbo, 0, 0, 0);
            slot = GlWideSlot{};
            if (selected) g_wide.selected = 0;
            continue;
        } else {
            rescale_wide_in_place(slot, from, to);
            slot.scale = to;
        }
        gl_wide_stencil_mark(i, 0, 0, width, k_gl_vram_h);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return reallocated;
}

// Step 10: the copy/stencil scratch shrinks to what the new level needs.
void fit_scratch(int32_t to)
{
    int32_t w = k_gl_vram_w * to, h = k_gl_vram_h * to;
    if (to >= 3) {
        w = w < 2048 ? w : 2048;
        h = h < 2048 ? h : 2048;
    }
    GlScratch& s = g_gl.copy_scratch;
    if (s.width <= w && s.height <= h) return;
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.texture) glDeleteTextures(1, &s.texture);
    s.fbo = s.texture = 0;
    s.width = s.height = 0;
    gl_grow_scratch(&s, w, h, "copy/stencil scratch");
}

// Step 11: the polygon, fill and copy programs place vertices for the new level.
void set_shift(float shift)
{
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    const GlPrograms& p = g_gl.prog;
    const struct {
        GLuint program;
        GLint location;
    } programs[] = {{p.flat, p.flat_u.shift}, {p.textured, p.textured_u.shift}, {p.copy, p.copy_u.shift},
                    {p.copy_wide, p.copy_wide_u.shift}};
    for (const auto& e : programs) {
        if (!e.program || e.location < 0) continue;
        glUseProgram(e.program);
        glUniform1f(e.location, shift);
    }
    glUseProgram(GLuint(previous));
}

GLuint build(const char* fragment)
{
    const char* vs[] = {k_glsl_version, k_glsl_fullscreen_vert};
    const char* fs[] = {k_glsl_version, fragment};
    return gl_build_program_pieces(vs, 2, fs, 2, false);
}

}  // namespace

bool gl_dynres_build_step_resources()
{
    if (g_step.texture && g_step.fbo && g_step.down && g_step.up && g_step.resample) return true;
    if (!g_gl.ready || !gl_hold_context()) return false;
    gl_dynres_release();
    StepResources& s = g_step;
    gl_drain_errors();
    s.texture = gl_make_texture(GL_RGBA8, k_gl_vram_w, k_gl_vram_h, GL_RGBA, GL_UNSIGNED_BYTE);
    const bool made = s.texture && !gl_drain_errors() && gl_make_fbo(&s.fbo, s.texture, 0);
    if (made) gl_clear_surface(s.fbo);
    s.down = build(k_glsl_dynres_down_frag);
    s.up = build(k_glsl_dynres_up_frag);
    s.resample = build(k_glsl_dynres_resample_frag);
    if (!made || !s.down || !s.up || !s.resample) {
        gl_dynres_release();
        return false;
    }
    s.down_hr = glGetUniformLocation(s.down, "u_hr");
    s.down_s = glGetUniformLocation(s.down, "u_s");
    s.up_src = glGetUniformLocation(s.up, "u_src");
    s.up_s = glGetUniformLocation(s.up, "u_s");
    s.rs_src = glGetUniformLocation(s.resample, "u_src");
    s.rs_old = glGetUniformLocation(s.resample, "u_old");
    s.rs_new = glGetUniformLocation(s.resample, "u_new");
    s.rs_off = glGetUniformLocation(s.resample, "u_off");
    s.rs_src_off = glGetUniformLocation(s.resample, "u_src_off");
    return true;
}

void gl_dynres_release()
{
    StepResources& s = g_step;
    const bool context = g_gl.context && glDeleteFramebuffers;
    if (context) {
        if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
        if (s.texture) glDeleteTextures(1, &s.texture);
        for (GLuint program : {s.down, s.up, s.resample})
            if (program) glDeleteProgram(program);
    }
    s = StepResources{};
}

bool gl_dynres_ready() { return g_gl.ready && g_gl.context && !g_gl.hires_window_mode; }

int32_t gl_dynres_level() { return g_gl.ready ? g_gl.internal_scale : 0; }

bool gl_dynres_pass_open() { return gl_pass_open(); }

int32_t gl_dynres_change(int32_t to, const int32_t* display, bool timing, GlDynresChange* out)
{
    *out = GlDynresChange{};
    const int32_t from = g_gl.internal_scale;
    // The step resources are made on first need (after a restart of the renderer too).
    if (!gl_hold_context() || !gl_dynres_build_step_resources()) return 0;
    // 3. Drain: everything queued for the old surface lands on it first.
    out->t[0] = now_ns();
    gl_flush_line_batch();
    gl_flush_batches(k_site_drain_flat, k_site_drain_tex);
    gl_upload_dirty_vram();
    gl_flush_window_queue();
    out->t[1] = mark(timing);
    // 4. The 1x copy: every block's top-left texel.
    convert_whole(g_step.fbo, 1, g_step.down, g_gl.hr_texture, g_step.down_hr, g_step.down_s, from);
    done_state();
    // 5. The kept rectangles.
    KeptRect kept[2];
    const int32_t rects = save_kept_rects(from, display, kept);
    out->rects = rects;
    out->t[2] = mark(timing);
    // 6. The surface at the new level.
    GLuint texture = 0, depth_stencil = 0, fbo = 0;
    if (gl_alloc_hr_surface(to, &texture, &depth_stencil, &fbo)) {
        replace_surface(&g_gl.hr_texture, &g_gl.hr_depth_stencil, &g_gl.hr_fbo, texture, depth_stencil, fbo);
        g_gl.allocated_scale = to;
        out->hr_realloc = 1;
    } else if (g_gl.allocated_scale < to) {
        done_state();
        return 0;
    }
    // 7. Re-seed the whole surface from the 1x copy.
    convert_whole(g_gl.hr_fbo, to, g_step.up, g_step.texture, g_step.up_src, g_step.up_s, to);
    out->t[3] = mark(timing);
    // 8. The kept rectangles back at their detail.
    for (int32_t i = 0; i < rects; ++i) {
        const KeptRect& r = kept[i];
        resample(g_gl.copy_scratch.texture, from, to, r.x * to, r.y * to, r.w * to, r.h * to, r.x * to, r.y * to,
                 r.scratch_x * from, 0);
    }
    done_state();
    out->t[4] = mark(timing);
    // 9. The native-wide surfaces.
    out->wide_reallocs = resize_wide_surfaces(to);
    done_state();
    out->t[5] = mark(timing);
    // 10. and 11. The scratch, the scales and what follows them.
    fit_scratch(to);
    g_gl.internal_scale = g_gl.surface_scale = to;
    g_gl.draw_shift = g_gl.window_shift = gl_shift_for_scale(to);
    set_shift(g_gl.draw_shift);
    gl_stencil_invalidate();
    if (g_gld.check_mask) gl_rebuild_mask_stencils();
    for (uint64_t& b : g_glc.changed_blocks) b = ~0ull;
    g_glp.last_path = -1;
    g_glp.forced_presents = 8;
    present_interp_reset_history();
    done_state();
    gl_drain_errors();
    out->t[6] = mark(timing);
    return 1;
}
