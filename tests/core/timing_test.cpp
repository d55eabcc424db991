// The cycle counter and the catch-up scheduler, driven through recording fake devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/timing.h"
#include "platform/env.h"
#include "bus_fixture.h"
#include "fake_devices.h"

namespace {

class TimingTest : public ::testing::Test {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();

    void SetUp() override {
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        irq_reset();
        timing_set_statistics(true);
    }
    void TearDown() override {
        // Tests hand the timing core an accumulator in their own frame: the next test's
        // timing_init would otherwise write through it into the stack.
        g_timing.ext_acc = nullptr;
        timing_modes_refresh();
        timing_set_device_table(nullptr);
        timing_set_periodic(0, nullptr);
        g_timing.conservative = 0;
        g_timing.replay_active = 0;
        timing_modes_refresh();
        g_fake = nullptr;
    }
};

TEST_F(TimingTest, OneDeviceStepVisitsDevicesInFixedOrder) {
    timing_add_cycles(10);
    ASSERT_EQ(fake.order.size(), 6u);
    EXPECT_EQ(std::string(fake.order.begin(), fake.order.end()), "scdtvp");
    EXPECT_EQ(fake.clock, 10u);
    EXPECT_EQ(g_timing.counter, 10u);
    EXPECT_EQ(timing_device_time(), 10u);
}

struct SliceCase {
    const char* name;
    std::vector<uint64_t> events;   // absolute event cycles
    uint32_t added;
    std::vector<uint32_t> slices;   // expected device steps
    uint64_t deadline;              // expected deadline afterwards
};

class TimingSliceTest : public TimingTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(TimingSliceTest, CatchUpSlicesAreEventExact) {
    const SliceCase& c = GetParam();
    fake.events = c.events;
    timing_add_cycles(c.added);
    EXPECT_EQ(fake.slices, c.slices);
    EXPECT_EQ(g_timing.counter, c.added);
    EXPECT_EQ(g_timing.deadline, c.deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimingSliceTest,
    ::testing::Values(
        // An event k >= 2 cycles away: a (k - 1)-cycle step, then a 1-cycle step.
        SliceCase{"event_inside", {5}, 20, {4, 1, 15}, 20 + 0x4000},
        SliceCase{"event_at_target", {10}, 10, {9, 1}, 10 + 0x4000},
        // An event 1 cycle away is one step of 1.
        SliceCase{"event_next_cycle", {1}, 3, {1, 2}, 3 + 0x4000},
        // An event beyond the target: one slice up to the target, deadline on the event.
        SliceCase{"event_beyond", {10}, 4, {4}, 10},
        SliceCase{"two_events", {3, 7}, 9, {2, 1, 3, 1, 2}, 9 + 0x4000},
        // No event: deadline exactly counter + 0x4000.
        SliceCase{"no_event", {}, 7, {7}, 7 + 0x4000},
        // An event farther than the cap: the deadline stops at the cap.
        SliceCase{"far_event", {0x10000}, 1, {1}, 1 + 0x4000}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

TEST_F(TimingTest, CatchUpRequestedDuringCatchUpReturnsAtOnce) {
    static uint32_t nested_slices = 0;
    nested_slices = 0;
    fake.during_step = [] {
        size_t before = g_fake->slices.size();
        timing_run_due_events();
        nested_slices += uint32_t(g_fake->slices.size() - before);
    };
    timing_add_cycles(50);
    EXPECT_EQ(nested_slices, 0u);
    EXPECT_EQ(fake.slices, std::vector<uint32_t>({50}));
    EXPECT_EQ(timing_catch_up_count(), 1u);
}

TEST_F(TimingTest, DeadlineZeroForcesCatchUpAtNextNonZeroAddition) {
    ASSERT_EQ(g_timing.deadline, 0u);
    timing_add_cycles(0);
    EXPECT_EQ(timing_catch_up_count(), 0u);
    timing_add_cycles(1);
    EXPECT_EQ(timing_catch_up_count(), 1u);
    EXPECT_EQ(g_timing.deadline, 1u + 0x4000);
    // Below the deadline nothing runs; reaching it runs the loop again.
    timing_add_cycles(0x3FFF);
    EXPECT_EQ(timing_catch_up_count(), 1u);
    timing_add_cycles(1);
    EXPECT_EQ(timing_catch_up_count(), 2u);
}

TEST_F(TimingTest, NowCountsBatchAndAccumulatorWithoutChangingState) {
    timing_add_cycles(1);
    uint32_t acc = 30;
    g_timing.batch = 12;
    g_timing.ext_acc = &acc;
    timing_modes_refresh();
    uint64_t now = timing_now();
    EXPECT_EQ(now, 1u + 12 + 30);
    EXPECT_EQ(g_timing.counter, 1u);
    timing_flush_pending();
    EXPECT_EQ(g_timing.counter, now);
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_timing.batch, 0u);
    EXPECT_EQ(g_timing.ext_acc, &acc);
}

TEST_F(TimingTest, OverflowingBatchAndAccumulatorAreAddedInTwoParts) {
    uint32_t acc = 0xF0000000u;
    g_timing.batch = 0x20000000u;
    g_timing.ext_acc = &acc;
    timing_modes_refresh();
    timing_flush_pending();
    EXPECT_EQ(g_timing.counter, 0x110000000ull);
    // Two additions, each reaching the deadline: two catch-ups.
    EXPECT_EQ(timing_catch_up_count(), 2u);
    EXPECT_EQ(fake.slices, std::vector<uint32_t>({0x20000000u, 0xF0000000u}));
}

TEST_F(TimingTest, SyncOnlyReschedulesWhenDevicesAreCurrent) {
    timing_add_cycles(5);
    ASSERT_EQ(timing_catch_up_count(), 1u);
    fake.events = {8};
    timing_sync();
    EXPECT_EQ(timing_catch_up_count(), 1u);
    EXPECT_EQ(g_timing.deadline, 8u);
    g_timing.batch = 2;  // pending cycles: sync flushes and catches up
    timing_sync();
    EXPECT_EQ(timing_device_time(), 7u);
    EXPECT_EQ(fake.slices, std::vector<uint32_t>({5, 2}));
}

TEST_F(TimingTest, PeriodicCallbackCountsElapsedPeriods) {
    static std::vector<std::pair<uint64_t, uint32_t>> calls;
    calls.clear();
    timing_set_periodic(100, [](uint64_t now, uint32_t count) { calls.push_back({now, count}); });
    timing_add_cycles(10);  // arms: next = 110
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(g_timing.deadline, 110u);  // the slice stops at the periodic time
    timing_add_cycles(100);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(uint64_t(110), 1u));
    timing_add_cycles(350);  // target 460: periods at 210, 310, 410
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::make_pair(uint64_t(460), 3u));
}

TEST_F(TimingTest, ConservativeModeStepsCycleByCycle) {
    g_timing.conservative = 1;
    timing_modes_refresh();
    timing_add_cycles(3);
    EXPECT_EQ(fake.slices, std::vector<uint32_t>({1, 1, 1}));
    EXPECT_EQ(fake.vblank_runs, 4u);
    EXPECT_EQ(g_timing.deadline, 0u);
    EXPECT_EQ(timing_device_time(), 3u);
}

TEST_F(TimingTest, ReplayCountsOnlyUnderShadowCounting) {
    timing_add_cycles(10);
    g_timing.replay_active = 1;
    timing_modes_refresh();
    timing_add_cycles(5);
    EXPECT_EQ(g_timing.counter, 10u);
    ASSERT_TRUE(timing_shadow_begin(1000));
    EXPECT_FALSE(timing_shadow_begin(2000));
    timing_add_cycles(5);
    EXPECT_EQ(timing_shadow_end(), 1005u);
    EXPECT_EQ(g_timing.counter, 10u);
    g_timing.replay_active = 0;
    timing_modes_refresh();
    EXPECT_FALSE(timing_shadow_begin(1000));
}

TEST_F(TimingTest, RunToCycleReachesTargetAndKeepsTheTime) {
    timing_add_cycles(100);
    SchedulerCheckpoint rec;
    ASSERT_TRUE(timing_run_to_cycle_begin(&rec, 1000));
    EXPECT_FALSE(timing_run_to_cycle_begin(&rec, 5));  // already in the mode
    EXPECT_EQ(g_timing.deadline, 100u + 0x4000);
    timing_add_cycles(600);
    EXPECT_EQ(timing_run_to_cycle_elapsed(), 600u);
    EXPECT_FALSE(timing_run_to_cycle_reached());
    g_timing.deadline = 0;  // next addition checks the target
    timing_add_cycles(401);
    EXPECT_TRUE(timing_run_to_cycle_reached());
    EXPECT_FALSE(timing_run_to_cycle_active());
    EXPECT_FALSE(timing_run_to_cycle_end(&rec));
    EXPECT_EQ(g_timing.counter, 1101u);
}

TEST_F(TimingTest, RunToCycleEndWithoutReachingRestoresCounter) {
    timing_add_cycles(100);
    uint32_t acc = 7;
    g_timing.ext_acc = &acc;
    timing_modes_refresh();
    SchedulerCheckpoint rec;
    ASSERT_TRUE(timing_run_to_cycle_begin(&rec, 1000));
    EXPECT_EQ(g_timing.ext_acc, nullptr);
    timing_add_cycles(50);
    EXPECT_TRUE(timing_run_to_cycle_end(&rec));
    EXPECT_EQ(g_timing.counter, 100u);
    EXPECT_EQ(g_timing.ext_acc, &acc);
    EXPECT_EQ(acc, 7u);
}

TEST_F(TimingTest, RenderPassBudgetCallsTheCallback) {
    static uint64_t budget_seen = 0;
    budget_seen = 0;
    timing_add_cycles(10);
    SchedulerCheckpoint rec;
    ASSERT_TRUE(timing_save_scheduler(&rec, 200, [](uint64_t b) { budget_seen = b; }));
    EXPECT_TRUE(render_pass_active());
    timing_add_cycles(200);
    timing_sync();
    EXPECT_EQ(budget_seen, 0u);  // 200 elapsed: not above the budget
    timing_add_cycles(1);
    timing_sync();
    EXPECT_EQ(budget_seen, 200u);
    timing_restore_scheduler(&rec);
    EXPECT_FALSE(render_pass_active());
    EXPECT_EQ(g_timing.counter, 10u);
    EXPECT_FALSE(timing_save_scheduler(nullptr, 1, nullptr));
}

TEST_F(TimingTest, ResetClearsPendingAndCpuTiming) {
    timing_add_cycles(500);
    g_timing.batch = 9;
    g_timing.batch_depth = 2;
    CpuContext ctx;
    std::memset(&ctx, 0xAB, sizeof ctx);
    timing_reset(&ctx);
    EXPECT_EQ(g_timing.batch, 0u);
    EXPECT_EQ(g_timing.batch_depth, 0);
    EXPECT_EQ(g_timing.deadline, 0u);
    EXPECT_EQ(timing_device_time(), 500u);
    EXPECT_EQ(ctx.muldiv_busy_until, 500u);
    EXPECT_EQ(ctx.gte_busy_until, 500u);
    EXPECT_EQ(ctx.read_absorb[5], 0);
    EXPECT_EQ(ctx.pending_load_reg, k_no_load_reg);
    EXPECT_EQ(ctx.last_load_reg, k_no_load_reg);
    EXPECT_EQ(ctx.pending_credit, 0u);
    // The loader's one-shot request keeps the restored CPU timing once.
    ctx.muldiv_busy_until = 900;
    timing_keep_cpu_timing_once();
    timing_reset(&ctx);
    EXPECT_EQ(ctx.muldiv_busy_until, 900u);
    timing_reset(&ctx);
    EXPECT_EQ(ctx.muldiv_busy_until, 500u);
}

// ---- Idle skip -------------------------------------------------------------------------

class IdleSkipTest : public TimingTest {
protected:
    CpuContext ctx{};
    void SetUp() override {
        TimingTest::SetUp();
        timing_set_idle_skip(true);
        std::memset(&ctx, 0, sizeof ctx);
        timing_add_cycles(1);  // first catch-up done
    }
    // One loop iteration of d cycles at pc, with the count-down register (if any) decremented.
    void iterate(uint32_t pc, uint32_t d, int countdown_reg = 0) {
        timing_add_cycles(d);
        if (countdown_reg) ctx.gpr[countdown_reg]--;
        timing_idle_skip_check(&ctx, pc);
    }
};

TEST_F(IdleSkipTest, SkipIsTakenOnFourthCheckWithTheSamePattern) {
    fake.irq_next = 100000;  // far interrupt-enabled DMA event
    irq_set_mask_value(0x8);
    const uint32_t pc = 0x80010000;
    // Remember the PC, take the snapshot, then checks 1..3 of the pattern: no skip.
    for (int i = 0; i < 5; i++) iterate(pc, 40);
    IdleSkipStats st;
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skips, 0u);
    uint64_t before = g_timing.counter;
    iterate(pc, 40);  // fourth check of the pattern
    timing_idle_skip_stats(&st);
    ASSERT_EQ(st.skips, 1u);
    // The event is 100000 - 40 cycles ahead after this iteration: ceil(99960 / 40) iterations.
    uint64_t h = 100000;  // the fake answers a fixed distance
    uint64_t expect = 40 * ((h + 39) / 40);
    EXPECT_EQ(st.skipped_cycles, expect);
    EXPECT_EQ(g_timing.counter, before + 40 + expect);
    EXPECT_EQ(st.last_pc, pc);
    EXPECT_EQ(st.last_distance, 40u);
}

// The switch: the environment variable decides whenever it is set (only a leading '1' is on),
// otherwise the start-up setting; with neither, the first use reads the variable.
TEST_F(TimingTest, IdleSkipSwitchSources) {
    struct Case {
        const char* env;  // null: unset
        int setting;      // -1: start-up never set it
        bool enabled;
    } cases[] = {
        {nullptr, 1, true}, {nullptr, 0, false}, {nullptr, -1, false},
        {"1", 0, true},     {"10", -1, true},    {"yes", 1, false},
        {"0", 1, false},    {"", 1, false},      {"01", -1, false},
    };
    const char* saved = platform_env_get("PSX_IDLE_SKIP");
    const std::string saved_text = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("PSX_IDLE_SKIP=") + (c.env ? c.env : "(unset)") + " setting " +
                     std::to_string(c.setting));
        platform_env_set("PSX_IDLE_SKIP", c.env);
        timing_init();
        testing::internal::CaptureStdout();
        if (c.setting >= 0) timing_set_idle_skip(c.setting != 0);
        std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(timing_idle_skip_enabled(), c.enabled);
        if (c.setting >= 0) {
            EXPECT_EQ(line, std::string("korvinale: idle_skip ") + (c.enabled ? "enabled" : "disabled") +
                                (c.env ? " (environment override)" : "") + "\n");
        }
        // Changing the variable later does not change a decided switch.
        platform_env_set("PSX_IDLE_SKIP", c.enabled ? "0" : "1");
        EXPECT_EQ(timing_idle_skip_enabled(), c.enabled);
    }
    platform_env_set("PSX_IDLE_SKIP", saved ? saved_text.c_str() : nullptr);
    timing_init();
}

struct IdleCase {
    const char* name;
    uint32_t irq_next;          // distance to the next interrupt-enabled event
    uint32_t distance;          // loop length
    int countdown_reg;          // 0 = plain spin
    uint32_t countdown_start;
    uint64_t expect_skipped;    // cycles skipped at the fourth check (0 = none)
    uint32_t expect_reg_after;  // count-down register after the skip
};

class IdleSkipCaseTest : public IdleSkipTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleSkipCaseTest, SkipBounds) {
    const IdleCase& c = GetParam();
    fake.irq_next = c.irq_next;
    irq_set_mask_value(0x8);
    if (c.countdown_reg) ctx.gpr[c.countdown_reg] = c.countdown_start;
    const uint32_t pc = 0x80020000;
    for (int i = 0; i < 6; i++) iterate(pc, c.distance, c.countdown_reg);
    IdleSkipStats st;
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skipped_cycles, c.expect_skipped);
    if (c.countdown_reg) {
        EXPECT_EQ(ctx.gpr[c.countdown_reg], c.expect_reg_after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleSkipCaseTest,
    ::testing::Values(
        // The event is within one iteration: nothing to skip.
        IdleCase{"event_within_iteration", 30, 40, 0, 0, 0, 0},
        // More than 1,200,000 cycles to skip: refused.
        IdleCase{"too_far", 2000000, 1000, 0, 0, 0, 0},
        // Exactly at the limit: 1200 iterations of 1000.
        IdleCase{"at_limit", 1200000, 1000, 0, 0, 1200000, 0},
        // A count-down register bounds the skip so that it never reaches 0.
        IdleCase{"countdown_bounds", 100000, 50, 9, 110, 50 * (110 - 6 - 1), 1},
        // A count-down register with room: the skip covers the event.
        IdleCase{"countdown_room", 1000, 50, 9, 5000, 1000, 5000 - 6 - 20}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST_F(IdleSkipTest, GuestStoresOrIoRestartTheWatch) {
    bus_use_2mb_ram();
    bus_init(test_bios_file().c_str());
    fake.irq_next = 100000;
    irq_set_mask_value(0x8);
    const uint32_t pc = 0x80010000;
    for (int i = 0; i < 5; i++) iterate(pc, 40);
    bus_write32(0x80000100, 1);  // the loop stored something: not an idle loop
    iterate(pc, 40);
    IdleSkipStats st;
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skips, 0u);
    // Without further stores the watch starts over and skips after its own four checks.
    for (int i = 0; i < 5; i++) iterate(pc, 40);
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skips, 1u);
}

TEST_F(IdleSkipTest, TwoChangingRegistersNeverSkip) {
    fake.irq_next = 100000;
    irq_set_mask_value(0x8);
    for (int i = 0; i < 10; i++) {
        ctx.gpr[4]++;
        ctx.gpr[5]--;
        iterate(0x80010000, 40);
    }
    IdleSkipStats st;
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skips, 0u);
}

TEST_F(IdleSkipTest, InsideHandlerForgetsTheLoop) {
    fake.irq_next = 100000;
    irq_set_mask_value(0x8);
    for (int i = 0; i < 5; i++) iterate(0x80010000, 40);
    irq_set_in_handler(true);
    iterate(0x80010000, 40);
    irq_set_in_handler(false);
    iterate(0x80010000, 40);
    IdleSkipStats st;
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skips, 0u);
}


// The shape of a BIOS event wait: `lw` of the status word at one site, a branch to the exit
// and a branch back at another, so every iteration passes two check sites.
struct TwoSiteRun {
    uint64_t seen_at;    // cycle of the check that first saw the event
    uint32_t seen_site;  // its site
    uint64_t skips;
};

class IdleSkipTwoSiteTest : public IdleSkipTest {
protected:
    static constexpr uint32_t k_head = 0x80000BAC, k_tail = 0x80000BB4;
    // Runs the loop until a check sees the cycle `event` reached (the event ends the wait);
    // `store_every` > 0 makes every such iteration store to guest RAM.
    TwoSiteRun run(uint64_t event, bool skip, uint32_t store_every = 0) {
        if (!skip) platform_env_set("PSX_IDLE_SKIP", "0"), timing_set_idle_skip(false);
        uint64_t iteration = 0;
        for (;;) {
            const uint32_t sites[2] = {k_tail, k_head};
            const uint32_t cost[2] = {4, 8};
            for (int i = 0; i < 2; i++) {
                timing_add_cycles(cost[i]);
                if (store_every && i == 0 && iteration % store_every == 0) bus_write32(0x80000100, uint32_t(iteration));
                fake.irq_next = g_timing.counter >= event ? 0 : uint32_t(event - g_timing.counter);
                if (g_timing.counter >= event) {
                    IdleSkipStats st;
                    timing_idle_skip_stats(&st);
                    platform_env_set("PSX_IDLE_SKIP", nullptr);
                    return {g_timing.counter, sites[i], st.skips};
                }
                timing_idle_skip_check(&ctx, sites[i]);
            }
            ++iteration;
        }
    }
};

// Skipping the wait lands the guest exactly where running it out would: the same check site
// sees the event at the same cycle.
TEST_F(IdleSkipTwoSiteTest, WaitLoopIsSkippedAndEndsWhereItWouldHave) {
    irq_set_mask_value(0x8);
    bus_use_2mb_ram();
    bus_init(test_bios_file().c_str());
    for (uint64_t offset : {5000ull, 5003ull, 5008ull, 200001ull}) {
        SCOPED_TRACE(offset);
        timing_init();
        timing_clock_reset();
        timing_add_cycles(1);
        const uint64_t base = g_timing.counter;
        const TwoSiteRun plain = run(base + offset, false);
        timing_init();
        timing_clock_reset();
        timing_add_cycles(1);
        timing_set_idle_skip(true);
        const TwoSiteRun skipped = run(base + offset, true);
        EXPECT_EQ(plain.skips, 0u);
        EXPECT_EQ(skipped.skips, 1u);
        EXPECT_EQ(skipped.seen_at, plain.seen_at);
        EXPECT_EQ(skipped.seen_site, plain.seen_site);
    }
}

// The skip jumps the cycle counter forward by whole iterations, to the last one before the
// event.
TEST_F(IdleSkipTwoSiteTest, SkipJumpsToTheLastIterationBeforeTheEvent) {
    irq_set_mask_value(0x8);
    fake.irq_next = 100000;
    IdleSkipStats st{};
    uint64_t jump = 0;
    for (int i = 0; i < 8 && st.skips == 0; i++) {
        const uint64_t before = g_timing.counter;
        iterate(k_head, 8);
        iterate(k_tail, 4);
        jump = g_timing.counter - before - 12;
        timing_idle_skip_stats(&st);
    }
    ASSERT_EQ(st.skips, 1u);
    EXPECT_EQ(st.last_pc, k_head);  // the site the loop was first seen at
    EXPECT_EQ(st.last_distance, 12u);
    // ceil(100000 / 12) iterations reach the event; one of them is left to run.
    EXPECT_EQ(st.skipped_cycles, 12u * ((100000u + 11) / 12 - 1));
    EXPECT_EQ(jump, st.skipped_cycles);
    EXPECT_GT(jump, 100000u - 24);
    EXPECT_LT(jump, 100000u);
    EXPECT_FALSE(timing_idle_skip_busy());
}

// A loop that stores (a side effect each iteration) is never skipped, at either site.
TEST_F(IdleSkipTwoSiteTest, LoopWithSideEffectsIsNotSkipped) {
    irq_set_mask_value(0x8);
    bus_use_2mb_ram();
    bus_init(test_bios_file().c_str());
    const TwoSiteRun r = run(g_timing.counter + 20000, true, 1);
    EXPECT_EQ(r.skips, 0u);
    EXPECT_TRUE(timing_idle_skip_busy());
}

// A site that never comes round again does not hold the watch: after the longest iteration
// the loop at the new site is followed.
TEST_F(IdleSkipTest, AbandonedSiteGivesWayToTheNextLoop) {
    fake.irq_next = 100000;
    irq_set_mask_value(0x8);
    iterate(0x80010000, 40);
    iterate(0x80020000, 40000);  // past the longest iteration: the new loop is watched
    for (int i = 0; i < 5; i++) iterate(0x80020000, 40);
    IdleSkipStats st;
    timing_idle_skip_stats(&st);
    EXPECT_EQ(st.skips, 1u);
    EXPECT_EQ(st.last_pc, 0x80020000u);
}

}  // namespace
