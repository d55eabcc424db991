// Render passes, drawing side: availability, the begin that backs up the pass rectangle of the
// hr surface, the raw 1x texture and the CPU image (and opens the generation that receives
// in-between images), and the end that keeps what the pass kind keeps and restores the rest.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/timing.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "present/pass_plan.h"
#include "present/render_pass.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

// A GL copy target with its size in its own pixels; object name 0 means that part does not exist.
// The raw backup has no depth_stencil, because only colour is copied for it.
struct Backup {
    GLuint texture, depth_stencil, fbo;
    int32_t w, h;
};

// Describes what the backups in PassGl hold. valid turns 1 only when a pass ends with everything
// put back, since only then do the surfaces equal the backups again.
struct Memo {
    int valid;
    int32_t x, y, w, h, scale;
    uint32_t wide_surface;  // the native-wide surface of column x backed up with them, 0 none
};

// What the verification reads at the begin and compares at the end.
struct Verify {
    uint8_t* hr;
    uint16_t* raw;
    size_t hr_bytes, raw_bytes;  // capacities
    uint64_t digest;
    // 1 only when both the rectangles and the digest were read at the begin; while it is 0, the
    // check at the end counts as failed.
    int taken;
};

// The state of the one pass that can be open, plus what outlives it: the backups, the open
// generation slot and the run-wide counters. The rectangle and the backups keep their values after
// the end, which is what lets a following begin reuse them.
struct PassGl {
    int active, kind;
    int32_t x, y, w, h;
    // The part of the pass rectangle that becomes the image, as x, y, w, h in VRAM pixels.
    int32_t capture[4];
    int32_t requested_w, requested_h;
    uint64_t local_views_kept;
    int verify_result;
    int refuse;  // -1 unread
    Memo memo;
    Backup hr, raw, wide;
    uint32_t wide_taken;  // the native-wide surface the wide backup holds a band of, 0 none
    int32_t crop[4];      // the present-crop words at the begin
    uint16_t* cpu;
    // Counted in 16-bit pixels, not bytes.
    size_t cpu_capacity;
    GlCoherence coherence;
    PassBeginDiag diag;
    int open_slot;  // slot of the last opening begin, -1 none
    uint64_t generation_counter;
    uint64_t backups_reused;
    int flip_shown;
    Verify verify;
};

// Filled by position, so a field added to PassGl must be added here and in gl_pass_release at the
// same place. The values that are not zero are verify_result 1 (nothing has failed), refuse -1 and
// open_slot -1.
PassGl g_p = {0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 1, -1, {}, {}, {}, {}, 0, {}, nullptr, 0, {}, {}, -1, 0, 0, 0, {}};

bool ready() { return g_gl.ready && g_gl.hr_fbo != 0; }

// Reads the environment once and caches the answer as 0 or 1, so the notice is printed at most
// once per reading. A value set through pass_force_refuse also counts as read.
bool refuse_switch()
{
    if (g_p.refuse < 0) {
        g_p.refuse = platform_env_switch_now("PSX_RENDER_PASS_REFUSE", ENV_ON_WHEN_SET) ? 1 : 0;
        if (g_p.refuse)
            std::fprintf(stderr, "korvinale: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return g_p.refuse != 0;
}

bool verify_on() { return render_pass_verify_enabled() != 0; }

// Null until a blender is installed, and single slots may be null too, so callers test both before
// a call.
const PassBlendLink* blender() { return gl_pass_blend_link(); }

int availability(int kind)
{
    if (kind == 0) return pass_unavailable();
    if (kind == 1) return stereo_unavailable();
    return local_view_unavailable();
}

// Pushes all pending work into the surfaces: batched triangles, then changed CPU VRAM, then the
// window queue. It runs before a backup and before an image is taken; a batch left waiting would
// be missing from the copy and land after it.
void flush(int32_t flat_site, int32_t tex_site)
{
    gl_flush_batches(flat_site, tex_site);
    gl_upload_dirty_vram();
    gl_flush_window_queue();
}

// Digests the whole CPU VRAM, not just the pass rectangle, so a stray write elsewhere shows up
// too. Each step takes four 16-bit pixels as one 8-byte word, which needs a pixel count divisible
// by 4. Without VRAM the digest is 0.
uint64_t vram_digest()
{
    uint64_t h = 0x14650FB0739D0383ull;
    const uint16_t* v = g_gl.vram;
    if (!v) return 0;
    for (size_t i = 0; i < size_t(k_gl_vram_w) * k_gl_vram_h; i += 4) {
        uint64_t word;
        std::memcpy(&word, v + i, 8);
        h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

// Reads the pass rectangle of the hr surface (RGBA8 at the surface scale) and of the raw
// texture (16-bit words) into the two buffers of `v`; false when they cannot grow.
bool read_pass_rect(Verify* v)
{
    gl_read_pass_rect(g_p.x, g_p.y, g_p.w, g_p.h, &v->hr, &v->hr_bytes, &v->raw, &v->raw_bytes);
    return v->hr_bytes > 0 && v->raw_bytes > 0;
}

// Puts the coherence state of the begin back, keeping the run-wide records.
void restore_coherence()
{
    // The probe counters, statistics, pixel buffer and total go on from their current values;
    // rolling them back would lose what was recorded during the pass.
    const GlCoherence now = g_glc;
    g_glc = g_p.coherence;
    g_glc.probe_skipped = now.probe_skipped;
    g_glc.probe_presented = now.probe_presented;
    g_glc.probe_flushed = now.probe_flushed;
    std::memcpy(g_glc.stats, now.stats, sizeof g_glc.stats);
    g_glc.pixel_buffer = now.pixel_buffer;
    g_glc.coh_total = now.coh_total;
}

// The restored band's rows need their stencil rebuilt like freshly drawn ones.
void widen_wide_dirty_rows(uint32_t fbo, int32_t y0, int32_t y1)
{
    for (GlWideSlot& slot : g_wide.slots) {
        if (slot.fbo != fbo) continue;
        int32_t* d = slot.dirty;
        // The dirty rectangle is x0, x1, y0, y1 with exclusive ends. An empty one becomes the full
        // width of the restored rows; otherwise the row ranges are joined, so 100..120 with
        // 90..110 gives 90..120.
        if (d[1] <= d[0] || d[3] <= d[2]) {
            d[0] = 0;
            d[1] = g_wide.width;
            d[2] = y0;
            d[3] = y1;
        } else {
            d[2] = y0 < d[2] ? y0 : d[2];
            d[3] = y1 > d[3] ? y1 : d[3];
        }
    }
}

// Returns 0 so that a begin can leave with one statement while the reason stays readable in the
// diagnosis.
int fail(const char* reason)
{
    g_p.diag.reason = reason;
    return 0;
}

// The begin of every kind (0 in-between, 1 eye, 2 local view).
int begin_core(int kind, int x, int y, int w, int h, int open_gen, int frames, int reuse)
{
    PassBeginDiag& d = g_p.diag;
    // The diagnosis is filled before any test can fail, so a refused begin still reports status,
    // scales and generation.
    d = PassBeginDiag{};
    d.status = availability(kind);
    d.active = g_p.active;
    d.open_gen = open_gen;
    d.hr_scale = g_gl.internal_scale;
    d.out_scale = g_gl.surface_scale;
    const PassBlendLink* b = blender();
    d.source_path = b && b->source_path ? b->source_path() : -1;
    d.wide = 0;
    gl_pass_blend_capture_size(&d.capture_w, &d.capture_h);

    // 2. The generation slot.
    int slot = g_p.open_slot;
    // Only an in-between pass that opens a generation picks a new slot; other begins go on with
    // the last opened one. Each valid slot sets its bit, so slots 0 and 2 valid give mask 5.
    if (kind == 0 && open_gen) {
        const int presented = b && b->presented_slot ? b->presented_slot() : -1;
        uint32_t mask = 0;
        uint64_t seq[k_generation_slots];
        for (int i = 0; i < k_generation_slots; ++i) {
            const GenerationSlot* s = generation_slot(i);
            if (s->valid) mask |= 1u << i;
            seq[i] = s->sequence;
        }
        slot = generation_choose(presented, mask, seq, k_generation_slots);
    }
    d.generation = slot;
    if (const GenerationSlot* s = generation_slot(slot)) {
        d.valid = int32_t(s->valid);
        d.promoted = int32_t(s->promoted);
        d.generation_rect[0] = s->capture_x;
        d.generation_rect[1] = s->capture_y;
        d.generation_rect[2] = s->capture_w;
        d.generation_rect[3] = s->capture_h;
    }

    // 3.
    if (d.status != 0) return fail("gl_status");
    if (g_p.active) return fail("gl_active");
    // The far edges are exclusive: a rectangle may end exactly at the VRAM border but not cross
    // it. The row copies below rely on this, as they do no clipping.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > k_gl_vram_w || y + h > k_gl_vram_h) return fail("rect_range");
    if (!gl_hold_context()) return fail("gl_status");

    // 4.
    flush(8361, 8362);

    // 5. The capture rectangle: a native-wide source is captured over the surface's whole width;
    // otherwise an in-between pass takes the part of the rectangle the present path crops to.
    const int32_t s = g_gl.surface_scale;
    const int32_t ws = g_gl.internal_scale;  // scale of the native-wide surfaces
    const uint32_t wide_surface = gl_wide_surface_fbo(x);
    const bool wide = d.source_path == k_present_path_wide && wide_surface != 0;
    d.wide = wide ? 1 : 0;
    int32_t capture[4] = {x, y, w, h};
    const int32_t* crop = gl_present_hr_state()->crop;
    // The crop is relative to the pass rectangle. With x 320, w 320 and a crop of x 8, w 304, the
    // capture starts at 328 and is 304 wide, or 1216 surface pixels at scale 4. A crop without
    // width or height leaves the whole rectangle.
    if (kind == 0 && !wide && crop[2] > 0 && crop[3] > 0) {
        if (crop[0] < 0 || crop[1] < 0 || crop[0] + crop[2] > w || crop[1] + crop[3] > h) return fail("present_crop");
        capture[0] = x + crop[0];
        capture[1] = y + crop[1];
        capture[2] = crop[2];
        capture[3] = crop[3];
    }
    d.requested_w = wide ? ws * g_wide.width : s * capture[2];
    d.requested_h = (wide ? ws : s) * capture[3];

    // 6.
    if (kind == 1) gl_stereo_stage_rect(x, y, w, h);
    if (kind == 0 && open_gen) {
        // The image must have exactly the size the blender captures at; otherwise the begin fails
        // before the slot is touched.
        if (d.requested_w != d.capture_w || d.requested_h != d.capture_h) return fail("capture_size");
        if (!generation_reserve_images(slot, 1, d.requested_w, d.requested_h)) return fail("generation_reserve");
        d.resource = nullptr;
        gl_pass_slot_clear(slot);
        GenerationSlot* g = generation_slot(slot);
        g->sequence = ++g_p.generation_counter;
        g->guest_cycle = timing_now();
        g->capture_x = capture[0];
        g->capture_y = capture[1];
        g->capture_w = capture[2];
        g->capture_h = capture[3];
        g->pass_x = x;
        g->pass_y = y;
        g->pass_w = w;
        g->pass_h = h;
        g->requested_w = d.requested_w;
        g->requested_h = d.requested_h;
        g->wide = d.wide;
        g->frames = frames > 1 ? frames : 1;
        g->flip_shown = g_p.flip_shown;
        // Taken before the pass draws anything, so image 0 with alpha 0 is the unaltered picture.
        // The record must be filled first because the copy reads its capture rectangle from it,
        // and valid is set only afterwards.
        pass_copy_image(generation_texture(slot, 0), g);
        g->image_count = 1;
        g->alphas[0] = 0;
        g->valid = 1;
        g_p.open_slot = slot;
    } else if (kind == 0) {
        const GenerationSlot* g = generation_slot(slot);
        // A further in-between pass must have the same rectangle as the begin that opened the
        // generation, and the slot must not be promoted yet.
        if (!g || !g->valid || g->promoted || g->pass_x != x || g->pass_y != y || g->pass_w != w || g->pass_h != h)
            return fail("generation_state");
    }

    // 7. Reuse of the last backups.
    const bool reused = reuse && g_p.memo.valid && g_p.memo.x == x && g_p.memo.y == y && g_p.memo.w == w &&
                        g_p.memo.h == h && g_p.memo.scale == s && g_p.memo.wide_surface == wide_surface;
    if (reused) {
        ++g_p.backups_reused;
    } else {
        // 8.
        g_p.memo.valid = 0;
        // Named before the attempt and cleared after success, so a failed begin shows which target
        // could not be made.
        d.resource = "backup_hr";
        if (!pass_backup_target(&g_p.hr.texture, &g_p.hr.depth_stencil, &g_p.hr.fbo, &g_p.hr.w, &g_p.hr.h, w * s,
                                h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return fail("backup_hr");
        d.resource = "backup_raw";
        if (!pass_backup_target(&g_p.raw.texture, nullptr, &g_p.raw.fbo, &g_p.raw.w, &g_p.raw.h, w, h, GL_R16UI,
                                GL_RED_INTEGER, GL_UNSIGNED_SHORT))
            return fail("backup_raw");
        d.resource = nullptr;
        // The hr surface is addressed at its scale (x 320 at scale 4 starts at 1280), the raw
        // texture at 1x. Stencil goes along because the pass may change it as well as the colour.
        gl_pass_blit(g_gl.hr_fbo, g_p.hr.fbo, x * s, y * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_pass_blit(g_gl.raw_fbo, g_p.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        // The band rows y..y+h of column x's native-wide surface, over its whole width.
        g_p.wide_taken = 0;
        if (wide_surface) {
            d.resource = "backup_wide";
            if (!pass_backup_target(&g_p.wide.texture, &g_p.wide.depth_stencil, &g_p.wide.fbo, &g_p.wide.w,
                                    &g_p.wide.h, g_wide.width * ws, h * ws, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
                return fail("backup_wide");
            d.resource = nullptr;
            gl_pass_blit(wide_surface, g_p.wide.fbo, 0, y * ws, 0, 0, g_wide.width * ws, h * ws,
                 GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            g_p.wide_taken = wide_surface;
        }
        // 9.
        const size_t need = size_t(w) * size_t(h);
        // The buffer only grows. If realloc fails, the old block is still owned by g_p.cpu and its
        // capacity stays right.
        if (need > g_p.cpu_capacity) {
            auto* p = static_cast<uint16_t*>(std::realloc(g_p.cpu, need * 2));
            if (!p) return fail("backup_cpu");
            g_p.cpu = p;
            g_p.cpu_capacity = need;
        }
        // Packs the rows without gaps: the source advances by the VRAM width, the copy by w.
        // pass_restore reverses exactly this layout.
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(g_p.cpu + size_t(r) * w, g_gl.vram + size_t(y + r) * k_gl_vram_w + x, size_t(w) * 2);
        // 10.
        g_p.coherence = g_glc;
        std::memcpy(g_p.crop, gl_present_hr_state()->crop, sizeof g_p.crop);
        // Stored with valid 0, because the pass is about to draw over the rectangle; pass_restore
        // sets it once the contents are back.
        g_p.memo = Memo{0, x, y, w, h, s, wide_surface};
    }

    // 11.
    g_p.x = x;
    g_p.y = y;
    g_p.w = w;
    g_p.h = h;
    std::memcpy(g_p.capture, capture, sizeof capture);
    g_p.requested_w = d.requested_w;
    g_p.requested_h = d.requested_h;
    g_p.verify.taken = 0;
    if (verify_on() && read_pass_rect(&g_p.verify)) {
        g_p.verify.taken = 1;
        g_p.verify.digest = vram_digest();
    }

    // 12.
    gl_pass_records_reset();
    // The pass opens only after every step that can fail, so a begin that returned 0 needs no end.
    gl_pass_set(1, x, y, w, h);
    g_p.active = 1;
    g_p.kind = kind;
    return 1;
}

// Puts every VRAM copy back as the begin found it; with keep the hr colour of the rectangle
// stays (a kept local view).
void pass_restore(int keep)
{
    if (!g_p.active) return;
    const int32_t s = g_gl.surface_scale;
    const int32_t x = g_p.x, y = g_p.y, w = g_p.w, h = g_p.h;
    // The pass rectangle is lifted before the restore itself writes to the surfaces. The journal
    // then puts back the regions outside the rectangle, and the backups the rectangle.
    gl_pass_set(0, 0, 0, 0, 0);
    // 1.
    gl_pass_journal_restore_all();
    // 2.
    gl_pass_blit(g_p.hr.fbo, g_gl.hr_fbo, 0, 0, x * s, y * s, w * s, h * s,
         keep ? GLbitfield(GL_STENCIL_BUFFER_BIT) : GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    gl_pass_blit(g_p.raw.fbo, g_gl.raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    // Skipped when column x no longer has the surface the band was taken from, since the copy
    // would land in another one.
    if (g_p.wide_taken && gl_wide_surface_fbo(x) == g_p.wide_taken) {
        const int32_t ws = g_gl.internal_scale;
        gl_pass_blit(g_p.wide.fbo, g_p.wide_taken, 0, 0, 0, y * ws, g_wide.width * ws, h * ws,
             keep ? GLbitfield(GL_STENCIL_BUFFER_BIT) : GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
        widen_wide_dirty_rows(g_p.wide_taken, y, y + h);
    }
    // 3.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(g_gl.vram + size_t(y + r) * k_gl_vram_w + x, g_p.cpu + size_t(r) * w, size_t(w) * 2);
    restore_coherence();
    gl_present_hr_set_crop(g_p.crop);
    // 4.
    g_p.active = 0;
    g_p.kind = 0;
    // After a kept view the hr colour differs from the backup, so the next begin must copy afresh.
    g_p.memo.valid = keep ? 0 : 1;
    // 5.
    if (keep) {
        // The corners are inclusive: x 320 with w 320 marks up to column 639.
        gl_mark_changed_blocks(x, y, x + w - 1, y + h - 1);
        g_p.verify_result = 1;
        return;
    }
    // 6.
    if (verify_on()) {
        int ok = 0;
        if (g_p.verify.taken) {
            Verify after = {};
            if (read_pass_rect(&after)) {
                // Compares the bytes the rectangle really fills, because hr_bytes is a capacity. A
                // 320 x 240 pass at scale 2 gives 640 x 480 x 4 = 1228800 bytes.
                const size_t hr_bytes = size_t(w) * s * size_t(h) * s * 4;
                ok = std::memcmp(after.hr, g_p.verify.hr, hr_bytes) == 0 &&
                     std::memcmp(after.raw, g_p.verify.raw, size_t(w) * h * 2) == 0 &&
                     vram_digest() == g_p.verify.digest;
            }
            std::free(after.hr);
            std::free(after.raw);
        }
        g_p.verify_result = ok;
    }
}

// Zeroes the record after deleting, so a second release does nothing.
void backup_release(Backup* b)
{
    if (b->fbo) glDeleteFramebuffers(1, &b->fbo);
    if (b->texture) glDeleteTextures(1, &b->texture);
    if (b->depth_stencil) glDeleteRenderbuffers(1, &b->depth_stencil);
    *b = Backup{};
}

// Filled by position; the order must follow the members of RenderPassBackend.
const RenderPassBackend k_backend = {
    pass_unavailable, stereo_unavailable, local_view_unavailable, pass_begin, stereo_begin, local_view_begin,
    pass_end,         stereo_end,         local_view_end,         pass_leaks, pass_verify_vram, pass_begin_diag,
    pass_set_flip_shown, stereo_reset,    stereo_publish, stereo_set_presentation,
};

} // namespace

void gl_pass_blit(GLuint from, GLuint to, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                  GLbitfield what)
{
    // Scissor and write masks also apply to a blit, so a leftover state would clip or drop part of
    // the copy. On return the scissor test is off, the masks are open and no framebuffer is bound;
    // later drawing has to set its own.
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    // Source and target have the same size, so nothing is scaled. GL accepts only GL_NEAREST when
    // stencil is among the copied buffers.
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, what, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

PassBeginDiag* gl_pass_diag_record() { return &g_p.diag; }

// Shifts the kind by one so that 0 can mean no pass.
int gl_pass_view() { return g_p.active ? g_p.kind + 1 : 0; }

// ---- availability ----

int pass_unavailable()
{
    glrt_acquire_direct("pass_unavailable");
    const PassBlendLink* b = blender();
    // The first failing test decides: with blending off the answer is 1 even if the refuse switch
    // is on. The missing history frame (6) is reported only when nothing else stands in the way.
    if (!ready() || !b || !b->blend_on || !b->blend_on()) return 1;
    if (b->present_hold && b->present_hold()) return 1;
    if (!b->flip_aware || !b->flip_aware()) return 1;
    if (!b->guest_rate || !(b->guest_rate() > 0)) return 1;
    if (g_glc.hd_texture_mode || (g_glc.cpu_auth_dual && !render_pass_netplay_allowed()) || refuse_switch() ||
        g_gl.hires_window_mode)
        return 2;
    if (!b->frames_captured || b->frames_captured() <= 0) return 6;
    return 0;
}

int pass_ready()
{
    glrt_acquire_direct("pass_ready");
    return pass_unavailable() == 0 ? 1 : 0;
}

int stereo_unavailable()
{
    glrt_acquire_direct("stereo_unavailable");
    if (!ready()) return 1;
    // The display depth is asked only off the render thread.
    if (!glrt_on_render_thread() && gpu_display_is_24bit()) return 1;
    if (gl_ws_native_layout() || refuse_switch() || g_glc.hd_texture_mode || g_glc.cpu_auth_dual ||
        g_gl.hires_window_mode)
        return 2;
    return 0;
}

int local_view_unavailable()
{
    glrt_acquire_direct("local_view_unavailable");
    if (!ready() || gpu_display_is_24bit()) return 1;
    // Needs cpu_auth_dual, which stereo_unavailable refuses, so the two kinds are never available
    // in the same state.
    if (refuse_switch() || !g_glc.cpu_auth_dual || g_gl.hires_window_mode) return 2;
    return 0;
}

int pass_force_refuse(int on)
{
    glrt_acquire_direct("pass_force_refuse");
    // Replaces the cached switch, so the environment is not consulted again until
    // gl_pass_env_reset.
    g_p.refuse = on ? 1 : 0;
    return g_p.refuse;
}

// ---- begin and end ----

int pass_begin(int x, int y, int w, int h, int open_gen, int frames, int reuse)
{
    glrt_acquire_direct("pass_begin");
    return begin_core(0, x, y, w, h, open_gen, frames, reuse);
}

int stereo_begin(int x, int y, int w, int h, int reuse)
{
    glrt_acquire_direct("stereo_begin");
    return begin_core(1, x, y, w, h, 0, 0, reuse);
}

int local_view_begin(int x, int y, int w, int h)
{
    glrt_acquire_direct("local_view_begin");
    // Never reuses: the backups are taken anew for each local view.
    return begin_core(2, x, y, w, h, 0, 0, 0);
}

void pass_end(uint32_t alpha_q16, int keep)
{
    glrt_acquire_direct("pass_end");
    if (!g_p.active || !gl_hold_context()) return;
    flush(8363, 8364);
    const int slot = g_p.open_slot;
    GenerationSlot* g = generation_slot(slot);
    // Alpha 0 is already held by image 0. At the image cap, or when no texture can be reserved,
    // the image is dropped and the pass still ends normally.
    if (keep && alpha_q16 != 0 && g && g->valid && !g->promoted &&
        g->image_count < generation_image_cap(g->requested_w, g->requested_h) &&
        generation_reserve_images(slot, g->image_count + 1, g->requested_w, g->requested_h)) {
        const uint32_t n = g->image_count;
        // The copy must come before pass_restore, which wipes the drawing from the hr surface.
        pass_copy_image(generation_texture(slot, n), g);
        gl_pass_slot_insert_image(slot, alpha_q16);
    }
    pass_restore(0);
}

int local_view_end(int keep)
{
    glrt_acquire_direct("local_view_end");
    if (!g_p.active || g_p.kind != 2) return 0;
    if (gl_hold_context()) flush(8365, 8366);
    pass_restore(keep);
    if (keep) ++g_p.local_views_kept;
    return 1;
}

int stereo_end(int eye, int keep)
{
    glrt_acquire_direct("stereo_end");
    if (!g_p.active || g_p.kind != 1) return 0;
    if (gl_hold_context()) flush(8365, 8366);
    // The eye is captured while its drawing still stands, before the restore. Dropping an eye
    // counts as success; 0 means that no stereo pass was open or that a wanted capture failed.
    const int captured = keep && gl_stereo_capture_eye(eye);
    pass_restore(0);
    return !keep || captured ? 1 : 0;
}

void pass_begin_diag(PassBeginDiag* out)
{
    glrt_acquire_direct("pass_begin_diag");
    if (out) *out = g_p.diag;
}

int pass_open() { return g_p.active; }

int generation_open_slot() { return g_p.open_slot; }

// ---- counters and switches ----

uint32_t pass_leaks()
{
    glrt_acquire_direct("pass_leaks");
    return uint32_t(gl_pass_refused_writes());
}

int pass_verify_vram()
{
    glrt_acquire_direct("pass_verify_vram");
    // Reports 1 while verification is off, so that reads as no mismatch rather than as a check
    // that passed.
    return verify_on() ? g_p.verify_result : 1;
}

uint64_t pass_journaled()
{
    glrt_acquire_direct("pass_journaled");
    return gl_pass_journal_count();
}

uint64_t pass_backups_reused()
{
    glrt_acquire_direct("pass_backups_reused");
    return g_p.backups_reused;
}

int pass_set_flip_shown(int on)
{
    glrt_acquire_direct("pass_set_flip_shown");
    g_p.flip_shown = on ? 1 : 0;
    return g_p.flip_shown;
}

// ---- renderer life ----

void gl_pass_install()
{
    render_pass_set_backend(&k_backend);
    gl_pass_images_install();
}

void gl_pass_release()
{
    // The backend and the planner's source are withdrawn before the objects behind them are
    // deleted.
    render_pass_set_backend(nullptr);
    pass_plan_set_source(nullptr);
    gl_pass_set(0, 0, 0, 0, 0);
    backup_release(&g_p.hr);
    backup_release(&g_p.raw);
    backup_release(&g_p.wide);
    gl_pass_journal_release();
    gl_pass_images_release();
    gl_stereo_release();
    std::free(g_p.cpu);
    std::free(g_p.verify.hr);
    std::free(g_p.verify.raw);
    // The refuse switch, the flip flag and the counters outlive the renderer; because the
    // generation counter goes on, sequence numbers keep rising after a restart. All else returns
    // to its initial value.
    const int refuse = g_p.refuse, flip = g_p.flip_shown;
    const uint64_t counter = g_p.generation_counter, reused = g_p.backups_reused, kept = g_p.local_views_kept;
    g_p = PassGl{0, 0, 0, 0, 0, 0, {}, 0, 0, kept, 1, refuse, {}, {}, {}, {}, 0, {}, nullptr, 0, {}, {}, -1, counter,
                 reused, flip, {}};
}

// Also drops a value set by pass_force_refuse.
void gl_pass_env_reset() { g_p.refuse = -1; }
