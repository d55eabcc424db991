// Frame-generation planning at a present record (see glrt_framegen_plan.h).
#include "render_gl/glrt_framegen_plan.h"

#include <cstdio>
#include <cstring>

#include "present/framegen_place.h"
#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_ring.h"

// Works out what a guest present does to frame generation: which picture it shows, how much time
// is left, whether two lists compare, and the camera between them. Most functions here depend on
// their arguments alone, so their order is up to the caller. The flip_vblanks that
// framegen_present_repeat stores is the figure that the interval, budget and pressure functions
// scale by. framegen_plan_solve differs: it reads the slots of g_fg.lists and leaves its answer in
// g_fg_solution, so a new solve overwrites the last one. The replay draws from that shared
// solution.
const char k_fg_noplan_other_buffer[] = "newer list is another buffer";
const char k_fg_skip_guest_late[] = "guest late";
const char k_fg_skip_queue_backed_up[] = "queue backed up";
const char k_fg_reject_through_geometry[] = "camera passes through geometry";

namespace {

constexpr double k_default_guest_hz = 59.94;
constexpr double k_budget_share = 0.85;
constexpr uint64_t k_live_ns = 500000000;
constexpr double k_cheap_reprojection_ms = 3.0;
constexpr double k_pressure_share = 0.25;
constexpr float k_reprojection_inlier_ratio = 0.3f;

// A null buffer or a zero size drops the text, so a caller can ask for the verdict alone; longer
// text is cut and still terminated.
void set_why(char* why, size_t size, const char* text)
{
    if (why && size > 0) std::snprintf(why, size, "%s", text);
}

// The view with the most keyed vertices (the first of equals); -1 when there is none.
int32_t best_view(const FramegenSolveResult& r)
{
    int32_t best = -1;
    const uint32_t views = r.views < uint32_t(k_framegen_max_views) ? r.views : uint32_t(k_framegen_max_views);
    for (uint32_t v = 0; v < views; ++v)
        if (best < 0 || r.view[v].vertices > r.view[best].vertices) best = int32_t(v);
    return best;
}

bool solve(const DisplayList& first, const DisplayList& second, const FramegenSolveParams& params)
{
    return framegen_solve_camera(first.prims.records, first.prims.count, second.prims.records, second.prims.count,
                                 &params, &g_fg_solution.result, g_fg_solution.placements);
}

// A wide picture's views that span the whole display reach into the margins on both sides.
void widen_views(const DisplayList& base)
{
    FramegenSolveResult& r = g_fg_solution.result;
    const float last = float(base.display[2] - 1), margin = float(base.wide_margin);
    const uint32_t views = r.views < uint32_t(k_framegen_max_views) ? r.views : uint32_t(k_framegen_max_views);
    for (uint32_t v = 0; v < views; ++v) {
        float* rect = r.view[v].rect;
        // With a 320 wide display, last is 319. A view from 0 to 319 and a margin of 53 becomes
        // -53 to 372, while a view from 0 to 159 keeps its edges, since it does not reach both
        // sides.
        if (rect[0] <= 0.0f && rect[2] >= last) {
            rect[0] -= margin;
            rect[2] += margin;
        }
    }
}

} // namespace

void framegen_present_memory_reset(FramegenPresentMemory* m)
{
    *m = FramegenPresentMemory{};
    m->flip_vblanks = 1;
}

bool framegen_present_stale(int64_t frames_in_flight, int32_t last_present_skipped)
{
    // With the render thread constantly two frames behind, presents alternate: one dropped, one
    // shown, one dropped.
    return frames_in_flight >= 2 && last_present_skipped == 0;
}

void framegen_present_key(uint16_t opcode, const int32_t* args, int32_t wide_width, int32_t wide_margin,
                          int32_t key[4])
{
    key[0] = args[0];
    key[1] = args[1];
    if (opcode == k_op_present_oversize_wide) {
        // A wide width of 426 with margins of 53 gives 426 - 106 = 320.
        const int32_t inner = wide_width - 2 * wide_margin;
        key[2] = inner > 0 ? inner : 320;
        key[3] = args[2];
        return;
    }
    key[2] = args[2];
    key[3] = args[3];
}

FramegenPresentKind framegen_present_repeat(FramegenPresentMemory* m, const int32_t key[4], bool pending)
{
    // Counted before the comparison, so a flip includes itself: after a flip, two repeats and then
    // a new buffer make 3, and flip_vblanks becomes 3.
    m->present_repeats += 1;
    // Only the origin identifies a buffer; the size in key[2] and key[3] plays no part.
    if (m->last_present_recorded && key[0] == m->last_present_x && key[1] == m->last_present_y)
        return pending ? k_fg_present_dup_consumed : k_fg_present_dup_shown;
    const int32_t repeats = m->present_repeats < 4 ? m->present_repeats : 4;
    m->flip_vblanks = m->last_present_recorded ? repeats : 1;
    m->present_repeats = 0;
    m->last_present_recorded = 1;
    m->last_present_x = key[0];
    m->last_present_y = key[1];
    return k_fg_present_flip;
}

bool framegen_newer_is_other_buffer(const DisplayList* newer, const int32_t key[4])
{
    // A null or invalid list is not reported here; framegen_lists_comparable refuses it with a
    // text of its own.
    return newer && newer->valid && (newer->display[0] != key[0] || newer->display[1] != key[1]);
}

bool framegen_tick_live(uint64_t last_generated_present_ns, uint64_t now_ns)
{
    // Zero stands for no generated picture yet, and a time later than now_ns counts as not live.
    return last_generated_present_ns != 0 && now_ns >= last_generated_present_ns &&
           now_ns - last_generated_present_ns < k_live_ns;
}

FramegenPaceDecision framegen_late_decision(bool late, bool live, bool reprojection, double last_gen_cpu_ms)
{
    if (!late) return k_fg_pace_none;
    // While live, a late report with reprojection at 2.9 ms is ignored and at 3.0 ms is a skip;
    // the redraw method skips at either cost.
    if (live && !(reprojection && last_gen_cpu_ms < k_cheap_reprojection_ms)) return k_fg_pace_skip;
    return k_fg_pace_ignored;
}

FramegenPaceDecision framegen_pressure_decision(double blocked_s, int32_t flip_vblanks, double guest_hz, bool live)
{
    // At 60 Hz with two guest frames per picture the limit is 2 * 0.25 / 60, about 8.3 ms of
    // waiting.
    if (blocked_s > double(flip_vblanks) * k_pressure_share / framegen_plan_rate(guest_hz))
        return live ? k_fg_pace_skip : k_fg_pace_ignored;
    return blocked_s > 0.0 ? k_fg_pace_ignored : k_fg_pace_none;
}

// The result is used as a divisor, so zero, negative and NaN rates must all end in the default;
// NaN does because the comparison is false.
double framegen_plan_rate(double guest_hz) { return guest_hz > 1.0 ? guest_hz : k_default_guest_hz; }

double framegen_plan_interval(int32_t flip_vblanks, double guest_hz)
{
    return double(flip_vblanks) / framegen_plan_rate(guest_hz);
}

double framegen_plan_budget(double interval, int32_t flip_vblanks, double smoothed_cpu_s, double swap_s)
{
    // Two frames at 60 Hz last 33.3 ms. With 4 ms of CPU time per frame and a 1 ms swap this
    // leaves 28.3 - 9 - 1 = 18.3 ms. The result is not clamped and goes negative when there is no
    // room.
    return k_budget_share * interval - (double(flip_vblanks) * smoothed_cpu_s + swap_s) - swap_s;
}

bool framegen_lists_comparable(const DisplayList* older, const DisplayList* newer, char* why, size_t why_size)
{
    if (!older || !older->valid) {
        set_why(why, why_size, "older list invalid");
        return false;
    }
    if (!newer || !newer->valid) {
        set_why(why, why_size, "newer list invalid");
        return false;
    }
    const int32_t* a = older->display;
    const int32_t* b = newer->display;
    // Only width and height must agree. The origins may differ, as they do when a guest alternates
    // between two buffers; they are printed for information.
    if (a[2] != b[2] || a[3] != b[3]) {
        if (why && why_size > 0)
            std::snprintf(why, why_size, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", a[2], a[3], a[0], a[1],
                          b[2], b[3], b[0], b[1]);
        return false;
    }
    if (older->wide_width != newer->wide_width) {
        set_why(why, why_size, "wide width changed");
        return false;
    }
    if (older->scale <= 0) {
        set_why(why, why_size, "no scale");
        return false;
    }
    // Clears the text so that an earlier refusal does not linger in the caller's buffer.
    set_why(why, why_size, "");
    return true;
}

// Four refreshes give 3 pictures; two or fewer give 1, so the count is never below one.
int32_t framegen_forced_count(int32_t refreshes) { return (refreshes > 2 ? refreshes : 2) - 1; }

int32_t framegen_not_planned_reason(bool backoff_refused, bool stale, bool held)
{
    if (backoff_refused) return 0;
    if (stale) return 1;
    if (held) return 2;
    return 3;
}

FramegenPlanSolve framegen_plan_solve(int32_t older, int32_t newer, bool reprojection, int32_t planned, bool forced)
{
    FramegenPlanSolve out{};
    out.base = -1;
    if (older < 0 || older >= k_fg_lists || newer < 0 || newer >= k_fg_lists) {
        out.reason = k_framegen_no_projections;
        out.accepted = forced;
        return out;
    }
    const DisplayList& o = g_fg.lists[older];
    const DisplayList& n = g_fg.lists[newer];
    const uint32_t larger = o.prims.count > n.prims.count ? o.prims.count : n.prims.count;
    // Either list can become the base, and placements are walked by the base's primitives, so the
    // room must fit the larger one.
    if (!framegen_solution_reserve(larger)) {
        out.out_of_memory = 1;
        return out;
    }
    FramegenSolveParams params;
    framegen_solve_params_default(&params);
    params.accept_partial = params.exclude_small_views = reprojection ? 1 : 0;
    FramegenSolveResult& r = g_fg_solution.result;
    bool ok;
    if (reprojection) {
        params.min_inlier_ratio = k_reprojection_inlier_ratio;
        ok = solve(o, n, params);
        out.base = newer;
    } else {
        ok = solve(n, o, params);
        const int32_t best = ok ? best_view(r) : -1;
        // The base is the second list handed to solve in both directions, which keeps the
        // placements matched to the primitives that get redrawn.
        if (best >= 0 && r.view[best].translation[2] > 0.0) {
            out.base = older;
            out.base_is_older = 1;
        } else {
            // Overwrites the result and placements of the first attempt; r refers to the shared
            // result and now shows this solve.
            ok = solve(o, n, params);
            out.base = newer;
        }
    }
    const DisplayList& base = g_fg.lists[out.base];
    framegen_solution_bind(out.base);
    // Must come before the placement below, which is given these view rectangles.
    if (ok && base.wide) widen_views(base);
    if (ok) {
        if (!framegen_solution_reserve_motion(base.prims.count)) {
            framegen_solution_forget();
            out.out_of_memory = 1;
            return out;
        }
        // Three planned pictures give 0.25. A negative count is taken as 0, which keeps the
        // divisor at one or more.
        const float phase = 1.0f / float((planned > 0 ? planned : 0) + 1);
        framegen_place_vertices(base.prims.records, base.prims.count, &r, g_fg_solution.placements, phase,
                                g_fg_solution.motion_x, g_fg_solution.motion_y, nullptr);
        if (r.clamped > 0) {
            ok = false;
            out.reason = k_fg_reject_through_geometry;
        }
    } else {
        out.reason = r.reason;
    }
    out.solved = ok;
    out.accepted = ok || forced;
    return out;
}

void framegen_schedule_start(FramegenSchedule* s, int32_t older, int32_t newer, int32_t base_is_older,
                             int32_t planned, uint64_t base_ns, uint64_t interval_ns, uint64_t step_ns,
                             uint64_t producer_waits)
{
    s->older = older;
    s->newer = newer;
    s->base_is_older = base_is_older;
    s->planned = planned;
    s->next_index = 1;
    s->base_ns = base_ns;
    s->interval_ns = interval_ns;
    s->step_ns = step_ns;
    // With a base of 1000 and a step of 8, a next present at 1005 stays, while 1008 or 990 is
    // moved to 1000.
    const bool within_step = s->next_present_ns >= base_ns && s->next_present_ns - base_ns < step_ns;
    if (!within_step) s->next_present_ns = base_ns;
    s->producer_waits = producer_waits;
    s->pending = 1;
}

// With three planned, indices 1 to 3 are still to show and 4 ends the cycle.
bool framegen_schedule_left(const FramegenSchedule* s) { return s->pending && s->next_index <= s->planned; }
