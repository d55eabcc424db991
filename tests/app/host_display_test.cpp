// Window and display rules: window sizes, the refresh choice of exclusive full screen, the
// pacing and vsync rules and the internal scale.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/host_display.h"

TEST(HostDisplay, InitialWindowSize)
{
    // Request 0 leaves the choice to the function. The width is cut to an integer first and the
    // height computed from it: at 16:9 with k = 2, 480 * 16 / 9 gives 853, and 853 * 9 / 16 gives
    // 479 rather than 480.
    const struct {
        int request, a, b, usable_w, usable_h;
        int w, h;
    } cases[] = {
        {0, 4, 3, 1920, 1080, 960, 720},   // k = 3
        {0, 4, 3, 1920, 1040, 640, 480},   // k = 2
        {0, 4, 3, 0, 0, 640, 480},         // no bounds
        {0, 16, 9, 0, 0, 853, 479},     // integer arithmetic throughout
        {0, 16, 9, 2560, 1440, 1706, 959}, // k = 4
        {500, 4, 3, 1920, 1080, 640, 480}, // at least 640
        {1600, 4, 3, 1280, 1024, 1280, 960},
        {1600, 4, 3, 1920, 600, 800, 600}, // limited by the height
        {0, 4, 3, 1920, 300, 400, 300},    // k = 2, then the height limits it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request) + " in " + std::to_string(c.usable_w) + "x" + std::to_string(c.usable_h));
        // w carries the request in and the result out. h starts at -1, a value no row expects, so
        // a height that was never written is noticed.
        int w = c.request, h = -1;
        host_initial_window_size_for(&w, &h, c.a, c.b, c.usable_w, c.usable_h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// A size given for another screen (a resolution preset's 1920 x 1080) is shrunk, at its
// proportions, so that the window and its frame fit the usable area.
TEST(HostDisplay, WindowIsFittedToTheUsableArea)
{
    // The frame is taken off the usable area before scaling. In the second row 1280 - 2 leaves
    // 1278, and 1278 * 1080 / 1920 is cut to 718. In the third 1050 - 30 leaves 1020 lines, which
    // makes the width 1813. The lower limit of the last row outranks both the area and the
    // proportions.
    const struct {
        int w, h, usable_w, usable_h, frame_w, frame_h;
        int want_w, want_h;
    } cases[] = {
        {1920, 1080, 1280, 800, 0, 0, 1280, 720},    // the width decides
        {1920, 1080, 1280, 800, 2, 30, 1278, 718},   // with the frame
        {1920, 1080, 1920, 1050, 0, 30, 1813, 1020}, // the height decides (a panel and a title bar)
        {3440, 1440, 1280, 720, 0, 0, 1280, 535},    // 21:9
        {800, 600, 1280, 800, 2, 30, 800, 600},      // fits: unchanged
        {1920, 1080, 0, 0, 0, 0, 1920, 1080},        // bounds unknown: unchanged
        {1920, 1080, 300, 200, 0, 0, 320, 240},      // never below 320 x 240
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        host_fit_window_to_usable(&w, &h, c.usable_w, c.usable_h, c.frame_w, c.frame_h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " in " << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " in " << c.usable_w << "x" << c.usable_h;
    }
}

TEST(HostDisplay, WindowSizeOverride)
{
    // Both texts must be present and be numbers to their last character. The accepted sizes
    // include both 640 x 480 and 7680 x 4320; a width of 600 or 7681 is refused.
    const struct {
        const char *w, *h;
        bool ok;
    } cases[] = {{"800", "600", true},  {"800", nullptr, false}, {"600", "400", false}, {"640", "480", true},
                 {"7680", "4320", true}, {"7681", "600", false}, {"800x", "600", false}, {"", "600", false}};
    for (const auto& c : cases) {
        // Both start at 1, so a product of 1 after a refusal shows that the outputs were left
        // alone.
        int w = 1, h = 1;
        EXPECT_EQ(host_window_size_override(c.w, c.h, &w, &h), c.ok) << (c.w ? c.w : "null");
        if (c.ok) {
            // The conversion is done for accepted rows only, because atoi must not be given the
            // null of a refused one.
            EXPECT_EQ(w, std::atoi(c.w));
            EXPECT_EQ(h, std::atoi(c.h));
        } else {
            EXPECT_EQ(w * h, 1);
        }
    }
}

TEST(HostDisplay, RefreshModeChoice)
{
    // The function answers with an index into this array, so the order matters to the
    // expectations. The last mode has a rate of 0, which must never be chosen.
    const HostDisplayMode modes[] = {{1920, 1080, 60.0}, {1920, 1080, 119.88}, {1920, 1080, 144.0},
                                     {1280, 720, 120.0},  {1920, 1080, 0.0}};
    EXPECT_EQ(host_choose_refresh_mode(modes, 5, 1920, 1080, 120.0), 1);  // 0.12 Hz off: accepted
    EXPECT_EQ(host_choose_refresh_mode(modes, 5, 1920, 1080, 60.0), 0);
    EXPECT_EQ(host_choose_refresh_mode(modes, 5, 1920, 1080, 75.0), -1);  // nothing within 0.6 Hz
    // The edge of the tolerance: 144.6 is 0.6 Hz from mode 2 and still accepted, 144.7 is not.
    EXPECT_EQ(host_choose_refresh_mode(modes, 5, 1920, 1080, 144.6), 2);
    EXPECT_EQ(host_choose_refresh_mode(modes, 5, 1920, 1080, 144.7), -1);
    EXPECT_EQ(host_choose_refresh_mode(modes, 5, 1280, 720, 60.0), -1);   // only at the desktop size
    EXPECT_DOUBLE_EQ(host_max_refresh(modes, 5, 1920, 1080, 60.0), 144.0);
    // No mode has this size, so the fallback rate passed as the last argument comes back.
    EXPECT_DOUBLE_EQ(host_max_refresh(modes, 5, 800, 600, 60.0), 60.0);
    // SDL2 reports integers; an exact rate derived from the timings wins when there is one.
    EXPECT_DOUBLE_EQ(host_refresh_from_mode(60, 59.94), 59.94);
    // A derived rate of 0 means there is none, and the integer is used. With both at 0 the rate
    // stays unknown.
    EXPECT_DOUBLE_EQ(host_refresh_from_mode(60, 0), 60.0);
    EXPECT_DOUBLE_EQ(host_refresh_from_mode(0, 0), 0.0);
}

TEST(HostDisplay, PacingFollowsAMatchingPanel)
{
    // Periods are in milliseconds. A 60 Hz panel is about 0.1 % from the NTSC rate, so its own
    // period is taken; 50 Hz is some 17 % away, so the guest keeps 16.6834 ms and the panel is not
    // followed. A guest period of 0 stays 0.
    const double ntsc = 1000.0 / 59.94, pal = 20.0;
    const struct {
        double refresh, guest, want;
    } cases[] = {
        {60.0, ntsc, 1000.0 / 60.0},  // within 2 %
        {59.94, ntsc, 1000.0 / 59.94},
        {50.0, ntsc, ntsc},           // keeps the guest period
        {144.0, ntsc, ntsc},
        {0.0, ntsc, ntsc},            // unknown refresh
        {50.0, pal, 20.0},
        {60.0, pal, 20.0},
        {60.0, 0.0, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(host_pacing_period_for(c.refresh, c.guest), c.want, 1e-9) << c.refresh;
    // The two periods differ by about 0.017 ms, far more than the tolerance, so these lines tell
    // the panel's period from the guest's.
    EXPECT_NEAR(host_pacing_period_for(60.0, ntsc), 16.6667, 1e-4);
    EXPECT_NEAR(host_pacing_period_for(50.0, ntsc), 16.6834, 1e-4);
}

TEST(HostDisplay, VsyncRule)
{
    const double ntsc = 1000.0 / 59.94;
    // The fields are filled by position, so a field added or moved in the struct shifts the
    // meaning of these values. This set passes every condition; each veto below breaks one of
    // them.
    HostVsyncInputs base{1, false, 1000.0 / 60.0, 0, false, false, 60.0, ntsc};
    EXPECT_TRUE(host_vsync_eligible_for(base));
    EXPECT_EQ(host_swap_interval_for(base), 1);
    const struct {
        const char* what;
        void (*change)(HostVsyncInputs*);
    } vetoes[] = {
        {"vsync off", [](HostVsyncInputs* i) { i->vsync_setting = 0; }},
        {"vsync 2", [](HostVsyncInputs* i) { i->vsync_setting = 2; }},
        {"slow presents", [](HostVsyncInputs* i) { i->disabled_after_slow = true; }},
        {"no pacing", [](HostVsyncInputs* i) { i->pacing_period_ms = 0; }},
        {"interpolation", [](HostVsyncInputs* i) { i->frame_interpolation = 1; }},
        {"netplay suppression", [](HostVsyncInputs* i) { i->netplay_suppressed = true; }},
        {"netplay", [](HostVsyncInputs* i) { i->netplay_active = true; }},
        {"refresh unknown", [](HostVsyncInputs* i) { i->host_refresh_hz = 0; }},
        {"50 Hz panel", [](HostVsyncInputs* i) { i->host_refresh_hz = 50; }},
        {"no guest period", [](HostVsyncInputs* i) { i->guest_period_ms = 0; }},
    };
    for (const auto& v : vetoes) {
        // A fresh copy for each veto, so that one condition alone is responsible for the refusal.
        HostVsyncInputs in = base;
        v.change(&in);
        EXPECT_FALSE(host_vsync_eligible_for(in)) << v.what;
        EXPECT_EQ(host_swap_interval_for(in), 0) << v.what;
    }
    HostVsyncInputs three = base;
    // An allowed setting is itself the swap interval: 3 gives 3, while 2 is among the vetoes
    // above.
    three.vsync_setting = 3;
    EXPECT_EQ(host_swap_interval_for(three), 3);
}

TEST(HostDisplay, InternalScale)
{
    // The target lines t are multiplied by ss / 1000 and divided by the guest lines, rounding up:
    // 720 * 1.5 = 1080, and 1080 / 240 = 4.5 gives 5. A t of -1 takes the display's lines, and a t
    // of 1 stays native whatever ss says. The limit max comes last: the capped 34560 lines would
    // give 144, which becomes 64.
    const struct {
        int t, lines, display, max, ss;
        int want;
    } cases[] = {
        {720, 240, 0, 8, 1000, 3},
        {721, 240, 0, 8, 1000, 4},
        {720, 240, 0, 8, 1500, 5},      // 1080 lines
        {-1, 240, 1080, 32, 1000, 5},   // match display
        {-1, 240, 2160, 4, 1000, 4},    // limited
        {-1, 240, 0, 32, 1000, 1},      // display unknown
        {1, 240, 1080, 8, 4000, 1},     // native
        {240, 240, 0, 8, 1000, 1},      // not above the guest lines
        {480, 0, 0, 8, 1000, 2},        // guest lines 0 means 240
        {720, 240, 0, 8, 500, 3},       // supersampling below 1000 counts as 1000
        {720, 240, 0, 8, 9000, 8},      // ... above 4000 as 4000: 2880 lines
        {30000, 240, 0, 64, 4000, 64},  // the product is capped at 34560 lines
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_choose_internal_scale(c.t, c.lines, c.display, c.max, c.ss), c.want)
            << c.t << " " << c.lines << " " << c.ss;
}

#include "app/cli.h"
#include "platform/env.h"

TEST(HostDisplay, MessageBoxesOnlyInOrdinaryWindowedRuns)
{
    const bool headless = g_app_headless, hidden = g_app_hidden_window, test_run = g_app_test_run;
    const char* env = platform_env_get("KORVINALE_NO_MESSAGE_BOXES");
    // The text is copied because the pointer may not survive the changes to the variable in the
    // loop. The pointer itself is needed later only to tell unset from empty.
    const std::string saved = env ? env : "";
    const struct {
        bool headless, hidden, test_run;
        const char* env;  // null: unset
        bool allowed;
    } cases[] = {
        {false, false, false, nullptr, true},  {true, false, false, nullptr, false}, {false, true, false, nullptr, false},
        {false, false, true, nullptr, false},  {false, false, false, "1", false},    {false, false, false, "0", true},
        {false, false, false, "", true},
    };
    for (const auto& c : cases) {
        g_app_headless = c.headless;
        g_app_hidden_window = c.hidden;
        g_app_test_run = c.test_run;
        platform_env_set("KORVINALE_NO_MESSAGE_BOXES", c.env);
        // A value of "0" or an empty one counts like an unset variable; each of the three flags
        // forbids the boxes by itself.
        EXPECT_EQ(app_message_boxes_allowed(), c.allowed)
            << c.headless << c.hidden << c.test_run << (c.env ? c.env : "(unset)");
    }
    g_app_headless = headless;
    g_app_hidden_window = hidden;
    g_app_test_run = test_run;
    // Null removes the variable again if it was not set before the test.
    platform_env_set("KORVINALE_NO_MESSAGE_BOXES", env ? saved.c_str() : nullptr);
}

#include <filesystem>
#include <fstream>

#include "app/host_bringup.h"

TEST(WindowIcon, SearchOrderBesideTheExecutable)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("icon_search_" + std::to_string(::getpid()));
    const fs::path bin = root / "bin";
    fs::create_directories(bin / "assets");
    fs::create_directories(root / "assets");
    auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
    EXPECT_EQ(app_icon_path_in(bin.string()), "");
    // The icons are added from the last place searched to the first, so each new file has to win
    // over those already there.
    touch(root / "assets" / "korvinale.png");
    // The result is compared as text, so the ".." must stay in the path unresolved.
    EXPECT_EQ(app_icon_path_in(bin.string()), (bin / ".." / "assets" / "korvinale.png").string());
    touch(bin / "korvinale.png");
    EXPECT_EQ(app_icon_path_in(bin.string()), (bin / "korvinale.png").string());
    touch(bin / "assets" / "korvinale.png");
    EXPECT_EQ(app_icon_path_in(bin.string()), (bin / "assets" / "korvinale.png").string());
    // A folder of that name is not a file.
    fs::remove(bin / "assets" / "korvinale.png");
    // With a folder in the first place the search has to go on to the next one, the file beside
    // the executable.
    fs::create_directories(bin / "assets" / "korvinale.png");
    EXPECT_EQ(app_icon_path_in(bin.string()), (bin / "korvinale.png").string());
    fs::remove_all(root);
}
