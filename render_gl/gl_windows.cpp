// High-resolution windows: when the whole VRAM cannot be held at the internal scale, the hr
// surface stays at 1x and up to four tiles of VRAM columns hold the internal scale. Drawing is
// replayed into every window it touches (the deferred queue); the presentation finds the window
// covering the displayed columns. Also the per-present snapshot of the draw counters.
#include <cstdio>

#include "render_gl/gl_draw.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"

// Slots 0 to count-1 are packed without gaps, four at most, and creating a window rewrites the
// whole array. A GlWindow pointer taken earlier may therefore name another window, or an emptied
// slot, afterwards.
GlWindowStore g_windows = {};

namespace {

constexpr uint64_t k_mib = 1024ull * 1024ull;
GlPresentStats g_present_stats = {};

// Scales of 0 or below count as 1, so neither the cost nor the size test can be multiplied down to
// nothing.
int32_t effective_scale(int32_t s) { return s < 2 ? 1 : s; }

// Tests a new window [x0,x1) together with the existing ones whose bit is not set in replace. A
// limit of 0 or less skips the size test, and a budget of 0 means no memory bound.
bool fits(const GlWindowSpan* existing, int32_t count, int32_t x0, int32_t x1, uint32_t replace, int32_t scale,
          int32_t limit, uint64_t budget)
{
    uint64_t cost = gl_window_cost(x0, x1, scale);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (replace & (1u << i)) continue;
        ++kept;
        cost += gl_window_cost(existing[i].x0, existing[i].x1, scale);
    }
    // Three kept windows plus the new one fill the four slots.
    if (kept > 3) return false;
    const int64_t s = effective_scale(scale);
    // Width and height are compared in scaled pixels, widened to 64 bits so that a large scale
    // cannot overflow the product.
    if (limit > 0 && (int64_t(x1 - x0) * s > limit || int64_t(k_gl_vram_h) * s > limit)) return false;
    return budget == 0 || cost <= budget;
}

// Zero handles are skipped, so a half-built window can be passed in. The reset at the end keeps
// the same names from being deleted twice.
void delete_window(GlWindow& w)
{
    if (w.fbo) glDeleteFramebuffers(1, &w.fbo);
    if (w.texture) glDeleteTextures(1, &w.texture);
    if (w.depth_stencil) glDeleteRenderbuffers(1, &w.depth_stencil);
    w = GlWindow{};
}

const char* plural(int32_t n) { return n == 1 ? "" : "s"; }

} // namespace

// Grows with the square of the scale: 64 columns at 4x give 64 * 4096 * 16 = 4 MiB, against 256
// KiB at 1x. An empty or reversed span costs 0.
uint64_t gl_window_cost(int32_t x0, int32_t x1, int32_t scale)
{
    const uint64_t s = uint64_t(effective_scale(scale));
    return uint64_t(x1 > x0 ? x1 - x0 : 0) * 4096ull * s * s;
}

// Pure planning, with no GL calls. On success, either covering is the index of a window that
// already holds the range, or covering is -1 and x0, x1 and replace describe the window to create.
// On false, out holds an empty plan with covering -1.
bool gl_plan_window(const GlWindowSpan* existing, int32_t count, int32_t x0, int32_t x1, int32_t scale, int32_t limit,
                    uint64_t budget, GlWindowPlan* out)
{
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 > k_gl_vram_w ? k_gl_vram_w : x1;
    *out = GlWindowPlan{0, 0, 0, -1};
    if (x1 <= x0) return false;
    for (int32_t i = 0; i < count; ++i)
        if (x0 >= existing[i].x0 && x1 <= existing[i].x1) {
            *out = GlWindowPlan{existing[i].x0, existing[i].x1, 0, i};
            return true;
        }
    // New windows start and end on 64-column steps: a request for [70,130) becomes [64,192). The
    // covering test above uses the unrounded range, so rounding never forces a new window where an
    // old one suffices.
    const int32_t c = x0 & ~63;
    int32_t d = (x1 + 63) & ~63;
    d = d > k_gl_vram_w ? k_gl_vram_w : d;
    const auto attempt = [&](int32_t a, int32_t b, uint32_t replace) {
        if (!fits(existing, count, a, b, replace, scale, limit, budget)) return false;
        *out = GlWindowPlan{a, b, replace, -1};
        return true;
    };
    if (count == 0) return attempt(c, d, 0);
    // lo and hi span the request and all windows; tlo and thi span only the request and the
    // windows it overlaps. Windows that merely share an edge do not count as touching.
    int32_t lo = c, hi = d, tlo = c, thi = d, touching = 0;
    uint32_t all = 0, touch_mask = 0;
    for (int32_t i = 0; i < count; ++i) {
        all |= 1u << i;
        lo = existing[i].x0 < lo ? existing[i].x0 : lo;
        hi = existing[i].x1 > hi ? existing[i].x1 : hi;
        if (existing[i].x1 > c && existing[i].x0 < d) {
            touch_mask |= 1u << i;
            ++touching;
            tlo = existing[i].x0 < tlo ? existing[i].x0 : tlo;
            thi = existing[i].x1 > thi ? existing[i].x1 : thi;
        }
    }
    // The widest merge comes first. With [0,320) present and [320,640) requested, it tries [0,640)
    // replacing window 0; if that does not fit, nothing touches, so [320,640) is tried as a second
    // window.
    if (attempt(lo, hi, all)) return true;
    // When every window touches, this span equals the one just refused, so it is not tried again.
    if (touching > 0 && touching < count && attempt(tlo, thi, touch_mask)) return true;
    return attempt(c, d, 0);
}

// Returns the window covering the columns, creating it if needed, or null when the caller has to
// make do with 1x. The pointer holds only until the store next changes.
GlWindow* gl_hires_window_for(int32_t x0, int32_t x1)
{
    if (!g_gl.hires_window_mode || !g_gl.ready || !gl_hold_context()) return nullptr;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 > k_gl_vram_w ? k_gl_vram_w : x1;
    if (x1 <= x0) return nullptr;
    // Pending draws must land before the lookup, because a new window is seeded by copying pixels
    // from the surface and the old windows.
    gl_flush_window_queue();
    GlWindowSpan spans[4];
    for (int32_t i = 0; i < g_windows.count; ++i) spans[i] = GlWindowSpan{g_windows.w[i].x0, g_windows.w[i].x1};
    GlWindowPlan plan;
    const int32_t s = g_gl.internal_scale;
    if (gl_plan_window(spans, g_windows.count, x0, x1, s, g_gl.max_surface_dim, g_gl.vram_budget_bytes, &plan)) {
        if (plan.covering >= 0) return &g_windows.w[plan.covering];
        if (GlWindow* w = gl_hires_window_create(plan.x0, plan.x1, plan.replace)) return w;
    }
    // One message for the life of the store: a failed allocation sets the same flag, and
    // gl_windows_release clears it.
    if (!g_windows.told) {
        g_windows.told = true;
        const int32_t c = x0 & ~63, d = ((x1 + 63) & ~63) > k_gl_vram_w ? k_gl_vram_w : (x1 + 63) & ~63;
        std::printf("korvinale: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    c, d, s, g_windows.count, plural(g_windows.count), g_gl.max_surface_dim,
                    static_cast<unsigned long long>(g_gl.vram_budget_bytes / k_mib));
    }
    return nullptr;
}

GlWindow* gl_hires_window_create(int32_t x0, int32_t x1, uint32_t replace)
{
    const int32_t s = g_gl.internal_scale;
    GlWindowSpan spans[4];
    for (int32_t i = 0; i < g_windows.count; ++i) spans[i] = GlWindowSpan{g_windows.w[i].x0, g_windows.w[i].x1};
    // Checked again here because the span and mask come from the caller; it also guarantees a free
    // slot for the append below.
    if (!fits(spans, g_windows.count, x0, x1, replace, s, g_gl.max_surface_dim, g_gl.vram_budget_bytes))
        return nullptr;
    const int32_t pw = (x1 - x0) * s, ph = k_gl_vram_h * s;
    GlWindow w = {x0, x1, 0, 0, 0};
    // Discards errors left by earlier calls, so that the check after the allocation sees only its
    // own.
    gl_drain_errors();
    w.texture = gl_make_texture(GL_RGBA8, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &w.depth_stencil);
    glBindRenderbuffer(GL_RENDERBUFFER, w.depth_stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, pw, ph);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!w.texture || gl_drain_errors() || !gl_make_fbo(&w.fbo, w.texture, w.depth_stencil)) {
        delete_window(w);
        if (!g_windows.told)
            std::printf("korvinale: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        pw, ph);
        g_windows.told = true;
        return nullptr;
    }
    // Seed from the 1x surface, then keep what existing windows drew at full resolution.
    const int32_t ss = g_gl.surface_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, w.fbo);
    // Nearest filtering repeats each source pixel. For [64,192) at 4x over a 1x surface, source
    // columns 64 to 192 fill destination columns 0 to 512.
    glBlitFramebuffer(x0 * ss, 0, x1 * ss, k_gl_vram_h * ss, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int32_t i = 0; i < g_windows.count; ++i) {
        const GlWindow& o = g_windows.w[i];
        const int32_t a = x0 > o.x0 ? x0 : o.x0, b = x1 < o.x1 ? x1 : o.x1;
        if (b <= a) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        // Both sides have the same scale, so this is a one-to-one copy over the coarser seed. Each
        // window's column 0 is its own x0, hence the two different offsets.
        glBlitFramebuffer((a - o.x0) * s, 0, (b - o.x0) * s, ph, (a - x0) * s, 0, (b - x0) * s, ph,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GlWindowStore kept = {};
    kept.told = g_windows.told;
    for (int32_t i = 0; i < g_windows.count; ++i) {
        // Replaced windows can go only now, after their pixels were copied. The survivors close
        // up, so their indices may change.
        if (replace & (1u << i)) delete_window(g_windows.w[i]);
        else kept.w[kept.count++] = g_windows.w[i];
    }
    kept.w[kept.count++] = w;
    g_windows = kept;
    ++g_gl.hires_windows;
    // The blits carried colour only and fresh renderbuffer storage has undefined contents, so the
    // stencil has to be set up separately.
    gl_stencil_from_mask(w.fbo, pw, ph, 0, 0, pw, ph);
    uint64_t total = 0;
    for (int32_t i = 0; i < g_windows.count; ++i) total += gl_window_cost(g_windows.w[i].x0, g_windows.w[i].x1, s);
    std::printf("korvinale: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, pw,
                ph, static_cast<unsigned long long>(total / k_mib), g_windows.count, plural(g_windows.count));
    return &g_windows.w[g_windows.count - 1];
}

// Takes the rectangle in VRAM units and clears its part of each window it crosses.
void gl_clear_windows(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b)
{
    if (!g_gl.hires_window_mode || g_windows.count == 0 || w <= 0 || h <= 0) return;
    // Draws queued before the clear have to be replayed first, or they would paint over it later.
    gl_flush_window_queue();
    const int32_t s = g_gl.internal_scale;
    for (int32_t i = 0; i < g_windows.count; ++i) {
        const GlWindow& win = g_windows.w[i];
        const int32_t a = x > win.x0 ? x : win.x0, e = x + w < win.x1 ? x + w : win.x1;
        if (e <= a) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, win.fbo);
        glViewport(0, 0, (win.x1 - win.x0) * s, k_gl_vram_h * s);
        glEnable(GL_SCISSOR_TEST);
        // With x=300, w=40 and a window [320,640) at 4x, columns 320 to 340 remain, giving scissor
        // x 0 and width 80.
        glScissor((a - win.x0) * s, y * s, (e - a) * s, h * s);
        glClearColor(r, g, b, 0.0f);
        glClearStencil(0);
        // glClear obeys the stencil write mask, so a narrower mask left by drawing would keep old
        // stencil bits.
        glStencilMask(0xFF);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Without a usable context the GL names are simply forgotten; the store is emptied either way.
void gl_windows_release()
{
    const bool context = g_gl.context && glDeleteFramebuffers && gl_hold_context();
    for (int32_t i = 0; i < g_windows.count; ++i) {
        if (context) delete_window(g_windows.w[i]);
    }
    g_windows = GlWindowStore{};
}

// ---- the per-present snapshot ----

void gl_reset_present_stats()
{
    // In render-thread mode the emulation thread leaves the snapshot to the render thread, which
    // takes it when it replays the present record; taking the context here would send every
    // present down the direct path instead.
    if (glrt_enabled() && !glrt_on_render_thread() && !glrt_context_held()) return;
    glrt_acquire_direct("gl_reset_present_stats");
    // The counters are copied before being zeroed below, so each snapshot covers the span since
    // the previous one. The wide fields are current state and are not reset.
    g_present_stats.stretched_batches = g_glcount.stretched_batches;
    g_present_stats.prims = g_drawn.prims_since_present;
    g_present_stats.wide_selected = g_wide.selected ? 1 : 0;
    g_present_stats.wide_id = g_wide.selected_id;
    g_present_stats.wide_width = g_wide.width;
    g_present_stats.wide_margin = g_wide.margin;
    g_glcount.stretched_batches = 0;
    g_drawn.prims_since_present = 0;
    g_glcount.tex_flushes_frame = 0;
    gl_depth_mark(k_depth_present);
}

// The pointer stays the same for the whole run; its contents change at each snapshot.
const GlPresentStats* gl_present_stats() { return &g_present_stats; }
