// The call ring of interpreted JALR calls: only targets inside the watched window are
// recorded, with the registers at the call and the outcome code of the call rules.
#include "interp_fixture.h"

using namespace interp_test;

namespace {

constexpr uint32_t PC = 0x80110000;       // interpreted code (above the translated region)
constexpr uint32_t NESTED = 0x80020000;   // translated region: the callee runs nested
constexpr uint32_t INTERP = 0x80130000;   // interpreted callee
enum : uint32_t { t0 = 8, s0 = 16, s3 = 19, sp = 29, ra = 31 };

class InterpCallRingTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        interp_call_ring_reset();
    }
    void TearDown() override {
        interp_call_ring_reset();
        MachineTest::TearDown();
    }
    // Runs JALR ra, t0 with t0 = target; returns interp_step's result.
    int jalr(uint32_t target) {
        program(PC, {R(9, t0, 0, ra), k_nop});
        ctx.gpr[t0] = target;
        uint32_t next = 0;
        return step(PC, &next);
    }
};

TEST_F(InterpCallRingTest, CallsOutsideTheWindowAreNotRecorded) {
    jalr(NESTED);
    EXPECT_EQ(interp_call_ring_count(), 0u);
    interp_call_ring_set_window(INTERP, INTERP + 0x100);
    jalr(NESTED);
    jalr(INTERP + 0x100);  // the window's end is outside
    EXPECT_EQ(interp_call_ring_count(), 0u);
    // JAL is never recorded.
    program(PC, {J(3, INTERP), k_nop});
    uint32_t next;
    step(PC, &next);
    EXPECT_EQ(interp_call_ring_count(), 0u);
}

struct RingCase {
    const char* name;
    uint32_t target;
    uint32_t bios_result_pc;  // PC field the nested run leaves
    uint32_t outcome;
    int result;
};

class InterpCallRingOutcome : public InterpCallRingTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(InterpCallRingOutcome, RecordsTheCallAndItsOutcome) {
    const RingCase& c = GetParam();
    interp_call_ring_set_window(0x80000000, 0x80200000);
    g_test_bios.result_pc = c.bios_result_pc;
    ctx.gpr[sp] = 0x801FFF00;
    ctx.gpr[s0] = 0x1111;
    ctx.gpr[s3] = 0x3333;
    EXPECT_EQ(jalr(c.target), c.result);
    ASSERT_EQ(interp_call_ring_count(), 1u);
    InterpCallRecord e{};
    ASSERT_TRUE(interp_call_ring_entry(0, &e));
    EXPECT_EQ(e.target, c.target);
    EXPECT_EQ(e.ret, PC + 8);
    EXPECT_EQ(e.r31, PC + 8);  // linked before the call
    EXPECT_EQ(e.r29, 0x801FFF00u);
    EXPECT_EQ(e.r16, 0x1111u);
    EXPECT_EQ(e.r19, 0x3333u);
    EXPECT_EQ(e.done, 1u);
    EXPECT_EQ(e.outcome, c.outcome);
    EXPECT_EQ(e.pc_field, ctx.pc);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, InterpCallRingOutcome,
    ::testing::Values(RingCase{"interpreted_callee", INTERP, 0, 14, 1},
                      RingCase{"nested_returned", NESTED, 0, 13, 0},
                      RingCase{"nested_left_elsewhere", NESTED, 0x80050000, 12, 1}),
    [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

TEST_F(InterpCallRingTest, KeepsTheNewest64Records) {
    interp_call_ring_set_window(0x80000000, 0x80200000);
    for (int i = 0; i < 70; i++) jalr(INTERP + 4 * uint32_t(i));
    EXPECT_EQ(interp_call_ring_count(), 70u);
    InterpCallRecord e{};
    EXPECT_FALSE(interp_call_ring_entry(5, &e));   // overwritten
    EXPECT_FALSE(interp_call_ring_entry(70, &e));  // not yet written
    ASSERT_TRUE(interp_call_ring_entry(6, &e));
    EXPECT_EQ(e.target, INTERP + 24);
    ASSERT_TRUE(interp_call_ring_entry(69, &e));
    EXPECT_EQ(e.target, INTERP + 4 * 69);
}

}  // namespace
