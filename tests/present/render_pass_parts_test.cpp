// The pure parts of render passes: the sandbox's store classifier, the rotation slerp of 4.12
// matrices, the planner's phase picking and budget, the cost estimator, the image bracket,
// the generation slot helpers, the eye-view conversion and the OpenXR entry points as this
// build answers them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "present/gte_projection.h"
#include "present/openxr.h"
#include "present/pass_plan.h"
#include "present/render_pass.h"

namespace {

// A result of -1 lets the store pass, and 0 to 5 name the kind of hardware it would have touched.
// The address alone does not decide: a GP0 store passes as a full word but not as a half word, and
// a GP1 store is judged by the command in the value's top byte, so 0x04 and 0x10 pass where 0x08
// gives 4.
TEST(RenderPassClassifier, Table)
{
    const struct {
        uint32_t addr, value, width;
        int expect;
    } cases[] = {
        {0x80010000u, 0, 4, -1},           // RAM
        {0x00700000u, 0, 1, -1},           // RAM mirror
        {0x1F800010u, 0, 2, -1},           // scratchpad
        {0x1F801810u, 0x02000000u, 4, -1}, // GP0 word
        {0x1F801810u, 0, 2, 4},            // GP0 half word
        {0x1F801814u, 0x04000001u, 4, -1}, // GP1 DMA direction
        {0x1F801814u, 0x10000007u, 4, -1}, // GP1 GPU info
        {0x1F801814u, 0x08000000u, 4, 4},  // GP1 display mode
        {0x1F8010A8u, 0, 4, -1},           // DMA channel 2
        {0x1F8010E0u, 0, 4, -1},           // DMA channel 6
        {0x1F8010F4u, 0, 4, -1},           // DICR
        {0x1F801070u, 0, 4, -1},           // I_STAT
        {0x1F801088u, 0, 4, 3},            // DMA channel 0
        {0x1F801C00u, 0, 2, 0},            // SPU voice
        {0x1F801DAAu, 0, 2, 0},            // SPU control
        {0x1F801801u, 0, 1, 1},            // CD-ROM
        {0x1F801104u, 0, 4, 2},            // timer 0 mode
        {0x1F801040u, 0, 1, 5},            // serial port
        {0x1F000000u, 0, 4, 5},            // expansion
        {0xFFFE0130u, 0, 4, 5},            // cache control
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_pass_store_category(c.addr, c.value, c.width), c.expect) << std::hex << c.addr;
}

TEST(RenderPassClassifier, StoresIntoRamAndScratchpadLittleEndian)
{
    uint8_t ram[64] = {}, pad[1024] = {};
    RenderPassStoreTarget t = {ram, sizeof ram, pad, sizeof pad, 0, nullptr};
    // The offset 0x44 is 68, which wraps to byte 4 in a RAM of 64 bytes. The lowest byte of the
    // value goes there first.
    EXPECT_EQ(render_pass_sandbox_store(&t, 0x80000044u, 0x11223344u, 4), -1);  // mirrored into 64 bytes
    EXPECT_EQ(ram[4], 0x44);
    EXPECT_EQ(ram[7], 0x11);
    EXPECT_EQ(render_pass_sandbox_store(&t, 0x1F800002u, 0xABCD, 2), -1);
    EXPECT_EQ(pad[2], 0xCD);
    EXPECT_EQ(pad[3], 0xAB);
    EXPECT_EQ(render_pass_sandbox_store(&t, 0x1F801C00u, 1, 2), 0);
    // With drop set the store is still reported as harmless, but the memory is left untouched, so
    // byte 0 keeps its zero.
    t.drop = 1;  // already handled by the isolated cache
    EXPECT_EQ(render_pass_sandbox_store(&t, 0x80000000u, 0xFF, 1), -1);
    EXPECT_EQ(ram[0], 0);
}

// A rotation about z by angle a in 4.12.
void rot_z(double a, int16_t m[9])
{
    // In 4.12 format 4096 stands for 1.0, so an angle of 0.4 gives a cosine entry of 3773 after
    // rounding.
    const double c = std::cos(a) * 4096, s = std::sin(a) * 4096;
    const double v[9] = {c, -s, 0, s, c, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) m[i] = int16_t(std::lround(v[i]));
}

TEST(RotationSlerp, HalfwayBetweenTwoRotations)
{
    int16_t a[9], b[9], out[9], mid[9];
    rot_z(0.0, a);
    rot_z(0.8, b);
    rot_z(0.4, mid);
    ASSERT_EQ(rotation_slerp(a, b, 0.5, 1.2, out), 1);
    // The inputs and the expected matrix are each rounded to whole units, so the result may differ
    // from it by up to 2.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], mid[i], 2) << i;
    EXPECT_TRUE(rotation_matrix_valid(out));
}

// On refusal the function returns 0 and still fills the output with the second matrix, so a caller
// always has a usable pose. Besides the angle limit, a pair made of one plain and one mirrored
// matrix is refused, because no turn leads from one to the other.
TEST(RotationSlerp, RefusesTurnsBeyondTheLimitAndMixedHandedness)
{
    int16_t a[9], b[9], out[9];
    rot_z(0.0, a);
    rot_z(1.3, b);  // 1.3 rad > 1.2
    EXPECT_EQ(rotation_slerp(a, b, 0.5, 1.2, out), 0);
    EXPECT_EQ(std::memcmp(out, b, sizeof b), 0);
    EXPECT_EQ(rotation_slerp(a, b, 0.5, 0, out), 1);  // no limit given: pi
    int16_t mirrored[9];
    rot_z(0.1, mirrored);
    // Negating the last row makes the determinant -1, which turns a rotation into a mirrored one.
    for (int i = 6; i < 9; ++i) mirrored[i] = int16_t(-mirrored[i]);
    EXPECT_EQ(rotation_slerp(a, mirrored, 0.5, 1.2, out), 0);
    // Both mirrored: interpolated, and the result is mirrored too.
    int16_t ma[9];
    std::memcpy(ma, a, sizeof a);
    for (int i = 6; i < 9; ++i) ma[i] = int16_t(-ma[i]);
    ASSERT_EQ(rotation_slerp(ma, mirrored, 0.5, 1.2, out), 1);
    EXPECT_EQ(out[8], -4096);
}

// A diagonal of 100 is far from unit length, so these are not rotations and each element is
// averaged by itself: 100 and 4000 give 2050. Elements 3900 apart are still accepted, while a gap
// of 4097 is refused.
TEST(RotationSlerp, NonRotationsInterpolateElementWiseWhenClose)
{
    int16_t a[9] = {100, 0, 0, 0, 100, 0, 0, 0, 100}, b[9] = {300, 0, 0, 0, 100, 0, 0, 0, 4000}, out[9];
    EXPECT_FALSE(rotation_matrix_valid(a));
    ASSERT_EQ(rotation_slerp(a, b, 0.5, 1.2, out), 1);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[8], 2050);
    b[8] = int16_t(100 + 4097);
    EXPECT_EQ(rotation_slerp(a, b, 0.5, 1.2, out), 0);
}

// The translation is interpolated only when the rotation is: 0 and 101 meet at 50.5, stored as 51.
// When the turn of 2.0 rad is refused, the translation is taken from the second transform too, so
// the output never mixes two poses.
TEST(TransformInterpolate, TranslationFollowsTheRotationResult)
{
    GteTransform a = {}, b = {}, out = {};
    rot_z(0, a.rotation);
    rot_z(0.2, b.rotation);
    a.translation[0] = 0;
    b.translation[0] = 101;
    ASSERT_EQ(transform_interpolate(&a, &b, 0.5, 1.2, &out), 1);
    EXPECT_EQ(out.translation[0], 51);  // rounded
    rot_z(2.0, b.rotation);
    EXPECT_EQ(transform_interpolate(&a, &b, 0.5, 1.2, &out), 0);
    EXPECT_EQ(out.translation[0], 101);
    EXPECT_TRUE(transform_equal(&out, &b));
}

// The input lists the next present, the present period, the window's start and end, the cost of a
// pass, the budget and the most passes allowed. Phases come out as fractions of the window scaled
// by 65536, and wanted reports how many presents there were before budget and cap cut them down. A
// budget of -1 sets no limit here.
TEST(PassPlanner, PhasesBudgetAndPicking)
{
    uint32_t out[16], wanted = 0;
    // Ten presents inside the window, room for four: indices 1, 3, 6 and 8.
    PassPlanInput in = {1100, 1000, 0, 11000, 0, -1, 4};
    ASSERT_EQ(pass_plan_phases(&in, out, &wanted), 4u);
    EXPECT_EQ(wanted, 10u);
    const double phases[10] = {1100, 2100, 3100, 4100, 5100, 6100, 7100, 8100, 9100, 10100};
    // The picks spread evenly over the window: four equal shares of ten have their middles at
    // 1.25, 3.75, 6.25 and 8.75, which round down to these indices.
    const int picked[4] = {1, 3, 6, 8};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], uint32_t(std::lround(phases[picked[i]] / 11000 * 65536)));
    // A next present before the window moves to the first one strictly after its start.
    in = {-5000, 1000, 0, 4000, 0, -1, 16};
    ASSERT_EQ(pass_plan_phases(&in, out, &wanted), 3u);
    // Stepping on from -5000 by 1000 lands exactly on the start at 0, which does not count, so the
    // first phase is 1000 / 4000, or 16384. The present at 4000 falls on the window's end and is
    // left out, leaving three.
    EXPECT_EQ(out[0], 16384u);
    // Phases within 1/64 of the start are skipped.
    in = {10, 1000, 0, 4000, 0, -1, 16};
    // One 64th of 4000 is 62.5, so the present at 10 is dropped and 1010, 2010 and 3010 remain.
    // The dropped one is missing from wanted as well.
    ASSERT_EQ(pass_plan_phases(&in, out, &wanted), 3u);
    EXPECT_EQ(wanted, 3u);
    // Unknown cost: one pass with a budget, none without.
    in = {1000, 1000, 0, 4000, 0, 5, 16};
    EXPECT_EQ(pass_plan_phases(&in, out, &wanted), 1u);
    in.budget = 0;
    EXPECT_EQ(pass_plan_phases(&in, out, &wanted), 0u);
    EXPECT_EQ(wanted, 3u);
    // Known cost: floor(budget / cost).
    in = {1000, 1000, 0, 4000, 100, 250, 16};
    // A budget of 250 at a cost of 100 pays for 2.5 passes, and the half is discarded.
    EXPECT_EQ(pass_plan_phases(&in, out, &wanted), 2u);
    // Bad input.
    in = {1000, 0, 0, 4000, 0, -1, 16};
    EXPECT_EQ(pass_plan_phases(&in, out, &wanted), 0u);
}

TEST(PassPlanner, BudgetAndCap)
{
    // The first two values are added and scaled: (100 + 50) * 0.8 is 120. The next lines agree
    // with a negative first value counting as 0, a scale above 1 counting as 1, and the third
    // value being an upper bound.
    EXPECT_DOUBLE_EQ(pass_budget(100, 50, 1000, 0.8), 120);
    EXPECT_DOUBLE_EQ(pass_budget(-100, 50, 1000, 2.0), 50);
    EXPECT_DOUBLE_EQ(pass_budget(5000, 0, 1000, 1.0), 1000);
    EXPECT_DOUBLE_EQ(pass_budget(100, 0, 0, 1.0), 0);
    EXPECT_EQ(pass_image_cap(320, 240), 17u);
    EXPECT_EQ(pass_image_cap(4096, 2048), 2u);
    // An average of 0 means there is none yet, so the first sample is taken whole. Afterwards a
    // sample moves it by a quarter of the difference, 8 + (16 - 8) / 4 = 10, and a negative sample
    // is ignored.
    EXPECT_DOUBLE_EQ(ema_quarter(0, 8), 8);
    EXPECT_DOUBLE_EQ(ema_quarter(8, 16), 10);
    EXPECT_DOUBLE_EQ(ema_quarter(8, -1), 8);
}

// The estimate stays 0, which the planner treats as an unknown cost, until three samples are in.
// Their median then starts it at 200, so one outlier cannot set it, and 600 moves it to 200 + 400
// / 4 = 300. The estimator is shared state, hence the reset at both ends.
TEST(PassCost, MedianOfThreeThenQuarterWeight)
{
    pass_cost_reset();
    pass_note_cost(300);
    pass_note_cost(100);
    PassCostEstimate e;
    pass_cost_copy(&e);
    EXPECT_EQ(e.samples, 2u);
    EXPECT_EQ(e.estimate, 0);
    pass_note_cost(200);
    pass_cost_copy(&e);
    EXPECT_EQ(e.samples, 3u);
    EXPECT_DOUBLE_EQ(e.estimate, 200);
    pass_note_cost(600);
    pass_cost_copy(&e);
    EXPECT_DOUBLE_EQ(e.estimate, 300);
    pass_cost_reset();
}

TEST(PassImages, Bracket)
{
    // Scaled by 65536, these stand for 0, 0.5 and 0.75. A position of 0.25 lies halfway between
    // the first two, hence t = 0.5 below, while 0.9 is past the last image and uses it for both
    // ends.
    const uint32_t alphas[3] = {0, 32768, 49152};
    uint32_t lo, hi;
    double t;
    ASSERT_TRUE(pass_image_bracket(alphas, 3, 0.25, 0, &lo, &hi, &t));
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 1u);
    EXPECT_DOUBLE_EQ(t, 0.5);
    ASSERT_TRUE(pass_image_bracket(alphas, 3, 0.25, 1, &lo, &hi, &t));  // hold
    EXPECT_EQ(hi, 0u);
    ASSERT_TRUE(pass_image_bracket(alphas, 3, 0.9, 0, &lo, &hi, &t));
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 2u);
    ASSERT_TRUE(pass_image_bracket(alphas, 3, 0.5 + 1e-5, 0, &lo, &hi, &t));  // snaps to lo
    EXPECT_EQ(hi, lo);
    EXPECT_FALSE(pass_image_bracket(alphas, 3, 4.5, 0, &lo, &hi, &t));  // expired
}

// The bit mask marks the valid slots, and the smallest sequence number is the oldest. Choosing a
// slot to overwrite prefers an invalid one and never returns the current one: with slot 1 current
// its number 3 is passed over, and slot 0 with 5 wins against slot 2 with 9.
TEST(PassImages, GenerationSlots)
{
    const uint64_t seq[3] = {5, 3, 9};
    EXPECT_EQ(generation_oldest(0b111, seq, 3), 1);
    EXPECT_EQ(generation_oldest(0b101, seq, 3), 0);
    EXPECT_EQ(generation_oldest(0, seq, 3), -1);
    EXPECT_EQ(generation_choose(0, 0b011, seq, 3), 2);  // first invalid other than current
    EXPECT_EQ(generation_choose(1, 0b111, seq, 3), 0);  // oldest other than current
    EXPECT_EQ(generation_choose(0, 0, seq, 0), -1);
    EXPECT_TRUE(generation_matches(0, 1, 2, 0, 320, 240, 1, 2, 0, 320, 240));
    EXPECT_FALSE(generation_matches(1, 1, 2, 0, 320, 240, 1, 2, 0, 320, 240));
    EXPECT_TRUE(generation_matches(1, 1, 2, 0, 320, 240, 1, 250, 0, 320, 240));
    EXPECT_FALSE(generation_matches(0, 1, 2, 0, 320, 240, 1, 2, 1, 320, 240));
}

TEST(OpenXr, EntryPointsWithoutARuntime)
{
    EXPECT_EQ(openxr_enable(0), 1);
    EXPECT_EQ(openxr_enable(1), 0);
    OpenXrState st;
    openxr_state_copy(&st);
    EXPECT_STREQ(st.last_failure, "not_compiled");
    EXPECT_EQ(openxr_active(), 0);
    EXPECT_EQ(openxr_begin(640, 480, 0), 0);
    EXPECT_EQ(openxr_end(1), 0);
    EXPECT_EQ(openxr_native_surface(1, 1, 100), 0);
    OpenXrInputSnapshot in = {};
    // The caller must fill in size before the call. At 95 the struct is refused and left
    // untouched, so focused keeps its 7; at 96 it is accepted and cleared.
    in.size = 95;
    in.focused = 7;
    EXPECT_EQ(openxr_input(&in), 0);
    EXPECT_EQ(in.focused, 7u);
    in.size = 96;
    EXPECT_EQ(openxr_input(&in), 1);
    EXPECT_EQ(in.focused, 0u);
    OpenXrHandSnapshot h = {};
    h.size = 240;
    const uint64_t seq = openxr_recenter();
    ASSERT_EQ(openxr_hands(&h), 1);
    EXPECT_EQ(h.sequence, seq);
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
}

TEST(OpenXr, EyeViewConversion)
{
    const double id[4] = {0, 0, 0, 1}, zero[3] = {0, 0, 0};
    const double eye_p[3] = {0.032, 0, 0};
    const double fov[4] = {-M_PI / 4, M_PI / 4, M_PI / 4, -M_PI / 4};
    GteEyeView v;
    ASSERT_EQ(openxr_eye_to_gte_view(id, zero, id, eye_p, fov, 1000, 640, 480, &v), 1);
    EXPECT_EQ(v.size, 76u);
    // Each half-angle is 45 degrees with a tangent of 1, so 640 pixels cover a width of 2 and the
    // scale is 320, stored times 65536. The field of view is symmetric, which leaves both offsets
    // at 0. The eye's 0.032 times 1000 units gives the translation of 32.
    EXPECT_EQ(v.scale_x, 0x1400000);  // 320.0
    EXPECT_EQ(v.offset_x, 0);
    EXPECT_EQ(v.offset_y, 0);
    EXPECT_EQ(v.rotation[0], 4096);
    EXPECT_EQ(v.rotation[4], 4096);
    EXPECT_EQ(v.translation[0], 32);
    EXPECT_EQ(v.projection, 1u);
    // A half-angle of 1.56 rad or more is refused.
    const double wide[4] = {-1.56, 1.0, 1.0, -1.0};
    EXPECT_EQ(openxr_eye_to_gte_view(id, zero, id, eye_p, wide, 1000, 640, 480, &v), 0);
    // Up in the runtime is down in the GTE.
    const double up[3] = {0, 0.01, 0};
    double r[9], t[3];
    ASSERT_EQ(openxr_pose_relative(id, up, id, zero, 1000, r, t), 1);
    EXPECT_DOUBLE_EQ(t[1], -10);
    // Its length is 2, and a quaternion that is not of unit length is refused instead of being
    // normalised.
    const double bad_q[4] = {0, 0, 0, 2};
    EXPECT_EQ(quaternion_to_matrix(bad_q, r), 0);
}

TEST(RenderPassOutsideASandbox, EntryPointsThatNeedOneRefuse)
{
    EXPECT_EQ(render_pass_set_pass_tag(1, 2, 3), 0);
    GteEyeView v = {};
    // The size is filled in correctly so that the refusal comes from the lack of a sandbox and not
    // from a malformed struct.
    v.size = 76;
    EXPECT_EQ(render_pass_set_eye_view(&v), 0);
    EXPECT_EQ(render_pass_run_span(nullptr, 0, 0), 0);
    EXPECT_EQ(render_pass_set_flip_shown(2), 0);
    EXPECT_EQ(render_pass_set_flip_shown(1), 1);
    uint32_t out[4];
    EXPECT_EQ(render_pass_plan(0, 0, out, 4), 0u);
    EXPECT_EQ(render_pass_plan(9, 0, out, 4), 0u);
    EXPECT_EQ(render_pass_plan(1, 0, out, 4), 0u);  // no drawing side
}

}  // namespace
