// Cycle charging, the read-absorb step and the RAM load routines of translated code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/gen_cycles.h"
#include "core/irq.h"
#include "bus_fixture.h"
#include "fake_devices.h"

namespace {

// Starts each test at depth 0 with the fake device table installed, no load in flight and a model
// without credits. Tests that need charges to stay in the batch, as inside a translated function,
// raise batch_depth themselves.
class GenCyclesTest : public BusTest {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();
    CpuContext ctx{};

    void SetUp() override {
        BusTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        timing_set_statistics(true);
        std::memset(&ctx, 0, sizeof ctx);
        // The memset left 0 here, which would name r0 as a loaded register, so both fields need
        // the explicit "none" value.
        ctx.last_load_reg = k_no_load_reg;
        ctx.pending_load_reg = k_no_load_reg;
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        timing_add_cycles(1);  // devices current, deadline 0x4001
    }
    void TearDown() override {
        g_timing.ext_acc = nullptr;  // an accumulator in the test's frame is gone now
        timing_modes_refresh();
        // The table is a member of the fixture, so the global pointer to it has to go before the
        // fixture is destroyed.
        timing_set_device_table(nullptr);
        timing_clock_reset();
        g_fake = nullptr;
    }
    void put32(uint32_t off, uint32_t v) { poke32(off, v); }
    uint32_t get32(uint32_t off) { return peek_ram32(off); }
};

// At depth 1 the charges stay in the batch: timing_now() already includes them, while the counter
// moves only at the flush.
TEST_F(GenCyclesTest, PlainFunctionBlockIsAppliedAtTheFlush) {
    g_timing.batch_depth = 1;
    uint64_t before = g_timing.counter;
    for (int i = 0; i < 5; i++) gen_step(&ctx, 0);  // three ALU, a branch, its delay slot
    EXPECT_EQ(g_timing.counter, before);
    EXPECT_EQ(timing_now(), before + 5);
    gen_flush_cycles();
    EXPECT_EQ(g_timing.counter, before + 5);
    EXPECT_EQ(g_timing.batch, 0u);
}

// The first charge into an empty batch sets the limit to the distance to the deadline, here 40. 10
// + 29 = 39 stays held, and one more cycle reaches 40. The catch-up count is absolute, so it also
// includes the run before the test body.
TEST_F(GenCyclesTest, DepthZeroBatchIsLimitedByTheDeadline) {
    g_timing.deadline = g_timing.counter + 40;
    uint64_t before = g_timing.counter;
    gen_add_cycles(10);
    EXPECT_EQ(g_timing.batch_limit, 40u);
    gen_add_cycles(29);
    EXPECT_EQ(g_timing.counter, before);
    EXPECT_EQ(g_timing.batch, 39u);
    gen_add_cycles(1);  // reaches the limit: applied, and the deadline is reached
    EXPECT_EQ(g_timing.counter, before + 40);
    EXPECT_EQ(g_timing.batch, 0u);
    EXPECT_EQ(g_timing.batch_limit, 0u);
    EXPECT_EQ(timing_catch_up_count(), 2u);
}

// The deadline is thousands of cycles ahead, so the cap of 64 decides: 63 cycles are held and the
// 64th applies them all.
TEST_F(GenCyclesTest, DepthZeroBatchIsCappedAt64) {
    uint64_t before = g_timing.counter;
    gen_add_cycles(63);
    EXPECT_EQ(g_timing.batch_limit, 64u);
    EXPECT_EQ(g_timing.counter, before);
    gen_add_cycles(1);
    EXPECT_EQ(g_timing.counter, before + 64);
}

TEST_F(GenCyclesTest, ReachedDeadlineAppliesEveryChargeAtOnce) {
    g_timing.deadline = g_timing.counter;
    uint64_t runs = timing_catch_up_count();
    gen_add_cycles(1);
    EXPECT_EQ(g_timing.batch, 0u);
    EXPECT_EQ(timing_catch_up_count(), runs + 1);
    // The first charge moved the counter on and ran a catch-up, so the deadline is put back at the
    // current count to leave no room for a batch again.
    g_timing.deadline = g_timing.counter;
    gen_add_cycles(1);
    EXPECT_EQ(timing_catch_up_count(), runs + 2);
}

// A deadline of 0 is never ahead of the counter, so applying just 3 cycles is enough to run the
// events.
TEST_F(GenCyclesTest, DeadlineZeroRunsEventsAtNextApplication) {
    g_timing.batch_depth = 1;
    gen_add_cycles(3);
    g_timing.deadline = 0;
    uint64_t runs = timing_catch_up_count();
    gen_flush_cycles();
    EXPECT_EQ(timing_catch_up_count(), runs + 1);
}

// A scale of 0x8000 is half of 0x10000. The first cycle leaves only a fraction, which must be
// carried; the second completes 0x10000 and moves the counter by one.
TEST_F(GenCyclesTest, HalfScaleChargesEverySecondCycle) {
    timing_set_clock_multiplier(2);
    ASSERT_EQ(g_timing.clock_scale, 0x8000u);
    uint64_t before = g_timing.counter;
    gen_add_cycles(1);
    EXPECT_EQ(g_timing.counter, before);
    gen_add_cycles(1);
    EXPECT_EQ(g_timing.counter, before + 1);
}

// The charge that finds the accumulator full applies the old 0x0FFFFFFF and leaves its own cycle
// as the new content. The flush then adds that 1, giving 0x10000000 in total.
TEST_F(GenCyclesTest, FullAccumulatorIsAppliedAndRestarts) {
    uint32_t acc = 0x0FFFFFFF;
    g_timing.ext_acc = &acc;
    timing_modes_refresh();
    uint64_t before = g_timing.counter;
    gen_add_cycles(1);
    EXPECT_EQ(g_timing.counter, before + 0x0FFFFFFF);
    EXPECT_EQ(acc, 1u);
    EXPECT_EQ(g_timing.ext_acc, &acc);
    gen_flush_cycles();
    EXPECT_EQ(g_timing.counter, before + 0x10000000);
    EXPECT_EQ(acc, 0u);
}

// 0xFFFFFFF0 + 0x20 is 0x100000010, which would wrap to 0x10 in the 32-bit batch. Both parts must
// reach the 64-bit counter, even at depth 1.
TEST_F(GenCyclesTest, BatchOverflowLosesNoCycles) {
    g_timing.batch_depth = 1;
    g_timing.batch = 0xFFFFFFF0u;
    uint64_t before = g_timing.counter;
    gen_add_cycles(0x20);
    EXPECT_EQ(g_timing.counter, before + 0xFFFFFFF0ull + 0x20);
    EXPECT_EQ(g_timing.batch, 0u);
}

// Batch growth of a load sequence at depth 1 (nothing applied until the flush).
class GenLoadTest : public GenCyclesTest {
protected:
    void SetUp() override {
        GenCyclesTest::SetUp();
        g_timing.batch_depth = 1;
        put32(0x100, 0x44332211);
    }
    // Valid only while nothing applies the batch between the two readings; a flush would reset it
    // to 0 and the unsigned difference would wrap.
    uint32_t charged(uint32_t before) const { return g_timing.batch - before; }
};

// The step costs 1 because no credit covers it. The load's own credit of 5 stays pending and helps
// no instruction until the load retires.
TEST_F(GenLoadTest, LoadWithoutRetirementCostsStepPlusSeven) {
    uint32_t b = g_timing.batch;
    EXPECT_EQ(gen_load32(&ctx, 0x80000100, 4, 1u << 29), 0x44332211u);
    EXPECT_EQ(charged(b), 1u + 7);
    EXPECT_EQ(ctx.pending_load_reg, 4);
    EXPECT_EQ(ctx.pending_credit, 5u);
}

// The second load's step retires the first, so r4 becomes the last loaded register, and the load
// part costs 5 instead of 7.
TEST_F(GenLoadTest, LoadAfterLoadCostsStepPlusFive) {
    gen_load32(&ctx, 0x80000100, 4, 1u << 29);
    uint32_t b = g_timing.batch;
    gen_load32(&ctx, 0x80000100, 5, 1u << 29);
    EXPECT_EQ(charged(b), 1u + 5);
    EXPECT_EQ(ctx.last_load_reg, 4);
}

// With the same target the older load retires under register 0, so slot 4 gets no credit while r4
// stays pending for the newer load.
TEST_F(GenLoadTest, SecondLoadToSameRegisterRetiresIntoSlotZero) {
    gen_load32(&ctx, 0x80000100, 4, 1u << 29);
    uint32_t b = g_timing.batch;
    gen_load32(&ctx, 0x80000104, 4, 1u << 29);
    EXPECT_EQ(charged(b), 1u + 5);
    EXPECT_EQ(ctx.last_load_reg, 0);
    EXPECT_EQ(ctx.read_absorb[4], 0);
    EXPECT_EQ(ctx.pending_load_reg, 4);
}

// The order inside the step matters: clearing after the retirement would wipe the new credit. The
// reading step still pays 1, the next five use the credit up from 5 to 0, and the sixth pays
// again.
TEST_F(GenLoadTest, ReaderOfPendingRegisterKeepsTheRetiredCredit) {
    gen_load32(&ctx, 0x80000100, 4, 1u << 29);
    uint32_t b = g_timing.batch;
    gen_step(&ctx, 1u << 4);  // reads r4: its credit cleared first, then the load retires
    EXPECT_EQ(charged(b), 1u);
    EXPECT_EQ(ctx.read_absorb[4], 5);
    EXPECT_EQ(ctx.absorb_which, 4);
    b = g_timing.batch;
    for (int i = 0; i < 5; i++) gen_step(&ctx, 0);  // five free instructions
    EXPECT_EQ(charged(b), 0u);
    gen_step(&ctx, 0);
    EXPECT_EQ(charged(b), 1u);
}

// The word lies in memory as bytes 11 22 33 44, so offset 2 yields 0x4433. The second address
// reaches the same RAM through another segment.
TEST_F(GenLoadTest, HalfwordLoadReadsLittleEndian) {
    EXPECT_EQ(gen_load16(&ctx, 0x80000102, 3, 0), 0x4433u);
    EXPECT_EQ(gen_load16(&ctx, 0xA0000100, 3, 0), 0x2211u);
}

// 0x600100 is three times 2 MB plus 0x100, so it lands on the word stored at 0x100.
TEST_F(GenLoadTest, RamIsMirrored) {
    EXPECT_EQ(gen_load32(&ctx, 0x80600100, 4, 0), 0x44332211u);
}

// Expected results for memory word 0x44332211 and register value 0xAABBCCDD: lwl and lwr are the
// merged register, swl and swr the memory word after the store.
struct MergeCase {
    uint32_t offset;
    uint32_t lwl, lwr, swl, swr;
};

class GenMergeTest : public GenLoadTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(GenMergeTest, UnalignedMergeRules) {
    const MergeCase& c = GetParam();
    const uint32_t old = 0xAABBCCDD;
    EXPECT_EQ(gen_lwl(&ctx, 0x80000100 + c.offset, old, 2, 0), c.lwl);
    EXPECT_EQ(gen_lwr(&ctx, 0x80000100 + c.offset, old, 2, 0), c.lwr);
    gen_swl(&ctx, 0x80000100 + c.offset, old);
    EXPECT_EQ(get32(0x100), c.swl);
    // The swl above changed the word, and swr merges with what is in memory, so the original must
    // be back first.
    put32(0x100, 0x44332211);
    gen_swr(&ctx, 0x80000100 + c.offset, old);
    EXPECT_EQ(get32(0x100), c.swr);
}

// At offset 1, lwl moves 0x2211 to the top and keeps CCDD, while lwr brings down 0x443322 and
// keeps AA. swl writes AABB into the low half, and swr writes BBCCDD above the kept byte 11.
INSTANTIATE_TEST_SUITE_P(Offsets, GenMergeTest,
                         ::testing::Values(MergeCase{0, 0x11BBCCDD, 0x44332211, 0x443322AA, 0xAABBCCDD},
                                           MergeCase{1, 0x2211CCDD, 0xAA443322, 0x4433AABB, 0xBBCCDD11},
                                           MergeCase{2, 0x332211DD, 0xAABB4433, 0x44AABBCC, 0xCCDD2211},
                                           MergeCase{3, 0x44332211, 0xAABBCC44, 0xAABBCCDD, 0xDD332211}));

}  // namespace
