// Dynamic-resolution level changes on a real OpenGL context: whatever the steps, up or down,
// the 1x read-back (the GL copy packed down, and the CPU image after sync_cpu) keeps exactly
// the content it had, also when the step lands in the middle of a frame's drawing; a request
// while a render pass is open waits for the next present; the render thread applies a posted
// level.
#include "gl_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "present/dynres.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/glrt_ring.h"

namespace {

using Table = const RendererBackend*;

// Textures for the textured draws: a 15-bit page and a 4-bit page with its palette.
void upload_textures(Table t)
{
    std::vector<uint16_t> page15(size_t(64) * 64), page4(size_t(16) * 64), clut(16);
    for (size_t i = 0; i < page15.size(); ++i) page15[i] = uint16_t(i * 37 + (i >> 6) * 11) | ((i & 7) ? 0 : 0x8000);
    for (size_t i = 0; i < page4.size(); ++i) page4[i] = uint16_t(i * 0x1357);
    for (size_t i = 0; i < clut.size(); ++i) clut[i] = uint16_t(0x0842 * i + 1);
    t->upload(768, 0, 64, 64, page15.data());
    t->upload(832, 256, 16, 64, page4.data());
    t->upload(768, 500, 16, 1, clut.data());
}

// One part of a frame: fills, flat, shaded and textured triangles, rectangles, sprites and
// (with `lines`) lines, with semi-transparency and the mask bits in use. Parts differ by their
// offsets. Lines are left out where pictures drawn at different levels are compared: their 1x
// coverage follows the internal scale (a line is one hr pixel wide).
void scene_part(Table t, int part, bool lines = true)
{
    const int o = part * 23;
    t->set_draw_area(0, 0, 639, 479);
    t->set_draw_offset(0, 0);
    t->set_semi_transparency(0, 0);
    t->set_mask_bits(0, 0);
    t->set_modulation_color(128, 128, 128, 0);
    t->fill(16 + o, 16, 96, 64, 0x1CE7 + part);
    t->draw_flat_triangle(10 + o, 100, 300, 120 + o, 60, 400, 0x0123 + part * 0x111);
    t->draw_shaded_triangle(320, 20 + o, 0x001F, 620, 80, 0x03E0, 400 + o, 460, 0x7C00);
    t->set_semi_transparency(1, part % 4);
    t->draw_rect(100 + o, 300, 120, 90, 0x4210);
    if (lines) t->draw_shaded_line(0, 470 - o, 0x7FFF ^ part, 639, 400, 0x001F);
    t->set_semi_transparency(0, 0);
    t->set_mask_bits(1, 0);
    t->draw_textured_triangle(200, 200 + o, 0, 0, 400, 210, 63, 0, 260, 420, 20, 63, 0, 0, 12 | 2 << 7);
    t->set_mask_bits(0, 1);
    t->draw_textured_rect(450 + o, 250, 64, 48, 0, 0, 768, 500, 13);
    t->set_mask_bits(0, 0);
    if (lines) t->draw_line(5, 5 + o, 630, 470, 0x03FF);
}

class GlDynresTest : public GlFixture {
protected:
    void start_dynres(int32_t scale)
    {
        start(scale);
        dynres_reset();
        ASSERT_EQ(set_dynamic_resolution(1), scale);
        ASSERT_EQ(dynres_ceiling(), scale);
    }
    void TearDown() override
    {
        glrt_disable();
        gl_pass_set(0, 0, 0, 0, 0);
        dynres_reset();
        GlFixture::TearDown();
    }
    // The 1x read-backs: the GL copy packed down, and the CPU image made current.
    struct Readback {
        std::vector<uint16_t> gl, cpu;
    };
    Readback readback()
    {
        Readback r;
        r.gl = gl_picture();
        sync_cpu();
        r.cpu.resize(size_t(k_vram_width) * k_vram_height);
        std::memcpy(r.cpu.data(), vram_->px, sizeof vram_->px);
        return r;
    }
    // The scene drawn from the same start into the GL copy (not the reference).
    void draw_scene(int parts, bool lines = true)
    {
        const Table t = gl_backend_table();
        upload_textures(t);
        for (int p = 0; p < parts; ++p) scene_part(t, p, lines);
    }
    // Stencil bit 0 against the mask bits of a 1x picture.
    long stencil_differences(const std::vector<uint16_t>& picture)
    {
        gl_hold_context();
        gl_rebuild_mask_stencils();
        const std::vector<uint8_t> bits = stencil_bits();
        long n = 0;
        for (size_t i = 0; i < bits.size(); ++i) n += bits[i] != (picture[i] >> 15);
        return n;
    }
};

::testing::AssertionResult same_pictures(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want)
{
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    long differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && differing++ == 0) first = i;
    if (!differing) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ; first (" << first % k_vram_width << ", "
                                         << first / k_vram_width << "): " << std::hex << got[first] << " instead of "
                                         << want[first];
}

TEST_F(GlDynresTest, EveryStepKeepsThe1xPicture)
{
    start_dynres(4);
    seed(11);
    draw_scene(3);
    const Readback before = readback();
    const int levels[] = {2, 1, 3, 4, 1, 4, 3, 2, 4};
    uint64_t steps = 0;
    for (const int level : levels) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const int from = g_gl.internal_scale;
        ASSERT_TRUE(dynres_set_level(level));
        ++steps;
        EXPECT_EQ(g_gl.internal_scale, level);
        EXPECT_EQ(g_gl.surface_scale, level);
        const Readback after = readback();
        EXPECT_TRUE(same_pictures(after.gl, before.gl));
        EXPECT_TRUE(same_pictures(after.cpu, before.cpu));
        EXPECT_EQ(stencil_differences(before.gl), 0);
        DynresStatus s;
        dynres_get_status(&s);
        EXPECT_EQ(s.level, level);
        EXPECT_EQ(s.ceiling, 4);
        EXPECT_EQ(s.steps, steps);
        EXPECT_EQ(s.last_from, from);
        EXPECT_EQ(s.last_to, level);
        EXPECT_GE(s.rects, 1);  // at least the drawing area
        EXPECT_EQ(s.hr_reallocs, steps);
        EXPECT_EQ(s.refused, 0u);
        EXPECT_GE(s.last_ms, s.last_prep_ms);
    }
}

// A step in the middle of a frame's drawing, while its primitives are still queued: the queue
// lands at the old level and the read-back right after the step, and after the step back up,
// is the one of the same drawing without any step.
TEST_F(GlDynresTest, AStepWithDrawingQueuedKeepsThe1xPicture)
{
    start_dynres(4);
    const Table t = gl_backend_table();
    seed(21);
    upload_textures(t);
    std::vector<Readback> plain;
    for (int p = 0; p < 4; ++p) {
        scene_part(t, p);
        plain.push_back(readback());
    }
    const int down[] = {1, 3, 2, 1};
    seed(21);
    upload_textures(t);
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(testing::Message() << "part " << p << " level " << down[p]);
        scene_part(t, p);
        ASSERT_TRUE(dynres_set_level(down[p]));
        const Readback low = readback();
        EXPECT_TRUE(same_pictures(low.gl, plain[size_t(p)].gl));
        EXPECT_TRUE(same_pictures(low.cpu, plain[size_t(p)].cpu));
        ASSERT_TRUE(dynres_set_level(4));
        EXPECT_TRUE(same_pictures(readback().gl, plain[size_t(p)].gl));
    }
}

// Drawing goes on at the new level after a step in the middle of a frame: the frame's picture
// is the one drawn without steps (levels 1 and 2, whose drawing gives the same 1x picture).
TEST_F(GlDynresTest, DrawingAfterAStepInTheMiddleOfAFrameIsTheSame)
{
    start_dynres(2);
    seed(22);
    draw_scene(4, false);
    const Readback plain = readback();
    for (const int first : {1, 2}) {
        SCOPED_TRACE(first);
        ASSERT_TRUE(dynres_set_level(2));
        seed(22);
        const Table t = gl_backend_table();
        upload_textures(t);
        scene_part(t, 0, false);
        ASSERT_TRUE(dynres_set_level(first));
        scene_part(t, 1, false);
        ASSERT_TRUE(dynres_set_level(3 - first));
        scene_part(t, 2, false);
        ASSERT_TRUE(dynres_set_level(first));
        scene_part(t, 3, false);
        const Readback stepped = readback();
        EXPECT_TRUE(same_pictures(stepped.gl, plain.gl));
        EXPECT_TRUE(same_pictures(stepped.cpu, plain.cpu));
    }
}

TEST_F(GlDynresTest, AnOpenRenderPassDefersTheStepToTheNextPresent)
{
    start_dynres(3);
    seed(31);
    draw_scene(2);
    const Readback before = readback();
    gl_pass_set(1, 64, 64, 128, 96);
    EXPECT_FALSE(dynres_set_level(1));
    DynresStatus s;
    dynres_get_status(&s);
    EXPECT_EQ(s.level, 3);
    EXPECT_EQ(s.pending, 1);
    EXPECT_EQ(s.deferred, 1u);
    EXPECT_EQ(s.steps, 0u);
    EXPECT_EQ(g_gl.internal_scale, 3);
    // A present while the pass is still open defers again.
    dynres_apply_pending();
    dynres_get_status(&s);
    EXPECT_EQ(s.deferred, 2u);
    EXPECT_EQ(s.pending, 1);
    gl_pass_set(0, 0, 0, 0, 0);
    dynres_apply_pending();
    dynres_get_status(&s);
    EXPECT_EQ(s.level, 1);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(g_gl.internal_scale, 1);
    const Readback after = readback();
    EXPECT_TRUE(same_pictures(after.gl, before.gl));
    EXPECT_TRUE(same_pictures(after.cpu, before.cpu));
}

TEST_F(GlDynresTest, RequestsAreClampedAndSwitchingOffReturnsToTheCeiling)
{
    start_dynres(3);
    seed(41);
    draw_scene(1);
    const Readback before = readback();
    const struct {
        int asked, want;
        bool counted;
    } cases[] = {{3, 3, false}, {9, 3, false}, {0, 1, true}, {-5, 1, false}, {40, 3, true}, {2, 2, true}};
    uint64_t steps = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_TRUE(dynres_set_level(c.asked));
        steps += c.counted ? 1 : 0;
        DynresStatus s;
        dynres_get_status(&s);
        EXPECT_EQ(s.level, c.want);
        EXPECT_EQ(s.steps, steps);
    }
    // Off: the ceiling comes back at the next present; the feature then stays unavailable.
    EXPECT_EQ(set_dynamic_resolution(0), 3);
    EXPECT_EQ(dynres_ceiling(), 0);
    DynresStatus s;
    dynres_get_status(&s);
    EXPECT_EQ(s.pending, 3);
    dynres_apply_pending();
    EXPECT_EQ(g_gl.internal_scale, 3);
    EXPECT_TRUE(same_pictures(readback().gl, before.gl));
    // A change the renderer cannot make (no ceiling) is refused and counted.
    dynres_reset();
    EXPECT_FALSE(dynres_resize_surfaces(2));
    dynres_get_status(&s);
    EXPECT_EQ(s.refused, 1u);
    EXPECT_EQ(g_gl.internal_scale, 3);
}

// The native-wide surfaces follow the level: with every column kept (the fast path off) the
// whole surface keeps its 1x content, with the fast path on its two margins do (the centre is
// refreshed from the 4:3 picture when shown); the surfaces are re-allocated and counted.
TEST_F(GlDynresTest, WideSurfacesKeepTheirKeptColumns)
{
    for (const int fast : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "wide fast " << fast);
        start_dynres(3);
        set_wide_fast(fast);
        seed(61);
        constexpr int32_t k_width = 424, k_margin = 52;
        gl_back_wide_configure(k_width, k_margin);
        ASSERT_NE(gl_back_wide_select(0), nullptr);
        gl_back_wide_clear(0, 0, 512, 0x1234);
        gl_back_wide_fill_sides(0, 0, 240, 0x7C00, 1);
        gl_back_wide_fill_sides(0, 100, 300, 0x83E0, 2);
        draw_scene(2);
        const auto wide_1x = [&](std::vector<uint32_t>* out) {
            const int32_t sc = g_gl.internal_scale;
            std::vector<uint32_t> full(size_t(k_width) * sc * k_gl_vram_h * sc);
            uint32_t w = 0, h = 0;
            if (gl_back_wide_dump_full(full.data(), int32_t(full.size()), &w, &h, 0) <= 0) return false;
            out->assign(size_t(k_width) * k_gl_vram_h, 0);
            for (int32_t y = 0; y < k_gl_vram_h; ++y)
                for (int32_t x = 0; x < k_width; ++x)
                    (*out)[size_t(y) * k_width + x] = full[size_t(y) * sc * w + size_t(x) * sc];
            return true;
        };
        std::vector<uint32_t> before, after;
        ASSERT_TRUE(wide_1x(&before));
        long distinct = 0;
        for (size_t i = 1; i < before.size(); ++i) distinct += before[i] != before[i - 1];
        EXPECT_GT(distinct, 1000) << "the wide surface holds too little to compare";
        for (const int level : {1, 2, 3}) {
            SCOPED_TRACE(level);
            ASSERT_TRUE(dynres_set_level(level));
            ASSERT_TRUE(wide_1x(&after));
            long differing = 0;
            for (int32_t y = 0; y < k_gl_vram_h; ++y)
                for (int32_t x = 0; x < k_width; ++x) {
                    const bool kept = !fast || x < k_margin || x >= k_width - k_margin;
                    if (kept) differing += after[size_t(y) * k_width + x] != before[size_t(y) * k_width + x];
                }
            EXPECT_EQ(differing, 0);
        }
        DynresStatus st;
        dynres_get_status(&st);
        EXPECT_EQ(st.wide_reallocs, 3u);
        gl_back_wide_release();
        gl_back_wide_configure(0, 0);
        TearDown();
    }
}

// A scale of 1 or the high-resolution window leaves nothing to change.
TEST_F(GlDynresTest, AScaleOfOneIsFixed)
{
    start(1);
    dynres_reset();
    EXPECT_EQ(set_dynamic_resolution(1), 0);
    EXPECT_EQ(dynres_ceiling(), 0);
    EXPECT_FALSE(dynres_set_level(1));
}

// With the render thread the emulation thread posts the level; the status shows it at once, the
// render thread applies it in order with the drawing, and the picture is the one drawn without.
TEST_F(GlDynresTest, TheRenderThreadAppliesAPostedLevel)
{
    start_dynres(4);
    seed(51);
    draw_scene(2, false);
    const Readback plain = readback();
    seed(51);
    ASSERT_EQ(enable_render_thread(2), 1);
    dynres_set_render_thread_mode(1);
    const Table front = gl_backend_table();
    upload_textures(front);
    scene_part(front, 0, false);
    ASSERT_TRUE(dynres_set_level(2));
    ASSERT_TRUE(dynres_set_level(2));  // the same level again: no second record
    DynresStatus s;
    dynres_get_status(&s);
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.pending, 0);
    scene_part(front, 1, false);
    glrt_frame_boundary();
    const std::vector<uint16_t> threaded = gl_picture();  // takes the context
    EXPECT_EQ(g_gl.internal_scale, 2);
    EXPECT_TRUE(same_pictures(threaded, plain.gl));
    dynres_get_status(&s);
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(s.last_from, 4);
    EXPECT_EQ(s.last_to, 2);
    dynres_set_render_thread_mode(0);
}

}  // namespace
