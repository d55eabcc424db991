// Showing a generated frame in the window.
#include "render_gl/framegen_present.h"

#include "platform/env.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"

// Fits a finished picture into the window. framegen_present_generated takes the drawable size,
// gets the output rectangle from framegen_generated_rect, and uses that same rectangle for the
// border test, the draw and the post-processing.
PresentImageRect framegen_generated_rect(int32_t W, int32_t H, int32_t wide, int32_t port_aspect, int32_t num,
                                         int32_t den, const char* aspect_text, const char* fill_text)
{
    if (!wide && port_aspect) return present_fit_rect_for(W, H, 4, 3, aspect_text, fill_text);
    return present_fit_rect_for(W, H, num, den, aspect_text, fill_text);
}

bool framegen_present_generated(uint32_t texture, int32_t tex_w, int32_t tex_h, int32_t src_x, int32_t src_y,
                                int32_t src_w, int32_t src_h, int32_t scale, int32_t wide, int32_t linear,
                                int32_t port_aspect)
{
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    if (W < 1 || H < 1 || !g_gl.prog.present || !texture) return false;
    const GlRendererOptions* o = gl_renderer_options();
    const PresentImageRect r =
        framegen_generated_rect(W, H, wide, port_aspect, o->aspect_num, o->aspect_den,
                                platform_env_get("PS1_LUMIVAR_OUTPUT_ASPECT"), platform_env_get("PS1_LUMIVAR_FILL_SCREEN"));
    // The window's framebuffer is bound first because the clear below acts on whatever is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A 4:3 picture in a 1920 x 1080 drawable is at most 1440 wide, so the sides need clearing.
    // glClear obeys the scissor box, and a leftover one would keep old pixels there.
    if (r.x > 0 || r.y > 0 || r.w < W || r.h < H) {
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, W, H);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    present_draw_texture(texture, float(tex_w), float(tex_h), float(src_x), float(src_y), float(src_w), float(src_h),
                         linear, r.x, r.y, r.w, r.h, 1, 1, scale);
    if (postfx_has_work()) postfx_run(0, 0, r.x, r.y, r.w, r.h);
    return true;
}
