// Frame presentation through the OpenGL renderer: the GPU route hands the display rectangle to
// the hr-surface present paths; with CPU presentation forced (PSX_GL_FORCE_CPU_PRESENT), and for
// a 24-bit display, the picture is converted here and handed to `present`. Emulation thread.
#include "present/present_gl_route.h"

#include "devices/mdec.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present.h"
#include "present/present_geometry.h"
#include "present/present_gl_links.h"
#include "present/present_mod_links.h"

namespace {
bool g_force_cpu = false;
int32_t g_fmv_filter = 0;
} // namespace

void host_present_gl_configure(bool force_cpu_present, int32_t fmv_filter)
{
    g_force_cpu = force_cpu_present;
    g_fmv_filter = fmv_filter;
}

bool host_present_gl_route() { return g_present_host.window && renderer_gl_active(); }

void host_present_frame_gl()
{
    const PresentGlLinks& gl = present_gl_links;
    const PresentSettings& s = g_present_settings;
    DisplayArea a;
    if (!host_present_open_frame(&a, gl.present_blank)) return;
    const bool d24 = a.depth24 != 0;
    const int out_h = d24 && a.frame_height > a.height ? a.frame_height : a.height;
    const bool preboot = present_mod_links.preboot_4_3();
    const bool suppressed = d24 || ws_frame_suppressed() || preboot;
    gl.set_present_hold(d24 || preboot || ws_frame_suppressed() || mdec_recently_active(2) ? 1 : 0);
    const bool framed_flag = !preboot && present_mod_links.native_wide_applied();
    const int wide_w = suppressed ? 0 : host_wide_picture_width(&a);
    const bool framed43 = d24 || suppressed || (framed_flag && wide_w <= 0);
    const int out_w = wide_w > 0 ? wide_w : a.width;
    const int bs = present_buffer_scale(renderer_get_scale(), s.internal_scale);
    const int rows = out_h > a.height ? out_h : a.height;
    if (!host_ensure_present_buffer(size_t(bs) * bs * size_t(rows) * size_t(out_w))) return;
    host_present_record(suppressed ? 1 : wide_w > 0 ? 2 : 3, a.width, a.height, out_w);
    gl.reset_present_stats();
    const int32_t smooth = s.smooth ? 1 : 0;
    // The GPU-side surfaces hold VRAM as 15-bit pixels: a 24-bit display (a movie) is only
    // right when converted from the CPU image, which is the authority while it is shown.
    if (!g_force_cpu && !d24) {
        if (wide_w > 0 && gl.present_oversize_wide(a.display_x, a.display_y, a.height, smooth)) return;
        if (wide_w <= 0) {
            gl.present_oversize(a.display_x, a.display_y, out_w, a.height, smooth, suppressed || framed43 ? 1 : 0);
            return;
        }
    }
    // CPU route: the picture at 1x from the CPU image, made current first.
    if (!d24) gl.sync_cpu();
    uint32_t* px = host_present_buffer();
    int w = a.width, h = out_h;
    if (d24) {
        host_convert_display24(&a, px, a.width);
    } else {
        h = a.height;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) px[size_t(y) * a.width + x] = gpu_display_pixel_argb(&a, x, y);
    }
    gl.set_fmv_filter(uint32_t(g_fmv_filter));
    gl.present_d24(d24 ? 1 : 0);
    gl.present(px, w, h, smooth, framed43 ? 1 : 0, 0);
}

void host_present_gl_hold()
{
    const PresentGlLinks& gl = present_gl_links;
    // Without a stored picture (nothing shown yet, or a blank display) the overlays still need a
    // frame to be drawn over: a black one.
    if (!gl.present_hold_last()) gl.present_blank();
}
