// The presentation of a netplay session (see netplay_front.h): the software GPU stays the authority
// over VRAM at 1x while the picture is presented either by OpenGL at the configured scale
// (dual raster) or by SDL's 2D renderer from a staging buffer. No session starts in this
// runtime, so nothing sets it up; the final teardown still releases what it would hold.
#include "app/netplay_front.h"

#include <cstdio>
#include <cstdlib>

#include "app/host_bringup.h"
#include "app/host_display.h"
#include "app/host_settings.h"
#include "diag/diag_rings.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "render_gl/render_gl.h"

namespace {

// Base size of the present texture and the staging buffer at scale 1, 368640 pixels; both
// dimensions are multiplied by the scale in use.
constexpr int k_present_w = 640;
constexpr int k_present_h = 576;

// path_ready is set by a successful netplay_sw_present_init, dual_raster and sw_only by the two
// branches of netplay_present_setup. staging is a realloc block owned here, and staging_pixels is
// its capacity in pixels, not the size last asked for.
struct NetplayPresent {
    bool path_ready, dual_raster, sw_only, scale_forced;
    uint32_t* staging;
    size_t staging_pixels;
};
NetplayPresent g_np = {};

int configured_scale()
{
    const int s = g_host_settings.supersampling;
    // Keeps the scale within 1 to 32: a setting of 0 gives 1, a setting of 40 gives 32.
    return s < 1 ? 1 : s > 32 ? 32 : s;
}

bool gl_present_requested() { return g_host_settings.renderer == 1; }

bool want_vsync()
{
    // The settings 0 and 2 both mean no vsync here. With any other value the host refresh must
    // also match the guest's period.
    const int v = g_host_settings.vsync;
    return !host_netplay_vsync_suppressed() && !g_host_settings.frame_interpolation && v != 0 && v != 2 &&
           host_refresh_matches_guest(host_refresh_hz(), host_guest_period_ms());
}

bool create_renderer()
{
    // An existing renderer is reused as it is, so the driver hint and the vsync choice below only
    // reach one created here.
    if (g_present_host.renderer) return true;
    platform_set_hint("SDL_RENDER_DRIVER", "opengl");
    for (int attempt = 0; attempt < 2 && !g_present_host.renderer; ++attempt) {
        g_present_host.renderer = platform_renderer_create(g_present_host.window, want_vsync());
        if (!g_present_host.renderer)
            std::fprintf(stderr, "korvinale: netplay SW present: SDL_CreateRenderer failed: %s\n", platform_video_error());
    }
    return g_present_host.renderer != nullptr;
}

}  // namespace

int netplay_sw_present_scale()
{
    return (g_np.scale_forced || g_np.path_ready || g_np.dual_raster) ? 1 : configured_scale();
}

int netplay_sw_present_init()
{
    if (!g_present_host.window) return -1;
    if (!create_renderer()) return -1;
    // The same three flags decide netplay_sw_present_scale, so the logical size and the texture
    // scale switch to their fixed values together.
    const bool plain = !g_np.path_ready && !g_np.dual_raster && !g_np.scale_forced;
    const int height = plain ? 480 * configured_scale() : 480;
    const int num = g_host_settings.aspect_num, den = g_host_settings.aspect_den;
    // Integer division truncates: 16:9 at height 480 gives 853, at height 960 it gives 1706. An
    // unset aspect gives 640.
    const int width = num > 0 && den > 0 ? height * num / den : 640;
    platform_renderer_set_logical(g_present_host.renderer, width > 0 ? width : 640, height);
    const int scale = netplay_sw_present_scale();
    if (host_ensure_present_texture(k_present_w * scale, k_present_h * scale) != 0) {
        std::fprintf(stderr, "korvinale: netplay SW present: SDL_CreateTexture failed: %s\n", platform_video_error());
        return -1;
    }
    // The texture takes the full scale but staging stops at 4: scale 8 means a 5120x4608 texture
    // and 2560x2304 staging pixels.
    const int staging_scale = scale > 4 ? 4 : scale;
    const size_t pixels = size_t(k_present_w) * k_present_h * size_t(staging_scale * staging_scale);
    if (g_np.staging_pixels < pixels) {
        // The buffer only grows. When realloc fails the old block stays valid, so the pointer and
        // the capacity are replaced only after the check.
        uint32_t* grown = static_cast<uint32_t*>(std::realloc(g_np.staging, pixels * sizeof(uint32_t)));
        if (!grown) {
            std::fprintf(stderr, "korvinale: failed to allocate %zu present pixels\n", pixels);
            std::fprintf(stderr, "korvinale: netplay SW present: staging alloc failed\n");
            return -1;
        }
        g_np.staging = grown;
        g_np.staging_pixels = pixels;
    }
    // Set last, because the scale choices above read this flag and a failed first attempt must
    // leave the path not ready.
    g_np.path_ready = true;
    return 0;
}

bool netplay_sw_present_ready() { return g_np.path_ready; }

void netplay_present_setup()
{
    sw_set_cpu_auth(1);
    // With a present path already up, only the scale changes; the renderer selection and the other
    // flags stay as they are.
    if (g_np.path_ready) {
        renderer_set_scale(g_np.sw_only ? 1 : configured_scale());
        g_np.scale_forced = true;
        return;
    }
    if (gl_present_requested()) {
        renderer_select(1);
        set_cpu_auth_dual(1);
        renderer_set_scale(configured_scale());
        g_np.dual_raster = true;
        vk_restage_vram();
        latency_set_backend("opengl");
        std::fprintf(stderr, "korvinale: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     configured_scale());
        return;
    }
    renderer_select(0);
    renderer_set_scale(1);
    set_cpu_auth_dual(0);
    g_np.sw_only = true;
    if (netplay_sw_present_init() == 0) {
        latency_set_backend("software");
        std::fprintf(stderr, "korvinale: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    } else {
        std::fprintf(stderr, "korvinale: netplay SW GPU forced but present path failed (expect black/empty window "
                     "\xE2\x80\x94 will retry)\n");
    }
}

bool netplay_dual_raster_ready()
{
    // The renderer setting is read at each call, so changing it away from OpenGL ends the ready
    // state although dual_raster stays set.
    return g_np.dual_raster && gl_present_requested() && !g_np.sw_only && gl_cpu_auth_dual() != 0;
}

void netplay_present_teardown()
{
    std::free(g_np.staging);
    // Clearing the pointer together with the capacity lets a second teardown free null and a later
    // init allocate from nothing.
    g_np = NetplayPresent{};
}
