// Frame generation's cycle on the render thread: at every present record the planning that
// decides whether pictures can be generated between the previous guest picture and this one
// (keeping this one back when they can), and the present tick that draws and shows them at
// their times and the kept picture after the last one. The decisions themselves are the plain
// functions of glrt_framegen_plan.h; the counters, texts and pacing belong to present/framegen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "present/framegen.h"
#include "present/framegen_pace.h"
#include "render_gl/framegen_present.h"
#include "render_gl/framegen_reproject.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_record.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_plan.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_framegen_wide.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

// The kept picture of a reprojection cycle as a colour texture; two slots, used in turn, so
// that the previous kept picture is still there for the composite.
struct CaptureSlot {
    uint32_t texture, fbo;
    int32_t w, h;    // pixels
    int32_t list;    // the list slot whose picture it holds, -1 none
    int32_t scale;
};

struct CycleState {
    bool started;
    FramegenPresentMemory memory;
    FramegenSchedule schedule;
    int32_t held_op, present_op;    // opcodes of the kept present and of the one being handled
    uint64_t last_generated_present_ns;
    uint64_t blocked_ns;            // the emulation thread's waiting at the previous present
    double budget;                  // the generation budget of the cycle (s)
    bool history_invalid;           // the context was let go: the next present restarts the history
    CaptureSlot captures[2];
    int32_t capture_current;        // the slot written last
};
uint64_t g_presents_stale = 0;
CycleState g_cycle = {};

// The present kept back while a cycle runs: a copy of its whole record, overlays included, so
// that it is shown as it was recorded (and the generated pictures get its overlays too).
struct HeldPresent {
    uint8_t* bytes;
    uint32_t size, capacity;
};
HeldPresent g_held = {};

bool hold_payload(const uint8_t* payload, uint32_t size)
{
    if (size > g_held.capacity) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(g_held.bytes, size));
        if (!grown) return false;
        g_held.bytes = grown;
        g_held.capacity = size;
    }
    std::memcpy(g_held.bytes, payload, size);
    g_held.size = size;
    return true;
}

void forget_captures()
{
    for (CaptureSlot& c : g_cycle.captures) {
        if (c.fbo) glDeleteFramebuffers(1, &c.fbo);
        if (c.texture) glDeleteTextures(1, &c.texture);
        c = CaptureSlot{0, 0, 0, 0, -1, 0};
    }
}

void start_once()
{
    if (g_cycle.started) return;
    g_cycle = CycleState{};
    g_cycle.started = true;
    framegen_present_memory_reset(&g_cycle.memory);
    for (CaptureSlot& c : g_cycle.captures) c.list = -1;
}

void show(int32_t op, const uint8_t* payload, uint32_t size) { glrt_replay_present_oversize(op, payload, size); }

// Shows the kept guest picture and ends the cycle; "real" counts these pictures only.
void show_held()
{
    g_cycle.schedule.pending = 0;
    framegen_set_pending(0, -1, -1);
    show(g_cycle.held_op, g_held.bytes, g_held.size);
    framegen_counters().real.fetch_add(1, std::memory_order_relaxed);
}

// A generated picture goes out with the overlays of the kept present.
void show_generated()
{
    PresentRecordView v;
    if (!present_record_read(g_held.bytes, g_held.size, &v)) return;
    present_overlays_replay_begin(v.overlays);
    framegen_show_generated(g_cycle.held_op, v.args);
    present_overlays_replay_end();
}

// The present when nothing was scheduled; past_flip: the planning got past the new-picture
// bookkeeping, so the last planned count becomes 0. A stale present is dropped (the next one
// is not).
void present_now(const uint8_t* payload, uint32_t size, bool past_flip, bool stale)
{
    if (past_flip) framegen_counters().last_n.store(0, std::memory_order_relaxed);
    if (stale) {
        ++g_presents_stale;
        g_cycle.memory.last_present_skipped = 1;
        return;
    }
    g_cycle.memory.last_present_skipped = 0;
    show(g_cycle.present_op, payload, size);
}

int32_t visible_rows(const DisplayList* l, int32_t* first)
{
    *first = l->display[1] > 0 ? l->display[1] : 0;
    const int32_t end = l->display[1] + l->display[3] < 512 ? l->display[1] + l->display[3] : 512;
    return end > *first ? end - *first : 0;
}

void note_solve()
{
    const FramegenSolveResult& r = g_fg_solution.result;
    FramegenSolveSummary s{};
    s.prims = r.prims;
    s.views = r.views;
    s.pairs = r.view[0].pairs;
    s.inliers = r.view[0].inliers;
    s.place_camera = r.place_camera;
    s.place_object = r.place_object;
    s.place_neighbour = r.place_neighbour;
    s.place_unchanged = r.place_unchanged;
    s.clamped = r.clamped;
    s.guessed = r.guessed;
    s.verdict_ok = r.ok;
    // A view the solve left out has no rotation: it reports none.
    s.quat_w = r.view[0].ok ? r.view[0].rotation[0] : 1.0;
    for (int i = 0; i < 3; ++i) s.shift[i] = r.view[0].translation[i];
    framegen_note_solve(&s);
}

// (Re)makes a capture slot's texture and framebuffer for a picture of pw x ph pixels; false
// when the framebuffer is incomplete (the texture is then deleted).
bool make_capture(CaptureSlot& c, int32_t pw, int32_t ph)
{
    if (c.texture && c.fbo && c.w == pw && c.h == ph) return true;
    if (!c.texture) glGenTextures(1, &c.texture);
    if (!c.fbo) glGenFramebuffers(1, &c.fbo);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, c.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pw, ph, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("korvinale: GL FBO incomplete (0x%X)\n", unsigned(status));
        glDeleteTextures(1, &c.texture);
        c.texture = 0;
        c.w = c.h = 0;
        return false;
    }
    c.w = pw;
    c.h = ph;
    // The next generated pictures pay for the new texture: their times are not the usual ones.
    framegen_pace_skip(3);
    return true;
}

// The reprojection method keeps the presented picture in the other capture slot: the visible
// rows of the newer list's display, from the hr surface, or for a wide list its whole wide
// picture from its wide surface.
void capture_kept(int32_t index)
{
    if (index < 0 || index >= k_fg_lists || !g_gl.ready) return;
    const DisplayList* l = &g_fg.lists[index];
    const int32_t next = 1 - g_cycle.capture_current;
    CaptureSlot& c = g_cycle.captures[next];
    c.list = -1;
    const int32_t sc = g_gl.internal_scale;
    int32_t first = 0;
    const int32_t rows = visible_rows(l, &first);
    FramegenPictureSource src{};
    if (rows <= 0 || sc < 1 || !framegen_picture_source(l, &src) || src.w <= 0) return;
    if (!make_capture(c, src.w * sc, rows * sc)) return;
    gl_flush_batches(0, 0);
    // The kept picture must hold everything drawn into the surface so far, the side bands'
    // scissored clears included: Mesa's software rasteriser was seen copying before those had
    // landed, so the copy waits for the drawing to finish (once per planned cycle).
    glFinish();
    gl_blit_color_rect(src.fbo, c.fbo, src.x * sc, first * sc, 0, 0, c.w, c.h);
    c.scale = sc;
    c.list = index;
    g_cycle.capture_current = next;
}

// The rectangle records of a list relative to its display origin (the static parts of the
// identity buffer).
void list_rects(const DisplayList* l, std::vector<FramegenZRect>* out)
{
    out->clear();
    for (int32_t i = 0; i < l->count; ++i) {
        const FramegenEntry e = framegen_list_entry(l, i);
        if (e.opcode < k_op_draw_rect || e.opcode > k_op_draw_textured_rect_scaled || e.payload_bytes < 16) continue;
        int32_t r[4];
        std::memcpy(r, e.payload, sizeof r);
        out->push_back(FramegenZRect{float(r[0] - l->display[0]), float(r[1] - l->display[1]), float(r[2]),
                                     float(r[3])});
    }
}

FramegenZSource zsource(const DisplayList* l, const std::vector<FramegenZRect>& rects)
{
    // A wide list's records are placed in the 4:3 picture, which lies a margin into the wide one.
    const float x_offset = l->wide ? float(l->wide_margin) : 0.0f;
    return FramegenZSource{l->prims.records, l->prims.count, rects.data(), uint32_t(rects.size()), l->valid, x_offset};
}

// The reprojection passes of one generated picture into the target framebuffer, which holds
// the picture at the source's place (see framegen_picture_source) with its rows from `first`;
// counts reprojected or reproject_fallback. On a fallback the target keeps the source picture
// it was seeded with. False when the programs could not be built: the method is redraw from
// then on, and the recording restarted, so the cycle's lists are no longer valid.
bool reproject(const DisplayList* source, const DisplayList* other, float phase, uint32_t target, int32_t first,
               int32_t rows)
{
    FramegenCounters& c = framegen_counters();
    if (!framegen_reproject_build_programs()) {
        // No reprojection on this GL: redraw from now on.
        c.reproject_fallback.fetch_add(1, std::memory_order_relaxed);
        frame_generation_method(0);
        return false;
    }
    static std::vector<FramegenZRect> source_rects, other_rects;
    static std::vector<VertexPlacement> unplaced;
    static std::vector<uint8_t> moves;
    static FramegenSolveResult no_solution;
    list_rects(source, &source_rects);
    if (other) list_rects(other, &other_rects);
    const uint32_t n = source->prims.count;
    const bool covered = framegen_solution_covers(source);
    FramegenReprojectInputs in{};
    in.source = zsource(source, source_rects);
    in.other = other ? zsource(other, other_rects) : FramegenZSource{};
    if (covered) {
        in.result = &g_fg_solution.result;
        in.placements = g_fg_solution.placements;
        moves.assign(n, 0);
        for (uint32_t i = 0; i < n; ++i)
            moves[i] = framegen_prim_moves_independently(source->prims.records, n, in.result, in.placements, i);
        in.moves = moves.data();
    } else {
        // Forced planning without a solution: nothing is placed by a camera, the picture stays.
        no_solution = FramegenSolveResult{};
        unplaced.assign(size_t(n) * 3 + 3, VertexPlacement{k_place_unchanged, -1, 0, 0.0f, 0.0f, 0.0f});
        in.result = &no_solution;
        in.placements = unplaced.data();
    }
    in.mask = framegen_moved_mask(source);
    for (int i = 0; i < 2; ++i) {
        const CaptureSlot& k = g_cycle.captures[i];
        in.kept[i] = FramegenKeptFrame{k.list, k.texture, k.w, k.h, k.scale};
    }
    in.source_slot = int32_t(source - g_fg.lists);
    in.other_slot = other ? int32_t(other - g_fg.lists) : -1;
    in.flips = c.flips.load(std::memory_order_relaxed);
    FramegenReprojectTimes times{};
    FramegenPictureSource place{};
    const bool placed = framegen_picture_source(source, &place) && target != 0;
    const int32_t x_offset = source->wide ? source->wide_margin : 0;
    const bool ok = placed && framegen_reproject(&in, phase, target, x_offset, place.x, first, place.w, rows,
                                                 g_gl.internal_scale, &times);
    if (times.recreated) framegen_pace_skip(3);
    if (!ok) {
        c.reproject_fallback.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    c.reprojected.fetch_add(1, std::memory_order_relaxed);
    if (times.rebuilt) {
        c.rp_zn.store(times.zn, std::memory_order_relaxed);
        c.rp_ms[1].store(times.identity_ms);
    }
    c.rp_ms[2].store(times.warp_ms);
    return true;
}

// A wide list's reprojection: the whole wide picture is warped into the wide target (seeded with
// the newer wide picture), and its centre becomes the 4:3 target's picture (the back end's
// surface while the list is replayed), so that the centre the wide target takes back from the
// 4:3 picture after the replay is the warped one.
bool reproject_wide(const DisplayList* source, const DisplayList* other, float phase, uint32_t target, int32_t first,
                    int32_t rows)
{
    if (!reproject(source, other, phase, target, first, rows)) return false;
    const int32_t sc = g_gl.internal_scale, m = source->wide_margin;
    if (target == 0 || source->display[2] != g_wide.width - 2 * m || source->display[2] <= 0) return true;
    gl_blit_color_rect(target, g_gl.hr_fbo, m * sc, first * sc, source->display[0] * sc, first * sc,
                       source->display[2] * sc, rows * sc);
    return true;
}

enum Generated { k_gen_none, k_gen_made, k_gen_end };

// Draws the picture at `phase` between the cycle's lists into the generation target: made, none
// when nothing could be drawn, end when the cycle cannot go on (its lists were let go).
Generated generate(double phase)
{
    const FramegenSchedule& s = g_cycle.schedule;
    // With high-resolution windows the hr surface holds the picture at 1x only: nothing to draw.
    if (s.older < 0 || s.newer < 0 || g_gl.hires_window_mode) return k_gen_none;
    const DisplayList* older = &g_fg.lists[s.older];
    const DisplayList* newer = &g_fg.lists[s.newer];
    if (!older->valid || !newer->valid || !framegen_wide_ready(newer)) return k_gen_none;
    gl_flush_batches(0, 0);
    gl_upload_dirty_vram();
    gl_flush_window_queue();
    if (!glrt_ensure_frame_targets(newer->wide)) return k_gen_none;
    const DisplayList* drawn = s.base_is_older ? older : newer;
    const float p = float(s.base_is_older ? 1.0 - phase : phase);
    int32_t first = 0, newer_first = 0;
    const int32_t rows = visible_rows(drawn, &first);
    if (rows <= 0 || rows != visible_rows(newer, &newer_first) || drawn->display[0] != newer->display[0] ||
        drawn->display[2] != newer->display[2]) {
        return k_gen_none;
    }
    int32_t saved[k_fg_state_words];
    glrt_framegen_capture_state(saved);
    const GLuint saved_wide = g_wide.selected;
    // The newer picture underneath: what the moved primitives do not cover stays as it was.
    const int32_t sc = g_gl.internal_scale;
    FramegenTargets& t = g_fg_targets;
    gl_blit_color_rect(g_gl.hr_fbo, t.fbo, newer->display[0] * sc, newer_first * sc, newer->display[0] * sc,
                       first * sc, newer->display[2] * sc, rows * sc);
    // Reprojection warps the kept picture first; the replay then draws only the moved objects.
    const bool warp = framegen_method_is_reprojection();
    const DisplayList* other = drawn == older ? newer : older;
    if (warp && !drawn->wide && !reproject(drawn, other, float(phase), t.fbo, first, rows)) {
        framegen_restore_state(saved, saved_wide);
        return k_gen_end;
    }
    // The back end draws into the generation target while the list is replayed.
    std::swap(g_gl.hr_fbo, t.fbo);
    std::swap(g_gl.hr_texture, t.texture);
    std::swap(g_gl.hr_depth_stencil, t.depth_stencil);
    const FramegenWideSwap wide = framegen_wide_begin(drawn, first, rows);
    const bool replay = !(warp && drawn->wide) || reproject_wide(drawn, other, float(phase), wide.target, first, rows);
    if (replay) framegen_replay_list(drawn, other, p, wide.target, drawn->wide);
    gl_flush_batches(0, 0);
    framegen_wide_end(&wide, drawn->display[0]);
    std::swap(g_gl.hr_fbo, t.fbo);
    std::swap(g_gl.hr_texture, t.texture);
    std::swap(g_gl.hr_depth_stencil, t.depth_stencil);
    framegen_restore_state(saved, saved_wide);
    if (!replay) return k_gen_end;
    framegen_fill_generated_edges(drawn, newer);
    return k_gen_made;
}

} // namespace

void glrt_framegen_cycle_reset()
{
    if (g_cycle.started) forget_captures();
    g_cycle.started = false;
    start_once();
}

void glrt_framegen_end_cycle()
{
    if (!glrt_framegen_on()) {
        if (g_cycle.schedule.pending) show_held();
        return;
    }
    if (g_cycle.schedule.pending) {
        if (framegen_schedule_left(&g_cycle.schedule))
            framegen_counters().flushed.fetch_add(1, std::memory_order_relaxed);
        show_held();
    }
    // Another thread draws with the context now: the lists cannot be trusted.
    g_cycle.history_invalid = true;
}

uint64_t glrt_presents_stale() { return g_presents_stale; }

void glrt_framegen_release_reprojection()
{
    framegen_reproject_release();
    forget_captures();
}

void glrt_framegen_kept(int32_t* list, uint32_t* texture, int32_t* w, int32_t* h)
{
    const CaptureSlot& k = g_cycle.captures[g_cycle.capture_current];
    *list = k.list;
    *texture = k.texture;
    *w = k.w;
    *h = k.h;
}

void glrt_present_record_plain(int32_t opcode, const uint8_t* payload, uint32_t size)
{
    PresentRecordView v;
    if (!present_record_read(payload, size, &v) || framegen_present_words(opcode) == 0 ||
        v.count < framegen_present_words(opcode))
        return;
    start_once();
    g_cycle.present_op = opcode;
    const bool stale = framegen_present_stale(glrt_frames_in_flight(), g_cycle.memory.last_present_skipped);
    present_now(payload, size, false, stale);
}

void glrt_framegen_present_record(int32_t opcode, const uint8_t* payload, uint32_t size)
{
    PresentRecordView v;
    if (!present_record_read(payload, size, &v) || framegen_present_words(opcode) == 0 ||
        v.count < framegen_present_words(opcode))
        return;
    const int32_t* a = v.args;
    const int32_t words = v.count;
    start_once();
    g_cycle.present_op = opcode;
    FramegenCounters& c = framegen_counters();
    CycleState& g = g_cycle;
    const bool stale = framegen_present_stale(glrt_frames_in_flight(), g.memory.last_present_skipped);
    const uint64_t t0 = monotonic_ns();
    const double now_s = double(t0) * 1e-9;
    int32_t key[4];
    framegen_present_key(uint16_t(opcode), a, g_wide.width, g_wide.margin, key);
    if (g.history_invalid) {
        g.history_invalid = false;
        framegen_lists_invalidate();
        g.memory.last_present_recorded = 0;
    }

    // The same buffer again: consumed while a cycle runs (its picture is the kept one), else
    // presented as it is.
    const FramegenPresentKind kind = framegen_present_repeat(&g.memory, key, g.schedule.pending != 0);
    if (kind != k_fg_present_flip) {
        c.dups.fetch_add(1, std::memory_order_relaxed);
        if (kind == k_fg_present_dup_consumed) {
            g.memory.last_present_skipped = 0;
            return;
        }
        present_now(payload, size, false, stale);
        return;
    }
    // A new guest picture ends a running cycle: its kept picture goes out first.
    if (g.schedule.pending) {
        if (framegen_schedule_left(&g.schedule)) c.flushed.fetch_add(1, std::memory_order_relaxed);
        show_held();
    }
    c.flips.fetch_add(1, std::memory_order_relaxed);
    c.flip_vblanks.store(g.memory.flip_vblanks);

    // The list drawn into this buffer closes and becomes the newer list.
    glrt_framegen_present_op(opcode, a, words);
    const int32_t older = g_fg.older, newer = g_fg.newer;
    const DisplayList* older_list = older >= 0 ? &g_fg.lists[older] : nullptr;
    const DisplayList* newer_list = newer >= 0 ? &g_fg.lists[newer] : nullptr;
    const bool other_buffer = framegen_newer_is_other_buffer(newer_list, key);

    // Pacing reports since the previous present.
    const bool reprojection = framegen_method_is_reprojection();
    const bool live = framegen_tick_live(g.last_generated_present_ns, t0);
    const int32_t last_n = c.last_n.load(std::memory_order_relaxed);
    switch (framegen_late_decision(framegen_take_guest_late(), live, reprojection, c.gen_cpu_ms.load())) {
    case k_fg_pace_skip: framegen_pace_trip(now_s, k_fg_skip_guest_late, last_n); break;
    case k_fg_pace_ignored: c.ignored_late.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
    }
    framegen_take_hold_reason();
    RenderThreadStats rt;
    glrt_stats_snapshot(&rt);
    const uint64_t blocked = rt.backpressure_ns + rt.ring_full_ns;
    const double blocked_s = blocked >= g.blocked_ns ? double(blocked - g.blocked_ns) * 1e-9 : 0.0;
    g.blocked_ns = blocked;
    const double guest_hz = framegen_guest_hz();
    switch (framegen_pressure_decision(blocked_s, g.memory.flip_vblanks, guest_hz, live)) {
    case k_fg_pace_skip: framegen_pace_trip(now_s, k_fg_skip_queue_backed_up, last_n); break;
    case k_fg_pace_ignored: c.ignored_bp.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
    }
    if (live && stale) framegen_pace_behind(now_s, last_n);

    // How much time the guest picture covers and how much of it generation may take.
    const double refresh_hz = framegen_refresh_hz();
    const double interval = framegen_plan_interval(g.memory.flip_vblanks, guest_hz);
    const int32_t slots = framegen_refresh_slots(interval, refresh_hz);
    c.slots.store(slots, std::memory_order_relaxed);
    const double swap_s = framegen_swap_seconds();
    const double real_cost = g.memory.flip_vblanks * c.real_cpu_s.load() + swap_s;
    const double budget = framegen_plan_budget(interval, g.memory.flip_vblanks, c.real_cpu_s.load(), swap_s);
    // The generated pictures whose GPU time is known by now, oldest first.
    for (uint64_t gpu_ns = 0, cpu_ns = 0; glrt_gen_timer_read(&gpu_ns, &cpu_ns);)
        if (cpu_ns > 0) framegen_pace_generated_cost(double(cpu_ns) * 1e-9, double(gpu_ns) * 1e-9, budget);

    char why[k_fg_why_bytes];
    if (other_buffer)
        std::snprintf(why, sizeof why, "%s", k_fg_noplan_other_buffer);
    else
        framegen_lists_comparable(older_list, newer_list, why, sizeof why);
    framegen_set_text(k_framegen_text_noplan, why);
    if (why[0] || (!g_gl.hires_window_mode && !glrt_ensure_frame_targets(newer_list->wide))) {
        present_now(payload, size, true, stale);
        return;
    }

    const bool forced = framegen_forced();
    int32_t planned = 0;
    if (forced) {
        planned = framegen_forced_count(slots);
    } else {
        const bool held = framegen_hold_active(t0);
        const bool refused = !framegen_pace_breaker_closed(now_s);
        if (!held && !stale && !refused) {
            const double estimate = framegen_pace_estimate(now_s, budget);
            const double gen_cost = estimate > 0.0 ? estimate + swap_s : 0.0;
            planned = framegen_pick_count(interval, framegen_locked_rate(interval, refresh_hz), real_cost, gen_cost,
                                          0.85, framegen_pace_ceiling(now_s));
            if (planned < 0) planned = 0;
        }
        if (planned == 0) {
            c.last_n.store(0, std::memory_order_relaxed);
            framegen_count_not_planned(FramegenNotPlanned(framegen_not_planned_reason(refused, stale, held)));
            present_now(payload, size, true, stale);
            return;
        }
    }
    c.last_n.store(planned, std::memory_order_relaxed);

    const uint64_t solve_start = platform_time_ns();
    const FramegenPlanSolve solve = framegen_plan_solve(older, newer, reprojection, planned, forced);
    c.match_ms.store(double(platform_time_ns() - solve_start) * 1e-6);
    if (solve.out_of_memory) {
        present_now(payload, size, false, stale);
        return;
    }
    if (solve.solved || g_fg_solution.result.views) note_solve();
    if (!solve.accepted) {
        c.rejected.fetch_add(1, std::memory_order_relaxed);
        framegen_set_text(k_framegen_text_reject, solve.reason ? solve.reason : "");
        present_now(payload, size, true, stale);
        return;
    }

    // Reprojection warps the newer picture; the small 2D elements that moved since the older one
    // are redrawn by the replay instead.
    if (reprojection) {
        framegen_moved_mask_make(newer_list, older_list);
        capture_kept(newer);
    }

    // The cycle: this picture waits until the generated ones were shown.
    if (!hold_payload(payload, size)) {
        present_now(payload, size, false, stale);
        return;
    }
    g.held_op = opcode;
    g.budget = budget;
    const double step = framegen_gen_interval(interval, refresh_hz, planned);
    framegen_schedule_start(&g.schedule, older, newer, solve.base_is_older, planned, t0, uint64_t(interval * 1e9),
                            uint64_t(step * 1e9), glrt_producer_waits());
    framegen_set_pending(1, older, newer);
    g.memory.last_present_skipped = 0;
    const uint64_t next = glrt_present_tick(nullptr, monotonic_ns());
    if (next) glrt_set_tick_deadline(next);
}

uint64_t glrt_present_tick(void*, uint64_t now_ns)
{
    CycleState& g = g_cycle;
    FramegenSchedule& s = g.schedule;
    if (!s.pending) return 0;
    FramegenCounters& c = framegen_counters();
    const uint64_t waits = glrt_producer_waits();
    const int64_t queued = glrt_frames_in_flight();
    // The emulation thread comes first: a queued frame, or a wait since planning, ends the cycle.
    if (!framegen_forced() && (queued >= 1 || waits != s.producer_waits)) {
        if (waits == s.producer_waits && queued >= 2 && framegen_tick_live(g.last_generated_present_ns, now_ns))
            framegen_pace_behind(double(now_ns) * 1e-9, s.planned);
        if (framegen_schedule_left(&s)) {
            (waits == s.producer_waits ? c.end_ahead : c.end_bp).fetch_add(1, std::memory_order_relaxed);
            c.flushed.fetch_add(1, std::memory_order_relaxed);
        }
        s.producer_waits = waits;
        show_held();
        return 0;
    }
    if (now_ns < s.next_present_ns) return s.next_present_ns;
    if (s.next_index > s.planned) {
        show_held();
        return 0;
    }
    const uint64_t elapsed = now_ns > s.base_ns ? now_ns - s.base_ns : 0;
    const double phase = framegen_phase_at(elapsed, s.step_ns, s.interval_ns);
    if (!(phase > 0.0)) {
        c.flushed.fetch_add(1, std::memory_order_relaxed);
        c.end_phase.fetch_add(1, std::memory_order_relaxed);
        show_held();
        return 0;
    }
    // The generated picture is not the real frame's work: the frame timer stands still, and the
    // picture gets a GPU query of its own (its result is read at a later planning).
    glrt_timer_pause();
    const bool gpu_timed = glrt_gen_timer_begin();
    const uint64_t start = platform_time_ns();
    const Generated gen = generate(phase);
    const bool made = gen == k_gen_made;
    if (made) show_generated();
    const uint64_t cpu_ns = platform_time_ns() - start;
    if (gpu_timed) glrt_gen_timer_end(made ? cpu_ns : 0);  // 0: nothing was made, no sample
    if (made) {
        present_swap();
        c.generated.fetch_add(1, std::memory_order_relaxed);
        g.last_generated_present_ns = now_ns;
        c.gen_cpu_ms.store(double(cpu_ns) * 1e-6);
        if (!gpu_timed) framegen_pace_generated_cost(double(cpu_ns) * 1e-9, 0.0, g.budget);
    }
    glrt_timer_resume();
    if (gen == k_gen_end) {
        // The method fell back to redraw and the recording restarted: the kept picture goes out.
        c.flushed.fetch_add(1, std::memory_order_relaxed);
        show_held();
        return 0;
    }
    s.next_index += 1;
    s.next_present_ns = framegen_next_deadline(s.next_present_ns, now_ns, s.step_ns);
    return s.next_present_ns;
}
