// Stand-in for the hr-surface present paths, temporal blending, the held frame and the
// screenshot bursts, which are not built yet. The display area is taken from the CPU image at 1x
// (made current first) and presented as a CPU picture through `present`; a native-wide surface
// is never presented (the frame pump then uses the CPU route); screenshots are single shots of
// the finished window.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "gpu/gpu.h"
#include "present/png_writer.h"
#include "present/present.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/render_gl.h"

namespace {
std::vector<uint32_t> g_picture;
// The last picture presented from the display area, for present_hold_last.
int32_t g_held_w = 0, g_held_h = 0, g_held_linear = 0, g_held_aspect = 0;

void present_held(int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect)
{
    g_held_w = w;
    g_held_h = h;
    g_held_linear = linear;
    g_held_aspect = use_default_aspect;
    present(g_picture.data(), w, h, linear, use_default_aspect, 0);
}
} // namespace

void present_oversize(int32_t x, int32_t y, int32_t width, int32_t height, int32_t linear, int32_t use_default_aspect)
{
    if (!gl_pipeline_active() || width <= 0 || height <= 0) return;
    DisplayArea a{};
    ws_display_area(&a);
    if (a.depth24) {
        // 24-bit pictures live in the CPU image only.
        const int32_t rows = a.frame_height > height ? a.frame_height : height;
        g_picture.resize(size_t(width) * size_t(rows));
        host_convert_display24(&a, g_picture.data(), width);
        present_d24(1);
        present_held(width, rows, linear, use_default_aspect);
        present_d24(0);
        return;
    }
    // The picture at 1x from the CPU image, made current first.
    sync_cpu();
    a.display_x = x;
    a.display_y = y;
    g_picture.resize(size_t(width) * size_t(height));
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) g_picture[size_t(r) * width + c] = gpu_display_pixel_argb(&a, c, r);
    present_held(width, height, linear, use_default_aspect);
}

bool present_oversize_wide(int32_t, int32_t, int32_t, int32_t) { return false; }

void set_present_hold(int32_t) {}

void present_interp_reset() {}

void present_keep_window_frame() {}

int32_t present_hold_last()
{
    if (g_held_w <= 0 || g_held_h <= 0 || g_picture.size() < size_t(g_held_w) * size_t(g_held_h)) return 0;
    present(g_picture.data(), g_held_w, g_held_h, g_held_linear, g_held_aspect, 0);
    return 1;
}

void present_screenshot_step()
{
    char path[512];
    if (!host_present_shot_take(path, sizeof path)) return;
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    if (W <= 0 || H <= 0) {
        host_present_shot_done(0);
        return;
    }
    std::vector<uint8_t> rows(size_t(W) * H * 3), flipped(size_t(W) * H * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const size_t line = size_t(W) * 3;
    for (int32_t r = 0; r < H; ++r)
        std::copy(rows.begin() + std::ptrdiff_t(size_t(H - 1 - r) * line),
                  rows.begin() + std::ptrdiff_t(size_t(H - r) * line), flipped.begin() + std::ptrdiff_t(size_t(r) * line));
    host_present_shot_done(host_publish_png(path, flipped.data(), uint32_t(W), uint32_t(H)));
}
