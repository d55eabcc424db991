// Temporal blending and present hold (see gl_present_hr.h). A guest frame that the hr-surface
// present paths hand over is captured on the GPU into one of two capture textures; between two
// guest frames the schedule presents mixes of the previous and the current capture at the host
// rate, pacing itself with waits inside the present call. The last-frame store keeps the last
// picture (a window copy or an hr-surface capture) for present_hold_last. With render passes,
// a new guest frame picks the oldest matching generation of in-between images; its schedule
// presents those images (pass_present_image) before falling back to the plain blend.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frame_count.h"
#include "core/run_diag.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "diag/diag_rings.h"
#include "platform/env.h"
#include "platform/host_video.h"
#include "present/dynres.h"
#include "present/frame_pacing.h"
#include "present/openxr.h"
#include "present/pass_plan.h"
#include "present/png_writer.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"

namespace {

// State of the temporal blender, shared by the capture side (present_interp_capture), the schedule
// loop (present_interp_tick) and the settings calls. A capture fills one of two textures, the tick
// then presents mixes of both. Changes that make the captured pictures unrelated to the next ones
// go through reset_history.
struct InterpState {
    bool blend_on;
    double host_hz, present_rate, guest_rate;
    bool change_adaptive, pass_inbetweens, flip_aware, diag, hold;
    bool vr_active;
    // captured counts usable captures and stops at 2; current and previous index
    // g_gl.present_textures. previous is meaningful once captured is 2.
    int32_t captured, current, previous;
    // cap_w x cap_h is the size of the capture textures, src_w x src_h the size of the source in
    // surface texels. They differ when present_capture_size shrinks the capture; scanlines count
    // source lines, so src_h is kept as well.
    int32_t cap_w, cap_h, src_w, src_h;
    int32_t cap_linear, cap_default_aspect, cap_wide;
    // Origin of the last picture handed over in flip-aware mode; a different origin is one of the
    // inputs that decide whether a new guest frame arrived.
    int32_t prev_x, prev_y;
    PresentSchedule schedule;
    GuestFramePhase phase;
    double phase_offset, phase_factor;
    uint64_t captures, repeated, schedules, blended;
    // Both are in pacer ticks, as is blend_work_smoothed.
    uint64_t waited_ticks, blend_work_total;
    double blend_work_smoothed;
    // Start point of the running cadence measurement printed with PSX_GL_INTERP_DIAG: the tick and
    // the two counters at that moment.
    bool mark_set;
    uint64_t mark_tick, mark_captures, mark_blended;
    // Framebuffer without a fixed attachment: captures attach their target texture to it for
    // drawing, dumps attach an image for reading. It is made on first use and deleted in
    // gl_present_blend_reset.
    GLuint scratch_fbo;
    // Render-pass generations: the slot chosen for the next schedule and the one presented
    // (-1 none); slots promoted and dropped; the index of the next in-between dump.
    int32_t chosen_slot = -1, presented_slot = -1;
    uint64_t slots_used, slots_dropped, dump_index;
};

// The one picture kept for present_hold_last, with what is needed to draw it again.
struct LastFrame {
    GLuint texture, fbo;
    int32_t w, h;
    // 0 nothing kept, 1 a window copy (bottom row first, gamma already applied), 2 an hr-surface
    // capture (top VRAM row first, gamma still to be applied). The two need different flip, gamma
    // and rectangle handling when drawn.
    int32_t kind;
    int32_t default_aspect, linear;
};

// Zeroed at start apart from the slot indices. The other non-zero defaults (cap_wide -1,
// phase_factor 1) come from reset_history, which runs when blending is first switched on.
InterpState g_in = {};
LastFrame g_last = {};

void drawable(int32_t* w, int32_t* h) { gl_present_drawable(w, h); }

// The picture rectangle of the display aspect, or of 4:3 with use_default_aspect.
PresentImageRect picture_rect(int32_t W, int32_t H, bool use_default_aspect)
{
    const GlRendererOptions* o = gl_renderer_options();
    return use_default_aspect ? present_fit_rect(W, H, 4, 3) : present_fit_rect(W, H, o->aspect_num, o->aspect_den);
}

void reset_history()
{
    // With captured at 0 the next capture starts at texture 0 and nothing older can be mixed in.
    g_in.captured = 0;
    g_in.cap_w = g_in.cap_h = g_in.src_w = g_in.src_h = 0;
    // No real wide flag is -1, and the sizes are 0, so the next capture sees a geometry change and
    // allocates the textures again.
    g_in.cap_wide = -1;
    pacer_schedule_reset(&g_in.schedule);
    pacer_phase_reset(&g_in.phase);
    g_in.prev_x = g_in.prev_y = -1;
    g_in.phase_offset = 0.0;
    g_in.phase_factor = 1.0;
    // Slots are disarmed directly rather than through retire_slot, so a reset does not add to
    // slots_dropped.
    for (int i = 0; i < k_generation_slots; ++i) generation_slot(i)->valid = 0;
    g_in.chosen_slot = g_in.presented_slot = -1;
}

// The VR interface's active state changed: the history starts over.
void vr_check()
{
    const bool active = openxr_active() != 0;
    if (active == g_in.vr_active) return;
    g_in.vr_active = active;
    reset_history();
}

bool switch_on(const char* name)
{
    const char* v = platform_env_get(name);
    // Unset, empty, or any text beginning with 0 counts as off: "1" and "yes" are on, "0" and "01"
    // are off.
    return v && v[0] && v[0] != '0';
}

// Sleeps while more than 300 microseconds remain, then spins; the ticks waited are counted.
void wait_until(uint64_t target)
{
    const uint64_t freq = pacer_frequency();
    // Without a clock or a target there is nothing to wait for, and the counters stay untouched.
    if (freq == 0 || target == 0) return;
    const uint64_t start = pacer_now();
    for (;;) {
        const uint64_t now = pacer_now();
        if (now >= target) break;
        const double remaining_us = double(target - now) * 1e6 / double(freq);
        // Waking 200 microseconds early leaves room for a late wake-up. With 1000 microseconds
        // left it sleeps 800, then spins through roughly the last 200; a target already past ends
        // the loop at once.
        if (remaining_us > 300.0) host_sleep_us(uint32_t(remaining_us - 200.0));
    }
    const uint64_t waited = pacer_now() - start;
    g_in.waited_ticks += waited;
    // The wait is reported as idle time so that it is kept apart from the work measured in
    // present_interp_blend.
    dynres_present_timing_add(k_dynres_counter_pacer, waited);
    pass_plan_add_idle(waited);
}

// Disarms a generation slot; counted as dropped when it was still armed.
void retire_slot(int32_t index)
{
    GenerationSlot* s = generation_slot(index);
    // Callers pass presented_slot without testing it for -1, so a null slot has to be accepted.
    if (!s) return;
    // Promotion leaves valid set, so a presented generation that is replaced by the next one
    // counts here too if it is still valid.
    if (s->valid) ++g_in.slots_dropped;
    s->valid = 0;
}

// A new guest frame at origin (x, y) with this wide flag and capture size: the oldest armed,
// fresh generation that matches it is chosen for the next schedule. Stale generations (older
// than four times their frame count in frame lengths) are disarmed. With no match the
// presented generation is retired, and an armed one that did not match is an unmatched flip.
void choose_generation(int32_t x, int32_t y, int32_t wide, int32_t cw, int32_t ch)
{
    const uint64_t now = timing_now(), frame = vblank_frame_cycles();
    uint32_t mask = 0;
    bool armed = false;
    uint64_t sequences[k_generation_slots];
    for (int i = 0; i < k_generation_slots; ++i) {
        GenerationSlot* s = generation_slot(i);
        // Stored before any skip, so the whole array is initialised when generation_oldest reads
        // it.
        sequences[i] = s->sequence;
        // A promoted slot is already on screen: it can neither be chosen again nor expire here.
        if (!s->valid || s->promoted) continue;
        const uint64_t frames = s->frames > 0 ? uint64_t(s->frames) : 1;
        // The first test also protects the unsigned subtraction, since a guest_cycle ahead of now
        // would wrap to a huge age. A generation of 2 frames expires once it is more than 8 frame
        // lengths old; a frame count of 0 or less is treated as 1.
        if (s->guest_cycle > now || now - s->guest_cycle > 4 * frames * frame) {
            retire_slot(i);
            continue;
        }
        armed = true;
        if (generation_matches(s->flip_shown, s->capture_x, s->capture_y, s->wide, s->requested_w, s->requested_h, x,
                               y, wide, cw, ch))
            mask |= 1u << i;
    }
    // The mask has one bit per matching slot; a negative result means that none matched.
    g_in.chosen_slot = generation_oldest(mask, sequences, k_generation_slots);
    // The presented generation stays in place here; promote_generation retires it when the next
    // schedule really starts.
    if (g_in.chosen_slot >= 0) return;
    if (armed) pass_note_unmatched_flip();
    retire_slot(g_in.presented_slot);
    g_in.presented_slot = -1;
}

// Writes every image of a generation as "g<dump>_<image>_a<alpha>.png" into the dump folder.
void dump_generation(const char* dir, int32_t slot)
{
    const GenerationSlot* s = generation_slot(slot);
    const int32_t w = s->requested_w, h = s->requested_h;
    // An unsized generation has nothing to read, and the buffer size below relies on positive
    // values.
    if (w <= 0 || h <= 0) return;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    if (!g_in.scratch_fbo) glGenFramebuffers(1, &g_in.scratch_fbo);
    for (uint32_t i = 0; i < s->image_count; ++i) {
        const GLuint texture = generation_texture(slot, i);
        if (!texture) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g_in.scratch_fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // RGB rows are packed without padding. At the default alignment of 4 a row of 322 pixels
        // (966 bytes) would be written as 968 and run past the end of the buffer, so 1 is set for
        // the read and 4 restored after it.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // Texture row 0 is the top VRAM row: the rows are already top first.
        char path[512];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", dir, (unsigned long long)g_in.dump_index,
                      unsigned(i), unsigned(s->alphas[i]));
        host_publish_png(path, rgb.data(), uint32_t(w), uint32_t(h));
    }
}

// Schedule start: the chosen generation becomes the presented one, timed over its frames.
void promote_generation()
{
    const int32_t chosen = g_in.chosen_slot;
    // Cleared before the checks, so one choice is promoted at most once, even when the slot has
    // been disarmed since.
    g_in.chosen_slot = -1;
    GenerationSlot* s = generation_slot(chosen);
    if (!s || !s->valid) return;
    // The previous generation gives way now; the test keeps the slot from retiring itself when the
    // same one was chosen again.
    if (g_in.presented_slot != chosen) retire_slot(g_in.presented_slot);
    g_in.presented_slot = chosen;
    s->promoted = 1;
    s->start = g_in.schedule.frame_start;
    // The schedule covers one guest frame, the generation may cover several: with 2 frames and a
    // schedule of 100 ticks the duration is 200 ticks.
    s->duration = double(s->frames > 0 ? s->frames : 1) * (g_in.schedule.schedule_end - g_in.schedule.frame_start);
    // A generation without in-between images gets a single one, copied into its texture 0 and
    // placed at alpha 0.
    if (s->image_count == 0 && pass_copy_image(generation_texture(chosen, 0), s)) {
        s->alphas[0] = 0;
        s->image_count = 1;
    }
    ++g_in.slots_used;
    pass_note_promotion();
    const char* dir = nullptr;
    if (pass_dump_armed(&dir) > 0 && dir && dir[0]) {
        dump_generation(dir, chosen);
        ++g_in.dump_index;
        // Consumed after the files are written; dump_index moves on so that the next dump gets new
        // file names.
        pass_dump_consume();
    }
}

// The last-frame texture at w x h (sizes below 1 count as 1); false when it cannot be made.
bool ensure_last_frame_target(int32_t w, int32_t h)
{
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    // Same size and complete: the texture and its content are kept. A different size below
    // allocates new storage and loses the old picture, so callers copy right after this call.
    if (g_last.texture && g_last.fbo && g_last.w == w && g_last.h == h) return true;
    if (!g_last.texture) {
        glGenTextures(1, &g_last.texture);
        glBindTexture(GL_TEXTURE_2D, g_last.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, g_last.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!g_last.fbo) glGenFramebuffers(1, &g_last.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g_last.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_last.texture, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A failed target is stored as 0 x 0, which matches no request because requests are at least 1
    // x 1, so the next call tries again.
    g_last.w = ok ? w : 0;
    g_last.h = ok ? h : 0;
    return ok;
}

int32_t display_scale() { return g_gl.internal_scale > 0 ? g_gl.internal_scale : 1; }

} // namespace

// Decides whether blending can run and at which present rate. A present_rate of 0 or less means
// the host rate, and the result is raised to at least the guest rate: host 144 and guest 60 give
// 144, host 50 and guest 60 give 60. Rates outside 1 to 1000 switch blending off. *presents is
// written in either case.
bool present_interp_rates(int32_t enabled, double host_hz, double present_rate, double guest_rate, double* presents)
{
    double p = present_rate > 0.0 ? present_rate : host_hz;
    // Written as a negated comparison so that a NaN rate is replaced by the guest rate too; a NaN
    // guest rate then fails the range test below.
    if (!(p >= guest_rate)) p = guest_rate;
    if (presents) *presents = p;
    return enabled != 0 && guest_rate >= 1.0 && guest_rate <= 1000.0 && guest_rate <= p && p <= 1000.0;
}

// Applies the blending settings and logs them; the result is the printf count, not a success flag.
// When blending ends up off, both stored rates are 0.
int set_interpolation(int32_t enabled, double host_hz, double present_rate, double guest_rate, int32_t blend_mode)
{
    glrt_acquire_direct("set_interpolation");
    double presents = 0.0;
    const bool on = present_interp_rates(enabled, host_hz, present_rate, guest_rate, &presents);
    g_in.diag = switch_on("PSX_GL_INTERP_DIAG");
    const double stored_presents = on ? presents : 0.0, stored_guest = on ? guest_rate : 0.0;
    // The history restarts only on a real change of state or rate, so repeating the same settings
    // does not disturb a running blend. A change of blend mode alone keeps the captures.
    if (on != g_in.blend_on || stored_guest != g_in.guest_rate || stored_presents != g_in.present_rate) reset_history();
    g_in.blend_on = on;
    g_in.host_hz = host_hz;
    g_in.present_rate = stored_presents;
    g_in.guest_rate = stored_guest;
    g_in.change_adaptive = blend_mode == 1;
    g_in.pass_inbetweens = blend_mode == 2;
    if (!on) return std::printf("korvinale: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    const char* mode = blend_mode == 2   ? "hold, in-between frames from render passes"
                       : blend_mode == 1 ? "change-adaptive blend"
                                         : "linear blend";
    return std::printf("korvinale: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                       "render thread (%s; no motion vectors)\n",
                       presents, guest_rate, mode);
}

// The two flags exclude each other, and any mode other than 1 or 2 selects the plain linear blend.
// The result is true just for mode 2, the one that uses render passes.
bool set_interpolation_blend(int32_t mode)
{
    glrt_acquire_direct("set_interpolation_blend");
    g_in.change_adaptive = mode == 1;
    g_in.pass_inbetweens = mode == 2;
    return mode == 2;
}

int32_t interpolation_blend_mode() { return g_in.pass_inbetweens ? 2 : g_in.change_adaptive ? 1 : 0; }

void set_interpolation_source(int32_t source)
{
    glrt_acquire_direct("set_interpolation_source");
    const bool flip = source == 1;
    // Setting the same source again must not throw the history away.
    if (flip == g_in.flip_aware) return;
    g_in.flip_aware = flip;
    reset_history();
    if (flip && g_in.blend_on)
        std::printf("korvinale: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

void interpolation_source_diag(int32_t* flip_aware, double* host_frames_per_guest, uint64_t* captures,
                               uint64_t* repeated)
{
    glrt_acquire_direct("interpolation_source_diag");
    if (flip_aware) *flip_aware = g_in.flip_aware ? 1 : 0;
    if (host_frames_per_guest) *host_frames_per_guest = double(g_in.phase.frames_per_guest);
    if (captures) *captures = g_in.captures;
    if (repeated) *repeated = g_in.repeated;
}

void interpolation_diag(int32_t* blend_on, int32_t* present_hold, int32_t* frames_captured, double* host_hz,
                        double* present_rate, uint64_t* blended)
{
    glrt_acquire_direct("interpolation_diag");
    if (blend_on) *blend_on = g_in.blend_on ? 1 : 0;
    if (present_hold) *present_hold = g_in.hold ? 1 : 0;
    if (frames_captured) *frames_captured = g_in.captured;
    if (host_hz) *host_hz = g_in.host_hz;
    if (present_rate) *present_rate = g_in.present_rate;
    if (blended) *blended = g_in.blended;
}

void set_present_hold(int32_t flag)
{
    // Render-thread mode: recorded, so that the change stays in order with the presents around
    // it (a record that cannot be reserved changes nothing). A 24-bit display takes the context
    // instead of recording: the change is then made here.
    if (glrt_enabled() && !glrt_on_render_thread() && !glrt_context_held()) {
        if (glrt_record_present_hold(flag) || !glrt_context_held()) return;
    }
    const bool on = flag != 0;
    // Entering and leaving hold both restart the history, so pictures from before the hold are not
    // mixed with those after it.
    if (on != g_in.hold) reset_history();
    g_in.hold = on;
}

bool present_interp_enabled() { return g_in.blend_on; }

bool present_interp_wanted()
{
    if (!g_gl.ready || !g_in.blend_on) return false;
    // This query can change state: vr_check restarts the history when the VR state has switched
    // since the last look.
    vr_check();
    return !g_in.vr_active && !g_in.hold;
}

void present_interp_reset_history() { reset_history(); }

// Takes over one source picture for blending. False means the blender did not take it (off, not
// ready, VR, hold or an empty source); true means it did, including a repeated guest frame for
// which nothing is copied.
bool present_interp_capture(uint32_t framebuffer, int32_t src_x, int32_t src_y, int32_t w, int32_t h, int32_t linear,
                            int32_t use_default_aspect, int32_t wide, int32_t x, int32_t y, bool changed)
{
    if (!g_in.blend_on || !g_gl.ready) return false;
    vr_check();
    if (w <= 0 || h <= 0 || framebuffer == 0 || g_in.vr_active || g_in.hold) return false;
    const int32_t s = display_scale();
    w *= s;
    h *= s;
    int32_t cw = 0, ch = 0;
    present_capture_size(w, h, use_default_aspect, &cw, &ch);
    // Compared in surface texels after scaling, so a change of the internal scale also counts as a
    // geometry change.
    const bool geometry_changed = cw != g_in.cap_w || ch != g_in.cap_h || w != g_in.src_w || h != g_in.src_h ||
                                  wide != g_in.cap_wide || use_default_aspect != g_in.cap_default_aspect;
    if (g_in.flip_aware) {
        const bool new_frame = pacer_phase_changed(geometry_changed, g_in.captured == 0, changed, x, y, g_in.prev_x,
                                                   g_in.prev_y) != 0;
        // Updated after the comparison and before the early return, so repeated frames are
        // compared with the latest origin as well.
        g_in.prev_x = x;
        g_in.prev_y = y;
        pacer_phase_step(&g_in.phase, new_frame, &g_in.phase_offset, &g_in.phase_factor);
        // The guest showed the same frame again: both captures stay as they are, since copying it
        // would make previous and current the same picture.
        if (!new_frame) {
            ++g_in.repeated;
            return true;
        }
        choose_generation(x, y, wide, cw, ch);
    } else {
        // Without flip awareness every accepted call counts as a new guest frame, with a neutral
        // phase, and no generation is chosen.
        g_in.phase_offset = 0.0;
        g_in.phase_factor = 1.0;
    }
    if (geometry_changed) {
        g_in.captured = 0;
        g_in.cap_w = cw;
        g_in.cap_h = ch;
        g_in.src_w = w;
        g_in.src_h = h;
        g_in.cap_wide = wide;
        g_in.cap_default_aspect = use_default_aspect;
        g_in.current = g_in.previous = 0;
        // Both textures get new storage, which leaves their content undefined; captured is 0 at
        // this point, so neither is shown before it is filled.
        for (GLuint t : g_gl.present_textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The older texture is overwritten. Captures go to 0, then 1, then 0 again: at the third one
    // current is 1 and previous is 0, so 0 is the target, and afterwards previous is 1 and current
    // is 0.
    const int32_t target = g_in.captured == 0 ? 0 : g_in.captured == 1 ? 1 - g_in.current : g_in.previous;
    const GLuint texture = g_gl.present_textures[target];
    // A GPU copy into the capture: one blit through the scratch framebuffer (nearest at the
    // same size, the linear flag's filter when scaling).
    if (!g_in.scratch_fbo) glGenFramebuffers(1, &g_in.scratch_fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_in.scratch_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // A blit is clipped by the scissor box of the draw framebuffer, so a leftover box would leave
    // part of the capture unwritten.
    glDisable(GL_SCISSOR_TEST);
    const bool same = w == cw && h == ch;
    // w and h were multiplied by the scale above, src_x and src_y were not. At scale 4 a source at
    // x 8 that is 320 wide spans texels 32 to 1312.
    glBlitFramebuffer(src_x * s, src_y * s, src_x * s + w, src_y * s + h, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                      linear && !same ? GL_LINEAR : GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (g_in.captured >= 1) {
        g_in.previous = g_in.current;
        g_in.captured = 2;
    } else {
        g_in.captured = 1;
    }
    g_in.current = target;
    g_in.cap_linear = linear;
    g_in.cap_default_aspect = use_default_aspect;
    g_in.cap_wide = wide;
    ++g_in.captures;
    return true;
}

// Keeps the presented part of the hr surface for a later hold, at capture size and without gamma.
// Coordinates are in unscaled units. If the target cannot be made, the function returns before
// touching kind.
void present_keep_hr_frame(uint32_t framebuffer, int32_t src_x, int32_t src_y, int32_t w, int32_t h,
                           int32_t use_default_aspect, int32_t linear)
{
    if (w <= 0 || h <= 0 || framebuffer == 0 || !g_gl.ready || !gl_hold_context()) return;
    const int32_t s = display_scale();
    int32_t cw = 0, ch = 0;
    present_capture_size(s * w, s * h, use_default_aspect, &cw, &ch);
    if (!ensure_last_frame_target(cw, ch)) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_last.fbo);
    glDisable(GL_SCISSOR_TEST);
    const bool resized = cw != s * w || ch != s * h;
    glBlitFramebuffer(s * src_x, s * src_y, s * (src_x + w), s * (src_y + h), 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                      linear && resized ? GL_LINEAR : GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_last.kind = 2;
    g_last.default_aspect = use_default_aspect;
    g_last.linear = linear;
}

void present_keep_window_frame()
{
    if (!g_gl.ready || !g_gl.window || !gl_hold_context()) return;
    int32_t W = 0, H = 0;
    drawable(&W, &H);
    if (W <= 0 || H <= 0 || !ensure_last_frame_target(W, H)) return;
    // The window's rows as they are (bottom row first): the copy is drawn back unflipped.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_last.fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Aspect and filter are irrelevant for a window copy: present_hold_last fits it by its own
    // size and draws it nearest.
    g_last.kind = 1;
    g_last.default_aspect = g_last.linear = 0;
}

// Draws one mix of two textures as a complete present: background, bezel, picture, then the common
// tail with overlays and swap. Also reached from the render-pass side through link_interp_blend.
// False means nothing was drawn or counted.
bool present_interp_blend(uint32_t previous, uint32_t current, float alpha, bool change_adaptive)
{
    if (!g_gl.ready || !g_in.blend_on || !gl_hold_context()) return false;
    vr_check();
    if (g_in.vr_active || g_in.hold || g_in.captured == 0 || !g_gl.prog.frame_blend) return false;
    const uint64_t start = pacer_now();
    int32_t W = 0, H = 0;
    drawable(&W, &H);
    const PresentImageRect pic = picture_rect(W, H, g_in.cap_default_aspect != 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, W, H);
    // A picture that covers the whole window overwrites every pixel, so the clear is needed only
    // when borders remain.
    if (pic.x != 0 || pic.y != 0 || pic.w != W || pic.h != H) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    present_draw_bezel(W, H, pic.x, pic.y, pic.w, pic.h);
    // Set again after the bezel, which is drawn over the whole drawable, so that the mix lands in
    // the picture rectangle.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(pic.x, pic.y, pic.w, pic.h);
    const GLint filter = g_in.cap_linear ? GL_LINEAR : GL_NEAREST;
    const GLuint units[2] = {previous, current};
    for (int i = 0; i < 2; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, units[i]);
        // Filters belong to the texture, and the linear flag can differ between captures, so they
        // are set at each draw.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    const GlFrameBlendUniforms& u = g_gl.prog.blend_u;
    glUseProgram(g_gl.prog.frame_blend);
    glUniform1i(u.prev, 0);
    glUniform1i(u.curr, 1);
    glUniform1f(u.alpha, alpha);
    glUniform1i(u.blend_mode, change_adaptive ? 1 : 0);
    glUniform1f(u.gamma, gl_post_gamma());
    glUniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    float strength = 0.0f;
    const bool scan = gl_scanlines(&strength) != 0 && pic.h > 0 && g_in.src_h > 0;
    glUniform1i(u.scanline, scan ? 1 : 0);
    if (scan) {
        glUniform1f(u.scanline_strength, strength);
        glUniform1f(u.scanline_lines, float(g_in.src_h));
        // Window pixels per source line: 1080 picture rows over 960 source lines give 1.125.
        glUniform1f(u.scanline_scale, float(pic.h) / float(g_in.src_h));
    }
    glBindVertexArray(g_gl.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    // Counting down leaves unit 0 active.
    for (int i = 1; i >= 0; --i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glViewport(0, 0, W, H);
    present_note(k_present_path_blended, 0, 0, g_in.cap_w, g_in.cap_h, pic.x, pic.y, pic.w, pic.h);
    // Cleared first, so that a tail which records no swap does not have an older swap time
    // subtracted below.
    g_glp.last_swap_ticks = 0;
    present_finish();
    ++g_in.blended;
    const uint64_t now = pacer_now();
    const uint64_t work = now >= start ? now - start : 0;
    // The time spent in the swap is taken out, because it can include waiting for the display: 500
    // ticks of work with a 300 tick swap count as 200. The result is held at 0 instead of
    // wrapping.
    dynres_present_timing_add(k_dynres_counter_present, work > g_glp.last_swap_ticks ? work - g_glp.last_swap_ticks : 0);
    dynres_present_timing_add(k_dynres_counter_presents, 1);
    g_in.blend_work_total += work;
    // A running mean that takes a quarter of each new sample, seeded by the first one: 400
    // followed by 800 gives 500.
    g_in.blend_work_smoothed = g_in.blend_work_smoothed > 0.0 ? 0.75 * g_in.blend_work_smoothed + 0.25 * double(work)
                                                              : double(work);
    pass_plan_add_present(work);
    return true;
}

// Runs one schedule from start to end inside the call, blocking between presents; this is what
// paces the caller. Expects the capture of the current guest frame to be done. Returns at once
// when pacer_schedule_start declines.
void present_interp_tick()
{
    const double freq = double(pacer_frequency());
    if (!pacer_schedule_start(&g_in.schedule, double(pacer_now()), freq, g_in.guest_rate, g_in.present_rate,
                              g_in.phase_offset, g_in.phase_factor))
        return;
    ++g_in.schedules;
    // Must follow the schedule start, because promotion takes its start time and duration from the
    // schedule.
    promote_generation();
    // After a single capture both names are the same texture, so the mix shows that picture
    // unchanged instead of an unfilled one.
    const GLuint prev = g_gl.present_textures[g_in.captured == 2 ? g_in.previous : g_in.current];
    const GLuint cur = g_gl.present_textures[g_in.current];
    uint64_t at = 0;
    double fraction = 0.0;
    while (pacer_schedule_next(&g_in.schedule, double(pacer_now()), &at, &fraction)) {
        wait_until(at);
        latency_stamp(2);
        // Images of the promoted generation come first. In mode 2 the fallback uses a constant
        // alpha of 1, so repeated fallback presents show the same picture; the other modes follow
        // the schedule's fraction.
        if (!pass_present_image(at))
            present_interp_blend(prev, cur, g_in.pass_inbetweens ? 1.0f : float(fraction), g_in.change_adaptive);
        latency_stamp(3);
    }
    // Waits out the rest of the guest frame after the last present, so the next frame does not
    // begin early.
    wait_until(pacer_schedule_end(&g_in.schedule));
    if (!g_in.diag) return;
    const uint64_t now = pacer_now();
    // The first pass only sets the mark. Later passes print once at least 5 seconds have gone by
    // and move the mark; in between the mark stays put. 150 captures in 5 seconds print as 30.00
    // captures/s.
    if (!g_in.mark_set) {
        g_in.mark_set = true;
    } else if (freq > 0.0 && double(now - g_in.mark_tick) >= 5.0 * freq) {
        const double secs = double(now - g_in.mark_tick) / freq;
        std::printf("korvinale: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    double(g_in.captures - g_in.mark_captures) / secs, double(g_in.blended - g_in.mark_blended) / secs);
        std::fflush(stdout);
    } else {
        return;
    }
    g_in.mark_tick = now;
    g_in.mark_captures = g_in.captures;
    g_in.mark_blended = g_in.blended;
}

// Largest centred rectangle with the aspect of w0 x h0 inside w x h. 640 x 480 in 1920 x 1080
// gives 1440 x 1080 at x 240; 1920 x 1080 in 1000 x 1000 gives 1000 x 562 at y 219. An empty
// source or an equal aspect gives the whole area.
void present_hold_rect(int32_t w0, int32_t h0, int32_t w, int32_t h, int32_t out[4])
{
    out[0] = 0, out[1] = 0, out[2] = w, out[3] = h;
    // Aspects are compared by cross multiplication in 64 bits, which avoids rounding and overflow
    // of large sizes.
    if (w0 <= 0 || h0 <= 0 || int64_t(w0) * h == int64_t(h0) * w) return;
    if (int64_t(w0) * h < int64_t(h0) * w) {
        const int64_t nw = int64_t(w0) * h / h0;
        out[2] = int32_t(nw < 1 ? 1 : nw);
        out[0] = (w - out[2]) / 2;
    } else {
        const int64_t nh = int64_t(w) * h0 / w0;
        out[3] = int32_t(nh < 1 ? 1 : nh);
        out[1] = (h - out[3]) / 2;
    }
}

// Presents the kept picture once more, with fresh overlays; 0 when nothing is kept or there is no
// window or context.
int present_hold_last()
{
    glrt_acquire_direct("present_hold_last");
    if (!g_gl.ready || !g_gl.window || !gl_hold_context() || g_last.kind == 0 || !g_last.texture) return 0;
    int32_t W = 0, H = 0;
    drawable(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const float lw = float(g_last.w), lh = float(g_last.h);
    if (g_last.kind == 1) {
        int32_t r[4];
        present_hold_rect(g_last.w, g_last.h, W, H, r);
        // A window copy already has gamma and its rows run bottom up, so it is drawn without
        // either step.
        present_draw_texture(g_last.texture, lw, lh, 0.0f, 0.0f, lw, lh, 0, r[0], r[1], r[2], r[3], 0, 0, 1);
    } else {
        const PresentImageRect pic = picture_rect(W, H, g_last.default_aspect != 0);
        present_draw_texture(g_last.texture, lw, lh, 0.0f, 0.0f, lw, lh, g_last.linear, pic.x, pic.y, pic.w, pic.h, 1, 1,
                             1);
        // Turns the hr capture into a window copy, so further holds redraw the finished picture.
        // It has to come before present_finish, otherwise the overlays would become part of the
        // kept picture and be drawn twice.
        present_keep_window_frame();
    }
    gpu_timeline_record(6, 4, 0);
    latency_stamp(k_latency_swap_begin);
    present_finish();
    latency_stamp(k_latency_swap_end);
    ++g_glp.present_count;
    return 1;
}

// Only the kind is cleared; texture and framebuffer stay for reuse.
void present_forget_last_frame() { g_last.kind = 0; }

int32_t present_last_frame_kind() { return g_last.kind; }

// Returns the blender to its start state. GL objects are deleted only while the context can be
// held, but the state is cleared either way, settings included, so blending stays off until
// set_interpolation is called again.
void gl_present_blend_reset()
{
    if (g_gl.ready && gl_hold_context()) {
        if (g_last.fbo) glDeleteFramebuffers(1, &g_last.fbo);
        if (g_last.texture) glDeleteTextures(1, &g_last.texture);
        if (g_in.scratch_fbo) glDeleteFramebuffers(1, &g_in.scratch_fbo);
    }
    gl_present_mirror_release();
    g_last = LastFrame{};
    g_in = InterpState{};
    // Follows the zeroing because it puts back the defaults that are not zero.
    reset_history();
}

// ---- what the render-pass side reads of the blender ----

namespace {

int link_blend_on() { return g_in.blend_on ? 1 : 0; }
int link_present_hold() { return g_in.hold ? 1 : 0; }
int link_flip_aware() { return g_in.flip_aware ? 1 : 0; }
double link_guest_rate() { return g_in.guest_rate; }
int link_frames_captured() { return g_in.captured; }
void link_capture_size(int32_t* w, int32_t* h)
{
    *w = g_in.cap_w;
    *h = g_in.cap_h;
}
// The present path of the captured source: 1 native wide, 0 the display area, -1 none yet.
int link_source_path() { return g_in.captured > 0 ? (g_in.cap_wide == 1 ? 1 : 0) : -1; }
int link_presented_slot() { return g_in.presented_slot; }
PresentSchedule* link_schedule() { return &g_in.schedule; }
double link_origin() { return g_in.schedule.frame_start; }
double link_frequency() { return double(pacer_frequency()); }
uint64_t link_host_frame() { return host_frame_count; }
int link_blend_mode() { return g_in.pass_inbetweens ? 2 : g_in.change_adaptive ? 1 : 0; }
int link_interp_blend(uint32_t previous, uint32_t current, double alpha, int change_adaptive)
{
    return present_interp_blend(previous, current, float(alpha), change_adaptive != 0) ? 1 : 0;
}

// Filled by position, so the order must match the fields of PassBlendLink. Several entries share
// one signature, and swapping two of those would still compile.
const PassBlendLink k_blend_link = {
    link_blend_on,       link_present_hold, link_flip_aware,  link_guest_rate, link_frames_captured,
    link_capture_size,   link_source_path,  link_presented_slot, link_schedule, link_origin,
    link_frequency,      link_host_frame,   link_blend_mode,  link_interp_blend,
};

} // namespace

void gl_present_blend_install() { pass_set_blend_link(&k_blend_link); }

void gl_present_blend_uninstall()
{
    // The link is removed only if it is still this one, so another link installed later is left
    // alone.
    if (gl_pass_blend_link() == &k_blend_link) pass_set_blend_link(nullptr);
}

// Reports the generation slots and counters; null outputs are skipped. A slot of -1 means none.
void present_interp_generation_diag(int32_t* chosen, int32_t* presented, uint64_t* used, uint64_t* dropped)
{
    if (chosen) *chosen = g_in.chosen_slot;
    if (presented) *presented = g_in.presented_slot;
    if (used) *used = g_in.slots_used;
    if (dropped) *dropped = g_in.slots_dropped;
}
