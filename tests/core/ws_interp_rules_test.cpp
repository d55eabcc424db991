// The widescreen engine's site rules installed in the interpreter: listed instructions that
// interp_step executes produce the engine's values, outcomes and loaded words.
#include "geometry/widescreen.h"
#include "interp_fixture.h"

using namespace interp_test;

namespace {

constexpr uint32_t PC = 0x80110000;
constexpr uint32_t DATA = 0x80180000;
enum : uint32_t { zero = 0, t0 = 8, t1 = 9, t2 = 10 };

class WsInterpTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ws_reset_all();
        ws_set_full_2d(true);  // a 3D scene that is never suppressed
        ws_configure(16, 9, 0, 0, 1);
    }
    void TearDown() override {
        interp_set_site_rules(nullptr);
        ws_reset_all();
        MachineTest::TearDown();
    }
    uint32_t run(uint32_t pc, uint32_t insn) {
        uint32_t next = 0;
        put32(pc, insn);
        interp_step(&ctx, pc, insn, &next);
        return next;
    }
};

TEST_F(WsInterpTest, ListedInstructionsTakeTheEngineValues) {
    const uint32_t slti_site[] = {PC}, bias_site[] = {PC + 4}, clip_site[] = {PC + 8}, keep_site[] = {PC + 12};
    ws_set_bias_sites(bias_site, 1, slti_site, 1, nullptr, 0);
    ws_set_clip_edge_sites(clip_site, 1, 320);
    ws_set_branch_sites(nullptr, 0, nullptr, 0, keep_site, 1);
    ws_install_interp_rules();

    ctx.gpr[t0] = 372;
    run(PC, I(10, t0, t1, 320));
    EXPECT_EQ(ctx.gpr[t1], 1u) << "slti: 372 < 320 + 53";
    run(PC + 16, I(10, t0, t1, 320));
    EXPECT_EQ(ctx.gpr[t1], 0u) << "an unlisted SLTI is vanilla";

    ctx.gpr[t0] = 100;
    run(PC + 4, I(9, t0, t1, 10));
    EXPECT_EQ(ctx.gpr[t1], 163u) << "bias: + 53";

    put32(DATA, 320);
    ctx.gpr[t0] = DATA;
    run(PC + 8, I(35, t0, t1, 0));
    EXPECT_EQ(ctx.gpr[t1], 373u) << "clip edge";

    // A taken BEQ at a branch_keep site falls through while the margin applies.
    put32(PC + 16, k_nop);
    uint32_t next = 0;
    put32(PC + 12, I(4, zero, zero, 4));
    interp_step(&ctx, PC + 12, I(4, zero, zero, 4), &next);
    EXPECT_EQ(ctx.pc, PC + 20);

    // Without a margin every site keeps its vanilla value.
    ws_set_margin_override(0);
    ctx.gpr[t0] = 372;
    run(PC, I(10, t0, t1, 320));
    EXPECT_EQ(ctx.gpr[t1], 0u);
    ctx.gpr[t0] = 100;
    run(PC + 4, I(9, t0, t1, 10));
    EXPECT_EQ(ctx.gpr[t1], 110u);
}

TEST_F(WsInterpTest, StructuredSitesNeedTheirWord) {
    uint32_t keep_word = I(11, t0, t1, 100);
    const uint32_t a[] = {PC};
    const uint32_t one = 1;
    ws_set_keep_sites(a, &keep_word, &one, 1);
    ws_install_interp_rules();
    ctx.gpr[t0] = 5000;
    run(PC, keep_word);
    EXPECT_EQ(ctx.gpr[t1], 1u) << "kept";
    run(PC, I(11, t0, t1, 101));
    EXPECT_EQ(ctx.gpr[t1], 0u) << "replaced code is vanilla";
}

}  // namespace
