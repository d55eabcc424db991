// Screenshots of the GL window picture (see gl_present_hr.h): the window framebuffer read with
// glReadPixels and handed to the presentation's screenshot step.
#include "platform/host_video.h"
#include "present/present_shots.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_hr.h"

namespace {

bool read_window(void*, uint8_t* dst, int width, int height)
{
    GLint read_fbo = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_drain_errors();
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, dst);
    const bool ok = !gl_drain_errors();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    return ok;
}

} // namespace

void gl_present_shot(uint64_t frame_number)
{
    int w = 0, h = 0;
    if (g_gl.window && gl_hold_context()) platform_window_size_in_pixels(g_gl.window, &w, &h);
    present_shot_step(w, h, true, read_window, nullptr, frame_number);
}
