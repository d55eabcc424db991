// The OpenGL renderer's VRAM operations against the software rasteriser: every case starts
// from the same random picture, runs the operation through the GL back end (the GL copy is the
// authority, the CPU image is not written) and through the software rasteriser on a reference
// image; the hr surface's 1x read-back and its mask-bit stencil must equal the reference.
#include "gl_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

struct FillCase {
    int32_t x, y, w, h, colour;
};
struct CopyCase {
    int32_t sx, sy, dx, dy, w, h, set_mask, check_mask;
};
struct UploadCase {
    int32_t x, y, w, h;
};

}  // namespace

TEST_P(GlScaled, FillEqualsTheSoftwareFill)
{
    const FillCase cases[] = {
        {0, 0, 16, 16, 0x7FFF},     {64, 32, 320, 240, 0x1234}, {1020, 510, 10, 4, 0x5A5A},  // both edges
        {1000, 100, 48, 10, 0x03E0}, {100, 500, 32, 20, 0x7C00},                              // one edge each
        {16, 16, 0, 10, 0x1F},      {0, 0, 1024, 512, 0x4210},  {512, 256, 1, 1, 0x0001},
        {-8, 4, 16, 2, 0x2222},     {4, 4, 2000, 3, 0x3333},                                  // beyond VRAM
    };
    uint32_t n = 1;
    for (const FillCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "fill " << c.x << "," << c.y << " " << c.w << "x" << c.h);
        seed(n++);
        gl_back_fill(c.x, c.y, c.w, c.h, c.colour);
        on_reference([&] { sw_fill(c.x, c.y, c.w, c.h, c.colour); });
        EXPECT_TRUE(equals_reference(gl_picture()));
        EXPECT_TRUE(stencil_matches_reference());
    }
}

TEST_P(GlScaled, CopyEqualsTheSoftwareCopy)
{
    const CopyCase cases[] = {
        {0, 0, 512, 256, 64, 64, 0, 0},     {10, 20, 600, 300, 100, 50, 1, 0},  // set_mask
        {10, 20, 600, 300, 100, 50, 0, 1}, {10, 20, 600, 300, 100, 50, 1, 1},  // check_mask
        {1000, 0, 0, 0, 100, 10, 0, 0},     // the source wraps at the right edge
        {0, 0, 1000, 500, 100, 20, 0, 0},   // the destination wraps at both edges
        {0, 100, 0, 90, 64, 64, 1, 1},      // overlapping, the destination above the source
        {0, 0, 8, 0, 200, 4, 0, 0},         // overlapping within rows
        {300, 200, 300, 200, 16, 16, 0, 0}, // onto itself
        {5, 5, 700, 400, 0, 9, 0, 0},       // empty
    };
    uint32_t n = 100;
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "copy " << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " "
                                        << c.w << "x" << c.h << " set " << c.set_mask << " check " << c.check_mask);
        seed(n++);
        gl_back_set_mask_bits(c.set_mask, c.check_mask);
        gl_back_copy(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        on_reference([&] { sw_copy(c.sx, c.sy, c.dx, c.dy, c.w, c.h); });
        EXPECT_TRUE(equals_reference(gl_picture()));
        EXPECT_TRUE(stencil_matches_reference());
        gl_back_set_mask_bits(0, 0);
    }
}

TEST_P(GlScaled, UploadsAndPokesEqualTheSoftwareWrites)
{
    const UploadCase cases[] = {
        {0, 0, 16, 16}, {1000, 10, 48, 8}, {5, 505, 10, 10}, {1020, 508, 8, 8}, {0, 0, 1024, 512}, {77, 33, 1, 1},
    };
    uint32_t n = 200;
    std::mt19937 rng(7);
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "upload " << c.x << "," << c.y << " " << c.w << "x" << c.h);
        seed(n++);
        std::vector<uint16_t> pixels(size_t(c.w) * c.h);
        for (uint16_t& p : pixels) p = uint16_t(rng());
        gl_back_upload(c.x, c.y, c.w, c.h, pixels.data());
        on_reference([&] { sw_upload(c.x, c.y, c.w, c.h, pixels.data()); });
        const int32_t px = (c.x + 3) & 1023, py = (c.y + 5) & 511;
        gl_back_poke(px, py, 0x8421);
        on_reference([&] { sw_poke(px, py, 0x8421); });
        EXPECT_TRUE(equals_reference(gl_picture()));
        EXPECT_TRUE(stencil_matches_reference());
    }
}

// Whatever the GL copy holds reaches every reader of the CPU image: a pixel, a rectangle, the
// display conversion.
TEST_P(GlScaled, ReadersSeeTheGlWork)
{
    seed(300);
    gl_back_fill(32, 32, 64, 64, 0x7C1F);
    gl_back_copy(32, 32, 200, 100, 64, 64);
    on_reference([&] {
        sw_fill(32, 32, 64, 64, 0x7C1F);
        sw_copy(32, 32, 200, 100, 64, 64);
    });
    EXPECT_EQ(gl_back_vram_read(210, 110), 0x7C1F);
    std::vector<uint16_t> out(64 * 64);
    gl_back_vram_transfer_out(200, 100, 64, 64, out.data());
    for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(out[size_t(i)], 0x7C1F) << i;
    std::vector<uint16_t> cpu(size_t(k_vram_width) * k_vram_height);
    std::memcpy(cpu.data(), vram_->px, sizeof vram_->px);
    EXPECT_TRUE(equals_reference(cpu));
}

INSTANTIATE_TEST_SUITE_P(Scales, GlScaled, ::testing::Values(1, 2, 3));

// Coherence, both directions: GL work reaches the CPU image only when something reads it, and
// CPU writes reach the GL copies before GL reads them.
class GlCoherenceTest : public GlFixture {
protected:
    void SetUp() override { start(2); }
};

TEST_F(GlCoherenceTest, GpuWritesAreReadBackOnlyWhenRead)
{
    seed(400);
    const uint16_t before = vram_->px[20][20];
    gl_back_fill(16, 16, 16, 16, 0x1234);
    EXPECT_EQ(vram_->px[20][20], before);  // not yet in the CPU image
    const uint64_t events = coh_total();
    EXPECT_EQ(gl_back_vram_read(20, 20), 0x1234);
    EXPECT_EQ(vram_->px[20][20], 0x1234);
    GlCoherenceEvent e = {};
    bool ensured = false;
    for (uint64_t i = events; i < coh_total(); ++i)
        if (coh_get(i, &e) && e.kind == 7) ensured = e.x0 == 16 && e.y0 == 16 && e.x1 == 31 && e.y1 == 31;
    EXPECT_TRUE(ensured) << "the read-back covers the fill";
    // Nothing more is read back until GL writes again.
    const uint64_t after = coh_total();
    gl_back_vram_read(21, 21);
    EXPECT_EQ(coh_total(), after);
}

TEST_F(GlCoherenceTest, CpuWritesReachGlBeforeItReadsThem)
{
    seed(401);
    const uint16_t block[4] = {0x8001, 0x0002, 0x8003, 0x0004};
    gl_back_upload(100, 100, 2, 2, block);
    gl_back_copy(100, 100, 400, 300, 2, 2);  // GL reads the freshly written texels
    on_reference([&] {
        sw_upload(100, 100, 2, 2, block);
        sw_copy(100, 100, 400, 300, 2, 2);
    });
    EXPECT_TRUE(equals_reference(gl_picture()));
    uint16_t peek[4] = {};
    ASSERT_EQ(fbo_peek(400, 300, 2, 2, peek), 1);
    EXPECT_EQ(peek[0], 0x8001);
    EXPECT_EQ(peek[3], 0x0004);
}

TEST_F(GlCoherenceTest, DualRasterKeepsTheCpuImageExact)
{
    seed(402);
    EXPECT_EQ(set_cpu_auth_dual(1), 1);
    gl_back_fill(0, 0, 8, 8, 0x0F0F);
    EXPECT_EQ(vram_->px[3][3], 0x0F0F);  // the software rasteriser ran too
    const uint64_t events = coh_total();
    sync_cpu();
    EXPECT_EQ(coh_total(), events);  // nothing read back
}

TEST_F(GlCoherenceTest, WrappedDirtyRectanglesSplitAtTheEdges)
{
    g_glc.queue_count = 0;
    gl_mark_cpu_dirty_wrapped(1000, 10, 48, 4);
    ASSERT_EQ(g_glc.queue_count, 2);
    EXPECT_EQ(g_glc.queue[0].x0, 1000);
    EXPECT_EQ(g_glc.queue[0].x1, 1023);
    EXPECT_EQ(g_glc.queue[1].x0, 0);
    EXPECT_EQ(g_glc.queue[1].x1, 23);
    gl_upload_dirty_vram();
    uint16_t out[4];
    EXPECT_EQ(fbo_peek(1022, 0, 3, 1, out), 0);  // x + w = 1025
    EXPECT_EQ(fbo_peek(-1, 0, 1, 1, out), 0);
}

TEST_F(GlCoherenceTest, UploadQueueMergesAndUploadsWhenFull)
{
    flush_cpu_uploads();
    gl_upload_queue_add(10, 10, 20, 20);
    gl_upload_queue_add(12, 12, 15, 15);  // inside a queued one: dropped
    gl_upload_queue_add(21, 10, 30, 20);  // the same rows, touching: merged
    gl_upload_queue_add(10, 21, 30, 25);  // the same columns, touching: merged
    ASSERT_EQ(g_glc.queue_count, 1);
    EXPECT_EQ(g_glc.queue[0].x1, 30);
    EXPECT_EQ(g_glc.queue[0].y1, 25);
    gl_upload_queue_add(0, 0, 40, 40);  // containing it: replaces it
    ASSERT_EQ(g_glc.queue_count, 1);
    EXPECT_EQ(g_glc.queue[0].x0, 0);
    for (int i = 1; i < 16; ++i) gl_upload_queue_add(i * 50, 100, i * 50 + 10, 110);
    ASSERT_EQ(g_glc.queue_count, 16);
    const uint64_t events = coh_total();
    gl_upload_queue_add(900, 400, 910, 410);  // a seventeenth: the sixteen are uploaded first
    EXPECT_EQ(g_glc.queue_count, 1);
    GlCoherenceEvent e = {};
    int flushed = 0;
    for (uint64_t i = events; i < coh_total(); ++i) flushed += coh_get(i, &e) && e.kind == 1;
    EXPECT_EQ(flushed, 16);
}

// A movie (a 24-bit display) entered with CPU writes still queued for the GL copies and left
// after its frames went to the CPU image: GL drawing after it, a save state's read of the whole
// of VRAM and a GPU-to-CPU transfer all see what the software rasteriser's VRAM holds.
TEST_F(GlCoherenceTest, MovieDisplayEnteredAndLeftKeepsEveryCpuWrite)
{
    seed(404);
    std::mt19937 rng(404);
    std::vector<uint16_t> before_movie(64 * 32);
    for (uint16_t& p : before_movie) p = uint16_t(rng());
    gl_back_upload(600, 300, 64, 32, before_movie.data());
    on_reference([&] { sw_upload(600, 300, 64, 32, before_movie.data()); });
    ASSERT_GT(g_glc.queue_count, 0) << "the write is still queued when the movie starts";

    gpu_write_gp1(0x08000010);  // 24-bit display
    DisplayArea a = {};
    ws_display_area(&a);
    ASSERT_EQ(a.depth24, 1);
    const int32_t x0 = a.display_x & 1023, y0 = a.display_y & 511;
    const int32_t fw = std::min((3 * a.width + 1) / 2, 1024 - x0), fh = std::min(std::max(1, a.height), 512 - y0);
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<uint16_t> movie(size_t(fw) * fh);
        for (uint16_t& p : movie) p = uint16_t(rng());
        gl_back_upload(x0, y0, fw, fh, movie.data());
        on_reference([&] { sw_upload(x0, y0, fw, fh, movie.data()); });
    }
    EXPECT_TRUE(g_glc.display_24bit_active);
    gpu_write_gp1(0x08000000);  // back to 15-bit

    // GL draws from both areas after the movie.
    gl_back_copy(600, 300, 10, 400, 64, 32);
    gl_back_copy(x0 + 5, y0 + 5, 700, 420, 40, 20);
    on_reference([&] {
        sw_copy(600, 300, 10, 400, 64, 32);
        sw_copy(x0 + 5, y0 + 5, 700, 420, 40, 20);
    });
    EXPECT_FALSE(g_glc.display_24bit_active);
    EXPECT_TRUE(equals_reference(gl_picture())) << "the GL copy";
    // What a save state stores (the renderer's whole VRAM transfer), then a GPU-to-CPU transfer.
    std::vector<uint16_t> saved(size_t(k_vram_width) * k_vram_height);
    gl_back_vram_transfer_out(0, 0, k_vram_width, k_vram_height, saved.data());
    EXPECT_TRUE(equals_reference(saved)) << "the save state's VRAM";
    std::vector<uint16_t> transfer(size_t(fw) * 16);
    gl_back_vram_transfer_out(x0, y0, fw, 16, transfer.data());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < fw; ++x)
            ASSERT_EQ(transfer[size_t(y) * fw + x], ref_->px[y0 + y][x0 + x]) << "transfer at " << x << "," << y;
}

TEST_F(GlCoherenceTest, FillWrapsInPiecesAndLogsTheUnwrappedRectangle)
{
    seed(403);
    const uint64_t events = coh_total();
    gl_back_fill(1020, 510, 10, 4, 0x7FFF);
    GlCoherenceEvent e = {};
    bool logged = false;
    for (uint64_t i = events; i < coh_total(); ++i)
        if (coh_get(i, &e) && e.kind == 2) logged = e.x0 == 1020 && e.y0 == 510 && e.x1 == 1029 && e.y1 == 513;
    EXPECT_TRUE(logged);
    const std::vector<uint16_t> p = gl_picture();
    for (int y : {510, 511, 0, 1})
        for (int x : {1020, 1023, 0, 5}) EXPECT_EQ(p[size_t(y) * 1024 + x], 0x7FFF) << x << "," << y;
    EXPECT_NE(p[size_t(2) * 1024 + 0], 0x7FFF);  // row 2 is past the wrapped piece
    EXPECT_TRUE(present_rect_dirty(1008, 496, 16, 16));
}

// The mask-bit stencil rebuilt from the colour alpha after it was lost: at scale 1 in one
// piece, at scale 3 in 2048 x 2048 tiles (the last ones partial).
class GlStencilTest : public GlFixture, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(GlStencilTest, RebuildFollowsTheMaskBits)
{
    seed(500);
    gl_hold_context();
    glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_FALSE(stencil_matches_reference());
    gl_stencil_invalidate();
    gl_back_set_mask_bits(0, 1);  // turning mask checking on rebuilds it
    EXPECT_TRUE(stencil_matches_reference());
    EXPECT_TRUE(g_gl.stencil_valid);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlStencilTest, ::testing::Values(1, 3));
