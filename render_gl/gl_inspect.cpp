// Inspection of the GL copy of VRAM for the diagnostics: the coherence state (queued uploads,
// pending read-backs) and a whole-VRAM comparison of the GL copy with the CPU image.
#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "render_gl/gl_internal.h"
#include "render_gl/render_gl.h"

namespace {

// Writes count, x0, y0, x1, y1; with `any` false the corners become 0, so an idle rectangle's old
// coordinates never reach the report.
void summarise(const GlRect& r, bool any, int32_t count, int32_t out[5])
{
    out[0] = count;
    out[1] = any ? r.x0 : 0;
    out[2] = any ? r.y0 : 0;
    out[3] = any ? r.x1 : 0;
    out[4] = any ? r.y1 : 0;
}

} // namespace

void gl_coherence_diag(GlCoherenceDiag* out)
{
    if (!out) return;
    *out = GlCoherenceDiag{};
    out->gpu_dirty = g_glc.cpu_stale ? 1 : 0;
    GlRect all{0, 0, -1, -1, 0};
    for (int32_t i = 0; i < g_glc.queue_count; ++i) {
        const GlRect& q = g_glc.queue[i];
        // The first queued rectangle is copied whole, which keeps the placeholder corners out of
        // the union.
        if (!all.valid) all = q;
        else gl_grow_rect(&all, q.x0, q.y0, q.x1, q.y1);
        // Set by hand because a copied entry may carry a clear flag, and the next pass would then
        // start the union over.
        all.valid = 1;
    }
    summarise(all, g_glc.queue_count > 0, g_glc.queue_count, out->pending);
    summarise(g_glc.pack_rect, g_glc.pack_pending, g_glc.pack_pending ? 1 : 0, out->pack);
}

// Returns 1 when the comparison ran, even if nothing differed; the box then keeps its inverted
// start (1024, 512, -1, -1), so test mismatches first.
int32_t vram_diff(GlVramDiff* out)
{
    if (!out || !g_gl.ready) return 0;
    *out = GlVramDiff{0, {k_gl_vram_w, k_gl_vram_h, -1, -1}, 0, {}};
    std::vector<uint16_t> gl;
    try {
        gl.resize(size_t(k_gl_vram_w) * k_gl_vram_h);
    } catch (...) {
        return 0;
    }
    if (!fbo_peek(0, 0, k_gl_vram_w, k_gl_vram_h, gl.data())) return 0;
    gl_coh_log(k_coh_diff, 0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1);
    const uint16_t* cpu = gpu_vram_image();
    if (!cpu) return 0;
    for (int32_t y = 0; y < k_gl_vram_h; ++y) {
        for (int32_t x = 0; x < k_gl_vram_w; ++x) {
            const size_t i = size_t(y) * k_gl_vram_w + size_t(x);
            if (gl[i] == cpu[i]) continue;
            // Tested before the increment, so the first mismatch is always sampled, then the
            // 978th, the 1955th and so on up to eight, spreading the samples beyond one damaged
            // spot.
            if (out->mismatches % 977 == 0 && out->sample_count < 8) {
                GlVramDiffSample& s = out->samples[out->sample_count++];
                s.x = x;
                s.y = y;
                s.gl = gl[i];
                s.cpu = cpu[i];
            }
            ++out->mismatches;
            if (x < out->bbox[0]) out->bbox[0] = x;
            if (y < out->bbox[1]) out->bbox[1] = y;
            if (x > out->bbox[2]) out->bbox[2] = x;
            if (y > out->bbox[3]) out->bbox[3] = y;
        }
    }
    return 1;
}
