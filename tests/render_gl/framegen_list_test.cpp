// Frame generation's display lists without GL: which records are kept, how entries and
// triangle records are written, the 3D sample and sub-pixel one-shots, the display a list
// follows, closing into primitive records, the choice of the next slot, the reset and the
// invalidation, and the growth and allocation limits of the buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_ring.h"

namespace {

int32_t g_state[k_fg_state_words];
int g_show_calls = 0;
bool g_fail_alloc = false;

void fake_capture(int32_t out[k_fg_state_words]) { std::memcpy(out, g_state, sizeof g_state); }
void fake_close(FramegenCloseValues* v) { *v = FramegenCloseValues{320, 40, 2}; }
void fake_show() { ++g_show_calls; }
void* maybe_realloc(void* p, size_t n) { return g_fail_alloc ? nullptr : std::realloc(p, n); }

void set_area(int32_t l, int32_t t, int32_t r, int32_t b)
{
    g_state[k_fgs_area_left] = l, g_state[k_fgs_area_top] = t;
    g_state[k_fgs_area_right] = r, g_state[k_fgs_area_bottom] = b;
}

// A record with its payload, passed to the recorder as the executor does.
void rec(uint16_t op, std::vector<int32_t> words, uint16_t flags = 0)
{
    std::vector<uint8_t> payload(words.size() * 4 + 4);
    if (!words.empty()) std::memcpy(payload.data(), words.data(), words.size() * 4);
    const RingRecordHeader h{uint32_t(16 + payload.size()), op, flags, uint32_t(words.size() * 4), 0};
    framegen_record(&h, payload.data());
}

void sample(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FramegenSample s{};
    s.keys[0] = 11, s.keys[1] = 22, s.keys[2] = 33;
    const int32_t screen[6] = {x0, y0, x1, y1, x2, y2};
    std::memcpy(s.screen, screen, sizeof screen);
    for (int i = 0; i < 9; ++i) s.camera[i] = 100 + i;
    s.h[0] = s.h[1] = s.h[2] = 256;
    const RingRecordHeader h{16 + 96, k_op_framegen_sample, 0, 84, 0};
    framegen_record(&h, reinterpret_cast<const uint8_t*>(&s));
}

void present(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t key[4] = {x, y, w, h};
    const int32_t values[2] = {1, 0};
    framegen_note_present(key, 0, values);
}

const DisplayList& current() { return g_fg.lists[g_fg.current]; }

class FramegenListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        framegen_lists_free();
        std::memset(g_state, 0, sizeof g_state);
        set_area(0, 0, 1023, 511);
        g_show_calls = 0;
        g_fail_alloc = false;
        g_fg.capture = fake_capture;
        g_fg.close_values = fake_close;
        g_fg.show_pending = fake_show;
        g_fg.grow = maybe_realloc;
        g_fg.current = 0;
        g_fg.src_triangles = 0;
        framegen_lists_reset();
    }
    void TearDown() override
    {
        g_fail_alloc = false;
        framegen_solution_free();
        framegen_lists_free();
        g_fg.grow = std::realloc;
        g_fg.capture = nullptr;
        g_fg.close_values = nullptr;
        g_fg.show_pending = nullptr;
    }
    // Two known displays side by side, A at x 0 and B at x 320.
    void two_displays()
    {
        present(0, 0, 320, 240);
        present(320, 0, 320, 240);
    }
};

TEST(FramegenHash, KnownValues)
{
    const uint32_t zero = 0, abcd = 0x64636261, efgh = 0x68676665;
    const uint32_t two[2] = {abcd, efgh};
    EXPECT_EQ(fnv1a_words(k_fnv1a_basis, nullptr, 0), k_fnv1a_basis);
    EXPECT_EQ(fnv1a_words(k_fnv1a_basis, &zero, 1), 0x4b95f515u);
    EXPECT_NE(fnv1a_words(k_fnv1a_basis, &zero, 1), k_fnv1a_basis);
    EXPECT_EQ(fnv1a_words(k_fnv1a_basis, &abcd, 1), 0xce3479bdu);  // the bytes "abcd"
    EXPECT_EQ(fnv1a_words(k_fnv1a_basis, two, 2), 0x76daaa8du);
    // Chaining continues the same hash.
    EXPECT_EQ(fnv1a_words(fnv1a_words(k_fnv1a_basis, &abcd, 1), &efgh, 1), 0x76daaa8du);
}

TEST(FramegenPrimList, GrowsFrom1024AndReportsFailure)
{
    PrimList list{};
    FramegenPrim p{};
    p.record = 7;
    ASSERT_EQ(prim_list_push(&list, &p), 1);
    EXPECT_EQ(list.capacity, 1024u);
    for (int i = 1; i < 1025; ++i) {
        p.record = i;
        ASSERT_EQ(prim_list_push(&list, &p), 1);
    }
    EXPECT_EQ(list.capacity, 2048u);
    EXPECT_EQ(list.records[0].record, 7);
    EXPECT_EQ(list.records[1024].record, 1024);
    prim_list_clear(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 2048u);
    prim_list_free(&list);
    EXPECT_EQ(list.records, nullptr);
    EXPECT_EQ(list.capacity, 0u);

    g_fail_alloc = true;
    g_fg.grow = maybe_realloc;
    EXPECT_EQ(prim_list_push(&list, &p), 0);
    EXPECT_EQ(list.count, 0u);
    g_fail_alloc = false;
    g_fg.grow = std::realloc;
}

TEST(FramegenOpcodes, RecordedSet)
{
    const uint16_t kept[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 23, 24, 25, 26, 27, 28,
                             33, 39, 41};
    const uint16_t dropped[] = {0, 8, 18, 19, 22, 29, 30, 31, 32, 34, 35, 36, 37, 38, 40, 42};
    for (uint16_t op : kept) EXPECT_TRUE(framegen_opcode_recorded(op)) << op;
    for (uint16_t op : dropped) EXPECT_FALSE(framegen_opcode_recorded(op)) << op;
}

TEST_F(FramegenListTest, ResetInvalidatesEveryListAndTakesTheStateOfThatMoment)
{
    for (DisplayList& l : g_fg.lists) l.valid = 1;
    g_fg.target = 2;
    g_state[k_fgs_mod_r] = 77;
    rec(k_op_set_mask_bits, {1, 0});
    framegen_lists_reset();
    for (const DisplayList& l : g_fg.lists) EXPECT_EQ(l.valid, 0);
    EXPECT_EQ(g_fg.target, -1);
    EXPECT_EQ(current().count, 0);
    EXPECT_EQ(current().header[k_fgs_mod_r], 77);
    EXPECT_EQ(g_fg.display_count, 0);
}

TEST_F(FramegenListTest, EntriesAreCopiedWithHeaderAndPadding)
{
    rec(k_op_set_semi_transparency, {1, 2}, 0x5);
    const RingRecordHeader h{32, k_op_set_texture_window, 0, 6, 0};
    const uint8_t odd[8] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE};
    framegen_record(&h, odd);
    rec(k_op_copy, {0, 0, 10, 10, 4, 4});    // copies are not recorded
    rec(k_op_upload, {0, 0, 1, 1, 0});       // nor uploads
    rec(k_op_set_dither, {1});
    const DisplayList& l = current();
    ASSERT_EQ(l.count, 3);
    EXPECT_EQ(l.record_offsets[0], 0u);
    EXPECT_EQ(l.record_offsets[1], 16u);
    EXPECT_EQ(l.record_offsets[2], 32u);  // 8 + 6 bytes padded to 8
    EXPECT_EQ(l.used, 44u);
    const FramegenEntry a = framegen_list_entry(&l, 0);
    EXPECT_EQ(a.opcode, k_op_set_semi_transparency);
    EXPECT_EQ(a.flags, 0x5);
    EXPECT_EQ(a.payload_bytes, 8u);
    const FramegenEntry b = framegen_list_entry(&l, 1);
    EXPECT_EQ(b.payload_bytes, 6u);
    EXPECT_EQ(std::memcmp(b.payload, odd, 6), 0);
    EXPECT_EQ(b.payload[6], 0);  // padding is zero, not the caller's bytes
    EXPECT_EQ(framegen_list_entry(&l, 2).opcode, k_op_set_dither);
}

TEST_F(FramegenListTest, TriangleRecordsCarryIdentityHashAndPositions)
{
    set_area(0, 0, 319, 239);
    rec(k_op_draw_flat_triangle, {1, 2, 3, 4, 5, 6, 0x7FFF});
    rec(k_op_draw_shaded_triangle, {10, 11, 0x1F, 12, 13, 0x3E0, 14, 15, 0x7C00});
    rec(k_op_draw_textured_triangle, {20, 21, 1, 2, 22, 23, 3, 4, 24, 25, 5, 6, 64, 480, 0x108});
    rec(k_op_draw_shaded_textured_triangle,
        {30, 31, 7, 8, 0x10, 32, 33, 9, 10, 0x20, 34, 35, 11, 12, 0x30, 16, 500, 0x9, 1});
    ASSERT_EQ(g_fg.triangle_count, 4);
    struct Case {
        std::vector<uint32_t> ids;
        float x0, y2;
    } cases[] = {
        {{9, 0x7FFF}, 1, 6},
        {{10}, 10, 15},
        {{1 | 2 << 16, 3 | 4 << 16, 5 | 6 << 16, 11, 64, 480, 0x108}, 20, 25},
        {{7 | 8 << 16, 9 | 10 << 16, 11 | 12 << 16, 12, 16, 500, 0x9, 1}, 30, 35},
    };
    for (int i = 0; i < 4; ++i) {
        const FramegenTriangle& t = g_fg.triangles[i];
        EXPECT_EQ(t.record, i);
        EXPECT_EQ(t.hash, fnv1a_words(k_fnv1a_basis, cases[i].ids.data(), int32_t(cases[i].ids.size()))) << i;
        EXPECT_EQ(t.x[0], cases[i].x0) << i;
        EXPECT_EQ(t.y[2], cases[i].y2) << i;
        EXPECT_EQ(t.keys[0], 0u);
        EXPECT_EQ(t.area[2], 319);
        EXPECT_EQ(t.area[3], 239);
    }
}

TEST_F(FramegenListTest, PreciseRecordHashesSixteenthsAndProjectsItsVertices)
{
    std::vector<int32_t> words(54, 0);
    double d[24] = {};
    const double pos[3][2] = {{10.25, 20.5}, {30.0, 40.0}, {50.75, 60.0}};
    const double uv[3][2] = {{1.5, 2.0}, {3.0625, 4.0}, {5.0, 6.99}};
    for (int k = 0; k < 3; ++k) {
        const double w = k == 1 ? 2.0 : 1.0;  // homogeneous: the screen position is X / W
        d[k * 8 + 0] = pos[k][0] * w, d[k * 8 + 1] = pos[k][1] * w, d[k * 8 + 2] = w;
        d[k * 8 + 3] = uv[k][0], d[k * 8 + 4] = uv[k][1];
    }
    std::memcpy(words.data(), d, sizeof d);
    const int32_t args[6] = {0x108, 64, 480, 1, -1, 1};
    std::memcpy(words.data() + 48, args, sizeof args);
    rec(k_op_projected_oversize, words);
    ASSERT_EQ(g_fg.triangle_count, 1);
    const uint32_t ids[8] = {24 | 32u << 16, 49 | 64u << 16, 80 | 111u << 16, 28, 0x108, 64, 480, 1};
    EXPECT_EQ(g_fg.triangles[0].hash, fnv1a_words(k_fnv1a_basis, ids, 8));
    EXPECT_EQ(g_fg.triangles[0].x[0], 10.25f);
    EXPECT_EQ(g_fg.triangles[0].y[0], 20.5f);
    EXPECT_EQ(g_fg.triangles[0].x[1], 30.0f);
    EXPECT_EQ(g_fg.triangles[0].y[1], 40.0f);
    EXPECT_EQ(g_fg.triangles[0].x[2], 50.75f);
}

TEST_F(FramegenListTest, SampleMatchesWithinOneAndAHalfPixels)
{
    struct Case {
        int32_t dx;
        bool keyed;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const Case& c : cases) {
        // The sample is off by dx in integers; 1.4 and 1.6 come from the sub-pixel override.
        sample(100 + c.dx, 100, 200, 100, 150, 200);
        rec(k_op_draw_flat_triangle, {100, 100, 200, 100, 150, 200, 1});
        EXPECT_EQ(g_fg.triangles[g_fg.triangle_count - 1].keys[0] != 0, c.keyed) << c.dx;
    }
    const struct {
        int32_t x0_16;  // sub-pixel x0 in 16.16
        bool keyed;
    } subs[] = {{int32_t(101.4 * 65536), true}, {int32_t(101.6 * 65536), false}};
    for (const auto& s : subs) {
        sample(100, 100, 200, 100, 150, 200);
        rec(k_op_set_vertex_subpixel, {1, s.x0_16, 100 << 16, 200 << 16, 100 << 16, 150 << 16, 200 << 16});
        rec(k_op_draw_flat_triangle, {101, 100, 200, 100, 150, 200, 1});
        const FramegenTriangle& t = g_fg.triangles[g_fg.triangle_count - 1];
        EXPECT_EQ(t.keys[0] != 0, s.keyed);
        EXPECT_FLOAT_EQ(t.x[0], float(s.x0_16) / 65536.0f);
        if (s.keyed) {
            EXPECT_EQ(t.keys[2], 33u);
            EXPECT_EQ(t.camera[8], 108.0f);
            EXPECT_EQ(t.h[1], 256.0f);
        }
    }
    EXPECT_EQ(g_fg.src_triangles, 5u);
}

TEST_F(FramegenListTest, SampleAndSubpixelApplyToTheNextTriangleOnly)
{
    sample(0, 0, 10, 0, 0, 10);
    rec(k_op_draw_rect, {50, 50, 4, 4, 1});  // a rectangle does not use the sample
    rec(k_op_draw_flat_triangle, {0, 0, 10, 0, 0, 10, 1});
    rec(k_op_draw_flat_triangle, {0, 0, 10, 0, 0, 10, 1});
    ASSERT_EQ(g_fg.triangle_count, 2);
    EXPECT_EQ(g_fg.triangles[0].keys[1], 22u);
    EXPECT_EQ(g_fg.triangles[1].keys[1], 0u);
    EXPECT_EQ(g_fg.triangles[0].record, 1);  // the rectangle is entry 0

    // A sample matching no triangle is dropped at the next triangle.
    sample(500, 500, 510, 500, 500, 510);
    rec(k_op_draw_flat_triangle, {0, 0, 10, 0, 0, 10, 1});
    rec(k_op_draw_flat_triangle, {500, 500, 510, 500, 500, 510, 1});
    EXPECT_EQ(g_fg.triangles[3].keys[0], 0u);

    // The override lasts one triangle; enabled 0 clears it without storing coordinates.
    rec(k_op_set_vertex_subpixel, {1, 5 << 15, 0, 10 << 16, 0, 0, 10 << 16});
    rec(k_op_draw_flat_triangle, {3, 0, 10, 0, 0, 10, 1});
    rec(k_op_draw_flat_triangle, {3, 0, 10, 0, 0, 10, 1});
    EXPECT_EQ(g_fg.triangles[4].x[0], 2.5f);
    EXPECT_EQ(g_fg.triangles[5].x[0], 3.0f);
    rec(k_op_set_vertex_subpixel, {1, 7 << 16, 0, 10 << 16, 0, 0, 10 << 16});
    rec(k_op_set_vertex_subpixel, {0, 9 << 16, 0, 0, 0, 0, 0});
    rec(k_op_draw_flat_triangle, {3, 0, 10, 0, 0, 10, 1});
    EXPECT_EQ(g_fg.triangles[6].x[0], 3.0f);
    EXPECT_EQ(g_fg.subpixel[0], 7 << 16);
}

TEST_F(FramegenListTest, ListFollowsTheDisplayItDrawsInto)
{
    two_displays();
    ASSERT_EQ(g_fg.display_count, 2);
    const int32_t first = g_fg.current;
    // Before any draw lands in a known display the target stays unknown; a fill outside both
    // displays changes nothing.
    rec(k_op_set_semi_transparency, {1, 1});
    rec(k_op_fill, {0, 300, 16, 16, 0});
    EXPECT_EQ(g_fg.target, -1);
    EXPECT_EQ(current().count, 2);
    // The first draw into A opens the list afresh (earlier entries dropped, state of now).
    g_state[k_fgs_semi_enabled] = 1;
    set_area(0, 0, 319, 239);
    rec(k_op_draw_flat_triangle, {1, 1, 20, 1, 1, 20, 5});
    EXPECT_EQ(g_fg.target, 0);
    EXPECT_EQ(g_fg.current, first);
    EXPECT_EQ(current().count, 1);
    EXPECT_EQ(current().header[k_fgs_semi_enabled], 1);
    EXPECT_EQ(current().header[k_fgs_area_right], 319);
    // Drawing into B closes the list first.
    set_area(320, 0, 639, 239);
    rec(k_op_draw_flat_triangle, {330, 1, 340, 1, 330, 20, 5});
    EXPECT_EQ(g_fg.target, 1);
    EXPECT_EQ(g_fg.newer, first);
    EXPECT_NE(g_fg.current, first);
    const DisplayList& closed = g_fg.lists[first];
    EXPECT_EQ(closed.valid, 1);
    EXPECT_EQ(closed.display[0], 0);
    EXPECT_EQ(closed.display[2], 320);
    EXPECT_EQ(closed.wide_width, 320);
    EXPECT_EQ(closed.wide_margin, 40);
    EXPECT_EQ(closed.scale, 2);
    EXPECT_EQ(current().count, 1);
    // Presenting B closes its list and forgets the target; the present notes its values.
    const int32_t second = g_fg.current;
    present(320, 0, 320, 240);
    EXPECT_EQ(g_fg.target, -1);
    EXPECT_EQ(g_fg.newer, second);
    EXPECT_EQ(g_fg.older, first);
    EXPECT_EQ(g_fg.lists[second].valid, 1);
    EXPECT_EQ(g_fg.lists[second].present_values[0], 1);
    // A fill into A then targets A again.
    rec(k_op_fill, {10, 10, 16, 16, 0});
    EXPECT_EQ(g_fg.target, 0);
}

TEST_F(FramegenListTest, FifthDisplayDropsTheOldestAndForgetsTheTarget)
{
    for (int i = 0; i < 4; ++i) present(i * 256, 0, 256, 240);
    set_area(256, 0, 511, 239);
    rec(k_op_draw_rect, {260, 0, 8, 8, 1});
    ASSERT_EQ(g_fg.target, 1);
    present(0, 256, 256, 240);
    EXPECT_EQ(g_fg.display_count, 4);
    EXPECT_EQ(g_fg.displays[0][0], 256);
    EXPECT_EQ(g_fg.displays[3][1], 256);
    EXPECT_EQ(g_fg.target, -1);
    // The same position with a new size replaces the entry in place.
    present(256, 0, 320, 240);
    EXPECT_EQ(g_fg.display_count, 4);
    EXPECT_EQ(g_fg.displays[0][2], 320);
}

TEST_F(FramegenListTest, ClosingBuildsPrimitivesForTrianglesOverTheDisplay)
{
    present(320, 0, 320, 240);
    set_area(320, 0, 639, 239);
    rec(k_op_draw_flat_triangle, {330, 10, 400, 10, 330, 100, 3});
    set_area(0, 0, 300, 239);  // entirely left of the display: no primitive
    rec(k_op_draw_rect, {0, 0, 4, 4, 1});
    rec(k_op_draw_flat_triangle, {5, 5, 50, 5, 5, 50, 3});
    set_area(320, 8, 639, 239);
    rec(k_op_draw_shaded_triangle, {400, 20, 1, 420, 20, 2, 400, 40, 3});
    const int32_t list = g_fg.current;
    ASSERT_EQ(g_fg.triangle_count, 3);
    const FramegenTriangle t0 = g_fg.triangles[0];
    present(320, 0, 320, 240);
    const DisplayList& l = g_fg.lists[list];
    ASSERT_EQ(l.valid, 1);
    ASSERT_EQ(l.count, 4);
    ASSERT_EQ(l.prims.count, 2u);
    EXPECT_EQ(l.record_to_prim[0], 0);
    EXPECT_EQ(l.record_to_prim[1], -1);
    EXPECT_EQ(l.record_to_prim[2], -1);
    EXPECT_EQ(l.record_to_prim[3], 1);
    const FramegenPrim& p = l.prims.records[0];
    const uint32_t rel[4] = {0, 0, 319, 239};
    EXPECT_EQ(p.record, 0);
    EXPECT_EQ(p.content_hash, fnv1a_words(t0.hash, rel, 4));
    EXPECT_EQ(p.view_id, fnv1a_words(k_fnv1a_basis, rel, 4));
    EXPECT_EQ(p.view_rect[2], 319.0f);
    EXPECT_EQ(p.screen_x[0], 10.0f);
    EXPECT_EQ(p.screen_x[1], 80.0f);
    EXPECT_EQ(p.screen_y[2], 100.0f);
    EXPECT_EQ(l.prims.records[1].view_rect[1], 8.0f);
    EXPECT_NE(l.prims.records[1].view_id, p.view_id);
    // The next list starts empty.
    EXPECT_EQ(g_fg.triangle_count, 0);
    EXPECT_EQ(current().count, 0);
}

TEST_F(FramegenListTest, NextSlotAvoidsTheTwoNewestAndAPendingGeneration)
{
    struct Case {
        int32_t newer, older, next;
    } cases[] = {{1, 0, 2}, {0, 2, 1}, {3, 1, 0}};
    for (const Case& c : cases) {
        g_fg.current = c.newer;
        g_fg.newer = c.older;
        framegen_close_list();
        EXPECT_EQ(g_fg.newer, c.newer);
        EXPECT_EQ(g_fg.older, c.older);
        EXPECT_EQ(g_fg.current, c.next);
    }
    // A generated frame pending from lists 0 and 1: closing 2 (older 3) leaves no slot, so the
    // pending frame is shown first.
    framegen_set_pending(1, 0, 1);
    g_fg.current = 2;
    g_fg.newer = 3;
    framegen_close_list();
    EXPECT_EQ(g_show_calls, 1);
    EXPECT_EQ(g_fg.pending_generation, 0);
    EXPECT_EQ(g_fg.current, 0);
    // With room left the pending lists are simply avoided: lists 0 and 1 pending, 2 closed
    // after 1, so 3 is next.
    framegen_set_pending(1, 0, 1);
    g_fg.current = 2;
    g_fg.newer = 1;
    framegen_close_list();
    EXPECT_EQ(g_show_calls, 1);
    EXPECT_EQ(g_fg.pending_generation, 1);
    EXPECT_EQ(g_fg.current, 3);
    framegen_set_pending(0, 0, 0);
}

TEST_F(FramegenListTest, InvalidationKeepsOnlyTheCurrentAndDiscardsItAtClose)
{
    two_displays();
    set_area(0, 0, 319, 239);
    rec(k_op_draw_rect, {0, 0, 8, 8, 1});
    present(0, 0, 320, 240);
    const int32_t closed = g_fg.newer;
    ASSERT_EQ(g_fg.lists[closed].valid, 1);
    rec(k_op_draw_rect, {0, 0, 8, 8, 1});
    const int32_t open = g_fg.current;
    g_fg.lists[open].valid = 1;  // whatever it was
    framegen_lists_invalidate();
    EXPECT_EQ(g_fg.lists[closed].valid, 0);
    EXPECT_EQ(g_fg.lists[open].valid, 1);
    present(0, 0, 320, 240);
    EXPECT_EQ(g_fg.newer, open);
    EXPECT_EQ(g_fg.lists[open].valid, 0);
    EXPECT_EQ(g_fg.discard, 0);
    // The list after it is valid again.
    rec(k_op_draw_rect, {0, 0, 8, 8, 1});
    present(0, 0, 320, 240);
    EXPECT_EQ(g_fg.lists[g_fg.newer].valid, 1);
}

TEST_F(FramegenListTest, BuffersDoubleFromTheirFirstSizes)
{
    // 8193 entries of 16 bytes: the offsets grow once, the bytes stay within 1 MiB.
    for (int i = 0; i < 8193; ++i) rec(k_op_set_mask_bits, {i & 1, 0});
    EXPECT_EQ(current().capacity, k_fg_first_record_bytes);
    EXPECT_EQ(current().offsets_capacity, 2 * k_fg_first_offsets);
    // Triangles of 36 bytes push the bytes past 1 MiB and the triangle records past 4096.
    for (int i = 0; i < 30000; ++i) rec(k_op_draw_flat_triangle, {0, 0, 1, 0, 0, 1, i});
    EXPECT_EQ(current().capacity, 2 * k_fg_first_record_bytes);
    EXPECT_EQ(current().count, 38193);
    EXPECT_EQ(current().offsets_capacity, 8 * k_fg_first_offsets);
    EXPECT_EQ(g_fg.triangle_capacity, 8 * k_fg_first_triangles);
    const FramegenEntry last = framegen_list_entry(&current(), 38192);
    int32_t colour;
    std::memcpy(&colour, last.payload + 24, 4);
    EXPECT_EQ(colour, 29999);
}

TEST_F(FramegenListTest, FailedAllocationsDropTheEntryAndKeepRecording)
{
    rec(k_op_draw_flat_triangle, {0, 0, 1, 0, 0, 1, 1});
    ASSERT_EQ(current().count, 1);
    // Fill the first 4096 triangle records, then refuse memory.
    for (int i = 1; i < k_fg_first_triangles; ++i) rec(k_op_draw_flat_triangle, {0, 0, 1, 0, 0, 1, 1});
    ASSERT_EQ(g_fg.triangle_count, k_fg_first_triangles);
    g_fail_alloc = true;
    sample(0, 0, 1, 0, 0, 1);
    rec(k_op_draw_flat_triangle, {0, 0, 1, 0, 0, 1, 1});  // the entry fits, its triangle record does not
    EXPECT_EQ(current().count, k_fg_first_triangles + 1);
    EXPECT_EQ(g_fg.triangle_count, k_fg_first_triangles);
    EXPECT_EQ(g_fg.sample_valid, 0);  // the sample was still used up
    for (int i = current().count; i < k_fg_first_offsets; ++i) rec(k_op_set_dither, {0});
    rec(k_op_set_dither, {1});  // the offsets are full: dropped
    EXPECT_EQ(current().count, k_fg_first_offsets);
    g_fail_alloc = false;
    rec(k_op_set_dither, {1});
    EXPECT_EQ(current().count, k_fg_first_offsets + 1);
    // A failed allocation at close leaves the list invalid.
    present(0, 0, 320, 240);
    g_fg.target = 0;
    g_fail_alloc = true;
    const int32_t list = g_fg.current;
    framegen_close_list();
    g_fail_alloc = false;
    EXPECT_EQ(g_fg.lists[list].valid, 0);
}

} // namespace

namespace {

// One frame of `triangles` triangles drawn into display A and presented.
void frame_into_a(int triangles)
{
    for (int i = 0; i < triangles; ++i) rec(k_op_draw_flat_triangle, {10 + i, 10, 60, 10, 10, 60, 0x7FFF});
    present(0, 0, 320, 240);
}

} // namespace

TEST_F(FramegenListTest, SolutionCoversOnlyTheListItWasMadeFor)
{
    present(0, 0, 320, 240);
    frame_into_a(2);
    const int32_t solved = g_fg.newer;
    frame_into_a(3);
    const int32_t other = g_fg.newer;
    ASSERT_TRUE(framegen_solution_reserve(3));
    framegen_solution_bind(solved);
    EXPECT_EQ(g_fg_solution.count, 2u);
    EXPECT_TRUE(framegen_solution_covers(&g_fg.lists[solved]));
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[other]));
    EXPECT_FALSE(framegen_solution_covers(nullptr));

    // A list made invalid, then valid again, is still the same closing.
    framegen_lists_invalidate();
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[solved]));
    g_fg.lists[solved].valid = 1;
    EXPECT_TRUE(framegen_solution_covers(&g_fg.lists[solved]));

    // The slot closes again with as many primitives: another closing, not covered.
    for (int i = 0; i < k_fg_lists && (i == 0 || g_fg.newer != solved); ++i) frame_into_a(2);
    ASSERT_EQ(g_fg.newer, solved);
    ASSERT_EQ(g_fg.lists[solved].prims.count, 2u);
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[solved]));

    // Bound anew it is covered; forgetting ends that.
    framegen_solution_bind(solved);
    EXPECT_TRUE(framegen_solution_covers(&g_fg.lists[solved]));
    framegen_solution_forget();
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[solved]));
    framegen_solution_bind(k_fg_lists);
    EXPECT_EQ(g_fg_solution.base, -1);

    // Placements for more primitives than reserved do not cover.
    framegen_solution_bind(solved);
    g_fg_solution.count = g_fg_solution.placement_capacity + 1;
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[solved]));

    // A failed reservation forgets the solution and keeps the old buffer.
    framegen_solution_bind(solved);
    g_fail_alloc = true;
    EXPECT_FALSE(framegen_solution_reserve(1u << 20));
    EXPECT_EQ(g_fg_solution.base, -1);
    EXPECT_NE(g_fg_solution.placements, nullptr);
    EXPECT_EQ(g_fg_solution.placement_capacity, 3u);
}

namespace {

// One frame into display A: a small triangle (20 px) at x and a large one (100 px) at x + 100,
// both unkeyed, and a small one that stays where it is.
void frame_with_elements(int32_t x)
{
    rec(k_op_draw_flat_triangle, {x, 10, x + 20, 10, x, 30, 0x001F});
    rec(k_op_draw_flat_triangle, {x + 100, 10, x + 200, 10, x + 100, 110, 0x03E0});
    rec(k_op_draw_flat_triangle, {250, 200, 270, 200, 250, 220, 0x7C00});
    present(0, 0, 320, 240);
}

} // namespace

TEST_F(FramegenListTest, MovedMaskMarksSmallElementsThatMovedForTheListItWasMadeFor)
{
    present(0, 0, 320, 240);
    frame_with_elements(10);
    const int32_t older = g_fg.newer;
    frame_with_elements(18);
    const int32_t newer = g_fg.newer;
    const DisplayList* n = &g_fg.lists[newer];
    EXPECT_EQ(framegen_moved_2d(n, 0), -1) << "no mask made yet";
    ASSERT_TRUE(framegen_moved_mask_make(n, &g_fg.lists[older]));
    const struct {
        int32_t prim, moved;
    } cases[] = {
        {0, 1},  // small and moved by 8 px
        {1, 0},  // moved, but larger than 48 px
        {2, 0},  // small, but where it was
        {3, 0},  // past the list's primitives
    };
    for (const auto& c : cases) EXPECT_EQ(framegen_moved_2d(n, c.prim), c.moved) << c.prim;
    EXPECT_EQ(framegen_moved_2d(&g_fg.lists[older], 0), -1) << "made for the newer list only";
    EXPECT_EQ(framegen_moved_2d(nullptr, 0), -1);

    // Without the other list nothing moved.
    ASSERT_TRUE(framegen_moved_mask_make(n, nullptr));
    EXPECT_EQ(framegen_moved_2d(n, 0), 0);

    // The slot closes again: its mask no longer covers it.
    ASSERT_TRUE(framegen_moved_mask_make(n, &g_fg.lists[older]));
    for (int i = 0; i < k_fg_lists && (i == 0 || g_fg.newer != newer); ++i) frame_with_elements(18);
    ASSERT_EQ(g_fg.newer, newer);
    EXPECT_EQ(framegen_moved_2d(n, 0), -1);

    // A failed allocation covers no list.
    frame_with_elements(18);
    framegen_solution_free();
    g_fail_alloc = true;
    EXPECT_FALSE(framegen_moved_mask_make(&g_fg.lists[g_fg.newer], &g_fg.lists[g_fg.older]));
    g_fail_alloc = false;
    EXPECT_EQ(framegen_moved_2d(&g_fg.lists[g_fg.newer], 0), -1);
}
