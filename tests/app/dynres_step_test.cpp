// The dynamic-resolution step of the VBlank callback, headless: a fake OpenGL backend, clock,
// counters and render thread stand behind the step's links. Set-up, the holds and their order,
// the level application, the CSV trace and the render-thread governor.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/dynres_step.h"
#include "app/frame_hooks.h"
#include "app/frame_pump.h"
#include "app/host_hooks.h"
#include "present/dynres.h"
#include "present/dynres_governor.h"
#include "present/framegen.h"
#include "render_gl/render_gl.h"
#include "tests/support/temp_env.h"

namespace {
// The clock is chosen so the times come out exact: 1000 ticks at 64000 a second is 1/64 s, which a
// double holds without rounding. That is what lets the tests compare holds such as 5.0 or 1.0 with
// EXPECT_DOUBLE_EQ.
constexpr uint64_t k_freq = 64000;        // ticks per second
constexpr uint64_t k_frame_ticks = 1000;  // one 15.625 ms frame
constexpr double k_period_ms = 15.625;

// Everything the links read or record. A test sets the inputs here, runs frames and then looks at
// level, set_levels, notices and the call counts. Assigning a fresh Fake{} puts back the defaults:
// level 8 of 8, a 1280x960 window, boot finished and no render thread.
struct Fake {
    bool opengl = true;
    int max = 8;
    uint64_t tick = 1000000;
    uint64_t counters[6] = {};
    uint64_t timing[6] = {};
    uint64_t gpu[3] = {};
    uint64_t producer_wait_ns = 0;
    bool render_thread = false;
    int mode_calls = 0;
    int level = 8;
    bool set_ok = true;
    uint64_t set_ticks = 0;  // the clock advance of one level change
    std::vector<int> set_levels;
    std::vector<std::pair<int, double>> notices;
    bool boot = true, accel = false, no_display = false, overlay = false, resim = false;
    int win_w = 1280, win_h = 960;
    uint64_t pacer_wait = 0;
    int calls = 0;  // links called
};
Fake g_fake;

// Each link bumps calls before it answers, so a test can prove that a step touched none of them,
// or exactly one.
bool f_opengl() { return ++g_fake.calls, g_fake.opengl; }
int f_max() { return ++g_fake.calls, g_fake.max; }
uint64_t f_counter() { return ++g_fake.calls, g_fake.tick; }
uint64_t f_freq() { return ++g_fake.calls, k_freq; }
void f_counters(uint64_t out[6])
{
    ++g_fake.calls;
    for (int i = 0; i < 6; ++i) out[i] = g_fake.counters[i];
}
void f_timing(uint64_t out[6])
{
    ++g_fake.calls;
    for (int i = 0; i < 6; ++i) out[i] = g_fake.timing[i];
}
void f_gpu(uint64_t* ns, uint64_t* frames, uint64_t* dropped)
{
    ++g_fake.calls;
    *ns = g_fake.gpu[0];
    *frames = g_fake.gpu[1];
    *dropped = g_fake.gpu[2];
}
void f_rt_stats(RenderThreadStats* out)
{
    ++g_fake.calls;
    *out = RenderThreadStats{};
    out->backpressure_ns = g_fake.producer_wait_ns;
    out->running = g_fake.render_thread ? 1 : 0;
}
bool f_rt_on() { return ++g_fake.calls, g_fake.render_thread; }
void f_rt_mode(int) { ++g_fake.calls, ++g_fake.mode_calls; }
void f_status(DynresStatus* out)
{
    ++g_fake.calls;
    *out = DynresStatus{};
    out->level = g_fake.level;
    out->ceiling = g_fake.max;
}
// A request is recorded and charged to the clock before it is judged, so a refused one still shows
// up in set_levels. The result is false both for a refusal and for the level already in place;
// level moves only when true is returned.
bool f_set_level(int level)
{
    ++g_fake.calls;
    g_fake.set_levels.push_back(level);
    // Moving the clock inside the call is how the step sees a level change take time: 640 ticks
    // read as 10 ms.
    g_fake.tick += g_fake.set_ticks;
    if (!g_fake.set_ok || level == g_fake.level) return false;
    g_fake.level = level;
    return true;
}
void f_notice(int kind, double seconds) { ++g_fake.calls, g_fake.notices.push_back({kind, seconds}); }
bool f_boot() { return ++g_fake.calls, g_fake.boot; }
bool f_accel() { return ++g_fake.calls, g_fake.accel; }
bool f_no_display() { return ++g_fake.calls, g_fake.no_display; }
bool f_overlay() { return ++g_fake.calls, g_fake.overlay; }
bool f_resim() { return ++g_fake.calls, g_fake.resim; }
void f_window(int* w, int* h)
{
    ++g_fake.calls;
    *w = g_fake.win_w;
    *h = g_fake.win_h;
}
uint64_t f_pacer_wait() { return ++g_fake.calls, g_fake.pacer_wait; }
double f_period() { return ++g_fake.calls, k_period_ms; }

// The initialisers are positional, so their order has to follow the members of DynresStepLinks.
// Several links share a signature, and swapping two of those would still compile.
const DynresStepLinks k_fake_links = {f_opengl, f_max,    f_counter,  f_freq,   f_counters,   f_timing,
                                      f_gpu,    f_rt_stats, f_rt_on,  f_rt_mode, f_status,    f_set_level,
                                      f_notice, f_boot,   f_accel,    f_no_display, f_overlay, f_resim,
                                      f_window, f_pacer_wait, f_period};

// One guest frame: the emulation thread is busy for busy_share of it and waits on the pacer
// for the rest (late_share more when the frame runs late).
void frame(double busy_share = 0.5, double late_share = 0.0)
{
    // For frame(0.99, 0.5) busy is 990 ticks and total 1500, so the clock moves 23.4375 ms and the
    // pacer wait grows by 510. The time left as busy is 990 ticks, a load of 0.99 of one period.
    const uint64_t busy = uint64_t(busy_share * k_frame_ticks);
    const uint64_t total = k_frame_ticks + uint64_t(late_share * k_frame_ticks);
    g_fake.tick += total;
    // Both values are unsigned. When busy exceeds the whole frame the wait is 0, where a plain
    // subtraction would wrap to a huge number.
    g_fake.pacer_wait += total > busy ? total - busy : 0;
    // The step runs after the clock and the pacer wait have moved, so it judges the frame that has
    // just ended.
    host_dynres_step();
}

// Reads the fake clock directly and not through f_counter, so asking for the time does not disturb
// the call count.
double seconds_now() { return double(g_fake.tick) / double(k_freq); }

DynresSetupInputs inputs(const char* trace = nullptr)
{
    // 480 of 240 lines: floor 2; the fake renderer allocates 8.
    return DynresSetupInputs{true, 480, 240, 1080, 0, trace};
}

class DynresStep : public ::testing::Test {
protected:
    // Some tests also call SetUp and TearDown themselves, once per table row, to start each row
    // with new governors. Both therefore run again around the calls gtest makes and have to stand
    // being repeated.
    void SetUp() override
    {
        g_fake = Fake{};
        host_dynres_set_links(&k_fake_links);
        host_dynres_reset();
    }
    // The reset comes first, while the fake links are still in place; only then are they taken
    // out.
    void TearDown() override
    {
        host_dynres_reset();
        host_dynres_set_links(nullptr);
    }
    // Set up, the first (priming) frame and the game entry frame: the entry hold then runs.
    void start(const char* trace = nullptr)
    {
        // The range line that set-up prints is captured and dropped here;
        // SetUpPrintsTheRangeAndForces checks its text.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(host_dynres_setup_with(inputs(trace)));
        testing::internal::GetCapturedStdout();
        // Only the priming frame runs here. The caller's next frame() is the game entry frame,
        // which leaves room to post a hold or change an input before it.
        frame();
    }
    // Asks whichever governor is in charge, at the fake clock's present time. Read straight after
    // the frame that set a hold, it gives the full length, because the clock has not moved since.
    double hold_left() const
    {
        return host_dynres_cost_in_charge() ? dynres_cost_governor_hold_left(host_dynres_cost_governor(), seconds_now())
                                            : dynres_load_governor_hold_left(host_dynres_load_governor(), seconds_now());
    }
};

// The line ends are dropped, and a newline at the end of the text adds no empty last entry, so the
// size is the number of lines written.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
} // namespace

// The floor is the target divided by the guest lines, rounded up and kept within 1..max: 721 of
// 240 needs level 4, 1080 of 240 is 4.5 and needs 5, and 4320 would need 18 but stops at 8. A
// guest height of 0 gives the same answer as 240, so 480 yields 2.
TEST(DynresFloor, SmallestLevelWithTheTargetLines)
{
    const struct {
        int target, guest, max, want;
    } cases[] = {
        {720, 240, 8, 3}, {721, 240, 8, 4}, {1080, 240, 8, 5}, {240, 240, 8, 1}, {1, 240, 8, 1},
        {0, 240, 8, 1},   {-1, 240, 8, 1},  {4320, 240, 8, 8}, {480, 0, 8, 2},   {500, 250, 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " of " + std::to_string(c.guest));
        EXPECT_EQ(host_dynres_floor(c.target, c.guest, c.max), c.want);
    }
}

// The range runs from the floor to the renderer's maximum, and the printed lines are level times
// 240. With no target the display height stands in: 1080 gives floor 5, or 1200 lines. With a
// maximum of 4 the same floor is cut to 4, which leaves no range, so the step stays off unless a
// level is forced.
TEST_F(DynresStep, SetUpPrintsTheRangeAndForces)
{
    const struct {
        const char* name;
        bool opengl;
        int max, target, display, force;
        bool want_on;
        const char* want_out;
        int want_set;  // level applied at set-up, 0 none
    } cases[] = {
        {"on", true, 8, 480, 1080, 0, true, "korvinale: dynamic resolution on: 2x..8x (480..1920 lines)\n", 0},
        {"display height", true, 8, 0, 1080, 0, true, "korvinale: dynamic resolution on: 5x..8x (1200..1920 lines)\n",
         0},
        {"inert", true, 4, 1080, 1080, 0, false,
         "korvinale: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n", 0},
        {"forced while inert", true, 4, 1080, 1080, 3, true,
         "korvinale: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n", 4},
        {"forced", true, 8, 480, 1080, 5, true, "korvinale: dynamic resolution on: 2x..8x (480..1920 lines)\n", 5},
        {"fixed scale", true, 1, 480, 1080, 0, false,
         "korvinale: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
         "dual raster)\n",
         0},
        {"software backend", false, 8, 480, 1080, 0, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = Fake{};
        // The backend and the maximum have to be in place before set-up, since set-up decides from
        // them whether the step is on.
        g_fake.opengl = c.opengl;
        g_fake.max = c.max;
        testing::internal::CaptureStdout();
        const bool on = host_dynres_setup_with(DynresSetupInputs{true, c.target, 240, c.display, c.force, nullptr});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want_out);
        EXPECT_EQ(on, c.want_on);
        EXPECT_EQ(host_dynres_enabled(), c.want_on);
        // The forced level passes through the range first, so 3 with a range of 4..4 is applied as
        // 4. The fake starts at level 8, which makes both 4 and 5 real changes.
        if (c.want_set) {
            ASSERT_EQ(g_fake.set_levels.size(), 1u);
            EXPECT_EQ(g_fake.set_levels[0], c.want_set);
        } else {
            EXPECT_TRUE(g_fake.set_levels.empty());
        }
    }
}

// The first two rows are off from set-up and stay off. The third is on, but its backend goes away
// afterwards: each frame then makes one link call and goes no further.
TEST_F(DynresStep, OffNothingRuns)
{
    // Off at set-up: the step touches none of its links, even after the backend turns up.
    const struct {
        bool opengl_at_setup;
        int max;
        bool opengl_later;
        int want_calls_per_frame;
    } cases[] = {{false, 8, true, 0}, {true, 1, true, 0}, {true, 8, false, 1}};
    for (const auto& c : cases) {
        g_fake = Fake{};
        g_fake.opengl = c.opengl_at_setup;
        g_fake.max = c.max;
        testing::internal::CaptureStdout();
        host_dynres_setup_with(inputs());
        testing::internal::GetCapturedStdout();
        g_fake.opengl = c.opengl_later;
        // Set-up uses the links too, so the count starts again after it.
        g_fake.calls = 0;
        // These frames are busy and late enough to bring the level down if the step were judging
        // them.
        for (int i = 0; i < 200; ++i) frame(0.99, 0.5);
        EXPECT_EQ(g_fake.calls, 200 * c.want_calls_per_frame);
        EXPECT_TRUE(g_fake.set_levels.empty());
        EXPECT_STREQ(host_dynres_decision(), "");
        // A force is refused with -1 when set-up left the step off. In the last row it still
        // returns 3, although the backend no longer reports OpenGL.
        EXPECT_EQ(host_dynres_force(3), c.max > 1 && c.opengl_at_setup ? 3 : -1);
    }
}

TEST_F(DynresStep, GameEntryHoldsFiveSecondsThenJudges)
{
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host_dynres_setup_with(inputs()));
    testing::internal::GetCapturedStdout();
    // While f_boot returns false the game has not been entered, so the frames count towards no
    // window. The first frame after it turns true is the entry frame.
    g_fake.boot = false;
    for (int i = 0; i < 100; ++i) frame(0.99, 0.5);  // boot frames are quiet
    EXPECT_STREQ(host_dynres_decision(), "boot");
    EXPECT_EQ(host_dynres_load_governor()->windows, 0u);
    g_fake.boot = true;
    frame(0.99, 0.5);
    EXPECT_STREQ(host_dynres_decision(), "game entry");
    EXPECT_DOUBLE_EQ(hold_left(), 5.0);
    // Busy frames during the hold step nothing.
    while (hold_left() > 0.0) frame(0.99, 0.5);
    // The loop above ends because every frame moves the clock: at 23.4375 ms each, 5 s is over
    // after 214 frames. The level is still 8 although all of them were busy and late.
    EXPECT_EQ(g_fake.level, 8);
    EXPECT_STREQ(host_dynres_decision(), "");
    // A window is 32 frames, so 40 are enough to complete one and act on it. The step down may not
    // pass the floor of 2.
    for (int i = 0; i < 40; ++i) frame(0.99, 0.5);
    EXPECT_LT(g_fake.level, 8);
    EXPECT_GE(g_fake.level, 2);
}

// Each row raises one or two conditions on a single frame. When two meet, the later check names
// the reason, so a resize replaces fast-forward, while the render thread's start leaves a reason
// already given. The hold is the longer of the two: a movie's 1 s outlasts a posted 0.5 s.
TEST_F(DynresStep, ReasonsInTheirOverrideOrder)
{
    const struct {
        const char* name;
        bool accel, no_display, overlay, resim, resize, render_thread;
        double savestate;
        const char* want_reason;
        double want_hold;
        bool want_quiet;
    } cases[] = {
        {"fast-forward", true, false, false, false, false, false, 0, "fast-forward", 1.0, true},
        {"movie", false, true, false, false, false, false, 0, "FMV or no display", 1.0, true},
        {"overlay compile", false, false, true, false, false, false, 0, "overlay compile", 1.0, true},
        {"resim", false, false, false, true, false, false, 0, "resim", 1.0, true},
        {"window resize", false, false, false, false, true, false, 0, "window resize", 1.0, false},
        {"savestate", false, false, false, false, false, false, 2.0, "savestate load", 2.0, false},
        {"render thread", false, false, false, false, false, true, 0, "render thread started", 1.0, false},
        {"resize after fast-forward", true, false, false, false, true, false, 0, "window resize", 1.0, true},
        {"savestate after a movie", false, true, false, false, false, false, 0.5, "savestate load", 1.0, true},
        {"render thread keeps the reason", true, false, false, false, false, true, 0, "fast-forward", 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start();
        frame();  // entry frame: 5 s hold
        // 330 frames of 15.625 ms are 5.16 s, just past the 5 s entry hold, so the row begins with
        // no hold running.
        for (int i = 0; i < 330; ++i) frame();
        ASSERT_DOUBLE_EQ(hold_left(), 0.0);
        g_fake.accel = c.accel;
        g_fake.no_display = c.no_display;
        g_fake.overlay = c.overlay;
        g_fake.resim = c.resim;
        if (c.resize) g_fake.win_w = 1920;
        g_fake.render_thread = c.render_thread;
        if (c.savestate > 0) host_dynres_request_hold(c.savestate);
        // The two counts are added because the render-thread rows change governor on the next
        // frame; the sum covers windows closed by either one.
        const uint64_t windows = host_dynres_load_governor()->windows + host_dynres_cost_governor()->windows;
        frame();
        EXPECT_STREQ(host_dynres_decision(), c.want_reason);
        EXPECT_DOUBLE_EQ(hold_left(), c.want_hold);
        EXPECT_EQ(host_dynres_cost_in_charge(), c.render_thread);
        // The mode link is called once when the render thread starts, and not at all in rows where
        // it stays off.
        EXPECT_EQ(g_fake.mode_calls, c.render_thread ? 1 : 0);
        // Quiet frames never fill a window; the others do once the hold ends.
        g_fake.win_w = 1920;
        // In rows that had not resized, the new width starts a 1 s hold of its own. 200 frames
        // last 3.125 s, so even after the longest hold of 2 s there are 72 left, enough for two
        // 32-frame windows. The quiet conditions stay set throughout.
        for (int i = 0; i < 200; ++i) frame();
        const uint64_t now_windows = host_dynres_load_governor()->windows + host_dynres_cost_governor()->windows;
        if (c.want_quiet) {
            EXPECT_EQ(now_windows, windows);
        } else {
            EXPECT_GT(now_windows, windows);
            EXPECT_STREQ(host_dynres_decision(), "");
        }
        TearDown();
    }
}

// A posted hold and the entry hold meet on the same frame. The reason becomes the save state's,
// while the length is the longer of the two, cut to 0.5 s when the cost governor is in charge.
TEST_F(DynresStep, SavestateDuringGameEntryKeepsFiveSeconds)
{
    const struct {
        bool render_thread;
        double posted;
        double want_hold;
    } cases[] = {
        {false, 2.0, 5.0},  // the longer entry hold stays
        {false, 7.0, 7.0},  // a longer posted hold raises it
        {true, 2.0, 0.5},   // the cost governor's entry hold is capped
        {true, 7.0, 0.5},   // and so is a save-state hold that raised it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.render_thread) + " " + std::to_string(c.posted));
        SetUp();
        // Set before start(), so the cost governor is in charge from the priming frame and the
        // entry frame does not also see the render thread start.
        g_fake.render_thread = c.render_thread;
        start();
        // Posted between the priming frame and the entry frame, so one step handles both holds.
        host_dynres_request_hold(c.posted);
        frame();
        EXPECT_STREQ(host_dynres_decision(), "savestate load");
        EXPECT_DOUBLE_EQ(hold_left(), c.want_hold);
        TearDown();
    }
    // The entry frame alone: 5 s for the load governor, 0.5 s for the cost governor.
    for (bool render_thread : {false, true}) {
        SetUp();
        g_fake.render_thread = render_thread;
        start();
        frame();
        EXPECT_STREQ(host_dynres_decision(), "game entry");
        EXPECT_DOUBLE_EQ(hold_left(), render_thread ? 0.5 : 5.0);
        TearDown();
    }
}

TEST_F(DynresStep, TraceFileHeaderWindowsAndSteps)
{
    TempFolder dir("korv_dynres_");
    const std::string path = dir / "trace.csv";
    g_fake.set_ticks = 640;  // 10 ms a level change
    start(path.c_str());
    frame();
    // The first 5 s of these pass under the entry hold. The light frames after it give windows
    // without a step, since the level is already at the ceiling.
    for (int i = 0; i < 330; ++i) frame(0.3);
    for (int i = 0; i < 80; ++i) frame(0.99, 0.5);
    ASSERT_LT(g_fake.level, 8);
    const double step_cost = host_dynres_load_governor()->step_cost;
    // The governor starts from a cost of 4 ms and moves 30% of the way to each new measurement: 4
    // + 0.3 * (10 - 4) = 5.8 ms after this single change.
    EXPECT_NEAR(step_cost, 0.004 + 0.3 * (0.010 - 0.004), 1e-12);
    // Taken before the reset below, because it is compared with the number of window rows in the
    // file.
    const uint64_t governor_windows = host_dynres_load_governor()->windows;
    host_dynres_reset();  // closes the trace

    const std::vector<std::string> lines = lines_of(dir.read("trace.csv"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "t_s,level,load,late,vblank_hz,decision");
    const std::regex window(R"(\d+\.\d{3},\d+,\d+\.\d{3},\d+,\d+\.\d{2},[a-z ()-]*)");
    // A step row leaves load, late and vblank_hz empty. The captures are the level column, the
    // level before, the level after and the interval in ms.
    const std::regex step(R"(\d+\.\d{3},(\d+),,,,step (\d+)->(\d+) 10\.00 ms interval (\d+\.\d{2}) ms)");
    int windows = 0, steps = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        if (std::regex_match(lines[i], m, step)) {
            ++steps;
            // The row is written after the change, so its level column already holds the new
            // level.
            EXPECT_EQ(m[1], m[3]);
            EXPECT_EQ(m[2], "8");
            // 1500 ticks for the frame and 640 for the change make 2140 ticks, or 33.4375 ms,
            // printed as 33.44.
            EXPECT_EQ(m[4], "33.44");  // a late frame of 1.5 periods and the 10 ms change
        } else {
            EXPECT_TRUE(std::regex_match(lines[i], window));
            ++windows;
        }
    }
    EXPECT_EQ(steps, 1);
    // There is one window row per governor window; the step row comes on top of these.
    EXPECT_EQ(uint64_t(windows), governor_windows);
    // The step down's window names its decision.
    bool named = false;
    for (const std::string& l : lines) named |= l.find("busy with late frames") != std::string::npos;
    EXPECT_TRUE(named);
}

// The rows build on each other, with no new set-up between them. The refused 5 leaves level 8 in
// force, so the third row has to ask for 5 again, and the fourth then finds it already there.
TEST_F(DynresStep, ApplyLevelOnlyOnChange)
{
    start();
    const struct {
        int level;
        bool set_ok;
        size_t want_calls;
        int want_level;
    } cases[] = {
        {8, true, 0, 8},   // the current level: not asked
        {5, false, 1, 8},  // refused: nothing recorded
        {5, true, 1, 5},
        {5, true, 0, 5},
    };
    for (const auto& c : cases) {
        g_fake.set_levels.clear();
        g_fake.set_ok = c.set_ok;
        host_dynres_apply_level(c.level);
        EXPECT_EQ(g_fake.set_levels.size(), c.want_calls);
        EXPECT_EQ(g_fake.level, c.want_level);
    }
    // Forcing goes through the governor in charge and its clamp.
    EXPECT_EQ(host_dynres_force(99), 8);
    EXPECT_EQ(g_fake.level, 8);
    EXPECT_EQ(host_dynres_force(1), 2);
    EXPECT_EQ(g_fake.level, 2);
    // 400 frames are 6.25 s, past the 5 s entry hold and with over a second of very light load
    // after it. Without the force such load would argue for a higher level.
    for (int i = 0; i < 400; ++i) frame(0.1);
    EXPECT_EQ(g_fake.level, 2);
    // Force 0 answers with the level in place, 2, and does not jump back to the ceiling.
    EXPECT_EQ(host_dynres_force(0), 2);
}

TEST_F(DynresStep, RenderThreadCostGovernorStepsAndNotices)
{
    TempFolder dir("korv_dynres_");
    const std::string path = dir / "trace.csv";
    g_fake.render_thread = true;
    // What the render thread measured before the step took over is not this run's cost.
    g_fake.timing[k_dynres_timing_frames] = 500;
    // These totals stand for 500 frames of 100 ms. If the step took them as its first difference
    // instead of its starting point, the load would read 6.4 periods (100 / 15.625).
    g_fake.timing[k_dynres_timing_cost_ns] = g_fake.timing[k_dynres_timing_cpu_ns] = 500 * 100000000ull;
    g_fake.gpu[0] = 500 * 100000000ull;
    g_fake.gpu[1] = 500;
    start(path.c_str());
    frame();  // entry: 0.5 s hold
    EXPECT_TRUE(host_dynres_cost_in_charge());
    // The render thread finishes one frame per guest frame at the given cost in periods.
    auto cost_frame = [](double load) {
        // The totals grow before frame() runs, so the step sees this frame as finished. A load of
        // 0.3 adds 4,687,500 ns, and the GPU gets a fixed 4 ms.
        g_fake.timing[k_dynres_timing_frames] += 1;
        g_fake.timing[k_dynres_timing_cost_ns] += uint64_t(load * k_period_ms * 1e6);
        g_fake.timing[k_dynres_timing_cpu_ns] += uint64_t(load * k_period_ms * 1e6);
        g_fake.gpu[0] += 4000000;
        g_fake.gpu[1] += 1;
        frame(0.5);
    };
    for (int i = 0; i < 31; ++i) cost_frame(0.9);  // held: not part of any window
    // The 31 frames before take 484 ms, so the first of these lands on 500 ms, where the hold
    // ends. The first window therefore holds 0.3 frames only, with none of the 0.9 ones mixed in.
    for (int i = 0; i < 17; ++i) cost_frame(0.3);
    EXPECT_EQ(g_fake.level, 8);
    EXPECT_TRUE(g_fake.notices.empty());
    // A cost of 1.2 periods is 18.75 ms a frame, more than the 15.625 ms there are, so the level
    // has to come down.
    for (int i = 0; i < 32; ++i) cost_frame(1.2);
    EXPECT_LT(g_fake.level, 8);
    ASSERT_FALSE(g_fake.notices.empty());
    EXPECT_EQ(g_fake.notices[0].first, 0);
    EXPECT_DOUBLE_EQ(g_fake.notices[0].second, 0.25);
    host_dynres_reset();

    const std::vector<std::string> lines = lines_of(dir.read("trace.csv"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "t_s,level,load,late,vblank_hz,decision");
    EXPECT_EQ(lines[1], "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision");
    // The fixed columns follow from the fake: no producer wait gives 0.000, one frame every 15.625
    // ms gives 64.00 Hz, and the GPU figure is 4.00 ms. The captures are the load and the CPU
    // time, where 0.3 of a period is 4.6875 ms and prints as 4.69.
    const std::regex window(R"(\d+\.\d{3},\d+,(\d+\.\d{3}),0\.000,64\.00,(\d+\.\d{2}),4\.00,0,.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[2], m, window)) << lines[2];
    EXPECT_EQ(m[1], "0.300");
    EXPECT_EQ(m[2], "4.69");
}

// Frames that frame generation showed cost the render thread time its frame timer leaves out:
// their measured time per generated frame joins the window's cost as its generation part.
TEST_F(DynresStep, GeneratedFramesJoinTheRenderThreadCost)
{
    // The frame generation counters live outside g_fake, so the fixture does not clear them. They
    // are reset before the test and again at its end to keep its figures apart from those of other
    // tests.
    framegen_reset_for_tests();
    g_fake.render_thread = true;
    start(nullptr);
    frame();  // entry: 0.5 s hold
    ASSERT_TRUE(host_dynres_cost_in_charge());
    auto cost_frame = [](double load, double gen_load) {
        g_fake.timing[k_dynres_timing_frames] += 1;
        g_fake.timing[k_dynres_timing_cost_ns] += uint64_t(load * k_period_ms * 1e6);
        g_fake.timing[k_dynres_timing_cpu_ns] += uint64_t(load * k_period_ms * 1e6);
        g_fake.gpu[0] += 4000000;
        g_fake.gpu[1] += 1;
        // Two generated frames, each measured at half the generation share.
        for (int i = 0; i < 2; ++i) {
            framegen_counters().generated.fetch_add(1);
            // The cost is passed in seconds. A share of 0.1 is 1.5625 ms a guest frame, reported
            // as two generated frames of 0.78125 ms.
            framegen_pace_generated_cost(gen_load * k_period_ms * 1e-3 / 2.0, 0.0, 0.0);
        }
        frame(0.5);
    };
    for (int i = 0; i < 31; ++i) cost_frame(0.9, 0.0);  // held: not part of any window
    for (int i = 0; i < 17; ++i) cost_frame(0.3, 0.1);
    const DynresCostGovernor* g = host_dynres_cost_governor();
    ASSERT_GT(g->windows, 0u);
    // 0.3 of a period for rendering and 0.1 for generation make 0.4. The governor also keeps the
    // figure without generation, which stays at 0.3.
    EXPECT_NEAR(g->load, 0.4, 0.002);
    EXPECT_NEAR(g->load_without_generation, 0.3, 0.002);
    host_dynres_reset();
    framegen_reset_for_tests();
}

TEST_F(DynresStep, StateLoadPostsATwoSecondHold)
{
    start();
    frame();
    for (int i = 0; i < 330; ++i) frame();
    ASSERT_DOUBLE_EQ(hold_left(), 0.0);
    // The load itself only posts the hold; the next step takes it up, which is why a frame runs
    // before the check.
    host_on_savestate_loaded();
    frame();
    EXPECT_STREQ(host_dynres_decision(), "savestate load");
    EXPECT_DOUBLE_EQ(hold_left(), 2.0);
    frame();  // consumed: the hold is not renewed
    // One frame later 1.984 s are left. A hold posted afresh each frame would still read 2.0.
    EXPECT_LT(hold_left(), 2.0);
}

TEST_F(DynresStep, VBlankCallbackStepsOnlyWhenOn)
{
    // The flag is global to the program, so its old value is kept and put back at the end.
    const bool headless = g_app_headless;
    g_app_headless = true;
    host_frame_pump_reset();
    for (bool opengl : {false, true}) {
        SCOPED_TRACE(opengl);
        g_fake = Fake{};
        g_fake.opengl = opengl;
        testing::internal::CaptureStdout();
        host_dynres_setup_with(inputs());
        testing::internal::GetCapturedStdout();
        g_fake.calls = 0;
        // Two callbacks are needed: the first is the priming frame and the second the game entry
        // frame, whose reason is checked below.
        host_vblank_callback();
        host_vblank_callback();
        EXPECT_EQ(g_fake.calls > 0, opengl);
        EXPECT_STREQ(host_dynres_decision(), opengl ? "game entry" : "");
    }
    host_frame_pump_reset();
    g_app_headless = headless;
}

namespace {
// Returns the names in the order they appear. Only lower-case letters and underscores match, so
// level numbers used as keys inside up_blocked are not picked up.
std::vector<std::string> json_keys(const std::string& json)
{
    std::vector<std::string> keys;
    const std::regex key("\"([a-z_]+)\":");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}
} // namespace

// The two governors report different sets of figures, and the comparison covers the order of the
// keys as well as their names. Only the render-thread form begins with mode.
TEST_F(DynresStep, DebugFiguresFollowTheGovernorInCharge)
{
    const struct {
        bool render_thread;
        std::vector<std::string> keys;
    } cases[] = {
        {false,
         {"enabled", "requested", "ceiling", "floor", "level", "internal_lines", "forced", "load", "late", "vblank_hz",
          "scaled_share", "hold", "hold_s", "last_reason", "downs", "ups", "undos", "relapses", "windows",
          "held_windows", "steps", "deferred", "last_from", "last_to", "last_ms", "last_interval_ms", "last_prep_ms",
          "last_seed_ms", "last_rects_ms", "last_wide_ms", "hr_reallocs", "wide_reallocs", "step_cost_ms",
          "down_blocked_s", "up_blocked"}},
        {true,
         {"mode", "enabled", "requested", "ceiling", "floor", "level", "internal_lines", "forced", "load", "budget",
          "bp_share", "guest_hz", "cpu_ms", "gpu_ms", "guest_bound", "over", "scaled_share", "hold", "hold_s",
          "last_reason", "downs", "ups", "undos", "relapses", "windows", "held_windows", "guest_bound_windows",
          "thin_windows", "steps", "last_from", "last_to", "last_ms", "frames_measured", "gpu_frames",
          "frames_dropped", "down_blocked_s", "up_blocked", "fast_downs", "descent_armed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.render_thread);
        SetUp();
        g_fake.render_thread = c.render_thread;
        start();
        frame();  // game entry
        char buf[2048];
        const int n = host_dynres_json(buf, sizeof buf);
        ASSERT_GT(n, 0);
        const std::string json(buf, size_t(n));
        EXPECT_EQ(json_keys(json), c.keys) << json;
        EXPECT_NE(json.find("\"enabled\":1,"), std::string::npos);
        // 1920 is level 8 times the 240 guest lines.
        EXPECT_NE(json.find("\"level\":8,\"internal_lines\":1920,"), std::string::npos) << json;
        EXPECT_NE(json.find("\"floor\":2,"), std::string::npos) << json;
        EXPECT_NE(json.find("\"hold\":1,"), std::string::npos) << json;
        EXPECT_NE(json.find("\"up_blocked\":{}"), std::string::npos) << json;
        char small[64];
        // A buffer too small for the whole text gives 0 and not the length of a cut-off piece.
        EXPECT_EQ(host_dynres_json(small, sizeof small), 0);
        int on = 0, level = 0, lowest = 0, highest = 0;
        host_dynres_info_get(&on, &level, &lowest, &highest);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(level, 8);
        EXPECT_EQ(lowest, 2);
        EXPECT_EQ(highest, 8);
        TearDown();
    }
}

TEST_F(DynresStep, UpBlockedListsTheBlockedLevels)
{
    start();
    frame();
    for (int i = 0; i < 330; ++i) frame();
    // Step down from 8, then up into 8 again and straight back down: 8 is blocked for 10 s.
    for (int i = 0; i < 96 && g_fake.level == 8; ++i) frame(0.99, 0.5);
    ASSERT_LT(g_fake.level, 8);
    // The bound of 1920 frames is 30 s of light load. It only keeps the loop finite should the
    // level fail to return to 8; the check below then fails the test.
    for (int i = 0; i < 64 * 30 && g_fake.level < 8; ++i) frame(0.2);
    ASSERT_EQ(g_fake.level, 8);
    for (int i = 0; i < 96 && g_fake.level == 8; ++i) frame(0.99, 0.5);
    ASSERT_LT(g_fake.level, 8);
    char buf[2048];
    ASSERT_GT(host_dynres_json(buf, sizeof buf), 0);
    // The remaining time may read a little under 10 s. The closing brace straight after it also
    // shows that no other level is blocked.
    EXPECT_TRUE(std::regex_search(std::string(buf), std::regex(R"("up_blocked":\{"8":(9\.\d|10\.0)\})"))) << buf;
}

// On each change the governor taking over must start from the level in force and keep the force,
// or a switch would throw the picture back to another scale.
TEST_F(DynresStep, RenderThreadChangesHandOverTheLevelAndTheForce)
{
    const struct {
        int force;
        int want_level;  // the level in force after each hand-over
    } cases[] = {{0, 6}, {5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force);
        SetUp();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(host_dynres_setup_with(DynresSetupInputs{true, 480, 240, 1080, c.force, nullptr}));
        testing::internal::GetCapturedStdout();
        frame();
        frame();  // game entry
        for (int i = 0; i < 330; ++i) frame();
        // Only the renderer's level is changed and the load governor is not told. The 6 expected
        // below shows that the level is taken from the renderer at the hand-over.
        if (!c.force) g_fake.level = 6;  // as if the governor had stepped down
        const struct {
            bool on;
            const char* reason;
        } changes[] = {{true, "render thread started"}, {false, "render thread stopped"}, {true, "render thread started"}};
        for (const auto& change : changes) {
            g_fake.render_thread = change.on;
            frame();
            EXPECT_STREQ(host_dynres_decision(), change.reason);
            EXPECT_EQ(host_dynres_cost_in_charge(), change.on);
            // Each change renews the hold: the previous one still has 0.984 s to run when the next
            // frame sets it back to 1 s.
            EXPECT_DOUBLE_EQ(hold_left(), 1.0);
            const int governor_level = change.on ? host_dynres_cost_governor()->level : host_dynres_load_governor()->level;
            EXPECT_EQ(governor_level, c.want_level);
            EXPECT_EQ(change.on ? host_dynres_cost_governor()->forced : host_dynres_load_governor()->forced, c.force);
        }
        EXPECT_EQ(g_fake.mode_calls, 3);
        TearDown();
    }
}

// Busy time is the interval less the pump wait, the pacer and the passes, and less (n - 1) / n of
// the present work for n presents: 1000 - 300 - 200 * 3 / 4 = 550 ticks, a load of 0.55. Swap time
// comes off as well, except in a late frame without passes: there 1500 - 500 stays 1000, a load of
// 1.0.
TEST_F(DynresStep, BusyTimeLeavesOutWaitsAndPresentWork)
{
    // Per frame: the interval, the pump's pacer wait and the present path's counter advances
    // (ticks; presents and swaps are counts), and the load the governor's window then shows.
    const struct {
        const char* name;
        uint64_t interval, pump_wait;
        uint64_t pacer, pass, present, swap, presents;
        double want_load;
    } cases[] = {
        {"pump wait only", 1000, 500, 0, 0, 0, 0, 0, 0.5},
        {"present path pacer", 1000, 300, 200, 0, 0, 0, 0, 0.5},
        {"render passes", 1000, 300, 0, 100, 0, 0, 0, 0.6},
        {"present work of two presents counts half", 1000, 300, 0, 0, 200, 0, 2, 0.6},
        {"present work of four counts three quarters", 1000, 300, 0, 0, 200, 0, 4, 0.55},
        {"present work of one present does not count", 1000, 300, 0, 0, 200, 0, 1, 0.7},
        {"swap of an on-time frame", 1000, 300, 0, 0, 0, 100, 1, 0.6},
        {"swap of a late frame without passes", 1500, 500, 0, 0, 0, 100, 1, 1.0},
        {"swap of a late frame with passes", 1500, 500, 0, 100, 0, 100, 1, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start();
        frame();
        // Runs past the entry hold and then on to a window boundary. The next 32 frames then fill
        // one window by themselves, with none of these 0.5 frames mixed into its load.
        for (int i = 0; i < 330 || host_dynres_load_governor()->win_frames != 0; ++i) frame();
        const uint64_t windows = host_dynres_load_governor()->windows;
        for (int i = 0; i < 32; ++i) {
            // The clock and the counters are moved by hand and the step called directly, since
            // frame() sets only the interval and the pump wait.
            g_fake.tick += c.interval;
            g_fake.pacer_wait += c.pump_wait;
            g_fake.counters[k_dynres_counter_pacer] += c.pacer;
            g_fake.counters[k_dynres_counter_pass] += c.pass;
            g_fake.counters[k_dynres_counter_present] += c.present;
            g_fake.counters[k_dynres_counter_swap] += c.swap;
            g_fake.counters[k_dynres_counter_presents] += c.presents;
            g_fake.counters[k_dynres_counter_swaps] += c.presents;
            host_dynres_step();
        }
        // Exactly one window must have closed; with more or fewer, the load read next would not
        // belong to these 32 frames alone.
        ASSERT_EQ(host_dynres_load_governor()->windows, windows + 1);
        EXPECT_NEAR(host_dynres_load_governor()->load, c.want_load, 1e-9);
        TearDown();
    }
}
