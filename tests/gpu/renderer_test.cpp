// Backend selection and the dispatch layer's texture-pack bookkeeping.
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "fake_backend.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "render_gl/render_gl.h"

namespace {
// Builds an expected record in place, so that a whole call list can be compared with == in name,
// arguments and order at once.
FakeCall C(const char* name, std::vector<int64_t> args) { return FakeCall{name, std::move(args)}; }

// Picks the recorded hook calls of one name and keeps their order. The name is compared through
// std::string because fn is a C string, and == on two char pointers would compare addresses.
std::vector<HdHookCall> hook_calls(const char* fn) {
    std::vector<HdHookCall> out;
    for (const HdHookCall& c : fake_hook_calls())
        if (std::string(c.fn) == fn) out.push_back(c);
    return out;
}

// Copies the first n recorded arguments so that they compare as one vector. Nothing checks n, so
// it must not exceed the length of the record's argument array.
std::vector<int32_t> args(const HdHookCall& c, int n) { return std::vector<int32_t>(c.a, c.a + n); }

TEST(RendererSelect, MissingBackendsFallBackToSoftware) {
    // The kinds cover a known backend that cannot be had (2), a number with no backend behind it
    // (7) and software itself (0). All end on the software table, but 2 alone prints a line.
    struct { int32_t kind; const char* line; } cases[] = {
        {2, "korvinale: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {7, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from a fake table under the OpenGL kind. Without this the software
        // result could be left over from the case before and would prove nothing about
        // renderer_select.
        renderer_use_table(fake_backend_full(), k_renderer_opengl);
        testing::internal::CaptureStdout();
        renderer_select(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.kind;
        EXPECT_EQ(renderer_kind(), k_renderer_software) << c.kind;
        EXPECT_EQ(renderer_current(), sw_backend_table()) << c.kind;
    }
}

// The OpenGL table is always there; until gl_init succeeds it is not active (its operations
// fall to the software rasteriser).
TEST(RendererSelect, OpenGlTableIsSelectable) {
    testing::internal::CaptureStdout();
    renderer_select(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: renderer = opengl (opengl)\n");
    EXPECT_EQ(renderer_kind(), k_renderer_opengl);
    EXPECT_EQ(renderer_current(), gl_backend_table());
    // Kind and table already say OpenGL here, yet the active query is still false: being selected
    // and being active are separate states.
    EXPECT_FALSE(renderer_gl_active());
    // The selection outlives the test, so the kind is put back to software for the tests that
    // follow.
    renderer_use_table(nullptr, k_renderer_software);
}

// A fake table stands under the software kind, which makes a reselect that swapped in
// sw_backend_table() visible: the pointer would differ.
TEST(RendererSelect, ReselectKeepsSoftwareWhenNotOpenGl) {
    renderer_use_table(fake_backend_full(), k_renderer_software);
    renderer_reselect();
    EXPECT_EQ(renderer_current(), fake_backend_full());
    EXPECT_FALSE(renderer_gl_active());
    renderer_use_table(nullptr, k_renderer_software);
}

TEST(VulkanEntryPoints, AnswerUnavailable) {
    EXPECT_EQ(vk_backend_table(), nullptr);
    EXPECT_EQ(vk_init(nullptr), 0);
    EXPECT_EQ(vk_present(0, 0, 320, 240), 0);
    char buf[8];
    // The result is the text length without the terminator, so "[]" gives 2.
    EXPECT_EQ(vk_perf_json(buf, sizeof buf, 4), 2);
    EXPECT_STREQ(buf, "[]");
    // Two characters and the terminator need three bytes. A buffer of two is too small, and the
    // answer is 0 instead of a cut-off text.
    EXPECT_EQ(vk_perf_json(buf, 2, 4), 0);
}

// Keeps the table that GpuFakeTest supplies by default, whose optional slots are empty. The tests
// on this fixture depend on that.
class MinimalDispatchTest : public GpuFakeTest {};

// For the calls without a result it is enough that they return and leave no record. Those with a
// result must give the neutral answer: null, 0 or false.
TEST_F(MinimalDispatchTest, NullOptionalSlotsDoNothing) {
    renderer_set_dither(1);
    renderer_set_vertex_depth(1, 1, 2, 3);
    renderer_hd_upload(1);
    renderer_set_vertex_w(1, 1, 1, 1);
    renderer_set_vertex_subpixel(1, 0, 0, 0, 0, 0, 0);
    renderer_wide_configure(400, 40);
    renderer_wide_fill_sides(0, 0, 512, 0, 3);
    EXPECT_EQ(renderer_wide_select(0), nullptr);
    EXPECT_EQ(renderer_render_wide_display(nullptr, 0, 0, 0, 0), 0);
    EXPECT_FALSE(renderer_has_wide_display());
    EXPECT_TRUE(fake_calls().empty());
}

// Swaps in the table with the optional slots filled, so calls that vanish on the minimal fixture
// are recorded here.
class FullDispatchTest : public GpuFakeTest {
protected:
    const RendererBackend* table() override { return fake_backend_full(); }
};

TEST_F(FullDispatchTest, OptionalSlotsAreCalledWhenFilled) {
    renderer_set_dither(1);
    // The 5 is recorded as 1 below: the argument is a flag, and any nonzero value counts as on.
    renderer_hd_upload(5);
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{C("set_dither", {1}), C("hd_upload", {1})}));
    EXPECT_TRUE(renderer_has_wide_display());
}

TEST_F(FullDispatchTest, WrittenRegionsAreReportedClippedToTheDrawArea) {
    fake_pack_session(true, false);
    renderer_set_draw_area(100, 100, 200, 200);
    fake_clear();
    renderer_draw_flat_triangle(0, 0, 50, 0, 0, 50, 1);       // wholly outside
    renderer_draw_flat_triangle(150, 150, 250, 150, 150, 260, 1);  // crosses the corner
    renderer_draw_rect(120, 120, 0, 10, 1);                     // width 0: drawn, not reported
    renderer_draw_line(90, 110, 110, 110, 1);
    std::vector<FakeCall> events = fake_calls_named("texture_dump_event");
    EXPECT_EQ(events, (std::vector<FakeCall>{C("texture_dump_event", {0, 150, 150, 51, 51, 0, 0}),
                                            C("texture_dump_event", {0, 100, 110, 11, 1, 0, 0})}));
    // The empty rectangle still reaches the backend; clipping decides about the report, not about
    // the drawing.
    EXPECT_EQ(fake_calls_named("draw_rect").size(), 1u);
}

// The upload flag does not depend on a session: renderer_upload_begin still raises it, while the
// fill, the copy and the upload send no event.
TEST_F(FullDispatchTest, NoEventsWithoutAnOpenSession) {
    renderer_fill(0, 0, 16, 16, 0);
    renderer_copy(0, 0, 16, 16, 8, 8);
    renderer_upload_begin(0, 0, 2, 2);
    EXPECT_TRUE(fake_calls_named("texture_dump_event").empty());
    EXPECT_EQ(fake_calls_named("hd_upload"), (std::vector<FakeCall>{C("hd_upload", {1})}));
}

// Order matters here. Event 3 comes before the copy and event 4 after it; the upload flag goes up,
// event 2 precedes the upload, event 1 follows it, and the flag drops last. Event 3 carries the
// third to sixth copy arguments first and the first two at the end.
TEST_F(FullDispatchTest, CopyAndUploadEventsTravelThroughTheBackend) {
    fake_pack_session(true, false);
    renderer_copy(1, 2, 3, 4, 5, 6);
    uint16_t px[4] = {1, 2, 3, 4};
    renderer_upload_begin(8, 9, 2, 2);
    renderer_upload_finish(8, 9, 2, 2, px);
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{
                                C("texture_dump_event", {3, 3, 4, 5, 6, 1, 2}),
                                C("copy", {1, 2, 3, 4, 5, 6}),
                                C("texture_dump_event", {4, 0, 0, 0, 0, 0, 0}),
                                C("hd_upload", {1}),
                                C("texture_dump_event", {2, 8, 9, 2, 2, 0, 0}),
                                C("upload", {8, 9, 2, 2, 1, 2, 3, 4}),
                                C("texture_dump_event", {1, 8, 9, 2, 2, 0, 0}),
                                C("hd_upload", {0}),
                            }));
    // With the event slot filled the dispatch layer must not call the hooks as well, or each
    // change would be handled twice.
    EXPECT_TRUE(fake_hook_calls().empty());
}

// The same operations on a table without the event slot: copy and upload each give a begin and an
// end hook, while fill and poke share the plain write hook.
TEST_F(MinimalDispatchTest, WithoutEventSlotTheHooksAreCalledDirectly) {
    fake_pack_session(true, false);
    uint16_t px[1] = {7};
    renderer_copy(1, 2, 3, 4, 5, 6);
    renderer_upload_begin(8, 9, 1, 1);
    renderer_upload_finish(8, 9, 1, 1, px);
    renderer_fill(16, 0, 16, 2, 0);
    renderer_poke(3, 3, 1);
    const char* expected[] = {"hd_on_vram_copy_begin", "hd_on_vram_copy_end", "hd_on_upload_begin",
                              "hd_on_vram_upload", "hd_on_vram_write", "hd_on_vram_write"};
    const std::vector<HdHookCall>& calls = fake_hook_calls();
    ASSERT_EQ(calls.size(), 6u);
    for (int i = 0; i < 6; i++) EXPECT_STREQ(calls[i].fn, expected[i]);
    // The copy hook receives the arguments in the order of renderer_copy, unlike the event, which
    // reorders them.
    EXPECT_EQ(args(calls[0], 6), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(args(calls[4], 4), (std::vector<int32_t>{16, 0, 16, 2}));
    // A poke is reported as a rectangle of 1 x 1.
    EXPECT_EQ(args(calls[5], 4), (std::vector<int32_t>{3, 3, 1, 1}));
}

// The bounds are inclusive. With u running 0 to 32 over 32 pixels, the last pixel samples 31, so
// 32 is trimmed; mirrored, the samples run 32 down to 1 and the low end is trimmed. A u range of
// 250..260 passes 255 and widens to 0..255, while v stays 0..0. When u and v change along both
// axes, nothing is trimmed.
TEST_F(MinimalDispatchTest, TexelRectanglesOfTexturedDraws) {
    fake_pack_session(false, true);
    struct Case {
        const char* name;
        int32_t x[3], y[3], u[3], v[3];
        int32_t umin, vmin, umax, vmax;
    } cases[] = {
        {"axis-aligned mapping drops the far texel", {0, 32, 0}, {0, 0, 32}, {0, 32, 0}, {0, 0, 0}, 0, 0, 31, 0},
        {"range leaving one page is the whole page", {0, 32, 0}, {0, 0, 32}, {250, 260, 250}, {0, 0, 0}, 0, 0, 255, 0},
        {"mirrored mapping drops the near texel", {0, 32, 0}, {0, 0, 32}, {32, 0, 32}, {0, 0, 0}, 1, 0, 32, 0},
        {"slanted mapping keeps the range", {0, 32, 0}, {0, 0, 32}, {0, 32, 16}, {0, 16, 32}, 0, 0, 32, 32},
    };
    for (const Case& c : cases) {
        // Drops the record of the previous case, so that the size check below counts one draw.
        fake_hook_calls().clear();
        renderer_draw_textured_triangle(c.x[0], c.y[0], c.u[0], c.v[0], c.x[1], c.y[1], c.u[1], c.v[1],
                                        c.x[2], c.y[2], c.u[2], c.v[2], 16, 2, 9);
        std::vector<HdHookCall> d = hook_calls("hd_on_textured_draw");
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(args(d[0], 7), (std::vector<int32_t>{9, 16, 2, c.umin, c.vmin, c.umax, c.vmax})) << c.name;
    }
}

// The scaled sprite runs u from 40 down to 8 and v from 0 up to 16. The end coordinate is not
// sampled, which leaves 9..40 and 0..15. The plain sprite is 4 x 1 from (10, 20), so it covers
// 10..13 and the single row 20.
TEST_F(MinimalDispatchTest, TexelRectanglesOfSprites) {
    fake_pack_session(false, true);
    renderer_draw_textured_rect_scaled(0, 0, 32, 32, 40, 0, 8, 16, 0, 0, 3);
    renderer_draw_textured_rect(0, 0, 4, 1, 10, 20, 0, 0, 3);
    std::vector<HdHookCall> d = hook_calls("hd_on_textured_draw");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(args(d[0], 7), (std::vector<int32_t>{3, 0, 0, 9, 0, 40, 15}));
    EXPECT_EQ(args(d[1], 7), (std::vector<int32_t>{3, 0, 0, 10, 20, 13, 20}));
}

TEST_F(MinimalDispatchTest, PerspectiveTrianglesKeepTheFullRangeOnce) {
    fake_pack_session(false, true);
    // The three weights are equal, so the mapping is in fact affine. The range is kept whole
    // because weights were announced, whatever their values.
    renderer_set_vertex_w(1, 0.5f, 0.5f, 0.5f);
    renderer_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 32, 0, 0, 0, 0, 0);
    renderer_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 32, 0, 0, 0, 0, 0);
    std::vector<HdHookCall> d = hook_calls("hd_on_textured_draw");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].a[5], 32);  // weights announced: no trimming
    EXPECT_EQ(d[1].a[5], 31);  // cleared after the triangle
}
}  // namespace
