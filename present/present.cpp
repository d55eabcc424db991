// Frame presentation on the software route (see present.h).
#include "present/present.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/frame_count.h"
#include "devices/mdec.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/host_video.h"
#include "present/present_gl_links.h"
#include "present/present_host_links.h"
#include "present/present_mod_links.h"
#include "present/present_shots.h"
#include "present/dynres.h"
#include "present/png_writer.h"
#include "present/present_geometry.h"
#include "present/present_gl_route.h"

// Turns a guest frame into a window picture: host_present_frame reads the display area, picks
// wide, high-resolution, 24-bit or plain conversion into one shared pixel buffer, may blend it
// with the preceding picture, then uploads, draws and presents it. If the GL route is active, the
// whole frame is handed over to that instead. host_present_open_frame has to run before any
// conversion, since it advances the movie blackout and settles blank frames. File-level state
// carries blend history, blackout counters and the last geometry between frames, and the reset
// functions bring it back in line after a load or rollback.
PresentHost g_present_host;
PresentSettings g_present_settings;

namespace {

// Present pixel buffer: grows only.
uint32_t* g_buffer = nullptr;
// Capacity in pixels, not bytes. It changes only after a successful realloc, so it always matches
// g_buffer.
size_t g_buffer_pixels = 0;

// Present ring.
PresentRecord g_ring[k_present_ring_size];
// Number of records ever written, which is also the sequence number the next one gets; its
// remainder by the ring size is the slot.
uint64_t g_ring_seq = 0;

// Blank frame.
bool g_blank_shown = false;
// Forces the blank picture to be drawn again even if g_blank_shown says it is already up.
bool g_blank_restore = false;

// FMV start blackout.
bool g_fmv_armed = true;
// Allows one blackout. It is used up when a movie starts, and set again by a frame that is not
// 24-bit or by a longer pause in decoding.
bool g_fmv_was_active = false;
int g_fmv_black_frames = 0;

// 60 FPS smoothing.
std::vector<uint32_t> g_smooth_prev;
int g_smooth_w = 0, g_smooth_h = 0;
uint64_t g_smooth_hash = 0;
// True once the stored picture has arrived a second time unchanged; only then may the next new
// picture be blended.
bool g_smooth_repeat = false;
bool g_smooth_printed = false;

// Frame blend.
constexpr size_t k_blend_max = 0x50000;
// Holds the unblended pixels of the preceding frame, so a blend mixes two frames and does not
// build up a trail.
std::vector<uint32_t> g_blend_prev;
size_t g_blend_count = 0;

// Geometry of the last present.
int g_geom_src[4], g_geom_dst[4];
bool g_geom_valid = false;

// Slow presents.
int g_slow_presents = 0;
bool g_vsync_off_after_slow = false;

// Screenshot mailbox.
std::mutex g_shot_mutex;
char g_shot_path[512];
bool g_shot_pending = false;
std::atomic<int> g_shot_result{0};
std::atomic<uint32_t> g_shot_seq{0};

// Halves the three colour channels at once. The mask removes the bit each channel would shift into
// its neighbour, and the alpha. Two halves add up to at most 127 + 127 = 254 per channel, so the
// sum cannot carry either.
uint32_t half(uint32_t x) { return (x >> 1) & 0x7F7F7Fu; }

uint64_t smooth_hash(const uint32_t* px, size_t e)
{
    // The step is at least 1, also for tiny pictures. A 320x240 picture has 76800 pixels, so the
    // step is 18 and 4267 of them are sampled.
    const size_t step = e / 4096 + (e < 4096 ? 1 : 0);
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < e; i += step) {
        h ^= px[i];
        h *= 0x100000001B3ull;
    }
    // The pixel count is mixed in last, so that pictures of different sizes with the same samples
    // still hash apart.
    return (uint64_t(e) ^ h) * 0x100000001B3ull;
}

} // namespace

void present_settings_from_env()
{
    PresentSettings& s = g_present_settings;
    // An unset variable leaves this setting as it was, whereas frame_blend and fill_screen below
    // are switched off unless their value starts with '1'.
    if (const char* v = platform_env_get("PSX_SMOOTH_60FPS")) s.smooth_60fps = std::atoi(v);
    const char* blend = platform_env_get("PSX_FRAME_BLEND");
    s.frame_blend = blend && blend[0] == '1';
    const char* fill = platform_env_get("PS1_LUMIVAR_FILL_SCREEN");
    s.fill_screen = fill && fill[0] == '1';
    // Any other aspect text ("native" among them) leaves the game's own aspect.
    int n = 0, d = 0;
    // A zero width stands for "no override"; host_present_frame tests only output_aspect_w, so
    // both numbers are cleared together.
    if (!present_output_aspect_override(platform_env_get("PS1_LUMIVAR_OUTPUT_ASPECT"), &n, &d)) n = d = 0;
    s.output_aspect_w = n;
    s.output_aspect_h = d;
}

void present_aspect(int* num, int* den) { present_mod_links.display_aspect(num, den); }

int present_logical_width_now()
{
    int n = 0, d = 0;
    present_aspect(&n, &d);
    return present_logical_width(n, d, g_present_settings.internal_scale);
}

void present_window_aspect(int num, int den)
{
    if (!g_present_host.renderer) return;
    // A scale below 1 counts as 1, which keeps the logical height at 480 or a multiple of it:
    // scale 2 gives 960.
    const int scale = g_present_settings.internal_scale < 1 ? 1 : g_present_settings.internal_scale;
    platform_renderer_set_logical(g_present_host.renderer, present_logical_width(num, den, scale), scale * 480);
}

// ---- ring ----

PresentRecord host_present_record(int mode, int dw, int dh, int ow)
{
    PresentRecord r;
    // Zeroes the padding and any field not set below, so a record carries no stack contents.
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(host_frame_count);
    r.display_w = uint16_t(dw < 0 ? 0 : dw);
    r.display_h = uint16_t(dh < 0 ? 0 : dh);
    r.output_w = uint16_t(ow < 0 ? 0 : ow);
    r.mode = uint8_t(mode);
    g_ring[g_ring_seq % k_present_ring_size] = r;
    ++g_ring_seq;
    return r;
}

uint64_t host_present_ring_total() { return g_ring_seq; }

int host_present_ring_get(uint64_t seq, PresentRecord* out)
{
    // Refuses numbers not yet written and those already overwritten. After ring size + 5 records,
    // the oldest one still readable is number 5.
    if (!out || seq >= g_ring_seq || g_ring_seq - seq > k_present_ring_size) return 0;
    *out = g_ring[seq % k_present_ring_size];
    return 1;
}

// ---- buffers ----

bool host_ensure_present_buffer(size_t pixels)
{
    if (pixels <= g_buffer_pixels) return true;
    // The block may move, so a pointer taken from host_present_buffer earlier must be fetched
    // again after this call. On failure realloc leaves the old block intact, and both globals
    // still describe it.
    void* p = std::realloc(g_buffer, pixels * sizeof(uint32_t));
    if (!p) {
        std::fprintf(stderr, "korvinale: failed to allocate %zu present pixels\n", pixels);
        return false;
    }
    g_buffer = static_cast<uint32_t*>(p);
    g_buffer_pixels = pixels;
    return true;
}

uint32_t* host_present_buffer() { return g_buffer; }

int host_ensure_present_texture(int w, int h)
{
    PresentHost& ph = g_present_host;
    if (ph.texture && ph.texture_w >= w && ph.texture_h >= h) return 0;
    // Each side grows on its own and never shrinks: a 640x240 texture asked for 320x480 becomes
    // 640x480. Alternating picture sizes therefore settle on one texture.
    const int nw = w > ph.texture_w ? w : ph.texture_w;
    const int nh = h > ph.texture_h ? h : ph.texture_h;
    PlatformTexture* t = platform_texture_create(ph.renderer, nw, nh, g_present_settings.smooth);
    if (!t) {
        std::fprintf(stderr, "korvinale: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, platform_video_error());
        return -1;
    }
    // The old texture goes only after the new one exists, so a failed creation leaves the present
    // host with a usable texture.
    platform_texture_destroy(ph.texture);
    ph.texture = t;
    ph.texture_w = nw;
    ph.texture_h = nh;
    ph.texture_linear = g_present_settings.smooth;
    return 0;
}

void host_fmv_blackout_update(bool is24)
{
    if (!is24) {
        g_fmv_armed = true;
        g_fmv_was_active = false;
        g_fmv_black_frames = 0;
        return;
    }
    // Two windows work together: no decoding within 30 re-arms the blackout, while activity within
    // 3 counts as playing. A pause between the two ends "active" but does not re-arm, so a brief
    // stall in a movie causes no second blackout.
    if (!mdec_recently_active(30)) g_fmv_armed = true;
    const bool active = mdec_recently_active(3);
    // Only the change from idle to active starts the two black frames.
    if (active && g_fmv_armed && !g_fmv_was_active) {
        g_fmv_black_frames = 2;
        g_fmv_armed = false;
    }
    g_fmv_was_active = active;
}

void host_convert_display24(const DisplayArea* a, uint32_t* px, int width)
{
    const int frame_h = a->frame_height > 0 ? a->frame_height : a->height;
    // The whole frame is blackened first, so the rows above and below the picture need no further
    // work. px must hold width times frame_h pixels.
    for (size_t i = 0, n = size_t(width) * frame_h; i < n; ++i) px[i] = 0xFF000000u;
    const int top = a->pad_top > 0 ? a->pad_top : 0;
    int rows = a->height;
    // Rows that would run past the frame's bottom are dropped: with pad_top 16 in a frame of 240,
    // at most 224 are converted.
    if (rows > frame_h - top) rows = frame_h - top;
    for (int r = 0; r < rows; ++r) gpu_vram24_row_to_argb(a, a->skip_top + r, px + size_t(top + r) * width, width);
    if (width < 8 || rows <= 0) return;
    if (g_fmv_black_frames > 0) {
        // The counter falls once per picture converted here, so the blackout lasts two converted
        // pictures, not a span of time.
        --g_fmv_black_frames;
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) px[size_t(top + r) * width + x] = 0xFF000000u;
        return;
    }
    const int trim = g_present_settings.rgb24_trim;
    if (trim <= 0 || trim >= width) return;
    const int valid = int(gpu_rgb24_valid_width(uint32_t(a->display_x), uint32_t(width)));
    // Blackens from the reported valid width, but never fewer than trim columns. With width 320
    // and trim 8, a valid width of 300 cuts at 300, while 316, or 0 for none, cuts at 312.
    const int c = valid != 0 && valid < width && valid < width - trim ? valid : width - trim;
    for (int r = 0; r < rows; ++r)
        for (int x = c; x < width; ++x) px[size_t(top + r) * width + x] = 0xFF000000u;
}

// Smooths a game that shows every picture twice. For input A, A, B, B the output is A, A, the mean
// of A and B, then B: the first showing of a new picture becomes the in-between step. A picture
// that changes without having been repeated is stored and shown as it is.
void host_smooth_60fps(uint32_t* px, int width, int height, bool enable)
{
    if (g_present_settings.smooth_60fps == 0 || !enable) {
        // Dropping the history here keeps the first picture after a blank, a movie or a disabled
        // spell from being mixed with an old one. Callers may pass a null px when enable is false.
        g_smooth_prev.clear();
        g_smooth_w = g_smooth_h = 0;
        g_smooth_repeat = false;
        return;
    }
    const size_t e = size_t(width) * height;
    // Taken before any blending, so that the stored hash describes the guest's own picture and its
    // repeat is recognised on the next call.
    const uint64_t h = smooth_hash(px, e);
    auto store = [&] {
        g_smooth_prev.assign(px, px + e);
        g_smooth_w = width;
        g_smooth_h = height;
        g_smooth_hash = h;
        g_smooth_repeat = false;
    };
    if (width != g_smooth_w || height != g_smooth_h || g_smooth_prev.size() != e) {
        store();
        return;
    }
    // The hash sees only sampled pixels, so equality is confirmed by a full compare; a change
    // between the samples still counts as a new picture.
    if (h == g_smooth_hash && std::memcmp(px, g_smooth_prev.data(), e * 4) == 0) {
        g_smooth_repeat = true;
        return;
    }
    if (!g_smooth_repeat) {
        store();
        return;
    }
    // The stored picture was shown twice and a new one arrives: blend, unless it is a cut.
    const size_t step = e / 4096 + (e < 4096 ? 1 : 0);
    size_t samples = 0, big = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < e; i += step) {
        const uint32_t a = px[i], b = g_smooth_prev[i];
        const int d = std::abs(int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF)) + std::abs(int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF)) +
                      std::abs(int(a & 0xFF) - int(b & 0xFF));
        sum += uint64_t(d);
        if (d > 320) ++big;
        ++samples;
    }
    // A cut needs both tests: more than three quarters of the samples differ by over 320 (of at
    // most 765), and the mean difference is above 360. With 4096 samples that means at least 3073
    // big ones. Blending across a cut would show two unrelated scenes at once.
    const bool cut = samples > 0 && big * 4 > samples * 3 && sum > uint64_t(360) * samples;
    if (cut) {
        store();
        return;
    }
    if (!g_smooth_printed) {
        g_smooth_printed = true;
        std::printf("korvinale: 60 FPS smoothing active (guest timing preserved)\n");
    }
    for (size_t i = 0; i < e; ++i) {
        const uint32_t fresh = px[i];
        px[i] = 0xFF000000u | (half(fresh) + half(g_smooth_prev[i]));
        // The history keeps the fresh pixel, not the blended one, and must be written after it was
        // read for the mean.
        g_smooth_prev[i] = fresh;
    }
    g_smooth_hash = h;
    g_smooth_repeat = false;
}

bool host_frame_blend(uint32_t* px, size_t count)
{
    // The limit is 327680 pixels, as many as a 640x512 picture has. A larger picture passes
    // through unchanged and leaves the history alone.
    if (count > k_blend_max) return false;
    // The first frame after a change of pixel count has nothing to mix with, so it is only stored
    // and false is returned.
    if (g_blend_count != count || g_blend_prev.size() < count) {
        g_blend_prev.assign(px, px + count);
        g_blend_count = count;
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t fresh = px[i];
        px[i] = 0xFF000000u | (half(fresh) + half(g_blend_prev[i]));
        g_blend_prev[i] = fresh;
    }
    return true;
}

void host_present_reset_after_load()
{
    g_blank_shown = false;
    g_blank_restore = true;
    g_smooth_prev.clear();
    g_smooth_w = g_smooth_h = 0;
    g_smooth_hash = 0;
    g_smooth_repeat = false;
    g_smooth_printed = false;
    g_fmv_black_frames = 0;
    // Disarmed and, on a 24-bit display, already marked active, so that a state loaded in the
    // middle of a movie does not start with black frames.
    g_fmv_armed = false;
    g_fmv_was_active = gpu_display_is_24bit();
}

void host_present_reset_run_state()
{
    host_present_reset_after_load();
    // These two lines undo part of the shared reset, so they must follow it.
    g_blank_restore = false;
    g_fmv_was_active = false;
}

void host_present_reset_after_rollback(bool movie_context, bool movie_was_active)
{
    g_fmv_black_frames = 0;
    // Outside a movie only the black frame count is cleared; blank state and arming stay as they
    // were. The smoothing history is not touched in either case.
    if (!movie_context) return;
    g_fmv_armed = false;
    g_fmv_was_active = movie_was_active;
    g_blank_shown = false;
    g_blank_restore = true;
}

PresentResyncState host_present_resync_state()
{
    return PresentResyncState{g_blank_shown,     g_blank_restore,       g_fmv_armed,
                              g_fmv_was_active, g_fmv_black_frames, g_smooth_prev.size()};
}

bool host_present_geometry(int src[4], int dst[4])
{
    if (!g_geom_valid) return false;
    std::memcpy(src, g_geom_src, sizeof g_geom_src);
    std::memcpy(dst, g_geom_dst, sizeof g_geom_dst);
    return true;
}

// ---- screenshots ----

int host_present_shot_request(const char* path)
{
    if (!path || !*path || (present_host_links.headless && present_host_links.headless())) return 0;
    // There is one slot: a second request before the take replaces the first path. Paths are cut
    // to 511 characters by the buffer.
    std::lock_guard<std::mutex> lock(g_shot_mutex);
    std::snprintf(g_shot_path, sizeof g_shot_path, "%s", path);
    g_shot_pending = true;
    return 1;
}

int host_present_shot_take(char* buffer, size_t length)
{
    std::lock_guard<std::mutex> lock(g_shot_mutex);
    if (!g_shot_pending || !buffer || length == 0) return 0;
    std::snprintf(buffer, length, "%s", g_shot_path);
    g_shot_pending = false;
    return 1;
}

void host_present_shot_done(int ok)
{
    // The result is stored before the counter moves, so a thread that sees the new sequence number
    // also reads the matching result.
    g_shot_result.store(ok ? 1 : 0);
    g_shot_seq.fetch_add(1);
}

uint32_t host_present_shot_seq() { return g_shot_seq.load(); }
int host_present_shot_result() { return g_shot_result.load(); }

int host_slow_present_count() { return g_slow_presents; }
bool host_vsync_disabled_after_slow() { return g_vsync_off_after_slow; }

// ---- presenting ----

namespace {

// The 2D renderer's finished picture, top row first.
bool read_window_rgb(void* user, uint8_t* dst, int width, int height)
{
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (!platform_render_read_rgb(static_cast<PlatformRenderer*>(user), &rgb, &w, &h)) return false;
    // The window may have been resized since the caller sized dst, so a picture of any other size
    // is refused, not cropped or overrun.
    if (w != width || h != height || rgb.size() < size_t(w) * size_t(h) * 3) return false;
    std::memcpy(dst, rgb.data(), size_t(w) * size_t(h) * 3);
    return true;
}

// The on-screen notices over the software route's picture.
void compose_notices(PlatformRenderer* renderer)
{
    if (present_host_links.compose_notices) present_host_links.compose_notices(renderer);
}

// The screenshot step (single shots and bursts) over the window's drawable.
void take_screenshot()
{
    int w = 0, h = 0;
    if (!platform_renderer_output_size(g_present_host.renderer, &w, &h)) w = h = 0;
    present_shot_step(w, h, false, read_window_rgb, g_present_host.renderer, 0);
}

void finish_present()
{
    const uint64_t t0 = platform_time_ms();
    platform_render_present(g_present_host.renderer);
    const uint64_t took = platform_time_ms() - t0;
    // Counts presents that blocked for over 250 ms, which need not be consecutive. From the third
    // on, each slow one tries to switch vsync off; once that succeeds, counting stops.
    if (took > 250 && !g_vsync_off_after_slow) {
        ++g_slow_presents;
        if (g_slow_presents >= 3 && platform_renderer_set_vsync(g_present_host.renderer, false))
            g_vsync_off_after_slow = true;
    }
    // A level change that had to wait (an open render pass, or the return to the ceiling after
    // dynamic resolution was switched off) happens after the present.
    dynres_apply_pending();
}

} // namespace

int host_wide_picture_width(const DisplayArea* a)
{
    // Zero means "no wide picture". 24-bit, disabled and empty displays have none, nor does a wide
    // width that is no larger than the normal one.
    if (a->depth24 || a->disabled || a->width <= 0 || a->height <= 0) return 0;
    if (!ws_native_wide_now() || !renderer_has_wide_display()) return 0;
    const int wide = ws_frame_width();
    return wide > a->width ? wide : 0;
}

namespace {
// host_wide_picture for a wide width the caller already has (host_wide_picture_width).
bool render_wide_picture(const DisplayArea* a, int wide, uint32_t* px, int* w, int* h)
{
    const int scale = renderer_get_scale();
    const int s = scale > 1 ? scale : 1;
    if (wide <= 0 || !px) return false;
    // The pitch is in bytes, four per pixel. px must hold the scaled width times the scaled
    // height; w and h are written only on success, so the caller's defaults survive a failure.
    if (renderer_render_wide_display(px, s * wide * 4, a->display_x, a->display_y, a->height) <= 0) return false;
    *w = s * wide;
    *h = s * a->height;
    return true;
}
} // namespace

bool host_wide_picture(const DisplayArea* a, uint32_t* px, int* w, int* h)
{
    return render_wide_picture(a, host_wide_picture_width(a), px, w, h);
}

bool host_present_open_frame(DisplayArea* a, void (*show_blank)())
{
    // Fills in the area, which the caller passes uninitialised, so nothing may read it earlier.
    ws_display_area(a);
    // Runs before the blank check, so the movie state keeps advancing while the display is off.
    host_fmv_blackout_update(a->depth24 != 0);
    if (a->width <= 0 || a->height <= 0 || a->disabled) {
        host_smooth_60fps(nullptr, 0, 0, false);
        host_present_record(0, a->width, a->height, 0);
        // A run of blank frames is drawn once; later ones are only recorded, until a visible frame
        // or a reset clears the flag.
        if (!g_blank_shown || g_blank_restore) {
            g_blank_shown = true;
            g_blank_restore = false;
            show_blank();
        }
        return false;
    }
    g_blank_shown = false;
    g_blank_restore = false;
    return true;
}

namespace {
// The software route's blank picture: the cleared renderer with the overlays over it.
void sdl_present_blank()
{
    PresentHost& ph = g_present_host;
    platform_renderer_set_logical(ph.renderer, 0, 0);
    platform_render_clear(ph.renderer);
    compose_notices(ph.renderer);
    take_screenshot();
    finish_present();
}
} // namespace

void host_present_frame()
{
    PresentHost& ph = g_present_host;
    const PresentSettings& s = g_present_settings;
    if (host_present_gl_route()) {
        host_present_frame_gl();
        return;
    }
    if (!ph.renderer) return;
    DisplayArea a;
    if (!host_present_open_frame(&a, sdl_present_blank)) return;
    const bool d24 = a.depth24 != 0;
    // A 24-bit picture may sit in a taller frame with black padding, and the buffer and texture
    // must cover the padding too.
    const int out_h = d24 && a.frame_height > a.height ? a.frame_height : a.height;
    // Until the boot point widescreen waits (the engine stays 4:3): such a picture counts as
    // suppressed.
    const bool suppressed = d24 || ws_frame_suppressed() || present_mod_links.preboot_4_3();
    // A native-wide frame is shown from the wide surface at the widescreen aspect.
    const int wide_w = suppressed ? 0 : host_wide_picture_width(&a);
    // The 4:3 framing: with native-wide widescreen a picture that was not rendered wide is
    // shown 4:3; otherwise (also the projection mode's stretched picture) the display aspect
    // applies.
    const bool framed43_unless_wide = d24 || suppressed || present_mod_links.native_wide_applied();
    const int out_w = wide_w > 0 ? wide_w : a.width;
    const int backend_scale = renderer_get_scale();
    const int bs = present_buffer_scale(backend_scale, s.internal_scale);
    const int rows_needed = out_h > a.height ? out_h : a.height;
    // One spare row below the picture: the black row that keeps filtering off stale texels.
    if (!host_ensure_present_buffer(size_t(bs) * bs * size_t(rows_needed + 1) * out_w)) return;
    host_present_record(suppressed ? 1 : wide_w > 0 ? 2 : 3, a.width, a.height, out_w);

    // The pixel factor is the scale the backend really renders at, so the rows converted and
    // the texture's size agree with what was rendered. The OpenGL renderer's picture reaches
    // this route at 1x from the CPU image, made current first.
    const bool opengl = renderer_gl_active();
    if (opengl && !d24) present_gl_links.sync_cpu();
    if (opengl) present_gl_links.reset_present_stats();
    int f = present_pixel_factor(false, opengl, d24, backend_scale);
    // The buffer was sized for bs, so a larger factor would write past its end; such a picture
    // falls back to 1x.
    if (f > bs) f = 1;
    uint32_t* px = g_buffer;
    int w = a.width, h = out_h;
    // The wide surface is rendered at the backend's scale, so it is used only if that fits the
    // buffer. If rendering fails, the branches below convert the normal picture instead.
    const bool wide_shown = wide_w > 0 && backend_scale <= bs && render_wide_picture(&a, wide_w, px, &w, &h);
    const bool framed43 = !wide_shown && framed43_unless_wide;
    if (wide_shown) {
        f = w / wide_w;
    } else if (f >= 2 && renderer_render_display_hires(px, f * a.width * 4, a.display_x, a.display_y, a.width, a.height) > 0) {
        w = a.width * f;
        h = a.height * f;
    } else if (d24) {
        f = 1;
        // h is still out_h here, so the padding rows are uploaded as part of the picture.
        host_convert_display24(&a, px, a.width);
    } else {
        f = 1;
        h = a.height;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) px[size_t(y) * a.width + x] = gpu_display_pixel_argb(&a, x, y);
    }
    const bool smoothing = s.smooth_60fps != 0 && !suppressed && !d24;
    // Called for movies and suppressed frames too, with enable false, because that is what clears
    // the history.
    host_smooth_60fps(px, w, h, !suppressed && !d24);
    // Smoothing takes precedence, since running both would mix the picture twice. Only 1x pictures
    // are blended.
    if (s.frame_blend && !d24 && f == 1 && !smoothing) host_frame_blend(px, size_t(w) * h);

    if (host_ensure_present_texture(w > 0 ? w : 1, h > 0 ? h : 1) != 0) return;
    int upload_h = h;
    const int line_factor = f;
    if (h > 0 && h < line_factor * 576 && h < ph.texture_h) {
        // The black row is written only if the texture is taller than the picture, where old
        // texels could lie below it. The source rectangle stops at h, so the row is never shown as
        // part of the picture.
        for (int x = 0; x < w; ++x) px[size_t(h) * w + x] = 0xFF000000u;
        upload_h = h + 1;
    }
    platform_texture_update(ph.texture, w, upload_h, px, w * 4);

    int src[4] = {0, 0, w, h};
    int dst[4];
    int ow = 0, oh = 0;
    if (platform_renderer_output_size(ph.renderer, &ow, &oh) && ow > 0 && oh > 0) {
        // The destination is worked out in output pixels, so the logical size is cleared first and
        // the output size read again afterwards.
        platform_renderer_set_logical(ph.renderer, 0, 0);
        platform_renderer_output_size(ph.renderer, &ow, &oh);
        int n = 4, d = 3;
        if (wide_shown)
            ws_aspect(&n, &d);
        else if (!framed43)
            present_aspect(&n, &d);
        // The configured output aspect overrides every choice above, the 4:3 one included.
        if (s.output_aspect_w > 0) {
            n = s.output_aspect_w;
            d = s.output_aspect_h;
        }
        const PresentRect r = present_aspect_fit_dest(ow, oh, n, d, s.fill_screen, framed43, a.height);
        dst[0] = r.x, dst[1] = r.y, dst[2] = r.w, dst[3] = r.h;
    } else {
        const PresentRect r = present_logical_dest(framed43, a.height, line_factor, present_logical_width_now());
        dst[0] = r.x, dst[1] = r.y, dst[2] = r.w, dst[3] = r.h;
    }
    const bool linear = s.smooth && !d24;
    // A new texture starts with the smooth setting, so this also corrects it for 24-bit pictures,
    // which are drawn unfiltered.
    if (linear != ph.texture_linear) {
        platform_texture_set_linear(ph.texture, linear);
        ph.texture_linear = linear;
    }
    platform_render_clear(ph.renderer);
    platform_render_texture(ph.renderer, ph.texture, src, dst);
    compose_notices(ph.renderer);
    // Taken after the notices, so they appear in the shot, and before the finished picture is
    // presented.
    take_screenshot();
    std::memcpy(g_geom_src, src, sizeof src);
    std::memcpy(g_geom_dst, dst, sizeof dst);
    // From here on host_present_geometry answers. Blank and skipped frames do not get this far, so
    // it keeps reporting the last picture drawn.
    g_geom_valid = true;
    finish_present();
}
