// Widescreen configuration and derived geometry: projection ratios, cull and native margins,
// guards, gates, frame and half widths, and the netplay local-viewport layout.
#include "ws_fixture.h"

namespace {

// One requested ratio and mode (0 off, 1 projection, 2 native wide), then the aspect that must be
// read back and the projection ratio num/den.
struct RatioCase {
    int w, h, mode;
    int32_t aw, ah, num, den;
};

// The projection ratio is the requested aspect divided by 4:3, in lowest terms: 16:9 gives
// (16*3)/(9*4) = 48/36 = 4/3, and 32:9 gives 96/36 = 8/3. Numerator and denominator are compared
// separately, so an unreduced 48/36 would fail. Modes 0 and 2 keep the aspect but report 1/1. The
// row 0:-5 has no usable side and must read back as 4:3.
TEST_F(WsTest, ConfigureReducesTheProjectionRatio) {
    const RatioCase cases[] = {
        {16, 9, 1, 16, 9, 4, 3},   {21, 9, 1, 21, 9, 7, 4},   {4, 3, 1, 4, 3, 1, 1},
        {0, -5, 1, 4, 3, 1, 1},    {16, 10, 1, 16, 10, 6, 5}, {16, 9, 2, 16, 9, 1, 1},
        {16, 9, 0, 16, 9, 1, 1},   {32, 9, 1, 32, 9, 8, 3},
    };
    for (const RatioCase& c : cases) {
        // The third and fourth arguments come back through ws_sprite_anchor_addr and
        // ws_hud_sprt_squash. They are the same for each row, which shows that neither the mode
        // nor a replaced ratio disturbs them.
        ws_configure(c.w, c.h, 0x1234, 1, c.mode);
        int32_t w = 0, h = 0, n = 0, d = 0;
        ws_aspect(&w, &h);
        ws_projection_ratio(&n, &d);
        EXPECT_EQ(w, c.aw) << c.w << ":" << c.h;
        EXPECT_EQ(h, c.ah) << c.w << ":" << c.h;
        EXPECT_EQ(n, c.num) << c.w << ":" << c.h << " mode " << c.mode;
        EXPECT_EQ(d, c.den) << c.w << ":" << c.h << " mode " << c.mode;
        EXPECT_EQ(ws_mode(), c.mode);
        EXPECT_EQ(ws_sprite_anchor_addr(), 0x1234);
        EXPECT_TRUE(ws_hud_sprt_squash());
    }
}

// Settings for one margin check. An override_value of -1 means no override, so 0 is a real
// override that forces the margin to 0. A camera address of 0 means no camera source.
struct MarginCase {
    const char* what;
    int w, h, mode;
    int guard, override_value;
    bool plugin, pass;
    uint32_t camera;
    int32_t margin;
};

// The base margin is half the extra width, 320 * (ratio - 1) / 2: 16:9 gives 53.3, kept as 53, and
// 21:9 gives 120. The clamped guard is added to it, except where the base is 0, as in native wide
// 4:3 with guard 5. An override replaces base and guard together, and the plugin gate beats even
// an override of 40. The camera source doubles the base but not the guard: 2 * 53 + 2 = 108.
TEST_F(WsTest, CullMarginPerRatioGuardOverrideAndGates) {
    const MarginCase cases[] = {
        {"16:9 projection", 16, 9, 1, 0, -1, false, false, 0, 53},
        {"21:9 projection", 21, 9, 1, 0, -1, false, false, 0, 120},
        {"4:3 projection", 4, 3, 1, 0, -1, false, false, 0, 0},
        {"16:10 projection", 16, 10, 1, 0, -1, false, false, 0, 32},
        {"guard adds", 16, 9, 1, 10, -1, false, false, 0, 63},
        {"guard clamps at 256", 16, 9, 1, 300, -1, false, false, 0, 53 + 256},
        {"override 40, no guard", 16, 9, 1, 10, 40, false, false, 0, 40},
        {"override 0 in native wide", 16, 9, 2, 10, 0, false, false, 0, 0},
        {"plugin gate blocks", 16, 9, 1, 0, 40, true, false, 0, 0},
        {"render pass lifts the gate", 16, 9, 1, 0, -1, true, true, 0, 53},
        {"native wide 16:9", 16, 9, 2, 0, -1, false, false, 0, 53},
        {"native wide with guard", 16, 9, 2, 7, -1, false, false, 0, 60},
        {"native wide 21:9", 21, 9, 2, 0, -1, false, false, 0, 120},
        {"camera source doubles the native margin", 16, 9, 2, 2, -1, false, false, 0x80010000, 108},
        {"native wide 4:3", 4, 3, 2, 5, -1, false, false, 0, 0},
        {"off", 16, 9, 0, 5, -1, false, false, 0, 0},
    };
    for (const MarginCase& c : cases) {
        // Each row starts from a reset, so that no override, gate or camera address of the row
        // before leaks into it.
        ws_reset_all();
        ws_set_margin_guard(c.guard);
        ws_set_margin_override(c.override_value);
        ws_set_plugin_cull_gate(c.plugin);
        ws_set_render_pass_gate(c.pass);
        ws_set_camera_x_address(c.camera);
        // A projection frame without scene signals counts as 2D and has margin 0. Declaring the
        // scene wide keeps suppression out of these rows, so they measure the margin alone.
        ws_set_full_2d(true);
        // Configuring last also shows that ws_configure keeps the settings made before it; the
        // guard rows would lose their extra pixels otherwise.
        ws_configure(c.w, c.h, 0, 0, c.mode);
        EXPECT_EQ(ws_cull_margin(), c.margin) << c.what;
    }
}

// Both guards share the range 0 to 256 with both ends allowed: -5 becomes 0 and 300 becomes 256,
// while 256 itself passes unchanged.
TEST_F(WsTest, GuardsClampToTheirRange) {
    const int in[] = {-5, 0, 17, 256, 300};
    const int out[] = {0, 0, 17, 256, 256};
    for (int i = 0; i < 5; i++) {
        ws_set_margin_guard(in[i]);
        ws_set_bias_guard(in[i]);
        EXPECT_EQ(ws_margin_guard(), out[i]);
        EXPECT_EQ(ws_bias_guard(), out[i]);
    }
}

TEST_F(WsTest, ResetClearsTheBackdropMarginAndStretchCells) {
    ws_set_backdrop_margin(-2);
    // The pointer is taken once and used on both sides of the reset. A reset that swapped in a
    // fresh zeroed block would still fail, because holders of the old pointer would go on reading
    // the old values.
    WsBackdropStretch* s = ws_backdrop_stretch();
    s->on = 1;
    s->percent = 30;
    s->debug_mode = 2;
    s->match_hi = 0x1FFFFFFFu;
    s->matched_tagged = 5;
    ws_reset_all();
    EXPECT_EQ(ws_backdrop_margin(), 0);
    EXPECT_EQ(s, ws_backdrop_stretch()) << "the cells stay where the debug server found them";
    EXPECT_EQ(s->on, 0);
    EXPECT_EQ(s->percent, 0);
    EXPECT_EQ(s->debug_mode, 0);
    EXPECT_EQ(s->match_hi, 0u);
    EXPECT_EQ(s->matched_tagged, 0);
}

TEST_F(WsTest, ProjectionMarginIsZeroWhileTheFrameIsSuppressed) {
    // Mode 1 with no scene signals: the scene is 2D, so the frame stays 4:3.
    ws_configure(16, 9, 0, 0, k_ws_projection);
    EXPECT_TRUE(ws_frame_suppressed());
    EXPECT_EQ(ws_cull_margin(), 0);
    EXPECT_EQ(ws_bias_amount(), 0);
    // The frame number has not moved since the checks above, so the switch has to take effect
    // within the same frame and not at the next one.
    ws_set_full_2d(true);
    EXPECT_EQ(ws_cull_margin(), 53);
}

// The margin counts as active only with the precise nclip switch on and a margin other than 0. The
// override of 0 therefore turns it off while the switch is still on.
TEST_F(WsTest, CullMarginActiveNeedsPreciseNclip) {
    projection(16, 9);
    EXPECT_FALSE(ws_cull_margin_active());
    ws_set_precise_nclip(true);
    EXPECT_TRUE(ws_cull_margin_active());
    ws_set_margin_override(0);
    EXPECT_FALSE(ws_cull_margin_active());
    ws_set_precise_nclip(false);
}

struct NativeCase {
    int w, h, display_width;
    int32_t margin, frame_width;
};

// The margin is rounded to the nearest pixel: 256 wide at 16:9 gives 42.7, so 43, and 640 gives
// 106.7, so 107. The frame is the display width plus two whole margins, 256 + 2 * 43 = 342, which
// keeps both sides equal. A ratio narrower than 4:3 gives margin 0 and not a negative one, and a
// display width of 0 is treated as 320.
TEST_F(WsTest, NativeMarginAndFrameWidth) {
    const NativeCase cases[] = {
        {16, 9, 320, 53, 426}, {21, 9, 320, 120, 560}, {4, 3, 320, 0, 320},   {3, 4, 320, 0, 320},
        {16, 9, 0, 53, 426},   {16, 9, 256, 43, 342},  {16, 9, 640, 107, 854}, {16, 10, 320, 32, 384},
    };
    for (const NativeCase& c : cases) {
        g_ws_fake.display.width = c.display_width;
        native(c.w, c.h);
        EXPECT_EQ(ws_native_margin(), c.margin) << c.w << ":" << c.h << " d " << c.display_width;
        EXPECT_EQ(ws_mod_native_margin(), c.margin);
        EXPECT_EQ(ws_frame_width(), c.frame_width) << c.w << ":" << c.h << " d " << c.display_width;
        EXPECT_EQ(ws_native_extra_width(), 2 * c.margin);
        // Without a viewport split this returns the full display width despite its name; with a
        // split it returns half, as LayoutFormulas checks.
        EXPECT_EQ(ws_half_width(), c.display_width ? c.display_width : 320);
        EXPECT_EQ(ws_wide_origin_x(), 0);
        EXPECT_EQ(ws_wide_width(), 0);
        EXPECT_FALSE(ws_native_wide_active());
    }
}

// Projection mode leaves the frame at 320 pixels and the native margin at 0, so the two ways of
// widening do not add up.
TEST_F(WsTest, NativeMarginIsZeroOutsideNativeWide) {
    projection(16, 9);
    EXPECT_EQ(ws_native_margin(), 0);
    EXPECT_EQ(ws_frame_width(), 320);
    EXPECT_FALSE(ws_native_wide_now());
}

TEST_F(WsTest, AutoUiSquashRestartsTheGroupState) {
    WsUiGroupState* g = ws_ui_group_state();
    g->items = 5;
    g->dense = 1;
    g->counter_a = g->counter_b = 9;
    g->counter_c = 3;
    g->rank = 2;
    // Read before the switch is set, because the setter advances this number by one instead of
    // clearing it. The rank does not restart at 0 either, but at 0xFFFF.
    uint32_t generation = g->generation;
    ws_set_auto_ui_squash(true);
    EXPECT_TRUE(ws_auto_ui_squash());
    EXPECT_EQ(g->items, 0u);
    EXPECT_EQ(g->dense, 0u);
    EXPECT_EQ(g->counter_a + g->counter_b + g->counter_c, 0u);
    EXPECT_EQ(g->rank, 0xFFFFu);
    EXPECT_EQ(g->generation, generation + 1);
}

// ---- Netplay local viewport -------------------------------------------------------------------

class WsViewportTest : public WsTest {
protected:
    // The split is set up after the base class has run, so nothing done there can overwrite it.
    // Both halves get age 0, which counts as freshly redrawn. The mode is left to each test, which
    // still has to call native or projection.
    void SetUp() override {
        WsTest::SetUp();
        g_ws_fake.left_age = g_ws_fake.right_age = 0;
        g_ws_fake.display.display_x = 0;
        ws_set_local_viewport(true, 0);
        ws_set_local_viewport_native(true);
    }
};

// Player 1 selects the right half; 0 and -1 both give the left one. The last four numbers are the
// expected layout.
struct LayoutCase {
    const char* what;
    int w, h;
    int32_t display_width, display_x;
    int player;
    bool result;
    int32_t x_origin, half, wide, margin;
};

// Half is the display width / 2, and the margin is what the wide frame leaves on each side of that
// half, with the fraction dropped: (320 * 4/3 - 160) / 2 = 133.3, so 133, and the frame is 160 + 2
// * 133 = 426. At 256 the margin is 106 and the frame 128 + 212 = 340, not the 342 of the plain
// native-wide frame. The right half starts at display_x + half, 512 + 128 = 640.
TEST_F(WsViewportTest, LayoutFormulas) {
    const LayoutCase cases[] = {
        {"16:9 left", 16, 9, 320, 0, 0, true, 0, 160, 426, 133},
        {"16:9 right", 16, 9, 320, 0, 1, true, 160, 160, 426, 133},
        {"other slot is left", 16, 9, 320, 64, -1, true, 64, 160, 426, 133},
        {"21:9", 21, 9, 320, 0, 0, true, 0, 160, 560, 200},
        {"256 at 16:9", 16, 9, 256, 512, 1, true, 640, 128, 340, 106},
        {"4:3 never applies", 4, 3, 320, 0, 0, false, -1, -1, -1, -1},
    };
    for (const LayoutCase& c : cases) {
        g_ws_fake.display.width = c.display_width;
        g_ws_fake.display.display_x = c.display_x;
        ws_set_local_viewport(true, c.player);
        native(c.w, c.h);
        // Preloaded with -1, which is also what the refused 4:3 row expects, so a layout that
        // returns false must leave its outputs untouched.
        int32_t x = -1, half = -1, wide = -1, margin = -1;
        EXPECT_EQ(ws_native_layout(&x, &half, &wide, &margin), c.result) << c.what;
        EXPECT_EQ(x, c.x_origin) << c.what;
        EXPECT_EQ(half, c.half) << c.what;
        EXPECT_EQ(wide, c.wide) << c.what;
        EXPECT_EQ(margin, c.margin) << c.what;
        // While the split applies, the general getters report its numbers: the native margin is
        // 133 here, where the same display without a split gives 53.
        if (c.result) {
            EXPECT_EQ(ws_frame_width(), c.wide) << c.what;
            EXPECT_EQ(ws_half_width(), c.half) << c.what;
            EXPECT_EQ(ws_wide_origin_x(), c.x_origin) << c.what;
            EXPECT_EQ(ws_native_margin(), c.margin) << c.what;
        }
    }
}

// Breaks one condition at a time and restores it before the next, so a failure points at a single
// cause. The age limit includes 8: a half that old still counts as redrawn, and 9 does not. Null
// output pointers are accepted when just the verdict is wanted.
TEST_F(WsViewportTest, LayoutNeedsAPlainDisplayAndBothHalves) {
    native(16, 9);
    ASSERT_TRUE(ws_native_layout(nullptr, nullptr, nullptr, nullptr));
    g_ws_fake.display.width = 319;
    EXPECT_FALSE(ws_native_layout(nullptr, nullptr, nullptr, nullptr)) << "odd width";
    g_ws_fake.display.width = 320;
    g_ws_fake.display.depth24 = 1;
    EXPECT_FALSE(ws_native_layout(nullptr, nullptr, nullptr, nullptr)) << "24-bit";
    g_ws_fake.display.depth24 = 0;
    g_ws_fake.display.disabled = 1;
    EXPECT_FALSE(ws_native_layout(nullptr, nullptr, nullptr, nullptr)) << "display off";
    g_ws_fake.display.disabled = 0;
    g_ws_fake.right_age = 9;
    EXPECT_FALSE(ws_native_layout(nullptr, nullptr, nullptr, nullptr)) << "right half not redrawn";
    // The plain frame is 320 + 2 * 53 = 426, the same total as the split's 160 + 2 * 133.
    EXPECT_EQ(ws_frame_width(), 426) << "falls back to the plain native-wide frame";
    g_ws_fake.right_age = 8;
    EXPECT_TRUE(ws_native_layout(nullptr, nullptr, nullptr, nullptr));
}

// With a state address set, the split applies only while the guest word there equals one of the
// listed values: 7 matches the second entry, 4 matches none.
TEST_F(WsViewportTest, StateValuesGateTheSplit) {
    native(16, 9);
    const int32_t values[] = {3, 7};
    ws_set_local_viewport_state(0x800A0000, values, 2);
    g_ws_fake.put32(0x800A0000, 7);
    EXPECT_TRUE(ws_local_viewport_state_matches());
    EXPECT_TRUE(ws_native_layout(nullptr, nullptr, nullptr, nullptr));
    g_ws_fake.put32(0x800A0000, 4);
    EXPECT_FALSE(ws_local_viewport_state_matches());
    EXPECT_FALSE(ws_native_layout(nullptr, nullptr, nullptr, nullptr));
    // An address without values is no condition at all.
    ws_set_local_viewport_state(0x800A0000, nullptr, 2);
    EXPECT_FALSE(ws_local_viewport_state(nullptr, nullptr, nullptr));
    EXPECT_TRUE(ws_local_viewport_state_matches());
}

// Site addresses match without their segment bits, so 0xA0012344 is found as 0x80012344. A value v
// is widened only while the split is active and 2v equals the display width: 2 * 160 = 320 passes,
// 2 * 161 = 322 does not. The result is rounded up: 160 * 4/3 = 213.3 becomes 214, and 128 * 4/3 =
// 170.7 becomes 171.
TEST_F(WsViewportTest, WidthSitesWidenTheHalfWidthInProjection) {
    const uint32_t sites[] = {0x80012340, 0xA0012344};
    ws_set_local_viewport_width_sites(sites, 2);
    EXPECT_TRUE(ws_is_local_viewport_width_site(0x00012340));
    EXPECT_TRUE(ws_is_local_viewport_width_site(0x80012344));
    EXPECT_FALSE(ws_is_local_viewport_width_site(0x80012348));
    projection(16, 9);
    EXPECT_EQ(ws_local_viewport_width_value(160), 214);
    EXPECT_EQ(ws_local_viewport_width_value(161), 161);
    EXPECT_EQ(ws_local_viewport_width_value(0), 0);
    g_ws_fake.display.width = 256;
    EXPECT_EQ(ws_local_viewport_width_value(160), 160) << "2v is not the display width";
    EXPECT_EQ(ws_local_viewport_width_value(128), 171);
    g_ws_fake.left_age = 9;
    EXPECT_EQ(ws_local_viewport_width_value(128), 128) << "split not active";
    g_ws_fake.left_age = 0;
    ws_set_local_viewport(false, 0);
    EXPECT_EQ(ws_local_viewport_width_value(128), 128);
}

// Both lists hold 16 entries. A longer list is accepted and its tail dropped without an error, so
// index 15 is the last one kept.
TEST_F(WsViewportTest, ListsAreCutAtSixteen) {
    uint32_t sites[20];
    int32_t values[20];
    for (int i = 0; i < 20; i++) {
        sites[i] = 0x80010000 + 4 * i;
        values[i] = i;
    }
    ws_set_local_viewport_width_sites(sites, 20);
    EXPECT_TRUE(ws_is_local_viewport_width_site(sites[15]));
    EXPECT_FALSE(ws_is_local_viewport_width_site(sites[16]));
    ws_set_local_viewport_state(0x800A0000, values, 20);
    int count = 0;
    ASSERT_TRUE(ws_local_viewport_state(nullptr, nullptr, &count));
    EXPECT_EQ(count, 16);
}

}  // namespace
