// The present program's two drawing operations over textures (a region of a VRAM-sized surface
// into the window, and the linearising copy), and the capture size of a presented source.
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/render_gl.h"

// Draws a rectangle of a texture into the window's default framebuffer, copies a whole texture
// through a second program, and picks a size for captures. The window draw takes its source
// rectangle in unscaled units, with the scale passed beside it, and leaves the GL state it sets
// behind, so its callers bind and clear the window first and note the frame afterwards. The copy
// instead saves the state it touches and puts it back, so it can run in the middle of other
// drawing.
extern const char k_glsl_version[];
extern const char k_glsl_present_vert[];
extern const char k_glsl_linearize_frag[];

void present_draw_texture(uint32_t tex, float tex_w, float tex_h, float src_x, float src_y, float src_w, float src_h,
                          int32_t linear, int32_t dst_x, int32_t dst_y, int32_t dst_w, int32_t dst_h, int32_t vram_rows,
                          int32_t apply_gamma, int32_t scale)
{
    if (!g_gl.prog.present) return;
    const float s = float(scale);
    // Area resolve only for real reductions of a supersampled surface.
    const bool area = scale >= 2 && src_w > 0 && src_h > 0 && dst_w > 0 && dst_h > 0 &&
                      ((s * src_w) / float(dst_w) > 1.25f || (s * src_h) / float(dst_h) > 1.25f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glViewport(dst_x, dst_y, dst_w, dst_h);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint filter = linear || area ? GL_LINEAR : GL_NEAREST;
    // Filters are stored in the texture object, not in the program, so they are set again on each
    // draw to suit the current options.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GlRendererOptions* o = gl_renderer_options();
    const bool scan = o->scanlines && vram_rows && tex_h > 0 && dst_h > 0 && src_h > 0;
    const GlPresentUniforms& u = gl_present_use(area || scan || (apply_gamma && o->post_gamma != 1.0f));
    gl_present_set_i(u.tex, 0);
    // Uniforms keep their values between draws, so the neutral values (gamma 1, sharp 0, scanline
    // 0) are written too; otherwise an effect would linger after being turned off.
    gl_present_set_f(u.gamma, apply_gamma ? o->post_gamma : 1.0f);
    gl_present_set_i(u.chroma, 0);
    if (area) {
        gl_present_set_i(u.sharp, 3);
        gl_present_set_2f(u.tex_size, tex_w * s, tex_h * s);
        // Window pixels per real texel: 960 pixels from 320 units at scale 4 give 0.75.
        gl_present_set_2f(u.sharp_scale, float(dst_w) / (s * src_w), float(dst_h) / (s * src_h));
    } else {
        gl_present_set_i(u.sharp, 0);
    }
    gl_present_set_i(u.scanline, scan ? 1 : 0);
    if (scan) {
        gl_present_set_f(u.scanline_strength, o->scanline_strength);
        gl_present_set_f(u.scanline_lines, tex_h);
        gl_present_set_f(u.scanline_scale, float(dst_h) / src_h);
    }
    // A bilinear picture is inset by half a texel so that no tap reaches past its edge. A
    // nearest-sampled one is not: the inset would shrink it by one texel and break an exact
    // integer scale (a line drawn once where its neighbours are drawn twice). Neither is the area
    // resolve, which clamps its own taps to the source rectangle and would otherwise drift by a
    // fraction of a line over the picture.
    const float half = !linear || area ? 0.0f : scale >= 2 ? 0.5f / s : 0.5f;
    const float left = (src_x + half) / tex_w, right = (src_x + src_w - half) / tex_w;
    const float first = (src_y + half) / tex_h, last = (src_y + src_h - half) / tex_h;
    // Without vram_rows the first and last rows trade places, which turns the picture upside down
    // relative to the other case.
    if (vram_rows) gl_present_set_4f(u.uv_rect, left, first, right, last);
    else gl_present_set_4f(u.uv_rect, left, last, right, first);
    gl_present_draw_triangle();
}

int32_t present_draw_linearized(uint32_t tex, int32_t width, int32_t height, int32_t flip, float gamma, int32_t linear)
{
    GlPresenter& p = g_glp;
    // Built on first use and kept. A failed build leaves the handle at zero, so the next call
    // tries again.
    if (!p.linear_program) {
        const char* vs[] = {k_glsl_version, k_glsl_present_vert};
        const char* fs[] = {k_glsl_version, k_glsl_linearize_frag};
        p.linear_program = gl_build_program_pieces(vs, 2, fs, 2, false);
        if (!p.linear_program) return 0;
        p.linear_tex = glGetUniformLocation(p.linear_program, "u_tex");
        p.linear_gamma = glGetUniformLocation(p.linear_program, "u_gamma");
        p.linear_linear = glGetUniformLocation(p.linear_program, "u_linear");
        p.linear_uv_rect = glGetUniformLocation(p.linear_program, "u_uv_rect");
    }
    if (!g_gl.present_vao) return 0;
    GLint program = 0, vao = 0, viewport[4] = {}, unit = 0, bound = 0, min_filter = 0, mag_filter = 0;
    GLboolean mask[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST),
                    stencil = glIsEnabled(GL_STENCIL_TEST), cull = glIsEnabled(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    // The 2D binding belongs to the active unit, so it is read after switching to unit 0, while
    // the caller's unit was read before the switch.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The target is whatever framebuffer the caller has bound; width and height cover it from its
    // origin.
    glViewport(0, 0, width, height);
    glUseProgram(p.linear_program);
    gl_present_set_i(p.linear_tex, 0);
    gl_present_set_i(p.linear_linear, linear);
    gl_present_set_f(p.linear_gamma, gamma);
    // Flip 0 gives (0, 1, 1, 0) and flip 1 gives (0, 0, 1, 1), reversing the vertical direction.
    gl_present_set_4f(p.linear_uv_rect, 0.0f, 1.0f - float(flip), 1.0f, float(flip));
    glBindVertexArray(g_gl.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Everything back as it was.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    // The filters had to go back while tex was still bound, and this binding must return before
    // the caller's unit is selected, or it would land on the wrong unit.
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(unit));
    glBindVertexArray(GLuint(vao));
    glUseProgram(GLuint(program));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    restore(GL_BLEND, blend);
    restore(GL_DEPTH_TEST, depth);
    restore(GL_STENCIL_TEST, stencil);
    restore(GL_CULL_FACE, cull);
    return 1;
}

void present_capture_size(int32_t w, int32_t h, int32_t use_default_aspect, int32_t* out_w, int32_t* out_h)
{
    *out_w = w;
    *out_h = h;
    if (!g_gl.window || !g_gl.hires_window_mode) return;
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    const GlRendererOptions* o = gl_renderer_options();
    const PresentImageRect r =
        present_fit_rect(W, H, use_default_aspect ? 4 : o->aspect_num, use_default_aspect ? 3 : o->aspect_den);
    // The areas are compared in 64 bits, and both sides change together so the aspect stays whole:
    // a 1280x960 source shown at 640x480 is captured at 640x480. A tie keeps the source size.
    if (int64_t(r.w) * r.h < int64_t(w) * h) {
        *out_w = r.w;
        *out_h = r.h;
    }
}
