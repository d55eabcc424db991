// The configuration hand-off: game.toml fixtures into the host settings and the other
// subsystems' setters (recorded in order), the settings.toml overlay, the mode lock, the
// mod-owned clamps and the environment that comes last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/host_settings.h"
#include "app/startup_config.h"
#include "child_process.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "core/probe.h"
#include "platform/env.h"

namespace {

// Every fake setter in this file appends one line of text here, so a test can compare which calls
// were made, with which arguments and in what order. It is global because the setters are plain
// callbacks without a context argument, so each test that compares calls needs it emptied first.
std::vector<std::string> g_calls;

// The attribute makes the compiler check the arguments against the format string. It needs this
// separate declaration because GCC does not accept it in this position on the definition itself.
void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...)
{
    // A line longer than 127 characters is cut by vsnprintf but still terminated. Expectations on
    // long texts, such as a message box, must therefore stay within that length or compare only
    // the beginning.
    char line[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_calls.push_back(line);
}

// The answer of the last entry in k_recording. The fixture does not reset it, so a test that
// changes it has to put false back for the tests after it.
bool g_title_requires_negotiation = false;

// The entries are matched to the members of HandoffSetters by position, so a new or moved member
// there needs the same change here. Where a setter has a result, the fake returns a fixed or
// echoed value that the hand-off can carry on with.
const HandoffSetters k_recording = {
    [] { record("slice_config"); },
    [](uint32_t a) { record("horizon_add_site %08X", a); },
    [](uint32_t a) { record("horizon_add_extra_site %08X", a); },
    [](bool g) { record("timing_enable_multiplier_gate %d", int(g)); },
    [] { record("timing_clear_multiplier_guards"); },
    [] { record("timing_set_guard_reader"); },
    [](uint32_t a, uint32_t s, uint32_t m, uint32_t v) {
        // Address and mask are printed in hexadecimal, size and value in decimal. Returning true
        // tells the hand-off that the guard was accepted.
        record("timing_add_multiplier_guard %08X %u %08X %u", a, s, m, v);
        return true;
    },
    [](uint32_t s) { record("timing_set_clock_multiplier %u", s); },
    [](bool on) { record("sio_set_multitap_analog %d", int(on)); },
    [](int on) { record("sio_set_dualshock_protocol %d", on); },
    [](bool on) { record("exec_set_hle_scheduler_default %d", int(on)); },
    [](const char*) {
        // 1.25 differs from the 1.0 that other tests find in untouched settings, so seeing it in
        // hs.fov_scale proves that the value came through this call.
        record("read_fov_scale");
        return 1.25;
    },
    [](const GameConfig&) { record("apply_widescreen"); },
    [](const char*, const char* language) { record("xlate_init %s", language); },
    [](int flag) { record("netplay_negotiation_flag_set %d", flag); },
    [](int32_t on) {
        // Any non-zero request is echoed as 1, as if the setter had accepted it, so the hand-off
        // sees the state it asked for.
        record("set_texture_window_batching %d", on);
        return on != 0 ? 1 : 0;
    },
    [](int32_t on) {
        record("set_wide_fast %d", on);
        return on != 0 ? 1 : 0;
    },
    [](const DrawClampSite* sites, int count) {
        // One line gives the count and one indented line follows for each site. Tests rely on that
        // layout when they step one and two entries past the count line to read the sites.
        record("draw_clamp_load_sites %d", count);
        for (int i = 0; i < count; ++i)
            record("  clamp %08X %08X r%u max %d", sites[i].address, sites[i].expected, sites[i].reg, sites[i].maximum);
        return uint32_t(count);
    },
    [](uint32_t floor, uint32_t lo) { record("overlay_set_region %05X %05X", floor, lo); },
    [] { return g_title_requires_negotiation; },
};

// The overlay and the clamps take this setter as a separate argument instead of the whole table.
// It records the same text as the table's entry, so expectations read alike for each stage.
void multitap_analog(bool on) { record("sio_set_multitap_analog %d", int(on)); }

// Environment switches the hand-off reads, cleared for each test.
const char* const k_env[] = {"PSX_IDLE_SKIP",           "PSX_GUEST_CYCLE_SCALE",      "PSX_GTE_FOV_SCALE",
                             "PSX_LOW_LATENCY_INPUT",   "PSX_VSYNC",                  "PSX_SMOOTH_60FPS",
                             "PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_OVERLAY_REGION_FLOOR",
                             "PSX_GL_FORCE_CPU_PRESENT"};

// Standard output and standard error of a stretch of a test.
struct Captured {
    std::string out, err;
};
// Runs f with both streams redirected and returns what it wrote. GoogleTest allows one capture per
// stream at a time, so calls must not be nested. f must not throw either, because the two reads
// that end the redirection would then be skipped.
template <typename F>
Captured capture(F&& f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Captured c;
    // Reading a captured stream also ends its capture and restores the real stream, so both must
    // be read even when a test looks at only one.
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// Gives each test its own scratch directory, an empty call list and a cleared environment, and
// wraps the two configuration stages: hand_off for game.toml and overlay for settings.toml. A test
// passes the same HostSettings and StartupConfig through the stages it wants to check.
class ConfigHandoff : public ::testing::Test {
protected:
    // Holds game.toml and settings.toml, and is also the base directory against which the overlay
    // resolves relative paths.
    ScratchDir dir;
    // The message of an exception thrown while loading or handing out game.toml, empty when there
    // was none. Tests assert that it is empty before looking at values, since a failed load would
    // leave only defaults to compare. hand_off never clears it.
    std::string load_error;
    void SetUp() override
    {
        // The fixture object is new for each test, but the call list and the process environment
        // outlive it, so both are put back by hand.
        g_calls.clear();
        for (const char* v : k_env) platform_env_set(v, nullptr);
    }
    void TearDown() override
    {
        // Cleared once more at the end so that a switch set here cannot reach tests outside this
        // fixture, which run in the same process.
        for (const char* v : k_env) platform_env_set(v, nullptr);
    }
    // Loads a game.toml with the given sections after a minimal [game] and hands it out.
    void hand_off(const std::string& sections, HostSettings* hs, StartupConfig* c)
    {
        // The load address 0x80010000 and the text size 0x400 put the end of the game text at
        // 0x80010400. That is where the 10400 in the expected overlay_set_region call comes from,
        // so changing either value changes that expectation too.
        ASSERT_TRUE(write_text(dir.file("game.toml"), "[game]\nname = \"T\"\nid = \"KORV-T\"\nexe = \"t.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x400\"\nentry_pc = \"0x80010000\"\n"
                                                      "[recompiler]\nseeds = \"s.txt\"\n" + sections));
        // Output is captured around this call: a failure must not escape as an exception.
        try {
            // The loaded configuration is destroyed as soon as it has been handed out, while the
            // tests read hs and c afterwards. Nothing in those two may therefore depend on memory
            // that belongs to g.
            GameConfig g = cfg_load_game_config(dir.file("game.toml"));
            app_handoff_game_config(g, hs, c, k_recording);
            game_config_destroy(g);
        } catch (const std::exception& e) {
            // Keeping the text lets the caller's assertion print the parser's own reason for the
            // failure.
            load_error = e.what();
        }
    }
    UserSettings settings(const std::string& text)
    {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(write_text(dir.file("settings.toml"), text));
        return cfg_apply_settings_file(dir.file("settings.toml"));
    }
    // Reads a settings.toml text and overlays it on hs and c, as start-up does.
    Captured overlay(const std::string& text, HostSettings* hs, StartupConfig* c, bool bios_named = false,
                     bool disc_given = false)
    {
        // The parsed settings stay alive for the whole overlay call and are released only after
        // it, outside the capture.
        UserSettings u = settings(text);
        const Captured out =
            capture([&] { app_overlay_settings(u, hs, c, bios_named, disc_given, dir.path, multitap_analog); });
        settings_destroy(u);
        return out;
    }
    // Hands a game.toml out with its lines captured.
    Captured hand_off_captured(const std::string& sections, HostSettings* hs, StartupConfig* c)
    {
        // An assertion that fails inside hand_off still counts as a failure of the test, but its
        // message is printed while the capture is active and so lands in the captured text.
        return capture([&] { hand_off(sections, hs, c); });
    }
};

// The game.toml stage's notices: deprecated keys named as present, the opt-in audio sink, and
// a direct shortcut that names an unknown binding or button (the bindings then stay).
TEST_F(ConfigHandoff, GameTomlNotices)
{
    // 1528 is the binding that stays when no usable shortcut is given. In the last row the button
    // "a" is the lowest bit of the button mask, so the code becomes 1000 + 1 = 1001.
    const struct {
        std::string sections;
        const char* out;  // a line on standard output, or null
        const char* err;  // a line on standard error, or null
        int32_t fast_forward_pad;
    } cases[] = {
        {"[runtime]\nturbo_loads = true\noffer_turbo_loads = true\n",
         "korvinale: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and ignored; load acceleration "
         "is off unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
         nullptr, 1528},
        {"[runtime]\noffer_turbo_loads = false\n", "korvinale: game.toml [runtime] offer_turbo_loads is DEPRECATED", nullptr,
         1528},
        {"[runtime]\nturbo_audio_sink = true\n", "korvinale: turbo_audio_sink enabled (opt-in)\n", nullptr, 1528},
        {"[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"paddle9\"\n", nullptr,
         "korvinale: [controller] direct_shortcut 'fast_forward' / button 'paddle9' not recognised; ignored\n", 1528},
        {"[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"a\"\n", nullptr, nullptr,
         1000 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        // All rows run inside one test, so an error left by an earlier row has to be removed
        // before the next load.
        load_error.clear();
        HostSettings hs;
        StartupConfig sc;
        const Captured io = hand_off_captured(c.sections, &hs, &sc);
        ASSERT_EQ(load_error, "");
        if (c.out) {
            EXPECT_NE(io.out.find(c.out), std::string::npos) << io.out;
        }
        // Both sides are reduced to true or false, which checks the notice in both directions: it
        // must be there in the rows that expect it and must be missing from the others.
        EXPECT_EQ(io.out.find("DEPRECATED") != std::string::npos, c.out && std::strstr(c.out, "DEPRECATED")) << io.out;
        // The expected flag is derived from the expected line, so only the row that announces the
        // sink may have it set.
        EXPECT_EQ(sc.turbo_audio_sink, c.out && std::strstr(c.out, "turbo_audio_sink"));
        if (c.err) {
            EXPECT_NE(io.err.find(c.err), std::string::npos) << io.err;
        }
        // This works because the one row with an expected error is also the one whose shortcut is
        // not recognised. A row with another kind of error would need a column of its own.
        EXPECT_EQ(io.err.find("not recognised") != std::string::npos, c.err != nullptr) << io.err;
        EXPECT_EQ(hs.fast_forward_pad, c.fast_forward_pad);
    }
}

// Follows one well-filled game.toml through the whole hand-off: first the exact list of setter
// calls, then the values stored in the host settings and the start-up configuration, and last the
// lines printed on the way.
TEST_F(ConfigHandoff, GameTomlValuesAndSetterCallsInOrder)
{
    HostSettings hs;
    StartupConfig c;
    const Captured io = hand_off_captured("players = 1\n"
             "[runtime]\nhle_scheduler = false\nidle_skip = true\nturbo_loads = true\nwindow_title = \"Win\"\n"
             "[video]\nsupersampling = 3\nrenderer = \"software\"\nvsync = \"off\"\ninternal_resolution = 720\n"
             "scanlines = true\n"
             "[timing]\nguest_cycle_scale = 3\nguest_cycle_scale_gated = true\n"
             "guest_cycle_scale_gate = [{ addr = 0x80010000, value = 5 }, { addr = 0x80020000, size = 2, mask = 0xFF, value = 1 }]\n"
             "[controller]\np1_mode = \"digital\"\nlock_mode = true\ndeadzone = 1000\nmultitap_analog = false\n"
             "legacy_pad_config = true\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"leftshoulder\"\n"
             "[localization]\nlanguage = \"fr\"\n",
             &hs, &c);
    const std::string& out = io.out;
    const std::string& err = io.err;
    ASSERT_EQ(load_error, "");
    // The whole list is compared, so an extra, missing or moved call fails. The old guards are
    // cleared before new ones are added. The first gate gives neither size nor mask and gets 4
    // bytes and FFFFFFFF, while the second passes its own 2 and FF.
    const std::vector<std::string> want = {
        "netplay_negotiation_flag_set 0",
        "xlate_init fr",
        "slice_config",
        "read_fov_scale",
        "set_texture_window_batching 0",
        "timing_enable_multiplier_gate 1",
        "timing_clear_multiplier_guards",
        "timing_set_guard_reader",
        "timing_add_multiplier_guard 80010000 4 FFFFFFFF 5",
        "timing_add_multiplier_guard 80020000 2 000000FF 1",
        "timing_set_clock_multiplier 3",
        "apply_widescreen",
        "set_wide_fast 1",
        "draw_clamp_load_sites 0",
        "sio_set_multitap_analog 0",
        "sio_set_dualshock_protocol 1",
        "exec_set_hle_scheduler_default 0",
        "overlay_set_region 10400 00000",
    };
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(hs.supersampling, 3);
    EXPECT_EQ(hs.renderer, 0);
    EXPECT_EQ(hs.vsync, 0);
    EXPECT_EQ(hs.internal_resolution, 720);
    EXPECT_TRUE(hs.scanlines);
    // The value returned by the fake read_fov_scale, stored unchanged.
    EXPECT_DOUBLE_EQ(hs.fov_scale, 1.25);
    EXPECT_EQ(hs.fast_forward_pad, 1000 + (1 << 9));  // the left shoulder alone
    // No key in this file names the rewind binding, so it keeps its default, which is 1000 plus
    // the button mask 272.
    EXPECT_EQ(hs.rewind_pad, 1272);
    // "digital" becomes mode 2 for the first player alone. The second player has no key and stays
    // at 1.
    EXPECT_EQ(c.modes[0], 2);
    EXPECT_EQ(c.modes[1], 1);
    EXPECT_TRUE(c.mode_lock);
    EXPECT_EQ(c.deadzone, 1000);
    // A dead zone given by the game also becomes the base of the anti-dead-zone. Without one the
    // base is -1, as the environment test below shows.
    EXPECT_EQ(c.anti_deadzone_base, 1000);
    EXPECT_EQ(c.window_title, "Win");
    EXPECT_FALSE(c.hle_scheduler);
    EXPECT_TRUE(c.idle_skip);
    EXPECT_NE(out.find("korvinale: idle_skip enabled\n"), std::string::npos) << out;
    // Only turbo_loads is set here, so the notice must name that key alone and not the pair.
    EXPECT_NE(out.find("korvinale: game.toml [runtime] turbo_loads is DEPRECATED and ignored;"), std::string::npos) << out;
    // Both kinds of gate are configured, so both are named after the scale. The line also states
    // the effect of the scale: with 3, an instruction charges a third of its cycles. An ungated
    // scale goes straight from the number to the bracket.
    EXPECT_NE(err.find("[timing] guest_cycle_scale 3, RAM gate, mod gate (instructions charge 1/3 of their guest "
                       "cycles; VBlank/timers/CD/SPU/DMA unchanged)\n"),
              std::string::npos)
        << err;
}

// Values that once stopped in the records now reach start-up's hand-over to their readers:
// the audio buffer target, the 24-bit trim, the multitap port and the netplay view.
TEST_F(ConfigHandoff, GameTomlValuesForBringUpAndTheWidescreenPolicy)
{
    HostSettings hs;
    StartupConfig c;
    // The defaults are checked first, so the values found after the hand-off are known to come
    // from the file.
    EXPECT_EQ(hs.audio_buffer_ms, 180);
    EXPECT_EQ(c.multitap_port, 1);
    EXPECT_TRUE(c.native_wide);
    hand_off_captured("[audio]\nbuffer_ms = 95\n[video]\ndepth24_trailing_margin = 3\n[controller]\nmultitap_port = 2\n"
                      "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"adaptive\"\n"
                      "local_viewport_renderer = \"projection\"\n[widescreen]\nnative_wide = false\n"
                      "sprite_anchor_addr = \"0x800F2000\"\nhud_sprt_squash = true\n",
                      &hs, &c);
    ASSERT_EQ(load_error, "");
    EXPECT_EQ(hs.audio_buffer_ms, 95);
    EXPECT_EQ(hs.depth24_trailing_margin, 3);
    EXPECT_EQ(c.multitap_port, 2);
    EXPECT_TRUE(c.split_view);
    // The aspect names are stored as numbers: 16:9 is 1, 21:9 is 2, "adaptive" is 3 and "fixed" is
    // 4. The loop below covers the other three.
    EXPECT_EQ(c.split_aspect_preset, 3);
    EXPECT_TRUE(c.split_projection);
    EXPECT_FALSE(c.native_wide);
    EXPECT_EQ(c.sprite_anchor_addr, 0x800F2000u);
    EXPECT_TRUE(c.hud_sprt_squash);
    struct Preset {
        const char* text;
        int32_t want;
    };
    // Each preset gets a fresh StartupConfig, so a preset left by the previous round cannot
    // satisfy the check. hs is shared because none of its values are looked at here.
    for (const Preset& p : {Preset{"16:9", 1}, Preset{"21:9", 2}, Preset{"fixed", 4}}) {
        StartupConfig other;
        hand_off_captured(std::string("[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"") +
                              p.text + "\"\n",
                          &hs, &other);
        EXPECT_EQ(other.split_aspect_preset, p.want) << p.text;
        // These files do not name a viewport renderer, so the projection view must stay off even
        // though the split view is requested.
        EXPECT_FALSE(other.split_projection);
    }
}

TEST_F(ConfigHandoff, EnvironmentOverridesOfTheGameTomlStage)
{
    // The variables must be set before the hand-off, which reads them while it runs. The first
    // contradicts the file's idle_skip = true, and the second supplies a scale that the file does
    // not mention.
    platform_env_set("PSX_IDLE_SKIP", "0");
    platform_env_set("PSX_GUEST_CYCLE_SCALE", "4");
    HostSettings hs;
    StartupConfig c;
    const Captured io = hand_off_captured("[runtime]\nidle_skip = true\n[load_accel.vsync_query]\nfunc = \"0x80011000\"\ncounter_addr = \"0x80090000\"\n"
             "gpustat_ptr_addr = \"0x80090004\"\ntimer1_ptr_addr = \"0x80090008\"\ntimer1_cache_addr = \"0x8009000C\"\n"
             "event_horizon_sites = [\"0x80012340\"]\n"
             "event_horizon_extra_sites = [\"0x80015670\", \"0x80015680\"]\n",
             &hs, &c);
    const std::string& out = io.out;
    const std::string& err = io.err;
    ASSERT_EQ(load_error, "");
    EXPECT_FALSE(c.idle_skip);
    EXPECT_NE(out.find("korvinale: idle_skip disabled (environment override)\n"), std::string::npos) << out;
    // The checks below index the list directly, so a short list has to end the test here.
    ASSERT_GE(g_calls.size(), 6u);
    // The first two entries are the negotiation flag and the translation start, as in the full
    // list above. The horizon sites follow slice_config, with the ordinary site before the extra
    // ones and the extra ones in file order.
    EXPECT_EQ(g_calls[2], "slice_config");
    EXPECT_EQ(g_calls[3], "horizon_add_site 80012340");
    EXPECT_EQ(g_calls[4], "horizon_add_extra_site 80015670");
    EXPECT_EQ(g_calls[5], "horizon_add_extra_site 80015680");
    // Searched for instead of indexed, because its position shifts with the number of sites and
    // guards recorded before it.
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "timing_set_clock_multiplier 4"), g_calls.end());
    EXPECT_NE(err.find("[timing] guest_cycle_scale 4 (instructions"), std::string::npos) << err;
    // No game deadzone: 3277, and -1 as the anti-deadzone base.
    EXPECT_EQ(c.deadzone, 3277);
    EXPECT_EQ(c.anti_deadzone_base, -1);
}

TEST_F(ConfigHandoff, HotkeyValuesThatAreNotBindingCodesGiveTheDefault)
{
    // The rows sit on the edges of the accepted ranges: 0 to 26, 100 to 111, and 1000 plus a
    // non-empty button mask. 26 passes and 27 does not, 111 passes and 112 does not, and 1000 has
    // no button in its mask, so it gives the default. Zero is accepted as it is and not replaced.
    const struct {
        int32_t value, want;
    } cases[] = {{50, 1272}, {0, 0}, {1005, 1005}, {1, 1}, {26, 26}, {27, 1272}, {99, 1272},
                 {100, 100}, {111, 111}, {112, 1272}, {1000, 1272}, {1001, 1001}, {-3, 1272}};
    for (const auto& t : cases) EXPECT_EQ(app_hotkey_binding_or_default(t.value, 1272), t.want) << t.value;
    HostSettings hs;
    StartupConfig c;
    // The same rule seen through settings.toml: 50 is no binding code and falls back to 1272,
    // while 0 and 1005 are stored as given.
    overlay("[hotkeys]\nrewind_pad = 50\nsave_state_menu_pad = 0\nfast_forward_pad = 1005\n", &hs, &c);
    EXPECT_EQ(hs.rewind_pad, 1272);
    EXPECT_EQ(hs.save_state_menu_pad, 0);
    EXPECT_EQ(hs.fast_forward_pad, 1005);
    // The file does not name the toggle binding, so it stays at 0.
    EXPECT_EQ(hs.fast_forward_toggle_pad, 0);
}

TEST_F(ConfigHandoff, SupersamplingAndInternalResolution)
{
    // The two keys affect each other. Supersampling given alone clears the internal resolution to
    // 0, a resolution given alone leaves supersampling at 1, and when both are given both are
    // kept. A file with neither key changes nothing.
    const struct {
        const char* text;
        int32_t supersampling, internal_resolution;
    } cases[] = {
        {"[video]\nsupersampling = 2\ninternal_resolution = 1080\n", 2, 1080},
        {"[video]\nsupersampling = 2\n", 2, 0},  // resets game.toml's 720
        {"[video]\ninternal_resolution = 1080\n", 1, 1080},
        {"", 1, 720},
    };
    for (const auto& t : cases) {
        HostSettings hs;
        // Plays the part of a value set by the game.toml stage. Starting from 720 makes it
        // possible to tell a value that was left alone from one that was reset to 0.
        hs.internal_resolution = 720;
        StartupConfig c;
        overlay(t.text, &hs, &c);
        EXPECT_EQ(hs.supersampling, t.supersampling) << t.text;
        EXPECT_EQ(hs.internal_resolution, t.internal_resolution) << t.text;
    }
}

// Sends one settings.toml through the overlay twice. The first pass shows the refusals and how
// relative paths are resolved. The second changes only the conditions: Vulkan is offered, and a
// BIOS and a disc were already named.
TEST_F(ConfigHandoff, OverlayRefusalsAndPaths)
{
    HostSettings hs;
    StartupConfig c;
    const std::string text = "[video]\nrenderer = \"vulkan\"\nfov_scale = 9.0\nvsync = \"vrr\"\n"
                             "[bios]\npath = \"images/b.bin\"\n[disc]\npath = \"discs/d.cue\"\n"
                             "[memcard]\ndir = \"saves\"\nenable2 = false\n"
                             "[controller]\np1_mode = \"digital\"\nmultitap_analog = false\n";
    const Captured io = overlay(text, &hs, &c);
    const std::string& out = io.out;
    const std::string& err = io.err;
    // 1 is OpenGL, the fallback when Vulkan is requested but offer_vulkan is false. The second
    // pass, where it is true, gives 2.
    EXPECT_EQ(hs.renderer, 1);
    EXPECT_NE(out.find("korvinale: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                       "OpenGL.\n"),
              std::string::npos);
    // A refused scale leaves the earlier value in place; it is not limited to the upper bound of
    // 8.
    EXPECT_DOUBLE_EQ(hs.fov_scale, 1.0);
    EXPECT_NE(err.find("korvinale: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"), std::string::npos)
        << err;
    EXPECT_EQ(hs.vsync, 2);
    // The file's relative paths are joined to the base directory handed to the overlay, so they do
    // not depend on the current working directory.
    EXPECT_EQ(c.settings_bios_path, dir.file("images/b.bin"));
    EXPECT_EQ(c.settings_disc_path, dir.file("discs/d.cue"));
    EXPECT_EQ(c.memcard_dir, dir.file("saves"));
    // Only enable2 is given, so the first card keeps its default and stays enabled.
    EXPECT_TRUE(c.card_enabled[0]);
    EXPECT_FALSE(c.card_enabled[1]);
    EXPECT_EQ(c.modes[0], 2);
    // The multitap switch is the one setting here that goes straight to a setter. The list must
    // hold nothing else, so a second call would fail as well.
    EXPECT_EQ(g_calls, std::vector<std::string>{"sio_set_multitap_analog 0"});
    // A BIOS on the command line and --disc: the remembered ones do not count; Vulkan offered.
    StartupConfig named;
    named.offer_vulkan = true;
    HostSettings hs2;
    overlay(text, &hs2, &named, true, true);
    EXPECT_EQ(hs2.renderer, 2);
    // An empty path means that the settings supply none, which leaves the choice to what the
    // command line named.
    EXPECT_TRUE(named.settings_bios_path.empty());
    EXPECT_TRUE(named.settings_disc_path.empty());
}

// settings.toml's dead zones reach the ports: deadzone for every port without its own,
// pN_deadzone for its port; without either the ports keep the shared one (-1).
TEST_F(ConfigHandoff, DeadzonesOfSettingsReachThePorts)
{
    // In the first row the shared 5000 is also written to port 1, while port 2 keeps its own 100.
    // In the second row port 1 gets 700, port 2 stays at -1 and the shared value keeps its default
    // of 3277.
    const struct {
        const char* controller;
        int32_t shared, port1, port2;
    } cases[] = {
        {"deadzone = 5000\np2_deadzone = 100\n", 5000, 5000, 100},
        {"p1_deadzone = 700\n", 3277, 700, -1},
        {"", 3277, -1, -1},
    };
    for (const auto& t : cases) {
        HostSettings hs;
        StartupConfig c;
        overlay(std::string("[controller]\n") + t.controller, &hs, &c);
        EXPECT_EQ(c.deadzone, t.shared) << t.controller;
        EXPECT_EQ(c.port_deadzones[0], t.port1) << t.controller;
        EXPECT_EQ(c.port_deadzones[1], t.port2) << t.controller;
    }
}

// Prepares the state that the two file stages would leave, then runs the clamps and the
// environment in start-up order. This shows that the clamps override the player's file and that
// the environment can override the clamps.
TEST_F(ConfigHandoff, ModeLockClampsAndEnvironmentLast)
{
    HostSettings hs;
    StartupConfig c;
    c.mode_lock = true;
    // Both ports are locked to 2 while their current mode is 1, so a lock that was not applied
    // would show in either of them.
    c.locked_modes[0] = c.locked_modes[1] = 2;
    c.modes[0] = c.modes[1] = 1;  // as settings.toml left them
    // Each of these values is one that the clamps have to undo: a display that is not 4:3, skipped
    // FMVs, and interpolation with a rate of its own.
    hs.aspect_num = 16;
    hs.aspect_den = 9;
    hs.auto_skip_fmv = true;
    hs.frame_interpolation = true;
    hs.frame_interpolation_fps = 120;
    platform_env_set("PSX_FRAME_INTERPOLATION", "1");
    platform_env_set("PSX_FRAME_INTERPOLATION_FPS", "60");  // below 90: ignored
    platform_env_set("PSX_VSYNC", "0");
    // 2 also turns the option on, so the switch does not depend on the value being exactly 1.
    platform_env_set("PSX_SMOOTH_60FPS", "2");
    // The order matters: with the environment first, the clamps would switch frame interpolation
    // off again and the last checks would fail.
    const std::string out = capture([&] {
                                app_settings_clamps(&hs, &c, multitap_analog);
                                app_settings_environment(&hs);
                            }).out;
    EXPECT_EQ(c.modes[0], 2);
    EXPECT_EQ(c.modes[1], 2);
    // app_settings_environment is given no setter, so this single call can only come from the
    // clamps.
    EXPECT_EQ(g_calls, std::vector<std::string>{"sio_set_multitap_analog 0"});
    // Compared as a whole, which fixes the order of the three notices and shows that the
    // environment stage prints nothing to standard output here.
    EXPECT_EQ(out,
              "korvinale: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"
              "korvinale: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"
              "korvinale: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n");
    EXPECT_EQ(hs.aspect_num, 4);
    EXPECT_EQ(hs.aspect_den, 3);
    EXPECT_FALSE(hs.auto_skip_fmv);
    EXPECT_TRUE(hs.frame_interpolation);      // the environment turned it back on
    EXPECT_EQ(hs.frame_interpolation_fps, 0);  // clamped; 60 is not taken
    EXPECT_EQ(hs.vsync, 0);
    EXPECT_TRUE(hs.smooth_60fps);
    // A second run of the environment stage alone. 120 is not below 90, so this time the rate is
    // taken over the 0 that the clamp left.
    platform_env_set("PSX_FRAME_INTERPOLATION_FPS", "120");
    app_settings_environment(&hs);
    EXPECT_EQ(hs.frame_interpolation_fps, 120);
}

TEST_F(ConfigHandoff, FovScaleFromTheEnvironment)
{
    // The accepted range leaves out 0 and includes 8. Trailing spaces are allowed, but any other
    // trailing text rejects the whole value, so "1.5x" is not read as 1.5. A rejected value leaves
    // the scale at 1.0.
    const struct {
        const char* value;
        double want;
        bool rejected;
    } cases[] = {{"1.5 ", 1.5, false}, {"1.5x", 1.0, true}, {"9", 1.0, true}, {"0", 1.0, true}, {"8", 8.0, false}};
    for (const auto& t : cases) {
        platform_env_set("PSX_GTE_FOV_SCALE", t.value);
        HostSettings hs;
        StartupConfig c;
        // An empty settings.toml is enough, because the overlay itself reads the variable. No
        // other source can then explain the result.
        const std::string err = overlay("", &hs, &c).err;
        EXPECT_DOUBLE_EQ(hs.fov_scale, t.want) << t.value;
        // The message must appear for the rejected rows and be missing for the accepted ones. It
        // quotes the value exactly as it was given.
        EXPECT_EQ(err.find("korvinale: PSX_GTE_FOV_SCALE=\"" + std::string(t.value) +
                           "\" ignored (must be a number > 0 and <= 8)") != std::string::npos,
                  t.rejected)
            << err;
    }
}

// Netplay content negotiation is on when the game asks for it or the title's netplay profile
// does.
TEST_F(ConfigHandoff, ContentNegotiationFromTheGameOrTheTitle)
{
    // The two sources are combined with a logical or. The third row is the important one: an
    // explicit false in game.toml does not switch off what the title requires.
    const struct {
        const char* netplay;
        bool title;
        const char* call;
    } negotiation[] = {{"", false, "netplay_negotiation_flag_set 0"},
                       {"", true, "netplay_negotiation_flag_set 1"},
                       {"[netplay]\ncontent_negotiation = false\n", true, "netplay_negotiation_flag_set 1"},
                       {"[netplay]\ncontent_negotiation = true\n", false, "netplay_negotiation_flag_set 1"}};
    for (const auto& n : negotiation) {
        // SetUp ran once, before the loop, so calls from the previous row have to be removed or
        // front() would return an old one.
        g_calls.clear();
        g_title_requires_negotiation = n.title;
        HostSettings hs;
        StartupConfig c;
        hand_off_captured(n.netplay, &hs, &c);
        ASSERT_EQ(load_error, "");
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.front(), n.call) << n.netplay << n.title;
    }
    // The flag is global and the fixture does not restore it.
    g_title_requires_negotiation = false;
}

// Covers the options that reach other subsystems by less common routes: the clamp sites, the
// overlay region, and the settings copied for the overlay worker, which are filled only when the
// overlay cache is on.
TEST_F(ConfigHandoff, ClampSitesOverlayRegionAndOverlayWorker)
{
    platform_env_set("PSX_GL_FORCE_CPU_PRESENT", "1");
    HostSettings hs;
    StartupConfig c;
    const Captured io = hand_off_captured(
        "[runtime]\noverlay_cache = true\noverlay_capture_history = true\noverlay_backend = \"tcc\"\n"
        "overlay_autocompile_cmd = \"make shards\"\noverlay_native_block = [\"0x80100000\"]\n"
        "overlay_region_floor = \"0x80040000\"\n"
        "[video]\ntexture_window_batching = true\n"
        "[netplay]\ncontent_negotiation = true\n"
        "[widescreen]\nnw_full_mirror = true\n"
        "[[draw_distance.clamp]]\naddress = \"0x80010504\"\nexpected = \"0x00621821\"\nreg = 3\nmax = -1\n"
        "[[draw_distance.clamp]]\naddress = \"0xA0010500\"\nexpected = \"0x24420010\"\nreg = 2\nmax = 4096\n",
        &hs, &c);
    ASSERT_EQ(load_error, "");
    // Gives the position of the first matching call or end(). The lambda captures nothing because
    // the list is global. The positions are used both to test for presence and to compare order.
    auto at = [](const char* call) { return std::find(g_calls.begin(), g_calls.end(), call); };
    // This has to be an ASSERT, since the next two lines read the entries after this position.
    ASSERT_NE(at("draw_clamp_load_sites 2"), g_calls.end());
    // The sites arrive in file order, and their addresses are passed on unchanged, including the
    // segment bits of A0010500. A maximum of -1 goes through as a negative number.
    EXPECT_EQ(*(at("draw_clamp_load_sites 2") + 1), "  clamp 80010504 00621821 r3 max -1");
    EXPECT_EQ(*(at("draw_clamp_load_sites 2") + 2), "  clamp A0010500 24420010 r2 max 4096");
    EXPECT_LT(at("apply_widescreen"), at("draw_clamp_load_sites 2"));
    EXPECT_NE(at("set_wide_fast 0"), g_calls.end());  // the full mirror turns the fast path off
    EXPECT_NE(at("set_texture_window_batching 1"), g_calls.end());
    EXPECT_EQ(g_calls.front(), "netplay_negotiation_flag_set 1");
    EXPECT_TRUE(hs.texture_window_batching);
    // Nothing in the file sets this; it comes from the variable set at the start of the test.
    EXPECT_TRUE(hs.gl_force_cpu_present);
    // The configured floor replaces the game text end (0x10400).
    EXPECT_EQ(g_calls.back(), "overlay_set_region 40000 00000");
    EXPECT_NE(io.out.find("korvinale: overlay_region_floor = 0x40000 (game text end), text_image_lo = 0x00000\n"),
              std::string::npos)
        << io.out;
    EXPECT_EQ(c.overlay.game_id, "KORV-T");
    EXPECT_TRUE(c.overlay.capture_history);
    EXPECT_EQ(c.overlay.backend, "tcc");
    EXPECT_TRUE(c.overlay.has_autocompile_cmd);
    // The general command and the one for tcc have separate presence flags. Choosing the tcc
    // backend does not make the general command count as the tcc one.
    EXPECT_FALSE(c.overlay.has_autocompile_cmd_tcc);
    EXPECT_EQ(c.overlay.autocompile_cmd, "make shards");
    EXPECT_EQ(c.overlay.native_block, std::vector<uint32_t>{0x80100000});
    EXPECT_EQ(c.overlay.game_toml_path, dir.file("game.toml"));
    EXPECT_NE(c.overlay.config_fingerprint, 0u);
    // Without overlay_cache nothing is handed to the worker.
    StartupConfig plain;
    HostSettings hs2;
    hand_off_captured("", &hs2, &plain);
    // An empty game id and a fingerprint of 0 mark a worker configuration that was never filled
    // in.
    EXPECT_TRUE(plain.overlay.game_id.empty());
    EXPECT_EQ(plain.overlay.config_fingerprint, 0u);
}

// Checks how the region's two bounds are worked out from the load address, the text size, the
// configured floor and the environment string, without going through a configuration file.
TEST(OverlayRegion, GameTextEndConfiguredFloorAndEnvironment)
{
    // The upper address bits are dropped first: 0x80018000 + 0x8000 gives a text end of 0x20000
    // and a start of 0x18000. A configured floor or an environment value replaces the text end,
    // but only from 0x10000 up. In the sixth row the environment's 0x8000 is too low, so the
    // configured 0x40000 stays. An empty string counts as unset.
    const struct {
        uint32_t load, text_size, configured;
        const char* env;
        uint32_t floor, lo;
    } cases[] = {
        {0x80010000, 0x400, 0, nullptr, 0x10400, 0},  // a start not above 0x10000 is no text image start
        {0x80018000, 0x8000, 0, nullptr, 0x20000, 0x18000},
        {0x80018000, 0x8000, 0x80040000, nullptr, 0x40000, 0x18000},
        {0x80018000, 0x8000, 0x0000FFFF, nullptr, 0x20000, 0x18000},  // below 0x10000: ignored
        {0x80018000, 0x8000, 0, "0x80050000", 0x50000, 0x18000},
        {0x80018000, 0x8000, 0x80040000, "0x8000", 0x40000, 0x18000},  // too low: ignored
        {0x80018000, 0x8000, 0, "", 0x20000, 0x18000},
        {0, 0, 0, nullptr, 0, 0},
    };
    for (const auto& t : cases) {
        // 1 is not an expected result in any row, so both outputs are shown to be written even
        // where the right answer is 0.
        uint32_t floor = 1, lo = 1;
        app_overlay_region(t.load, t.text_size, t.configured, t.env, &floor, &lo);
        EXPECT_EQ(floor, t.floor) << std::hex << t.load << " " << t.configured << " " << (t.env ? t.env : "(unset)");
        EXPECT_EQ(lo, t.lo) << std::hex << t.load;
    }
}

// Checks two text conversions of the device settings: the controller choice to a kind and an
// optional device name, and the disc speed to a divisor.
TEST(DeviceSetup, ControllerKindsAndDiscSpeed)
{
    // 0 is no controller, 1 the keyboard and 2 a gamepad. Surrounding spaces and letter case do
    // not matter for the fixed words. Any other text is taken as the name of a gamepad, trimmed
    // and cut to 39 characters, as the last row shows.
    const struct {
        const char* text;
        int32_t kind;
        const char* name;
    } kinds[] = {
        {"  Keyboard ", 1, ""}, {"keyboard", 1, ""}, {"", 0, ""}, {" none", 0, ""}, {"NONE", 0, ""},
        {"auto", 2, ""}, {"Gamepad", 2, ""}, {"controller", 2, ""},
        {" XInput Controller #2 ", 2, "XInput Controller #2"},
        {"A very long controller name that goes on and on", 2, "A very long controller name that goes o"},
    };
    for (const auto& k : kinds) {
        // The old text has to disappear in the rows without a name too, so a function that left
        // the string untouched would fail.
        std::string name = "stale";
        EXPECT_EQ(app_controller_kind(k.text, &name), k.kind) << k.text;
        EXPECT_EQ(name, k.name) << k.text;
    }
    // Unknown and empty texts give 1, and "instant" gives 0. Unlike the controller words, these
    // are compared with their case, so "INSTANT" counts as unknown.
    const struct {
        const char* text;
        int32_t divisor;
    } speeds[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"8x", 1}, {"", 1}, {"INSTANT", 1}};
    for (const auto& t : speeds) EXPECT_EQ(app_disc_speed_divisor(t.text), t.divisor) << t.text;
}

}  // namespace

#include "app/fast_forward.h"
#include "app/host_hooks.h"
#include "app/mod_plan.h"
#include "core/host_window.h"
#include "diag/diag_rings.h"
#include "geometry/pgxp.h"
#include "gpu/gpu_diag.h"
#include "input/controls.h"
#include "input/mouse.h"
#include "mods/mod_host_services.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "present/render_pass.h"
#include "state/state.h"

namespace {

// Without mods the plan resolves inside a runtime_commit launch-timing scope, every
// mod-selected value stays neutral and no "mod selected" line appears.
TEST(ModPlan, WithoutModsEverythingStaysNeutral)
{
    // Starting from values that are not neutral shows that resolving the plan resets them, and
    // that the result is not merely the initial state.
    g_mod_policy.load_accel_multiplier = 3;  // left over from an earlier plan
    g_mod_policy.disc_speed_divisor = 2;
    g_mod_policy.controller_mode[0] = 1;
    HostSettings hs;
    StartupConfig c;
    c.modes[0] = 2;
    uint64_t before = 0, overwritten = 0;
    // With no buffer and a capacity of 0 this only fetches the counters, which gives a starting
    // point for counting the new entries.
    launch_timings_copy(nullptr, 0, &before, &overwritten);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_resolve_mod_plan("", &c, &hs, true), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("mod selected"), std::string::npos) << out;
    // The field is unsigned and holds its "no choice" value as all ones, so it is converted to a
    // signed number before being compared with -1.
    EXPECT_EQ(int32_t(g_mod_policy.load_accel_multiplier), -1);
    EXPECT_EQ(g_mod_policy.controller_mode[0], -1);
    EXPECT_EQ(int32_t(g_mod_policy.disc_speed_divisor), -1);
    EXPECT_EQ(g_mod_policy.disc_instant_budget, -1);
    EXPECT_FALSE(g_load_acceleration.automatic);
    EXPECT_EQ(g_load_acceleration.release_frames, 6);
    EXPECT_TRUE(g_load_acceleration.mute);  // the turbo audio sink setting
    // No mod chose a controller mode, so the player's own setting must come through unchanged.
    EXPECT_EQ(c.modes[0], 2);
    uint64_t after = 0;
    LaunchTimingEntry entries[k_launch_timings_capacity];
    const int n = launch_timings_copy(entries, int(k_launch_timings_capacity), &after, &overwritten);
    // The mods' own commit phase (2, nested, successful without mods), then the runtime commit,
    // then the start of the plug-ins (13: plugin_activation, none to start).
    ASSERT_EQ(after, before + 3);
    // The entries are read backwards from the newest, and n - 3 must not go below zero.
    ASSERT_GT(n, 2);
    EXPECT_EQ(entries[n - 3].record.stage, 2u);
    EXPECT_EQ(entries[n - 3].record.ok, 1u);
    // The nested phase comes before its parent in the list, and only this link shows that the one
    // ran inside the other.
    EXPECT_EQ(entries[n - 3].record.parent_id, entries[n - 2].record.scope_id);
    EXPECT_EQ(entries[n - 2].record.stage, 1u);
    EXPECT_EQ(entries[n - 2].record.ok, 1u);
    EXPECT_EQ(entries[n - 1].record.stage, 13u);
    EXPECT_EQ(entries[n - 1].record.ok, 1u);
}

// The real resets: what mods and hooks may have left set goes back to its start value, and
// the perspective tracking's shadow engine is disarmed again with it.
TEST(ModPlan, ResetPutsHostStateBackToNeutral)
{
    // From here on each call puts one part of the host into a state that differs from its start
    // value. The second half of the test reads the same parts back, so a new reset needs a line in
    // both halves.
    host_allow_direct_hotkey(2);
    host_rumble_request(1, 1, 200);
    g_input_reserved_buttons = 1u << 6;
    rewind_set_title_blocked(1);
    savestate_set_disabled(1);
    gpu_set_projection_correction(true);
    // Projection correction arms the shadow engine as a side effect. This is asserted first,
    // because the later check that it is disarmed would otherwise prove nothing.
    ASSERT_TRUE(pgxp_shadow_engine_armed());
    mod_guest_flag_set(1);
    // A minimal policy, just complete enough to be accepted. Its callbacks do nothing useful,
    // since only the registration matters here.
    MousePolicy policy{32, 1, [](uint32_t) { return int32_t(1); }, [](const MouseEvent*) {},
                       [](uint64_t, MouseStickQuery*) {}};
    ASSERT_TRUE(mouse_register_policy(&policy));
    // A refused pass leaves counts that the reset must clear.
    EXPECT_EQ(render_pass_run(nullptr, nullptr, nullptr, nullptr, k_render_pass_inbetween), 0);
    RenderPassStats before;
    render_pass_stats_copy(&before);
    // Makes sure there is a count to clear before the reset is tested.
    ASSERT_GT(before.pass_attempts, 0u);
    // A texture-bank loader and the draw-time texture switch left by a plug-in.
    mod_texture_bank_set_loader([](uint64_t, int32_t*, int32_t*) { ADD_FAILURE() << "the loader stayed"; });
    mod_set_texture_mode_switch(1);
    HostSettings hs;
    StartupConfig c;
    testing::internal::CaptureStdout();
    // No recording table is passed, so the real reset functions run. The captured output is
    // discarded.
    EXPECT_EQ(app_resolve_mod_plan("", &c, &hs, false), 0);
    testing::internal::GetCapturedStdout();
    const uint16_t* texels = nullptr;
    int32_t w = 0, h = 0;
    // If the reset had left the plug-in's loader in place, this lookup would call it and add a
    // failure. Returning false shows that no texture was supplied either.
    EXPECT_FALSE(mod_texture_bank_lookup(0xFFF1, &texels, &w, &h));
    EXPECT_FALSE(mod_texture_mode_switch(true, 0, 0));
    EXPECT_EQ(host_direct_hotkey_mask(), 0u);
    EXPECT_EQ(host_rumble_record(1)->fresh, 0);
    EXPECT_EQ(host_rumble_record(1)->strength, 0);
    EXPECT_EQ(g_input_reserved_buttons, 0u);
    EXPECT_FALSE(rewind_title_blocked());
    EXPECT_FALSE(savestate_is_disabled());
    EXPECT_FALSE(gpu_projection_correction_status(nullptr));
    EXPECT_FALSE(pgxp_shadow_engine_armed());
    EXPECT_EQ(mod_guest_flag(), 0);
    EXPECT_FALSE(mouse_policy_active());
    RenderPassStats after;
    render_pass_stats_copy(&after);
    EXPECT_EQ(after.pass_attempts, 0u);
    EXPECT_EQ(after.argument_refused, 0u);
}

// The reset calls in their order, and the translation reloaded last with the language;
// a plan that cannot be resolved resets nothing.
bool g_plan_ok = true;
// The netplay front as the recording plan answers it.
const TitleNetplayProfile* g_profile = nullptr;
// What the host's settings query answers. In the cases below a zeroed value leads to the LAN
// fingerprint, and a filled one to the host's plan.
NetplayHostSettings g_host = {};
int g_negotiation = 0;
int32_t g_allowed_choice = -1;  // the one aspect choice the profile allows besides 0
// The aspect reported after a profile has been applied. In the cases below 2 sets the display to
// 21:9 and 0 sets it to 4:3.
int32_t g_aspect_mode = 0;
// Shared by the four netplay operations, which differ only in the name they record. The error text
// is written only on refusal, as the caller reads it only then.
bool netplay_plan(const char* what, const char* disc, std::string* error)
{
    record("%s %s", what, disc);
    if (!g_plan_ok) *error = "peer runs other mods";
    return g_plan_ok;
}
// The counterpart of k_recording for the mod plan, again matched to its struct by position. The
// functions that only answer a question return the globals above and are mostly not recorded, so a
// test can steer the plan without touching real subsystems.
const ModPlanCalls k_recording_plan = {
    [](const char* disc, std::string* error, int selection) {
        record("resolve_plan %s %d", disc, selection);
        if (!g_plan_ok) *error = "mod X needs disc 2";
        return g_plan_ok;
    },
    [] { record("controller_source_clear"); },
    [] { record("pad_transform_clear"); },
    [] { record("host_requests_clear"); },
    [] { record("gamepad_sampling_reset"); },
    [](int32_t v) { record("rewind_set_title_blocked %d", v); },
    [](int32_t v) { record("savestate_set_disabled %d", v); },
    [] { record("clear_resolution_lines"); },
    [] { record("mouse_shutdown"); },
    [](int32_t mode) {
        record("texture_filter %d", mode);
        return mode;
    },
    [](bool on) { record("ws_set_auto_ui_size %d", int(on)); },
    [](int (*query)()) { record("ws_set_native_2d_query %s", query ? "set" : "null"); },
    [](int (*query)()) { record("ws_set_mod_override %s", query ? "set" : "null"); },
    [](bool on) { record("projection_correction %d", int(on)); },
    [](int (*query)()) { record("ws_set_frame_hold_query %s", query ? "set" : "null"); },
    [](int32_t on) { record("widescreen_request_set %d", on); },
    [](int flag) { record("mod_guest_flag_set %d", flag); },
    [] { record("force_multiplier_off"); },
    [] { record("pgxp_clear_mod_request"); },
    [] { record("render_pass_reset"); },
    [](bool on) { record("ws_set_plugin_cull_gate %d", int(on)); },
    [] {
        // Always answers yes. The call is missing from the list expected without netplay, where
        // the cull gate is set to 0, so the question is asked only under netplay.
        record("own_view_active");
        return true;
    },
    [] { record("start_plugins"); },
    [](int32_t netplay) { record("apply_display_aspect %d", netplay); },
    [](const char* language) { record("xlate_reload %s", language); },
    [] { return g_profile; },
    [](int32_t choice) {
        // Choice 0 is always accepted, which gives the caller a fallback that cannot fail when its
        // preferred choice is refused.
        record("title_select_aspect %d", choice);
        return choice == 0 || choice == g_allowed_choice;
    },
    [] { return g_aspect_mode; },
    [](const char* disc, std::string* error) { return netplay_plan("title_apply_profile", disc, error); },
    [] { return static_cast<const NetplayHostSettings*>(&g_host); },
    [] { return g_negotiation; },
    [](const char* disc, std::string* error) { return netplay_plan("apply_host_plan", disc, error); },
    [](const char* disc, std::string* error) { return netplay_plan("lan_fingerprint", disc, error); },
    [](const char* disc, std::string* error) { return netplay_plan("own_view_mods", disc, error); },
    [](const char* title, const char* text) { record("error_box %s | %s", title, text); },
};

// Uses the recording table to fix the complete order of a successful resolve, then checks what
// netplay changes, and last that a refusal stops before the first reset.
TEST(ModPlan, ResetsInOrderThenPluginsThenTranslation)
{
    g_calls.clear();
    g_plan_ok = true;
    // An override from an earlier plan. The filter must go back to the player's 1, not stay at 2,
    // and the override itself must end at -1.
    g_video_startup.texture_filter_override = 2;
    HostSettings hs;
    hs.texture_filtering = 1;
    StartupConfig c;
    c.auto_ui_size = true;
    c.language = "de";
    EXPECT_EQ(app_resolve_mod_plan("d.cue", &c, &hs, false, false, k_recording_plan), 0);
    // The plug-ins start after all the resets, because a reset that ran later would wipe out what
    // they had just requested. The display aspect and the translation follow once they have
    // started.
    const std::vector<std::string> want = {
        "resolve_plan d.cue 1",
        "controller_source_clear",
        "pad_transform_clear",
        "host_requests_clear",
        "gamepad_sampling_reset",
        "rewind_set_title_blocked 0",
        "savestate_set_disabled 0",
        "clear_resolution_lines",
        "mouse_shutdown",
        "texture_filter 1",
        "ws_set_auto_ui_size 1",
        "ws_set_native_2d_query null",
        "ws_set_mod_override null",
        "projection_correction 0",
        "ws_set_frame_hold_query null",
        "widescreen_request_set 0",
        "mod_guest_flag_set 0",
        "force_multiplier_off",
        "pgxp_clear_mod_request",
        "render_pass_reset",
        "ws_set_plugin_cull_gate 0",
        "start_plugins",
        "apply_display_aspect 0",
        "xlate_reload de",
    };
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(g_video_startup.texture_filter_override, -1);
    // Under netplay the cull gate follows the own-view plug-ins.
    g_calls.clear();
    // The fifth argument turns netplay on. The recording table says that an own-view plug-in is
    // active, so the cull gate becomes 1.
    EXPECT_EQ(app_resolve_mod_plan("d.cue", &c, &hs, false, true, k_recording_plan), 0);
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "ws_set_plugin_cull_gate 1"), g_calls.end());
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "apply_display_aspect 1"), g_calls.end());
    // A plan that cannot be resolved: the refusal, and nothing reset.
    g_calls.clear();
    g_plan_ok = false;
    const Captured io = capture([&] { EXPECT_EQ(app_resolve_mod_plan("d.cue", &c, &hs, false, false, k_recording_plan), 1); });
    // One entry is the attempt and the other the message box, so no reset was made.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "resolve_plan d.cue 1");
    // The reason also reaches a windowed user in a message box.
    EXPECT_EQ(g_calls[1].rfind("error_box Mods Cannot Be Launched | The game cannot launch with selected mods:\n\nmod X "
                               "needs disc 2\n\n", 0),
              0u)
        << g_calls[1];
    EXPECT_EQ(io.err, "korvinale: cannot launch with selected mods: mod X needs disc 2\n");
}

// Under netplay the plan comes from the title's profile (with the aspect choice of the host's
// settings, else of the display), else from content negotiation, else only the own-view mods
// stay; a refusal names which. A profile that fixes the aspect sets the display aspect.
TEST(ModPlan, NetplayPlanSources)
{
    // The two profiles differ in a single field, 0 against 7, and only the second makes the plan
    // set the display aspect. They are static because g_profile points at them while the plan is
    // resolved.
    static const TitleNetplayProfile loose = {"t", "T", 1, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
    static const TitleNetplayProfile fixed = {"t", "T", 1, 1, 0, 7, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
    // The aspect becomes a choice number: 4:3 or an unusable size gives 0, 16:9 gives 1 and 21:9
    // gives 2. With a 16:9 display and an allowed value of -1, choice 1 is tried and refused, then
    // 0 is taken. With 1 allowed, the first attempt is enough.
    const struct {
        const TitleNetplayProfile* profile;
        int negotiation;
        NetplayHostSettings host;
        int32_t display_w, display_h, allowed, mode;
        bool ok;
        std::vector<std::string> calls;  // up to the plan operation
        std::string err, out;
        int32_t aspect_num, aspect_den;
    } cases[] = {
        {nullptr, 0, {}, 4, 3, -1, 0, true, {"own_view_mods d.cue"}, "", "", 4, 3},
        {nullptr, 0, {}, 4, 3, -1, 0, false, {"own_view_mods d.cue"},
         "korvinale: cannot clear mods for netplay: peer runs other mods\n", "", 4, 3},
        {nullptr, 1, {}, 4, 3, -1, 0, true, {"lan_fingerprint d.cue"}, "", "", 4, 3},
        {nullptr, 1, {16, 9, 0, 1, "", 0, {}}, 4, 3, -1, 0, false, {"apply_host_plan d.cue"},
         "korvinale: cannot apply netplay mods: peer runs other mods\n", "", 4, 3},
        // The host's 21:9 wins over the display's 16:9; a refused choice falls back to 0.
        {&loose, 1, {21, 9, 0, 1, "", 0, {}}, 16, 9, -1, 0, true,
         {"title_select_aspect 2", "title_select_aspect 0", "title_apply_profile d.cue"}, "", "", 16, 9},
        {&loose, 0, {}, 16, 9, 1, 0, true, {"title_select_aspect 1", "title_apply_profile d.cue"}, "", "", 16, 9},
        {&loose, 0, {}, 0, 9, -1, 0, true, {"title_select_aspect 0", "title_apply_profile d.cue"}, "", "", 0, 9},
        {&fixed, 0, {}, 21, 9, 2, 2, true, {"title_select_aspect 2", "title_apply_profile d.cue"}, "",
         "korvinale: mod selected fixed display aspect 21:9\n", 21, 9},
        {&fixed, 0, {}, 16, 9, -1, 0, true,
         {"title_select_aspect 1", "title_select_aspect 0", "title_apply_profile d.cue"}, "",
         "korvinale: mod selected fixed display aspect 4:3\n", 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls.back());
        g_profile = c.profile;
        g_negotiation = c.negotiation;
        g_host = c.host;
        g_allowed_choice = c.allowed;
        g_aspect_mode = c.mode;
        g_plan_ok = c.ok;
        g_calls.clear();
        HostSettings hs;
        hs.aspect_num = c.display_w;
        hs.aspect_den = c.display_h;
        StartupConfig cfg;
        const Captured io = capture([&] { EXPECT_EQ(app_resolve_mod_plan("d.cue", &cfg, &hs, false, true, k_recording_plan), c.ok ? 0 : 1); });
        // The ranges below are built from the expected length, so the recorded list must be at
        // least that long.
        ASSERT_GE(g_calls.size(), c.calls.size());
        EXPECT_EQ(std::vector<std::string>(g_calls.begin(), g_calls.begin() + long(c.calls.size())), c.calls);
        // A refused plan resets nothing and says why in a box as well.
        const auto after = g_calls.begin() + long(c.calls.size());
        const auto is_box = [](const std::string& call) { return call.rfind("error_box ", 0) == 0; };
        // After a successful plan operation the resets must follow. After a refusal nothing but
        // the message box may, which the next line checks from the other side.
        EXPECT_EQ(std::any_of(after, g_calls.end(), [&](const std::string& call) { return !is_box(call); }), c.ok);
        EXPECT_EQ(std::any_of(after, g_calls.end(), is_box), !c.ok);
        EXPECT_EQ(io.err, c.err);
        EXPECT_EQ(io.out, c.out);
        // Only the fixed profile changes these; in the other rows the player's display size must
        // survive, even the 0:9 one.
        EXPECT_EQ(hs.aspect_num, c.aspect_num);
        EXPECT_EQ(hs.aspect_den, c.aspect_den);
    }
    // The globals are shared with the tests that follow, which expect no profile and no netplay
    // host.
    g_profile = nullptr;
    g_negotiation = 0;
    g_host = {};
    g_plan_ok = true;
}

}  // namespace

// What the mods choose reaches the frame pump's load acceleration; without a choice it is off
// and mutes as the turbo audio sink setting says.
namespace {
// These carry the current row to the plug-in callback, which captures nothing and so cannot see
// the loop variable. -1 means that the mods chose nothing.
int32_t g_pick_speed = -1, g_pick_release = -1;
}  // namespace

// Lets a fake plug-in start write the policy values, then checks the settings the frame pump
// receives and the line that announces them.
TEST(ModPlan, HandsLoadAccelerationToTheFramePump)
{
    // Without a choice acceleration is off, the release count is 6 and muting follows the sink
    // argument. With a choice the sink no longer decides: 4x mutes although the sink is off, and
    // 1x does not although it is on. A speed of 0 is a real choice, meaning uncapped.
    const struct {
        int32_t speed, release;
        bool sink;
        bool enabled;
        int32_t want_speed, want_release;
        bool mute;
        const char* line;
    } cases[] = {
        {-1, -1, true, false, 0, 6, true, nullptr},
        {-1, -1, false, false, 0, 6, false, nullptr},
        {1, 10, true, true, 1, 10, false, "korvinale: mod selected 1x load acceleration (10 release frames)\n"},
        {4, 3, false, true, 4, 3, true, "korvinale: mod selected 4x load acceleration (3 release frames)\n"},
        {0, 8, false, true, 0, 8, false, "korvinale: mod selected uncapped load acceleration (8 release frames)\n"},
    };
    // A copy of the recording table with one entry replaced, so the shared table stays as it is
    // for other tests.
    ModPlanCalls calls = k_recording_plan;
    calls.start_plugins = [] {
        // The policy fields are unsigned, so -1 is stored as all ones and has to be read back as a
        // signed number to mean "no choice".
        g_mod_policy.load_accel_multiplier = uint32_t(g_pick_speed);
        g_mod_policy.load_accel_release_frames = uint32_t(g_pick_release);
    };
    // The flag is shared and may still be false from a refusal tested earlier, so it is set here
    // and not assumed.
    g_plan_ok = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        g_pick_speed = c.speed;
        g_pick_release = c.release;
        // Values that no row expects. The rows without a choice would otherwise pass even if the
        // frame pump were never given new settings.
        host_set_load_accel_settings(LoadAccelSettings{true, 9, 99, true});  // a previous run's
        HostSettings hs;
        StartupConfig cfg;
        const Captured io = capture([&] { EXPECT_EQ(app_resolve_mod_plan("d.cue", &cfg, &hs, c.sink, false, calls), 0); });
        const LoadAccelSettings& got = host_load_accel_settings();
        EXPECT_EQ(got.enabled, c.enabled);
        EXPECT_EQ(got.speed, c.want_speed);
        EXPECT_EQ(got.release_frames, c.want_release);
        EXPECT_EQ(got.mute_audio, c.mute);
        // A row without a line requires standard output to be completely empty, so no announcement
        // may appear when the mods chose nothing.
        EXPECT_EQ(io.out, c.line ? c.line : "");
    }
    // The settings belong to the host and outlive the test, so they are put back to their
    // defaults.
    host_set_load_accel_settings(LoadAccelSettings{});
}
