// The generation cycle's picture around the redraw: wide presents through the real render
// thread (their generated pictures carry the wide side bands), the strips of a view that moved
// primitives left uncovered, and the overlays over a generated picture.
#include "framegen_stat.h"
#include "gl_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "input/osd.h"
#include "present/framegen.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_framegen_wide.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "support/temp_env.h"

namespace {

constexpr int32_t k_w = 320, k_h = 240, k_margin = 48, k_wide = k_w + 2 * k_margin;

long long stat(const char* name) { return framegen_stat(name); }

// ---- the strips of a view (pure) ----

struct StripCase {
    const char* what;
    float rect[4];
    float extent[4];
    int32_t column_offset, target_w, display_y, row_first, row_end;
    int32_t count;
    FramegenFillStrip strips[4];
};

TEST(FramegenViewStrips, EachUncoveredEdgeBecomesAStripOfTheView)
{
    const StripCase cases[] = {
        {"nothing uncovered", {10, 20, 100, 80}, {0, 0, 0, 0}, 0, 1024, 0, 0, 512, 0, {}},
        // Columns 10 .. 101, rows 20 .. 80: 3.2 px on the left is 5 columns, 5 px at the bottom 6 rows.
        {"left and bottom", {10, 20, 100, 80}, {3.2f, 0, 0, 5.0f}, 0, 1024, 0, 0, 512, 2,
         {{10, 20, 5, 61}, {10, 75, 91, 6}}},
        {"top and right", {10.5f, 20.7f, 99.2f, 80}, {0, 0.5f, 2, 0}, 0, 1024, 0, 0, 512, 2,
         {{10, 20, 91, 2}, {98, 20, 3, 61}}},
        // The display offset moves the columns (a wide list's margin, or the display x) and the
        // rows (the display y); both are clamped to the target and the visible rows.
        {"offsets", {0, 0, 319, 239}, {1, 1, 1, 1}, 48, 416, 256, 256, 496, 4,
         {{48, 256, 2, 240}, {48, 256, 320, 2}, {366, 256, 2, 240}, {48, 494, 320, 2}}},
        {"clamped to the target", {-10, -5, 500, 300}, {4, 0, 4, 0}, 0, 320, 0, 0, 240, 2,
         {{0, 0, 5, 240}, {315, 0, 5, 240}}},
        {"capped at the size", {0, 0, 9, 9}, {40, 0, 0, 0}, 0, 1024, 0, 0, 512, 1, {{0, 0, 10, 10}}},
        {"empty view", {50, 50, 10, 60}, {3, 3, 3, 3}, 0, 1024, 0, 0, 512, 0, {}},
        {"outside the visible rows", {0, 0, 100, 50}, {3, 3, 3, 3}, 0, 1024, 0, 100, 200, 0, {}},
        {"not a number", {0, 0, 100, 50}, {NAN, -1, INFINITY, 0}, 0, 1024, 0, 0, 512, 0, {}},
    };
    for (const StripCase& c : cases) {
        FramegenFillStrip out[4] = {};
        const int32_t n = framegen_view_strips(c.rect, c.extent, c.column_offset, c.target_w, c.display_y,
                                               c.row_first, c.row_end, out);
        ASSERT_EQ(n, c.count) << c.what;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].x, c.strips[i].x) << c.what << " strip " << i;
            EXPECT_EQ(out[i].y, c.strips[i].y) << c.what << " strip " << i;
            EXPECT_EQ(out[i].w, c.strips[i].w) << c.what << " strip " << i;
            EXPECT_EQ(out[i].h, c.strips[i].h) << c.what << " strip " << i;
        }
    }
}

TEST(FramegenPresentWords, NormalAndWidePresents)
{
    EXPECT_EQ(framegen_present_words(k_op_present_oversize), 6);
    EXPECT_EQ(framegen_present_words(k_op_present_oversize_wide), 4);
    EXPECT_EQ(framegen_present_words(k_op_set_present_hold), 0);
}

// ---- GL ----

class FramegenWideTest : public GlFixture {
protected:
    void TearDown() override
    {
        framegen_test_release();
        osd_reset();
        for (GLuint f : fbos_) glDeleteFramebuffers(1, &f);
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        GlFixture::TearDown();
    }
    GLuint surface(int32_t w, int32_t h, float r, float g, float b)
    {
        GLuint tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE), fbo = 0;
        EXPECT_TRUE(gl_make_fbo(&fbo, tex, 0));
        textures_.push_back(tex);
        fbos_.push_back(fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return fbo;
    }
    static void pixel(GLuint fbo, int32_t x, int32_t y, uint8_t out[4])
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    std::vector<GLuint> fbos_, textures_;
};

TEST_F(FramegenWideTest, UncoveredEdgesAreCopiedFromTheNewerPicture)
{
    start(2);
    const GLuint newer = surface(256, 256, 1, 0, 0), target = surface(256, 256, 0, 1, 0);
    // The newer picture's first 22 rows are blue: its rows lie 2 lower than the drawn list's,
    // so the strips starting at row 20 must read red from row 22 on.
    glBindFramebuffer(GL_FRAMEBUFFER, newer);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 256, 22 * 2);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    FramegenSolveResult result{};
    result.views = 2;
    const float rect0[4] = {10, 20, 100, 80}, rect1[4] = {0, 90, 120, 120};
    std::memcpy(result.view[0].rect, rect0, sizeof rect0);
    std::memcpy(result.view[1].rect, rect1, sizeof rect1);
    FramegenViewMargins margins{};
    margins.view[0][k_margin_left] = 3.2f;    // columns 10 .. 14
    margins.view[0][k_margin_bottom] = 5.0f;  // rows 75 .. 80
    // View 1 has nothing uncovered. The rows of the newer picture lie 2 rows lower.
    EXPECT_EQ(framegen_fill_uncovered(&result, &margins, 0, 128, 0, 0, 128, newer, target, 2, 2), 2);
    struct Probe {
        int32_t x, y;
        bool copied;
    } probes[] = {{12, 50, true},  {12, 20, true},   {14, 21, true},  {15, 50, false}, {9, 50, false}, {50, 78, true},
                  {100, 80, true}, {101, 78, false}, {50, 74, false}, {50, 81, false}, {5, 100, false}};
    for (const Probe& p : probes) {
        uint8_t px[4];
        pixel(target, p.x * 2 + 1, p.y * 2 + 1, px);
        EXPECT_EQ(px[0] > 128, p.copied) << p.x << "," << p.y;
        EXPECT_EQ(px[1] > 128, !p.copied) << p.x << "," << p.y;
    }
}

TEST_F(FramegenWideTest, GeneratedPicturesCarryTheOverlays)
{
    start(1);
    ASSERT_EQ(glrt_ensure_frame_targets(0), 1);
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    ASSERT_GT(W, 0);
    const int32_t held[7] = {0, 0, k_w, k_h, 0, 1, 0};
    auto window = [&]() {
        std::vector<uint8_t> px(size_t(W) * size_t(H) * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    };
    ASSERT_TRUE(framegen_show_generated(k_op_present_oversize, held));
    const std::vector<uint8_t> plain = window();
    osd_set_status_text("FPS 60.0 60.0");
    ASSERT_TRUE(framegen_show_generated(k_op_present_oversize, held));
    const std::vector<uint8_t> with_status = window();
    size_t differ = 0;
    for (size_t i = 0; i < plain.size(); ++i) differ += plain[i] != with_status[i];
    EXPECT_GT(differ, 0u) << "the status line is drawn over the generated picture";
}

class FramegenWideCycleTest : public FramegenWideTest {
protected:
    void run_threaded(int32_t method = 0)
    {
        start(1);
        framegen_reset_for_tests();
        // The pacing module's services, as the program installs them (other tests of this
        // process may have replaced them).
        static const FramegenNeighbours services = {framegen_enabled, framegen_method, framegen_pace_skip, nullptr};
        framegen_set_neighbours(&services);
        frame_generation_method(method);
        frame_generation(1);
        ASSERT_EQ(enable_render_thread(2), 1);
        framegen_set_rates(240.0, 4.0);
        front_ = gl_backend_table();
        swaps_ = g_glp.swaps;
        front_->wide_configure(k_wide, k_margin);
    }
    // One guest frame into the buffer at row y with the wide surface of display 0 selected:
    // drawn with blue side bands (unless not asked to draw), then its wide present and the
    // frame boundary.
    void frame(int32_t y, int32_t x, bool draw = true)
    {
        front_->wide_select(0);
        if (draw) {
            front_->set_draw_area(0, y, k_w - 1, y + k_h - 1);
            front_->set_draw_offset(0, y);
            front_->fill(0, y, k_w, k_h, 0x0421);
            front_->draw_flat_triangle(x, y + 40, x + 80, y + 60, x + 20, y + 180, 0x03E0);
            front_->wide_fill_sides(0, y, k_h, 0x7C00, 3);
        }
        front_->wide_release();
        EXPECT_TRUE(present_oversize_wide(0, y, k_h, 0));
        glrt_frame_boundary();
        // The render thread takes each frame before the next comes: two frames behind, a
        // present would be dropped as stale.
        glrt_wait_drained();
    }
    const RendererBackend* front_ = nullptr;
    uint64_t swaps_ = 0;
};

TEST_F(FramegenWideCycleTest, WidePresentsGenerateFramesWithFilledSideBands)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");
    run_threaded();
    const uint64_t recorded = glrt_presents_recorded();
    RenderThreadStats before{}, after{};
    glrt_stats_snapshot(&before);
    frame(0, 0, false);
    frame(256, 0, false);
    frame(0, 40);
    frame(256, 80);
    glrt_stats_snapshot(&after);
    EXPECT_EQ(after.acquires, before.acquires) << "wide selects and presents were recorded, not run here";
    glrt_acquire_direct("framegen wide test");
    EXPECT_EQ(glrt_presents_recorded() - recorded, 4u) << "every wide present went through the ring";
    EXPECT_EQ(stat("flips"), 4);
    const long long generated = stat("generated");
    EXPECT_GE(generated, 1);
    EXPECT_EQ(stat("real"), 1) << "the kept picture";
    EXPECT_EQ(g_glp.swaps - swaps_, uint64_t(4 + generated));
    // The wide generation target holds the newer picture's rows with their side bands filled.
    ASSERT_NE(g_fg_targets.wide_fbo, 0u);
    EXPECT_EQ(g_fg_targets.wide_width, k_wide);
    struct Probe {
        int32_t x;
        bool blue;
    } probes[] = {{2, true}, {k_margin - 2, true}, {k_wide - 3, true}, {k_wide - k_margin + 1, true},
                  {k_margin + 60, false}};
    for (const Probe& p : probes) {
        uint8_t px[4];
        pixel(g_fg_targets.wide_fbo, p.x, 256 + 100, px);
        EXPECT_EQ(px[2] > 200, p.blue) << "column " << p.x;
    }
}

TEST_F(FramegenWideCycleTest, TheReprojectionMethodWarpsTheWholeWidePicture)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", "1");
    run_threaded(1);
    ASSERT_TRUE(framegen_method_is_reprojection());
    frame(0, 0, false);
    frame(256, 0, false);
    frame(0, 40);
    frame(256, 80);
    glrt_acquire_direct("framegen wide test");
    EXPECT_EQ(stat("flips"), 4);
    const long long generated = stat("generated");
    EXPECT_GE(generated, 1);
    // The passes took the kept picture as the wide picture: a kept picture of another size
    // would have been refused (a fallback).
    EXPECT_EQ(stat("reprojected"), generated);
    EXPECT_EQ(stat("reproject_fallback"), 0);
    EXPECT_GT(stat("rp_zn"), 0);
    EXPECT_EQ(g_glp.swaps - swaps_, uint64_t(4 + generated));
    // The kept picture is the newer list's rows of its wide surface, side bands included.
    const int32_t sc = g_gl.internal_scale;
    int32_t list = -1, w = 0, h = 0;
    uint32_t texture = 0;
    glrt_framegen_kept(&list, &texture, &w, &h);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(list, g_fg.newer);
    ASSERT_EQ(w, k_wide * sc);
    ASSERT_EQ(h, k_h * sc);
    GLuint kept_fbo = 0;
    glGenFramebuffers(1, &kept_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, kept_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    struct Probe {
        int32_t x, y;
        bool blue;
    } probes[] = {{2, 100, true},           {k_margin - 2, 20, true},          {k_wide - 3, 100, true},
                  {k_wide - k_margin + 1, 200, true}, {k_margin + 20, 100, false}, {k_margin + 160, 80, false}};
    for (const Probe& p : probes) {
        uint8_t px[4];
        pixel(kept_fbo, p.x * sc, p.y * sc, px);
        EXPECT_EQ(px[2] > 200, p.blue) << "kept column " << p.x;
    }
    glDeleteFramebuffers(1, &kept_fbo);
    // The generated wide picture: the side bands of the wide picture, not over the centre.
    for (const Probe& p : probes) {
        uint8_t px[4];
        pixel(g_fg_targets.wide_fbo, p.x * sc, (256 + p.y) * sc, px);
        EXPECT_EQ(px[2] > 200, p.blue) << "target column " << p.x;
    }
}

TEST_F(FramegenWideCycleTest, AWideBufferShownAgainIsARepeat)
{
    ScopedEnv force("PSX_FRAME_GEN_FORCE", nullptr);
    run_threaded();
    frame(0, 0);
    frame(0, 0, false);  // the same wide buffer again: a repeat, presented as it is
    frame(256, 40);
    glrt_acquire_direct("framegen wide test");
    EXPECT_EQ(stat("flips"), 2);
    EXPECT_EQ(stat("dups"), 1);
    EXPECT_EQ(stat("real"), 0) << "no picture was kept back";
    EXPECT_EQ(stat("generated"), 0);
}

} // namespace
