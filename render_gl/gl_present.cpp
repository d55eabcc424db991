// The OpenGL present path (see gl_present.h): the output rectangle rule, the CPU picture and the
// black frame, the per-present bookkeeping with its ring, the overlays, the swap and the bezel.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/frame_count.h"
#include "diag/diag_rings.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/gl_context.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/frame_pacing.h"
#include "present/framegen.h"
#include "present/dynres.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_present_record.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"

// All the presenter's state lives here: GL object names, the sizes of the last uploads, the last
// logged rectangle, counters and swap timings. Apart from the ring and its counter there are no
// locks or atomics around it, so the functions below rely on being called in turn.
GlPresenter g_glp = {};

namespace {

// Records are indexed by present number modulo the ring size, so a new record replaces the oldest.
// g_ring_count is the number ever written, not the number held.
PresentRingRecord g_ring[k_present_ring_records];
std::atomic<uint64_t> g_ring_count{0};
int g_probe = -1;  // PSX_GL_PRESENT_PROBE: -1 unread

// Reads the variable on the first call and keeps the answer, so a later change of the environment
// has no effect. Unset, empty or anything not starting with '1' counts as off.
bool probe_on()
{
    if (g_probe < 0) {
        const char* v = platform_env_get("PSX_GL_PRESENT_PROBE");
        g_probe = v && v[0] == '1' ? 1 : 0;
    }
    return g_probe == 1;
}

// Keeps the low 16 bits and reads them as signed: 1440 stays 1440, while 40000 becomes -25536.
int16_t i16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// The window pixel at (x, y) of the bound window framebuffer (the present slot while the
// present thread runs: binding 0 lands there).
void read_window_rgb(int32_t x, int32_t y, uint8_t out[3])
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// Like read_window_rgb, but from the high-resolution surface, so x and y are in scaled surface
// pixels. It puts binding 0 back on the read target afterwards, while the window reader simply
// leaves it there.
void read_surface_rgb(int32_t x, int32_t y, uint8_t out[3])
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The texture for an image of BGRA bytes: sub-image upload when the size equals the last full
// upload, else a full RGBA8 upload. Bound on unit 0 with the given filter, clamped.
void upload_bgra(GLuint* texture, int32_t* last_w, int32_t* last_h, const void* pixels, int32_t w, int32_t h,
                 GLenum filter)
{
    glActiveTexture(GL_TEXTURE0);
    if (!*texture) {
        // A new texture has no storage yet. Zeroing the remembered size makes the comparison below
        // fail, so the first upload goes through glTexImage2D; glTexSubImage2D on it would be an
        // error.
        glGenTextures(1, texture);
        *last_w = *last_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, *texture);
    // Set on each call because one texture can serve callers with different filters: the overlay
    // texture is drawn both nearest and linear.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!pixels || w <= 0 || h <= 0) return;
    // With an unpack buffer bound, GL would take the pixels pointer as an offset into that buffer.
    // Row length and alignment are set for the same reason: settings left by other uploads would
    // skew the rows.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w == *last_w && h == *last_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        *last_w = w;
        *last_h = h;
    }
}

// The state every picture draw into the window needs: no scissor, depth, stencil or blending,
// all colour channels written.
void window_draw_state()
{
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The opening of a CPU-picture or blank present: takes the context (false when it is not to
// be had), drops the in-between history, and clears the whole window (W x H) to black with
// the window draw state set.
bool open_cleared_window(const char* reason, int32_t* W, int32_t* H)
{
    if (!gl_present_take(reason)) return false;
    present_interp_reset_history();
    gl_present_drawable(W, H);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // This has to come before the clear. glClear ignores the viewport but obeys the scissor box
    // and the colour mask, so leftovers of either would leave parts of the old frame standing.
    window_draw_state();
    glViewport(0, 0, *W, *H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

// The end of a present of paths 0, 1, 2, 3 and 5 after its picture is drawn.
void common_sequence(int32_t path, int32_t sx, int32_t sy, int32_t sw, int32_t sh, const PresentImageRect& r)
{
    present_note(path, sx, sy, sw, sh, r.x, r.y, r.w, r.h);
    present_keep_window_frame();
    latency_stamp(k_latency_swap_begin);
    present_finish();
    latency_stamp(k_latency_swap_end);
    ++g_glp.present_count;
    if (g_glp.forced_presents > 0) --g_glp.forced_presents;
    g_glp.last_path = path;
}

} // namespace

// ---- state ----

void gl_present_forget()
{
    const bool native = g_glp.native_surface;
    const double d = g_glp.native_distance_m, w = g_glp.native_width_m, u = g_glp.native_units_per_m;
    const uint64_t chroma = g_glp.chroma_frames, count = g_glp.present_count;
    g_glp = GlPresenter{};
    g_glp.last_path = -1;
    g_glp.log_path = g_glp.log_x = g_glp.log_y = g_glp.log_w = g_glp.log_h = -1;
    g_glp.native_surface = native;
    g_glp.native_distance_m = d;
    g_glp.native_width_m = w;
    g_glp.native_units_per_m = u;
    g_glp.chroma_frames = chroma;
    g_glp.present_count = count;
}

void gl_present_release()
{
    // The GL entry points are loaded pointers; if this one is null there is nothing to delete with
    // and the names stay as they are.
    if (!glDeleteTextures) return;
    for (GLuint* t : {&g_glp.image_texture, &g_glp.bezel_texture, &g_glp.overlay_texture, &g_glp.real_frame_texture}) {
        // The remembered upload sizes are left alone here. That does no harm for the image and
        // overlay textures, because upload_bgra zeroes their sizes when it finds a zero name.
        if (*t) glDeleteTextures(1, t);
        *t = 0;
    }
    if (g_glp.real_frame_fbo) glDeleteFramebuffers(1, &g_glp.real_frame_fbo);
    g_glp.real_frame_fbo = 0;
    if (g_glp.linear_program && glDeleteProgram) glDeleteProgram(g_glp.linear_program);
    g_glp.linear_program = 0;
}

// Makes last_path match no real path and asks for two presents; common_sequence counts
// forced_presents down by one for each present it completes.
void gl_present_force_redraw()
{
    g_glp.last_path = -1;
    g_glp.forced_presents = 2;
}

// Has to succeed before a caller makes GL calls of its own. It first asks the replay ring for
// direct access, then makes sure the context exists and is held; on false the caller must leave GL
// alone.
bool gl_present_take(const char* reason)
{
    glrt_acquire_direct(reason);
    return g_gl.context && gl_hold_context();
}

void gl_present_drawable(int32_t* W, int32_t* H)
{
    int w = 0, h = 0;
    if (g_gl.window) platform_window_size_in_pixels(g_gl.window, &w, &h);
    *W = w;
    *H = h;
}

// A negative location means the linked program has no such active uniform, which is normal as the
// plain and filtered programs differ. These setters let callers write one list of uniforms for
// both. They act on the program in use, so gl_present_use comes first.
void gl_present_set_i(GLint location, int32_t v)
{
    if (location >= 0) glUniform1i(location, v);
}
void gl_present_set_f(GLint location, float v)
{
    if (location >= 0) glUniform1f(location, v);
}
void gl_present_set_2f(GLint location, float a, float b)
{
    if (location >= 0) glUniform2f(location, a, b);
}
void gl_present_set_4f(GLint location, float a, float b, float c, float d)
{
    if (location >= 0) glUniform4f(location, a, b, c, d);
}

// Binds the program and returns the locations that belong to it. Locations are not interchangeable
// between the two programs, so the result must not be used after the other one is bound.
const GlPresentUniforms& gl_present_use(bool filters)
{
    glUseProgram(filters ? g_gl.prog.present_filtered : g_gl.prog.present);
    return filters ? g_gl.prog.present_filtered_u : g_gl.prog.present_u;
}

// Uniform values stay with a program between draws. Without this reset an overlay would inherit
// what the last picture left behind, such as a uv_rect cut to the visible part of a movie frame.
void gl_present_use_plain()
{
    const GlPresentUniforms& u = gl_present_use(false);
    gl_present_set_i(u.tex, 0);
    gl_present_set_f(u.gamma, 1.0f);
    gl_present_set_i(u.sharp, 0);
    gl_present_set_i(u.scanline, 0);
    gl_present_set_i(u.chroma, 0);
    gl_present_set_4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
}

// Unbinds the program when done, so all uniforms must be set before the call, and a caller who
// wants to change one afterwards has to bind the program again.
void gl_present_draw_triangle()
{
    glBindVertexArray(g_gl.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
}

bool gl_present_capture_wanted() { return false; }

// ---- the output rectangle rule ----

PresentImageRect present_fit_rect_for(int32_t W, int32_t H, int32_t num, int32_t den, const char* aspect_text,
                                      const char* fill_text)
{
    if (aspect_text && std::strcmp(aspect_text, "16:9") == 0) num = 16, den = 9;
    else if (aspect_text && std::strcmp(aspect_text, "21:9") == 0) num = 21, den = 9;
    const bool fill = fill_text && fill_text[0] == '1';
    if (fill || num <= 0 || den <= 0) return PresentImageRect{0, 0, W, H};
    // The products are formed in 64 bits so that large windows or ratios do not overflow.
    const int64_t fit_h = int64_t(W) * den / num;
    PresentImageRect r{};
    if (int64_t(H) >= fit_h) {
        r.w = W;
        r.h = int32_t(fit_h);
    } else {
        r.w = int32_t(int64_t(H) * num / den);
        r.h = H;
    }
    r.x = (W - r.w) / 2;
    r.y = (H - r.h) / 2;
    return r;
}

PresentImageRect present_fit_rect(int32_t W, int32_t H, int32_t num, int32_t den)
{
    return present_fit_rect_for(W, H, num, den, platform_env_get("PS1_LUMIVAR_OUTPUT_ASPECT"),
                                platform_env_get("PS1_LUMIVAR_FILL_SCREEN"));
}

bool present_fill_screen_now()
{
    const char* v = platform_env_get("PS1_LUMIVAR_FILL_SCREEN");
    return v && v[0] == '1';
}

// ---- entry points ----

void present(const void* pixels, int32_t width, int32_t height, int32_t smooth, int32_t use_default_aspect,
             int32_t visible_width)
{
    int32_t W = 0, H = 0;
    if (!open_cleared_window("present", &W, &H)) return;
    const GlRendererOptions* o = gl_renderer_options();
    const int32_t num = use_default_aspect ? 4 : o->aspect_num, den = use_default_aspect ? 3 : o->aspect_den;
    PresentImageRect r = present_fit_rect(W, H, num, den);
    // A picture of fewer than 192 lines keeps the size it would have in a 240-line frame.
    if (!present_fill_screen_now() && height >= 1 && height <= 191) {
        // For a 1080-line rectangle and a 120-line picture, h2 is 1080 * 120 / 240 = 540, and y
        // moves down by 270 to keep it centred. The floor of 1 keeps the viewport from becoming
        // empty.
        int32_t h2 = int32_t(int64_t(r.h) * height / 240);
        if (h2 < 1) h2 = 1;
        r.y += (r.h - h2) / 2;
        r.h = h2;
    }
    const bool partial = visible_width > 0 && visible_width < width;
    float right = 1.0f;
    if (partial) {
        // Rectangle and texture range shrink by the same share, so the pixel scale is unchanged.
        // With 240 of 320 columns visible, a width of 1440 becomes 1080 and right is 0.75. r.x
        // stays put, so the freed strip on the right remains black.
        int32_t w2 = int32_t(int64_t(r.w) * visible_width / width);
        r.w = w2 < 1 ? 1 : w2;
        right = float(visible_width) / float(width);
    }
    if (g_gl.prog.present && pixels && width > 0 && height > 0) {
        glViewport(r.x, r.y, r.w, r.h);
        // m is -1 for nearest sampling, which happens without smooth or with fmv_filter 0. An
        // fmv_filter of 1 gives 0, plain linear filtering, and higher values give m of 1 or more,
        // passed to the filtered program as its sharp mode.
        const int32_t m = smooth ? o->fmv_filter - 1 : -1;
        upload_bgra(&g_glp.image_texture, &g_glp.image_w, &g_glp.image_h, pixels, width, height,
                    m < 0 ? GL_NEAREST : GL_LINEAR);
        const bool chroma = o->fmv_chroma && o->displaying_24bit;
        const bool scan = o->scanlines != 0 && r.h > 0;
        // The filtered program is used only when one of its effects is on; gamma 1.0, no
        // scanlines, no chroma pass and m below 1 leave the plain one.
        const bool filters = m >= 1 || chroma || scan || o->post_gamma != 1.0f;
        const GLuint program = filters ? g_gl.prog.present_filtered : g_gl.prog.present;
        const GlPresentUniforms& u = gl_present_use(filters);
        gl_present_set_i(u.tex, 0);
        gl_present_set_f(u.gamma, o->post_gamma);
        gl_present_set_i(u.chroma, 0);
        if (m >= 1) {
            gl_present_set_i(u.sharp, m);
            gl_present_set_2f(u.tex_size, float(width), float(height));
            gl_present_set_2f(u.sharp_scale, float(r.w) / float(width), float(r.h) / float(height));
        } else {
            gl_present_set_i(u.sharp, 0);
        }
        gl_present_set_i(u.scanline, scan ? 1 : 0);
        if (scan) {
            gl_present_set_f(u.scanline_strength, o->scanline_strength);
            gl_present_set_f(u.scanline_lines, float(height));
            gl_present_set_f(u.scanline_scale, float(r.h) / float(height));
        }
        // A filtered picture is inset by half a texel so that no tap reaches past its edge. A
        // nearest-sampled one is not: the inset would shrink it by one texel and break the exact
        // integer scale (one line drawn twice or dropped); clamp to edge keeps it inside anyway.
        const float ix = m >= 0 ? 0.5f / float(width) : 0.0f, iy = m >= 0 ? 0.5f / float(height) : 0.0f;
        gl_present_set_4f(u.uv_rect, ix, iy, right - ix, 1.0f - iy);
        if (chroma) {
            gl_present_set_i(u.chroma, 1);
            gl_present_set_2f(u.tex_size, float(width), float(height));
            ++g_glp.chroma_frames;
            gl_present_draw_triangle();
            // The draw unbound the program, and glUniform needs it bound. The flag is cleared
            // because it would otherwise stay set in the program for whoever uses it next.
            glUseProgram(program);
            gl_present_set_i(u.chroma, 0);
            glUseProgram(0);
        } else {
            gl_present_draw_triangle();
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Also reached when there was nothing to upload, for example with null pixels: the black
    // window is then noted, counted and swapped like any other frame.
    common_sequence(k_present_path_cpu, 0, 0, width, height, r);
}

void present_blank()
{
    int32_t W = 0, H = 0;
    if (!open_cleared_window("present_blank", &W, &H)) return;
    common_sequence(k_present_path_blank, 0, 0, 0, 0, PresentImageRect{0, 0, W, H});
}

uint64_t present_now_ns() { return platform_time_ns(); }

uint64_t present_count() { return g_glp.present_count; }

uint64_t fmv_chroma_stats() { return g_glp.chroma_frames; }

// ---- bookkeeping ----

void present_note(int32_t path, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w,
                  int32_t h)
{
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    // Only a new path or image rectangle prints a line, which keeps the log quiet during steady
    // play. A change of source or window size alone prints nothing unless it moves the rectangle.
    if (path != g_glp.log_path || x != g_glp.log_x || y != g_glp.log_y || w != g_glp.log_w || h != g_glp.log_h) {
        std::printf("LUMIVAR_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, sw, sh, W, H,
                    x, y, w, h);
        std::fflush(stdout);
        g_glp.log_path = path;
        g_glp.log_x = x;
        g_glp.log_y = y;
        g_glp.log_w = w;
        g_glp.log_h = h;
    }
    // Post-processing (bloom, presets, anti-aliasing) runs over the image rectangle of the hr
    // paths and blended frames; only the hr paths' own mask sources may build its mask. The CPU
    // picture, the black frame and the stereo pair never get it.
    if ((path == k_present_path_vram || path == k_present_path_wide || path == k_present_path_blended) &&
        postfx_has_work())
        postfx_run(path != k_present_path_blended ? 1 : 0, 1, x, y, w, h);
    g_glp.native_surface_pending = g_glp.native_surface && path <= 3;
    g_glp.last_image_rect = PresentImageRect{x, y, w, h};
    const uint64_t n = g_ring_count.load(std::memory_order_relaxed);
    PresentRingRecord& rec = g_ring[n % k_present_ring_records];
    rec = PresentRingRecord{};
    rec.frame = uint32_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    rec.ticks = uint32_t(platform_ticks_ms());
    rec.path = uint8_t(path);
    rec.src_x = i16(sx);
    rec.src_y = i16(sy);
    rec.src_w = i16(sw);
    rec.src_h = i16(sh);
    rec.img_x = i16(x);
    rec.img_y = i16(y);
    rec.img_w = i16(w);
    rec.img_h = i16(h);
    // Probing reads pixels back, which makes the CPU wait for the GPU, so it is off by default.
    // The window sample is the centre of the image rectangle, such as 960,540 for a 1440x1080
    // image at x 240.
    if (probe_on() && g_gl.context) {
        rec.gl_error = uint16_t(glGetError());
        if (w > 0 && h > 0) read_window_rgb(x + w / 2, y + h / 2, rec.window_rgb);
        if (path == k_present_path_vram && sw > 0 && sh > 0 && g_gl.hr_fbo) {
            // Source coordinates are unscaled, so the centre is multiplied by the surface scale: a
            // 320-wide source at x 0 with scale 4 is sampled at x 640.
            const int32_t s = g_gl.surface_scale < 1 ? 1 : g_gl.surface_scale;
            read_surface_rgb((sw / 2 + sx) * s, (sh / 2 + sy) * s, rec.surface_rgb);
            rec.surface_probed = 1;
        }
    }
    // The count goes up last and with release order, so a reader that sees the new total through
    // pres_total also sees the record's fields.
    g_ring_count.store(n + 1, std::memory_order_release);
}

uint64_t pres_total() { return g_ring_count.load(std::memory_order_acquire); }

// Copies present number n, counted from 0. Returns 0 for a null out, a present that has not
// happened yet, or one already pushed out of the ring; out may still have been written when the
// result is 0.
int32_t pres_get(uint64_t n, PresentRingRecord* out)
{
    const uint64_t total = pres_total();
    if (!out || n >= total || total - n > k_present_ring_records) return 0;
    *out = g_ring[n % k_present_ring_records];
    // The writer may have lapped the record while it was copied.
    return pres_total() - n <= k_present_ring_records ? 1 : 0;
}

// ---- the tail ----

void present_draw_overlay_image(const void* pixels, int32_t image_w, int32_t image_h, int32_t w, int32_t h, int32_t x,
                                int32_t y, int32_t W, int32_t H)
{
    if (W <= 0 || H <= 0 || !pixels || image_w <= 0 || image_h <= 0 || w <= 0 || h <= 0 || !g_gl.prog.present) return;
    upload_bgra(&g_glp.overlay_texture, &g_glp.overlay_w, &g_glp.overlay_h, pixels, image_w, image_h, GL_NEAREST);
    if (x + w > W) w = W - x < w ? W - x : w;
    if (y + h > H) h = H - y < h ? H - y : h;
    if (w <= 0 || h <= 0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    window_draw_state();
    if (glBlendEquationSeparate) glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // GL counts rows from the bottom, so the top-left y is turned over: with H 1080, y 16 and h
    // 200 the viewport starts at row 864.
    glViewport(x, H - y - h, w, h);
    gl_present_use_plain();
    gl_present_draw_triangle();
    glBindTexture(GL_TEXTURE_2D, 0);
}

namespace {

// An overlay picture stretched over the drawable and blended by its alpha.
void draw_blended(const uint32_t* px, int32_t iw, int32_t ih, int32_t W, int32_t H)
{
    upload_bgra(&g_glp.overlay_texture, &g_glp.overlay_w, &g_glp.overlay_h, px, iw, ih, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    window_draw_state();
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Colour is mixed by the picture's own alpha, which expects colours not already multiplied by
    // it. The ZERO, ONE pair leaves the window's alpha as it was.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glViewport(0, 0, W, H);
    gl_present_use_plain();
    gl_present_draw_triangle();
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace

void present_draw_overlays(int32_t W, int32_t H)
{
    // Overlays a and b are enlarged by whole steps of 480 lines, from 1 to 8, with a margin of 8
    // units: a 1080-line window gives k 2 and m 16. Later draws cover earlier ones, so the order
    // below is also the stacking order.
    int32_t k = H / 480;
    k = k < 1 ? 1 : k > 8 ? 8 : k;
    const int32_t m = 8 * k;
    PresentOverlays o;
    present_overlays_current(&o);
    const PresentOverlayImage* im = o.image;
    if (present_overlay_shown(im[k_overlay_a])) {
        const PresentOverlayImage& a = im[k_overlay_a];
        present_draw_overlay_image(a.pixels, a.width, a.height, a.width * k, a.height * k, m, m, W, H);
    }
    if (present_overlay_shown(im[k_overlay_b])) {
        const PresentOverlayImage& b = im[k_overlay_b];
        // Right-aligned with the margin: in a 1920-wide window with k 2, a 200-wide image starts
        // at 1920 - 400 - 16 = 1504. If that would not be positive it starts at the left margin
        // instead.
        const int32_t left = W - b.width * k - m > 0 ? W - b.width * k - m : m;
        const int32_t top = H > b.height * k ? (H - b.height * k) / 2 : m;
        present_draw_overlay_image(b.pixels, b.width, b.height, b.width * k, b.height * k, left, top, W, H);
    }
    if (present_overlay_shown(im[k_overlay_rewind])) {
        const PresentOverlayImage& r = im[k_overlay_rewind];
        // The strip's height is scaled from a 480-line layout, but only if the result is at least
        // 8 lines (3840 / 480). A 64-line image in a 1080-line window becomes 144 lines.
        const int32_t hh = int64_t(r.height) * H >= 3840 ? int32_t(int64_t(r.height) * H / 480) : r.height;
        // slide runs the strip in from the bottom edge. With hh 144 and slide 0.5, 72 lines show
        // and the top is at 1008; at slide 0 the top is at H, and the draw call finds no height
        // left and returns.
        const int32_t shown = int32_t(o.slide * float(hh) + 0.5f);
        present_draw_overlay_image(r.pixels, r.width, r.height, W, hh, 0, H - shown, W, H);
    }
    if (present_overlay_shown(im[k_overlay_menu])) {
        const PresentOverlayImage& s = im[k_overlay_menu];
        present_draw_overlay_image(s.pixels, s.width, s.height, W, H, 0, 0, W, H);
    }
    // The notices and an open settings dialog are pictures with transparent parts, blended
    // over the whole drawable as the SDL route does.
    for (const int32_t kind : {k_overlay_notices, k_overlay_dialog})
        if (present_overlay_shown(im[kind])) draw_blended(im[kind].pixels, im[kind].width, im[kind].height, W, H);
}

void present_finish()
{
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    // 1. The VR hand-off: no VR runtime in this build answers, so the pending mark only clears.
    g_glp.native_surface_pending = false;
    // 2. Overlays.
    if (g_gl.context && g_gl.prog.present && W > 0 && H > 0) present_draw_overlays(W, H);
    // 3.
    if (!glrt_on_render_thread()) gl_overlay_after_present();
    // 4. Screenshots; a replayed record carries its guest frame's number.
    gl_present_shot(glrt_enabled() && glrt_on_render_thread() ? glrt_frames_consumed() + 1 : 0);
    // 5. The frame-generation capture replaces the swap when its replay asks for it.
    if (W > 0 && H > 0 && gl_present_capture_wanted()) {
        if (!g_glp.real_frame_texture || g_glp.real_frame_w != W || g_glp.real_frame_h != H) {
            if (g_glp.real_frame_texture) glDeleteTextures(1, &g_glp.real_frame_texture);
            if (g_glp.real_frame_fbo) glDeleteFramebuffers(1, &g_glp.real_frame_fbo);
            g_glp.real_frame_fbo = 0;
            g_glp.real_frame_texture = gl_make_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
            g_glp.real_frame_w = W;
            g_glp.real_frame_h = H;
            if (!g_glp.real_frame_texture || !gl_make_fbo(&g_glp.real_frame_fbo, g_glp.real_frame_texture, 0)) {
                if (g_glp.real_frame_texture) glDeleteTextures(1, &g_glp.real_frame_texture);
                g_glp.real_frame_texture = 0;
                g_glp.real_frame_w = g_glp.real_frame_h = 0;
            }
        }
        if (g_glp.real_frame_fbo) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_glp.real_frame_fbo);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            g_glp.real_frame_captured = true;
            return;
        }
    }
    // 6.
    present_swap();
}

void present_swap()
{
    ++g_glp.swaps;
    // Asked once and kept, so the start and end of the measurement always agree even if the
    // setting changes during the swap.
    const bool ticked = dynres_requested();
    const uint64_t tick0 = ticked ? pacer_now() : 0;
    const bool timed = glrt_enabled() && glrt_on_render_thread();
    const uint64_t t0 = timed ? platform_time_ns() : 0;
    // With the present thread running, the frame is handed over instead of swapped here, and the
    // timings below then cover the hand-over.
    if (present_thread_active()) {
        gl_present_thread_hand_over();
    } else {
        platform_gl_swap(g_gl.window);
    }
    if (timed) {
        const uint64_t ns = platform_time_ns() - t0;
        g_glp.swap_ns_total += ns;
        const double d = double(ns) / 1e9;
        // A running average that gives each new swap a tenth of the weight. The first sample is
        // taken whole, so 0.010 followed by 0.020 gives 0.011 rather than a slow climb from zero.
        g_glp.swap_seconds = g_glp.swap_seconds == 0.0 ? d : 0.9 * g_glp.swap_seconds + 0.1 * d;
    }
    framegen_publish_swap(g_glp.swaps, g_glp.swap_seconds);
    // Dynamic resolution's load governor takes the swap's share out of the frame.
    if (ticked) {
        const uint64_t now = pacer_now();
        // Both values are unsigned, so if the clock has not advanced the result is set to 0
        // instead of wrapping to a huge one.
        const uint64_t ticks = now > tick0 ? now - tick0 : 0;
        dynres_present_timing_add(k_dynres_counter_swap, ticks);
        dynres_present_timing_add(k_dynres_counter_swaps, 1);
        g_glp.last_swap_ticks = ticks;
    }
}

// ---- bezel ----

int32_t set_bezel(const uint8_t* rgba, int32_t width, int32_t height)
{
    const bool have = gl_present_take("set_bezel");
    if (have && g_glp.bezel_texture) glDeleteTextures(1, &g_glp.bezel_texture);
    g_glp.bezel_texture = 0;
    // Empty input is a request to remove the bezel, and it reports success even when the context
    // could not be taken. A real image returns 0 in that case, or when the renderer is not ready.
    if (width <= 0 || height <= 0 || !rgba) return 1;
    if (!have || !g_gl.ready) return 0;
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &g_glp.bezel_texture);
    if (!g_glp.bezel_texture) return 0;
    glBindTexture(GL_TEXTURE_2D, g_glp.bezel_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

bool bezel_loaded() { return g_glp.bezel_texture != 0; }

void present_draw_bezel(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (W <= 0 || H <= 0 || !g_glp.bezel_texture || !g_gl.prog.present) return;
    // The picture already covers the whole window, so there is no border to fill.
    if (x <= 0 && y <= 0 && w >= W && h >= H) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Blending is off here and the viewport is the whole window, so the bezel covers everything
    // drawn earlier in the frame, transparent parts included. The picture therefore has to be
    // drawn after it.
    window_draw_state();
    glViewport(0, 0, W, H);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_glp.bezel_texture);
    gl_present_use_plain();
    gl_present_draw_triangle();
    glBindTexture(GL_TEXTURE_2D, 0);
}
