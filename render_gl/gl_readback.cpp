// Reading VRAM back at the internal resolution (high-resolution screenshots and captures), the
// report of the scale decisions, and texture banks: VRAM images supplied by mods that textured
// draws can sample instead of live VRAM.
#include <cstring>

#include "gpu/sw_backend.h"
#include "platform/host_video.h"
#include "present/dynres.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_texture_links.h"
#include "render_gl/render_gl.h"

namespace {

// Reads rendered VRAM back at the internal scale, reports how that scale was limited, and keeps
// textures for the banks that draws may sample. capture_display_hires tries the GPU read in
// gl_read_hires_rect first and falls back to the software renderer. Bank textures are made on
// first selection and kept until gl_banks_release; the current bank and its palette flag are
// shared state that the textured draws read through gl_bank_texture and gl_bank_live_clut.
constexpr uint64_t k_mib = 1024ull * 1024ull;

GLuint g_bank_textures[65536];  // by bank id; 0 = not made yet (id 0 is live VRAM)
GLuint g_bank_current = 0;      // the texture textured draws sample; 0 = live VRAM
bool g_bank_live_clut = false;  // palettes still come from live VRAM

// The highest scale this GPU and budget allow, the reach of a high-resolution window included.
int32_t scale_ceiling()
{
    int32_t n = 1;
    // Tries scales from 32 downwards and stops at the first that passes both limits; 1 remains if
    // none does. A limit of 0 counts as unlimited.
    for (int32_t c = 32; c >= 1; --c) {
        const bool size_ok = g_gl.max_surface_dim <= 0 || int64_t(c) * 1024 <= g_gl.max_surface_dim;
        // The cost is taken as 4 MiB times the scale squared, so scale 8 needs 256 MiB.
        const bool budget_ok = g_gl.vram_budget_bytes == 0 || uint64_t(c) * uint64_t(c) * 4 * k_mib <= g_gl.vram_budget_bytes;
        if (size_ok && budget_ok) {
            n = c;
            break;
        }
    }
    if (g_gl.max_surface_dim > 0) {
        // A window is reckoned as 512 units wide, not 1024: a limit of 16384 allows scale 16 for
        // the full surface but 32 here. The memory budget plays no part in this step.
        const int32_t window_reach = g_gl.max_surface_dim / 512 > 32 ? 32 : g_gl.max_surface_dim / 512;
        if (window_reach > n) n = window_reach;
    }
    return n;
}

GLuint make_bank_texture(const uint16_t* pixels, int32_t w, int32_t h)
{
    // Clears errors left by earlier calls, so the check at the end reports only this upload.
    gl_drain_errors();
    glActiveTexture(GL_TEXTURE0);
    GLuint t = gl_make_texture(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glBindTexture(GL_TEXTURE_2D, t);
    // Rows are tightly packed 16-bit texels: a width of 3 is 6 bytes, which the default alignment
    // of 4 would read as 8 and so skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (gl_drain_errors()) {
        glDeleteTextures(1, &t);
        // The caller stores this 0 as not made yet, so the next selection tries again.
        return 0;
    }
    return t;
}

} // namespace

// ---- read-back at the internal resolution ----

int32_t gl_read_hires_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* pixels, int32_t pitch_bytes,
                           int32_t capacity, int32_t* out_w, int32_t* out_h)
{
    glrt_acquire_direct("gl_read_hires_rect");
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !pixels || !g_gl.ready || !g_gl.context || x + w > k_gl_vram_w ||
        y + h > k_gl_vram_h)
        return 0;
    const int32_t s = g_gl.internal_scale;
    // Widened to 64 bits before multiplying, so the size checks cannot be fooled by overflow.
    const int64_t rw = int64_t(w) * s, rh = int64_t(h) * s;
    // Capacity counts pixels, pitch counts bytes. The pitch must be a multiple of 4 because OpenGL
    // takes the row length in whole pixels.
    if (capacity < rw * rh || pitch_bytes % 4 != 0 || pitch_bytes < rw * 4) return 0;
    if (!gl_hold_context()) return 0;
    // Draws still batched belong to the picture being read.
    gl_flush_batches(3189, 3190);
    gl_upload_dirty_vram();
    // High-resolution windows hold the displayed columns in window mode; none has been made.
    if (g_gl.hires_window_mode) return 0;
    // The read framebuffer and pack state are saved and put back below, so a capture does not
    // alter other read-backs.
    GLint read_fbo = 0, pack_buffer = 0, row_length = 0, alignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // With a pack buffer bound, OpenGL would treat the pixels pointer as an offset into that
    // buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch_bytes / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * s, y * s, GLsizei(rw), GLsizei(rh), GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    for (int64_t row = 0; row < rh; ++row) {
        uint32_t* p = pixels + row * (pitch_bytes / 4);
        // Forces every pixel opaque, whatever the surface holds in its alpha channel.
        for (int64_t i = 0; i < rw; ++i) p[i] |= 0xFF000000u;
    }
    if (out_w) *out_w = int32_t(rw);
    if (out_h) *out_h = int32_t(rh);
    return int32_t(rw * rh);
}

int32_t read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* pixels, int32_t capacity,
                           int32_t* out_w, int32_t* out_h)
{
    glrt_acquire_direct("read_display_hires");
    if (!g_gl.ready) return 0;
    return gl_read_hires_rect(x, y, w, h, pixels, w * g_gl.internal_scale * 4, capacity, out_w, out_h);
}

int32_t capture_display_hires(uint32_t* pixels, int32_t pitch_bytes, int32_t x, int32_t y, int32_t w, int32_t h)
{
    glrt_acquire_direct("capture_display_hires");
    // The software fallback also runs when OpenGL is not ready; scale 1 then serves for the pitch
    // check.
    const int32_t s = g_gl.ready ? g_gl.internal_scale : 1;
    if (w <= 0 || h <= 0 || !pixels || pitch_bytes < w * s * 4) return 0;
    gl_track_24bit_display();
    if (pitch_bytes % 4 == 0 && g_gl.ready && !g_glc.display_24bit_active) {
        // The capacity follows from the pitch: all rows at full pitch, h * s of them.
        const int32_t n = gl_read_hires_rect(x, y, w, h, pixels, pitch_bytes, (pitch_bytes / 4) * h * s, nullptr,
                                             nullptr);
        if (n > 0) return n;
    }
    // Reached for 24-bit display, for a pitch that is not a multiple of 4, or when the read
    // returned 0, as it does in window mode. CPU VRAM is brought up to date first because the
    // software renderer draws from it.
    gl_ensure_cpu_vram();
    return sw_render_display_hires(pixels, pitch_bytes, x, y, w, h);
}

// ---- the scale report ----

int32_t scale_info(GlScaleInfo* out)
{
    glrt_acquire_direct("scale_info");
    if (!out) return 0;
    const bool ready = g_gl.ready;
    // Clears everything except the first two int32 values of the struct.
    std::memset(reinterpret_cast<char*>(out) + 2 * sizeof(int32_t), 0, sizeof(GlScaleInfo) - 2 * sizeof(int32_t));
    out->requested_scale = g_gl.requested_scale;
    out->effective_scale = ready ? g_gl.internal_scale : 0;
    out->gl_max_scale = scale_ceiling();
    out->gl_max_dim = g_gl.max_surface_dim;
    out->gl_clamp_reason = g_gl.scale_clamp_reasons;
    out->gl_alloc_retries = g_gl.surface_retries;
    out->gl_budget_mib = int32_t(g_gl.vram_budget_bytes / k_mib);
    out->fbo_w = ready ? g_gl.allocated_scale * k_gl_vram_w : 0;
    out->fbo_h = ready ? g_gl.allocated_scale * k_gl_vram_h : 0;
    if (g_gl.context && g_gl.window) platform_window_size_in_pixels(g_gl.window, &out->drawable_w, &out->drawable_h);
    out->hr_scale = ready ? g_gl.surface_scale : 0;
    out->windowed = g_gl.hires_window_mode ? 1 : 0;
    out->dynres_ceiling = ready ? dynres_ceiling() : 0;
    // A 0 here does not mean an empty report: the requested scale, the ceiling and the limits are
    // filled in before the renderer is ready.
    return ready ? 1 : 0;
}

// ---- texture banks ----

int32_t select_texture_bank(int32_t bank)
{
    glrt_acquire_direct("select_texture_bank");
    g_bank_live_clut = false;
    // Only the low 16 bits count, which keeps the index inside the table: 0x10005 selects bank 5.
    const uint32_t id = uint32_t(bank) & 0xFFFF;
    if (id == 0) {
        g_bank_current = 0;
        return 1;
    }
    // A failure from here on leaves the previously selected bank current, though its live-palette
    // flag is already cleared.
    if (!gl_drawing_active() || !gl_hold_context()) return 0;
    if (!g_bank_textures[id]) {
        const uint16_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        // The lookup runs only until a texture exists, so pixels changed afterwards show up only
        // after gl_banks_release.
        if (!gl_texture_links.bank_lookup || !gl_texture_links.bank_lookup(id, &pixels, &w, &h) || !pixels || w <= 0 || h <= 0) return 0;
        g_bank_textures[id] = make_bank_texture(pixels, w, h);
        if (!g_bank_textures[id]) return 0;
    }
    g_bank_current = g_bank_textures[id];
    return 1;
}

int32_t select_texture_bank_live_clut(int32_t bank)
{
    glrt_acquire_direct("select_texture_bank_live_clut");
    const int32_t ok = select_texture_bank(bank);
    // Has to follow the selection, which clears the flag. Bank 0 leaves it false, being live VRAM
    // already.
    if (ok) g_bank_live_clut = (uint32_t(bank) & 0xFFFF) != 0;
    return ok;
}

GLuint gl_bank_texture() { return g_bank_current; }
bool gl_bank_live_clut() { return g_bank_live_clut; }

void gl_banks_release()
{
    for (GLuint& t : g_bank_textures) {
        if (t) glDeleteTextures(1, &t);
        t = 0;
    }
    // The current name may be one of those just deleted, so selection returns to live VRAM.
    g_bank_current = 0;
    g_bank_live_clut = false;
}

// ---- dynamic resolution ----

int32_t gl_dynres_scalable_scale()
{
    glrt_acquire_direct("gl_dynres_scalable_scale");
    // A 0 tells the caller that there is no scale to vary in the present mode.
    if (!g_gl.ready || g_gl.hires_window_mode || g_glc.cpu_auth_dual) return 0;
    return g_gl.allocated_scale;
}
