// Render-thread mode of the OpenGL renderer, its switch: the states the render thread cannot
// serve, the start and the end of the mode with the render thread's own copy of the CPU VRAM
// image, the emulation thread's taking and handing back of the context, and the per-frame
// boundary that decides between the two.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "present/framegen.h"
#include "present/openxr.h"
#include "present/render_pass.h"
#include "render_gl/framegen_reproject.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/gl_state_links.h"
#include "render_gl/gl_texture_links.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"
#include "platform/gl_context.h"

namespace {

constexpr size_t k_vram_bytes_all = size_t(k_gl_vram_w) * k_gl_vram_h * 2;

uint8_t g_mode = 0;
uint16_t* g_shared_vram = nullptr;  // the GPU's own image
uint16_t* g_render_vram = nullptr;  // the render thread's copy while it owns the context
const char* g_refusal = nullptr;

// Every change of the CPU image the renderer works on reaches the software rasteriser and the
// texture-pack hooks too.
void use_vram(uint16_t* image)
{
    g_gl.vram = image;
    sw_set_vram(image);
    if (gl_texture_links.set_vram) gl_texture_links.set_vram(image);
}

void take_context(const char* reason, bool copy = true)
{
    glrt_acquire_context(reason);
    // The render thread's copy holds the CPU-side writes it replayed; readers on this thread
    // see them in the GPU's own image.
    if (copy && g_render_vram && g_shared_vram) std::memcpy(g_shared_vram, g_render_vram, k_vram_bytes_all);
    use_vram(g_shared_vram);
}

// What the render thread starts from when it gets the context: the GPU's own image, the
// front's mirror of the back end, and the widescreen engine's display state (read here, where
// it belongs); the next recorded operation sends the display state again.
void seed_render_thread()
{
    std::memcpy(g_render_vram, g_shared_vram, k_vram_bytes_all);
    use_vram(g_render_vram);
    glrt_mirror_seed();
    gl_seed_engine_display();
}

// A process that ends with exit() (a quit request) stops the thread first: it may not run GL
// work while the process tears down.
void stop_at_exit() { glrt_stop(); }

} // namespace

const char* glrt_ineligible(bool starting)
{
    if (renderer_kind() != k_renderer_opengl) return "the renderer is not OpenGL";
    if (gl_netplay_active()) return "netplay is running";
    if (openxr_active()) return "OpenXR is active";
    if (!g_gl.context) return "no OpenGL context";
    if (!g_gl.ready) return "the OpenGL renderer is not ready";
    if (starting && !g_gl.vram) return "no VRAM image";
    if (g_glc.display_24bit_active || gpu_display_is_24bit()) return "a 24-bit display is shown";
    if (g_glc.cpu_auth_dual) return "CPU-authoritative dual raster is on";
    if (g_glc.hd_texture_mode && g_glc.hd_upload_active) return "an image transfer runs in HD texture mode";
    if (present_interp_enabled()) return "frame interpolation is on";
    if (render_pass_running()) return "a render pass is open";
    return nullptr;
}

const char* glrt_refusal() { return g_refusal; }

bool glrt_enabled() { return g_mode != 0; }

int glrt_context_callback(void*, int make_current)
{
    if (make_current) return platform_gl_make_current(g_gl.window, g_gl.context) ? 1 : 0;
    if (glrt_on_render_thread()) {
        // A picture kept back for generated ones goes out before another thread draws.
        glrt_framegen_end_cycle();
        // Work the render thread queued for the GL copies lands before it lets go, so the
        // thread that takes over finds them complete.
        gl_flush_batches(0, 0);
        gl_upload_dirty_vram();
        glrt_timer_context_released();
    }
    // Releasing the context flushes its commands (the window system does so on a change).
    platform_gl_make_current(g_gl.window, nullptr);
    return 1;
}

int glrt_enable(int frames_in_flight)
{
    if (g_mode) {
        g_refusal = "the render thread is already on";
        return 0;
    }
    if ((g_refusal = glrt_ineligible(true))) return 0;
    const int frames = frames_in_flight < 1 ? 1 : frames_in_flight > 8 ? 8 : frames_in_flight;
    uint16_t* copy = static_cast<uint16_t*>(std::malloc(k_vram_bytes_all));
    if (!copy) {
        g_refusal = "no memory for the render thread's VRAM copy";
        return 0;
    }
    // Nothing may stay queued for the GL copies from this thread's image.
    gl_flush_batches(0, 0);
    gl_upload_dirty_vram();
    g_shared_vram = g_gl.vram;
    g_render_vram = copy;
    seed_render_thread();
    g_mode = 1;
    glrt_timer_reset();
    // The frame-generation switches release and restart this renderer's recording.
    static const FramegenGlHooks hooks{glrt_release_frame_targets, glrt_framegen_release_reprojection,
                                       glrt_framegen_reset};
    framegen_set_gl_hooks(&hooks);
    glrt_framegen_reset();
    glrt_framegen_cycle_reset();
    const RenderThreadConfig config{k_ring_mode_bytes, frames,   glrt_execute_record, glrt_context_callback,
                                    nullptr,           glrt_present_tick};
    gl_present_thread_setup();
    if (!glrt_start(&config)) {
        present_thread_teardown();
        g_mode = 0;
        use_vram(g_shared_vram);
        std::free(g_render_vram);
        g_render_vram = nullptr;
        g_refusal = "the render thread could not start";
        return 0;
    }
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    renderer_reselect();
    return 1;
}

void glrt_disable()
{
    if (!g_mode) return;
    const bool held = glrt_context_held() != 0;
    glrt_stop();
    present_thread_teardown();
    if (!held) std::memcpy(g_shared_vram, g_render_vram, k_vram_bytes_all);
    g_mode = 0;
    use_vram(g_shared_vram);
    std::free(g_render_vram);
    g_render_vram = nullptr;
    renderer_reselect();
}

void glrt_acquire_direct(const char* reason)
{
    if (!g_mode || glrt_on_render_thread() || glrt_context_held()) return;
    take_context(reason);
}

void glrt_acquire_keep(const char* reason)
{
    if (!g_mode || glrt_on_render_thread() || glrt_context_held()) return;
    take_context(reason, false);
}

void glrt_frame_boundary()
{
    if (!g_mode) return;
    // With the context here, a 24-bit display that has just ended is left now, so that the
    // test below sees the image level again.
    if (glrt_context_held()) gl_track_24bit_display();
    const bool ok = glrt_ineligible(false) == nullptr;
    if (glrt_context_held() && ok) {
        seed_render_thread();
        glrt_release_context();
    } else if (!glrt_context_held() && !ok) {
        take_context("ineligible");
    }
    if (!glrt_context_held() && glrt_timer_wanted()) {
        if (uint8_t* p = glrt_ring_reserve(k_op_frame_timer_mark, 0, 4)) {
            std::memset(p, 0, 4);
            glrt_ring_commit();
        }
    }
    glrt_end_frame();
}

void gl_flush_unpresented_frame()
{
    if (g_mode && !glrt_context_held() && !glrt_on_render_thread()) {
        if (glrt_ring_reserve(k_op_frame_flush, 0, 0)) glrt_ring_commit();
        return;
    }
    glFlush();
}

void glrt_front_init(VramImage* image)
{
    // The context is here (or the mode is off): the image given is the GPU's own from now on.
    if (g_mode && !glrt_on_render_thread()) g_shared_vram = image ? &image->px[0][0] : nullptr;
    g_glc.hd_upload_active = false;
    gl_back_init(image);
    if (g_glc.hd_mode_pending) set_hd_texture_mode(1);
    if (g_mode && !glrt_context_held() && g_render_vram) {
        sw_set_vram(g_render_vram);
        if (gl_texture_links.set_vram) gl_texture_links.set_vram(g_render_vram);
    }
}

void glrt_front_hd_upload(int32_t active)
{
    g_glc.hd_upload_active = active != 0;
    // HD texture mode asked for during the transfer comes on at its end.
    if (!active && g_glc.hd_mode_pending) set_hd_texture_mode(1);
    // In HD texture mode a transfer is drawn here, against the GPU's own image, as a whole.
    if (active && g_glc.hd_texture_mode) glrt_acquire_direct("hd_upload");
}
