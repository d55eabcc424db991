// Frame generation's switches, rates, hold requests, counters and pacing instances (see
// framegen.h). The pure rules live in framegen_pace.cpp; the statistics text in
// framegen_stats.cpp.
#include "present/framegen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/env.h"
#include "present/framegen_internal.h"
#include "present/framegen_pace.h"
#include "present/present_gl_links.h"

namespace {

constexpr double k_default_guest_hz = 59.94;
constexpr double k_hold_default_s = 0.1;
constexpr double k_hold_reprojection_max_s = 0.05;
// Handed to gen_estimator_init by ensure_estimator, in seconds.
constexpr double k_estimator_hold_s = 2.0;
constexpr double k_estimator_max_hold_s = 16.0;

// Switches and rates: written by the emulation thread, read everywhere.
std::atomic<uint32_t> g_enabled{0};
std::atomic<bool> g_forced{false};
std::atomic<int32_t> g_method{0};
std::atomic<double> g_refresh_hz{0.0};
std::atomic<double> g_guest_hz{0.0};

// Hold request: the until-time only grows; the reason waits for the planner.
std::atomic<uint64_t> g_hold_until_ns{0};
std::atomic<const char*> g_hold_reason{nullptr};

// "guest late" raised at a frame boundary, taken by the planner.
std::atomic<bool> g_guest_late{false};
FramegenLateDetector g_late{};  // emulation thread

FramegenGlHooks g_hooks{};
FramegenCounters g_counters;
FramegenPublished g_pub;

// The pacing instances: render thread only. Their gauges are copied into g_pub after each change.
FramegenBreaker g_breaker{k_framegen_never, 0.0, k_framegen_never, 0.0, 0.0, 0.0, 0, -1, {}};
GenTimeEstimator g_estimator{};
FramegenCeiling g_frame_ceiling{};

void publish_breaker()
{
    g_pub.breaker_until.store(g_breaker.until, std::memory_order_relaxed);
    g_pub.trips.store(g_breaker.trips, std::memory_order_relaxed);
    framegen_text_store(&g_pub.last_trip, g_breaker.last_reason);
}

void publish_estimator()
{
    // framegen_real_budget_factor reads this copy, as g_estimator itself belongs to the render
    // thread.
    g_pub.gen_average_s.store(g_estimator.average, std::memory_order_relaxed);
    g_pub.gen_samples.store(g_estimator.samples, std::memory_order_relaxed);
    g_pub.gen_cold.store(g_estimator.cold, std::memory_order_relaxed);
    g_pub.gen_probes.store(g_estimator.probes, std::memory_order_relaxed);
}

void ensure_ceiling()
{
    if (!g_frame_ceiling.initialised) framegen_ceiling_init(&g_frame_ceiling);
}

void ensure_estimator()
{
    if (!g_estimator.initialised) gen_estimator_init(&g_estimator, k_estimator_hold_s, k_estimator_max_hold_s);
    // Refreshed on every call, not just at initialisation, because the emulation thread can change
    // the method between two calls.
    g_estimator.clamp = g_method.load(std::memory_order_relaxed) == 1;
}

bool env_forced()
{
    const char* v = platform_env_get("PSX_FRAME_GEN_FORCE");
    return v && v[0] == '1';
}

void call(void (*fn)())
{
    if (fn) fn();
}

}  // namespace

FramegenPublished& framegen_published() { return g_pub; }

// ---- text publication ----

void framegen_text_store(FramegenText* t, const char* text)
{
    const char* s = text ? text : "";
    // The odd and even scheme relies on one writer at a time per text: a second writer overlapping
    // the first would make the count even while characters are still changing.
    t->seq.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
    size_t i = 0;
    // Stops one short of the buffer so that the terminator fits; a longer text is cut.
    for (; i + 1 < k_framegen_text_bytes && s[i]; ++i) t->chars[i].store(s[i], std::memory_order_relaxed);
    t->chars[i].store('\0', std::memory_order_relaxed);
    // The release order makes the characters visible to a reader before the even count that
    // declares them complete.
    t->seq.fetch_add(1, std::memory_order_release);
}

int framegen_text_load(const FramegenText* t, char* out, int size)
{
    // With no room even for a terminator, out is left untouched.
    if (size <= 0) return 0;
    int n = 0;
    // A writer that never stops would keep the reader here: after a few tries a mixed text is
    // taken (the statistics may mix values of two cycles anyway).
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint32_t before = t->seq.load(std::memory_order_acquire);
        n = 0;
        // Acquire loads: the check of the sequence below cannot move before them.
        for (; n + 1 < size && size_t(n) + 1 < k_framegen_text_bytes; ++n) {
            const char c = t->chars[n].load(std::memory_order_acquire);
            if (!c) break;
            out[n] = c;
        }
        // A copy counts only if the sequence was even before it and has not moved since. Starting
        // at 4 and finding 5 or 6 afterwards means a write overlapped, so the copy is made again
        // from the first character.
        if (!(before & 1u) && t->seq.load(std::memory_order_relaxed) == before) break;
    }
    out[n] = '\0';
    return n;
}

// ---- switches and rates ----

void framegen_set_gl_hooks(const FramegenGlHooks* hooks) { g_hooks = hooks ? *hooks : FramegenGlHooks{}; }
// Points at the live table, so a later framegen_set_gl_hooks changes what an earlier caller sees
// through it.
const FramegenGlHooks* framegen_gl_hooks() { return &g_hooks; }

void frame_generation(int32_t on)
{
    // Must come first, because the hooks below do GL work on the calling thread.
    present_gl_links.acquire_context("frame_generation");
    g_enabled.store(on ? 1u : 0u);
    g_forced.store(env_forced());
    // Targets are released only when switching off with an active pipeline, while the recording is
    // reset in both directions so that frames from before the switch are not paired with later
    // ones.
    if (!on && present_gl_links.pipeline_active()) {
        call(g_hooks.release_targets);
        call(g_hooks.release_reprojection);
    }
    call(g_hooks.reset_recording);
}

void frame_generation_method(int32_t method)
{
    present_gl_links.acquire_context("frame_generation_method");
    const int32_t m = method == 1 ? 1 : 0;
    const int32_t old = g_method.load();
    // Selecting the current method again keeps the recording and the reprojection objects.
    if (m == old) return;
    g_method.store(m);
    if (old == 1) call(g_hooks.release_reprojection);
    call(g_hooks.reset_recording);
}

bool framegen_enabled() { return g_enabled.load(std::memory_order_relaxed) != 0; }
bool framegen_forced() { return g_forced.load(std::memory_order_relaxed); }
int32_t framegen_method() { return g_method.load(std::memory_order_relaxed); }
bool framegen_method_is_reprojection() { return framegen_method() == 1; }

void framegen_set_rates(double refresh_hz, double guest_hz)
{
    g_refresh_hz.store(refresh_hz, std::memory_order_relaxed);
    // A rate of 1 or less, or NaN, keeps the last good guest rate; the refresh rate is stored as
    // given.
    if (guest_hz > 1.0) g_guest_hz.store(guest_hz, std::memory_order_relaxed);
}

double framegen_refresh_hz() { return g_refresh_hz.load(std::memory_order_relaxed); }

double framegen_guest_hz()
{
    const double hz = g_guest_hz.load(std::memory_order_relaxed);
    // The fallback keeps the result above 1, so callers can divide by it.
    return hz > 1.0 ? hz : k_default_guest_hz;
}

void framegen_request_hold(int32_t kind, double seconds)
{
    if (!framegen_enabled()) return;
    const bool reprojection = framegen_method_is_reprojection();
    if (kind == 1 && reprojection) return;
    // The reason is replaced even if the hold below is not extended. Both texts are string
    // literals, so the pointer stays valid for the planner on the other thread.
    g_hold_reason.store(kind == 1 ? "dynres over budget" : "dynres stepped down");
    double hold = seconds > 0.0 ? seconds : k_hold_default_s;
    if (reprojection) hold = std::min(hold, k_hold_reprojection_max_s);
    const uint64_t until = platform_time_ns() + uint64_t(std::llround(hold * 1e9));
    uint64_t cur = g_hold_until_ns.load();
    // A failed exchange reloads cur and the comparison runs again, so a longer hold stored
    // meanwhile wins. With a hold until 500 ms, a 0.1 s request at 380 ms would end at 480 and
    // changes nothing.
    while (cur < until && !g_hold_until_ns.compare_exchange_weak(cur, until)) {
    }
}

uint64_t framegen_hold_until_ns() { return g_hold_until_ns.load(std::memory_order_relaxed); }

// The end is exclusive, and the initial until-time of 0 means no hold.
bool framegen_hold_active(uint64_t now_ns) { return now_ns < framegen_hold_until_ns(); }

const char* framegen_take_hold_reason()
{
    // The exchange hands each stored reason out once. When none is pending, the statistics keep
    // the text of the last one taken.
    const char* r = g_hold_reason.exchange(nullptr);
    if (r) framegen_set_text(k_framegen_text_hold, r);
    return r;
}

// ---- frame counts and generation time ----

void framegen_get_frame_counts(uint64_t* generated, uint64_t* real)
{
    if (generated) *generated = g_counters.generated.load(std::memory_order_relaxed);
    if (real) *real = g_counters.real.load(std::memory_order_relaxed);
}

uint64_t framegen_get_gen_timing(uint64_t* generated, uint64_t* count, uint64_t* total_ns)
{
    uint64_t c = 0, t = 0;
    for (;;) {
        const uint32_t before = g_pub.gen_seq.load(std::memory_order_acquire);
        // An odd count means framegen_pace_generated_cost is between its two increments. Unlike
        // the text reader, this one retries without a limit, which relies on that write being only
        // a few atomic operations long.
        if (before & 1u) continue;
        // Acquire loads: the check of the sequence below cannot move before them.
        c = g_pub.gen_count.load(std::memory_order_acquire);
        t = g_pub.gen_total_ns.load(std::memory_order_acquire);
        if (g_pub.gen_seq.load(std::memory_order_relaxed) == before) break;
    }
    // The sequence covers the count and the total only; the generated counter is a separate load.
    if (generated) *generated = g_counters.generated.load(std::memory_order_relaxed);
    if (count) *count = c;
    if (total_ns) *total_ns = t;
    return t;
}

double framegen_real_budget_factor()
{
    FramegenBudgetInputs in{};
    // The renderer records for the render thread: the mode is on and this thread hands its
    // work over rather than drawing itself.
    const PresentGlLinks& gl = present_gl_links;
    in.recording = framegen_enabled() && gl.render_thread_enabled() && !gl.on_render_thread() && !gl.context_held();
    in.flip_vblanks = g_counters.flip_vblanks.load(std::memory_order_relaxed);
    // Two vblanks at 59.94 Hz make about 0.0334 s. The slots below are derived from this time, so
    // it has to be set first.
    in.frame_time = double(in.flip_vblanks) / framegen_guest_hz();
    in.refresh_hz = framegen_refresh_hz();
    in.slots = framegen_refresh_slots(in.frame_time, in.refresh_hz);
    in.gen_cost = g_pub.gen_average_s.load(std::memory_order_relaxed);
    in.swap_time = framegen_swap_seconds();
    return framegen_budget_factor(&in);
}

// ---- counters, texts and the solve summary ----

FramegenCounters& framegen_counters() { return g_counters; }

void framegen_count_not_planned(FramegenNotPlanned why)
{
    g_counters.not_planned.fetch_add(1, std::memory_order_relaxed);
    // A reason outside the four is still counted in the total above, but in no slot of np.
    if (why >= 0 && why < 4) g_counters.np[why].fetch_add(1, std::memory_order_relaxed);
}

void framegen_set_text(FramegenTextId id, const char* text)
{
    if (id >= 0 && id < k_framegen_text_count) framegen_text_store(&g_pub.texts[id], text);
}

int framegen_get_text(FramegenTextId id, char* out, int size)
{
    if (id < 0 || id >= k_framegen_text_count) {
        // The caller gets a valid empty string for an unknown id, provided there is room for it.
        if (size > 0) out[0] = '\0';
        return 0;
    }
    return framegen_text_load(&g_pub.texts[id], out, size);
}

void framegen_note_solve(const FramegenSolveSummary* s)
{
    FramegenPublished::Solve& p = g_pub.solve;
    // Each field is a separate relaxed store with no sequence around them, so a reader may see
    // values from two solves mixed.
    p.prims.store(s->prims, std::memory_order_relaxed);
    p.views.store(s->views, std::memory_order_relaxed);
    p.pairs.store(s->pairs, std::memory_order_relaxed);
    p.inliers.store(s->inliers, std::memory_order_relaxed);
    p.place_camera.store(s->place_camera, std::memory_order_relaxed);
    p.place_object.store(s->place_object, std::memory_order_relaxed);
    p.place_neighbour.store(s->place_neighbour, std::memory_order_relaxed);
    p.place_unchanged.store(s->place_unchanged, std::memory_order_relaxed);
    p.clamped.store(s->clamped, std::memory_order_relaxed);
    p.guessed.store(s->guessed, std::memory_order_relaxed);
    p.verdict_ok.store(s->verdict_ok, std::memory_order_relaxed);
    // A quaternion and its negative describe the same rotation, hence the absolute value. The
    // limit of 1 matters because rounding can push w slightly above it, where acos returns NaN.
    const double w = std::min(std::fabs(s->quat_w), 1.0);
    // The rotation angle is twice the arc cosine of w, converted from radians: w of 0.9659 gives
    // about 30 degrees.
    p.cam_angle_deg.store(2.0 * std::acos(w) * 57.29578, std::memory_order_relaxed);
    p.cam_shift.store(std::sqrt(s->shift[0] * s->shift[0] + s->shift[1] * s->shift[1] + s->shift[2] * s->shift[2]),
                      std::memory_order_relaxed);
}

// ---- pacing (render thread) ----

void framegen_note_frame_boundary(double now)
{
    // Reads the raw rate and not framegen_guest_hz(), so until a real rate arrives the detector
    // gets a period of 0 instead of one based on the default. At 50 Hz it gets a period of 0.02 s
    // and a tolerance of 0.04 s.
    const double hz = g_guest_hz.load(std::memory_order_relaxed);
    const double period = hz > 1.0 ? 1.0 / hz : 0.0;
    const double tolerance = hz > 1.0 ? 2.0 / hz : 0.0;
    if (framegen_late_check(&g_late, now, period, tolerance)) g_guest_late.store(true);
}

// Several late boundaries between two calls collapse into a single report.
bool framegen_take_guest_late() { return g_guest_late.exchange(false); }

double framegen_pace_trip(double now, const char* reason, int32_t planned_n)
{
    const int32_t method = framegen_method();
    // Done before the trip, since initialising afterwards would wipe the trip just recorded.
    if (g_breaker.method != method) framegen_breaker_init(&g_breaker, method);
    // Only the first letter is examined: "guest late" counts as late, and any other reason, null
    // and empty included, counts as backed up.
    if (reason && reason[0] == 'g') {
        g_counters.trips_late.fetch_add(1, std::memory_order_relaxed);
    } else {
        g_counters.trips_backed_up.fetch_add(1, std::memory_order_relaxed);
    }
    const double answer = framegen_breaker_trip(&g_breaker, now, reason);
    publish_breaker();
    ensure_ceiling();
    framegen_ceiling_lower(&g_frame_ceiling, planned_n, now);
    g_pub.ceiling.store(g_frame_ceiling.ceiling, std::memory_order_relaxed);
    return answer;
}

bool framegen_pace_breaker_closed(double now)
{
    const int32_t method = framegen_method();
    // A negative method means the breaker has not been set up by a trip yet, and it is then
    // queried as it stands. After a method change it starts afresh, so trips under one method do
    // not hold back the other.
    if (g_breaker.method >= 0 && g_breaker.method != method) {
        framegen_breaker_init(&g_breaker, method);
        publish_breaker();
    }
    return framegen_breaker_closed(&g_breaker, now);
}

int32_t framegen_pace_ceiling(double now)
{
    ensure_ceiling();
    // Asking for the ceiling can also raise it, so this is not a plain getter; the result is
    // published for the statistics.
    const int32_t c = framegen_ceiling_raise(&g_frame_ceiling, now);
    g_pub.ceiling.store(c, std::memory_order_relaxed);
    return c;
}

void framegen_pace_behind(double now, int32_t planned_n)
{
    // Lowers the ceiling as framegen_pace_trip does, but leaves the breaker alone.
    g_counters.trips_behind.fetch_add(1, std::memory_order_relaxed);
    ensure_ceiling();
    framegen_ceiling_lower(&g_frame_ceiling, planned_n, now);
    g_pub.ceiling.store(g_frame_ceiling.ceiling, std::memory_order_relaxed);
}

double framegen_pace_estimate(double now, double budget)
{
    ensure_estimator();
    const double e = gen_estimator_estimate(&g_estimator, now, budget);
    // Published after the query because estimating can itself change the estimator's state.
    publish_estimator();
    return e;
}

void framegen_pace_skip(int32_t k)
{
    ensure_estimator();
    gen_estimator_skip(&g_estimator, k);
}

void framegen_pace_generated_cost(double cpu_s, double gpu_s, double budget)
{
    ensure_estimator();
    g_counters.gen_cpu_ms.store(cpu_s * 1000.0, std::memory_order_relaxed);
    g_counters.gen_gpu_ms.store(gpu_s * 1000.0, std::memory_order_relaxed);
    // The slower side decides the cost: 3 ms of CPU and 5 ms of GPU time give a 5 ms sample.
    const double cost = std::max(cpu_s, gpu_s);
    gen_estimator_sample(&g_estimator, cost, budget);
    publish_estimator();
    // A zero, negative or NaN cost has already gone to the estimator but is kept out of the count
    // and total together, so their quotient stays the mean of the positive samples.
    if (!(cost > 0.0)) return;
    // Odd while written: the emulation thread's reader retries.
    g_pub.gen_seq.fetch_add(1, std::memory_order_acq_rel);
    g_pub.gen_count.fetch_add(1, std::memory_order_relaxed);
    // Whole nanoseconds, so the running sum does not lose precision: 0.005 s adds 5000000.
    g_pub.gen_total_ns.fetch_add(uint64_t(std::llround(cost * 1e9)), std::memory_order_relaxed);
    // Makes the sequence even again; the release order ensures that a reader who sees it also sees
    // the new count and total.
    g_pub.gen_seq.fetch_add(1, std::memory_order_release);
}

// ---- swap ----

void framegen_publish_swap(uint64_t swaps, double swap_seconds)
{
    g_pub.swaps.store(swaps, std::memory_order_relaxed);
    g_pub.swap_seconds.store(swap_seconds, std::memory_order_relaxed);
}

double framegen_swap_seconds() { return g_pub.swap_seconds.load(std::memory_order_relaxed); }

// ---- tests ----

namespace {

template <typename T>
void zero(std::atomic<T>& a)
{
    a.store(T{}, std::memory_order_relaxed);
}

}  // namespace

void framegen_reset_for_tests()
{
    // The plain, non-atomic state below is reset without synchronisation, so no other thread may
    // be using this module during the call.
    g_enabled.store(0);
    g_forced.store(false);
    g_method.store(0);
    g_refresh_hz.store(0.0);
    g_guest_hz.store(0.0);
    g_hold_until_ns.store(0);
    g_hold_reason.store(nullptr);
    g_guest_late.store(false);
    g_late = FramegenLateDetector{};
    g_hooks = FramegenGlHooks{};
    FramegenCounters& c = g_counters;
    // The counters are grouped by value type because one braced list can hold only one pointer
    // type. A new counter has to join the list of its own type, or its value survives the reset.
    for (auto* a : {&c.generated, &c.real, &c.flips, &c.dups, &c.flushed, &c.not_planned, &c.rejected,
                    &c.ignored_late, &c.ignored_bp, &c.np[0], &c.np[1], &c.np[2], &c.np[3], &c.reprojected,
                    &c.reproject_fallback, &c.end_ahead, &c.end_bp, &c.end_phase}) {
        zero(*a);
    }
    for (auto* a : {&c.trips_late, &c.trips_backed_up, &c.trips_behind, &c.src_triangles, &c.rp_zn}) zero(*a);
    for (auto* a : {&c.last_n, &c.slots, &c.flip_vblanks}) zero(*a);
    for (auto* a : {&c.real_cpu_s, &c.real_gpu_s, &c.gen_cpu_ms, &c.gen_gpu_ms, &c.match_ms, &c.rp_ms[0], &c.rp_ms[1],
                    &c.rp_ms[2]}) {
        zero(*a);
    }
    // Must match the initial value in g_breaker's definition, including the method of -1.
    g_breaker = FramegenBreaker{k_framegen_never, 0.0, k_framegen_never, 0.0, 0.0, 0.0, 0, -1, {}};
    g_estimator = GenTimeEstimator{};
    g_frame_ceiling = FramegenCeiling{};
    framegen_published_reset(&g_pub);
    // Comes after the reset of g_pub so that the published breaker values agree with the fresh
    // breaker.
    publish_breaker();
}
