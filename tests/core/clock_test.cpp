// Clock multiplier with its guards, instruction latencies and the instruction cache.
#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/gen_cycles.h"
#include "core/timing.h"
#include "fake_devices.h"

namespace {

uint32_t g_guard_word = 0;
uint32_t guard_reader(uint32_t, uint32_t size) {
    return size == 4 ? g_guard_word : g_guard_word & ((1u << (8 * size)) - 1);
}

class ClockTest : public ::testing::Test {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();
    CpuContext ctx{};

    void SetUp() override {
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        timing_set_guard_reader(guard_reader);
        g_guard_word = 0;
        std::memset(&ctx, 0, sizeof ctx);
        ctx.pending_load_reg = k_no_load_reg;
        ctx.last_load_reg = k_no_load_reg;
        timing_add_cycles(1000);
    }
    void TearDown() override {
        timing_set_device_table(nullptr);
        timing_clock_reset();
        timing_set_guard_reader(nullptr);
        g_fake = nullptr;
    }
};

struct GuardCase {
    uint32_t address, size;
    bool accepted;
};

TEST_F(ClockTest, GuardsAreValidated) {
    const GuardCase cases[] = {
        {0x80000010, 4, true}, {0x00000011, 1, true},  {0xA0000012, 2, true},
        {0x80800000, 4, false},  // physical 0x800000 and above
        {0x80000002, 4, false},  // not aligned to its size
        {0x80000001, 2, false}, {0x80000010, 3, false}, {0x80000010, 0, false},
    };
    for (const GuardCase& c : cases) {
        timing_clear_multiplier_guards();
        EXPECT_EQ(timing_add_multiplier_guard(c.address, c.size, 0xFF, 0), c.accepted)
            << std::hex << c.address << " size " << c.size;
    }
    timing_clear_multiplier_guards();
    for (int i = 0; i < 8; i++) EXPECT_TRUE(timing_add_multiplier_guard(0x100 + 4 * i, 4, 1, 0));
    EXPECT_FALSE(timing_add_multiplier_guard(0x200, 4, 1, 0));  // a ninth guard
}

TEST_F(ClockTest, MultiplierIsClampedAndScaled) {
    const struct {
        uint32_t m, stored, scale;
    } cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000}, {3, 3, 0x5555}, {100, 64, 0x400}};
    for (const auto& c : cases) {
        timing_set_clock_multiplier(c.m);
        EXPECT_EQ(timing_clock_multiplier(), c.stored);
        EXPECT_EQ(g_timing.clock_scale, c.scale) << c.m;
    }
}

TEST_F(ClockTest, GateHoldsTheMultiplierUntilForced) {
    timing_set_clock_multiplier(4);
    timing_enable_multiplier_gate(true);
    EXPECT_EQ(timing_effective_multiplier(), 1u);
    EXPECT_EQ(g_timing.clock_scale, 0x10000u);
    EXPECT_EQ(timing_force_multiplier(true), 0);
    EXPECT_EQ(timing_effective_multiplier(), 4u);
    EXPECT_EQ(g_timing.clock_scale, 0x4000u);
    timing_force_multiplier(false);
    EXPECT_EQ(timing_effective_multiplier(), 1u);
}

TEST_F(ClockTest, GuardsSwitchTheMultiplierAtEvaluation) {
    timing_set_clock_multiplier(2);
    ASSERT_TRUE(timing_add_multiplier_guard(0x80001000, 2, 0x1FFFF, 0x1234));
    EXPECT_EQ(timing_effective_multiplier(), 1u);  // until the next evaluation
    g_guard_word = 0xAB1234;                       // halfword read: 0x1234
    timing_check_multiplier_guards();
    EXPECT_EQ(timing_effective_multiplier(), 2u);
    g_guard_word = 0x1235;
    timing_check_multiplier_guards();
    EXPECT_EQ(timing_effective_multiplier(), 1u);
}

TEST_F(ClockTest, ScaleThreeCarriesTheFraction) {
    timing_set_clock_multiplier(3);
    uint64_t before = g_timing.counter;
    for (int i = 0; i < 3; i++) gen_add_cycles(1);
    EXPECT_EQ(g_timing.counter, before);
    gen_add_cycles(1);
    EXPECT_EQ(g_timing.counter, before + 1);
}

TEST_F(ClockTest, ScaleStateRoundTrip) {
    timing_set_clock_multiplier(3);
    timing_enable_multiplier_gate(true);
    timing_force_multiplier(true);
    gen_add_cycles(1);
    ClockScaleState st;
    timing_scale_state(&st);
    EXPECT_EQ(st.fraction, 0x5555u);
    EXPECT_EQ(st.forced, 1u);
    timing_force_multiplier(false);
    timing_load_scale_state(&st);
    EXPECT_EQ(timing_effective_multiplier(), 3u);
    EXPECT_EQ(g_timing.scale_fraction, 0x5555u);
    st.forced = 0;  // gated and not forced: scale 1.0, fraction dropped
    timing_load_scale_state(&st);
    EXPECT_EQ(g_timing.scale_fraction, 0u);
}

TEST_F(ClockTest, MultiplyLatencyByOperandSize) {
    const struct {
        int32_t v;
        uint32_t mult;
    } cases[] = {{0, 7},         {0x7FF, 7},       {0x800, 10},     {0xFFFFF, 10}, {0x100000, 14},
                 {-1, 7},        {-0x800, 7},      {-0x801, 10},    {INT32_MIN, 14}};
    for (const auto& c : cases) EXPECT_EQ(cpu_mult_cycles(c.v), c.mult) << c.v;
    EXPECT_EQ(cpu_multu_cycles(0xFFFFFFFFu), 14u);
    EXPECT_EQ(cpu_multu_cycles(0x7FF), 7u);
}

TEST_F(ClockTest, GteCommandLatencies) {
    const struct {
        uint32_t cmd, cycles;
    } cases[] = {{0x01, 14}, {0x06, 7}, {0x0C, 5}, {0x13, 18}, {0x16, 43}, {0x30, 22},
                 {0x3F, 38}, {0x02, 0}, {0x4A180001, 14}, {0x2E, 4}};
    for (const auto& c : cases) EXPECT_EQ(cpu_gte_command_cycles(c.cmd), c.cycles) << std::hex << c.cmd;
}

TEST_F(ClockTest, MfhiWaitsForTheResult) {
    const struct {
        uint64_t ahead;
        uint64_t charged;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {10, 10}};
    for (const auto& c : cases) {
        uint64_t now = g_timing.counter;
        ctx.muldiv_busy_until = now + c.ahead;
        cpu_muldiv_wait(&ctx);
        EXPECT_EQ(g_timing.counter - now, c.charged) << c.ahead;
    }
}

TEST_F(ClockTest, MfhiStallConsumesTheSelectedCredit) {
    ctx.absorb_which = 7;
    ctx.read_absorb[7] = 5;
    ctx.muldiv_busy_until = g_timing.counter + 3;
    cpu_muldiv_wait(&ctx);
    EXPECT_EQ(ctx.read_absorb[7], 2);
}

TEST_F(ClockTest, MuldivBeginIsScaled) {
    timing_set_clock_multiplier(2);
    uint64_t now = g_timing.counter;
    EXPECT_EQ(cpu_muldiv_begin(&ctx, 14), now + 7);
}

TEST_F(ClockTest, GteMoveWaitLeavesTheStallAsCredit) {
    uint64_t now = g_timing.counter;
    ctx.gte_busy_until = now + 3;
    cpu_gte_wait_move(&ctx, 9);
    EXPECT_EQ(g_timing.counter, now + 3);
    EXPECT_EQ(ctx.pending_credit, 3u);
    EXPECT_EQ(ctx.pending_load_reg, 9);
    cpu_gte_wait_move(&ctx, 10);
    EXPECT_EQ(ctx.pending_credit, 0u);
    EXPECT_EQ(g_timing.counter, now + 3);
}

TEST_F(ClockTest, GteBeginWaitsForThePreviousCommand) {
    uint64_t now = g_timing.counter;
    ctx.gte_busy_until = now + 5;
    EXPECT_EQ(cpu_gte_begin(&ctx, 14), now + 5 + 14);
    EXPECT_EQ(g_timing.counter, now + 5);
}

// Cycles still batched or in an external accumulator reach the counter before the stall is
// measured; the new command then keeps the GTE busy for its own cycles.
TEST_F(ClockTest, GteBeginCommandFlushesPendingCyclesBeforeTheStall) {
    const struct {
        uint32_t batch, acc;  // pending cycles
        uint64_t ahead;       // busy-until, ahead of the counter before the flush
        uint32_t cmd;
        uint64_t counter, busy;  // after, relative to the counter before
    } cases[] = {
        {0, 0, 0, 0x30, 0, 22},      {0, 0, 5, 0x30, 5, 27},     {4, 0, 10, 0x16, 10, 53},
        {10, 0, 4, 0x01, 10, 24},    {0, 3, 2, 0x06, 3, 10},     {2, 3, 9, 0x4A180001, 9, 23},
        {0, 0, 7, 0x02, 7, 7},
    };
    for (const auto& c : cases) {
        uint32_t acc = c.acc;
        const uint64_t now = g_timing.counter;
        g_timing.batch = c.batch;
        g_timing.batch_limit = c.batch ? 64 : 0;
        g_timing.ext_acc = c.acc ? &acc : nullptr;
        timing_modes_refresh();
        ctx.gte_busy_until = now + c.ahead;
        EXPECT_EQ(cpu_gte_begin_command(&ctx, c.cmd), now + c.busy) << std::hex << c.cmd;
        EXPECT_EQ(g_timing.counter, now + c.counter) << std::hex << c.cmd;
        EXPECT_EQ(g_timing.batch, 0u);
        EXPECT_EQ(acc, 0u);
        g_timing.ext_acc = nullptr;
        timing_modes_refresh();
    }
}

// The stall of a timed GTE command charged in every timing mode: before the deadline it
// only moves the counter; reaching or passing the deadline runs the catch-up (the devices
// are stepped); lockstep replay charges nothing; conservative timing steps the devices
// cycle by cycle; a clock multiplier scales the new command's latency.
TEST_F(ClockTest, GteBeginCommandChargesTheStallInEveryTimingMode) {
    const struct {
        const char* name;
        uint64_t ahead;           // busy-until, ahead of the counter
        uint64_t deadline_ahead;  // the deadline, ahead of the counter
        bool replay, conservative;
        uint32_t multiplier;
        uint64_t counter, busy;  // after, relative to the counter before (RTPT: 22 cycles)
        bool steps;              // the devices were stepped
    } cases[] = {
        {"stall before the deadline", 5, 10, false, false, 1, 5, 27, false},
        {"stall ending on the deadline", 10, 10, false, false, 1, 10, 32, true},
        {"stall past the deadline", 20, 10, false, false, 1, 20, 42, true},
        {"no stall, deadline reached", 0, 0, false, false, 1, 0, 22, false},
        {"lockstep replay", 5, 10, true, false, 1, 0, 22, false},
        {"conservative timing", 3, 10, false, true, 1, 3, 25, true},
        {"clock multiplier 2", 5, 10, false, false, 2, 5, 16, false},
    };
    for (const auto& c : cases) {
        timing_set_clock_multiplier(c.multiplier);
        const uint64_t now = g_timing.counter;
        g_timing.deadline = now + c.deadline_ahead;
        g_timing.replay_active = c.replay ? 1 : 0;
        g_timing.conservative = c.conservative ? 1 : 0;
        timing_modes_refresh();
        ctx.gte_busy_until = now + c.ahead;
        const size_t slices = fake.slices.size();
        EXPECT_EQ(cpu_gte_begin_command(&ctx, 0x30), now + c.busy) << c.name;
        EXPECT_EQ(g_timing.counter, now + c.counter) << c.name;
        EXPECT_EQ(fake.slices.size() > slices, c.steps) << c.name;
        g_timing.replay_active = 0;
        g_timing.conservative = 0;
        timing_modes_refresh();
    }
}

// The moves' GTE wait in line (translated code) takes over only on a plain clock, each mode
// switched on through its own setter, and only while the wait ends before the deadline;
// otherwise it leaves everything to cpu_gte_wait.
TEST_F(ClockTest, InlineGteWaitTakesOverOnlyOnAPlainClock) {
    enum Mode { plain, replay, multiplier, accumulator, run_to_cycle };
    const struct {
        const char* name;
        Mode mode;
        uint64_t ahead;           // busy-until, ahead of the counter
        uint64_t deadline_ahead;  // the deadline, ahead of the counter
        bool taken;
        uint32_t stall;
    } cases[] = {
        {"free", plain, 0, 10, true, 0},
        {"stall before the deadline", plain, 4, 10, true, 4},
        {"free, deadline reached", plain, 0, 0, false, 0},
        {"stall ending on the deadline", plain, 10, 10, false, 0},
        {"lockstep replay", replay, 0, 10, false, 0},
        {"clock multiplier 2", multiplier, 0, 10, false, 0},
        {"external accumulator", accumulator, 0, 10, false, 0},
        {"run-to-cycle after a checkpoint", run_to_cycle, 0, 10, true, 0},
    };
    for (const auto& c : cases) {
        uint32_t acc = 0;
        SchedulerCheckpoint rec{};
        if (c.mode == replay) timing_set_replay_active(true);
        if (c.mode == multiplier) timing_set_clock_multiplier(2);
        if (c.mode == accumulator || c.mode == run_to_cycle) {
            g_timing.ext_acc = &acc;
            timing_modes_refresh();
        }
        if (c.mode == run_to_cycle) {
            ASSERT_TRUE(timing_run_to_cycle_begin(&rec, 1000)) << c.name;
        }
        const uint64_t now = g_timing.counter;
        g_timing.deadline = now + c.deadline_ahead;
        ctx.gte_busy_until = now + c.ahead;
        uint32_t held = 0, stall = 99;
        EXPECT_EQ(gen_gte_wait_plain(&ctx, &held, &stall), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(stall, c.stall) << c.name;
            EXPECT_EQ(g_timing.counter, now + c.stall) << c.name;
        } else {
            EXPECT_EQ(g_timing.counter, now) << c.name;
        }
        if (c.mode == run_to_cycle) timing_run_to_cycle_end(&rec);
        timing_set_replay_active(false);
        timing_set_clock_multiplier(1);
        g_timing.ext_acc = nullptr;
        timing_modes_refresh();
    }
}

class ICacheTest : public ClockTest {
protected:
    void SetUp() override {
        ClockTest::SetUp();
        icache_init();
        icache_set_enabled(true);
    }
    uint64_t fetch_cost(uint32_t pc) {
        uint64_t now = g_timing.counter;
        icache_fetch(&ctx, pc);
        return g_timing.counter - now;
    }
};

TEST_F(ICacheTest, MissCostsRefillOfTheRestOfTheLine) {
    for (uint32_t w = 0; w < 4; w++) {
        icache_init();
        EXPECT_EQ(fetch_cost(0x80010040 + 4 * w), 7u - w) << w;
    }
}

TEST_F(ICacheTest, SecondFetchInLineHitsAndEarlierWordMisses) {
    EXPECT_EQ(fetch_cost(0x80010048), 5u);
    EXPECT_EQ(fetch_cost(0x8001004C), 0u);
    EXPECT_EQ(fetch_cost(0x80010048), 0u);
    EXPECT_EQ(fetch_cost(0x80010040), 7u);
    EXPECT_EQ(fetch_cost(0x80010044), 0u);
    // Another address mapping to the same entries replaces the line.
    EXPECT_EQ(fetch_cost(0x80011040), 7u);
    EXPECT_EQ(fetch_cost(0x80010040), 7u);
}

TEST_F(ICacheTest, UncachedFetchAlwaysCostsFour) {
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(fetch_cost(0xA0010000), 4u);
}

TEST_F(ICacheTest, MissClearsTheSelectedCredit) {
    ctx.absorb_which = 3;
    ctx.read_absorb[3] = 4;
    fetch_cost(0x80010000);
    EXPECT_EQ(ctx.read_absorb[3], 0);
    EXPECT_EQ(ctx.absorb_which, 0);
}

TEST_F(ICacheTest, DisabledCacheCostsNothing) {
    icache_set_enabled(false);
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 0u);
}

TEST_F(ICacheTest, IsolatedStoresWriteTagsOrInvalidate) {
    // Tag test on: the stored bits become the valid bits of the line's words.
    icache_isolated_store(0x804, 0x80010080, 0x5);
    EXPECT_EQ(fetch_cost(0x80010080), 0u);
    EXPECT_EQ(fetch_cost(0x80010084), 6u);  // word 1 was invalid
    // Tag test off: the store invalidates the whole line.
    icache_isolated_store(0x801, 0x80010080, 0xF);
    EXPECT_EQ(fetch_cost(0x8001008C), 4u);
    // Without the code-cache enable bit nothing happens.
    icache_isolated_store(0x004, 0x80010080, 0x0);
    EXPECT_EQ(fetch_cost(0x8001008C), 0u);
}

TEST_F(ICacheTest, ShadowCopiesSwapAndRestore) {
    fetch_cost(0x80010000);  // line A cached
    EXPECT_TRUE(icache_save());
    EXPECT_FALSE(icache_save());
    fetch_cost(0x80011000);  // replaces line A in the live array
    EXPECT_TRUE(icache_swap());  // saved array (line A) back in, live kept aside
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    icache_restore_if_swapped();  // live array (line B) back
    EXPECT_EQ(fetch_cost(0x80011000), 0u);
    EXPECT_FALSE(icache_swap());
    icache_restore();
    EXPECT_TRUE(icache_save());
    icache_restore();
}

TEST_F(ICacheTest, TagArrayRoundTrip) {
    fetch_cost(0x80010000);
    static uint32_t tags[k_icache_entries];
    icache_tags_save(tags);
    icache_init();
    EXPECT_EQ(fetch_cost(0x80010000), 7u);
    icache_init();
    icache_tags_load(tags);
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
}

}  // namespace
