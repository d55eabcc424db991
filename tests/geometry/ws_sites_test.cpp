// Cull-site lists and value rewrites: the shared loader, membership, the value or outcome of
// every site kind at the edge values, the code scanners and the backdrop event ring.
#include <vector>

#include "ws_fixture.h"

namespace {

// The cut comes first and works on list order: entries 0 to 255 survive, and only then are they
// masked, sorted and stripped of duplicates. Entry 299 also equals 0x80010000 but is already gone
// by then. Cutting after deduplication would leave 256 sites instead of 255.
TEST_F(WsTest, LoaderCutsSortsMasksAndDeduplicates) {
    std::vector<int32_t> values;
    // Filled in descending order, so the ascending check further down fails unless the loader
    // really sorts.
    for (int i = 0; i < 300; i++) values.push_back(int32_t(0x80010000u + 4u * uint32_t(299 - i)));
    values[0] = int32_t(0xA0010000u);  // the KSEG1 view of an instruction listed below too
    values[1] = int32_t(0x80010000u);
    uint32_t table[k_ws_site_cap];
    testing::internal::CaptureStderr();
    int n = ws_load_site_list(table, values.data(), int(values.size()), "bias_sites");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[widescreen] bias_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
              "in interpreted code\n");
    // 256 entries survive the cut, and entries 0 and 1 both mask to 0x00010000, which leaves 255.
    ASSERT_EQ(n, 255);
    for (int i = 1; i < n; i++) EXPECT_LT(table[i - 1], table[i]);
    EXPECT_EQ(table[0], 0x00010000u);
    // A null list or a negative count loads nothing and returns 0, even when the other argument
    // looks usable.
    EXPECT_EQ(ws_load_site_list(table, nullptr, 5, "x"), 0);
    EXPECT_EQ(ws_load_site_list(table, values.data(), -3, "x"), 0);
}

TEST_F(WsTest, MembershipMasksTheAddress) {
    const uint32_t bias[] = {0x80012000, 0x80011000};
    const uint32_t slti[] = {0x00013000};
    // The bias list is passed unsorted and with KSEG0 addresses, the slti list already masked.
    // Lookups must succeed for either form.
    ws_set_bias_sites(bias, 2, slti, 1, nullptr, 0);
    EXPECT_TRUE(ws_is_bias_site(0x80011000));
    EXPECT_TRUE(ws_is_bias_site(0xA0012000));
    EXPECT_TRUE(ws_is_bias_site(0x00012000));
    EXPECT_FALSE(ws_is_bias_site(0x80012004));
    EXPECT_TRUE(ws_is_slti_site(0x80013000));
    EXPECT_FALSE(ws_is_range_site(0x80013000));
    const uint32_t x[] = {0x80014000};
    const uint32_t e[] = {0x24040140};
    // A signed-x entry pairs an address with the instruction word expected there, so a different
    // word at the same address does not match.
    ws_set_signed_x_bounds(x, e, 1);
    EXPECT_TRUE(ws_is_signed_x_bound_site(0x00014000, 0x24040140));
    EXPECT_FALSE(ws_is_signed_x_bound_site(0x00014000, 0x24040141));
    // A count of 0 empties the list even though both pointers are still valid.
    ws_set_signed_x_bounds(x, e, 0);
    EXPECT_FALSE(ws_is_signed_x_bound_site(0x00014000, 0x24040140));
}

TEST_F(WsTest, ScreenImmediatesKeepTheirDefaultsUnlessGiven) {
    EXPECT_TRUE(ws_is_screen_w_imm_site(320));
    EXPECT_TRUE(ws_is_screen_w_imm_site(321));
    EXPECT_FALSE(ws_is_screen_w_imm_site(256));
    const uint32_t h[] = {200};
    // Passing null and 0 for the widths leaves the width list alone, so heights can be set on
    // their own.
    ws_set_screen_imms(nullptr, 0, h, 1);
    EXPECT_TRUE(ws_is_screen_w_imm_site(320));
    // Eight values fit. The list also replaces the defaults instead of adding to them, which is
    // why 320 stops matching below.
    const uint32_t w[] = {256, 1, 2, 3, 4, 5, 6, 7, 8};
    ws_set_screen_imms(w, 9, nullptr, 0);
    EXPECT_TRUE(ws_is_screen_w_imm_site(256));
    EXPECT_TRUE(ws_is_screen_w_imm_site(7));
    EXPECT_FALSE(ws_is_screen_w_imm_site(8)) << "ninth value cut";
    EXPECT_FALSE(ws_is_screen_w_imm_site(320));
}

// One row of a value table. Results of unsigned functions are cast to int32_t so that a single
// comparison loop serves every kind.
struct ValueCase {
    const char* what;
    int32_t got, want;
};

TEST_F(WsTest, ValuesAtSixteenByNine) {
    projection(16, 9);
    // 16:9 shows 4/3 of the 4:3 width: 320 grows to 426 whole pixels, and half of the extra 106 is
    // 53 on each side. The expectations below build on this number.
    ASSERT_EQ(ws_cull_margin(), 53);
    // The guard widens the bias amount only, 53 + 4 = 57. The slti, bltz and clip edge rows keep
    // the bare 53.
    ws_set_bias_guard(4);
    // The calls run while this array is built, so projection and guard must be set before it.
    // Rounding differs by kind: depth 101 x 4/3 = 134.67 gives 135 and plane -161 x 3/4 = -120.75
    // gives -121, but the x extent uses 426/320 and truncates, so -1.33 gives -1. Backdrop x
    // shrinks around the centre: 160 - 160 x 3/4 = 40. In the wrapping vxrange row, 0xFFFFFFCC is
    // -52, and -52 + 53 = 1 is below 426.
    const ValueCase cases[] = {
        {"bias amount", ws_bias_amount(), 57},
        {"slti 372 < 320+53", ws_slti_site_value(372, 320), 1},
        {"slti 373", ws_slti_site_value(373, 320), 0},
        {"slti lower -54 < -53", ws_slti_lower_site_value(-54, 0), 1},
        {"slti lower -53", ws_slti_lower_site_value(-53, 0), 0},
        {"vxrange wraps rs + m", ws_vxrange_site_value(0xFFFFFFCCu, 320), 1},
        {"vxrange 372+53 < 426", ws_vxrange_site_value(372, 320), 1},
        {"vxrange 373+53", ws_vxrange_site_value(373, 320), 0},
        {"depth -100", ws_depth_threshold(-100), -133},
        {"depth 101", ws_depth_threshold(101), 135},
        {"depth site signed", ws_depth_site_value(uint32_t(-134), -100, false), 1},
        {"depth site unsigned", ws_depth_site_value(134, 101, true), 1},
        {"bltz -54", ws_bltz_outcome(-54), 1},
        {"bltz -53", ws_bltz_outcome(-53), 0},
        {"bgez -53", ws_bgez_outcome(-53), 1},
        {"bgez -54", ws_bgez_outcome(-54), 0},
        {"xclip", int32_t(ws_xclip_load_value(5)), 0x7FFFFFFF},
        {"plane nx", ws_plane_nx_value(160), 120},
        {"plane nx -161", ws_plane_nx_value(-161), -121},
        {"clip edge 0", ws_clip_edge_x_value(0), -53},
        {"clip edge width", ws_clip_edge_x_value(320), 373},
        {"clip edge other", ws_clip_edge_x_value(100), 100},
        {"signed edge 0", ws_widen_signed_edge(0), 0},
        {"signed edge -1", ws_widen_signed_edge(-1), -54},
        {"signed edge 320", ws_widen_signed_edge(320), 373},
        {"x extent", ws_scale_x_extent(320 << 16), (426 << 16)},
        {"x extent truncates toward zero", ws_scale_x_extent(-1), -1},
        {"x extent -320", ws_scale_x_extent(-320), -426},
        {"screen x imm", ws_screen_x_imm_value(0xABCD0000u | uint16_t(-53), 320), 1},
        {"screen x imm right edge", ws_screen_x_imm_value(373, 320), 0},
        {"packed edge", int32_t(ws_widen_packed_edge(0xFFFFu)), int32_t(uint32_t(-54) << 16)},
        {"packed edge below", ws_packed_edge_below(-54 * 65536), 1},
        {"packed edge at", ws_packed_edge_below(-53 * 65536), 0},
        {"backdrop x left", ws_backdrop_x_value(0), 40},
        {"backdrop x right", ws_backdrop_x_value(320), 280},
        {"backdrop x centre", ws_backdrop_x_value(160), 160},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// With a margin of 0 each function must give the plain result: 320 < 320 is 0, a BLTZ on -1 is
// taken, and the xclip load returns its 77 instead of the largest integer.
TEST_F(WsTest, ValuesWithoutAMarginStayVanilla) {
    projection(4, 3);
    ASSERT_EQ(ws_cull_margin(), 0);
    const ValueCase cases[] = {
        {"bias", ws_bias_amount(), 0},
        {"slti", ws_slti_site_value(320, 320), 0},
        {"depth", ws_depth_threshold(-100), -100},
        {"bltz", ws_bltz_outcome(-1), 1},
        {"bgez", ws_bgez_outcome(-1), 0},
        {"bgez 0", ws_bgez_outcome(0), 1},
        {"xclip", int32_t(ws_xclip_load_value(77)), 77},
        {"plane nx", ws_plane_nx_value(160), 160},
        {"clip edge", ws_clip_edge_x_value(0), 0},
        {"signed edge", ws_widen_signed_edge(-1), -1},
        {"x extent", ws_scale_x_extent(12345), 12345},
        {"backdrop", ws_backdrop_x_value(7), 7},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(WsTest, NativeWideBackdropAndClipEdgeWidth) {
    native(16, 9);
    // In native mode the backdrop moves outwards by the margin, 0 - 53 and 320 + 53, whereas the
    // projection mode pulls it in to 40 and 280.
    EXPECT_EQ(ws_backdrop_x_value(0), -53);
    EXPECT_EQ(ws_backdrop_x_value(320), 373);
    const uint32_t sites[] = {0x80015000};
    // A width of 0 selects the default of 320.
    ws_set_clip_edge_sites(sites, 1, 0);
    EXPECT_EQ(ws_clip_edge_width(), 320);
    ws_set_clip_edge_sites(sites, 1, 256);
    // The right edge follows the configured width while the margin stays at 53: 256 + 53 = 309.
    EXPECT_EQ(ws_clip_edge_x_value(256), 309);
    EXPECT_TRUE(ws_is_clip_edge_x_load_site(0x00015000));
}

TEST_F(WsTest, AutoBackdropWidensAndRecords) {
    native(16, 9);
    // With the switch off the value passes through and no event is written.
    EXPECT_EQ(ws_auto_backdrop_value(100, true, 320), 100) << "switch off";
    EXPECT_EQ(ws_backdrop_event_count(), 0u);
    // Here the value still passes through, but the call is recorded. It is the first of the four
    // events counted below.
    ws_set_auto_screen(false, true);
    EXPECT_EQ(ws_auto_backdrop_value(100, true, 320), 100) << "record-only mode";
    ws_set_auto_backdrop_mode(true);
    EXPECT_EQ(ws_auto_backdrop_value(100, true, 320), 153);
    // With false the shift is subtracted, and the margin is scaled by the size of the extent
    // without its sign: 100 - 27 = 73.
    EXPECT_EQ(ws_auto_backdrop_value(100, false, -160), 73);  // ceil(53 * 160 / 320) = 27
    // 10 - 53 would be -43, so the result stops at 0.
    EXPECT_EQ(ws_auto_backdrop_value(10, false, 320), 0) << "clamped at 0";
    ASSERT_EQ(ws_backdrop_event_count(), 4u);
    WsBackdropEvent e{};
    // Events are numbered from 0, so number 3 is the clamped call just above.
    ASSERT_TRUE(ws_backdrop_event(3, &e));
    EXPECT_EQ(e.before, 10);
    EXPECT_EQ(e.after, 0);
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.extent, 320);
    EXPECT_EQ(e.frame, 100u);
    // The value is still widened in this mode; only the recording is left to the caller, so the
    // count must not move.
    ws_set_caller_records(true);
    EXPECT_EQ(ws_auto_backdrop_value(100, true, 320), 153);
    EXPECT_EQ(ws_backdrop_event_count(), 4u) << "the caller writes its own entry";
}

TEST_F(WsTest, BackdropRingDetectsOverwrittenEntries) {
    // Three more entries than the ring holds: events 0 to 2 are overwritten, and event 3 is the
    // oldest one left.
    for (uint32_t i = 0; i < k_ws_backdrop_ring + 3; i++)
        ws_record_backdrop_event(i, 1, 0, int32_t(i), 0x12345, 0, 0, 0, 0, 0);
    WsBackdropEvent e{};
    // The index is a running event number, not a slot. A reader holding an old number gets false
    // instead of the newer entry that took its place.
    EXPECT_FALSE(ws_backdrop_event(2, &e));
    ASSERT_TRUE(ws_backdrop_event(3, &e));
    EXPECT_EQ(e.site, 3u);
    ASSERT_TRUE(ws_backdrop_event(k_ws_backdrop_ring + 2, &e));
    EXPECT_EQ(e.after, int32_t(int16_t(0x2345))) << "values are kept as halfwords";
    // One past the newest event has not been written yet, so it is refused as well.
    EXPECT_FALSE(ws_backdrop_event(k_ws_backdrop_ring + 3, &e));
}

// ---- Code scanners ----------------------------------------------------------------------------

uint32_t slti(uint32_t rs, uint32_t rt, uint32_t imm) { return ws_enc_i(0x0A, rs, rt, imm); }
// In these encoders rs is the register compared and rt receives the result.
uint32_t sltiu(uint32_t rs, uint32_t rt, uint32_t imm) { return ws_enc_i(0x0B, rs, rt, imm); }
// BLTZ shares primary opcode 1 with BGEZ; the rt field of 0 is what selects it.
uint32_t bltz(uint32_t rs) { return ws_enc_i(1, rs, 0, 4); }

TEST_F(WsTest, ScreenClipPairNeedsBothLists) {
    // The two compares need not be adjacent, and SLTI and SLTIU both count. Passing a length of 3
    // hides the height compare and breaks the pair.
    const uint32_t both[] = {0, slti(2, 3, 320), 0, sltiu(4, 5, 224)};
    // 320 and 321 are both widths, so no height is tested.
    const uint32_t width_only[] = {slti(2, 3, 320), sltiu(4, 5, 321)};
    // Opcode 9 is ADDIU: loading 320 is no compare, even with the right immediate.
    const uint32_t wrong_op[] = {ws_enc_i(9, 2, 3, 320), sltiu(4, 5, 224)};
    EXPECT_TRUE(ws_code_has_screen_clip_pair(both, 4));
    EXPECT_FALSE(ws_code_has_screen_clip_pair(both, 3));
    EXPECT_FALSE(ws_code_has_screen_clip_pair(width_only, 2));
    EXPECT_FALSE(ws_code_has_screen_clip_pair(wrong_op, 2));
}

TEST_F(WsTest, ScreenXTestPatterns) {
    // The direct form: the sign test and the width compare use the same register, r4.
    const uint32_t direct[] = {bltz(4), slti(4, 2, 320)};
    EXPECT_TRUE(ws_code_has_screen_x_test(direct, 2, 0));
    EXPECT_FALSE(ws_code_has_screen_x_test(direct, 2, 1)) << "not a BLTZ";
    // An index at the end of the code or below 0 must give false without reading a word.
    EXPECT_FALSE(ws_code_has_screen_x_test(direct, 2, 2));
    EXPECT_FALSE(ws_code_has_screen_x_test(direct, 2, -1));
    // The indirect form tests both ends of a span: r4 = r5 + r6 is checked for being negative,
    // then r7 = r5 - r6 is compared with the width.
    uint32_t addu = ws_enc_r(0x21, 5, 6, 4);
    uint32_t subu = ws_enc_r(0x23, 5, 6, 7);
    const uint32_t via_subu[] = {addu, bltz(4), 0, subu, 0, sltiu(7, 2, 321)};
    EXPECT_TRUE(ws_code_has_screen_x_test(via_subu, 6, 1));
    // One more filler word moves the compare from index 5 to index 6, which is out of reach.
    const uint32_t too_far[] = {addu, bltz(4), 0, subu, 0, 0, sltiu(7, 2, 321)};
    EXPECT_FALSE(ws_code_has_screen_x_test(too_far, 7, 1));
    // The sum goes to r9 here, so the r4 tested by the branch has nothing to do with it.
    const uint32_t other_dest[] = {ws_enc_r(0x21, 5, 6, 9), bltz(4), subu, sltiu(7, 2, 321)};
    EXPECT_FALSE(ws_code_has_screen_x_test(other_dest, 4, 1));
    // The difference uses r8 in place of r6, so sum and difference describe different spans.
    const uint32_t other_regs[] = {addu, bltz(4), ws_enc_r(0x23, 5, 8, 7), sltiu(7, 2, 321)};
    EXPECT_FALSE(ws_code_has_screen_x_test(other_regs, 4, 1));
}

}  // namespace
