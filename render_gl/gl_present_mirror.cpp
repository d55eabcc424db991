// The VR desktop mirror's copy callback (see gl_present_hr.h): the window picture copied into
// the VR interface's texture, by a blit for an sRGB target or through a scratch texture drawn
// with the linear-output present program otherwise. Every GL state it touches is restored.
#include <cstring>

#include "platform/host_video.h"
#include "present/openxr.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_present_thread.h"

namespace {

GLuint g_scratch = 0;
GLuint g_scratch_fbo = 0;
int32_t g_scratch_w = 0, g_scratch_h = 0;

// Copies the window rectangle (GL coordinates) into the scratch texture at its size.
bool copy_to_scratch(GLuint read_fbo, const int32_t r[4])
{
    GLint unit = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (!g_scratch) {
        glGenTextures(1, &g_scratch);
        glBindTexture(GL_TEXTURE_2D, g_scratch);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, g_scratch);
    if (g_scratch_w != r[2] || g_scratch_h != r[3]) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[2], r[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_scratch_w = r[2];
        g_scratch_h = r[3];
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(unit));
    if (!g_scratch_fbo) glGenFramebuffers(1, &g_scratch_fbo);
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_scratch_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_scratch, 0);
    const bool ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, r[2], r[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    return ok;
}

} // namespace

bool present_vr_mirror_copy(void* /*context*/, uint32_t target, int32_t width, int32_t height)
{
    if (!g_gl.ready || !gl_hold_context() || !target || width <= 0 || height <= 0) return false;
    // 1. The state to restore, and the target's colour format.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLint read_fbo = 0, draw_fbo = 0, read_buffer = 0, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    OpenXrState vr;
    std::memset(&vr, 0, sizeof vr);
    openxr_state_copy(&vr);
    // 2. The target as a framebuffer.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    bool ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // 3. The window picture as the source.
        glDisable(GL_SCISSOR_TEST);
        uint32_t buffer = GL_BACK;
        const GLuint source = present_window_read_fbo(&buffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glReadBuffer(GLenum(buffer));
        glDisable(GL_FRAMEBUFFER_SRGB);
        gl_drain_errors();
        // The picture rectangle of the last present (GL rows, bottom up).
        const PresentImageRect last = g_glp.last_image_rect;
        const int32_t r[4] = {last.x, last.y, last.w, last.h};
        if (r[2] <= 0 || r[3] <= 0) {
            ok = false;
        } else if (vr.swapchain_format == GL_SRGB8_ALPHA8) {
            // 4. An sRGB target takes the picture as it is.
            glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_LINEAR);
            glFlush();
        } else {
            // 5. Through the scratch texture, drawn at the target's size.
            ok = copy_to_scratch(source, r);
            if (ok) {
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
                glViewport(0, 0, width, height);
                ok = present_draw_linearized(g_scratch, width, height, 0, 1.0f, 1) != 0;
                glFlush();
            }
        }
        // 6. Any GL error fails the copy (the errors are drained).
        if (gl_drain_errors()) ok = false;
    }
    // 7. Back as it was.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    glReadBuffer(GLenum(read_buffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    else glDisable(GL_FRAMEBUFFER_SRGB);
    glDeleteFramebuffers(1, &fbo);
    return ok;
}

void gl_present_mirror_release()
{
    if (g_scratch_fbo && gl_hold_context()) glDeleteFramebuffers(1, &g_scratch_fbo);
    if (g_scratch && gl_hold_context()) glDeleteTextures(1, &g_scratch);
    g_scratch = g_scratch_fbo = 0;
    g_scratch_w = g_scratch_h = 0;
}
