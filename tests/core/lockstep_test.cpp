// Lockstep: the operation trace engine, the overlay shadow check's begin/end rules, the
// function check's counters and the JSON reports.
#include <string>

#include "interp_fixture.h"

using namespace interp_test;

namespace {

using LockstepTest = MachineTest;

// Feeds reads and writes to the trace engine by hand and checks how a replay matches them. The
// order is shadow_record_begin, operations, shadow_record_end, shadow_replay_begin, the same
// operations, shadow_replay_end. A replay takes its read values from the trace and compares
// addresses and written values one by one. The function check runs on the same engine: a frame
// window is set, a function armed, the block hook starts the recording, and lockstep_func_complete
// replays it in the interpreter. Its result is read from counters and a JSON report.
TEST_F(LockstepTest, ReplayWithTheSameOperationsSucceeds) {
    ASSERT_TRUE(shadow_record_begin());
    EXPECT_EQ(lockstep_on_read(0x80001000, 4, 0x1234), 0x1234u);
    lockstep_on_write(0x80001004, 2, 0x55);
    // irq starts at 1 so that the expected 0 proves that shadow_record_end wrote it.
    uint32_t ops = 0, irq = 1;
    EXPECT_TRUE(shadow_record_end(&ops, &irq));
    EXPECT_EQ(ops, 2u);
    EXPECT_EQ(irq, 0u);
    ASSERT_TRUE(shadow_replay_begin());
    EXPECT_TRUE(g_timing.replay_active);
    EXPECT_EQ(lockstep_on_read(0x80001000, 4, 0), 0x1234u);  // served from the trace
    lockstep_on_write(0x80001004, 2, 0x55);
    uint32_t replayed, kind, pc, addr, expected, actual;
    EXPECT_TRUE(shadow_replay_end(&replayed, &kind, &pc, &addr, &expected, &actual));
    EXPECT_EQ(replayed, 2u);
    EXPECT_EQ(kind, 0u);
    EXPECT_FALSE(g_timing.replay_active);
}

struct DivergenceCase {
    const char* name;
    bool read;           // the replay's first operation is a read (else a write)
    uint32_t address;
    // Used by writes only; a read passes 0 as its value.
    uint32_t value;
    uint32_t kind;       // 1 read address, 2 write address, 3 write value
    // The replay's side of the mismatch, while actual is the recorded side: a replay that writes 9
    // where 7 was recorded gives expected 9 and actual 7.
    uint32_t expected;
    uint32_t actual;
};
class LockstepDivergenceTest : public MachineTest, public ::testing::WithParamInterface<DivergenceCase> {};

TEST_P(LockstepDivergenceTest, FirstDivergenceIsReported) {
    const DivergenceCase& k = GetParam();
    ASSERT_TRUE(shadow_record_begin());
    // Every case records the same word access at 0x80001000 with value 7, and only the replay
    // differs.
    if (k.read) lockstep_on_read(0x80001000, 4, 7);
    else lockstep_on_write(0x80001000, 4, 7);
    ASSERT_TRUE(shadow_record_end(nullptr, nullptr));
    ASSERT_TRUE(shadow_replay_begin());
    // A read that diverges returns 0, not the recorded 7.
    if (k.read) EXPECT_EQ(lockstep_on_read(k.address, 4, 0), 0u);
    else lockstep_on_write(k.address, 4, k.value);
    uint32_t replayed, kind, pc, addr, expected, actual;
    EXPECT_FALSE(shadow_replay_end(&replayed, &kind, &pc, &addr, &expected, &actual));
    EXPECT_EQ(kind, k.kind);
    EXPECT_EQ(expected, k.expected);
    EXPECT_EQ(actual, k.actual);
}
const DivergenceCase k_divergences[] = {
    {"read_other_address", true, 0x80002000, 0, 1, 0x80002000, 0x80001000},
    {"write_other_address", false, 0x80002000, 7, 2, 0x80002000, 0x80001000},
    {"write_other_value", false, 0x80001000, 9, 3, 9, 7},
};
INSTANTIATE_TEST_SUITE_P(Kinds, LockstepDivergenceTest, ::testing::ValuesIn(k_divergences),
                         [](const ::testing::TestParamInfo<DivergenceCase>& i) { return std::string(i.param.name); });

TEST_F(LockstepTest, ExhaustedTraceAndLeftoverOperationsFail) {
    ASSERT_TRUE(shadow_record_begin());
    lockstep_on_read(0x80001000, 4, 1);
    ASSERT_TRUE(shadow_record_end(nullptr, nullptr));
    ASSERT_TRUE(shadow_replay_begin());
    lockstep_on_read(0x80001000, 4, 0);
    EXPECT_EQ(lockstep_on_read(0x80001000, 4, 0), 0u);  // one more than recorded
    EXPECT_FALSE(shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The trace outlives a finished replay, so the same recording can be replayed again without a
    // new one.
    ASSERT_TRUE(shadow_replay_begin());  // nothing replayed: leftover
    EXPECT_FALSE(shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(LockstepTest, OverflowAndIoWritesRefuseTheReplay) {
    ASSERT_TRUE(shadow_record_begin());
    // Fills the trace to its last slot. The later loop uses <= to go one operation further, which
    // fails the recording while the count stays at the capacity.
    for (uint32_t i = 0; i < k_lockstep_trace_capacity; i++) lockstep_on_write(0x80001000, 4, i);
    uint32_t ops = 0;
    EXPECT_TRUE(shadow_record_end(&ops, nullptr));  // exactly full is not an overflow
    EXPECT_EQ(ops, k_lockstep_trace_capacity);
    ASSERT_TRUE(shadow_record_begin());
    for (uint32_t i = 0; i <= k_lockstep_trace_capacity; i++) lockstep_on_write(0x80001000, 4, i);
    EXPECT_FALSE(shadow_record_end(&ops, nullptr));  // the 65,537th operation overflowed
    EXPECT_EQ(ops, k_lockstep_trace_capacity);
    EXPECT_FALSE(shadow_replay_begin());
    // A new recording drops the overflow state. A single noted I/O write then spoils it, even
    // though it holds no operations.
    ASSERT_TRUE(shadow_record_begin());
    shadow_note_io_write();
    EXPECT_FALSE(shadow_record_end(nullptr, nullptr));
    EXPECT_FALSE(shadow_replay_begin());
}

TEST_F(LockstepTest, BeginRefusesWhileBusy) {
    ASSERT_TRUE(shadow_record_begin());
    // The refused calls must leave the running recording intact, as its shadow_record_end below
    // still succeeds. The interrupt does not fail it either, but is handed back as a count for the
    // caller to judge.
    EXPECT_FALSE(shadow_record_begin());
    EXPECT_FALSE(shadow_replay_begin());
    lockstep_note_interrupt();
    uint32_t irq = 0;
    EXPECT_TRUE(shadow_record_end(nullptr, &irq));
    EXPECT_EQ(irq, 1u);
    EXPECT_FALSE(shadow_record_end(nullptr, nullptr));  // not recording any more
    EXPECT_FALSE(shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    lockstep_reset();
    EXPECT_EQ(lockstep_engine_state, int(k_lockstep_idle));
}

TEST_F(LockstepTest, HostAccessDepthNeverGoesBelowZero) {
    // An unmatched leave at zero is dropped. If it were counted, the two enters and one leave that
    // follow would end at 0 instead of 1.
    host_access_leave();
    EXPECT_EQ(host_access_depth(), 0u);
    host_access_enter();
    host_access_enter();
    host_access_leave();
    EXPECT_EQ(host_access_depth(), 1u);
    host_access_leave();
    host_access_leave();
    EXPECT_EQ(host_access_depth(), 0u);
}

TEST_F(LockstepTest, FunctionChecksCountWindowsAndUnhandledRuns) {
    // No window: nothing is armed and nothing counted.
    EXPECT_FALSE(lockstep_func_arm(&ctx, 0x80020000));
    lockstep_func_set_window(5, 10);
    EXPECT_FALSE(lockstep_func_arm(&ctx, 0x80020000));  // frame 0 is outside the window
    lockstep_func_set_window(0, 10);
    EXPECT_FALSE(lockstep_func_arm(&ctx, 0x80001000));  // kernel code is never checked
    ASSERT_TRUE(lockstep_func_arm(&ctx, 0x80020000));
    EXPECT_FALSE(lockstep_func_arm(&ctx, 0x80020000));  // already armed: conflict
    // No block hook ran since arming, so there is no recording to compare: the run counts as
    // unhandled, not as checked, and the report names no finding.
    lockstep_func_complete(&ctx, 0x80020000, true);     // nothing was recorded
    LockstepFuncCounters c;
    lockstep_func_counters(&c);
    EXPECT_EQ(c.skipped_disabled, 1u);
    EXPECT_EQ(c.skipped_conflict, 1u);
    EXPECT_EQ(c.skipped_unhandled, 1u);
    EXPECT_EQ(c.checked, 0u);
    char buf[4096];
    int n = lockstep_func_report(buf, sizeof buf);
    std::string s(buf, size_t(n));
    EXPECT_NE(s.find("\"found\":0,\"kind\":\"none\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"skipped_unhandled\":1"), std::string::npos) << s;
    EXPECT_NE(s.find("\"window\":[0,10]"), std::string::npos) << s;
    // A closing brace at the very end shows that the report was not cut off by the buffer.
    EXPECT_EQ(s.back(), '}');
}

TEST_F(LockstepTest, ArmedForIsTrueOnlyBetweenArmingAndTheRecordingStart) {
    const uint32_t F = 0x80020000;
    EXPECT_FALSE(lockstep_func_armed_for(F));  // nothing armed
    lockstep_func_set_window(0, 10);
    ASSERT_TRUE(lockstep_func_arm(&ctx, F));
    EXPECT_TRUE(lockstep_func_armed_for(F));
    EXPECT_FALSE(lockstep_func_armed_for(F + 4));  // another entry
    // The hook takes the physical address, here 0x00020000, while arming used the KSEG0 one; the
    // two must still be matched.
    lockstep_block_hook(F & 0x1FFFFFFF, &ctx);
    EXPECT_FALSE(lockstep_func_armed_for(F));  // recording: a nested row must not restart it
    EXPECT_EQ(lockstep_engine_state, int(k_lockstep_recording));
    lockstep_func_complete(&ctx, F, true);
    EXPECT_FALSE(lockstep_func_armed_for(F));
}

TEST_F(LockstepTest, FunctionCompareFindsARegisterDifference) {
    // The translated run is simulated: the block hook snapshots the registers and starts the
    // recording, the "native" code stores 5 and leaves t0 = 5; the interpreter replays
    // "addiu t0, zero, 6; sw t0, 0(a0); jr ra".
    const uint32_t F = 0x80100000;
    // The operands are I(op, rs, rt, imm) and R(funct, rs, rt, rd) as used here, and the nop fills
    // the delay slot of the jump.
    program(F, {I(9, 0, 8, 6), I(43, 4, 8, 0), R(8, 31, 0, 0), k_nop});
    ctx.gpr[4] = 0x80180000;
    ctx.gpr[31] = 0x80012340;
    lockstep_func_set_window(0, 10);
    ASSERT_TRUE(lockstep_func_arm(&ctx, F));
    lockstep_block_hook(F & 0x1FFFFFFF, &ctx);
    // The store matches what the interpreter will write, so the trace agrees and the first
    // difference left is t0, 6 against 5. A different value here would diverge in the trace before
    // the registers are compared.
    ctx.write32(0x80180000, 6);
    ctx.gpr[8] = 5;
    // Equals ra, where the interpreted jr ends, so the program counters agree as well.
    ctx.pc = 0x80012340;
    lockstep_func_complete(&ctx, F, true);
    char buf[4096];
    int n = lockstep_func_report(buf, sizeof buf);
    std::string s(buf, size_t(n));
    EXPECT_NE(s.find("\"found\":1,\"kind\":\"gpr\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"reg\":8"), std::string::npos) << s;
    EXPECT_NE(s.find("\"interp_expected\":\"0x00000006\",\"compiled_actual\":\"0x00000005\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"W4:80180000=00000006\""), std::string::npos) << s;
    EXPECT_EQ(lockstep_engine_state, int(k_lockstep_idle));
    EXPECT_FALSE(g_timing.replay_active);
}

TEST_F(LockstepTest, ReportFitsASmallBuffer) {
    char buf[16];
    // The return value is the length actually written without the terminator, so it also indexes
    // the terminating zero when the text is cut short.
    int n = lockstep_report(buf, sizeof buf);
    EXPECT_LT(n, 16);
    EXPECT_EQ(buf[n], '\0');
    char big[1024];
    n = lockstep_report(big, sizeof big);
    std::string s(big, size_t(n));
    EXPECT_NE(s.find("\"blocks_checked\":0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"trace\":[]"), std::string::npos) << s;
}

}  // namespace
