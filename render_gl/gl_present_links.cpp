// Bodies of the calls into the window present path (see gl_present_links.h).
#include "render_gl/gl_present_links.h"

#include "platform/env.h"
#include "platform/host_video.h"
#include "present/present_geometry.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_present_hr.h"

namespace {

// Raised once by each present_link_finish and not reset in this file, so a caller can compare two
// readings to see whether a window present ended in between.
uint64_t g_presents = 0;
int32_t g_last_rect[4];
// Tells "nothing presented yet" apart from a noted rectangle that is all zeros.
bool g_last_rect_valid = false;

void drawable(int32_t* w, int32_t* h)
{
    int a = 0, b = 0;
    if (g_gl.window) platform_window_size_in_pixels(g_gl.window, &a, &b);
    *w = a;
    *h = b;
}

} // namespace

// The caller's aspect is only a default: PS1_LUMIVAR_OUTPUT_ASPECT replaces it when it parses, and
// the environment is consulted on each call, so a change takes effect at the next one.
void present_link_fit_aspect(int32_t width, int32_t height, int32_t num, int32_t den, int32_t rect[4])
{
    const char* fill = platform_env_get("PS1_LUMIVAR_FILL_SCREEN");
    int n = num, d = den;
    int on = 0, od = 0;
    if (present_output_aspect_override(platform_env_get("PS1_LUMIVAR_OUTPUT_ASPECT"), &on, &od)) {
        n = on;
        d = od;
    }
    // Checked after the override so that whichever pair won is covered. One bad term discards
    // both: 16:0 becomes 4:3, not 16:3.
    if (n <= 0 || d <= 0) n = 4, d = 3;
    const PresentRect r = present_aspect_fit_dest(width, height, n, d, fill && fill[0] == '1', false, 0);
    rect[0] = r.x, rect[1] = r.y, rect[2] = r.w, rect[3] = r.h;
}

void present_link_fit_rect(int32_t width, int32_t height, bool use_default_aspect, int32_t rect[4])
{
    const GlRendererOptions* o = gl_renderer_options();
    // The configured aspect counts only when both terms are positive. Even then the output
    // override in present_link_fit_aspect takes precedence.
    const bool own = !use_default_aspect && o->aspect_num > 0 && o->aspect_den > 0;
    present_link_fit_aspect(width, height, own ? o->aspect_num : 4, own ? o->aspect_den : 3, rect);
}

void present_link_draw_texture(uint32_t texture, int32_t tex_w, int32_t tex_h, int32_t sx, int32_t sy, int32_t sw,
                               int32_t sh, bool linear, const int32_t rect[4], int32_t vram_rows, int32_t gamma,
                               int32_t scale)
{
    const GLuint program = g_gl.prog.present;
    if (!program || !texture || tex_w <= 0 || tex_h <= 0 || rect[2] <= 0 || rect[3] <= 0) return;
    int32_t W = 0, H = 0;
    drawable(&W, &H);
    const GlPresentUniforms& u = g_gl.prog.present_u;
    // rect counts y from the top, GL from the bottom. With H = 1080, y = 100 and h = 900 the
    // viewport starts at 1080 - 100 - 900 = 80. H is the window's height, so the bound framebuffer
    // has to be that tall for the picture to land correctly.
    glViewport(rect[0], H - rect[1] - rect[3], rect[2], rect[3]);
    // These four tests stay off afterwards; later drawing that relies on one must enable it again.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const float x0 = float(sx) / float(tex_w), x1 = float(sx + sw) / float(tex_w);
    // v at the picture's top edge. For sy = 0, sh = 240, tex_h = 512, VRAM order gives top 0 and
    // bottom 0.46875; a window copy swaps the two, which turns the picture upright.
    const float top = float(vram_rows ? sy : sy + sh) / float(tex_h);
    const float bottom = float(vram_rows ? sy + sh : sy) / float(tex_h);
    glUniform1i(u.tex, 0);
    glUniform4f(u.uv_rect, x0, top, x1, bottom);
    // tex_w and tex_h are in unscaled units, while the shader gets texels: 1024 x 512 at scale 4
    // becomes 4096 x 2048. The uv values above are ratios, so scale cancels out there.
    const float s = float(scale > 0 ? scale : 1);
    glUniform2f(u.tex_size, float(tex_w) * s, float(tex_h) * s);
    glUniform1f(u.sharp_scale, 1.0f);
    glUniform1i(u.sharp, 0);
    glUniform1i(u.chroma, 0);
    glUniform1i(u.scanline, 0);
    // Here gamma is a flag selecting the post gamma; in present_link_draw_linearized it is the
    // value itself.
    glUniform1f(u.gamma, gamma ? gl_post_gamma() : 1.0f);
    glBindVertexArray(g_gl.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // The surfaces sample nearest everywhere else.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Filtering is stored in the texture object, so a linear draw would otherwise leak into later
    // sampling of the same surface.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    // Sets the whole drawable, not the viewport that was active on entry.
    glViewport(0, 0, W, H);
}

void present_link_draw_bezel(const int32_t*) {}

// Keeps a copy of the rectangle alone; the path and source area are ignored.
void present_link_note(int32_t, int32_t, int32_t, int32_t, int32_t, const int32_t* rect)
{
    for (int i = 0; i < 4; ++i) g_last_rect[i] = rect[i];
    g_last_rect_valid = true;
}

// On false, rect is left untouched, so the caller must check the result before using it.
bool present_link_last_image_rect(int32_t rect[4])
{
    if (!g_last_rect_valid) return false;
    for (int i = 0; i < 4; ++i) rect[i] = g_last_rect[i];
    return true;
}

// Fills whatever viewport the caller has set, and leaves that and the scissor test alone. False
// means nothing was drawn and no GL state changed. The chosen filter stays on the texture
// afterwards.
bool present_link_draw_linearized(uint32_t texture, int32_t w, int32_t h, int32_t flip, float gamma, int32_t linear)
{
    const GLuint program = g_gl.prog.present;
    if (!program || !texture || w <= 0 || h <= 0) return false;
    const GlPresentUniforms& u = g_gl.prog.present_u;
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glUniform1i(u.tex, 0);
    // The copy holds the window bottom row first: unflipped, its top row is v = 1.
    if (flip) glUniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    else glUniform4f(u.uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
    glUniform2f(u.tex_size, float(w), float(h));
    glUniform1f(u.sharp_scale, 1.0f);
    glUniform1i(u.sharp, 0);
    glUniform1i(u.chroma, 0);
    glUniform1i(u.scanline, 0);
    glUniform1f(u.gamma, gamma);
    glBindVertexArray(g_gl.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return true;
}

uint32_t present_link_window_read_fbo(uint32_t* read_buffer)
{
    *read_buffer = GL_BACK;
    return 0;
}

void present_link_finish()
{
    // Reads the window framebuffer, so it has to run while the finished picture is still there,
    // before a swap. The 0 stands for no replayed guest frame.
    gl_present_shot(0);
    ++g_presents;
}

void present_link_note_mask_source(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void present_link_note_wide_mask_source(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t)
{
}

void present_link_capture_size(int32_t w, int32_t h, bool use_default_aspect, int32_t* out_w, int32_t* out_h)
{
    *out_w = w;
    *out_h = h;
    if (!g_gl.hires_window_mode || g_windows.count <= 0) return;
    int32_t W = 0, H = 0, r[4];
    drawable(&W, &H);
    present_link_fit_rect(W, H, use_default_aspect, r);
    // Compares pixel counts, not sides, in 64 bits so that large scaled surfaces cannot overflow.
    // A 2880 x 2160 source with a 1440 x 1080 picture is captured at 1440 x 1080; a 640 x 480
    // source keeps its size, as does a tie.
    if (int64_t(r[2]) * r[3] < int64_t(w) * h) {
        *out_w = r[2];
        *out_h = r[3];
    }
}

uint64_t present_link_count() { return g_presents; }

int32_t present_link_stereo_unavailable() { return stereo_unavailable(); }
