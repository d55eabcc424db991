// Frame generation's list slots on the GL side (render thread): the executor's recording and
// present steps, the drawing-state snapshot a slot keeps, the values a closing slot stores,
// and the frame-slot utilities of the generation cycle (targets, blits, showing a pending
// generated frame).
#include <cstring>

#include "platform/host_video.h"
#include "present/framegen.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

// Joins frame generation's recorder to the GL back end and owns the targets that generated frames
// are drawn into. install() puts three callbacks into g_fg; the recording, present and close entry
// points run it when g_fg.capture is still empty. The emulation thread sends samples through the
// ring with framegen_emit_sample, and glrt_framegen_record takes records in. Targets are made on
// demand for the current scale and width, and a finished picture goes to the window through
// glrt_show_generated_frame, which also sets the next present time. The blit and clear helpers
// leave framebuffer 0 bound and the scissor test off, so drawing after them has to set its own
// state again.
FramegenTargets g_fg_targets = {};
FramegenShowState g_fg_show = {};

namespace {

// The pacing and settings module answers the switch, the method and the estimator; the
// cycle's moved-unkeyed mask tells the replay which 2D elements moved.
FramegenNeighbours g_neighbours = {framegen_enabled, framegen_method, framegen_pace_skip, framegen_moved_2d};

// Called through g_fg.close_values. It reads the wide width, margin and scale as they stand at the
// moment of the call, so later changes to g_wide do not reach what was stored.
void close_values(FramegenCloseValues* out)
{
    out->wide_width = g_wide.width;
    out->wide_margin = g_wide.margin;
    out->scale = g_gl.internal_scale;
}

// The three hooks are set together, so the other functions test g_fg.capture alone to learn
// whether they are in place. A hook added here is covered by the same test.
void install()
{
    g_fg.capture = glrt_framegen_capture_state;
    g_fg.close_values = close_values;
    g_fg.show_pending = glrt_show_generated_frame;
}

// Names that are 0 are skipped and all three are zeroed afterwards, so a second call on the same
// target does nothing, and a caller can test the framebuffer name to see whether a target exists.
void delete_target(GLuint* fbo, GLuint* texture, GLuint* depth_stencil)
{
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*texture) glDeleteTextures(1, texture);
    if (*depth_stencil) glDeleteRenderbuffers(1, depth_stencil);
    *fbo = *texture = *depth_stencil = 0;
}

} // namespace

// A null table becomes an empty one, not the default one: its enabled pointer is then null and
// glrt_framegen_on() answers false.
void framegen_set_neighbours(const FramegenNeighbours* table) { g_neighbours = table ? *table : FramegenNeighbours{}; }

bool glrt_framegen_on() { return g_neighbours.enabled && g_neighbours.enabled(); }

// Read by the replay (glrt_framegen_replay.cpp).
const FramegenNeighbours* framegen_neighbours() { return &g_neighbours; }

void glrt_framegen_capture_state(int32_t out[k_fg_state_words])
{
    // The position of each word is its meaning, so a reader of the snapshot has to use this same
    // order. There are 27 words: 18 of drawing state, 6 of wide state and 3 of display state. The
    // selected surface is reduced to 1 or 0, with its id in the word after it.
    const int32_t words[k_fg_state_words] = {
        g_gld.semi_enabled, g_gld.semi_mode, g_gld.set_mask, g_gld.check_mask,
        g_gld.tw_mask_x, g_gld.tw_mask_y, g_gld.tw_offset_x, g_gld.tw_offset_y,
        g_gld.mod_r, g_gld.mod_g, g_gld.mod_b, g_gld.mod_flag,
        g_gld.draw_left, g_gld.draw_top, g_gld.draw_right, g_gld.draw_bottom,
        g_gld.draw_offset_x, g_gld.draw_offset_y,
        g_wide.selected != 0 ? 1 : 0, g_wide.selected_id, g_wide.params_on, g_wide.shift, g_wide.clip_left,
        g_wide.clip_right,
        g_fg.display_state[0], g_fg.display_state[1], g_fg.display_state[2],
    };
    std::memcpy(out, words, sizeof words);
}

void glrt_framegen_reset()
{
    install();
    framegen_lists_reset();
}

void glrt_framegen_record(const RingRecordHeader* header, const uint8_t* payload)
{
    // With the switch off, records are dropped before any list sees them.
    if (!glrt_framegen_on()) return;
    if (!g_fg.capture) install();
    if (header->opcode == k_op_framegen_sample)
        framegen_counters().src_triangles.fetch_add(1, std::memory_order_relaxed);
    framegen_record(header, payload);
}

void glrt_framegen_present(const int32_t* args, int32_t count)
{
    // Six words are read below (four of rectangle, two of values), so a shorter record is ignored.
    if (!glrt_framegen_on() || count < 6) return;
    if (!g_fg.capture) install();
    const int32_t key[4] = {args[0], args[1], args[2], args[3]};
    const int32_t values[2] = {args[4], args[5]};
    // The 0 marks a normal present; glrt_framegen_present_op passes 1 here for a wide one.
    framegen_note_present(key, 0, values);
}

void framegen_emit_sample(const uint32_t keys[3], const int32_t camera[9], const int32_t h[3], const int32_t xs[3],
                          const int32_t ys[3])
{
    // A sample is sent only by a thread that would be recording: not the render thread, and not
    // while the context is held directly.
    if (!glrt_framegen_on() || !glrt_enabled() || glrt_on_render_thread() || glrt_context_held()) return;
    FramegenSample s{};
    // The size is taken from the struct's member because the array parameters are only pointers
    // here.
    std::memcpy(s.keys, keys, sizeof s.keys);
    for (int k = 0; k < 3; ++k) {
        // Separate x and y arrays become pairs: xs {10, 20, 30} and ys {1, 2, 3} are stored as 10,
        // 1, 20, 2, 30, 3.
        s.screen[2 * k] = xs[k];
        s.screen[2 * k + 1] = ys[k];
    }
    std::memcpy(s.camera, camera, sizeof s.camera);
    std::memcpy(s.h, h, sizeof s.h);
    uint8_t* p = glrt_ring_reserve(k_op_framegen_sample, 0, sizeof s);
    if (!p) return;
    std::memcpy(p, &s, sizeof s);
    glrt_ring_commit();
}

int32_t glrt_close_frame_slot()
{
    // The hooks must be in place before the close, which is when the slot's values are stored.
    if (!g_fg.capture) install();
    return framegen_close_list();
}

// ---- targets and blits ----

void gl_clear_target(uint32_t framebuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // glClear obeys the scissor box and the stencil write mask, so both are opened first;
    // otherwise part of the target would keep old contents.
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    if (g_neighbours.estimator_skip) g_neighbours.estimator_skip(2);
}

int32_t glrt_ensure_frame_targets(int32_t wide)
{
    FramegenTargets& t = g_fg_targets;
    const int32_t scale = g_gl.surface_scale;
    // A change of scale needs new storage, so the old target is deleted first. The scale is noted
    // only after the allocation succeeds.
    if (!t.fbo || t.scale != scale) {
        delete_target(&t.fbo, &t.texture, &t.depth_stencil);
        if (!gl_alloc_hr_surface(scale, &t.texture, &t.depth_stencil, &t.fbo)) return 0;
        t.scale = scale;
        gl_clear_target(t.fbo);
    }
    // The wide target is looked at only when asked for; otherwise an existing one stays, even at
    // an old size. It also depends on the wide width, and a width of 0 or less fails after the old
    // target is deleted.
    if (wide && (t.wide_scale != scale || t.wide_width != g_wide.width || !t.wide_fbo)) {
        delete_target(&t.wide_fbo, &t.wide_texture, &t.wide_depth_stencil);
        if (g_wide.width <= 0 || !gl_alloc_wide_surface(scale, &t.wide_texture, &t.wide_depth_stencil, &t.wide_fbo))
            return 0;
        t.wide_scale = scale;
        t.wide_width = g_wide.width;
        gl_clear_target(t.wide_fbo);
    }
    return 1;
}

void glrt_release_frame_targets()
{
    FramegenTargets& t = g_fg_targets;
    delete_target(&t.fbo, &t.texture, &t.depth_stencil);
    delete_target(&t.wide_fbo, &t.wide_texture, &t.wide_depth_stencil);
    // Clears the remembered scales and width along with the names, so the next
    // glrt_ensure_frame_targets starts from nothing.
    t = FramegenTargets{};
}

void gl_blit_color_rect(uint32_t source, uint32_t destination, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination);
    // The scissor box would also clip the blit's destination.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// ---- showing a generated frame ----

uint64_t glrt_next_present_ns(uint64_t previous, uint64_t now, uint64_t interval)
{
    // With interval 16 and previous 100, now 105 is under half an interval late and gives 116,
    // keeping the rhythm. Now 110 is 10 late and gives 126, starting again from now. The first
    // test keeps the unsigned subtraction from wrapping when previous lies in the future.
    if (now >= previous && now - previous < interval / 2) return previous + interval;
    return now + interval;
}

void glrt_show_generated_frame()
{
    FramegenShowState& s = g_fg_show;
    // Cleared before the early return, so a request with no target behind it does not stay
    // pending.
    s.pending = 0;
    if (s.ready) s.ready = 0;
    if (!s.frame_fbo) return;  // nothing was generated into a target
    int W = 0, H = 0;
    if (g_gl.window) platform_window_size_in_pixels(g_gl.window, &W, &H);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.frame_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // The frame is copied at its own size, not stretched. When the window differs, the area
    // outside the frame is cleared to black first: a 1600-wide frame in a 1920-wide window leaves
    // 320 black columns.
    if (W != s.frame_w || H != s.frame_h) {
        glViewport(0, 0, W, H);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBlitFramebuffer(0, 0, s.frame_w, s.frame_h, 0, 0, s.frame_w, s.frame_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    present_swap();
    ++s.presents;
    // The clock is read after the swap, so time spent inside the swap counts when deciding whether
    // the rhythm was kept.
    s.next_present_ns = glrt_next_present_ns(s.next_present_ns, monotonic_ns(), s.interval_ns);
}
