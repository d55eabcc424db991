// Frame generation's display lists on a real OpenGL context: a guest frame's records go
// through the render thread's executor with frame generation on, the present closes the list,
// and the replay at the own vertex positions redraws the same picture over a trashed target.
#include "gl_fixture.h"

#include <algorithm>
#include <vector>

#include "assets/pack_session.h"
#include "render_gl/gl_draw.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"

namespace {

bool always_on() { return true; }

constexpr int32_t k_dx = 0, k_dy = 0, k_dw = 320, k_dh = 240;

class FramegenReplayTest : public GlFixture {
protected:
    void SetUp() override
    {
        FramegenNeighbours n{};
        n.enabled = always_on;
        framegen_set_neighbours(&n);
    }
    void TearDown() override
    {
        glrt_disable();
        framegen_set_neighbours(nullptr);
        framegen_solution_free();
        framegen_lists_free();
        glrt_release_frame_targets();
        GlFixture::TearDown();
    }
    // One ring record through the executor, as the render thread replays it.
    void exec(uint16_t op, std::vector<int32_t> words)
    {
        std::vector<uint8_t> record(16 + words.size() * 4 + 16);
        const RingRecordHeader h{uint32_t(record.size()), op, 0, uint32_t(words.size() * 4), 0};
        std::memcpy(record.data(), &h, sizeof h);
        if (!words.empty()) std::memcpy(record.data() + 16, words.data(), words.size() * 4);
        glrt_execute_record(nullptr, reinterpret_cast<const RingRecordHeader*>(record.data()), record.data() + 16);
    }
    void present_display() { glrt_framegen_present(std::vector<int32_t>{k_dx, k_dy, k_dw, k_dh, 0, 1, 0}.data(), 7); }

    // A guest frame drawn into the display at (0, 0): a clear, a backdrop, triangles of every
    // kind (one semi-transparent, one textured from a 15-bit page at x 512), a fill and a line.
    void frame(int32_t backdrop_top = 0)
    {
        exec(k_op_set_draw_area, {0, 0, k_dw - 1, k_dh - 1});
        exec(k_op_set_draw_offset, {0, 0});
        exec(k_op_fill, {0, 0, k_dw, k_dh, 0x0421});  // the screen clear
        exec(k_op_draw_rect, {0, backdrop_top, k_dw, k_dh - backdrop_top, 0x2108});
        exec(k_op_draw_flat_triangle, {10, 20, 150, 30, 40, 200, 0x03E0});
        exec(k_op_draw_shaded_triangle, {160, 20, 0x001F, 300, 60, 0x7C00, 200, 220, 0x7FFF});
        exec(k_op_set_semi_transparency, {1, 1});
        exec(k_op_draw_flat_triangle, {20, 100, 280, 120, 140, 230, 0x0C63});
        exec(k_op_set_semi_transparency, {0, 0});
        exec(k_op_set_modulation_color, {128, 128, 128, 1});
        exec(k_op_draw_textured_triangle, {60, 40, 0, 0, 250, 50, 120, 8, 90, 180, 30, 100, 0, 0, 8 | 2 << 7});
        exec(k_op_draw_shaded_textured_triangle,
             {200, 150, 10, 10, 0x00FF00, 310, 160, 90, 12, 0xFF0000, 230, 235, 40, 80, 0x0000FF, 0, 0, 8 | 2 << 7, 0});
        exec(k_op_fill, {240, 16, 32, 32, 0x7C1F});
        exec(k_op_draw_line, {5, 230, 315, 18, 0x7FE0});
    }

    // The display rectangle of a 1x picture.
    static std::vector<uint16_t> display_of(const std::vector<uint16_t>& picture)
    {
        std::vector<uint16_t> out;
        for (int y = k_dy; y < k_dy + k_dh; ++y)
            out.insert(out.end(), picture.begin() + y * k_vram_width + k_dx,
                       picture.begin() + y * k_vram_width + k_dx + k_dw);
        return out;
    }

    // A camera solution made by hand for the list in a slot: one view over the display whose
    // camera moved by `translation` without turning; every vertex placed as `kind` in view 0,
    // objects coming from `first`.
    static void solve_by_hand(int32_t slot, const double translation[3], uint8_t kind, const float first[3])
    {
        const DisplayList& l = g_fg.lists[slot];
        ASSERT_TRUE(framegen_solution_reserve(l.prims.count));
        FramegenSolveResult& r = g_fg_solution.result;
        r = FramegenSolveResult{};
        r.ok = 1;
        r.views = 1;
        r.prims = l.prims.count;
        r.view[0].ok = 1;
        r.view[0].rotation[0] = 1.0;
        for (int i = 0; i < 3; ++i) r.view[0].translation[i] = translation[i];
        const float rect[4] = {0, 0, k_dw - 1, k_dh - 1};
        std::memcpy(r.view[0].rect, rect, sizeof rect);
        for (uint32_t v = 0; v < 3 * l.prims.count; ++v)
            g_fg_solution.placements[v] = VertexPlacement{kind, 0, 1, first[0], first[1], first[2]};
        framegen_solution_bind(slot);
    }
    // The 3D sample of the triangle drawn next: its screen corners, every vertex at depth 100
    // with projection distance h.
    void sample(const int32_t screen[6], int32_t h)
    {
        FramegenSample smp{};
        std::memcpy(smp.screen, screen, sizeof smp.screen);
        for (int k = 0; k < 3; ++k) smp.camera[3 * k + 2] = 100, smp.h[k] = h;
        std::vector<int32_t> words(21);
        std::memcpy(words.data(), &smp, sizeof smp);
        exec(k_op_framegen_sample, words);
    }
};

TEST_F(FramegenReplayTest, IdentityReplayRedrawsTheRecordedFrame)
{
    start(2);
    seed(11);
    glrt_framegen_reset();
    present_display();  // the display becomes known
    frame();
    const std::vector<uint16_t> original = gl_picture();
    const int32_t open = g_fg.current;
    ASSERT_EQ(g_fg.target, 0);
    present_display();
    ASSERT_EQ(g_fg.newer, open);
    const DisplayList& list = g_fg.lists[open];
    ASSERT_EQ(list.valid, 1);
    EXPECT_EQ(list.prims.count, 5u);
    EXPECT_EQ(list.scale, 2);
    EXPECT_EQ(list.display[2], k_dw);
    EXPECT_EQ(list.present_values[1], 1);

    // Trash the display, then replay with every vertex where it was.
    gl_back_fill(k_dx, k_dy, k_dw, k_dh, 0x1234);
    framegen_replay_list(&list, nullptr, 0.5f, 0, 0);
    EXPECT_FALSE(framegen_replaying());
    const std::vector<uint16_t> replayed = gl_picture();
    EXPECT_TRUE(display_of(replayed) == display_of(original)) << "the replay drew another picture";
    // Outside the display nothing changed.
    EXPECT_EQ(replayed[300 * k_vram_width + 700], original[300 * k_vram_width + 700]);
}

// The texture-pack lookups of a frame's textured draws see the replay flag only while the
// frame is replayed for a generated frame (so the replayed draws author no dumps).
std::vector<bool> g_lookup_replaying;
int32_t note_lookup(int32_t, int32_t, uint32_t, int32_t, const int32_t*, GlHdImage*)
{
    g_lookup_replaying.push_back(hd_replay_active());
    return 0;
}

TEST_F(FramegenReplayTest, ReplayedDrawsAreLookedUpAsAReplay)
{
    start(1);
    seed(3);
    glrt_framegen_reset();
    g_lookup_replaying.clear();
    gl_set_hd_lookup(note_lookup, nullptr);
    set_hd_texture_mode(1);
    present_display();
    frame();
    const int32_t open = g_fg.current;
    present_display();
    const size_t drawn = g_lookup_replaying.size();
    ASSERT_EQ(drawn, 2u);  // the two textured triangles
    framegen_replay_list(&g_fg.lists[open], nullptr, 0.5f, 0, 0);
    set_hd_texture_mode(0);
    gl_set_hd_lookup(nullptr, nullptr);
    EXPECT_EQ(g_lookup_replaying, (std::vector<bool>{false, false, true, true}));
    EXPECT_FALSE(hd_replay_active());
}

TEST_F(FramegenReplayTest, ScreenClearBeforeTheFirstPrimitiveIsNotReplayed)
{
    start(1);
    seed(5);
    glrt_framegen_reset();
    present_display();
    frame(16);  // the clear alone covers rows 0 to 15
    const std::vector<uint16_t> original = gl_picture();
    const int32_t open = g_fg.current;
    present_display();
    ASSERT_EQ(g_fg.lists[open].valid, 1);
    gl_back_fill(k_dx, k_dy, k_dw, k_dh, 0x1234);
    framegen_replay_list(&g_fg.lists[open], nullptr, 0.5f, 0, 0);
    const std::vector<uint16_t> replayed = gl_picture();
    EXPECT_EQ(original[5 * k_vram_width + 5], 0x0421);
    EXPECT_EQ(replayed[5 * k_vram_width + 5], 0x1234);
    // The fill after the first primitive is replayed, and the rows below the clear match.
    EXPECT_EQ(replayed[20 * k_vram_width + 250], 0x7C1F);
    const std::vector<uint16_t> a = display_of(original), b = display_of(replayed);
    EXPECT_TRUE(std::equal(a.begin() + 16 * k_dw, a.end(), b.begin() + 16 * k_dw));
}

TEST_F(FramegenReplayTest, MovedVerticesComeFromTheCoveringSolution)
{
    start(1);
    seed(3);
    glrt_framegen_reset();
    present_display();
    exec(k_op_set_draw_area, {0, 0, k_dw - 1, k_dh - 1});
    exec(k_op_draw_rect, {0, 0, k_dw, k_dh, 0});
    const int32_t corners[6] = {10, 10, 60, 10, 10, 60};
    sample(corners, 100);
    exec(k_op_draw_flat_triangle, {10, 10, 60, 10, 10, 60, 0x7FFF});
    const int32_t open = g_fg.current;
    present_display();
    ASSERT_EQ(g_fg.lists[open].valid, 1);
    ASSERT_EQ(g_fg.lists[open].prims.count, 1u);

    // Halfway, a camera that moved by (-14, -6) at depth 100 with h 100 shifts the picture by
    // (7, 3) pixels.
    const double shift[3] = {-14.0, -6.0, 0.0};
    const float none[3] = {0, 0, 0};
    solve_by_hand(open, shift, k_place_camera, none);
    EXPECT_TRUE(framegen_solution_covers(&g_fg.lists[open]));
    auto at = [](const std::vector<uint16_t>& v, int x, int y) { return v[size_t(y) * k_vram_width + x]; };
    gl_back_fill(k_dx, k_dy, k_dw, k_dh, 0x1234);
    framegen_replay_list(&g_fg.lists[open], nullptr, 0.5f, 0, 0);
    const std::vector<uint16_t> moved = gl_picture();
    EXPECT_EQ(at(moved, 12, 12), 0);        // inside the recorded triangle only
    EXPECT_EQ(at(moved, 45, 30), 0x7FFF);   // inside the moved one only
    EXPECT_EQ(at(moved, 5, 5), 0);          // the rectangle is redrawn unmoved

    // The slot closes again (the same picture recorded anew): the solution no longer covers
    // it and the triangle is drawn where it was recorded.
    for (int i = 0; i < k_fg_lists && (i == 0 || g_fg.newer != open); ++i) {
        exec(k_op_set_draw_area, {0, 0, k_dw - 1, k_dh - 1});
        exec(k_op_draw_rect, {0, 0, k_dw, k_dh, 0});
        sample(corners, 100);
        exec(k_op_draw_flat_triangle, {10, 10, 60, 10, 10, 60, 0x7FFF});
        present_display();
    }
    ASSERT_EQ(g_fg.newer, open);
    ASSERT_EQ(g_fg.lists[open].prims.count, 1u);
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[open]));
    gl_back_fill(k_dx, k_dy, k_dw, k_dh, 0x1234);
    framegen_replay_list(&g_fg.lists[open], nullptr, 0.5f, 0, 0);
    const std::vector<uint16_t> own = gl_picture();
    EXPECT_EQ(at(own, 12, 12), 0x7FFF);
    EXPECT_EQ(at(own, 45, 30), 0);
}

int32_t no_moved_2d(const DisplayList*, int32_t) { return 0; }

TEST_F(FramegenReplayTest, ReprojectionRedrawsOnlySmallMovingTexturedObjects)
{
    start(1);
    seed(9);
    FramegenNeighbours n{};
    n.enabled = always_on;
    n.method = []() -> int32_t { return 1; };
    n.moved_2d = no_moved_2d;
    framegen_set_neighbours(&n);
    glrt_framegen_reset();
    present_display();
    exec(k_op_set_draw_area, {0, 0, k_dw - 1, k_dh - 1});
    gl_back_fill(512, 0, 256, 256, 0x7C1F);  // the texture page
    exec(k_op_set_modulation_color, {128, 128, 128, 1});
    exec(k_op_draw_rect, {0, 0, k_dw, k_dh, 0});
    exec(k_op_draw_flat_triangle, {250, 10, 310, 10, 250, 70, 0x03E0});
    const int32_t screen[6] = {100, 100, 140, 100, 100, 140};
    sample(screen, 40);
    exec(k_op_draw_textured_triangle, {100, 100, 0, 0, 140, 100, 40, 0, 100, 140, 0, 40, 0, 0, 8 | 2 << 7});
    exec(k_op_draw_flat_triangle, {200, 150, 230, 150, 200, 180, 0x03E0});
    exec(k_op_draw_textured_triangle, {10, 150, 0, 0, 200, 150, 60, 0, 10, 230, 0, 60, 0, 0, 8 | 2 << 7});
    const int32_t open = g_fg.current;
    present_display();
    ASSERT_EQ(g_fg.lists[open].prims.count, 4u);
    const std::vector<uint16_t> original = gl_picture();
    // No camera motion; the first triangle's vertices move with the camera and open view 0,
    // the three others are objects that came from 100 units to the left.
    const double still[3] = {0, 0, 0};
    const float left[3] = {-100, 0, 100};
    solve_by_hand(open, still, k_place_object, left);
    for (int k = 0; k < 3; ++k) g_fg_solution.placements[k].kind = k_place_camera;

    gl_back_fill(k_dx, k_dy, k_dw, k_dh, 0x1234);
    framegen_replay_list(&g_fg.lists[open], &g_fg.lists[open], 0.5f, 0, 0);
    const std::vector<uint16_t> out = gl_picture();
    auto at = [&](const std::vector<uint16_t>& v, int x, int y) { return v[size_t(y) * k_vram_width + x]; };
    // Halfway, x / z of the object goes from -1 to 0: 40 x -0.5 = 20 pixels to the left.
    EXPECT_NE(at(out, 85, 105), 0x1234);                 // covered by the moved object only
    EXPECT_EQ(at(out, 85, 105), at(original, 105, 105));
    EXPECT_EQ(at(out, 135, 102), 0x1234);                // covered by the recorded one only
    EXPECT_EQ(at(out, 255, 15), 0x1234);                 // the view's first camera triangle
    EXPECT_EQ(at(out, 205, 155), 0x1234);                // untextured object
    EXPECT_EQ(at(out, 20, 160), 0x1234);                 // the wide textured triangle
    EXPECT_EQ(at(out, 5, 5), 0x1234);                    // rectangles are not redrawn
}

TEST_F(FramegenReplayTest, SamplesReachTheRenderThreadThroughTheRing)
{
    start(1);
    const uint32_t keys[3] = {101, 102, 103};
    const int32_t camera[9] = {1, 2, 300, 4, 5, 300, 7, 8, 300}, h[3] = {256, 256, 256};
    const int32_t xs[3] = {10, 20, 10}, ys[3] = {10, 10, 20};
    const uint32_t before = g_fg.src_triangles;
    framegen_emit_sample(keys, camera, h, xs, ys);  // no render thread: nothing to send to
    ASSERT_EQ(enable_render_thread(2), 1);
    const RendererBackend* front = gl_backend_table();
    framegen_set_neighbours(nullptr);  // frame generation off: not sent
    framegen_emit_sample(keys, camera, h, xs, ys);
    FramegenNeighbours n{};
    n.enabled = always_on;
    framegen_set_neighbours(&n);
    framegen_emit_sample(keys, camera, h, xs, ys);
    front->draw_flat_triangle(10, 10, 20, 10, 10, 20, 0x7FFF);
    glrt_frame_boundary();
    glrt_acquire_direct("framegen test");  // drains the ring
    EXPECT_EQ(g_fg.src_triangles, before + 1);
    ASSERT_EQ(g_fg.triangle_count, 1);
    EXPECT_EQ(g_fg.triangles[0].keys[1], 102u);
    EXPECT_EQ(g_fg.triangles[0].camera[2], 300.0f);
    EXPECT_EQ(g_fg.triangles[0].h[0], 256.0f);
}

TEST_F(FramegenReplayTest, FrameTargetsFollowTheScaleAndBlitsCopy)
{
    start(2);
    ASSERT_EQ(glrt_ensure_frame_targets(0), 1);
    const uint32_t fbo = g_fg_targets.fbo;
    EXPECT_NE(fbo, 0u);
    EXPECT_EQ(g_fg_targets.scale, 2);
    EXPECT_EQ(glrt_ensure_frame_targets(0), 1);
    EXPECT_EQ(g_fg_targets.fbo, fbo);  // kept while the scale stays

    // A blit of the hr surface's top-left corner lands 1:1 in the target.
    gl_back_fill(0, 0, 8, 8, 0x7C00);
    gl_flush_batches(0, 0);
    gl_blit_color_rect(g_gl.hr_fbo, fbo, 0, 0, 32, 32, 16, 16);
    uint8_t source[4] = {}, px[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, source);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(40, 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    uint8_t outside[4] = {9, 9, 9, 9};
    glReadPixels(100, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_NE(source[0] | source[1] | source[2], 0);
    EXPECT_EQ(std::memcmp(px, source, 4), 0);
    EXPECT_EQ(outside[0] | outside[1] | outside[2] | outside[3], 0);  // the target was cleared
    EXPECT_EQ(glrt_next_present_ns(1000, 1100, 400), 1400u);
    EXPECT_EQ(glrt_next_present_ns(1000, 1300, 400), 1700u);
    EXPECT_EQ(glrt_next_present_ns(1000, 900, 400), 1300u);
}

} // namespace
