// The dynamic-resolution governors fed with synthetic frame timings: down steps when frames
// run late or over budget, up steps after sustained headroom, failed steps undone and blocked,
// relapse back-off, holds, gaps, quiet frames, forced levels and bounds.
#include <gtest/gtest.h>

#include <string>

#include "present/dynres_governor.h"

namespace {
// 1/64 s: sums of it are exact, so window ends and deadlines land where the test expects.
constexpr double k_period = 1.0 / 64.0;

struct LoadFeed {
    double busy_share = 0.5;   // busy part of the period
    double frame_factor = 1.0; // frame time in periods
    int32_t hold = 0;
    int late_every = 0;        // > 0: only every late_every-th frame takes frame_factor
};

// Feeds frames of the given shape for `seconds` of nominal time; returns the last level.
int feed(DynresLoadGovernor* g, double* now, double seconds, const LoadFeed& f)
{
    int level = g->level;
    const int frames = int(seconds / k_period + 0.5);
    for (int i = 0; i < frames; ++i) {
        *now += k_period;
        const double factor = f.late_every > 0 && i % f.late_every != 0 ? 1.0 : f.frame_factor;
        const DynresLoadSample s{k_period, factor * k_period, f.busy_share * k_period, f.hold};
        level = dynres_load_governor_step(g, *now, &s);
    }
    return level;
}

struct CostFeed {
    double load = 0.5;            // cost per rendered frame in periods
    double bp_share = 0.0;        // back-pressure share of the interval
    double interval_factor = 1.0; // guest interval in periods
    int32_t frames = 1;           // rendered frames per guest frame (0 every other frame when -1)
    int32_t hold = 0;
};

int feed(DynresCostGovernor* g, double* now, double seconds, const CostFeed& f)
{
    int level = g->level;
    const int count = int(seconds / k_period + 0.5);
    for (int i = 0; i < count; ++i) {
        *now += k_period;
        const double interval = f.interval_factor * k_period;
        const int32_t frames = f.frames >= 0 ? f.frames : (i % 3 == 0 ? 1 : 0);
        const DynresCostSample s{k_period, interval, frames, f.load * k_period * (frames > 0 ? frames : 1),
                                 f.bp_share * interval, f.hold, 0.0};
        level = dynres_cost_governor_step(g, *now, &s);
    }
    return level;
}

DynresLoadGovernor load_governor(int floor, int ceiling, int start)
{
    DynresLoadGovernor g;
    dynres_load_governor_init(&g, nullptr, floor, ceiling, start);
    return g;
}

DynresCostGovernor cost_governor(int floor, int ceiling, int start, bool descent = false)
{
    DynresCostGovernor g;
    DynresCostTuning t = dynres_cost_governor_defaults();
    if (!descent) t.descent_time = 0.0;
    dynres_cost_governor_init(&g, &t, floor, ceiling, start);
    return g;
}
} // namespace

TEST(DynresGovernor, InitClampsTheBounds)
{
    const struct {
        int floor, ceiling, start;
        int want_floor, want_ceiling, want_level;
    } cases[] = {
        {2, 8, 8, 2, 8, 8},
        {0, 40, 50, 1, 32, 32},
        {6, 4, 1, 4, 4, 4},    // floor above the ceiling
        {1, 0, 3, 1, 1, 1},    // no scaling at all
        {3, 8, 1, 3, 8, 3},    // start below the floor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.floor) + ".." + std::to_string(c.ceiling) + " @" + std::to_string(c.start));
        DynresLoadGovernor lg;
        DynresCostGovernor cg;
        EXPECT_STREQ(dynres_load_governor_init(&lg, nullptr, c.floor, c.ceiling, c.start), "start");
        EXPECT_STREQ(dynres_cost_governor_init(&cg, nullptr, c.floor, c.ceiling, c.start), "start");
        EXPECT_EQ(lg.floor, c.want_floor);
        EXPECT_EQ(lg.ceiling, c.want_ceiling);
        EXPECT_EQ(lg.level, c.want_level);
        EXPECT_EQ(cg.floor, c.want_floor);
        EXPECT_EQ(cg.ceiling, c.want_ceiling);
        EXPECT_EQ(cg.level, c.want_level);
    }
    const DynresLoadGovernor lg = load_governor(1, 4, 4);
    EXPECT_DOUBLE_EQ(lg.scaled_share, 0.6);
    EXPECT_DOUBLE_EQ(lg.previous_load, -1.0);
    EXPECT_DOUBLE_EQ(lg.step_cost, 0.004);
    const DynresCostGovernor cg = cost_governor(1, 4, 4, true);
    EXPECT_DOUBLE_EQ(cg.scaled_share, 0.8);
    EXPECT_EQ(cg.descent_armed, 1);
}

TEST(DynresGovernor, AreaModelPredicts)
{
    const DynresLoadGovernor lg = load_governor(1, 8, 4);  // share 0.6
    const DynresCostGovernor cg = cost_governor(1, 8, 4);  // share 0.8
    const struct {
        double load;
        int a, b;
        double load_share, cost_share;
    } cases[] = {
        {0.95, 4, 3, 0.95 * (9.0 / 16 * 0.6 + 0.4), 0.95 * (9.0 / 16 * 0.8 + 0.2)},
        {0.5, 2, 3, 0.5 * (2.25 * 0.6 + 0.4), 0.5 * (2.25 * 0.8 + 0.2)},
        {0.5, 3, 3, 0.5, 0.5},
        {0.7, 0, 3, 0.7, 0.7},  // a level <= 0 leaves the load
        {0.7, 3, -1, 0.7, 0.7},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(dynres_load_governor_predict(&lg, c.load, c.a, c.b), c.load_share, 1e-12);
        EXPECT_NEAR(dynres_cost_governor_predict(&cg, c.load, c.a, c.b), c.cost_share, 1e-12);
    }
}

TEST(DynresLoadGovernor, StepsDownWhenBusy)
{
    const struct {
        const char* name;
        int floor, ceiling, level;
        LoadFeed feed;
        double seconds;
        int want_level;
        const char* want_reason;
    } cases[] = {
        {"late frames at 0.95: one window", 1, 8, 4, {0.95, 1.2, 0}, 0.5, 3, "busy with late frames"},
        {"on time at 0.95: two windows", 1, 8, 4, {0.95, 1.0, 0}, 1.0, 3, "busy for two windows"},
        {"on time at 0.95: one window is not enough", 1, 8, 4, {0.95, 1.0, 0}, 0.5, 4, "start"},
        {"0.91 on time is not busy", 1, 8, 4, {0.91, 1.0, 0}, 3.0, 4, "start"},
        {"load 0.99 from 8 lands on 6", 1, 8, 8, {0.99, 1.2, 0}, 0.5, 6, "busy with late frames"},
        {"very busy lands on the floor", 2, 8, 8, {3.0, 1.2, 0}, 0.5, 2, "busy with late frames"},
        {"at the floor nothing moves", 4, 8, 4, {0.99, 1.2, 0}, 2.0, 4, "start"},
        {"frame times just under late", 1, 8, 4, {0.91, 1.1, 0}, 3.0, 4, "start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DynresLoadGovernor g = load_governor(c.floor, c.ceiling, c.level);
        double now = 100.0;
        EXPECT_EQ(feed(&g, &now, c.seconds, c.feed), c.want_level);
        EXPECT_STREQ(g.last_reason, c.want_reason);
        EXPECT_EQ(g.downs, c.want_level < c.level ? 1u : 0u);
    }
}

TEST(DynresLoadGovernor, DownStepsAreSpacedUnlessVeryLate)
{
    // A down step at 0.5 s, judged a success at 1.5 s; then busy windows with a few late
    // frames wait until 2 s after the last down step, and windows with many do not.
    const struct {
        int late_every;
        int want_at_2_0, want_at_2_5;
    } cases[] = {
        {11, 6, 5},  // 3 late frames a window
        {0, 5, 5},   // every frame late
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late_every);
        DynresLoadGovernor g = load_governor(1, 8, 8);
        double now = 0.0;
        feed(&g, &now, 0.5, {0.99, 1.2, 0});
        ASSERT_EQ(g.level, 6);
        feed(&g, &now, 1.0, {0.6, 1.0, 0});
        ASSERT_EQ(g.eval.pending, 0);
        ASSERT_EQ(g.undo_level, 0);
        EXPECT_EQ(feed(&g, &now, 0.5, {0.95, 1.2, 0, c.late_every}), c.want_at_2_0);
        EXPECT_EQ(feed(&g, &now, 0.5, {0.95, 1.2, 0, c.late_every}), c.want_at_2_5);
    }
}

TEST(DynresLoadGovernor, FailedDownStepIsUndoneAndBlocksWithDoublingBackoff)
{
    DynresLoadGovernor g = load_governor(1, 8, 4);
    double now = 0.0;
    // Doubling up to 480 s; a failure more than 300 s after the previous one starts over.
    const double blocks[] = {30.0, 60.0, 120.0, 240.0, 480.0, 30.0};
    for (double block : blocks) {
        SCOPED_TRACE(block);
        feed(&g, &now, 0.5, {0.95, 1.2, 0});
        ASSERT_EQ(g.level, 3);
        ASSERT_NEAR(g.eval.predicted, 0.95 * (9.0 / 16 * g.scaled_share + 1 - g.scaled_share), 1e-12);
        feed(&g, &now, 0.5, {0.9, 1.0, 0});  // settling
        feed(&g, &now, 0.5, {0.9, 1.0, 0});  // judging: 0.9 is not low enough
        EXPECT_STREQ(g.last_reason, "down step did not lower the load (not resolution-bound)");
        const double failed_at = now;
        EXPECT_DOUBLE_EQ(dynres_load_governor_down_blocked(&g, now), block);
        EXPECT_EQ(g.level, 3);
        feed(&g, &now, 0.5, {0.5, 1.0, 0});  // the undo waits one second
        EXPECT_EQ(g.level, 3);
        feed(&g, &now, 0.5, {0.5, 1.0, 0});
        EXPECT_EQ(g.level, 4);
        EXPECT_STREQ(g.last_reason, "undo");
        // While blocked, busy windows step nothing.
        feed(&g, &now, 1.0, {0.99, 1.2, 0});
        EXPECT_EQ(g.level, 4);
        now = failed_at + block;
    }
    EXPECT_EQ(g.undos, 6u);
}

TEST(DynresLoadGovernor, StepsUpAfterSustainedHeadroom)
{
    const struct {
        const char* name;
        LoadFeed feed;
        int ceiling;
        int want_level;
    } cases[] = {
        {"low load: up after 3 s of headroom", {0.3, 1.0, 0}, 4, 3},
        {"predicted too high at the next level", {0.6, 1.0, 0}, 4, 2},
        {"late frames clear the headroom", {0.3, 1.2, 0}, 4, 2},
        {"at the ceiling", {0.3, 1.0, 0}, 2, 2},
        {"quiet frames are ignored", {0.3, 1.0, 1}, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DynresLoadGovernor g = load_governor(1, c.ceiling, 2);
        double now = 0.0;
        // Six windows of headroom make it ready; the next frame with slack steps.
        EXPECT_EQ(feed(&g, &now, 3.0, c.feed), 2);
        EXPECT_EQ(feed(&g, &now, k_period, c.feed), c.want_level);
        EXPECT_EQ(g.ups, c.want_level > 2 ? 1u : 0u);
    }
    // Once up, the next up step waits for the up spacing and fresh headroom: 3 s more.
    DynresLoadGovernor g = load_governor(1, 4, 2);
    double now = 0.0;
    feed(&g, &now, 3.0 + k_period, {0.2, 1.0, 0});
    ASSERT_EQ(g.level, 3);
    EXPECT_STREQ(g.last_reason, "headroom");
    feed(&g, &now, 3.0, {0.2, 1.0, 0});
    EXPECT_EQ(g.level, 3);
    feed(&g, &now, 1.0, {0.2, 1.0, 0});
    EXPECT_EQ(g.level, 4);
    // A frame without slack for a level change does not step.
    DynresLoadGovernor tight = load_governor(1, 4, 2);
    now = 0.0;
    feed(&tight, &now, 3.0, {0.3, 1.0, 0});
    dynres_load_governor_note_step_cost(&tight, 1.0);
    EXPECT_EQ(feed(&tight, &now, 1.0, {0.3, 1.0, 0}), 2);
}

TEST(DynresLoadGovernor, RelapseBlocksUpStepsWithDoublingBackoff)
{
    DynresLoadGovernor g = load_governor(1, 4, 3);
    double now = 0.0;
    const double blocks[] = {10.0, 20.0, 40.0, 80.0, 160.0, 160.0};
    for (double block : blocks) {
        SCOPED_TRACE(block);
        feed(&g, &now, 6.0, {0.2, 1.0, 0});  // headroom up to 4
        ASSERT_EQ(g.level, 4);
        feed(&g, &now, 1.0, {0.95, 1.2, 0});  // settle, then judge and step down at once
        ASSERT_EQ(g.level, 3);
        EXPECT_DOUBLE_EQ(dynres_load_governor_up_blocked(&g, 4, g.last_down_time), block);
        feed(&g, &now, 1.0, {0.6, 1.0, 0});  // settle and judge the down step (success)
        now += block;
    }
    EXPECT_EQ(g.relapses, 6u);
    // 60 s at the level since the up step forgets the back-off: the next relapse blocks 10 s.
    feed(&g, &now, 6.0, {0.2, 1.0, 0});
    ASSERT_EQ(g.level, 4);
    feed(&g, &now, 60.0, {0.5, 1.0, 0});
    feed(&g, &now, 1.0, {0.95, 1.2, 0});
    ASSERT_EQ(g.level, 3);
    EXPECT_EQ(g.relapses, 6u);  // not a relapse: the up step was long ago
    EXPECT_DOUBLE_EQ(dynres_load_governor_up_blocked(&g, 4, now), 0.0);
    EXPECT_DOUBLE_EQ(g.blocks.up_backoff[4], 10.0);
    EXPECT_DOUBLE_EQ(dynres_load_governor_up_blocked(&g, 33, now), 0.0);
}

TEST(DynresLoadGovernor, HoldsGapsAndQuietFrames)
{
    // A hold stops judging; busy windows during it step nothing, and the first full window
    // after it does.
    DynresLoadGovernor g = load_governor(1, 8, 4);
    double now = 0.0;
    dynres_load_governor_hold(&g, now, 5.0);
    dynres_load_governor_hold(&g, now, 2.0);  // never shortens
    EXPECT_DOUBLE_EQ(dynres_load_governor_hold_left(&g, now), 5.0);
    EXPECT_EQ(feed(&g, &now, 5.0, {0.99, 1.2, 0}), 4);
    EXPECT_EQ(g.windows, 0u);
    EXPECT_EQ(feed(&g, &now, 0.5, {0.99, 1.2, 0}), 3);
    EXPECT_DOUBLE_EQ(dynres_load_governor_hold_left(&g, now), 0.0);

    // A frame over four periods is a gap: one second of hold; the dropped window counts as
    // held only when it had frames.
    const struct {
        int frames_before;
        uint64_t want_held;
    } gaps[] = {{0, 0}, {5, 1}};
    for (const auto& c : gaps) {
        DynresLoadGovernor h = load_governor(1, 8, 4);
        now = 0.0;
        feed(&h, &now, c.frames_before * k_period, {0.5, 1.0, 0});
        now += 5 * k_period;
        const DynresLoadSample gap{k_period, 5 * k_period, 0.5 * k_period, 0};
        dynres_load_governor_step(&h, now, &gap);
        EXPECT_STREQ(h.last_reason, "gap");
        EXPECT_STREQ(dynres_load_governor_decision(&h, now), "gap");
        EXPECT_STREQ(dynres_load_governor_decision(&h, now + 1.0), "");
        EXPECT_EQ(h.held_windows, c.want_held);
        EXPECT_DOUBLE_EQ(dynres_load_governor_hold_left(&h, now), 1.0);
    }

    // Quiet frames never fill a window; period 0 changes and counts nothing.
    DynresLoadGovernor q = load_governor(1, 8, 4);
    now = 0.0;
    EXPECT_EQ(feed(&q, &now, 4.0, {0.99, 1.2, 1}), 4);
    EXPECT_EQ(q.windows, 0u);
    const DynresLoadSample zero{0.0, 1.0, 1.0, 0};
    for (int i = 0; i < 100; ++i) EXPECT_EQ(dynres_load_governor_step(&q, now, &zero), 4);
    EXPECT_EQ(dynres_load_governor_step(&q, now, nullptr), 4);
    EXPECT_EQ(q.win_frames, 0);
    EXPECT_EQ(q.windows, 0u);
}

TEST(DynresLoadGovernor, ForcedLevelAndInertBounds)
{
    const struct {
        int force;
        int want_level, want_forced;
        const char* want_reason;
    } cases[] = {
        {3, 3, 3, "forced"},
        {99, 8, 8, "forced"},
        {1, 2, 2, "forced"},  // clamped to the floor
        {0, 6, 0, "force released"},
        {-4, 6, 0, "force released"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force);
        DynresLoadGovernor g = load_governor(2, 8, 6);
        double now = 0.0;
        EXPECT_EQ(dynres_load_governor_force(&g, c.force), c.want_level);
        EXPECT_EQ(g.forced, c.want_forced);
        EXPECT_STREQ(g.last_reason, c.want_reason);
        if (c.want_forced) {
            EXPECT_EQ(feed(&g, &now, 3.0, {0.99, 1.2, 0}), c.want_level);
            EXPECT_EQ(g.windows, 0u);
        }
    }
    // Floor = ceiling: windows are counted, no step is ever taken.
    DynresLoadGovernor g = load_governor(3, 3, 3);
    double now = 0.0;
    feed(&g, &now, 3.0, {0.99, 1.2, 0});
    feed(&g, &now, 6.0, {0.1, 1.0, 0});
    EXPECT_EQ(g.level, 3);
    EXPECT_EQ(g.windows, 18u);
    EXPECT_EQ(g.downs + g.ups, 0u);
}

TEST(DynresLoadGovernor, StepCostAverage)
{
    DynresLoadGovernor g = load_governor(1, 8, 4);
    const struct {
        double sample, want;
    } cases[] = {{0.014, 0.007}, {0.0, 0.007}, {-1.0, 0.007}, {0.007, 0.007}, {0.017, 0.010}};
    for (const auto& c : cases) {
        dynres_load_governor_note_step_cost(&g, c.sample);
        EXPECT_NEAR(g.step_cost, c.want, 1e-12);
    }
}

TEST(DynresCostGovernor, StepsDownOverBudget)
{
    const struct {
        const char* name;
        CostFeed feed;
        double seconds;
        int want_level;
        const char* want_reason;
    } cases[] = {
        {"one window at 0.9 is not enough", {0.9, 0.0, 1.0, 1, 0}, 0.25, 4, "start"},
        {"two windows at 0.9", {0.9, 0.0, 1.0, 1, 0}, 0.5, 3, "render cost over budget"},
        {"one window at 1.0", {1.0, 0.0, 1.0, 1, 0}, 0.25, 3, "render cost over the interval"},
        {"ring full", {0.5, 0.06, 1.0, 1, 0}, 0.25, 3, "queue full (render thread behind)"},
        {"0.84 is under budget", {0.84, 0.0, 1.0, 1, 0}, 2.0, 4, "start"},
        {"guest-bound: no step", {0.95, 0.0, 1.1, 1, 0}, 1.0, 4, "guest-bound (no step)"},
        {"thin windows decide nothing", {1.2, 0.0, 1.0, -1, 0}, 2.0, 4, "start"},
        {"quiet frames are ignored", {1.2, 0.0, 1.0, 1, 1}, 2.0, 4, "start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DynresCostGovernor g = cost_governor(1, 8, 4);
        double now = 0.0;
        EXPECT_EQ(feed(&g, &now, c.seconds, c.feed), c.want_level);
        EXPECT_STREQ(g.last_reason, c.want_reason);
    }
    DynresCostGovernor thin = cost_governor(1, 8, 4);
    double now = 0.0;
    feed(&thin, &now, 1.0, {1.2, 0.0, 1.0, -1, 0});
    EXPECT_EQ(thin.thin_windows, 4u);
    EXPECT_EQ(thin.windows, 4u);
    DynresCostGovernor over = cost_governor(4, 8, 4);
    now = 0.0;
    feed(&over, &now, 0.25, {0.9, 0.0, 1.0, 1, 0});
    EXPECT_TRUE(dynres_cost_governor_over_budget(&over));
    feed(&over, &now, 0.25, {0.9, 0.0, 1.0, 1, 0});
    EXPECT_STREQ(over.last_reason, "over budget at the floor");
    feed(&over, &now, 0.25, {0.5, 0.0, 1.0, 1, 0});
    EXPECT_FALSE(dynres_cost_governor_over_budget(&over));
}

TEST(DynresCostGovernor, FastDescentLandsByArea)
{
    const struct {
        const char* name;
        bool armed;
        double load;
        int want_level;
        uint64_t want_fast;
    } cases[] = {
        {"armed, load 1.2 from 8", true, 1.2, 6, 1},
        {"not armed", false, 1.2, 7, 0},
        {"armed, load 1.0 from 8: one level is enough", true, 0.95, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DynresCostGovernor g = cost_governor(1, 8, 8, c.armed);
        double now = 0.0;
        EXPECT_EQ(feed(&g, &now, c.load >= 1.0 ? 0.25 : 0.5, {c.load, 0.0, 1.0, 1, 0}), c.want_level);
        EXPECT_EQ(g.fast_downs, c.want_fast);
        if (c.want_fast) {
            EXPECT_STREQ(g.last_reason, "fast descent (predicted from area)");
        }
    }
    const DynresCostGovernor g = cost_governor(2, 8, 8, true);
    EXPECT_EQ(dynres_cost_governor_descent_target(&g, 1.2, 8), 6);
    EXPECT_EQ(dynres_cost_governor_descent_target(&g, 40.0, 8), 2);
    // Armed fast descent expires descent_time after its first window.
    DynresCostGovernor e = cost_governor(1, 8, 8, true);
    double now = 0.0;
    feed(&e, &now, 6.5, {0.5, 0.0, 1.0, 1, 0});
    EXPECT_EQ(e.descent_armed, 0);
    dynres_cost_governor_arm_descent(&e);
    EXPECT_EQ(e.descent_armed, 1);
    EXPECT_EQ(feed(&e, &now, 0.25, {1.2, 0.0, 1.0, 1, 0}), 6);
}

TEST(DynresCostGovernor, TwoFailedDownStepsAreUndoneAndBlocked)
{
    DynresCostGovernor g = cost_governor(1, 8, 6);
    double now = 0.0;
    feed(&g, &now, 0.25, {1.0, 0.0, 1.0, 1, 0});
    ASSERT_EQ(g.level, 5);
    feed(&g, &now, 0.5, {1.0, 0.0, 1.0, 1, 0});  // settle; judge: no effect (one strike), still over
    EXPECT_EQ(g.strike, 1);
    EXPECT_EQ(g.level, 4);  // the same window steps again
    feed(&g, &now, 0.5, {1.0, 0.0, 1.0, 1, 0});  // second strike
    EXPECT_EQ(g.level, 6);
    EXPECT_EQ(g.undos, 1u);
    EXPECT_STREQ(g.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_DOUBLE_EQ(dynres_cost_governor_down_blocked(&g, now), 20.0);
    feed(&g, &now, 5.0, {1.0, 0.0, 1.0, 1, 0});
    EXPECT_EQ(g.level, 6);

    // A step that emptied a full ring succeeded whatever the load did.
    DynresCostGovernor q = cost_governor(1, 8, 6);
    now = 0.0;
    feed(&q, &now, 0.25, {0.5, 0.06, 1.0, 1, 0});
    ASSERT_EQ(q.level, 5);
    feed(&q, &now, 0.5, {0.5, 0.0, 1.0, 1, 0});
    EXPECT_EQ(q.strike, 0);
    EXPECT_EQ(q.level, 5);
}

TEST(DynresCostGovernor, StepsUpAfterHeadroomAndHolds)
{
    const struct {
        const char* name;
        CostFeed feed;
        int want_level;
    } cases[] = {
        {"low cost: up after 3 s", {0.3, 0.0, 1.0, 1, 0}, 3},
        {"predicted too high", {0.45, 0.0, 1.0, 1, 0}, 2},
        {"ring not idle", {0.3, 0.02, 1.0, 1, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DynresCostGovernor g = cost_governor(1, 4, 2);
        double now = 0.0;
        EXPECT_EQ(feed(&g, &now, 3.0 - k_period, c.feed), 2);
        EXPECT_EQ(feed(&g, &now, k_period, c.feed), c.want_level);
    }
    // A hold drops the window and judges nothing until it ends; a gap holds one second.
    DynresCostGovernor g = cost_governor(1, 8, 4);
    double now = 0.0;
    dynres_cost_governor_hold(&g, now, 0.5);
    EXPECT_EQ(feed(&g, &now, 0.5, {1.2, 0.0, 1.0, 1, 0}), 4);
    EXPECT_EQ(g.windows, 0u);
    EXPECT_EQ(feed(&g, &now, 0.25, {1.2, 0.0, 1.0, 1, 0}), 3);
    now += 5 * k_period;
    const DynresCostSample gap{k_period, 5 * k_period, 1, k_period, 0.0, 0, 0.0};
    dynres_cost_governor_step(&g, now, &gap);
    EXPECT_STREQ(dynres_cost_governor_decision(&g, now), "gap");
    EXPECT_DOUBLE_EQ(dynres_cost_governor_hold_left(&g, now), 1.0);
    // Back-pressure does not count toward the gap.
    const DynresCostSample blocked{k_period, 5 * k_period, 1, k_period, 4 * k_period, 0, 0.0};
    DynresCostGovernor b = cost_governor(1, 8, 4);
    dynres_cost_governor_step(&b, 1.0, &blocked);
    EXPECT_EQ(b.win_guest_frames, 1);
    // Forced: steps return the forced level.
    EXPECT_EQ(dynres_cost_governor_force(&b, 2), 2);
    now = 1.0;
    EXPECT_EQ(feed(&b, &now, 1.0, {0.1, 0.0, 1.0, 1, 0}), 2);
    EXPECT_EQ(dynres_cost_governor_force(&b, 0), 2);
    EXPECT_EQ(b.forced, 0);
}
