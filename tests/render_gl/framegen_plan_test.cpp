// Frame-generation planning at a present record, without GL: the stale rule, the present key,
// the repeat bookkeeping that tells new pictures from repeated ones, the pacing decisions, the
// comparability of the two newest lists, the camera solve with its base list and motion check
// over hand-made lists, and the start of a schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_framegen_plan.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/glrt_ring.h"

namespace {

// A present counts as stale from two frames in flight upwards, unless the one before it was
// skipped. With five in flight and one already skipped the answer is still false, so a long
// backlog can't freeze the screen by dropping present after present.
TEST(FramegenPlanPresent, StaleOnlyTwoBehindAndNeverTwiceInARow)
{
    struct Case {
        int64_t in_flight;
        int32_t skipped;
        bool stale;
    } cases[] = {{0, 0, false}, {1, 0, false}, {2, 0, true}, {3, 0, true}, {2, 1, false}, {5, 1, false}};
    for (const Case& c : cases) EXPECT_EQ(framegen_present_stale(c.in_flight, c.skipped), c.stale) << c.in_flight;

    // Three presents in a row with two frames in flight: dropped, shown, dropped.
    int32_t skipped = 0;
    std::vector<bool> dropped;
    // The decision is fed back as the skip count of the next present. With 2 in flight: skipped 0
    // gives a drop and sets 1, skipped 1 shows the picture and sets 0, and the third present drops
    // again.
    for (int i = 0; i < 3; ++i) {
        const bool stale = framegen_present_stale(2, skipped);
        skipped = stale ? 1 : 0;
        dropped.push_back(stale);
    }
    EXPECT_EQ(dropped, (std::vector<bool>{true, false, true}));
}

// The plain record carries its key as x, y, width, height. The wide record has the height in its
// third argument and no usable width, so the width comes from the wide picture less both margins:
// 424 - 2 x 52 = 320, 460 - 2 x 50 = 360. When that leaves nothing, as in 0 - 0 or 100 - 2 x 50,
// the width is 320. The 9 in the fourth argument must not show up in the key.
TEST(FramegenPlanPresent, KeyOfEachPresentRecord)
{
    struct Case {
        uint16_t opcode;
        int32_t args[4];
        int32_t wide_width, wide_margin;
        int32_t key[4];
    } cases[] = {
        {k_op_present_oversize, {0, 256, 320, 240}, 424, 52, {0, 256, 320, 240}},
        {k_op_present_oversize_wide, {0, 256, 240, 9}, 424, 52, {0, 256, 320, 240}},
        {k_op_present_oversize_wide, {16, 0, 224, 9}, 460, 50, {16, 0, 360, 224}},
        {k_op_present_oversize_wide, {0, 0, 240, 9}, 0, 0, {0, 0, 320, 240}},
        {k_op_present_oversize_wide, {0, 0, 240, 9}, 100, 50, {0, 0, 320, 240}},
    };
    for (const Case& c : cases) {
        // Starts from -1, which no expected key contains, so an element the function forgets to
        // write fails the comparison.
        int32_t key[4] = {-1, -1, -1, -1};
        framegen_present_key(c.opcode, c.args, c.wide_width, c.wide_margin, key);
        EXPECT_EQ(std::vector<int32_t>(key, key + 4), std::vector<int32_t>(c.key, c.key + 4))
            << c.opcode << " " << c.wide_width;
    }
}

// The steps share one memory and depend on their order. A new picture gets as its flip_vblanks the
// number of presents since the previous new one, counting that one: two repeats before step 3 give
// 3, four repeats before step 9 give 5, which is cut to 4. Each new picture sets the repeat count
// back to 0.
TEST(FramegenPlanPresent, RepeatsTellNewPicturesFromTheSameBufferAgain)
{
    struct Step {
        int32_t x, y;
        bool pending;
        FramegenPresentKind kind;
        int32_t flip_vblanks, repeats;
    } steps[] = {
        {0, 0, false, k_fg_present_flip, 1, 0},           // nothing recorded yet: one frame
        {0, 0, false, k_fg_present_dup_shown, 1, 1},      // the same buffer again
        {0, 0, true, k_fg_present_dup_consumed, 1, 2},    // again while a cycle is pending
        {0, 256, false, k_fg_present_flip, 3, 0},         // same x, other y: a new picture
        {0, 0, false, k_fg_present_flip, 1, 0},
        {0, 0, false, k_fg_present_dup_shown, 1, 1},
        {0, 0, false, k_fg_present_dup_shown, 1, 2},
        {0, 0, false, k_fg_present_dup_shown, 1, 3},
        {0, 0, false, k_fg_present_dup_shown, 1, 4},
        {320, 0, true, k_fg_present_flip, 4, 0},          // five presents since: at most 4
        {0, 0, false, k_fg_present_flip, 1, 0},
    };
    FramegenPresentMemory m;
    // Garbage instead of zeros proves that the reset writes the fields itself. A leftover
    // "recorded" flag would make the first step compare its key with a position that was never
    // presented.
    std::memset(&m, 0x5A, sizeof m);
    framegen_present_memory_reset(&m);
    EXPECT_EQ(m.flip_vblanks, 1);
    int i = 0;
    for (const Step& s : steps) {
        const int32_t key[4] = {s.x, s.y, 320, 240};
        EXPECT_EQ(framegen_present_repeat(&m, key, s.pending), s.kind) << "step " << i;
        EXPECT_EQ(m.flip_vblanks, s.flip_vblanks) << "step " << i;
        EXPECT_EQ(m.present_repeats, s.repeats) << "step " << i;
        ++i;
    }
    // The memory must end on the position of the last step, 0,0, and not on the 320,0 of the step
    // before.
    EXPECT_EQ(m.last_present_x, 0);
    EXPECT_EQ(m.last_present_y, 0);
    EXPECT_EQ(m.last_present_recorded, 1);
}

// The buffer is told by its position alone: x and y of the list's display against the first two
// elements of the present key. A difference in either one is enough. A missing list gives false,
// just as an invalid one does.
TEST(FramegenPlanPresent, NewerListOfAnotherBuffer)
{
    DisplayList l{};
    l.display[0] = 0, l.display[1] = 256;
    const int32_t same[4] = {0, 256, 320, 240}, other_y[4] = {0, 0, 320, 240}, other_x[4] = {320, 256, 320, 240};
    l.valid = 1;
    EXPECT_FALSE(framegen_newer_is_other_buffer(&l, same));
    EXPECT_TRUE(framegen_newer_is_other_buffer(&l, other_y));
    EXPECT_TRUE(framegen_newer_is_other_buffer(&l, other_x));
    l.valid = 0;  // an invalid list is refused as invalid, not as another buffer
    EXPECT_FALSE(framegen_newer_is_other_buffer(&l, other_y));
    EXPECT_FALSE(framegen_newer_is_other_buffer(nullptr, other_y));
    EXPECT_STREQ(k_fg_noplan_other_buffer, "newer list is another buffer");
}

// The window is half open: an age of 499999999 ns is live, 500000000 ns is not. A last tick of 0
// means there was none. A tick 5 ns in the future must not count as live either; an unsigned now -
// last would wrap there to a huge age.
TEST(FramegenPlanPacing, TickLiveForHalfASecond)
{
    const uint64_t now = 10000000000ull;
    struct Case {
        uint64_t last;
        bool live;
    } cases[] = {{0, false}, {now, true}, {now - 1, true}, {now - 499999999, true}, {now - 500000000, false},
                 {now + 5, false}};
    for (const Case& c : cases) EXPECT_EQ(framegen_tick_live(c.last, now), c.live) << c.last;
}

// Both decisions tell "nothing happened" (none) from "happened, but not acted on" (ignored). A
// late guest leads to a skip only while the tick is live, and with reprojection only from 3.0 ms
// of CPU time on; 2.9 ms is still ignored. Redraw has no such threshold here, as 1.0 ms already
// skips.
TEST(FramegenPlanPacing, GuestLatenessAndProducerPressure)
{
    struct Late {
        bool late, live, reprojection;
        double cpu_ms;
        FramegenPaceDecision d;
    } lates[] = {
        {false, true, false, 9.0, k_fg_pace_none},
        {true, true, false, 1.0, k_fg_pace_skip},
        {true, false, false, 9.0, k_fg_pace_ignored},
        {true, true, true, 2.9, k_fg_pace_ignored},  // cheap reprojection
        {true, true, true, 3.0, k_fg_pace_skip},
        {true, false, true, 9.0, k_fg_pace_ignored},
    };
    for (const Late& c : lates)
        EXPECT_EQ(framegen_late_decision(c.late, c.live, c.reprojection, c.cpu_ms), c.d)
            << c.late << c.live << c.reprojection << " " << c.cpu_ms;

    // The limit is a quarter of the picture's frames: 0.25 / 59.94 = 4.17 ms with no guest
    // rate yet (0 or 1 Hz), 2 x 0.25 / 30 = 16.7 ms for two frames at 30 Hz.
    struct Pressure {
        // The pairs sit just on either side of the limit: 4.1 and 4.2 ms around 4.17 ms, 16.0 and
        // 17.0 ms around 16.7 ms. A blocked time of zero or below means no pressure at all, so it
        // yields none and not ignored.
        double blocked_s;
        int32_t flip_vblanks;
        double guest_hz;
        bool live;
        FramegenPaceDecision d;
    } pressures[] = {
        {0.0042, 1, 0.0, true, k_fg_pace_skip},    {0.0041, 1, 0.0, true, k_fg_pace_ignored},
        {0.0042, 1, 1.0, true, k_fg_pace_skip},    {0.0042, 1, 1.0, false, k_fg_pace_ignored},
        {0.0160, 2, 30.0, true, k_fg_pace_ignored}, {0.0170, 2, 30.0, true, k_fg_pace_skip},
        {0.0, 1, 60.0, true, k_fg_pace_none},      {-0.5, 1, 60.0, true, k_fg_pace_none},
    };
    for (const Pressure& c : pressures)
        EXPECT_EQ(framegen_pressure_decision(c.blocked_s, c.flip_vblanks, c.guest_hz, c.live), c.d)
            << c.blocked_s << " " << c.flip_vblanks << " " << c.guest_hz << " " << c.live;
    // The reason texts are compared literally, so rewording one of them has to be done here as
    // well.
    EXPECT_STREQ(k_fg_skip_guest_late, "guest late");
    EXPECT_STREQ(k_fg_skip_queue_backed_up, "queue backed up");
}

TEST(FramegenPlanPacing, IntervalAndBudget)
{
    // A guest rate of up to 1 Hz counts as not measured yet and is replaced by 59.94; anything
    // above, even 1.5, is taken as it is. The interval then is the picture's frame count divided
    // by that rate.
    EXPECT_DOUBLE_EQ(framegen_plan_rate(0.0), 59.94);
    EXPECT_DOUBLE_EQ(framegen_plan_rate(1.0), 59.94);
    EXPECT_DOUBLE_EQ(framegen_plan_rate(1.5), 1.5);
    EXPECT_DOUBLE_EQ(framegen_plan_interval(2, 0.0), 2.0 / 59.94);
    EXPECT_DOUBLE_EQ(framegen_plan_interval(1, 30.0), 1.0 / 30.0);
    // 0.85 of the interval, less two frames of CPU time and two swaps.
    EXPECT_DOUBLE_EQ(framegen_plan_budget(0.1, 2, 0.01, 0.002), 0.085 - 0.022 - 0.002);
    // The budget may go negative and must not be clamped to zero: 0.85 / 30 is 28.3 ms, less 30 ms
    // of CPU time for one frame leaves about -1.7 ms.
    EXPECT_LT(framegen_plan_budget(1.0 / 30.0, 1, 0.03, 0.0), 0.0);
}

TEST(FramegenPlanCount, ForcedCountAndNotPlannedReason)
{
    // One picture fewer than the refreshes it is spread over, but at least one: 5 refreshes give
    // 4, while 0, 1 and 2 give 1.
    const int32_t refreshes[] = {0, 1, 2, 3, 5};
    const int32_t forced[] = {1, 1, 1, 2, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(framegen_forced_count(refreshes[i]), forced[i]) << refreshes[i];
    struct Case {
        // Several flags can be set together and the first in the order backoff, stale, held
        // decides the code: 0, 1 or 2. With none of them set the reason is 3.
        bool backoff, stale, held;
        int32_t reason;
    } cases[] = {{true, true, true, 0}, {false, true, true, 1}, {false, false, true, 2}, {false, false, false, 3},
                 {true, false, false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(framegen_not_planned_reason(c.backoff, c.stale, c.held), c.reason)
            << c.backoff << c.stale << c.held;
}

// ---- comparability ----

DisplayList comparable_list(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // A valid list that passes the comparison as it is, so each case below can spoil chosen fields
    // and be refused for those alone. The wide width and the scale are non-zero because cases set
    // them to 0 or to another value.
    DisplayList l{};
    l.valid = 1;
    l.display[0] = x, l.display[1] = y, l.display[2] = w, l.display[3] = h;
    l.wide_width = 424;
    l.scale = 2;
    return l;
}

// Cases with more than one difference fix the order of the checks: with both lists invalid the
// older one is reported, and a changed size is named before a changed wide width. A different
// position alone is accepted, since the two lists may be drawn to different buffers, yet it is
// printed in the size text. The scale matters in the older list only.
TEST(FramegenPlanLists, ComparableOnlyWithTheSameDisplay)
{
    struct Case {
        const char* name;
        void (*older)(DisplayList*);
        void (*newer)(DisplayList*);
        bool older_missing;
        const char* why;
    } cases[] = {
        {"same", [](DisplayList*) {}, [](DisplayList*) {}, false, ""},
        {"other position", [](DisplayList*) {}, [](DisplayList* l) { l->display[1] = 256; }, false, ""},
        {"no older", [](DisplayList*) {}, [](DisplayList*) {}, true, "older list invalid"},
        {"older invalid", [](DisplayList* l) { l->valid = 0; }, [](DisplayList* l) { l->valid = 0; }, false,
         "older list invalid"},
        {"newer invalid", [](DisplayList*) {}, [](DisplayList* l) { l->valid = 0; }, false, "newer list invalid"},
        {"size", [](DisplayList*) {},
         [](DisplayList* l) { l->display[2] = 256, l->display[0] = 8, l->display[1] = 256, l->wide_width = 0; },
         false, "display size changed 320x240@0,0 -> 256x240@8,256"},
        {"height", [](DisplayList*) {}, [](DisplayList* l) { l->display[3] = 480; }, false,
         "display size changed 320x240@0,0 -> 320x480@0,0"},
        {"wide", [](DisplayList*) {}, [](DisplayList* l) { l->wide_width = 400; }, false, "wide width changed"},
        {"scale", [](DisplayList* l) { l->scale = 0; }, [](DisplayList*) {}, false, "no scale"},
        {"newer scale", [](DisplayList*) {}, [](DisplayList* l) { l->scale = 0; }, false, ""},
    };
    for (const auto& c : cases) {
        // Both lists are built anew for each case, so the edits of one case don't reach the next.
        DisplayList older = comparable_list(0, 0, 320, 240), newer = comparable_list(0, 0, 320, 240);
        c.older(&older);
        c.newer(&newer);
        char why[k_fg_why_bytes];
        // The buffer starts without a terminator. A successful comparison must therefore write an
        // empty text itself, or the check against "" fails.
        std::memset(why, 'x', sizeof why);
        const bool ok = framegen_lists_comparable(c.older_missing ? nullptr : &older, &newer, why, sizeof why);
        EXPECT_EQ(ok, std::string(c.why).empty()) << c.name;
        EXPECT_STREQ(why, c.why) << c.name;
    }
    // The size text is cut to the 96-byte buffer.
    DisplayList older = comparable_list(-2000000000, -2000000000, -2000000000, -2000000000);
    // Only the sign of the width differs, which is enough for the size message. The full text
    // would be 118 characters; 95 of them and the terminator fit.
    DisplayList newer = comparable_list(-2000000000, -2000000000, 2000000000, -2000000000);
    char why[k_fg_why_bytes];
    EXPECT_FALSE(framegen_lists_comparable(&older, &newer, why, sizeof why));
    EXPECT_EQ(std::string(why), std::string("display size changed -2000000000x-2000000000@-2000000000,-2000000000 -> "
                                            "2000000000x-2000000000@-2000000000,-2000000000")
                                    .substr(0, k_fg_why_bytes - 1));
}

// ---- camera solve over hand-made lists ----

struct Vertex {
    // A position in camera space, with z as the depth that the projection divides by.
    float x, y, z;
};

// Projection scale: a vertex lands at k_h * x / z pixels from the screen centre. The same value is
// stored in each primitive's h, so stored positions and projection agree.
constexpr float k_h = 256.0f;

// A scene of 30 triangles spread over a volume about 1000 units deep, plus (when asked) one
// triangle close to the camera.
std::vector<Vertex> scene(bool near_triangle)
{
    std::vector<Vertex> v;
    // The three coordinates repeat after 29, 31 and 7 vertices, so no two of the 90 share a
    // position. Depths run from 900 to 1122, which gives the solve real variation in depth to tell
    // a translation from a mere shift on the screen.
    for (int i = 0; i < 90; ++i)
        v.push_back({-300.0f + 21.0f * float(i % 29), -200.0f + 13.0f * float(i % 31), 900.0f + 37.0f * float(i % 7)});
    // Appended at the end, so the vertices of the other triangles keep their indices and thereby
    // their keys.
    if (near_triangle) {
        v.push_back({-5, -5, 20});
        v.push_back({5, -5, 22});
        v.push_back({0, 5, 24});
    }
    return v;
}

// The slot becomes a closed list of the scene moved by (dx, dy, dz), one view over a 320 x 240
// display.
void fill_slot(int32_t slot, const std::vector<Vertex>& v, float dx, float dy, float dz, bool keyed = true)
{
    // Works on the global list in place. Clearing the primitives first lets a test fill the same
    // slot again for its next case.
    DisplayList& l = g_fg.lists[slot];
    prim_list_clear(&l.prims);
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
        FramegenPrim p{};
        p.record = int32_t(t / 3);
        // Hash, record and vertex keys depend on the index alone and not on the position. The same
        // triangle thus carries the same identity in both slots, and the difference between the
        // slots is pure motion.
        p.content_hash = uint32_t(t / 3);
        p.view_id = 1;
        const float rect[4] = {0, 0, 319, 239};
        std::memcpy(p.view_rect, rect, sizeof rect);
        for (int k = 0; k < 3; ++k) {
            const Vertex& s = v[t + size_t(k)];
            const float x = s.x + dx, y = s.y + dy, z = s.z + dz;
            // The + 1 keeps vertex 0 from getting key 0, which stands for "no key" here.
            p.keys[k] = keyed ? uint32_t(t + size_t(k) + 1) : 0;
            p.camera[3 * k] = x, p.camera[3 * k + 1] = y, p.camera[3 * k + 2] = z;
            p.h[k] = k_h;
            // Projects around 160,120, the centre of the 320 x 240 display. With x 100 and z 1000
            // the vertex lands at 160 + 25.6 = 185.6.
            p.screen_x[k] = 160.0f + k_h * x / z;
            p.screen_y[k] = 120.0f + k_h * y / z;
        }
        ASSERT_EQ(prim_list_push(&l.prims, &p), 1);
    }
    l.valid = 1;
    // Counts on with each fill, so a refilled slot has another serial than its earlier content.
    l.serial = ++g_fg.closes;
    const int32_t display[4] = {0, 0, 320, 240};
    std::memcpy(l.display, display, sizeof display);
    // Scale and wide fields are written on each fill because a test may have changed them in this
    // slot for its previous case.
    l.scale = 1;
    l.wide = 0;
    l.wide_margin = 0;
}

// The planner keeps its lists and its solution in globals, so both are released before and after
// each test; otherwise buffers and results would carry over. SetUp also puts the normal allocator
// back in place.
class FramegenPlanSolveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        framegen_solution_free();
        framegen_lists_free();
        g_fg.grow = std::realloc;
    }
    void TearDown() override
    {
        framegen_solution_free();
        framegen_lists_free();
    }
};

// Indices into g_fg.lists. Neither is 0, so a base that was left at zero doesn't pass for one of
// them.
constexpr int32_t k_older = 1, k_newer = 2;

// The scene's own shift is the opposite of the camera's. With newer_dz -40, solving from the newer
// list to the older gives a depth translation of +40, so redraw keeps the older list as base. With
// +40 or 0 it solves again the other way and the newer list is the base. Reprojection takes the
// newer list in both directions.
TEST_F(FramegenPlanSolveTest, BaseListFollowsTheMethodAndTheCameraDepth)
{
    struct Case {
        const char* name;
        bool reprojection;
        float newer_dz;      // the newer list's scene moved by this depth
        int32_t base;
        int32_t base_is_older;
    } cases[] = {
        // Redraw: solved from the newer list to the older one first; the older list is the base
        // when the camera translation of that solve goes into the depth.
        {"redraw, camera moved back", false, -40.0f, k_older, 1},
        {"redraw, camera moved forward", false, 40.0f, k_newer, 0},
        {"redraw, no motion", false, 0.0f, k_newer, 0},
        {"reprojection, moved back", true, -40.0f, k_newer, 0},
        {"reprojection, moved forward", true, 40.0f, k_newer, 0},
    };
    for (const Case& c : cases) {
        fill_slot(k_older, scene(false), 0, 0, 0);
        fill_slot(k_newer, scene(false), 3.0f, 0, c.newer_dz);
        const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, c.reprojection, 2, false);
        EXPECT_EQ(s.solved, 1) << c.name << ": " << (s.reason ? s.reason : "");
        EXPECT_EQ(s.accepted, 1) << c.name;
        EXPECT_EQ(s.out_of_memory, 0) << c.name;
        EXPECT_EQ(s.base, c.base) << c.name;
        EXPECT_EQ(s.base_is_older, c.base_is_older) << c.name;
        EXPECT_EQ(s.reason, nullptr) << c.name;
        EXPECT_TRUE(framegen_solution_covers(&g_fg.lists[c.base])) << c.name;
        // The solution belongs to one list at a time: the list that is not the base must not be
        // taken as covered, even where it was solved for first.
        EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[c.base == k_older ? k_newer : k_older])) << c.name;
        // The solve moved the camera by the scene's motion, in the direction of the base list.
        const double dz = c.base_is_older ? -c.newer_dz : c.newer_dz;
        // The sign follows the base: for the first case the base is the older list and -(-40) =
        // +40 is expected, for a newer base it is newer_dz unchanged.
        EXPECT_NEAR(g_fg_solution.result.view[0].translation[2], dz, 0.01) << c.name;
        EXPECT_EQ(g_fg_solution.result.exclude_small_views, c.reprojection ? 1 : 0) << c.name;
    }
}

// Pushes the first 11 of every 20 vertices of the slot's list off their place, each by its own
// offset: of the 90 vertices of the scene 36 (40 %) agree on the camera.
void scatter_most(int32_t slot)
{
    PrimList& prims = g_fg.lists[slot].prims;
    // Indices with a remainder of 11 to 19 stay, which is 9 in each of the four full groups of 20,
    // or 36; the last ten, 80 to 89, have remainders 0 to 9 and are all moved. The offsets vary
    // with 13 and 5 so that the moved vertices don't agree on a second motion of their own.
    for (uint32_t v = 0; v < 3 * prims.count; ++v) {
        if (v % 20 >= 11) continue;
        FramegenPrim& p = prims.records[v / 3];
        const int k = int(v % 3);
        p.camera[3 * k] += 60.0f + 7.0f * float(v % 13);
        p.camera[3 * k + 1] += 40.0f * float(v % 5) - 80.0f;
        // The screen position is projected again from the moved one, so each vertex stays
        // consistent in itself and is wrong only in respect to the common motion.
        p.screen_x[k] = 160.0f + k_h * p.camera[3 * k] / p.camera[3 * k + 2];
        p.screen_y[k] = 120.0f + k_h * p.camera[3 * k + 1] / p.camera[3 * k + 2];
    }
}

// The same 36 of 90 inliers are found with both methods. Reprojection accepts that share, while
// redraw refuses it as "few inliers", so the difference lies in the threshold and not in the fit.
TEST_F(FramegenPlanSolveTest, ReprojectionAcceptsFewerInliers)
{
    const bool methods[] = {false, true};
    for (bool reprojection : methods) {
        fill_slot(k_older, scene(false), 0, 0, 0);
        fill_slot(k_newer, scene(false), 2.0f, 0, 10.0f);
        scatter_most(k_newer);
        const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, reprojection, 1, false);
        EXPECT_EQ(s.solved, reprojection ? 1 : 0) << (s.reason ? s.reason : "");
        EXPECT_STREQ(s.reason, reprojection ? nullptr : "few inliers");
        EXPECT_EQ(g_fg_solution.result.view[0].inliers, 36u) << reprojection;
    }
}

// The first phase is 1 / (planned + 1). On a straight path from depth 20 to 320 the nearest vertex
// is at 170 for one planned picture, 95 for three and 70 for five, and just the last is refused.
// Forcing keeps solved at 0 and the reason in place but still accepts the plan.
TEST_F(FramegenPlanSolveTest, MotionCheckRunsAtTheFirstGeneratedPhase)
{
    // The newer list's camera is 300 units further back; one triangle of the older list was
    // 20 units in front of the camera. Halfway (one planned picture) it stays in front of the
    // near limit; at 1/6 (five) it would pass through it.
    struct Case {
        int32_t planned;
        bool forced;
        int32_t solved, accepted;
        const char* reason;
    } cases[] = {
        {1, false, 1, 1, nullptr},
        {3, false, 1, 1, nullptr},
        {5, false, 0, 0, "camera passes through geometry"},
        {5, true, 0, 1, "camera passes through geometry"},
    };
    for (const Case& c : cases) {
        fill_slot(k_older, scene(true), 0, 0, 0);
        fill_slot(k_newer, scene(true), 0, 0, 300.0f);
        const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, true, c.planned, c.forced);
        EXPECT_EQ(s.solved, c.solved) << c.planned;
        EXPECT_EQ(s.accepted, c.accepted) << c.planned;
        EXPECT_EQ(s.base, k_newer) << c.planned;
        EXPECT_EQ(std::string(s.reason ? s.reason : "-"), std::string(c.reason ? c.reason : "-")) << c.planned;
        EXPECT_EQ(g_fg_solution.result.clamped > 0, c.solved == 0) << c.planned;
    }

    // The motion buffers hold the first generated picture's positions: halfway a vertex at
    // x 100, depth 1300 of the newer list is seen from 150 units closer.
    std::vector<Vertex> one = scene(false);
    // Replaces vertex 0 by one with easy numbers: depth 1000 in the older list, 1300 in the newer,
    // 1150 halfway, so x becomes 160 + 25600 / 1150 = 182.26. With y 0 it stays on the centre row.
    one[0] = {100.0f, 0.0f, 1000.0f};
    fill_slot(k_older, one, 0, 0, 0);
    fill_slot(k_newer, one, 0, 0, 300.0f);
    const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, true, 1, false);
    ASSERT_EQ(s.solved, 1);
    // An assertion that ends the test, because the lines after it read the motion buffers.
    ASSERT_GE(g_fg_solution.motion_capacity, g_fg.lists[k_newer].prims.count);
    EXPECT_NEAR(g_fg_solution.motion_x[0], 160.0f + k_h * 100.0f / 1150.0f, 1e-3f);
    EXPECT_NEAR(g_fg_solution.motion_y[0], 120.0f, 1e-3f);
}

// Without keys no vertex of one list can be paired with the other, so neither method finds a
// camera. Forced planning is accepted all the same and keeps the reason.
TEST_F(FramegenPlanSolveTest, WithoutASolutionOnlyForcedPlanningGoesOn)
{
    struct Case {
        bool keyed;
        bool reprojection, forced;
        int32_t accepted;
        const char* reason;
    } cases[] = {
        {false, false, false, 0, "no projections"},
        {false, true, false, 0, "no projections"},
        {false, false, true, 1, "no projections"},
    };
    for (const Case& c : cases) {
        fill_slot(k_older, scene(false), 0, 0, 0, c.keyed);
        fill_slot(k_newer, scene(false), 0, 0, 10.0f, c.keyed);
        const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, c.reprojection, 2, c.forced);
        EXPECT_EQ(s.solved, 0);
        EXPECT_EQ(s.accepted, c.accepted);
        EXPECT_EQ(s.base, k_newer);  // the second solve's base
        EXPECT_EQ(s.base_is_older, 0);
        EXPECT_STREQ(s.reason, c.reason);
        // The placements still cover the base list, every vertex left where it was drawn.
        ASSERT_TRUE(framegen_solution_covers(&g_fg.lists[k_newer]));
        for (uint32_t v = 0; v < 3 * g_fg.lists[k_newer].prims.count; ++v)
            ASSERT_EQ(g_fg_solution.placements[v].kind, k_place_unchanged);
    }
    // A slot of -1 stands for a list that doesn't exist; the call must return without a base and
    // not index the array with it.
    const FramegenPlanSolve none = framegen_plan_solve(-1, k_newer, false, 2, false);
    EXPECT_EQ(none.accepted, 0);
    EXPECT_EQ(none.base, -1);
}

// A view is widened when the base list is wide and the view reaches from the first column to the
// last one or beyond. The right edge is inclusive: 319 spans a 320 display, not a 400 one, whose
// last column is 399. The margin of 52 goes to both sides, 0 - 52 = -52 and 319 + 52 = 371, and
// the top edge stays.
TEST_F(FramegenPlanSolveTest, WideBaseListWidensViewsSpanningTheDisplay)
{
    struct Case {
        int32_t wide;
        int32_t display_width;
        float left, right;
    } cases[] = {
        {0, 320, 0.0f, 319.0f},
        {1, 320, -52.0f, 371.0f},
        {1, 400, 0.0f, 319.0f},   // the view ends before the last column
        {1, 300, -52.0f, 371.0f}, // it reaches past it
    };
    for (const Case& c : cases) {
        fill_slot(k_older, scene(false), 0, 0, 0);
        fill_slot(k_newer, scene(false), 0, 0, 10.0f);
        DisplayList& base = g_fg.lists[k_newer];
        // Set after fill_slot, which resets these fields.
        base.wide = c.wide;
        base.wide_margin = 52;
        base.display[2] = c.display_width;
        const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, true, 1, false);
        ASSERT_EQ(s.solved, 1);
        EXPECT_EQ(g_fg_solution.result.view[0].rect[0], c.left) << c.wide << " " << c.display_width;
        EXPECT_EQ(g_fg_solution.result.view[0].rect[2], c.right) << c.wide << " " << c.display_width;
        EXPECT_EQ(g_fg_solution.result.view[0].rect[1], 0.0f);
    }
}

// Has the signature of std::realloc, so it can take its place in g_fg.grow and fail each request.
void* fail_realloc(void*, size_t) { return nullptr; }

TEST_F(FramegenPlanSolveTest, FailedBufferEndsThePlanning)
{
    fill_slot(k_older, scene(false), 0, 0, 0);
    fill_slot(k_newer, scene(false), 0, 0, 10.0f);
    // Swapped in after the lists are filled, so the failure hits the planning and not the test's
    // own setup. The fixture has freed the solution, hence the solve has to ask for memory.
    g_fg.grow = fail_realloc;
    const FramegenPlanSolve s = framegen_plan_solve(k_older, k_newer, false, 2, true);
    g_fg.grow = std::realloc;
    EXPECT_EQ(s.out_of_memory, 1);
    // Planning is forced in this call, yet running out of memory still ends it: there are no
    // placements to go on with.
    EXPECT_EQ(s.accepted, 0);
    EXPECT_FALSE(framegen_solution_covers(&g_fg.lists[k_newer]));
}

// ---- schedule ----

TEST(FramegenPlanSchedule, StartKeepsANextPresentWithinOneStep)
{
    // The base time is 1000 and the step 250. A next present from 1000 up to 1249 is kept, so the
    // running pace isn't disturbed; an earlier one or one from 1250 on is replaced by the base
    // time.
    struct Case {
        uint64_t next_before;
        uint64_t next_after;
    } cases[] = {
        {0, 1000},      // none yet
        {900, 1000},    // before the base
        {1000, 1000},
        {1200, 1200},   // within the step
        {1249, 1249},
        {1250, 1000},   // a whole step after the base
        {5000, 1000},
    };
    for (const Case& c : cases) {
        FramegenSchedule s{};
        s.next_present_ns = c.next_before;
        // A leftover from an earlier schedule, which the start must set back to 1.
        s.next_index = 7;
        framegen_schedule_start(&s, 1, 2, 1, 3, 1000, 4000, 250, 42);
        EXPECT_EQ(s.next_present_ns, c.next_after) << c.next_before;
        EXPECT_EQ(s.pending, 1);
        EXPECT_EQ(s.next_index, 1);
        EXPECT_EQ(s.older, 1);
        EXPECT_EQ(s.newer, 2);
        EXPECT_EQ(s.base_is_older, 1);
        EXPECT_EQ(s.planned, 3);
        EXPECT_EQ(s.interval_ns, 4000u);
        EXPECT_EQ(s.producer_waits, 42u);
    }
    FramegenSchedule s{};
    // Two pictures are planned and the index counts from 1, so 1 and 2 are still to come and 3 is
    // past the end. Without a pending schedule nothing is left, even at index 2.
    framegen_schedule_start(&s, 0, 1, 0, 2, 0, 10, 5, 0);
    EXPECT_TRUE(framegen_schedule_left(&s));
    s.next_index = 3;
    EXPECT_FALSE(framegen_schedule_left(&s));
    s.next_index = 2;
    s.pending = 0;
    EXPECT_FALSE(framegen_schedule_left(&s));
}

} // namespace
