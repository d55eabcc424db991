// Diagnostic entry points of the OpenGL renderer that the debug commands read: the primitive
// split, the comparison of the GL copy of VRAM with the CPU image, the coherence state and the
// GPU-timer aggregate (not kept in this configuration). Each takes the GL context first, so
// counters the render thread keeps are read while it is parked.
#include <cstdlib>
#include <cstring>

#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/render_gl.h"

uint64_t perf_prim_split(double* tex_frac)
{
    glrt_acquire_direct("perf_prim_split");
    const uint64_t prims = g_drawn.prims_total;
    if (tex_frac) *tex_frac = prims ? double(g_glcount.textured_triangles) / double(prims) : 0.0;
    return prims;
}

double post_aa_gpu_time() { return 0.0; }

int32_t perf_aggregate(int32_t, void* aggregate)
{
    glrt_acquire_direct("perf_aggregate");
    if (aggregate) std::memset(aggregate, 0, 144);
    return 0;
}

void diag(int32_t* cpu_stale, int32_t pending[5], int32_t pack[5])
{
    glrt_acquire_direct("diag");
    if (cpu_stale) *cpu_stale = g_glc.cpu_stale ? 1 : 0;
    if (pending) {
        GlRect u{};
        for (int32_t i = 0; i < g_glc.queue_count; ++i) {
            const GlRect& q = g_glc.queue[i];
            gl_grow_rect(&u, q.x0, q.y0, q.x1, q.y1);
        }
        pending[0] = g_glc.queue_count;
        pending[1] = u.valid ? u.x0 : 0;
        pending[2] = u.valid ? u.y0 : 0;
        pending[3] = u.valid ? u.x1 : 0;
        pending[4] = u.valid ? u.y1 : 0;
    }
    if (pack) {
        pack[0] = g_glc.pack_pending ? 1 : 0;
        pack[1] = g_glc.pack_rect.x0;
        pack[2] = g_glc.pack_rect.y0;
        pack[3] = g_glc.pack_rect.x1;
        pack[4] = g_glc.pack_rect.y1;
    }
}

int32_t vram_diff(uint32_t* mismatches, int32_t box[4], int32_t positions[8][2], uint16_t values[8][2])
{
    glrt_acquire_direct("vram_diff");
    if (!g_gl.ready || !g_gl.vram || !gl_hold_context()) return 0;
    const size_t words = size_t(k_gl_vram_w) * k_gl_vram_h;
    uint16_t* gl = static_cast<uint16_t*>(std::malloc(words * 2));
    if (!gl) return 0;
    // The GL copy with every queued CPU write in it and the surface packed down entirely.
    gl_flush_batches(0, 0);
    gl_upload_dirty_vram();
    gl_grow_rect(&g_glc.pack_rect, 0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1);
    g_glc.pack_pending = true;
    gl_pack_dirty();
    gl_coh_log(k_coh_diff, 0, 0, k_gl_vram_w - 1, k_gl_vram_h - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, k_gl_vram_w, k_gl_vram_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gl);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int32_t x0 = k_gl_vram_w, y0 = k_gl_vram_h, x1 = -1, y1 = -1, samples = 0;
    uint32_t count = 0;
    for (int32_t y = 0; y < k_gl_vram_h; ++y)
        for (int32_t x = 0; x < k_gl_vram_w; ++x) {
            const size_t i = size_t(y) * k_gl_vram_w + size_t(x);
            if (gl[i] == g_gl.vram[i]) continue;
            x0 = x < x0 ? x : x0, y0 = y < y0 ? y : y0, x1 = x > x1 ? x : x1, y1 = y > y1 ? y : y1;
            ++count;
            // The 1st, 978th, 1955th ... difference: samples spread over a large mismatch.
            if (samples < 8 && count % 977 == 1) {
                if (positions) positions[samples][0] = x, positions[samples][1] = y;
                if (values) values[samples][0] = gl[i], values[samples][1] = g_gl.vram[i];
                ++samples;
            }
        }
    std::free(gl);
    if (mismatches) *mismatches = count;
    if (box) box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
    return samples + 1;
}
