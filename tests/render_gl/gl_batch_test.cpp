// The draw core's batching, precision depth, native-wide surfaces, high-resolution windows and
// bookkeeping on a live OpenGL context: batch keys and their breaks, flush order between the two
// batches, the depth order of overlapping polygons in the three depth modes, depth-clear
// reasons, the triangle log, the upload-queue merge, the HD replacement cache, wide surfaces and
// windows.
#include "gl_fixture.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "render_gl/gl_draw.h"

namespace {

class GlBatch : public GlFixture {
protected:
    using Table = const RendererBackend*;
    void SetUp() override { start(1); }
    void TearDown() override
    {
        set_pgxp_depth(0);
        set_pgxp_depth_threshold(4096.0f);
        set_texture_window_batching(0);
        gl_depth_settings_reset();
        platform_env_set("PSX_PGXP_TRI_LOG", nullptr);
        GlFixture::TearDown();
        g_depth = GlDepthState{};
        gl_batch_stats_reset();
    }
    Table gl() { return gl_backend_table(); }
    // A flat triangle with sub-pixel positions and depths.
    void deep_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float z, int32_t colour)
    {
        gl()->set_vertex_subpixel(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
        gl()->set_vertex_depth(1, z, z, z);
        gl()->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    }
    uint16_t pixel(const std::vector<uint16_t>& p, int x, int y) { return p[size_t(y) * k_vram_width + x]; }
};

TEST_F(GlBatch, FlatTrianglesShareABatchUntilTheKeyChanges)
{
    gl()->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
    gl()->draw_flat_triangle(10, 0, 0, 10, 10, 10, 0x1F);
    EXPECT_EQ(g_flat.count, 6);
    const uint64_t flushes = g_glcount.flat_flushes;
    gl()->set_mask_bits(1, 0);  // set_mask alone does not flush, but breaks the key
    EXPECT_EQ(g_flat.count, 6);
    gl()->draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x1F);
    EXPECT_EQ(g_glcount.flat_flushes, flushes + 1);
    EXPECT_EQ(g_flat.count, 3);
    gl()->set_mask_bits(1, 1);  // a change of check_mask flushes
    EXPECT_EQ(g_flat.count, 0);
}

TEST_F(GlBatch, AppendingToOneBatchFlushesTheOther)
{
    gl()->draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 8 | 2 << 7);
    EXPECT_EQ(g_tex.count, 3);
    gl()->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
    EXPECT_EQ(g_tex.count, 0) << "the flat triangle flushed the textured batch first";
    EXPECT_EQ(g_flat.count, 3);
    gl()->draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 8 | 2 << 7);
    EXPECT_EQ(g_flat.count, 0);
    int32_t sites[128];
    uint64_t counts[128];
    const int32_t n = batch_sites(0, sites, counts, 128);
    bool found = false;
    for (int32_t i = 0; i < n; ++i) found |= sites[i] == 4536;
    EXPECT_TRUE(found) << "site 4536 counted the textured flush";
}

TEST_F(GlBatch, TexturedBatchBreakReasons)
{
    const int32_t page15 = 8 | 2 << 7;
    auto tri = [&] { gl()->draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, page15); };
    // Texture windows share a batch with window batching on and the mask check off.
    set_texture_window_batching(1);
    tri();
    gl()->set_texture_window(0x21);
    tri();
    EXPECT_EQ(g_tex.count, 6);
    EXPECT_EQ(g_glcount.breaks[5], 0u);
    // With the mask check on they break it (reason 5).
    gl()->set_mask_bits(0, 1);
    tri();
    gl()->set_texture_window(0x42);
    tri();
    EXPECT_EQ(g_glcount.breaks[5], 1u);
    EXPECT_EQ(g_tex.count, 3);
    // Semi-transparent triangles are drawn one per flush.
    gl()->set_mask_bits(0, 0);
    gl()->set_semi_transparency(1, 1);
    const uint64_t before = g_glcount.tex_flushes;
    tri();
    tri();
    EXPECT_EQ(g_glcount.tex_flushes, before + 2);  // one flush per semi-transparent triangle
    EXPECT_EQ(g_tex.count, 0);
    uint64_t diag[9];
    batch_diag(diag);
    EXPECT_EQ(diag[0], g_glcount.tex_flushes);
}

TEST_F(GlBatch, LinesAtScaleOneWithoutAWideSurfaceAreDrawnAtOnce)
{
    gl()->draw_line(0, 0, 50, 20, 0x7FFF);
    EXPECT_EQ(g_flat.count, 0);
    const std::vector<uint16_t> p = gl_picture();
    EXPECT_EQ(pixel(p, 0, 0), 0x7FFF);
}

TEST_F(GlBatch, TranslucentTrianglesAreNeverDepthTested)
{
    set_pgxp_depth(1);
    gl()->set_semi_transparency(1, 0);
    deep_triangle(0, 0, 40, 0, 0, 40, 3000.0f, 0x1F);
    EXPECT_EQ(g_flat.key.depth, 0);
    gl()->set_semi_transparency(0, 0);
    // Nearest depth 1000 is below the near limit (1024): not tested, but the depth code is kept.
    deep_triangle(0, 0, 40, 0, 0, 40, 1000.0f, 0x1F);
    EXPECT_EQ(g_flat.key.depth, 0);
    EXPECT_FLOAT_EQ(g_flat.v[5], 2.0f * 1000.0f);
    deep_triangle(0, 0, 40, 0, 0, 40, 1024.0f, 0x1F);
    EXPECT_EQ(g_flat.key.depth, 1);
}

// A near red triangle drawn first, a far green one over it in a later batch: in depth mode 0
// (off) the later one wins; in mode 1 the nearer one stays in front; after a depth clear (mode
// 2, here at a present) the far one draws over the near one again. Within one batch the colour
// pass writes no depth, so there the drawing order holds.
TEST_F(GlBatch, PrecisionDepthOrdersOverlappingPolygons)
{
    struct Case {
        const char* what;
        bool depth;
        bool present_between;
        uint16_t overlap;
    };
    const Case cases[] = {
        {"mode 0", false, false, 0x03E0},
        {"mode 1", true, false, 0x001F},
        {"mode 2 clear at the present", true, true, 0x03E0},
    };
    for (const Case& c : cases) {
        seed(77);
        set_pgxp_depth(c.depth ? 1 : 0);
        deep_triangle(100, 100, 300, 100, 100, 300, 2000.0f, 0x001F);
        gl()->set_draw_area(0, 0, 1023, 511);  // the same area: a flush, no depth clear
        if (c.present_between) gl_reset_present_stats();
        deep_triangle(150, 150, 350, 150, 150, 350, 5000.0f, 0x03E0);
        const std::vector<uint16_t> p = gl_picture();
        EXPECT_EQ(pixel(p, 180, 180), c.overlap) << c.what;
        EXPECT_EQ(pixel(p, 320, 160), 0x03E0) << c.what;  // green alone
        EXPECT_EQ(pixel(p, 110, 110), 0x001F) << c.what;  // red alone
    }
    EXPECT_EQ(g_depth.clear_reasons[k_depth_present], 1u);
}

TEST_F(GlBatch, DepthJumpsClearOnlyAwayFromTheViewer)
{
    set_pgxp_depth(1);
    deep_triangle(0, 0, 40, 0, 0, 40, 2000.0f, 0x1F);
    deep_triangle(0, 0, 40, 0, 0, 40, 7000.0f, 0x1F);  // +5000: a jump
    EXPECT_EQ(g_depth.clears, 2u);
    EXPECT_EQ(g_depth.clear_reasons[k_depth_jump], 1u);
    deep_triangle(0, 0, 40, 0, 0, 40, 2000.0f, 0x1F);  // -5000: no clear
    EXPECT_EQ(g_depth.clears, 2u);
    set_pgxp_depth_threshold(0.0f);
    deep_triangle(0, 0, 40, 0, 0, 40, 9000.0f, 0x1F);
    EXPECT_EQ(g_depth.clears, 2u) << "threshold 0 switches the jump test off";
    uint64_t tris = 0, clears = 0, reasons[5];
    pgxp_render_stats(&tris, &clears, nullptr);
    pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(tris, 4u);
    EXPECT_EQ(clears, 2u);
    EXPECT_EQ(reasons[k_depth_config] + reasons[k_depth_jump], 2u);
    // A fill marks the buffer (reason 2); the next depth-tested triangle clears it.
    gl()->fill(0, 0, 8, 8, 0);
    deep_triangle(0, 0, 40, 0, 0, 40, 9000.0f, 0x1F);
    EXPECT_EQ(g_depth.clear_reasons[k_depth_fill], 1u);
}

TEST_F(GlBatch, AFillBeforeAnyDepthTriangleMarksNothing)
{
    set_pgxp_depth(1);  // reason 0, not yet in use
    gl()->fill(0, 0, 8, 8, 0);
    EXPECT_EQ(g_depth.reason, k_depth_config);
    deep_triangle(0, 0, 40, 0, 0, 40, 2000.0f, 0x1F);
    EXPECT_EQ(g_depth.clear_reasons[k_depth_config], 1u);
    EXPECT_TRUE(g_depth.in_use);
}

TEST_F(GlBatch, TriangleLogFollowsItsMarkerFile)
{
    const std::string path = testing::TempDir() + "korv_tri_log.txt", marker = path + ".on";
    std::remove(path.c_str());
    std::remove(marker.c_str());
    platform_env_set("PSX_PGXP_TRI_LOG", path.c_str());
    gl_depth_settings_reset();
    gl()->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);  // no marker: nothing
    std::ofstream(marker).put('1');
    gl()->draw_flat_triangle(1, 2, 11, 2, 1, 12, 0x1F);
    std::remove(marker.c_str());
    gl()->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);  // closes the log
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "G 0 -1 0 1.000 2.000 0.0 11.000 2.000 0.0 1.000 12.000 0.0 area 0 0 1023 511");
    EXPECT_FALSE(std::getline(in, line));
    std::remove(path.c_str());
}

TEST_F(GlBatch, UploadQueueMergesRectangles)
{
    struct Case {
        const char* what;
        GlRect add[3];
        int32_t count;
        GlRect want[3];
        int32_t want_count;
    };
    const Case cases[] = {
        {"inside one queued", {{0, 0, 99, 99, 1}, {10, 10, 20, 20, 1}}, 2, {{0, 0, 99, 99, 1}}, 1},
        {"containing one queued", {{10, 10, 20, 20, 1}, {0, 0, 99, 99, 1}}, 2, {{0, 0, 99, 99, 1}}, 1},
        {"same rows, touching", {{0, 5, 9, 7, 1}, {10, 5, 19, 7, 1}}, 2, {{0, 5, 19, 7, 1}}, 1},
        {"same columns, overlapping", {{3, 0, 9, 9, 1}, {3, 5, 9, 30, 1}}, 2, {{3, 0, 9, 30, 1}}, 1},
        {"apart", {{0, 0, 9, 9, 1}, {11, 0, 20, 9, 1}}, 2, {{0, 0, 9, 9, 1}, {11, 0, 20, 9, 1}}, 2},
        {"clamped", {{1000, 500, 2000, 900, 1}}, 1, {{1000, 500, 1023, 511, 1}}, 1},
    };
    for (const Case& c : cases) {
        gl_upload_dirty_vram();
        for (int32_t i = 0; i < c.count; ++i) gl_upload_queue_add(c.add[i].x0, c.add[i].y0, c.add[i].x1, c.add[i].y1);
        ASSERT_EQ(g_glc.queue_count, c.want_count) << c.what;
        for (int32_t i = 0; i < c.want_count; ++i) {
            const GlRect& q = g_glc.queue[i];
            EXPECT_TRUE(q.x0 == c.want[i].x0 && q.y0 == c.want[i].y0 && q.x1 == c.want[i].x1 && q.y1 == c.want[i].y1)
                << c.what << ": " << q.x0 << "," << q.y0 << "-" << q.x1 << "," << q.y1;
        }
    }
    gl_upload_dirty_vram();
}

TEST_F(GlBatch, HdReplacementCacheKeepsTheRecentlyUsed)
{
    uint8_t pixels[4 * 4 * 4] = {};
    GlHdImage image = {pixels, 4, 4, 16, 0, 0, 16, 16, 1, 100, 1, 7, 8};
    const GLuint first = gl_hd_texture_for(image);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(gl_hd_texture_for(image), first);
    int32_t a = 0, b = 0;
    EXPECT_EQ(gl_hd_cache_find(100, 1, &a, &b), 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(gl_hd_cache_bytes(), 64u);
    // 256 entries: one more evicts the least recently used (not the first, used again here).
    for (uint64_t k = 2; k <= 256; ++k) {
        image.source_key = k;
        ASSERT_NE(gl_hd_texture_for(image), 0u);
    }
    image.source_key = 1;
    gl_hd_texture_for(image);
    image.source_key = 999;
    gl_hd_texture_for(image);
    EXPECT_EQ(gl_hd_cache_find(100, 1, nullptr, nullptr), 1);
    EXPECT_EQ(gl_hd_cache_find(100, 2, nullptr, nullptr), 0);
    // Bad images are refused.
    GlHdImage bad = image;
    bad.source_key = 5000;
    bad.pitch = 12;
    EXPECT_EQ(gl_hd_texture_for(bad), 0u);
    clear_hd_texture_cache();
    EXPECT_EQ(gl_hd_cache_find(100, 1, nullptr, nullptr), 0);
    EXPECT_EQ(gl_hd_cache_bytes(), 0u);
}

// ---- native-wide surfaces ----

class GlWide : public GlFixture, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override { start(GetParam()); }
    void TearDown() override
    {
        gl_back_wide_configure(0, 0);
        GlFixture::TearDown();
    }
};

TEST_P(GlWide, SurfacesAreMadeSelectedAndFreed)
{
    const int32_t s = GetParam();
    gl_back_wide_configure(424, 52);
    EXPECT_NE(gl_back_wide_select(0), nullptr);
    EXPECT_NE(gl_back_wide_select(320), nullptr);
    EXPECT_NE(gl_back_wide_select(640), nullptr);
    EXPECT_NE(gl_back_wide_select(0), nullptr);  // an id already held
    EXPECT_NE(gl_back_wide_select(700), nullptr);
    EXPECT_EQ(gl_back_wide_select(800), nullptr) << "a fifth distinct id selects nothing";
    // A read-back of an id without a surface answers 0 and makes none.
    std::vector<uint32_t> out(size_t(424) * s * 512 * s);
    EXPECT_EQ(gl_back_render_wide_display(out.data(), 424 * s * 4, 900, 0, 10), 0);
    // wide_clear rows 500..549 at the scale: only rows up to 511 are cleared.
    gl_back_wide_clear(0, 500, 50, 0x7FFF);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(gl_back_wide_dump_full(out.data(), 10 * 424 * s, &w, &h, 0), 10 * 424 * s);
    EXPECT_EQ(h, 10u);
    EXPECT_EQ(w, uint32_t(424 * s));
    ASSERT_EQ(gl_back_wide_dump_full(out.data(), 0, &w, &h, 0), 424 * s * 512 * s);
    EXPECT_EQ(out[size_t(500 * s) * w + 3], 0xFFF8F8F8u);  // 31 is 248 with accurate blending
    EXPECT_EQ(out[size_t(499 * s) * w + 3], 0xFF000000u);
    gl_back_wide_configure(0, 52);
    EXPECT_EQ(gl_back_wide_select(0), nullptr) << "width 0 frees every surface";
}

TEST_P(GlWide, SideFillsAndMirroredPrimitives)
{
    const int32_t s = GetParam(), width = 424, margin = 52;
    gl_back_wide_configure(width, margin);
    ASSERT_NE(gl_back_wide_select(0), nullptr);
    gl_back_wide_fill_sides(0, 0, 512, 0x001F, 3);
    // A rectangle reaching past the left edge of the 4:3 part is mirrored into the margin.
    gl_back_set_draw_area(0, 0, 1023, 511);
    gl_back_draw_rect(-20, 100, 40, 20, 0x03E0);
    std::vector<uint32_t> out(size_t(width) * s * 512 * s);
    uint32_t w = 0, h = 0;
    ASSERT_GT(gl_back_wide_dump_full(out.data(), 0, &w, &h, 0), 0);
    auto at = [&](int32_t x, int32_t y) { return out[size_t(y * s) * w + size_t(x * s)]; };
    EXPECT_EQ(at(3, 3), 0xFFF80000u) << "the left margin is red";           // BGRA: red in bits 16-23
    EXPECT_EQ(at(width - 3, 3), 0xFFF80000u) << "the right margin is red";
    EXPECT_EQ(at(margin - 10, 105), 0xFF00F800u) << "the rectangle lies at its column plus the margin";
    EXPECT_EQ(at(margin - 30, 105), 0xFFF80000u) << "left of the rectangle the margin stays red";
    gl_back_wide_configure(width, 0);
    gl_back_wide_fill_sides(0, 0, 512, 0x7C00, 3);  // margin 0: nothing
    ASSERT_GT(gl_back_wide_dump_full(out.data(), 0, &w, &h, 0), 0);
}

// The projected path: offered only while a wide surface is selected; a homogeneous triangle is
// clipped and drawn (a texture page of one colour here), one behind the near plane draws nothing.
TEST_P(GlWide, ProjectedPolygonsAreClippedAndDrawn)
{
    EXPECT_EQ(gl_projected_path_available(), 0);
    const uint64_t recovered = wide_triangle_recovery_count();
    gl_count_wide_triangle(1);
    EXPECT_EQ(wide_triangle_recovery_count(), recovered) << "no wide surface selected";
    gl_back_wide_configure(424, 52);
    ASSERT_NE(gl_back_wide_select(0), nullptr);
    EXPECT_EQ(gl_projected_path_available(), 1);
    gl_count_wide_triangle(1);
    gl_count_wide_triangle(0);
    EXPECT_EQ(wide_triangle_recovery_count(), recovered + 1);
    std::vector<uint16_t> page(64 * 64, 0x7C00);
    gl_back_upload(512, 0, 64, 64, page.data());
    gl_back_set_modulation_color(128, 128, 128, 0);
    const int32_t texpage = 8 | 2 << 7;
    // W = 2: screen positions are X / 2, Y / 2.
    const double m = 128.0 / 255.0;  // modulation that keeps the texel
    const double tri[3][8] = {{20, 20, 2, 0, 0, m, m, m}, {200, 20, 2, 60, 0, m, m, m}, {20, 200, 2, 0, 60, m, m, m}};
    EXPECT_EQ(projected_oversize(tri, texpage, 0, 0, 0, -1, 1), 0);
    const double behind[3][8] = {{300, 20, 0.5, 0, 0, 1, 1, 1}, {400, 20, 0.5, 60, 0, 1, 1, 1},
                                 {300, 120, 0.5, 0, 60, 1, 1, 1}};
    projected_oversize(behind, texpage, 0, 0, 0, -1, 1);
    const std::vector<uint16_t> p = gl_picture();
    EXPECT_EQ(p[size_t(20) * k_vram_width + 20], 0x7C00);
    EXPECT_EQ(p[size_t(40) * k_vram_width + 40], 0x7C00);
    EXPECT_EQ(p[size_t(80) * k_vram_width + 80], 0) << "outside the triangle";
    EXPECT_EQ(p[size_t(60) * k_vram_width + 700], 0) << "clipped away entirely";
    EXPECT_EQ(g_gld.subpixel_on, 0);
    EXPECT_EQ(g_gld.projected_valid, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlWide, ::testing::Values(1, 2));

// ---- high-resolution windows ----

class GlWindows : public GlFixture {
protected:
    void SetUp() override
    {
        platform_env_set("PSX_GL_HIRES_WINDOW", "1");
        start(3);
    }
    void TearDown() override
    {
        GlFixture::TearDown();
        platform_env_set("PSX_GL_HIRES_WINDOW", nullptr);
    }
};

TEST_F(GlWindows, DrawingReachesTheWindowAtTheInternalScale)
{
    ASSERT_TRUE(g_gl.hires_window_mode) << init_log_;
    ASSERT_EQ(g_gl.surface_scale, 1);
    testing::internal::CaptureStdout();
    GlWindow* w = gl_hires_window_for(100, 420);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(w, nullptr) << log;
    EXPECT_EQ(w->x0, 64);
    EXPECT_EQ(w->x1, 448);
    EXPECT_NE(log.find("korvinale: GL high-resolution window x=[64,448) at 3x: 1152x1536"), std::string::npos) << log;
    // A triangle with a sub-pixel edge: the window holds it at 3x, the 1x surface at 1x.
    gl_back_draw_flat_triangle(100, 100, 200, 100, 100, 200, 0x7FFF);
    gl_back_fill(300, 10, 16, 16, 0x7C00);
    gl_flush_batches(1, 1);
    gl_flush_window_queue();
    std::vector<uint8_t> rgba(size_t(384) * 3 * 512 * 3 * 4);
    gl_hold_context();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_windows.w[0].fbo);
    glReadPixels(0, 0, 384 * 3, 512 * 3, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    auto at = [&](int32_t x, int32_t y) { return rgba.data() + (size_t(y) * 384 * 3 + size_t(x)) * 4; };
    EXPECT_EQ(at((120 - 64) * 3 + 1, 120 * 3 + 1)[0], 248) << "inside the triangle";
    EXPECT_EQ(at((300 - 64) * 3 + 4, 12 * 3)[2], 248) << "the fill reached the window";
    // The diagonal edge is resolved at 3x: the sample just inside the edge within one native
    // pixel is drawn, the one just outside is not.
    EXPECT_EQ(at((150 - 64) * 3 + 1, 149 * 3 + 1)[0], 248);
    EXPECT_EQ(at((150 - 64) * 3 + 2, 150 * 3 + 2)[0], 0);
    // A second display far away: a window beside it (or one spanning both).
    GlWindow* other = gl_hires_window_for(600, 900);
    ASSERT_NE(other, nullptr);
    EXPECT_LE(other->x0, 576);
    EXPECT_GE(other->x1, 960);
}

}  // namespace
