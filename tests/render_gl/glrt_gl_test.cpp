// Render-thread mode on a real OpenGL context: the same operations recorded into the ring and
// replayed by the render thread give the same picture as drawn directly, every frame reaches
// the thread, read-backs take the context with their reason, and the diagnostic comparison of
// the GL copy with the CPU image agrees.
#include "gl_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "geometry/pgxp.h"
#include "platform/gl_context.h"
#include "render_gl/gl_pass.h"
#include "render_gl/glrt_ring.h"

namespace {

using Table = const RendererBackend*;

class GlRenderThreadTest : public GlFixture {
protected:
    void TearDown() override
    {
        glrt_disable();
        GlFixture::TearDown();
    }
};

// One guest frame of work: fills, copies, uploads, triangles, rectangles and lines.
void frame_of_work(Table t, int f)
{
    t->set_draw_area(0, 0, 1023, 511);
    t->set_draw_offset(0, 0);
    t->fill(16 * (f % 8), 32, 64, 48, 0x1F << (f % 3) * 5);
    t->set_semi_transparency(f % 2, f % 4);
    t->draw_flat_triangle(300, 10 + f, 500, 40, 350, 200, 0x0123 + f);
    t->draw_shaded_triangle(600, 20, 0x001F, 800, 60, 0x03E0, 650, 220 + f, 0x7C00);
    t->set_semi_transparency(0, 0);
    t->draw_rect(100 + f, 300, 40, 30, 0x4210);
    t->draw_line(0, 400, 1000, 410 + f, 0x7FFF);
    std::vector<uint16_t> px(32 * 16);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 7 + f);
    t->upload(900, 300 + f, 32, 16, px.data());
    t->copy(0, 0, 512 + f, 256, 64, 64);
    t->poke(1000, 500, uint16_t(0x1234 + f));
}

TEST_F(GlRenderThreadTest, ReplayDrawsWhatTheDirectPathDraws)
{
    start(2);
    constexpr int k_frames = 12;
    seed(7);
    for (int f = 0; f < k_frames; ++f) frame_of_work(gl_backend_table(), f);
    const std::vector<uint16_t> direct = gl_picture();
    sync_cpu();
    std::vector<uint16_t> direct_cpu(size_t(k_gl_vram_w) * k_gl_vram_h);
    std::memcpy(direct_cpu.data(), vram_->px, sizeof vram_->px);

    seed(7);
    ASSERT_EQ(enable_render_thread(2), 1);
    ASSERT_TRUE(glrt_enabled());
    const Table front = gl_backend_table();
    ASSERT_NE(front->draw_flat_triangle, nullptr);
    for (int f = 0; f < k_frames; ++f) {
        frame_of_work(front, f);
        glrt_frame_boundary();
    }
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    EXPECT_EQ(s.running, 1);
    EXPECT_EQ(s.frames_produced, uint64_t(k_frames));
    EXPECT_GE(s.records, uint64_t(k_frames) * 12);
    const std::vector<uint16_t> threaded = gl_picture();  // takes the context: "fbo_peek"
    EXPECT_TRUE(threaded == direct) << "the replay drew another picture";
    EXPECT_EQ(glrt_context_held(), 1);
    sync_cpu();
    // The CPU image, with the render thread's CPU-side writes, is the direct run's.
    EXPECT_EQ(std::memcmp(&vram_->px[0][0], direct_cpu.data(), direct_cpu.size() * 2), 0);
    uint32_t mismatches = 99;
    int32_t box[4];
    EXPECT_EQ(vram_diff(&mismatches, box, nullptr, nullptr), 1);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(box[2], -1);

    glrt_stats_snapshot(&s);
    EXPECT_EQ(s.frames_consumed, s.frames_produced);
    GlrtAcquireEntry e[4];
    ASSERT_EQ(glrt_recent_acquires(e, 4), 1);
    EXPECT_STREQ(e[0].reason, "fbo_peek");
    EXPECT_EQ(e[0].frame, uint64_t(k_frames));

    // The next frame boundary hands the context back; the frame after it is replayed again.
    glrt_frame_boundary();
    EXPECT_EQ(glrt_context_held(), 0);
    frame_of_work(front, 0);
    glrt_frame_boundary();
    glrt_disable();
    EXPECT_FALSE(glrt_enabled());
    EXPECT_EQ(platform_gl_current_context(), g_gl.context);  // the context is back on this thread
    EXPECT_EQ(gl_backend_table()->name, std::string("opengl"));
    EXPECT_EQ(g_gl.vram, &vram_->px[0][0]);  // the GPU's own image again
}

// A pass view is drawn on the emulation thread: its begin takes the context from the render
// thread under its own name, so the pass's drawing adds no ring record and reaches the hr
// surface at once, and its triangles' vertex identities are queued for the pass itself.
TEST_F(GlRenderThreadTest, PassViewDrawsOnTheEmulationThread)
{
    start(2);
    seed(7);
    ASSERT_EQ(enable_render_thread(2), 1);
    const Table front = gl_backend_table();
    frame_of_work(front, 0);
    glrt_frame_boundary();
    ASSERT_EQ(glrt_context_held(), 0);
    RenderThreadStats before;
    glrt_stats_snapshot(&before);

    constexpr int32_t x = 64, y = 32, w = 128, h = 96;
    ASSERT_EQ(stereo_begin(x, y, w, h, 0), 1);
    EXPECT_EQ(glrt_context_held(), 1);
    GlrtAcquireEntry e[1];
    ASSERT_EQ(glrt_recent_acquires(e, 1), 1);
    EXPECT_STREQ(e[0].reason, "stereo_begin");
    EXPECT_EQ(pass_current_view(), 2);
    const std::vector<uint16_t> base = gl_picture();
    front->set_draw_area(x, y, x + w - 1, y + h - 1);
    front->draw_flat_triangle(x + 4, y + 4, x + w - 8, y + 10, x + 20, y + h - 6, 0x001F);
    GteVertexIdentity ids[3] = {{11, 1, 1, 2, 3, 4}, {22, 1, 5, 6, 7, 8}, {33, 1, 9, 10, 11, 12}};
    const int32_t xs[3] = {x + 4, x + w - 8, x + 20}, ys[3] = {y + 4, y + 10, y + h - 6};
    pass_submit_triangle_records(ids, xs, ys);
    RenderThreadStats during;
    glrt_stats_snapshot(&during);
    EXPECT_EQ(during.records, before.records) << "a pass view's drawing went into the ring";
    EXPECT_FALSE(gl_picture() == base) << "the pass drawing is not in the hr surface";
    const PassTriangleRecord* r = nullptr;
    uint64_t dropped = 0;
    ASSERT_EQ(pass_triangle_records(&r, &dropped), 1u);
    EXPECT_EQ(r[0].hash[1], 22u);
    EXPECT_EQ(r[0].x[1], x + w - 8);
    EXPECT_EQ(stereo_end(0, 0), 1);
    EXPECT_TRUE(gl_picture() == base) << "the end did not restore the rectangle";
}

TEST_F(GlRenderThreadTest, DiagnosticsAgreeAfterARestage)
{
    start(1);
    double frac = 5.0;
    EXPECT_EQ(perf_prim_split(&frac), 0u);  // before any draw
    EXPECT_EQ(frac, 0.0);
    seed(3);
    uint32_t mismatches = 99;
    int32_t box[4] = {};
    int32_t positions[8][2];
    uint16_t values[8][2];
    EXPECT_EQ(vram_diff(&mismatches, box, positions, values), 1);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    // A CPU-only change the GL copy never saw: one sample, the box around it.
    vram_->px[100][200] ^= 0x0001;
    EXPECT_EQ(vram_diff(&mismatches, box, positions, values), 2);
    EXPECT_EQ(mismatches, 1u);
    EXPECT_EQ(box[0], 200);
    EXPECT_EQ(box[1], 100);
    EXPECT_EQ(positions[0][0], 200);
    EXPECT_EQ(values[0][1], vram_->px[100][200]);
    int32_t stale = -1, pending[5], pack[5];
    diag(&stale, pending, pack);
    EXPECT_EQ(pending[0], 0);
    EXPECT_EQ(pack[0], 0);
    char aggregate[144];
    std::memset(aggregate, 0x55, sizeof aggregate);
    EXPECT_EQ(perf_aggregate(0, aggregate), 0);
    EXPECT_EQ(aggregate[0], 0);
    EXPECT_EQ(aggregate[143], 0);
}

TEST_F(GlRenderThreadTest, FramesInFlightAreClamped)
{
    start(1);
    struct Case {
        int asked, used;
    } cases[] = {{0, 1}, {20, 8}, {3, 3}};
    for (const Case& c : cases) {
        ASSERT_EQ(enable_render_thread(c.asked), 1);
        RenderThreadStats s;
        glrt_stats_snapshot(&s);
        EXPECT_EQ(s.max_frames, c.used);
        EXPECT_EQ(enable_render_thread(c.asked), 0);  // already on
        glrt_disable();
    }
}

} // namespace
