// Render targets of the OpenGL renderer: texture and framebuffer helpers, the hr surface, the
// scratch textures with their GPU size check, and the mask-bit stencil that mirrors VRAM bit 15
// with its lazy rebuild.
#include <cstdio>

#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"

namespace {
// Creates the textures, framebuffers and scratch storage the renderer draws with, and keeps
// stencil bit 0 equal to the mask bit held in each surface's alpha. Allocation helpers drain stale
// GL errors first, so that an error found afterwards belongs to their own calls. Writers of VRAM
// mark a dirty rectangle, and gl_rebuild_mask_stencils later turns it into stencil work for the
// main surface and for the windows it touches. That work goes tile by tile through the shared copy
// scratch, which grows on demand.
constexpr int32_t k_stencil_tile = 2048;

// Nearest filtering and clamp to edge for the bound texture.
void nearest_clamp()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}
}  // namespace

// Reads at most 64 errors, since a lost context can keep returning one and would otherwise hang
// the loop.
bool gl_drain_errors()
{
    bool any = false;
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) any = true;
    return any;
}

GLuint gl_make_texture(GLenum internal_format, int32_t w, int32_t h, GLenum format, GLenum type)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    nearest_clamp();
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A renderbuffer of 0 gives a colour-only framebuffer. On failure the name is deleted and set back
// to 0, so a caller can test it. Framebuffer 0 is bound on return either way.
bool gl_make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer)
{
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (renderbuffer)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.last_fbo_status = status;
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    std::printf("korvinale: GL FBO incomplete (0x%X)\n", unsigned(status));
    glDeleteFramebuffers(1, fbo);
    *fbo = 0;
    return false;
}

// The outputs stay 0 until every step has succeeded, and a failure deletes all that was made, so
// the caller never owns half a surface.
bool gl_alloc_hr_surface(int32_t level, GLuint* texture, GLuint* renderbuffer, GLuint* fbo)
{
    *texture = *renderbuffer = *fbo = 0;
    gl_drain_errors();
    const int32_t w = k_gl_vram_w * level, h = k_gl_vram_h * level;
    GLuint t = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    GLuint f = 0;
    bool ok = !gl_drain_errors() && gl_make_fbo(&f, t, rb);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, f);
        // glClear obeys the scissor and the stencil mask, so both are opened to reach the whole
        // new buffer.
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = !gl_drain_errors();
    }
    if (!ok) {
        if (f) glDeleteFramebuffers(1, &f);
        glDeleteRenderbuffers(1, &rb);
        glDeleteTextures(1, &t);
        return false;
    }
    *texture = t;
    *renderbuffer = rb;
    *fbo = f;
    return true;
}

// Each side grows separately and never shrinks here: a 512x2048 scratch asked for 1024x256 becomes
// 1024x2048. Growing discards the old contents. A limit of 0 or less means no size check.
bool gl_grow_scratch(GlScratch* s, int32_t need_w, int32_t need_h, const char* label)
{
    if (s->width >= need_w && s->height >= need_h && s->texture) return true;
    const int32_t w = need_w > s->width ? need_w : s->width;
    const int32_t h = need_h > s->height ? need_h : s->height;
    const int32_t limit = g_gl.max_surface_dim;
    bool allowed = w > 0 && h > 0 && (limit <= 0 || (w <= limit && h <= limit));
    if (allowed) {
        gl_drain_errors();
        if (!s->texture) glGenTextures(1, &s->texture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s->texture);
        nearest_clamp();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (!gl_drain_errors()) {
            glBindTexture(GL_TEXTURE_2D, 0);
            s->width = w;
            s->height = h;
            // The framebuffer is made once. Later growth respecifies the same texture name, so the
            // attachment stays in place.
            if (!s->fbo) return gl_make_fbo(&s->fbo, s->texture, 0);
            return true;
        }
        // The failed call may have left the texture without usable storage, so the former size is
        // allocated again to match the width and height still recorded.
        if (s->width > 0 && s->height > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s->width, s->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_drain_errors();
        allowed = false;
    }
    if (!s->logged) {
        std::printf("korvinale: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, w, h, limit, s->width,
                    s->height);
        s->logged = 1;
    }
    return false;
}

// One tile: the tile's colour into the scratch, then stencil bit 0 = (alpha >= 0.5) inside it.
namespace {
void stencil_tile(GLuint fbo, int32_t surface_w, int32_t surface_h, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The colour is copied out first because sampling a texture that is attached to the
    // framebuffer being drawn is undefined in GL.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.copy_scratch.fbo);
    glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, surface_w, surface_h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glDisable(GL_BLEND);
    // Limits both the clear and the draw to bit 0; the other stencil bits keep their values.
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    // Fragments that get through write the reference value 1; those the program discards leave the
    // 0 from the clear.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(g_gl.prog.mask_stencil);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_gl.copy_scratch.texture);
    glUniform1i(g_gl.prog.mask_src, 0);
    // The tile sits at 0,0 in the scratch but is drawn at x,y on the surface, so the program needs
    // the difference.
    glUniform2i(g_gl.prog.mask_off, x, y);
    glBindVertexArray(g_gl.fullscreen_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void stencil_done()
{
    glUniform2i(g_gl.prog.mask_off, 0, 0);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
}  // namespace

// Moves a negative origin to 0 and shortens the size by as much: x -10 with w 30 becomes x 0 with
// w 20. When it returns false the size may be negative and must not be used.
bool gl_clip_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t limit_w, int32_t limit_h)
{
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > limit_w) *w = limit_w - *x;
    if (*y + *h > limit_h) *h = limit_h - *y;
    return *w > 0 && *h > 0;
}

void gl_stencil_from_mask(GLuint fbo, int32_t surface_w, int32_t surface_h, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!gl_clip_rect(&x, &y, &w, &h, surface_w, surface_h)) return;
    // The scratch is asked for one tile at most, whatever the scale. A width of 5000 is processed
    // as 2048, 2048 and 904.
    const int32_t tw = w < k_stencil_tile ? w : k_stencil_tile;
    const int32_t th = h < k_stencil_tile ? h : k_stencil_tile;
    if (!gl_grow_scratch(&g_gl.copy_scratch, tw, th, "copy/stencil scratch")) return;
    for (int32_t ty = y; ty < y + h; ty += k_stencil_tile)
        for (int32_t tx = x; tx < x + w; tx += k_stencil_tile) {
            const int32_t cw = x + w - tx < k_stencil_tile ? x + w - tx : k_stencil_tile;
            const int32_t ch = y + h - ty < k_stencil_tile ? y + h - ty : k_stencil_tile;
            stencil_tile(fbo, surface_w, surface_h, tx, ty, cw, ch);
        }
    stencil_done();
}

void gl_stencil_from_mask_full(GLuint fbo, int32_t surface_w, int32_t surface_h)
{
    // Used at scale 1 only: the scratch simply takes the surface's size.
    GlScratch& s = g_gl.copy_scratch;
    // Only the storage is respecified here, so the scratch's texture and framebuffer must already
    // exist.
    if (s.width < surface_w || s.height < surface_h) {
        glBindTexture(GL_TEXTURE_2D, s.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface_w, surface_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s.width = surface_w;
        s.height = surface_h;
    }
    stencil_tile(fbo, surface_w, surface_h, 0, 0, surface_w, surface_h);
    stencil_done();
}

void gl_clear_surface(GLuint fbo)
{
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    // Alpha 0 and stencil 0 agree, so a cleared surface needs no stencil rebuild. Depth is left
    // alone.
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_stencil_mark_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // The rectangle is in unscaled VRAM pixels with inclusive corners, and it accumulates until
    // the next rebuild.
    gl_grow_rect(&g_gl.stencil_dirty, x0, y0, x1, y1);
    g_gl.stencil_valid = false;
}

void gl_stencil_invalidate()
{
    g_gl.stencil_dirty = GlRect{0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1, 1};
    g_gl.stencil_valid = false;
}

void gl_rebuild_mask_stencils()
{
    // Cheap to call repeatedly: nothing happens until a write has marked the stencil dirty.
    if (g_gl.stencil_valid || !g_gl.ready) return;
    gl_flush_window_queue();
    const int32_t s = g_gl.surface_scale;
    if (g_gl.internal_scale < 2) {
        gl_stencil_from_mask_full(g_gl.hr_fbo, k_gl_vram_w * s, k_gl_vram_h * s);
    } else if (g_gl.stencil_dirty.valid) {
        const GlRect& r = g_gl.stencil_dirty;
        // Inclusive corners need the plus one: columns 10 to 19 at scale 4 become x 40, width 40.
        gl_stencil_from_mask(g_gl.hr_fbo, k_gl_vram_w * s, k_gl_vram_h * s, r.x0 * s, r.y0 * s,
                             (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        // The windows over the columns the rectangle covers, at the internal scale.
        const int32_t is = g_gl.internal_scale;
        for (int32_t i = 0; i < g_windows.count; ++i) {
            const GlWindow& w = g_windows.w[i];
            // A window's x1 is exclusive while the rectangle's is inclusive. Columns 300 to 399
            // against a window from 320 to 640 give a 320 and b 400, which is 80 columns from the
            // window's left edge.
            const int32_t a = r.x0 > w.x0 ? r.x0 : w.x0, b = r.x1 + 1 < w.x1 ? r.x1 + 1 : w.x1;
            if (b > a)
                gl_stencil_from_mask(w.fbo, (w.x1 - w.x0) * is, k_gl_vram_h * is, (a - w.x0) * is, r.y0 * is,
                                     (b - a) * is, (r.y1 - r.y0 + 1) * is);
        }
    }
    gl_rebuild_wide_stencils();
    g_gl.stencil_valid = true;
    g_gl.stencil_dirty = GlRect{};
}
