// Surface operations that belong to presentation: post-processing's mask sources, the wide
// surface of a display id, a framebuffer blit, and the render pass's read of a rectangle.
#include <cmath>
#include <cstdlib>

#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"

namespace {

// The depth-stencil buffer of a framebuffer that is the hr surface, a high-resolution window or
// a wide surface; 0 for any other.
GLuint depth_stencil_of(GLuint fbo)
{
    if (fbo == g_gl.hr_fbo) return g_gl.hr_depth_stencil;
    for (int32_t i = 0; i < g_windows.count; ++i)
        if (g_windows.w[i].fbo == fbo) return g_windows.w[i].depth_stencil;
    for (const GlWideSlot& s : g_wide.slots)
        if (s.fbo && s.fbo == fbo) return s.depth_stencil;
    return 0;
}

// Hands post-processing mask source `index`: the depth-stencil buffer of the framebuffer (a
// surface of the renderer) and the source rectangle in its colour texture's pixels; the band
// edges only for the wide band. Nothing is recorded for any other framebuffer.
void note(int32_t index, GLuint fbo, GLuint texture, float tex_w, float tex_h, float x, float y, float w, float h,
          float band_left, float band_right)
{
    const GLuint ds = depth_stencil_of(fbo);
    if (!ds) return;
    GLint pw = 0, ph = 0;
    glActiveTexture(GL_TEXTURE0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &pw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &ph);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    const int32_t rect[4] = {
        int32_t(std::lrintf(x * float(pw) / tex_w)),
        int32_t(std::lrintf(y * float(ph) / tex_h)),
        int32_t(std::lrintf(float(pw) / tex_w * (x + w))),
        int32_t(std::lrintf((y + h) * float(ph) / tex_h)),
    };
    postfx_note_mask_source(index, ds, pw, ph, rect, band_left, band_right);
}

// Makes a buffer hold at least `need` bytes (a smaller one is freed and allocated anew); false
// with capacity 0 when that fails.
bool reserve(void** buffer, size_t* capacity, size_t need)
{
    if (*buffer && *capacity >= need) return true;
    std::free(*buffer);
    *buffer = std::malloc(need ? need : 1);
    *capacity = *buffer ? need : 0;
    return *buffer != nullptr;
}

} // namespace

void present_note_mask_source(uint32_t framebuffer, uint32_t texture, float tex_w, float tex_h, float x, float y,
                              float w, float h)
{
    postfx_clear_mask_source(0);
    if (!(tex_w > 0) || !(tex_h > 0) || !texture || !framebuffer || !postfx_uses_mask()) return;
    note(0, framebuffer, texture, tex_w, tex_h, x, y, w, h, 0.0f, 0.0f);
}

void present_note_wide_mask_source(uint32_t framebuffer, uint32_t texture, float tex_w, float tex_h, float x, float y,
                                   float w, float h, int32_t margin, int32_t wide_width)
{
    postfx_clear_mask_source(1);
    if (wide_width == 0 || !texture || !framebuffer || !postfx_uses_mask()) return;
    note(1, framebuffer, texture, tex_w, tex_h, x, y, w, h, float(margin) / float(wide_width),
         (w + float(margin)) / float(wide_width));
}

uint32_t gl_wide_surface_fbo(int32_t id)
{
    if (g_wide.width <= 0) return 0;
    for (const GlWideSlot& s : g_wide.slots)
        if (s.fbo && s.id == id) return s.fbo;
    return 0;
}

void gl_blit_rect(uint32_t read_fbo, uint32_t draw_fbo, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                  int32_t h, uint32_t mask)
{
    gl_flush_window_queue();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void gl_read_pass_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t** rgba, size_t* rgba_capacity,
                       uint16_t** raw, size_t* raw_capacity)
{
    gl_flush_window_queue();
    if (w <= 0 || h <= 0) return;
    const size_t s = size_t(g_gl.surface_scale < 1 ? 1 : g_gl.surface_scale);
    if (!reserve(reinterpret_cast<void**>(rgba), rgba_capacity, s * s * size_t(w) * size_t(h) * 4)) return;
    if (!reserve(reinterpret_cast<void**>(raw), raw_capacity, size_t(w) * size_t(h) * 2)) return;
    GLint pack_buffer = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(GLint(s) * x, GLint(s) * y, GLsizei(s) * w, GLsizei(s) * h, GL_RGBA, GL_UNSIGNED_BYTE, *rgba);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
}
