// Root counters: clock sources, target and wrap events, pulse and toggle interrupts.
#include <gtest/gtest.h>

#include "core/irq.h"
#include "diag/diag_rings.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/clock.h"
#include "core/dma.h"
#include "core/vblank.h"

namespace {

// Drives the timers through their register addresses, advances them by known cycle counts and
// checks counters, mode bits, clock remainders and interrupts. The fixture resets interrupt, timer
// and video state, then counts raises as growth of the irq trace ring's total. A mode write sets
// the counter to 0, so tests that need a starting count write the mode first and the counter after
// it. The last test adds guest time through the scheduler instead of advancing the timers
// directly.
constexpr uint32_t k_t0 = 0x1F801100;
// Registers lie 0x10 apart per timer: offset 0 is the counter, 4 the mode, 8 the target. For
// example, reg(2, 4) is 0x1F801124.
uint32_t reg(int timer, uint32_t offset) { return k_t0 + 0x10 * uint32_t(timer) + offset; }

class RootCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace_irq_ring_arm(1);
        // The baseline must be read before a test acts, because raises() subtracts it from the
        // running total.
        base = trace_irq_ring_total();
        irq_reset();
        timers_reset();
        vblank_set_pal(0);
    }
    void TearDown() override { trace_irq_ring_arm(0); }
    uint64_t base = 0;
    // Repeated raises of one line share a single bit in irq_stat_value(), so only the ring total
    // can tell one raise from two.
    uint32_t raises() const { return uint32_t(trace_irq_ring_total() - base); }
    // Takes a snapshot instead of reading registers, since a register read of the mode clears its
    // reached bits.
    RootCounterState state() {
        RootCounterState s;
        timers_save_state(&s);
        return s;
    }
};

TEST_F(RootCounterTest, CounterAtTargetCountsAFullLapBeforeTheNextEvent) {
    timers_write(reg(2, 4), 0x50);  // target interrupt, repeat
    timers_write(reg(2, 8), 0x100);
    timers_write(reg(2, 0), 0x100);
    // Starting on the target is not an event: the counter must wrap and climb back to 0x100, which
    // takes 0x10000 ticks. The mask 0x40 is timer 2's interrupt line, bit 6.
    EXPECT_EQ(timers_cycles_to_next(0x40), 0x10000u);
    timers_advance(0xFFFF);
    EXPECT_EQ(raises(), 0u);
    timers_advance(1);
    EXPECT_EQ(raises(), 1u);
    EXPECT_EQ(irq_stat_value(), 1u << 6);
    EXPECT_EQ(timers_read(reg(2, 0)), 0x100u);
}

TEST_F(RootCounterTest, TargetZeroWithResetCoincidesWithTheWrap) {
    timers_write(reg(0, 4), 0x78);  // reset on target, target and wrap interrupts, repeat
    timers_write(reg(0, 8), 0);
    timers_write(reg(0, 0), 0xFFF0);
    timers_advance(0x10);
    uint16_t counter;
    uint32_t mode;
    uint64_t events;
    timers_get(0, &counter, nullptr, &mode, &events);
    EXPECT_EQ(counter, 0u);
    // Bit 11 records the target and bit 12 the wrap. 0xFFF0 + 0x10 lands on 0 and meets both, so
    // one step gives two events and two raises.
    EXPECT_EQ(mode & 0x1800u, 0x1800u);
    EXPECT_EQ(events, 2u);
    EXPECT_EQ(raises(), 2u);
}

TEST_F(RootCounterTest, ReadingTheModeClearsTheReachedBits) {
    timers_write(reg(1, 8), 3);
    timers_write(reg(1, 4), 0);
    timers_advance(3);
    // Bit 11 is set even though mode 0 enables no interrupt. Bit 10 is not a reached bit and
    // survives the read.
    EXPECT_EQ(timers_read(reg(1, 4)), 0x800u | 0x400u);
    EXPECT_EQ(timers_read(reg(1, 4)), 0x400u);
}

TEST_F(RootCounterTest, ToggleModeRaisesOnEverySecondEvent) {
    timers_write(reg(0, 8), 10);
    timers_write(reg(0, 4), 0xD8);  // reset on target, target interrupt, repeat, toggle
    const uint32_t expect_raises[] = {1, 1, 2, 2, 3};
    // Bit 10 starts at 1 after the mode write and flips at each event; the raise comes on the
    // change to 0, hence events 1, 3 and 5.
    const uint32_t expect_bit10[] = {0, 1, 0, 1, 0};
    for (int i = 0; i < 5; i++) {
        timers_advance(10);
        EXPECT_EQ(raises(), expect_raises[i]) << i;
        EXPECT_EQ((state().mode[0] >> 10) & 1, expect_bit10[i]) << i;
    }
}

TEST_F(RootCounterTest, PulseModeLeavesTheFlagInactive) {
    timers_write(reg(0, 8), 10);
    timers_write(reg(0, 4), 0x58);
    timers_advance(10);
    EXPECT_EQ(raises(), 1u);
    EXPECT_EQ(state().mode[0] & 0x400u, 0x400u);
}

TEST_F(RootCounterTest, OneShotStopsUntilTheModeIsRewritten) {
    timers_write(reg(1, 8), 5);
    timers_write(reg(1, 4), 0x18);  // reset on target, target interrupt, one-shot
    timers_advance(5);
    EXPECT_EQ(raises(), 1u);
    // Firing once clears the two interrupt enables and the repeat bit, so no event is left to
    // schedule and the next query gives 0xFFFFFFFF.
    EXPECT_EQ(state().mode[1] & 0x70u, 0u);
    EXPECT_EQ(timers_cycles_to_next(0x20), 0xFFFFFFFFu);
    timers_advance(0x30000);
    EXPECT_EQ(raises(), 1u);
    timers_write(reg(1, 4), 0x18);
    timers_advance(5);
    EXPECT_EQ(raises(), 2u);
}

struct ClockCase {
    // Becomes the test's name suffix, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    int timer;
    uint32_t mode;
    uint32_t cycles;
    uint16_t counter;
    // Cycles left over after whole ticks: 12 cycles on the dot clock, at 5 per tick, give counter
    // 2 and remainder 2.
    uint32_t remainder;
};

class RootCounterClockTest : public RootCounterTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(RootCounterClockTest, TicksFromTheClockSource) {
    const ClockCase& c = GetParam();
    timers_write(reg(c.timer, 4), c.mode);
    timers_advance(c.cycles);
    RootCounterState s = state();
    EXPECT_EQ(s.counter[c.timer], c.counter);
    EXPECT_EQ(s.remainder[c.timer], c.remainder);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RootCounterClockTest,
    ::testing::Values(ClockCase{"dot_clock", 0, 0x100, 12, 2, 2}, ClockCase{"system_clock_t0", 0, 0, 12, 12, 0},
                      ClockCase{"line_clock", 1, 0x100, 2146 * 3 + 5, 3, 5},
                      ClockCase{"system_clock_t1", 1, 0, 2146, 2146, 0}, ClockCase{"eighth_clock", 2, 0x200, 20, 2, 4},
                      // Bit 8 selects nothing for timer 2; bit 9 nothing for timers 0 and 1.
                      ClockCase{"t2_bit8_is_system", 2, 0x100, 20, 20, 0},
                      ClockCase{"t0_bit9_is_system", 0, 0x200, 20, 20, 0}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST_F(RootCounterTest, LineClockFollowsTheVideoStandard) {
    vblank_set_pal(1);
    timers_write(reg(1, 4), 0x100);
    timers_advance(2157 * 2);
    EXPECT_EQ(state().counter[1], 2u);
    vblank_set_pal(0);
}

TEST_F(RootCounterTest, CyclesToNextCountsPrescalerAndMask) {
    timers_write(reg(0, 8), 4);
    timers_write(reg(0, 4), 0x150);  // dot clock, target interrupt, repeat
    timers_advance(2);                // remainder 2, counter 0
    // Four ticks of 5 cycles, less the 2 already held in the remainder, leave 18.
    EXPECT_EQ(timers_cycles_to_next(0x10), 4u * 5 - 2);
    EXPECT_EQ(timers_cycles_to_next(0x60), 0xFFFFFFFFu);  // timer 0's line not in the mask
    // Wrap interrupt closer than the target.
    timers_write(reg(2, 8), 0x8000);
    timers_write(reg(2, 4), 0x70);
    timers_write(reg(2, 0), 0xFFF0);
    EXPECT_EQ(timers_cycles_to_next(0x40), 0x10u);
    // With both lines in the mask the nearer event wins: timer 2's wrap in 16 cycles, ahead of
    // timer 0's target in 18.
    EXPECT_EQ(timers_cycles_to_next(0x50), 0x10u);
    timers_advance(18);  // timer 0 reaches its target exactly
    EXPECT_EQ(raises(), 2u);
}

TEST_F(RootCounterTest, ModeWriteResetsCounterAndKeepsTenBits) {
    timers_write(reg(0, 0), 0x1234);
    timers_write(reg(0, 4), 0xFFFFFFFF);
    RootCounterState s = state();
    EXPECT_EQ(s.counter[0], 0u);
    // Only the low ten bits are stored from the write; bit 10 is set by the write itself, as the
    // inactive interrupt flag.
    EXPECT_EQ(s.mode[0], 0x3FFu | 0x400u);
    EXPECT_EQ(timers_read(reg(0, 0xC)), 0u);
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    timers_write(reg(0, 0), 0xABCDE);
    // The counter is 16 bits wide, so the upper digit of 0xABCDE is dropped.
    EXPECT_EQ(timers_read(reg(0, 0)), 0xBCDEu);
}

TEST_F(RootCounterTest, StateRoundTripAndWatchdogView) {
    timers_write(reg(2, 4), 0x200);
    timers_write(reg(2, 8), 77);
    timers_advance(21);
    RootCounterState s = state();
    timers_reset();
    EXPECT_EQ(state().counter[2], 0u);
    timers_load_state(&s);
    RootCounterState back = state();
    // 21 cycles at 8 per tick are 2 ticks and 5 left over; the remainder must be restored too, or
    // the next tick would come late.
    EXPECT_EQ(back.counter[2], 2u);
    EXPECT_EQ(back.remainder[2], 5u);
    EXPECT_EQ(back.target[2], 77u);
    uint16_t counter = 0xEEEE;
    // There is no timer 3, so the output keeps its marker value; null outputs are accepted.
    timers_get(3, &counter, nullptr, nullptr, nullptr);
    EXPECT_EQ(counter, 0xEEEEu);
}

}  // namespace

namespace {

// Through the scheduler: the timer's interrupt is raised on the exact cycle of its event,
// whatever the sizes of the additions around it.
TEST_F(RootCounterTest, SchedulerRaisesTimerInterruptOnItsCycle) {
    timing_set_device_table(nullptr);
    timing_init();
    timing_clock_reset();
    dma_reset();
    timing_add_cycles(1);
    timers_write(reg(2, 8), 1000);
    timers_write(reg(2, 4), 0x258);  // eighth clock, reset on target, target interrupt, repeat
    // 8000 cycles to the target; guest time arrives in 333-cycle pieces.
    uint64_t start = g_timing.counter;
    // Stops one cycle short of the event: 24 pieces of 333 and a last one of 7 make 7999.
    while (g_timing.counter - start < 7999) {
        uint64_t left = 7999 - (g_timing.counter - start);
        timing_add_cycles(uint32_t(left < 333 ? left : 333));
    }
    timing_sync();
    EXPECT_EQ(irq_stat_value() & 0x40u, 0u);
    // 7999 / 8 is 999 with 7 left over, so the single cycle added next completes tick 1000, raises
    // the interrupt and resets the counter.
    EXPECT_EQ(timers_read(reg(2, 0)), 999u);
    timing_add_cycles(1);
    timing_sync();
    EXPECT_EQ(irq_stat_value() & 0x40u, 0x40u);
    EXPECT_EQ(timers_read(reg(2, 0)), 0u);
}

}  // namespace
