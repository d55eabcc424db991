// The site rules as translated code calls them: ALU results and branch outcomes at listed
// sites, in the interpreter's order of kinds.
#include "core/cpu_context.h"
#include "ws_fixture.h"

namespace {

// Every list in these tests holds this one address, so the result shows which kind wins when
// several claim it.
constexpr uint32_t k_pc = 0x80090000;

// The lists pile up from step to step, so the order of the statements matters: each new kind is
// checked against the ones already set. The last three arguments are the rs value, the rt value
// and the unmodified result.
TEST_F(WsTest, TranslatedAluSitesFollowTheKindOrder) {
    projection(16, 9);
    ws_set_bias_guard(2);
    CpuContext ctx{};
    uint32_t addiu = ws_enc_i(9, 4, 2, 10);
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, addiu, 100, 0, 110), 110u) << "not listed";
    const uint32_t site[] = {k_pc};
    ws_set_bias_sites(site, 1, site, 1, site, 1);
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, addiu, 100, 0, 110), 165u) << "bias: + 53 + 2";
    ws_set_bias_lower_sites(site, 1);
    // 110 - 55 = 55: the lower form subtracts the same guarded amount that the bias form adds.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, addiu, 100, 0, 110), 55u) << "bias_lower before bias";
    uint32_t li = ws_enc_i(9, 0, 2, 0xFFFF);
    ws_set_signed_x_bounds(site, &li, 1);
    // -1 - 53 = -54, without the guard. Had bias_lower claimed the site, the result would be -56.
    EXPECT_EQ(int32_t(ws_gen_alu_site(&ctx, k_pc, li, 0, 0, uint32_t(-1))), -54) << "signed-x bound first";
    uint32_t slti = ws_enc_i(0x0A, 4, 2, 320);
    // The signed-x entry holds the word of li, so this SLTI at the same address falls through to
    // the slti rule.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, slti, 372, 0, 0), 1u) << "slti: 372 < 373";
    ws_set_slti_lower_sites(site, 1);
    // The lower form moves the bound inwards, 320 - 53 = 267. At 267 the answer turns to 0
    // although the unmodified result passed in is 1.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, slti, 266, 0, 1), 1u) << "slti_lower: 266 < 267";
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, slti, 267, 0, 1), 0u);
    uint32_t sltiu = ws_enc_i(0x0B, 4, 2, 320);
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, sltiu, 429, 0, 0), 1u) << "range: 429 < 320 + 2 x 55";
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, sltiu, 430, 0, 0), 0u);
    ws_set_vxrange_sites(site, 1);
    // vxrange adds the margin to the operand itself: 373 + 53 = 426 is not below 426. The range
    // rule would have accepted 373 < 430.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, sltiu, 373, 0, 0), 0u) << "vxrange before range";
    uint32_t keep = sltiu;
    const uint32_t one = 1;
    ws_set_keep_sites(site, &keep, &one, 1);
    // 5000 fails each of the widened bounds, so the 1 can only come from the keep entry.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, sltiu, 5000, 0, 0), 1u) << "keep first";
    uint32_t negsub = ws_enc_r(0x23, 0, 5, 2);
    ws_set_negsub_sites(site, 1);
    // 0 - 7 = -7, moved by the margin to -60. The keep entry does not interfere because it names
    // the SLTIU word.
    EXPECT_EQ(int32_t(ws_gen_alu_site(&ctx, k_pc, negsub, 0, 7, uint32_t(-7))), -60);
    uint32_t lui = ws_enc_i(15, 0, 2, 0x0140);
    ws_set_signed_x_bounds(site, &lui, 1);
    // LUI puts 320 in the upper half, and the extent is scaled there to 426. This entry replaced
    // the one for li.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, lui, 0, 0, 0x01400000), uint32_t(426) << 16);
}

TEST_F(WsTest, TranslatedAluSitesWithoutAMarginStayVanilla) {
    projection(4, 3);
    CpuContext ctx{};
    const uint32_t site[] = {k_pc};
    ws_set_bias_sites(site, 1, site, 1, site, 1);
    ws_set_vxrange_sites(site, 1);
    uint32_t ori = ws_enc_i(13, 0, 2, 0xFFFF);
    ws_set_signed_x_bounds(site, &ori, 1);
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, ws_enc_i(9, 4, 2, 10), 100, 0, 110), 110u);
    // With a margin of 53, vxrange would turn -16 into 37 and accept it. Without one, the unsigned
    // compare of 0xFFFFFFF0 with 320 stays 0.
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, ws_enc_i(0x0B, 4, 2, 320), 0xFFFFFFF0u, 0, 0), 0u);
    EXPECT_EQ(ws_gen_alu_site(&ctx, k_pc, ori, 0, 0, 0xFFFF), 0xFFFFu);
}

TEST_F(WsTest, TranslatedBranchSites) {
    projection(16, 9);
    const uint32_t site[] = {k_pc};
    uint32_t bltz = ws_enc_i(1, 4, 0, 3), bgez = ws_enc_i(1, 4, 1, 3), bne = ws_enc_i(5, 4, 0, 3);
    EXPECT_TRUE(ws_gen_branch_site(k_pc, bltz, uint32_t(-1), true)) << "not listed";
    ws_set_branch_sites(site, 1, site, 1, nullptr, 0);
    // The last argument is the unmodified outcome. A listed site ignores it and decides from the
    // register value: -53 is still inside the margin, -54 is not.
    EXPECT_FALSE(ws_gen_branch_site(k_pc, bltz, uint32_t(-53), true));
    EXPECT_TRUE(ws_gen_branch_site(k_pc, bltz, uint32_t(-54), false));
    EXPECT_TRUE(ws_gen_branch_site(k_pc, bgez, uint32_t(-53), false));
    ws_set_branch_sites(nullptr, 0, nullptr, 0, site, 1);
    EXPECT_FALSE(ws_gen_branch_site(k_pc, bne, 4, true)) << "branch_keep";
    // The keep list must be emptied first, or it would go on answering for this address and hide
    // the masked reject.
    ws_set_branch_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    const uint32_t mask = 1;
    ws_set_masked_reject_sites(site, &bne, &mask, 1);
    // 4 & 1 is 0, so the branch is not taken although 4 is nonzero; 5 & 1 is 1 and it is.
    EXPECT_FALSE(ws_gen_branch_site(k_pc, bne, 4, true)) << "masked reject";
    EXPECT_TRUE(ws_gen_branch_site(k_pc, bne, 5, true));
}

}  // namespace

namespace {

TEST_F(WsTest, TranslatedLoadAndStoreSites) {
    projection(16, 9);
    const uint32_t site[] = {k_pc};
    // Opcode 35 is LW and 33 is LH; the width of the load decides which kinds may apply.
    uint32_t lw = ws_enc_i(35, 4, 2, 0), lh = ws_enc_i(33, 4, 2, 0);
    EXPECT_EQ(ws_gen_load_site(k_pc, lw, 160), 160u) << "not listed";
    ws_set_clip_edge_sites(site, 1, 320);
    EXPECT_EQ(ws_gen_load_site(k_pc, lh, 320), 373u) << "clip edge on a halfword load";
    ws_set_xclip_load_sites(site, 1);
    EXPECT_EQ(ws_gen_load_site(k_pc, lw, 320), 0x7FFFFFFFu) << "xclip before the clip edge";
    EXPECT_EQ(ws_gen_load_site(k_pc, lh, 320), 373u) << "xclip is for words only";
    ws_set_plane_nx_sites(site, 1);
    // All three load kinds now list the address. 160 x 3/4 = 120 shows that plane_nx answered;
    // xclip would have returned 0x7FFFFFFF.
    EXPECT_EQ(ws_gen_load_site(k_pc, lw, 160), 120u) << "plane_nx before xclip";
    EXPECT_EQ(ws_gen_store_site(k_pc, 0), 0u) << "not a backdrop site";
    ws_set_backdrop_x_sites(site, 1);
    // The stored value is squeezed around the centre: 160 - 160 x 3/4 = 40, and 160 + 120 = 280
    // for the right edge.
    EXPECT_EQ(ws_gen_store_site(k_pc, 0), 40u);
    EXPECT_EQ(ws_gen_store_site(k_pc, 320), 280u);
}

}  // namespace
