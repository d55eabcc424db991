// How a run ends (see run_end.h).
#include "app/run_end.h"

#include <cstdio>
#include <vector>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "core/scheduler.h"
#include "diag/crash.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/dialog.h"
#include "platform/host_input.h"
#include "present/png_writer.h"
#include "present/present.h"
#include "render_gl/render_gl.h"

namespace {

// Stays 0 until app_arm_frame_limit stores a positive value, so 0 reads as "no limit" to callers
// of app_frame_limit.
int64_t g_frame_limit = 0;
int64_t g_frames_run = 0;

void count_frame()
{
    // The test is for equality, so the stop is announced and requested once: with a limit of 3,
    // frames 1 and 2 return early, frame 3 stops the run, and a frame 4 that still arrives returns
    // early again.
    if (++g_frames_run != g_frame_limit) return;
    std::printf("korvinale: stopping after %lld guest frames (--frames)\n", (long long)g_frames_run);
    std::fflush(stdout);
    exec_request_stop();
}

} // namespace

void app_arm_frame_limit(int64_t frames)
{
    // Zero or a negative count registers no callback, so frames are then not counted at all.
    if (frames <= 0) return;
    g_frame_limit = frames;
    g_frames_run = 0;
    host_register_frame_callback(count_frame);
}

int64_t app_frame_limit() { return g_frame_limit; }

namespace {

// The native-wide picture of the display, when the frame was drawn wide.
bool write_wide_png(const std::string& path, const DisplayArea& area)
{
    const int wide = host_wide_picture_width(&area);
    if (wide <= 0) return false;
    const int scale = renderer_get_scale() > 1 ? renderer_get_scale() : 1;
    // Sized for the scaled picture before its real size is known: at scale 2, a 400 by 240 picture
    // needs 2 * 2 * 400 * 240 = 384000 pixels. The PNG keeps the w and h reported back.
    std::vector<uint32_t> px(size_t(scale) * scale * size_t(wide) * size_t(area.height));
    int w = 0, h = 0;
    if (!host_wide_picture(&area, px.data(), &w, &h) || w <= 0 || h <= 0) return false;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        // Pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0x00112233 is
        // written as bytes 11 22 33 (hex).
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    return host_publish_png(path.c_str(), rgb.data(), uint32_t(w), uint32_t(h)) == 1;
}

} // namespace

namespace {
// With HD texture replacements on, the OpenGL picture is what the window shows while the CPU
// image keeps the original texels: the screenshot reads the GL picture back (one pixel of each
// internal-scale block). False when it cannot.
bool write_gl_display_png(const std::string& path, const DisplayArea& area)
{
    GlScaleInfo info{};
    if (!scale_info(&info) || info.effective_scale < 1) return false;
    const int32_t s = info.effective_scale, w = area.width, h = area.height;
    // The area must lie wholly inside the 1024 by 512 VRAM. At display_x 768 a width of 320 ends
    // at 1088 and is refused, which sends the caller to its CPU path.
    if (area.display_x < 0 || area.display_y < 0 || area.display_x + w > 1024 || area.display_y + h > 512) return false;
    std::vector<uint32_t> px(size_t(w) * s * size_t(h) * s);
    int32_t rw = 0, rh = 0;
    // The size read back must match exactly, since the sampling below steps by s in both
    // directions through rows of rw pixels.
    if (read_display_hires(area.display_x, area.display_y, w, h, px.data(), int32_t(px.size()), &rw, &rh) <= 0 ||
        rw != w * s || rh != h * s)
        return false;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Takes the top-left pixel of each s by s block: with s = 2 and rw = 640, x = 3, y = 1
            // reads index 1 * 2 * 640 + 3 * 2 = 1286.
            const uint32_t v = px[size_t(y) * s * size_t(rw) + size_t(x) * s];
            uint8_t* o = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            o[0] = uint8_t(v >> 16), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v);
        }
    return host_publish_png(path.c_str(), rgb.data(), uint32_t(w), uint32_t(h)) == 1;
}
}  // namespace

bool app_write_display_png(const std::string& path)
{
    DisplayArea area{};
    ws_display_area(&area);
    if (area.width <= 0 || area.height <= 0) return false;
    if (!area.depth24) sync_cpu();  // the OpenGL renderer's VRAM work into the CPU image
    // A wide picture's result is final, even false, whereas a failed OpenGL readback on the next
    // line falls through to the pixel-by-pixel copy.
    if (host_wide_picture_width(&area) > 0) return write_wide_png(path, area);
    if (!area.depth24 && gl_pipeline_active() && gl_hd_texture_mode() && write_gl_display_png(path, area)) return true;
    std::vector<uint8_t> rgb(size_t(area.width) * size_t(area.height) * 3);
    for (int32_t y = 0; y < area.height; ++y)
        for (int32_t x = 0; x < area.width; ++x) {
            uint8_t* px = &rgb[(size_t(y) * size_t(area.width) + size_t(x)) * 3];
            gpu_display_pixel(&area, x, y, &px[0], &px[1], &px[2]);
        }
    return host_publish_png(path.c_str(), rgb.data(), uint32_t(area.width), uint32_t(area.height)) == 1;
}

std::string app_last_run_report_path() { return crash_report_path_shown(); }

void app_show_fatal_notice(const char* reason, const char* report_path)
{
    if (!app_message_boxes_allowed()) return;
    // Neither pointer may be null, as both are read as C strings here.
    const std::string text = std::string(reason) + "\n\nThe last-run report holds the details:\n" + report_path;
    platform_show_message_box(k_platform_message_warning, "The game stopped", text.c_str());
}

bool app_fatal_idle()
{
    // Returns before polling, so waiting events stay queued in these cases.
    if (g_app_headless || !host_input_active()) return false;
    PlatformEvent ev;
    // Latched: the loop empties the whole queue, and events after a quit cannot clear it.
    bool quit = false;
    while (platform_poll_event(&ev)) quit = quit || ev.type == PLATFORM_EVENT_QUIT;
    return quit;
}

int app_report_guest_failure(const char* reason)
{
    // Recorded first, so that the report named below already carries the reason.
    crash_record_failure(reason);
    const std::string report = app_last_run_report_path();
    std::fprintf(stderr, "korvinale: the guest failed: %s\nkorvinale: the last-run report is %s\n", reason,
                 report.c_str());
    std::fflush(stderr);
    app_show_fatal_notice(reason, report.c_str());
    return 1;
}
