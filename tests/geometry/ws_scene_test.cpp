// Scene classification and frame suppression as state machines driven by fake signals: the
// frame number, guest state words, GTE projections, the off-screen stamp, the movie decoder,
// the display and the optional queries.
#include <cstdlib>

#include "ws_fixture.h"

namespace {

// The engine takes plain function pointers, which cannot capture test state, so the queries return
// these globals and SetUp has to clear them for each test.
int g_native_2d = 0, g_hold = 0, g_override = 0;
int native_2d_query() { return g_native_2d; }
int hold_query() { return g_hold; }
int override_query() { return g_override; }

class WsSceneTest : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        g_native_2d = g_hold = g_override = 0;
    }
    // The force switch is cached after it is read, so removing the variable is not enough: the
    // reload makes the engine forget the old value before the next test.
    void TearDown() override {
        unsetenv("PSX_WS_FORCE_2D");
        ws_reload_force_2d();
        WsTest::TearDown();
    }
    void at(int64_t frame) { g_ws_fake.frame = frame; }
};

// With the mode off, the verdict is false even when the override query asks for suppression.
TEST_F(WsSceneTest, ModeOffIsNeverSuppressed) {
    EXPECT_FALSE(ws_frame_suppressed());
    ws_set_mod_override(override_query);
    g_override = 1;
    EXPECT_FALSE(ws_frame_suppressed());
}

TEST_F(WsSceneTest, NoSignalsMeansA2dScene) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    EXPECT_FALSE(ws_scene_is_3d());
    // The frames advance so that each verdict is taken afresh; without signals, the scene must not
    // turn 3D merely because time passes.
    for (int64_t f = 100; f < 110; f++) {
        at(f);
        EXPECT_TRUE(ws_frame_suppressed()) << f;
        EXPECT_EQ(ws_cull_margin(), 0);
    }
}

// Once a state list is set, the guest word alone decides. The words 3 and 0 are not listed and
// give a 2D scene, although full_2d is on and would otherwise declare the scene wide.
TEST_F(WsSceneTest, GameplayStateComesBeforeFull2d) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    const int32_t values[] = {2, 5};
    ws_set_gameplay_state(0x800B0000, values, 2);
    ws_set_full_2d(true);
    struct Row {
        uint32_t word;
        bool scene_3d;
    } rows[] = {{2, true}, {3, false}, {5, true}, {0, false}};
    for (const Row& r : rows) {
        g_ws_fake.put32(0x800B0000, r.word);
        EXPECT_EQ(ws_scene_is_3d(), r.scene_3d) << r.word;
        EXPECT_EQ(ws_frame_suppressed(), !r.scene_3d) << r.word;
    }
}

// Only the first character counts, so "10" turns the switch on and an empty string does not.
// Despite its name the switch makes ws_scene_is_3d return true: a forced scene is one that may be
// drawn wide.
TEST_F(WsSceneTest, ForceSwitchNeedsALeadingOne) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    const char* values[] = {"1", "10", "0", "yes", ""};
    const bool want[] = {true, true, false, false, false};
    for (int i = 0; i < 5; i++) {
        setenv("PSX_WS_FORCE_2D", values[i], 1);
        ws_reload_force_2d();
        EXPECT_EQ(ws_scene_is_3d(), want[i]) << "'" << values[i] << "'";
    }
    setenv("PSX_WS_FORCE_2D", "1", 1);
    ws_reload_force_2d();
    EXPECT_TRUE(ws_scene_is_3d());
    setenv("PSX_WS_FORCE_2D", "0", 1);
    EXPECT_TRUE(ws_scene_is_3d()) << "read once and cached";
}

// Vertices add up within a frame, and three are needed: 1 + 1 is too few, and the third call tips
// it. From frame 200 the scene lasts through 245, which is 46 frames including the first, and ends
// at 246.
TEST_F(WsSceneTest, GteGameModeKeepsTheSceneFor46Frames) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    ws_note_gte_projections(3);
    EXPECT_FALSE(ws_scene_is_3d()) << "GTE mode off: nothing recorded";
    ws_set_gte_game_mode(true);
    at(200);
    ws_note_gte_projections(1);
    ws_note_gte_projections(1);
    EXPECT_FALSE(ws_scene_is_3d()) << "two vertices are not a 3D frame";
    ws_note_gte_projections(1);
    EXPECT_TRUE(ws_scene_is_3d());
    EXPECT_FALSE(ws_frame_suppressed()) << "GTE mode keeps the frame wide";
    at(245);
    EXPECT_TRUE(ws_scene_is_3d());
    at(246);
    EXPECT_FALSE(ws_scene_is_3d());
    EXPECT_TRUE(ws_frame_suppressed());
}

TEST_F(WsSceneTest, SpriteTagsKeepTheSceneForThreeFrames) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    at(300);
    ws_note_sprite_tag();
    // The tagged frame counts as the first of the three, so the tag of frame 300 still holds at
    // 302, two frames later, and has expired at 303.
    const int64_t frames[] = {300, 301, 302, 303};
    const bool want[] = {true, true, true, false};
    for (int i = 0; i < 4; i++) {
        at(frames[i]);
        EXPECT_EQ(ws_scene_is_3d(), want[i]) << frames[i];
    }
}

// The hold logic runs for 3D scenes that no switch declares wide; sprite tags make the scene
// 3D here, refreshed each frame.
struct HoldStep {
    int64_t frame;
    int64_t offscreen;   // stamp of the last off-screen streak
    int busy_vertices;   // projected this frame
    // Expected verdict after the signals of this row have been applied.
    bool suppressed;
    const char* why;
};

// A stamp at most 6 frames old starts the hold, and the hold covers frames less than 7 after its
// start: from 101 it still holds at 107 and is over at 108. A busy frame moves the start forward,
// so 121 carries it to 127. State runs from row to row, so the rows cannot be reordered or tested
// alone.
TEST_F(WsSceneTest, OffscreenHoldStateMachine) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    const HoldStep steps[] = {
        {100, -1000, 0, true, "3D scene but nothing off-screen"},
        {101, 95, 0, false, "off-screen stamp 6 frames old sets the hold"},
        {102, 95, 0, false, "hold within 7 frames of its start"},
        {107, 95, 0, false, "6 frames after the hold start"},
        {108, 95, 0, true, "7 frames after: hold ends"},
        {109, 95, 0, true, "no hold"},
        {110, 103, 0, true, "stamp 7 frames old and no hold"},
        {111, 105, 0, false, "stamp 6 frames old"},
        {115, 105, 48, false, "busy frames refresh the hold start"},
        {120, 105, 48, false, "still busy"},
        {121, 105, 48, false, "still busy"},
        {125, 105, 0, false, "busy 4 frames ago, hold from 121"},
        {128, 105, 0, true, "7 frames after the last refresh"},
        {129, 124, 0, false, "new stamp"},
        {50, -1000, 0, true, "frame number went backwards: the hold is dropped"},
    };
    for (const HoldStep& s : steps) {
        // The frame number must be set before the tag, because the tag is recorded for the current
        // frame. The verdict is asked for last, once all signals of the row are in place.
        at(s.frame);
        ws_note_sprite_tag();
        g_ws_fake.offscreen = s.offscreen;
        if (s.busy_vertices) ws_note_gte_projections(uint32_t(s.busy_vertices));
        EXPECT_EQ(ws_frame_suppressed(), s.suppressed) << s.frame << ": " << s.why;
    }
}

TEST_F(WsSceneTest, ResetDropsTheHold) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    at(200);
    ws_note_sprite_tag();
    g_ws_fake.offscreen = 200;
    EXPECT_FALSE(ws_frame_suppressed());
    // The stamp is now far too old to start a hold, so the next wide verdict can come only from
    // the hold begun at frame 200.
    g_ws_fake.offscreen = -1000;
    at(201);
    ws_note_sprite_tag();
    EXPECT_FALSE(ws_frame_suppressed()) << "held";
    // The frame number stays at 201, so the reset must change the answer within the same frame.
    ws_reset_suppression();
    EXPECT_TRUE(ws_frame_suppressed()) << "nothing held after a reset";
}

// Coverage suppresses only when both stamps are equal and at most 6 frames old: 394 at frame 400
// still does, 393 does not. It wins over the fresh off-screen stamp that would otherwise keep the
// frame wide.
TEST_F(WsSceneTest, CoverageTrackerSuppresses) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    at(400);
    ws_note_sprite_tag();
    g_ws_fake.offscreen = 400;
    EXPECT_FALSE(ws_frame_suppressed());
    g_ws_fake.coverage_on = true;
    g_ws_fake.coverage_a = g_ws_fake.coverage_b = 394;
    EXPECT_TRUE(ws_frame_suppressed());
    g_ws_fake.coverage_a = g_ws_fake.coverage_b = 393;
    EXPECT_FALSE(ws_frame_suppressed()) << "coverage 7 frames old";
    g_ws_fake.coverage_a = 399;
    g_ws_fake.coverage_b = 398;
    EXPECT_FALSE(ws_frame_suppressed()) << "stamps differ";
}

// The movie verdict is taken at the first query of a frame and kept until the number changes. A
// signal raised after that query acts one frame later, so the test steps the frame after each
// change.
TEST_F(WsSceneTest, MoviesAndTrueColourSuppressOncePerFrame) {
    projection(16, 9);
    at(500);
    EXPECT_FALSE(ws_frame_suppressed());
    g_ws_fake.mdec = true;
    EXPECT_FALSE(ws_frame_suppressed()) << "the movie test runs once per frame";
    at(501);
    EXPECT_TRUE(ws_frame_suppressed());
    EXPECT_EQ(ws_cull_margin(), 0);
    g_ws_fake.mdec = false;
    at(502);
    EXPECT_FALSE(ws_frame_suppressed());
    g_ws_fake.display.depth24 = 1;
    at(503);
    EXPECT_TRUE(ws_frame_suppressed());
}

// Unlike the movie test, the override is asked on each call, so it acts without a new frame. Any
// value other than 0 counts, as the 3 shows.
TEST_F(WsSceneTest, ModOverrideForcesSuppression) {
    projection(16, 9);
    ws_set_mod_override(override_query);
    EXPECT_FALSE(ws_frame_suppressed());
    g_override = 3;
    EXPECT_TRUE(ws_frame_suppressed());
}

TEST_F(WsSceneTest, NativeTwoDQueryDeclaresTheScene) {
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    ws_set_native_2d_query(native_2d_query);
    EXPECT_TRUE(ws_frame_suppressed());
    g_native_2d = 1;
    EXPECT_TRUE(ws_scene_is_3d());
    EXPECT_FALSE(ws_frame_suppressed());
    ws_configure(16, 9, 0, 0, k_ws_projection);
    EXPECT_FALSE(ws_scene_is_3d()) << "only in native-wide mode";
}

// An active split is enough to make the scene 3D and wide, with no sprite tag or off-screen stamp.
// When one half reaches age 9 the split stops applying and the frame is suppressed again.
TEST_F(WsSceneTest, LocalViewportSplitDeclaresTheScene) {
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    ws_set_local_viewport(true, 0);
    ws_set_local_viewport_native(true);
    g_ws_fake.left_age = g_ws_fake.right_age = 3;
    EXPECT_TRUE(ws_scene_is_3d());
    EXPECT_FALSE(ws_frame_suppressed());
    g_ws_fake.left_age = 9;
    EXPECT_TRUE(ws_frame_suppressed());
}

struct HeldStep {
    int64_t frame;
    // Answer of the hold query: 0 for no hold, 1 at the start of a held sequence, 2 while it
    // continues.
    int query;
    bool scene_3d;  // sprite tag this frame
    int32_t display_x;
    bool suppressed;
    const char* why;
};

// A held sequence repeats the verdict of the frame before it. At frame 18 the last sprite tag is 3
// frames old, so a fresh verdict is 2D; the moved display start ends the sequence and lets that
// verdict through, although the query still answers 2. Each row builds on the ones before it.
TEST_F(WsSceneTest, HeldFramesKeepTheirDecision) {
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    ws_set_frame_hold_query(hold_query);
    const HeldStep steps[] = {
        {10, 0, false, 0, true, "2D scene, no hold"},
        {11, 0, true, 0, true, "3D scene, nothing off-screen"},
        {12, 1, true, 0, true, "a held sequence starts with the decision of frame 11"},
        {13, 2, false, 0, true, "continues with the held decision"},
        {14, 0, true, 0, true, "sequence ends"},
        {15, 0, true, 0, false, "off-screen: wide (stamp set below)"},
        {16, 1, false, 0, false, "sequence keeps the decision taken before it"},
        {17, 2, false, 0, false, "continues"},
        {18, 2, false, 320, true, "display start moved: the held sequence ends"},
    };
    for (const HeldStep& s : steps) {
        at(s.frame);
        // Set once and left in place, so the stamp is also there for the rows after frame 15.
        if (s.frame == 15) g_ws_fake.offscreen = 15;
        if (s.scene_3d) ws_note_sprite_tag();
        g_hold = s.query;
        g_ws_fake.display.display_x = s.display_x;
        EXPECT_EQ(ws_frame_suppressed(), s.suppressed) << s.frame << ": " << s.why;
    }
}

// A movie overrides a hold. Frame 20 was wide and the query says to continue, yet the decoder
// signal suppresses frame 21, and ws_native_wide_now follows that verdict.
TEST_F(WsSceneTest, HeldMovieFrameIsSuppressed) {
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    ws_set_frame_hold_query(hold_query);
    at(20);
    ws_note_sprite_tag();
    g_ws_fake.offscreen = 20;
    EXPECT_FALSE(ws_frame_suppressed());
    at(21);
    ws_note_sprite_tag();
    g_ws_fake.mdec = true;
    g_hold = 2;
    EXPECT_TRUE(ws_frame_suppressed());
    EXPECT_FALSE(ws_native_wide_now());
}

}  // namespace
