// The deferred draw queue: flushed batches kept (their vertices copied) to be replayed into the
// high-resolution windows and the native-wide surfaces, in the order they were queued.
#include <cstdlib>
#include <cstring>

#include "geometry/ws_hud.h"
#include "gpu/sw_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/render_gl.h"

namespace {

// Keeps flushed draw batches in g_q, one entry per batch with its vertices in a shared float pool,
// and replays them later in queue order. gl_queue_batch appends an entry and gl_queue_wide_params
// may then give it a wide target. gl_flush_window_queue draws the entries into every window they
// overlap and ends with gl_replay_wide_queue, which draws those with a wide target and empties the
// queue. Emptying keeps the memory for the next batches; gl_queue_release frees it.
struct Queue {
    GlQueueEntry* entries;
    int32_t count, capacity;
    // Entries refer to this by offset (first), not by pointer, because growing the pool may move
    // it.
    float* pool;
    // Both count floats, not bytes.
    int64_t used, pool_capacity;
};
Queue g_q = {};

template <typename T> bool grow(T** array, int64_t* capacity, int64_t need, int64_t initial)
{
    if (need <= *capacity) return true;
    // Doubles until the need fits: a capacity of 256 with a need of 257 becomes 512.
    int64_t c = *capacity > 0 ? *capacity : initial;
    while (c < need) c *= 2;
    void* p = std::realloc(*array, size_t(c) * sizeof(T));
    // A failed realloc leaves the old block alive, so the array and its capacity stay valid and
    // the queued entries survive.
    if (!p) return false;
    *array = static_cast<T*>(p);
    *capacity = c;
    return true;
}

void set_x_uniforms(const GlPolygonUniforms& u, float xoff, float xscale, float xcenter)
{
    glUniform1f(u.xoff, xoff);
    glUniform1f(u.xscale, xscale);
    glUniform1f(u.xcenter, xcenter);
}

// Both polygon programs: u_shift and u_xhalf of a target.
void set_target_uniforms(float shift, float xhalf)
{
    // The filtered program is not set here: if it takes over during a replay,
    // gl_textured_program_for copies u_shift and u_xhalf across.
    const GLuint programs[2] = {g_gl.prog.flat, g_gl.prog.textured};
    const GlPolygonUniforms* us[2] = {&g_gl.prog.flat_u, &g_gl.prog.textured_u};
    for (int32_t i = 0; i < 2; ++i) {
        glUseProgram(programs[i]);
        glUniform1f(us[i]->shift, shift);
        glUniform1f(us[i]->xhalf, xhalf);
    }
}

// Draws one entry into the bound target with its x uniforms already set.
void draw_entry(const GlQueueEntry& e, float xoff, float xscale, float xcenter)
{
    const float* v = g_q.pool + e.first;
    if (e.kind == 1) {
        // This may replace the textured program, so its name and locations are read only
        // afterwards.
        gl_textured_program_for(v, e.count);
        const GlPolygonUniforms& u = g_gl.prog.textured_u;
        glUseProgram(g_gl.prog.textured);
        set_x_uniforms(u, xoff, xscale, xcenter);
        glActiveTexture(GL_TEXTURE2);
        // Unit 2 gets the entry's own image if it has one, else the shared RGBA texture. The binds
        // run from unit 2 down so that unit 0 is left active.
        glBindTexture(GL_TEXTURE_2D, e.hd ? e.hd : g_gl.vram_rgba);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, e.palette);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, e.vram);
        glUniform1i(u.maskset, e.set_mask);
        glBindVertexArray(g_gl.textured_vao);
        glBindBuffer(GL_ARRAY_BUFFER, g_gl.textured_vbo);
        // glBufferData copies the vertices before returning, so the pool may be reused or moved as
        // soon as the draw is issued.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * size_t(e.count) * e.floats), v, GL_STREAM_DRAW);
        gl_depth_begin(e.depth_mode, true);
        gl_draw_textured_passes(e.count, e.semi, e.set_mask, e.check_mask, false, -1);
        gl_depth_end(e.depth_mode, true, e.count);
        return;
    }
    const GlPolygonUniforms& u = g_gl.prog.flat_u;
    glUseProgram(g_gl.prog.flat);
    set_x_uniforms(u, xoff, xscale, xcenter);
    glBindVertexArray(g_gl.flat_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_gl.flat_vbo);
    gl_set_untextured_blend(e.semi, e.set_mask, e.check_mask);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * size_t(e.count) * e.floats), v, GL_STREAM_DRAW);
    gl_depth_begin(e.depth_mode, false);
    glDrawArrays(GL_TRIANGLES, 0, e.count);
    if (gl_bloom_marks() && e.depth_mode != 2) gl_untextured_mark_passes(GL_TRIANGLES, 0, e.count, e.semi, -1);
    gl_set_untextured_blend(e.semi, e.set_mask, e.check_mask);
    gl_depth_end(e.depth_mode, false, e.count);
}

void reset_uniforms_after_replay()
{
    // Puts back the values set at start-up (draw_shift, 512, offset 0, scale 1, centre 0), since
    // later draws to the main surface would otherwise keep the last target's mapping.
    set_target_uniforms(g_gl.draw_shift, 512.0f);
    const GlPolygonUniforms* us[2] = {&g_gl.prog.flat_u, &g_gl.prog.textured_u};
    const GLuint programs[2] = {g_gl.prog.flat, g_gl.prog.textured};
    for (int32_t i = 0; i < 2; ++i) {
        glUseProgram(programs[i]);
        set_x_uniforms(*us[i], 0.0f, 1.0f, 0.0f);
    }
    gl_unbind_texture_units();
}

} // namespace

int32_t gl_queue_count() { return g_q.count; }

GlQueueEntry* gl_queue_batch(int32_t kind, const float* vertices, int32_t count, int32_t floats_per_vertex)
{
    // grow works on 64-bit capacities and this field is 32-bit, so it goes through a local.
    int64_t capacity = g_q.capacity;
    const bool ok = grow(&g_q.entries, &capacity, int64_t(g_q.count) + 1, 256) &&
                    grow(&g_q.pool, &g_q.pool_capacity, g_q.used + int64_t(count) * floats_per_vertex, 65536);
    // Stored even on failure: the entry array may have grown before the pool could not, and its
    // new size must not be lost.
    g_q.capacity = int32_t(capacity);
    // Null means the batch was not queued. A returned pointer holds only until the next append,
    // which may move the array.
    if (!ok) return nullptr;
    GlQueueEntry& e = g_q.entries[g_q.count++];
    // Clears whatever an earlier batch left in the slot; an entry whose wide_fbo stays 0 is passed
    // over by the wide replay.
    e = GlQueueEntry{};
    e.kind = uint8_t(kind);
    e.first = g_q.used;
    e.count = count;
    e.floats = uint8_t(floats_per_vertex);
    e.check_mask = uint8_t(g_gld.check_mask);
    // The right and bottom edges are inclusive, which is why the replay adds 1 to them.
    e.area[0] = g_gld.draw_left;
    e.area[1] = g_gld.draw_top;
    e.area[2] = g_gld.draw_right;
    e.area[3] = g_gld.draw_bottom;
    std::memcpy(g_q.pool + g_q.used, vertices, sizeof(float) * size_t(count) * size_t(floats_per_vertex));
    g_q.used += int64_t(count) * floats_per_vertex;
    ++g_glcount.queue_appended;
    return &e;
}

void gl_wide_stretch(int32_t mode, float* factor, float* centre)
{
    *factor = 1.0f;
    *centre = 0.0f;
    const int32_t w = g_wide.width, m = g_wide.margin;
    // Returning here leaves factor 1 and centre 0, no stretch. The margin test also keeps the
    // division below from reaching zero.
    if (w <= 0 || mode == 0 || !(2 * m < w) || !sw_backdrop_stretch_on()) return;
    const int32_t pct = sw_backdrop_stretch_pct();
    // A positive percentage wins, 120 giving 1.2. Otherwise the inner width is stretched to the
    // full one: width 400 with margin 40 gives 400 / 320 = 1.25.
    float q = pct > 0 ? float(pct) / 100.0f : float(w) / float(w - 2 * m);
    if (mode == 2) {
        const int32_t edges = ws_nw_textured_edge_scale();
        // Mode 2 hands its factor over negated: an edge scale of 150 gives -1.5, and 0 or less
        // gives the negative of the factor above.
        q = -(edges > 0 ? float(edges) / 100.0f : q);
    }
    *factor = q;
    *centre = float(w - 2 * m) * 0.5f + float(g_wide.selected_id);
    if (q != 1.0f) ++g_glcount.stretched_batches;
}

void gl_queue_wide_params(GlQueueEntry* e, int32_t stretch_mode)
{
    e->wide_fbo = g_wide.selected;
    e->wide_xoff = gl_wide_xoff();
    gl_wide_stretch(stretch_mode, &e->xscale, &e->xcenter);
    int32_t top = e->area[1] < 0 ? 0 : e->area[1];
    int32_t bottom = e->area[3] > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : e->area[3];
    // An inverted area becomes an empty one: top 10 and bottom 5 give bottom 9, so the height
    // below is 9 - 10 + 1 = 0.
    if (bottom < top) bottom = top - 1;
    if (g_gl.hires_window_mode) {
        e->scissor[0] = 0;
        e->scissor[2] = g_wide.width;
    } else {
        e->scissor[0] = g_wide.clip_left;
        e->scissor[2] = g_wide.width - g_wide.clip_left - g_wide.clip_right;
    }
    e->scissor[1] = top;
    e->scissor[3] = bottom - top + 1;
}

void gl_replay_wide_queue()
{
    if (g_q.count == 0) return;
    const int32_t s = g_gl.internal_scale;
    GLuint bound = 0;
    bool drew = false;
    for (int32_t i = 0; i < g_q.count; ++i) {
        const GlQueueEntry& e = g_q.entries[i];
        if (!e.wide_fbo) continue;
        // Consecutive entries for the same surface share one bind and one set of target uniforms.
        if (e.wide_fbo != bound) {
            bound = e.wide_fbo;
            glBindFramebuffer(GL_FRAMEBUFFER, bound);
            glViewport(0, 0, g_wide.width * s, k_gl_vram_h * s);
            glEnable(GL_SCISSOR_TEST);
            set_target_uniforms(gl_shift_for_scale(s), float(g_wide.width) * 0.5f);
        }
        // Native units times the internal scale. Negative sizes are raised to 0 because glScissor
        // rejects them.
        glScissor(e.scissor[0] * s, e.scissor[1] * s, (e.scissor[2] > 0 ? e.scissor[2] : 0) * s,
                  (e.scissor[3] > 0 ? e.scissor[3] : 0) * s);
        draw_entry(e, float(e.wide_xoff), e.xscale, e.xcenter);
        drew = true;
    }
    if (drew) reset_uniforms_after_replay();
    gl_draw_reset_state();
    if (!g_gl.hires_window_mode) gl_bind_hr_surface();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_q.count = 0;
    g_q.used = 0;
}

int32_t gl_flush_window_queue()
{
    if (g_q.count == 0) return 0;
    // Without a usable context the batches are dropped, not kept for later.
    if (!g_gl.ready || !gl_hold_context()) {
        g_q.count = 0;
        g_q.used = 0;
        return 0;
    }
    const int32_t s = g_gl.internal_scale;
    if (g_gl.hires_window_mode && g_windows.count > 0) {
        // Windows form the outer loop, so each is bound at most once and still sees its entries in
        // queue order.
        for (int32_t wi = 0; wi < g_windows.count; ++wi) {
            const GlWindow& w = g_windows.w[wi];
            bool bound = false;
            for (int32_t i = 0; i < g_q.count; ++i) {
                const GlQueueEntry& e = g_q.entries[i];
                // Overlap of the inclusive draw area with the half-open window: area 0 to 319 and
                // window 256 to 576 give 256 to 320, at scale 2 a scissor 128 pixels wide starting
                // at 0.
                const int32_t x0 = e.area[0] > w.x0 ? e.area[0] : w.x0;
                const int32_t x1 = e.area[2] + 1 < w.x1 ? e.area[2] + 1 : w.x1;
                const int32_t y0 = e.area[1] > 0 ? e.area[1] : 0;
                const int32_t y1 = e.area[3] + 1 < k_gl_vram_h ? e.area[3] + 1 : k_gl_vram_h;
                if (x1 <= x0 || y1 <= y0) continue;
                if (!bound) {
                    bound = true;
                    glBindFramebuffer(GL_FRAMEBUFFER, w.fbo);
                    glViewport(0, 0, (w.x1 - w.x0) * s, k_gl_vram_h * s);
                    glEnable(GL_SCISSOR_TEST);
                    set_target_uniforms(g_gl.window_shift, float(w.x1 - w.x0) * 0.5f);
                }
                glScissor((x0 - w.x0) * s, y0 * s, (x1 - x0) * s, (y1 - y0) * s);
                // The negative offset moves the window's first VRAM column to the target's left
                // edge.
                draw_entry(e, float(-w.x0), 1.0f, 0.0f);
            }
        }
        reset_uniforms_after_replay();
        gl_draw_reset_state();
    } else {
        ++g_glcount.window_flushes_idle;
    }
    // Runs in both cases, because it is also what empties the queue.
    gl_replay_wide_queue();
    return 1;
}

void gl_queue_release()
{
    std::free(g_q.entries);
    std::free(g_q.pool);
    // Null pointers and zero capacities let the next gl_queue_batch start afresh, as realloc on
    // null allocates.
    g_q = Queue{};
}
