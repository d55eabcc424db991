// Frame generation's pacing rules: rates, counts, breaker, estimator, ceiling and lateness.
#include <gtest/gtest.h>

#include <cmath>

#include "present/framegen_pace.h"

namespace {

TEST(FramegenPace, ThirtyFpsOn144Hz)
{
    const double ft = 1.0 / 30.0;
    EXPECT_EQ(framegen_refresh_slots(ft, 144.0), 5);  // 0.985 x 4.8 = 4.73 -> 5
    EXPECT_DOUBLE_EQ(framegen_locked_rate(ft, 144.0), 150.0);
    // With plenty of room the ceiling of slots - 1 holds.
    EXPECT_EQ(framegen_pick_count(ft, 150.0, 0.005, 0.001, k_framegen_budget_share, 15), 4);
    EXPECT_DOUBLE_EQ(framegen_gen_interval(ft, 144.0, 4), 1.0 / 144.0);
}

TEST(FramegenPace, RefreshSlotsTable)
{
    struct Case {
        double frame_time, refresh;
        int32_t slots;
    } cases[] = {
        {1.0 / 60.0, 60.0, 1},     // 0.985 -> 1
        {1.0 / 30.0, 60.0, 2},     // 1.97 -> 2
        {1.0 / 30.0, 59.0, 2},     // 1.937 -> 2
        {1.0 / 20.0, 60.0, 3},
        {1.0, 100.0, 64},          // 98.5: beyond 63
        {1.0 / 60.0, 3780.0, 63},  // 62.05 -> 63
        {0.0, 144.0, 0},
        {1.0 / 30.0, 0.0, 0},
        {-1.0, 144.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framegen_refresh_slots(c.frame_time, c.refresh), c.slots) << c.frame_time << " " << c.refresh;
    }
    // Without a usable frame time the locked rate is the refresh itself.
    EXPECT_DOUBLE_EQ(framegen_locked_rate(0.0, 144.0), 144.0);
    EXPECT_DOUBLE_EQ(framegen_locked_rate(1.0 / 30.0, -5.0), -5.0);
}

TEST(FramegenPace, PickCountTable)
{
    const double ft = 1.0 / 30.0;  // budget 28.33 ms
    struct Case {
        const char* what;
        double frame_time, rate, real, gen;
        int32_t ceiling, n;
    } cases[] = {
        {"real cost over the budget: no room", ft, 150.0, 0.030, 0.002, 15, 0},
        {"real cost exactly the budget", ft, 150.0, 0.85 * ft, 0.002, 15, 0},
        {"no estimate, a third left", ft, 150.0, 0.85 * ft * 2.0 / 3.0 - 1e-6, 0.0, 15, 1},
        {"no estimate, less than a third", ft, 150.0, 0.85 * ft * 2.0 / 3.0 + 1e-4, 0.0, 15, 0},
        {"time for two", ft, 150.0, 0.010, 0.009, 15, 2},
        {"ceiling", ft, 150.0, 0.0, 0.001, 2, 2},
        {"ceiling zero", ft, 150.0, 0.0, 0.001, 0, 0},
        {"negative real cost counts as 0", ft, 150.0, -1.0, 0.001, 15, 4},
        {"one refresh per frame", 1.0 / 60.0, 60.0, 0.0, 0.001, 15, 0},
        {"no rate", ft, 0.0, 0.0, 0.001, 15, 0},
        {"no frame time", 0.0, 150.0, 0.0, 0.001, 15, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framegen_pick_count(c.frame_time, c.rate, c.real, c.gen, k_framegen_budget_share, c.ceiling), c.n)
            << c.what;
    }
}

TEST(FramegenPace, IntervalPhaseAndDeadline)
{
    EXPECT_DOUBLE_EQ(framegen_gen_interval(0.04, 0.0, 3), 0.01);
    EXPECT_DOUBLE_EQ(framegen_gen_interval(0.04, 0.0, 0), 0.04);
    EXPECT_DOUBLE_EQ(framegen_gen_interval(-1.0, 0.0, 3), 0.0);

    EXPECT_DOUBLE_EQ(framegen_phase_at(0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(framegen_phase_at(0, 25, 100), 0.25);
    EXPECT_DOUBLE_EQ(framegen_phase_at(70, 28, 100), 0.98);
    // Never 0.985 or more: that frame would sit on the real one.
    EXPECT_DOUBLE_EQ(framegen_phase_at(70, 29, 100), 0.0);  // 0.99
    EXPECT_DOUBLE_EQ(framegen_phase_at(985, 0, 1000), 0.0);
    EXPECT_DOUBLE_EQ(framegen_phase_at(100, 100, 100), 0.0);

    struct Case {
        uint64_t deadline, now, interval, next;
    } cases[] = {
        {0, 1000, 100, 1100},     // none yet
        {1000, 1000, 100, 1100},  // on time
        {1000, 1049, 100, 1100},  // less than half behind
        {1000, 1050, 100, 1150},  // half behind: from now
        {1100, 1000, 100, 1100},  // deadline ahead of now: from now
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framegen_next_deadline(c.deadline, c.now, c.interval), c.next) << c.deadline << " " << c.now;
    }
}

TEST(FramegenPace, BreakerBackOffDoublesWithinTheWindow)
{
    FramegenBreaker b{};
    framegen_breaker_init(&b, 0);
    EXPECT_TRUE(framegen_breaker_closed(&b, 0.0));
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 0.0, "guest late"), 0.5);
    EXPECT_FALSE(framegen_breaker_closed(&b, 0.49));
    EXPECT_TRUE(framegen_breaker_closed(&b, 0.5));
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 1.5, "guest late"), 1.0);  // 1 s after the back-off ended
    // 2 s after its back-off ended (at 2.5): still within the window, doubles again.
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 4.5, "guest late"), 2.0);
    // 3.5 s after that back-off ended (at 6.5): restarts.
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 10.0, "queue backed up"), 0.5);
    EXPECT_EQ(b.trips, 4u);
    EXPECT_STREQ(b.last_reason, "queue backed up");
}

TEST(FramegenPace, BreakerEventsAtZeroPointThreeOneAndFive)
{
    FramegenBreaker b{};
    framegen_breaker_init(&b, 0);
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 0.0, "guest late"), 0.5);
    // Still tripped: the answer is the time it closes, and nothing else changes.
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 0.3, "guest late"), 0.5);
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 1.0, "guest late"), 1.0);
    EXPECT_FALSE(framegen_breaker_closed(&b, 1.9));
    EXPECT_TRUE(framegen_breaker_closed(&b, 2.0));
    EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, 5.0, "guest late"), 0.5);
    EXPECT_EQ(b.trips, 4u);
}

TEST(FramegenPace, BreakerReprojectionLimits)
{
    FramegenBreaker b{};
    framegen_breaker_init(&b, 1);
    double t = 0.0;
    const double expected[] = {0.1, 0.2, 0.4, 0.8, 1.0, 1.0};
    for (double e : expected) {
        EXPECT_DOUBLE_EQ(framegen_breaker_trip(&b, t, "guest late"), e);
        t = b.until + 0.5;  // within the 1 s window
    }
    FramegenBreaker never{};
    never.method = -1;
    never.until = 1e30;
    EXPECT_TRUE(framegen_breaker_closed(&never, 0.0));  // never set up: closed
}

TEST(FramegenPace, EstimatorAveragesSkipsAndClamps)
{
    GenTimeEstimator e{};
    gen_estimator_init(&e, 2.0, 16.0);
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 0.0, 0.02), 0.0);
    gen_estimator_sample(&e, 0.0, 0.02);  // not positive: ignored
    EXPECT_EQ(e.samples, 0u);
    gen_estimator_skip(&e, 2);
    gen_estimator_skip(&e, 1);  // only ever raised
    gen_estimator_sample(&e, 0.5, 0.02);
    gen_estimator_sample(&e, 0.5, 0.02);
    EXPECT_EQ(e.cold, 2u);
    EXPECT_DOUBLE_EQ(e.average, 0.0);
    gen_estimator_sample(&e, 0.004, 0.02);
    EXPECT_DOUBLE_EQ(e.average, 0.004);
    gen_estimator_sample(&e, 0.009, 0.02);
    EXPECT_DOUBLE_EQ(e.average, 0.2 * 0.009 + 0.8 * 0.004);
    EXPECT_EQ(e.samples, 2u);
    // Reprojection caps one sample at four times the average.
    const double avg = e.average;
    e.clamp = true;
    gen_estimator_sample(&e, 1.0, 0.02);
    EXPECT_DOUBLE_EQ(e.average, 0.2 * 4.0 * avg + 0.8 * avg);
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 1.0, 0.02), e.average);
}

TEST(FramegenPace, EstimatorProbesAfterTheHoldOverBudget)
{
    GenTimeEstimator e{};
    gen_estimator_init(&e, 2.0, 16.0);
    gen_estimator_sample(&e, 0.010, 0.005);
    // Over budget: the average until the hold has passed, then one probe (0: plan one frame).
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 10.0, 0.005), 0.010);
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 11.9, 0.005), 0.010);
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 12.0, 0.005), 0.0);
    EXPECT_EQ(e.probes, 1u);
    EXPECT_TRUE(e.probing);
    // While probing: the average until the hold has passed since the probe.
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 13.0, 0.005), 0.010);
    // The probe's sample replaces the average; still over budget: the hold doubles.
    gen_estimator_sample(&e, 0.008, 0.005);
    EXPECT_FALSE(e.probing);
    EXPECT_DOUBLE_EQ(e.average, 0.008);
    EXPECT_DOUBLE_EQ(e.hold, 4.0);
    // A probe under budget brings the initial hold back.
    e.probing = true;
    gen_estimator_sample(&e, 0.003, 0.005);
    EXPECT_DOUBLE_EQ(e.hold, 2.0);
    EXPECT_DOUBLE_EQ(e.over_start, -1.0);
    // Under budget the over-budget start is cleared and the average answered.
    EXPECT_DOUBLE_EQ(gen_estimator_estimate(&e, 20.0, 0.005), 0.003);
    EXPECT_DOUBLE_EQ(e.over_start, -1.0);
}

TEST(FramegenPace, EstimatorHoldGrowsUpToTheMaximum)
{
    GenTimeEstimator e{};
    gen_estimator_init(&e, 2.0, 16.0);
    gen_estimator_sample(&e, 0.010, 0.005);
    const double holds[] = {4.0, 8.0, 16.0, 16.0};
    for (double h : holds) {
        e.probing = true;
        gen_estimator_sample(&e, 0.010, 0.005);
        EXPECT_DOUBLE_EQ(e.hold, h);
    }
}

TEST(FramegenPace, CeilingLowersAndRecovers)
{
    FramegenCeiling c{};
    framegen_ceiling_init(&c);
    EXPECT_EQ(framegen_ceiling_raise(&c, 0.0), 15);
    const double t = 100.0;
    framegen_ceiling_lower(&c, 4, t);
    EXPECT_EQ(c.ceiling, 3);
    EXPECT_EQ(framegen_ceiling_raise(&c, t + 1.9), 3);
    EXPECT_EQ(framegen_ceiling_raise(&c, t + 2.0), 4);
    EXPECT_EQ(framegen_ceiling_raise(&c, t + 24.0), 15);
    // n below 3 counts as 2; n not positive does nothing.
    framegen_ceiling_lower(&c, 1, t + 30.0);
    EXPECT_EQ(c.ceiling, 1);
    framegen_ceiling_lower(&c, 0, t + 40.0);
    EXPECT_EQ(c.ceiling, 1);
    EXPECT_DOUBLE_EQ(c.last_change, t + 30.0);
    // A larger n than the ceiling only restarts the wait.
    framegen_ceiling_lower(&c, 8, t + 31.0);
    EXPECT_EQ(c.ceiling, 1);
    EXPECT_EQ(framegen_ceiling_raise(&c, t + 32.9), 1);
    EXPECT_EQ(framegen_ceiling_raise(&c, t + 33.0), 2);
}

TEST(FramegenPace, LateDetector)
{
    FramegenLateDetector d{};
    const double p = 1.0 / 60.0, tol = 2.0 / 60.0;
    EXPECT_FALSE(framegen_late_check(&d, 1.0, 0.0, tol));  // no period
    EXPECT_FALSE(d.started);
    EXPECT_FALSE(framegen_late_check(&d, 1.0, p, tol));
    EXPECT_DOUBLE_EQ(d.next, 1.0 + p);
    EXPECT_FALSE(framegen_late_check(&d, 1.0 + p, p, tol));
    EXPECT_DOUBLE_EQ(d.next, 1.0 + 2.0 * p);
    // Just within the tolerance: not late, the expectation advances by one period.
    EXPECT_FALSE(framegen_late_check(&d, 1.0 + 4.0 * p - 1e-9, p, tol));
    EXPECT_DOUBLE_EQ(d.next, 1.0 + 3.0 * p);
    EXPECT_TRUE(framegen_late_check(&d, 1.0 + 6.0 * p, p, tol));
    EXPECT_DOUBLE_EQ(d.next, 1.0 + 7.0 * p);
    // Far early: resynchronised, not late.
    EXPECT_FALSE(framegen_late_check(&d, 1.0 + 5.0 * p, p, tol));
    EXPECT_DOUBLE_EQ(d.next, 1.0 + 6.0 * p);
}

TEST(FramegenPace, BudgetFactor)
{
    FramegenBudgetInputs in{true, 2, 1.0 / 30.0, 144.0, 5, 0.002, 0.001};
    // (0.85 x 33.3 ms - 3 ms x 4) / 33.3 ms
    EXPECT_NEAR(framegen_budget_factor(&in), (0.85 / 30.0 - 0.012) * 30.0, 1e-12);
    in.gen_cost = 0.010;
    EXPECT_DOUBLE_EQ(framegen_budget_factor(&in), 0.35);
    in.gen_cost = 0.002;
    in.swap_time = -0.01;  // f above 1
    EXPECT_DOUBLE_EQ(framegen_budget_factor(&in), 1.0);
    const FramegenBudgetInputs off[] = {
        {false, 2, 1.0 / 30.0, 144.0, 5, 0.002, 0.001}, {true, 1, 1.0 / 30.0, 144.0, 5, 0.002, 0.001},
        {true, 2, 0.0, 144.0, 5, 0.002, 0.001},         {true, 2, 1.0 / 30.0, 0.0, 5, 0.002, 0.001},
        {true, 2, 1.0 / 30.0, 144.0, 1, 0.002, 0.001},  {true, 2, 1.0 / 30.0, 144.0, 5, 0.0, 0.001},
    };
    for (const FramegenBudgetInputs& o : off) EXPECT_DOUBLE_EQ(framegen_budget_factor(&o), 1.0);
}

}  // namespace
