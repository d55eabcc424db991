// The frame limiter against a simulated clock, the present schedule and the guest-frame
// phase.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/frame_pacing.h"

namespace {

// A simulated performance counter at 1 MHz: sleeps advance it by exactly their length,
// every read of the counter advances it by one tick (a spinning loop makes progress).
struct SimClock {
    uint64_t now = 0;
    uint64_t frequency = 1000000;
    std::vector<uint32_t> sleeps;
    uint64_t reads = 0;
};
SimClock* g_sim = nullptr;

const PacerClock k_sim_clock = {
    []() {
        ++g_sim->reads;
        return g_sim->now++;
    },
    []() { return g_sim->frequency; },
    [](uint32_t ms) {
        g_sim->sleeps.push_back(ms);
        g_sim->now += uint64_t(ms) * g_sim->frequency / 1000;
    },
};

class PacerTest : public ::testing::Test {
protected:
    SimClock sim;
    void SetUp() override
    {
        g_sim = &sim;
        pacer_set_clock(&k_sim_clock);
    }
    void TearDown() override
    {
        pacer_set_clock(nullptr);
        g_sim = nullptr;
    }
};

constexpr double k_period_ms = 10.0;        // 10000 ticks at 1 MHz
constexpr uint64_t k_period_ticks = 10000;

}  // namespace

TEST_F(PacerTest, FirstCallReturnsAtOnceAndSetsTheDeadlineOnePeriodAhead)
{
    sim.now = 5000;
    PacerDeadline d = {0};
    EXPECT_EQ(pacer_wait_deadline(&d, k_period_ms), 0u);
    EXPECT_EQ(d.tick, 5000 + k_period_ticks);
    EXPECT_TRUE(sim.sleeps.empty());
}

TEST_F(PacerTest, LateCallersCatchUpOrResynchronise)
{
    const struct {
        uint64_t periods_late;
        uint64_t expect_deadline_from_missed;  // 0: a fresh cadence from now
    } cases[] = {
        {0, k_period_ticks},   // exactly on the deadline: no wait, next one a period later
        {1, k_period_ticks},
        {11, k_period_ticks},  // still catching up: frames run back to back
        {12, 0},               // twelve periods late: resynchronise
        {40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.periods_late);
        const uint64_t missed = 100000;
        PacerDeadline d = {missed};
        sim.now = missed + c.periods_late * k_period_ticks;
        const uint64_t now = sim.now;
        EXPECT_EQ(pacer_wait_deadline(&d, k_period_ms), 0u);
        const uint64_t expected = c.expect_deadline_from_missed ? missed + c.expect_deadline_from_missed : now + k_period_ticks;
        EXPECT_EQ(d.tick, expected);
        EXPECT_TRUE(sim.sleeps.empty());
    }
}

TEST_F(PacerTest, SleepsWholeMillisecondsButNeverTheLastThenSpinsToTheTick)
{
    const struct {
        uint64_t left_ticks;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {1500, {}},      // 1.5 ms: spin only
        {1999, {}},
        {2000, {1}},     // 2 ms: sleep 1, then 1 ms left -> spin
        {5900, {4}},     // 5.9 ms: sleep 4, re-evaluate (1.9 ms left) -> spin
        {9000, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left_ticks);
        sim.sleeps.clear();
        const uint64_t due = 200000;
        PacerDeadline d = {due};
        sim.now = due - c.left_ticks;
        pacer_wait_deadline(&d, k_period_ms);
        EXPECT_EQ(sim.sleeps, c.sleeps);
        EXPECT_GE(sim.now, due);
        EXPECT_LE(sim.now, due + 2);  // ends on the tick (one read past it at most)
        EXPECT_EQ(d.tick, due + k_period_ticks);
    }
}

TEST_F(PacerTest, NoSingleSleepIsLongerThanOnePeriod)
{
    const uint64_t due = 1000000;
    PacerDeadline d = {due};
    sim.now = due - 35000;  // 35 ms early with a 10 ms period
    pacer_wait_deadline(&d, k_period_ms);
    ASSERT_FALSE(sim.sleeps.empty());
    for (uint32_t ms : sim.sleeps) EXPECT_LE(ms, 9u);
    EXPECT_GE(sim.now, due);
}

TEST_F(PacerTest, ZeroFrequencyStillSpinsAndAdvances)
{
    sim.frequency = 0;
    PacerDeadline d = {500};
    sim.now = 100;
    pacer_wait_deadline(&d, k_period_ms);
    EXPECT_TRUE(sim.sleeps.empty());
    EXPECT_GE(sim.now, 500u);
    EXPECT_EQ(d.tick, 500u);  // a zero-tick period
}

TEST_F(PacerTest, KeepsTheCadenceOverManyFrames)
{
    // A frame of guest work shorter than the period: every frame ends on its deadline.
    PacerDeadline d = {0};
    pacer_wait_deadline(&d, 1000.0 / 59.94);
    const uint64_t first = d.tick;
    for (int i = 0; i < 600; ++i) {
        sim.now += 3000;  // 3 ms of work
        pacer_wait_deadline(&d, 1000.0 / 59.94);
    }
    const uint64_t period = uint64_t(1000.0 / 59.94 / 1000.0 * 1e6);
    EXPECT_EQ(d.tick, first + 600 * period);
    EXPECT_GE(sim.now, first + 599 * period);
}

TEST(PacerSleep, MillisecondsBeforeTheSpin)
{
    const struct {
        uint64_t now, deadline, frequency, cap;
        uint32_t ms;
    } cases[] = {
        {0, 2000, 1000000, 1000000, 1},    // 2.0 ms
        {0, 1990, 1000000, 1000000, 0},    // 1.99 ms
        {5, 5, 1000000, 1000000, 0},       // on the deadline
        {9, 5, 1000000, 1000000, 0},       // past it
        {0, 100000, 0, 1000000, 0},        // no frequency
        {0, 100000, 1000000, 10000, 9},    // capped at 10 ms
        {0, 100000, 1000000, 1000000, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pacer_sleep_ms_until(c.now, c.deadline, c.frequency, c.cap), c.ms)
            << c.now << " " << c.deadline << " " << c.frequency << " " << c.cap;
}

TEST(PresentSchedule, StartRejectsRatesItCannotSchedule)
{
    const struct {
        double frequency, guest, present;
        int ok;
    } cases[] = {
        {1e9, 59.94, 144.0, 1},
        {1e9, 59.94, 59.94, 1},
        {1e9, 60.0, 59.94, 0},          // guest above present
        {1e9, 0.5, 60.0, 0},            // guest below 1
        {1e9, 59.94, 1001.0, 0},
        {0.0, 59.94, 144.0, 0},
        {1e9, NAN, 144.0, 0},
        {1e9, 59.94, INFINITY, 0},
        {100.0, 59.94, 144.0, 0},       // under one tick per present
    };
    for (const auto& c : cases) {
        PresentSchedule s = {1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(pacer_schedule_start(&s, 1000.0, c.frequency, c.guest, c.present, 0.0, 1.0), c.ok)
            << c.guest << " " << c.present;
        if (!c.ok) {
            EXPECT_EQ(s.present_period, 0.0);
        }
    }
    EXPECT_EQ(pacer_schedule_start(nullptr, 0, 1e9, 60, 120, 0, 1), 0);
}

TEST(PresentSchedule, ContinuesWithoutDriftAndRestartsWhenLate)
{
    PresentSchedule s{};
    const double f = 1200.0;  // 20 ticks per guest frame at 60 Hz, 10 per present at 120 Hz
    ASSERT_EQ(pacer_schedule_begin(&s, 100.0, f, 60.0, 120.0), 1);
    EXPECT_EQ(s.frame_start, 100.0);
    EXPECT_EQ(s.frame_end, 120.0);
    EXPECT_EQ(s.next_present, 110.0);
    // The next frame begins a little after the old one ended: it continues from frame_end.
    ASSERT_EQ(pacer_schedule_begin(&s, 122.0, f, 60.0, 120.0), 1);
    EXPECT_EQ(s.frame_start, 120.0);
    EXPECT_EQ(s.frame_end, 140.0);
    EXPECT_EQ(pacer_schedule_end(&s), 140u);
    // More than four guest frames after the end: restart at now.
    ASSERT_EQ(pacer_schedule_begin(&s, 140.0 + 4 * 20.0 + 1.0, f, 60.0, 120.0), 1);
    EXPECT_EQ(s.frame_start, 221.0);
    EXPECT_EQ(s.next_present, 231.0);
}

TEST(PresentSchedule, NextGivesTicksAndBlendsThenRunsOut)
{
    PresentSchedule s{};
    ASSERT_EQ(pacer_schedule_start(&s, 0.0, 1200.0, 60.0, 240.0, 0.25, 0.75), 1);  // 4 presents of 5 ticks
    uint64_t tick = 0;
    double blend = 0;
    const struct {
        uint64_t tick;
        double blend;
    } expect[] = {{5, 0.375}, {10, 0.5}, {15, 0.625}, {20, 0.75}};
    for (const auto& e : expect) {
        ASSERT_EQ(pacer_schedule_next(&s, 0.0, &tick, &blend), 1);
        EXPECT_EQ(tick, e.tick);
        EXPECT_DOUBLE_EQ(blend, e.blend);
    }
    EXPECT_EQ(pacer_schedule_next(&s, 0.0, &tick, &blend), 0);  // spent
    PresentSchedule idle{};
    EXPECT_EQ(pacer_schedule_next(&idle, 0.0, &tick, &blend), 0);
    EXPECT_EQ(pacer_schedule_end(&idle), 0u);
    EXPECT_EQ(pacer_schedule_end(nullptr), 0u);
}

TEST(PresentSchedule, BlendArgumentsAreClampedAndOrdered)
{
    PresentSchedule s{};
    ASSERT_EQ(pacer_schedule_start(&s, 0.0, 1200.0, 60.0, 120.0, 0.8, 0.2), 1);
    EXPECT_EQ(s.blend_from, 0.8);
    EXPECT_EQ(s.blend_to, 0.8);
    pacer_schedule_reset(&s);
    ASSERT_EQ(pacer_schedule_start(&s, 0.0, 1200.0, 60.0, 120.0, NAN, 3.0), 1);
    EXPECT_EQ(s.blend_from, 0.0);
    EXPECT_EQ(s.blend_to, 1.0);
    pacer_schedule_reset(nullptr);  // ignored
}

TEST(PresentSchedule, DueSkipsMissedSlots)
{
    PresentSchedule s{};
    ASSERT_EQ(pacer_schedule_begin(&s, 0.0, 1200.0, 60.0, 240.0), 1);  // presents every 5 ticks from 5
    uint64_t tick = 0;
    EXPECT_EQ(pacer_schedule_due(&s, 4.0, 100.0, &tick), 0);
    EXPECT_EQ(pacer_schedule_due(&s, 5.0, 100.0, &tick), 1);
    EXPECT_EQ(tick, 5u);
    // Far past several slots: the last slot not after now.
    EXPECT_EQ(pacer_schedule_due(&s, 17.0, 100.0, &tick), 1);
    EXPECT_EQ(tick, 15u);
    // A limit before the slot: not due.
    pacer_schedule_advance(&s);
    EXPECT_EQ(pacer_schedule_due(&s, 21.0, 19.0, &tick), 0);
}

TEST(GuestFramePhase, BlendPairsFollowTheHostFramesPerGuestFrame)
{
    GuestFramePhase p;
    pacer_phase_reset(&p);
    double from = -1, to = -1;
    // Three host frames per guest frame, twice: the second guest frame knows the cadence.
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 3; ++h) pacer_phase_step(&p, h == 0, &from, &to);
    pacer_phase_step(&p, 1, &from, &to);
    EXPECT_EQ(p.frames_per_guest, 3u);
    EXPECT_DOUBLE_EQ(from, 0.0);
    EXPECT_DOUBLE_EQ(to, 1.0 / 3);
    pacer_phase_step(&p, 0, &from, &to);
    EXPECT_DOUBLE_EQ(from, 1.0 / 3);
    EXPECT_DOUBLE_EQ(to, 2.0 / 3);
    EXPECT_EQ(pacer_phase_step(&p, 0, &from, &to), 2u);
    EXPECT_DOUBLE_EQ(from, 2.0 / 3);
    EXPECT_DOUBLE_EQ(to, 1.0);
    // Six host frames per guest frame cap at four; later pairs clamp to (1, 1).
    for (int h = 1; h < 6; ++h) pacer_phase_step(&p, 0, &from, &to);
    pacer_phase_step(&p, 1, &from, &to);
    EXPECT_EQ(p.frames_per_guest, 4u);
    for (int h = 1; h < 5; ++h) pacer_phase_step(&p, 0, &from, &to);
    EXPECT_DOUBLE_EQ(from, 1.0);
    EXPECT_DOUBLE_EQ(to, 1.0);
    // A null phase.
    EXPECT_EQ(pacer_phase_step(nullptr, 1, &from, &to), 0u);
    EXPECT_EQ(from, 0.0);
    EXPECT_EQ(to, 1.0);
}

TEST(GuestFramePhase, CountSaturatesAndChangeTest)
{
    GuestFramePhase p = {65534, 1, 1};
    double from, to;
    EXPECT_EQ(pacer_phase_step(&p, 0, &from, &to), 65534u);
    EXPECT_EQ(p.count, 65535u);
    pacer_phase_step(&p, 0, &from, &to);
    EXPECT_EQ(p.count, 65535u);
    GuestFramePhase q = {0, 1, 0xFFFFFFFFu};
    pacer_phase_step(&q, 1, &from, &to);
    EXPECT_EQ(q.guest_frames_seen, 0xFFFFFFFFu);
    EXPECT_EQ(pacer_phase_changed(0, 0, 0, 1, 2, 1, 2), 0);
    EXPECT_EQ(pacer_phase_changed(0, 1, 0, 1, 2, 1, 2), 1);
    EXPECT_EQ(pacer_phase_changed(0, 0, 0, 1, 2, 3, 2), 1);
    EXPECT_EQ(pacer_phase_changed(0, 0, 0, 1, 2, 1, 3), 1);
}
