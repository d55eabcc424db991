// The render thread's frame timer: the CPU busy time of each guest frame on the render thread
// and, where GL_TIME_ELAPSED queries exist, its GPU time, read back without stalling (up to
// eight frames outstanding). Dynamic resolution reads the totals.
#include <atomic>

#include "platform/env.h"
#include "present/dynres.h"
#include "present/framegen.h"
#include "render_gl/gl_internal.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

namespace {

constexpr int k_slots = 8;
constexpr int k_segments = 4;

struct FrameTimer {
    int32_t mode = -1;  // -1 undetermined, 0 CPU only, 1 GPU queries
    GLuint queries[k_slots][k_segments] = {};
    int32_t segments[k_slots] = {};
    uint64_t cpu_ns[k_slots] = {};
    uint32_t issued = 0, read = 0;
    bool open = false, interrupted = false, uses_queries = false;
    bool paused = false, query_running = false;
    uint64_t start_ns = 0, idle_start = 0, pause_start = 0, paused_ns = 0;
    double smoothed_cpu_s = 0.0, smoothed_gpu_s = 0.0;
};
FrameTimer g_timer;

// Generated pictures timed by the present tick: a ring of four queries with their CPU times.
constexpr int k_gen_slots = 4;
struct GenTimer {
    GLuint queries[k_gen_slots] = {};
    uint64_t cpu_ns[k_gen_slots] = {};
    uint32_t issued = 0, read = 0;
    bool running = false;
};
GenTimer g_gen;
// Frames timed, sum of max(CPU, GPU), CPU sum, GPU sum, frames with a GPU result, interrupted.
std::atomic<uint64_t> g_timing[6];
std::atomic<bool> g_timing_on{false};

void smooth(double* avg, uint64_t ns)
{
    const double s = double(ns) * 1e-9;
    *avg = *avg > 0.0 ? 0.9 * *avg + 0.1 * s : s;
}

void decide_mode()
{
    if (!glGenQueries || !glBeginQuery || !glEndQuery || !glGetQueryObjectui64v) {
        g_timer.mode = 0;
        return;
    }
    const char* env = platform_env_get("PSX_DYNRES_GPU_TIMER");
    g_timer.mode = env && env[0] == '0' ? 0 : 1;
    if (g_timer.mode == 1) {
        glGenQueries(k_slots * k_segments, &g_timer.queries[0][0]);
        glGenQueries(k_gen_slots, g_gen.queries);
    }
}

void read_back()
{
    FrameTimer& t = g_timer;
    while (t.read != t.issued) {
        const int s = int(t.read & (k_slots - 1));
        GLint available = 0;
        glGetQueryObjectiv(t.queries[s][t.segments[s] - 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) return;
        uint64_t g = 0;
        for (int i = 0; i < t.segments[s]; ++i) {
            GLuint64 v = 0;
            glGetQueryObjectui64v(t.queries[s][i], GL_QUERY_RESULT, &v);
            g += v;
        }
        const uint64_t c = t.cpu_ns[s];
        g_timing[2].fetch_add(c);
        g_timing[3].fetch_add(g);
        g_timing[4].fetch_add(1);
        g_timing[1].fetch_add(c > g ? c : g);
        g_timing[0].fetch_add(1);
        smooth(&t.smoothed_cpu_s, c);
        smooth(&t.smoothed_gpu_s, g);
        ++t.read;
    }
}

} // namespace

uint64_t glrt_frame_busy_ns(uint64_t wall_ns, uint64_t idle_ns, uint64_t swap_ns, uint64_t excluded_ns)
{
    const uint64_t off = idle_ns + swap_ns + excluded_ns;
    return wall_ns > off ? wall_ns - off : 0;
}

// Frames are timed only for dynamic resolution: reading GPU query results costs a flush on
// some drivers. The emulation thread decides at each frame boundary; the render thread
// follows the decision when it opens the next frame.
bool glrt_timer_wanted()
{
    // Dynamic resolution reads the totals; frame generation plans with the averages.
    const bool on = glrt_enabled() && (dynres_requested() || framegen_enabled());
    g_timing_on.store(on, std::memory_order_relaxed);
    return on;
}

void glrt_timer_reset()
{
    g_timer.open = g_timer.interrupted = g_timer.uses_queries = false;
    g_timer.issued = g_timer.read = 0;
    g_timer.paused = g_timer.query_running = false;
    g_gen.issued = g_gen.read = 0;
    g_gen.running = false;
}

void glrt_timer_open_frame()
{
    FrameTimer& t = g_timer;
    if (t.open || !g_timing_on.load(std::memory_order_relaxed)) return;
    if (t.mode < 0) decide_mode();
    t.open = true;
    t.interrupted = false;
    t.start_ns = monotonic_ns();
    t.idle_start = glrt_idle_ns();
    t.paused = false;
    t.paused_ns = 0;
    t.uses_queries = t.mode == 1 && t.issued - t.read < uint32_t(k_slots);
    t.query_running = t.uses_queries;
    if (t.uses_queries) {
        const int s = int(t.issued & (k_slots - 1));
        t.segments[s] = 1;
        glBeginQuery(GL_TIME_ELAPSED, t.queries[s][0]);
    }
}

void glrt_timer_pause()
{
    FrameTimer& t = g_timer;
    if (!t.open || t.paused) return;
    t.paused = true;
    t.pause_start = monotonic_ns();
    if (t.query_running) glEndQuery(GL_TIME_ELAPSED);
    t.query_running = false;
}

void glrt_timer_resume()
{
    FrameTimer& t = g_timer;
    if (!t.open || !t.paused) return;
    t.paused = false;
    t.paused_ns += monotonic_ns() - t.pause_start;
    if (!t.uses_queries) return;
    // The frame's GPU time goes on in the next segment; past the last one it is not measured
    // further (the segments so far still count).
    const int s = int(t.issued & (k_slots - 1));
    if (t.segments[s] >= k_segments) return;
    glBeginQuery(GL_TIME_ELAPSED, t.queries[s][t.segments[s]++]);
    t.query_running = true;
}

void glrt_timer_close_frame()
{
    FrameTimer& t = g_timer;
    if (!t.open) return;
    t.open = false;
    if (t.paused) t.paused_ns += monotonic_ns() - t.pause_start;
    t.paused = false;
    if (t.query_running) glEndQuery(GL_TIME_ELAPSED);
    t.query_running = false;
    if (t.interrupted) {
        if (t.uses_queries) {
            ++t.issued;
            t.read = t.issued;  // pending results are dropped
        }
        g_timing[5].fetch_add(1);
        return;
    }
    const uint64_t c =
        glrt_frame_busy_ns(monotonic_ns() - t.start_ns, glrt_idle_ns() - t.idle_start, 0, t.paused_ns);
    if (t.uses_queries) {
        t.cpu_ns[t.issued & (k_slots - 1)] = c;
        ++t.issued;
    } else {
        g_timing[2].fetch_add(c);
        g_timing[1].fetch_add(c);
        g_timing[0].fetch_add(1);
        smooth(&t.smoothed_cpu_s, c);
    }
    if (t.mode == 1) read_back();
    // Frame generation plans with the real frames' averages and reports them.
    FramegenCounters& fg = framegen_counters();
    fg.real_cpu_s.store(t.smoothed_cpu_s, std::memory_order_relaxed);
    fg.real_gpu_s.store(t.smoothed_gpu_s, std::memory_order_relaxed);
}

bool glrt_gen_timer_begin()
{
    GenTimer& g = g_gen;
    if (g.running) return true;
    if (g_timer.mode < 0 && g_timing_on.load(std::memory_order_relaxed)) decide_mode();
    if (g_timer.mode != 1 || g.issued - g.read >= uint32_t(k_gen_slots)) return false;
    glBeginQuery(GL_TIME_ELAPSED, g.queries[g.issued & (k_gen_slots - 1)]);
    g.running = true;
    return true;
}

void glrt_gen_timer_end(uint64_t cpu_ns)
{
    GenTimer& g = g_gen;
    if (!g.running) return;
    glEndQuery(GL_TIME_ELAPSED);
    g.cpu_ns[g.issued & (k_gen_slots - 1)] = cpu_ns;
    ++g.issued;
    g.running = false;
}

bool glrt_gen_timer_read(uint64_t* gpu_ns, uint64_t* cpu_ns)
{
    GenTimer& g = g_gen;
    if (g.read == g.issued || g_timer.mode != 1) return false;
    const GLuint q = g.queries[g.read & (k_gen_slots - 1)];
    GLint available = 0;
    glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) return false;
    GLuint64 v = 0;
    glGetQueryObjectui64v(q, GL_QUERY_RESULT, &v);
    *gpu_ns = uint64_t(v);
    *cpu_ns = g.cpu_ns[g.read & (k_gen_slots - 1)];
    ++g.read;
    return true;
}

void glrt_timer_context_released()
{
    if (g_timer.open) g_timer.interrupted = true;
}

void gl_dynres_frame_timing(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i) out[i] = g_timing[i].load(std::memory_order_relaxed);
}

void gl_dynres_gpu_counters(uint64_t out[3])
{
    out[0] = g_timing[3].load(std::memory_order_relaxed);
    out[1] = g_timing[4].load(std::memory_order_relaxed);
    out[2] = g_timing[5].load(std::memory_order_relaxed);
}
