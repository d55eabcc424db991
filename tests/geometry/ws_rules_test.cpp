// The engine's site table as the interpreter sees it (kinds per PC with their precedence, and
// the value of each kind), and the start-up hand-off from GameConfig.
#include "config/game_config.h"
#include "core/cpu_context.h"
#include "core/interp_sites.h"
#include "geometry/ws_diag.h"
#include "ws_fixture.h"

#include <string>

namespace {

// Asks the installed table for a value the way the interpreter does, so ws_install_interp_rules
// has to run first. What a and b carry depends on the kind: a is the register or loaded value, or
// the immediate for slti and vxrange, and b is the other operand or the vanilla outcome. The
// static dummy stands in when a test passes no context.
uint32_t value(uint32_t kind, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b, CpuContext* ctx = nullptr) {
    static CpuContext dummy{};
    return interp_site_table->value(ctx ? ctx : &dummy, kind, pc, insn, a, b);
}

// The lists overlap on purpose. Kinds that compete for one address collapse to a single winner, as
// bias does against signed-x bound or lower bias, while keep and slti at 0x8006000C are both
// reported as a combined mask. Callers must therefore test bits and not compare against one kind.
TEST_F(WsTest, SiteIndexMergesEveryListWithPrecedence) {
    const uint32_t both[] = {0x80060000, 0x80060004};
    const uint32_t lower[] = {0x80060004, 0x80060008};
    ws_set_bias_sites(both, 2, nullptr, 0, nullptr, 0);
    ws_set_bias_lower_sites(lower, 2);
    const uint32_t sx[] = {0x80060000};
    // Opcode 9 is addiu, and 0xFFFF sign-extends to -1, so this word loads the constant -1.
    const uint32_t sw[] = {ws_enc_i(9, 0, 4, 0xFFFF)};
    ws_set_signed_x_bounds(sx, sw, 1);
    const uint32_t keep_a[] = {0x8006000C};
    const uint32_t keep_w[] = {ws_enc_i(0x0A, 4, 2, 320)};
    const uint32_t keep_r[] = {1};
    ws_set_keep_sites(keep_a, keep_w, keep_r, 1);
    const uint32_t slti[] = {0xA006000C};
    // The second call passes the bias list again along with the slti site, so the bias addresses
    // stay the same. The slti address uses another segment than the keep site, yet both must land
    // on the same entry.
    ws_set_bias_sites(both, 2, slti, 1, nullptr, 0);
    const uint32_t width[] = {0x80060010};
    ws_set_local_viewport_width_sites(width, 1);
    const uint32_t backdrop[] = {0x80060014};
    ws_set_backdrop_x_sites(backdrop, 1);
    ws_install_interp_rules();
    ASSERT_NE(interp_site_table, nullptr);
    EXPECT_EQ(ws_sites_at(0x80060000), uint32_t(k_site_signed_x_bound)) << "signed-x bound wins";
    EXPECT_EQ(ws_sites_at(0x80060004), uint32_t(k_site_lower_bias)) << "bias_lower before bias";
    EXPECT_EQ(ws_sites_at(0x80060008), uint32_t(k_site_lower_bias));
    EXPECT_EQ(ws_sites_at(0x0006000C), uint32_t(k_site_keep | k_site_slti));
    EXPECT_EQ(ws_sites_at(0x80060010), uint32_t(k_site_viewport_width));
    EXPECT_EQ(ws_sites_at(0x80060014), uint32_t(k_site_backdrop_x));
    // An address in none of the lists yields 0, meaning no rule applies there.
    EXPECT_EQ(ws_sites_at(0x80060018), 0u);
    EXPECT_EQ(interp_site_table->sites_at(0xA0060014), uint32_t(k_site_backdrop_x));
}

// With 16:9 the margin is 53 and the ratio 4/3, and the expected numbers follow from these two.
// The slti bound 320 becomes 320 + 53 = 373, so rs = 372 still passes. The lower bound 0 becomes
// -53, and the depth -100 becomes -100 * 4/3 = -133.
TEST_F(WsTest, RuleValuesPerKind) {
    projection(16, 9);
    ws_install_interp_rules();
    // This address is in no site list. Kinds that need only the margin or the ratio still work,
    // while those that need a stored entry fall back to the vanilla result.
    const uint32_t pc = 0x80070000;
    uint32_t sltiu = ws_enc_i(0x0B, 4, 2, 320);
    // Thresholds the interpreter compares rs against.
    EXPECT_EQ(int32_t(value(k_site_slti, pc, 0, 320, 372)), 373);
    EXPECT_EQ(int32_t(value(k_site_slti_lower, pc, 0, 0, 0)), -53);
    EXPECT_EQ(int32_t(value(k_site_depth, pc, 0, uint32_t(-100), 0)), -133);
    // vxrange: ((rs + m) & 0xFFFF) < imm + 2m as a threshold for rs.
    uint32_t rs = 0xFFFFFFCC;
    // rs is -52 here: (-52 + 53) & 0xFFFF = 1 is below 320 + 2 * 53 = 426, so it is inside. No
    // unsigned threshold can lie above 0xFFFFFFFF, hence the extra clause for that one value.
    EXPECT_TRUE(rs < value(k_site_vxrange, pc, sltiu, 320, rs) || rs == 0xFFFFFFFF);
    // At the right edge, 373 + 53 = 426 is not below 426 and is rejected, while 372 + 53 = 425 is
    // accepted.
    EXPECT_FALSE(373u < value(k_site_vxrange, pc, sltiu, 320, 373));
    EXPECT_TRUE(372u < value(k_site_vxrange, pc, sltiu, 320, 372));
    // Outcomes.
    EXPECT_EQ(value(k_site_bltz, pc, 0, uint32_t(-54), 0), 1u);
    // The last argument is the vanilla outcome, branch taken, and the rule overrides it: -53 is
    // not below the moved bound of -53, whereas -54 is.
    EXPECT_EQ(value(k_site_bltz, pc, 0, uint32_t(-53), 1), 0u);
    EXPECT_EQ(value(k_site_bgez, pc, 0, uint32_t(-53), 0), 1u);
    // Loaded values.
    EXPECT_EQ(int32_t(value(k_site_clip_edge, pc, 0, 0, 0)), -53);
    // The loaded value 7 is replaced by the largest signed 32-bit number, whatever the margin is.
    EXPECT_EQ(value(k_site_xclip, pc, 0, 7, 0), 0x7FFFFFFFu);
    // Scaled by the inverse of the ratio: 160 * 3/4 = 120.
    EXPECT_EQ(value(k_site_plane_nx, pc, 0, 160, 0), 120u);
    EXPECT_EQ(value(k_site_backdrop_x, pc, 0, 0, 0), 40u);
    // Not a structured site: the vanilla result.
    EXPECT_EQ(value(k_site_keep, pc, sltiu, 5, 320), 1u);
    EXPECT_EQ(value(k_site_angle, pc, ws_enc_i(9, 0, 4, 512), 0, 512), 512u);
    EXPECT_EQ(value(k_site_signed_x_bound, pc, ws_enc_i(9, 0, 4, 0xFFFF), uint32_t(-1), 0), uint32_t(-1));
}

// These kinds look up data stored for the address. The masked and scale lists are set after
// ws_install_interp_rules and still take effect, so a later list needs no second install.
TEST_F(WsTest, RuleValuesOfStructuredSites) {
    projection(16, 9);
    const uint32_t pc = 0x80070010;
    const uint32_t sx_w[] = {ws_enc_i(9, 0, 4, 0xFFFF)};
    ws_set_signed_x_bounds(&pc, sx_w, 1);
    ws_install_interp_rules();
    // The registered bound moves out by the margin: -1 - 53 = -54.
    EXPECT_EQ(int32_t(value(k_site_signed_x_bound, pc, sx_w[0], uint32_t(-1), 0)), -54);
    uint32_t masked_w = ws_enc_i(5, 4, 0, 8);
    const uint32_t mask = 1;
    ws_set_masked_reject_sites(&pc, &masked_w, &mask, 1);
    // The stored mask keeps only bit 0 of the register. For 2 the masked value is 0, so the bne is
    // not taken although the vanilla outcome passed in is 1; for 3 it is 1 and the branch is
    // taken.
    EXPECT_EQ(value(k_site_branch_outcome, pc, masked_w, 2, 1), 0u);
    EXPECT_EQ(value(k_site_branch_outcome, pc, masked_w, 3, 1), 1u);
    uint32_t slt = ws_enc_r(0x2A, 4, 5, 2);
    const uint32_t op = 0;
    const int32_t half = 160;
    ws_set_scale_sites(&pc, &slt, &op, &half, 1);
    // Unscaled, -100 < -120 is false. The stored entry turns the result into 1, and the same
    // operands four bytes further on, where nothing is stored, give 0.
    EXPECT_EQ(value(k_site_slt_scale, pc, slt, uint32_t(-100), uint32_t(-120)), 1u);
    EXPECT_EQ(value(k_site_slt_scale, pc + 4, slt, uint32_t(-100), uint32_t(-120)), 0u) << "vanilla";
}

// The switch alone is not enough: the rule becomes active once projection supplies a margin. The
// second argument of ws_set_auto_screen is the backdrop switch, which stays off throughout.
TEST_F(WsTest, ScreenXRulesNeedTheSwitchAndAMargin) {
    ws_install_interp_rules();
    EXPECT_FALSE(interp_site_table->auto_screen_x_active());
    ws_set_auto_screen(true, false);
    EXPECT_FALSE(interp_site_table->auto_screen_x_active()) << "no margin";
    projection(16, 9);
    EXPECT_TRUE(interp_site_table->auto_screen_x_active());
    EXPECT_FALSE(interp_site_table->auto_backdrop_active());
    // An slti against 320 and an sltiu against 224, which together are accepted as a window of
    // screen bounds.
    const uint32_t words[] = {ws_enc_i(0x0A, 4, 2, 320), ws_enc_i(0x0B, 4, 2, 224)};
    EXPECT_TRUE(interp_site_table->auto_window_has_screen_imms(words, 2));
}

// The rule only computes a value; the ring entry is written by a separate record call. Asking for
// the value must not add an entry, or each backdrop position would show up twice.
TEST_F(WsTest, BackdropRuleRecordsTheInterpretersEntry) {
    native(16, 9);
    ws_set_auto_screen(false, true);
    ws_install_interp_rules();
    EXPECT_EQ(interp_site_table->auto_backdrop_value(100, true, 320), 100u) << "record-only mode";
    EXPECT_EQ(ws_backdrop_event_count(), 0u) << "the interpreter writes the entry";
    // The fields get distinct values, so that two of them swapped on the way into WsBackdropEvent
    // would show: r23_low arrives as ext, scratch_high as cam, r16_byte as cnt, r20 as base and
    // r16 as list.
    InterpBackdropEvent e{};
    e.pc = 0x00012345;
    e.kind = 2;
    e.distance = 320;
    e.input = 100;
    e.result = 153;
    e.r23_low = 3;
    e.scratch_high = 4;
    e.r16_byte = 5;
    e.r20 = 0x80100000;
    e.r16 = 0x80100010;
    interp_site_table->record_backdrop_event(&e);
    WsBackdropEvent got{};
    ASSERT_TRUE(ws_backdrop_event(0, &got));
    EXPECT_EQ(got.site, 0x00012345u);
    EXPECT_EQ(got.after, 153);
    EXPECT_EQ(got.ext, 3);
    EXPECT_EQ(got.cam, 4);
    EXPECT_EQ(got.cnt, 5);
    EXPECT_EQ(got.base, 0x80100000u);
    EXPECT_EQ(got.list, 0x80100010u);

    // The bounds of the backdrop data the interpreter finds are kept by the engine and shown
    // with its backdrop ring; a reset forgets them.
    interp_site_table->set_backdrop_bounds(0x80100000, 0x80100500);
    uint32_t low = 0, high = 0;
    ws_backdrop_bounds(&low, &high);
    EXPECT_EQ(low, 0x80100000u);
    EXPECT_EQ(high, 0x80100500u);
    char json[65536];
    ASSERT_GT(ws_backdrop_ring_json(json, int(sizeof json)), 0);
    EXPECT_NE(std::string(json).find("\"bounds\":[\"80100000\",\"80100500\"]"), std::string::npos) << json;
    ws_reset_all();
    ws_backdrop_bounds(&low, &high);
    EXPECT_EQ(low | high, 0u);
}

// ---- Start-up hand-off ---------------------------------------------------------------------------

TEST_F(WsTest, ApplyGameConfigHandsEverythingOut) {
    // Each site list gets one address of its own, four bytes apart, so a list handed to the wrong
    // setter shows up as a wrong kind at a known address.
    GameConfig c;
    c.full_2d = 1;
    c.precise_nclip = 0;
    c.auto_ui_squash = 1;
    c.auto_ui_anchor = 1;
    c.clear_reveal = 1;
    // Above the limit on purpose: the hand-off goes through the same clamp as the setter, so 256
    // is read back. The activation guard ends up as the bias guard.
    c.guard_pixels = 300;
    c.activation_guard_pixels = 6;
    c.bias_sites = {0x80080000};
    c.slti_sites = {0x80080004};
    c.range_sites = {0x80080008};
    c.slti_lower_sites = {0x8008000C};
    c.bias_lower_sites = {0x80080010};
    c.negsub_sites = {0x80080014};
    c.vxrange_sites = {0x80080018};
    c.depth_sites = {0x8008001C};
    c.plane_nx_sites = {0x80080020};
    c.xclip_load_sites = {0x80080024};
    c.bltz_sites = {0x80080028};
    c.bgez_sites = {0x8008002C};
    c.branch_keep_sites = {0x80080030};
    c.clip_edge_x_load_sites = {0x80080034};
    // The first entry also sets the clip edge width, in place of the default 320.
    c.screen_w_imms = {256};
    c.keep = {{0x80080038, ws_enc_i(0x0A, 4, 2, 1), 1}};
    c.masked_reject = {{0x8008003C, ws_enc_i(5, 4, 0, 2), 3}};
    c.scale = {{0x80080040, ws_enc_r(0x2A, 4, 5, 2), 1, 160}};
    c.angle = {{0x80080044, ws_enc_i(9, 0, 4, 512)}};
    AspectConeSite cone{};
    cone.address = 0x80080048;
    cone.expected = ws_enc_i(0x0A, 4, 2, 1);
    cone.cosine_threshold = 512;
    c.aspect_cone.sites = {cone};
    c.aspect_cone.forward_addr = 0x80090000;
    c.signed_x_bound = {{0x8008004C, ws_enc_i(9, 0, 4, 0xFFFF)}};
    c.x_sites = {0x80080050};
    c.auto_screen_x = 1;
    c.gameplay_state_addr = 0x800B0000;
    c.gameplay_state_values = {9};
    c.local_viewport = "vertical_split";
    c.local_viewport_renderer = "native_wide";
    c.local_viewport_width_sites = {0x80080054};
    c.nw_hud_corners = 1;
    c.nw_left_hud_packet_lo = 0x80100000;
    c.nw_left_hud_packet_hi = 0x80100100;
    c.nw_backdrop = 1;
    c.nw_flat_backdrop = 1;
    ws_apply_game_config(c);

    EXPECT_TRUE(ws_full_2d());
    EXPECT_TRUE(ws_auto_ui_squash());
    EXPECT_TRUE(ws_auto_ui_anchor());
    EXPECT_FALSE(ws_auto_ui_size());
    EXPECT_TRUE(ws_clear_reveal());
    EXPECT_EQ(ws_margin_guard(), 256);
    EXPECT_EQ(ws_bias_guard(), 6);
    EXPECT_EQ(ws_clip_edge_width(), 256) << "the first screen-width immediate";
    EXPECT_TRUE(ws_is_screen_w_imm_site(256));
    EXPECT_TRUE(ws_auto_screen_x_enabled());
    EXPECT_TRUE(ws_local_viewport_native());
    EXPECT_TRUE(ws_is_local_viewport_width_site(0x80080054));
    uint32_t hud_lo = 0, hud_hi = 0;
    EXPECT_TRUE(ws_nw_left_hud_packet(&hud_lo, &hud_hi));
    // 0x80100000 loses its segment bits and becomes 0x00100000, so code comparing packet addresses
    // has to use physical ones.
    EXPECT_EQ(hud_lo, 0x00100000u) << "stored as a physical address";
    EXPECT_EQ(hud_hi, 0x00100100u);
    EXPECT_TRUE(ws_nw_hud_corners());
    EXPECT_TRUE(ws_nw_backdrop());
    EXPECT_TRUE(ws_nw_flat_backdrop());
    ASSERT_EQ(interp_site_table != nullptr, true) << "the interpreter has the rules";
    const struct {
        uint32_t address;
        uint32_t kinds;
    } want[] = {
        {0x80080000, k_site_bias},        {0x80080004, k_site_slti},         {0x80080008, k_site_range},
        {0x8008000C, k_site_slti_lower},  {0x80080010, k_site_lower_bias},   {0x80080014, k_site_negsub},
        {0x80080018, k_site_vxrange},     {0x8008001C, k_site_depth},        {0x80080020, k_site_plane_nx},
        {0x80080024, k_site_xclip},       {0x80080028, k_site_bltz},         {0x8008002C, k_site_bgez},
        {0x80080030, k_site_branch_keep}, {0x80080034, k_site_clip_edge},    {0x80080038, k_site_keep},
        {0x8008003C, k_site_branch_outcome}, {0x80080040, k_site_slt_scale}, {0x80080044, k_site_angle},
        {0x80080048, k_site_aspect_cone}, {0x8008004C, k_site_signed_x_bound}, {0x80080050, k_site_backdrop_x},
        {0x80080054, k_site_viewport_width},
    };
    // Exact equality, not a bit test, so an additional kind at one of these addresses also fails.
    for (const auto& w : want) EXPECT_EQ(interp_site_table->sites_at(w.address), w.kinds) << std::hex << w.address;
    // The gameplay state decides the scene.
    ws_configure(16, 9, 0, 0, k_ws_projection);
    g_ws_fake.put32(0x800B0000, 9);
    EXPECT_TRUE(ws_scene_is_3d());
    g_ws_fake.put32(0x800B0000, 8);
    EXPECT_FALSE(ws_scene_is_3d()) << "the gameplay state comes before full_2d";
}

// An empty config still supplies 320 as the clip edge width and as a screen-width immediate. It
// registers no site at the probed address and declares no scene.
TEST_F(WsTest, ApplyGameConfigDefaultsLeaveEverythingVanilla) {
    GameConfig c;
    ws_apply_game_config(c);
    EXPECT_EQ(ws_clip_edge_width(), 320);
    EXPECT_TRUE(ws_is_screen_w_imm_site(320));
    EXPECT_FALSE(ws_local_viewport_native());
    EXPECT_FALSE(ws_nw_hud_corners());
    EXPECT_FALSE(ws_nw_left_hud_packet(nullptr, nullptr));
    EXPECT_EQ(interp_site_table->sites_at(0x80080000), 0u);
    EXPECT_FALSE(ws_scene_is_3d());
}

}  // namespace
