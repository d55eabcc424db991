// Dynamic resolution (see dynres.h). This module keeps the switch, the ceiling, the pending
// level, the hand-over to the render thread, the statistics and the present path's counters;
// the surfaces and the GL work of a level change are the OpenGL renderer's, reached through
// present_gl_links.h.
#include "present/dynres.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "gpu/gpu.h"
#include "platform/env.h"
#include "present/present_gl_links.h"
#include "present/present_host_links.h"

namespace {
// Carries a resolution level from a request to the renderer. A request is either written to the
// render thread's ring, applied directly by the thread holding the GL context, or parked in
// g_pending until a present ends. Direct, replayed and pending changes meet in
// dynres_resize_surfaces, which clamps, refuses or defers before calling the renderer and
// recording statistics. A nonzero ceiling, set by set_dynamic_resolution, must exist before a
// level is accepted.
EnvSwitch s_timing = {"PSX_DYNRES_TIMING", ENV_ON_WHEN_SET};

int g_requested = 0;
int g_ceiling = 0;               // 0: unavailable
std::atomic<int> g_pending{0};   // applied at the end of the next present
int g_render_thread = 0;
int g_posted_level = 0;          // the last level handed to the render thread
// The render thread replays a posted level: the request's display area.
bool g_replaying = false;
// Same order as the posted record after its level: display-off flag, x, y, width, height.
int32_t g_replay_display[5] = {};

// The statistics from `steps` to `wide_reallocs`, copied whole under the spin flag.
struct StatsBlock {
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
};
StatsBlock g_stats = {};
std::atomic<bool> g_stats_flag{false};

// The flag is not recursive: f must stay short and must not call with_stats again, or the thread
// spins forever. Acquire on taking and release on clearing make one holder's writes visible to the
// next.
template <typename F> void with_stats(F f)
{
    while (g_stats_flag.exchange(true, std::memory_order_acquire)) {
    }
    f(g_stats);
    g_stats_flag.store(false, std::memory_order_release);
}

std::atomic<uint64_t> g_present_timing[k_dynres_counter_count] = {};

// Nanosecond stamps to milliseconds: 2000000 to 5500000 gives 3.5. The test keeps stamps that are
// out of order from wrapping the unsigned subtraction into a huge time.
double ms_between(uint64_t a, uint64_t b) { return b > a ? double(b - a) * 1e-6 : 0.0; }

// With a ceiling of 4, level 0 becomes 1 and 9 becomes 4. Callers check for a ceiling first, since
// a ceiling of 0 would turn every level into 0.
int clamp_level(int level) { return std::min(std::max(level, 1), g_ceiling); }

// The render thread owns the context and the caller is the emulation thread.
bool posting_side()
{
    const PresentGlLinks& gl = present_gl_links;
    return gl.render_thread_enabled() && !gl.on_render_thread() && !gl.context_held();
}

// The display area a change keeps at full detail: the request's on the render thread's replay,
// none for a change the render thread starts itself, else the GPU's current one.
bool display_to_keep(int32_t out[4])
{
    // Starts as "off", so a change the render thread starts itself returns false without reading
    // the unfilled out.
    int32_t off = 1;
    if (g_replaying) {
        off = g_replay_display[0];
        for (int i = 0; i < 4; ++i) out[i] = g_replay_display[i + 1];
    } else if (!present_gl_links.on_render_thread()) {
        DisplayArea a{};
        ws_display_area(&a);
        off = a.disabled ? 1 : 0;
        out[0] = a.display_x, out[1] = a.display_y, out[2] = a.width, out[3] = a.height;
    }
    return !off && out[2] > 0 && out[3] > 0;
}
} // namespace

int set_dynamic_resolution(int on)
{
    // The steps below call the renderer directly, so the context is taken over from the render
    // thread first.
    if (posting_side()) present_gl_links.acquire_context("set_dynamic_resolution");
    g_requested = on != 0;
    // Without a pipeline only the wish is remembered; no ceiling is built, and a later call with
    // the pipeline active has to do that.
    if (!present_gl_links.pipeline_active()) return g_requested;
    if (g_requested) {
        // The ceiling survives switching off, so switching on again reuses the step resources
        // already built.
        if (g_ceiling) return g_ceiling;
        const int scale = present_gl_links.dynres_scalable_scale();
        // At scale 1 there is no lower level to step down to, so the ceiling stays 0.
        if (scale < 2) return g_ceiling;
        if (present_gl_links.dynres_build_step_resources()) g_ceiling = scale;
        return g_ceiling;
    }
    if (g_ceiling) g_pending.store(g_ceiling);
    return g_ceiling;
}

bool dynres_requested() { return g_requested != 0; }

int dynres_ceiling() { return g_requested && present_gl_links.pipeline_active() ? g_ceiling : 0; }

bool dynres_set_level(int level)
{
    if (!g_ceiling || !present_gl_links.pipeline_active()) return false;
    // Clamped before posting because dynres_post_level stores and compares the level as given.
    level = clamp_level(level);
    if (dynres_post_level(level)) return true;
    // This direct change replaces a level still waiting, which would otherwise undo it at the next
    // present.
    g_pending.store(0);
    const bool ok = dynres_resize_surfaces(level);
    // The renderer is asked again, so true means the clamped level is really in force.
    return ok && present_gl_links.dynres_level() == level;
}

bool dynres_post_level(int level)
{
    if (!posting_side()) return false;
    // Tested before the duplicate check, so a 24-bit display takes the context even when the level
    // was already posted.
    if (gpu_display_is_24bit()) {
        present_gl_links.acquire_context("depth24");
        return false;
    }
    if (level == g_posted_level) return true;
    uint8_t* p = present_gl_links.dynres_reserve_level_record(24);
    if (!p) {
        present_gl_links.acquire_context("dyn_step");
        return false;
    }
    DisplayArea a{};
    ws_display_area(&a);
    // Six 32-bit words fill the 24 bytes reserved above. The area is captured now because the
    // display may have changed by the time the record is replayed.
    const int32_t words[6] = {level, a.disabled ? 1 : 0, a.display_x, a.display_y, a.width, a.height};
    std::copy(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + sizeof words, p);
    present_gl_links.commit_record();
    // Set only after the commit, so a post that found no room is not mistaken for a duplicate on
    // the next try.
    g_posted_level = level;
    present_gl_links.mirror_note_scale(level);
    return true;
}

bool dynres_resize_surfaces(int level)
{
    // 1. Refusals, the clamp and the level already in force.
    if (!g_ceiling || !present_gl_links.pipeline_active() || !present_gl_links.dynres_ready()) {
        with_stats([](StatsBlock& s) { ++s.refused; });
        return false;
    }
    level = clamp_level(level);
    const int from = present_gl_links.dynres_level();
    if (level == from) return true;
    // 2. An open render pass keeps its surfaces: the change waits for the next present.
    if (present_gl_links.dynres_pass_open()) {
        // Only the newest deferred level is kept; it overwrites an earlier one.
        g_pending.store(level);
        with_stats([](StatsBlock& s) { ++s.deferred; });
        return false;
    }
    // 3. to 11. The GL work.
    int32_t display[4] = {};
    const bool keep_display = display_to_keep(display);
    const bool timing = platform_env_switch(s_timing);
    GlDynresChange c{};
    if (!present_gl_links.dynres_change(level, keep_display ? display : nullptr, timing, &c)) {
        with_stats([](StatsBlock& s) { ++s.refused; });
        std::printf("korvinale: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", from,
                    level);
        std::fflush(stdout);
        return false;
    }
    // 12. The statistics.
    const double total = ms_between(c.t[0], c.t[6]);
    const double prep = ms_between(c.t[0], c.t[1]);
    // The status gives both seeding stages as one figure, while the timing line prints them apart.
    const double seed = ms_between(c.t[1], c.t[2]) + ms_between(c.t[2], c.t[3]);
    const double rects = ms_between(c.t[3], c.t[4]);
    const double wide = ms_between(c.t[4], c.t[5]);
    with_stats([&](StatsBlock& s) {
        ++s.steps;
        s.last_from = from;
        s.last_to = level;
        s.last_ms = total;
        s.last_prep_ms = prep;
        s.last_seed_ms = seed;
        s.last_rects_ms = rects;
        s.last_wide_ms = wide;
        s.rects = c.rects;
        s.hr_reallocs += uint64_t(c.hr_realloc);
        s.wide_reallocs += uint64_t(c.wide_reallocs);
    });
    if (timing) {
        std::printf("korvinale: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    from, level, total, prep, ms_between(c.t[1], c.t[2]), ms_between(c.t[2], c.t[3]), rects, wide);
        std::fflush(stdout);
    }
    return true;
}

void dynres_replay_level(int level, const int32_t display[5])
{
    // Set around the call so that display_to_keep uses the request's area instead of treating this
    // as a change the render thread began.
    g_replaying = true;
    for (int i = 0; i < 5; ++i) g_replay_display[i] = display[i];
    dynres_resize_surfaces(level);
    g_replaying = false;
}

bool dynres_defer_level(int level)
{
    if (!g_ceiling || !present_gl_links.pipeline_active()) return false;
    level = clamp_level(level);
    // Choosing the current level cancels a waiting one: at level 2 with 4 pending, asking for 2
    // stores 0.
    g_pending.store(level == present_gl_links.dynres_level() ? 0 : level);
    return true;
}

void dynres_apply_pending()
{
    if (posting_side()) return;  // the render thread applies it after its own present
    // Emptied before the change runs, so a level that is deferred again by an open pass is stored
    // anew and not erased.
    const int level = g_pending.exchange(0);
    if (level > 0) dynres_resize_surfaces(level);
}

void dynres_get_status(DynresStatus* out)
{
    StatsBlock s{};
    // One copy under the flag keeps the figures of a single change together; the fields are then
    // read from it without holding the flag.
    with_stats([&](StatsBlock& b) { s = b; });
    *out = DynresStatus{};
    const bool active = present_gl_links.pipeline_active();
    // While levels go through the ring, the last posted one is reported, even if the render thread
    // has not replayed it yet.
    const bool posted = g_render_thread && posting_side();
    out->level = !active ? 0 : posted ? g_posted_level : present_gl_links.dynres_level();
    out->ceiling = dynres_ceiling();
    out->pending = active && !posted ? g_pending.load() : 0;
    out->steps = s.steps;
    out->deferred = s.deferred;
    out->refused = s.refused;
    out->last_from = s.last_from;
    out->last_to = s.last_to;
    out->last_ms = s.last_ms;
    out->last_prep_ms = s.last_prep_ms;
    out->last_seed_ms = s.last_seed_ms;
    out->last_rects_ms = s.last_rects_ms;
    out->last_wide_ms = s.last_wide_ms;
    out->rects = s.rects;
    out->hr_reallocs = s.hr_reallocs;
    out->wide_reallocs = s.wide_reallocs;
}

void dynres_get_timing(uint64_t out[k_dynres_timing_count]) { present_gl_links.dynres_frame_timing(out); }

void dynres_get_present_timing(uint64_t out[k_dynres_counter_count])
{
    // Each counter is loaded on its own, so the values may come from slightly different moments.
    for (int i = 0; i < k_dynres_counter_count; ++i) out[i] = g_present_timing[i].load(std::memory_order_relaxed);
}

void dynres_get_frame_counters(uint64_t out[k_dynres_counter_count]) { dynres_get_present_timing(out); }

void dynres_present_timing_add(int counter, uint64_t amount)
{
    if (!g_requested || counter < 0 || counter >= k_dynres_counter_count) return;
    g_present_timing[counter].fetch_add(amount, std::memory_order_relaxed);
}

void dynres_read_gpu_counters(uint64_t* gpu_ns, uint64_t* gpu_frames, uint64_t* dropped)
{
    uint64_t v[3];
    present_gl_links.dynres_gpu_counters(v);
    if (gpu_ns) *gpu_ns = v[0];
    if (gpu_frames) *gpu_frames = v[1];
    if (dropped) *dropped = v[2];
}

void dynres_set_render_thread_mode(int on)
{
    g_render_thread = on != 0;
    // Seeds the duplicate check with the level in force, so posting that same level adds no
    // record.
    if (g_render_thread) g_posted_level = present_gl_links.dynres_level();
}

void dynres_post_notice(int kind, double seconds)
{
    static const char* const k_notices[] = {"dynres stepped down", "dynres over budget"};
    if (kind < 0 || kind > 1) return;
    // Negative times become 0, and the added half rounds to the nearest millisecond in the cast:
    // 1.2346 s gives 1235.1, shown for 1235 ms.
    const double ms = std::max(0.0, seconds) * 1000.0 + 0.5;
    if (present_host_links.toast) present_host_links.toast(k_notices[kind], uint32_t(ms));
}

void dynres_reset()
{
    // Clears only this module's bookkeeping; no renderer call is made, so surfaces keep their
    // present level.
    g_requested = g_ceiling = g_render_thread = g_posted_level = 0;
    g_pending.store(0);
    g_replaying = false;
    with_stats([](StatsBlock& s) { s = StatsBlock{}; });
    for (auto& c : g_present_timing) c.store(0);
}
