// The command line and the hand-typed values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "child_process.h"

namespace {

// An argument vector that owns its words.
struct Argv {
    // ptrs points into words, so words must not change after construction, and a copied Argv would
    // still point at the strings of the first one. Parsed therefore holds it through a shared_ptr.
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        // The program name goes in before any pointer is taken, since the insertion moves the
        // strings. The first real argument is then at index 1, where the path tests below start.
        words.insert(words.begin(), "korvinale");
        for (std::string& s : words) ptrs.push_back(&s[0]);
        // The closing null that a C argument vector has; argc() does not count it.
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char** argv() { return ptrs.data(); }
};

struct Parsed {
    // 0 when the command line was accepted, 1 when start-up must stop.
    int rc;
    StartupOptions opts;
    // Texts of opts point into the argument vector: kept as long as the result.
    std::shared_ptr<Argv> args;
};

Parsed parse(std::vector<std::string> words)
{
    // The parser reports these three through globals, so they are cleared for each parse;
    // otherwise a flag set by an earlier test would show up in a later one.
    g_app_headless = g_app_hidden_gl_validation = g_app_hidden_window = false;
    Parsed p;
    p.args = std::make_shared<Argv>(std::move(words));
    // Must come before the parse: applied afterwards, the defaults would overwrite what the
    // options had set.
    netplay_config_defaults(&p.opts.netplay);
    p.rc = app_parse_command_line(p.args->argc(), p.args->argv(), &p.opts);
    return p;
}

} // namespace

TEST(CommandLine, DefaultsNameTheShippedBios)
{
    Parsed p = parse({});
    EXPECT_EQ(p.rc, 0);
    EXPECT_STREQ(p.opts.bios_path, "bios/openbios.bin");
    // The path alone cannot tell a default from a choice, as a user may name the same file; this
    // flag does.
    EXPECT_FALSE(p.opts.bios_named);
    EXPECT_EQ(p.opts.renderer, k_app_renderer_none);
    EXPECT_FALSE(p.opts.netplay.enabled);
}

TEST(CommandLine, OptionsFillTheirFields)
{
    g_app_headless = false;
    // Built here instead of through parse(), so a must outlive o, whose text fields point into it.
    Argv a({"--renderer", "software", "--window-title", "T", "--hidden-window", "--headless-opengl",
            "--debug-port", "99", "--netplay-query", "q", "--net-bind", std::string(100, 'b'), "--net-peer",
            "10.0.0.2:7", "--net-delay", "3", "--net-input-player", "1"});
    StartupOptions o;
    netplay_config_defaults(&o.netplay);
    ASSERT_EQ(app_parse_command_line(a.argc(), a.argv(), &o), 0);
    EXPECT_EQ(o.renderer, k_app_renderer_software);
    EXPECT_STREQ(o.window_title, "T");
    EXPECT_TRUE(g_app_hidden_window);
    // There is no --headless among the words, so this flag has to come from one of the other
    // options. The same holds for netplay.enabled below: giving netplay options is enough to turn
    // it on.
    EXPECT_TRUE(g_app_headless);
    EXPECT_TRUE(g_app_hidden_gl_validation);
    EXPECT_TRUE(o.netplay.enabled);
    // An address of 100 characters is cut to 63 and the command line still accepted.
    EXPECT_EQ(std::string(o.netplay.bind_address), std::string(63, 'b'));
    EXPECT_STREQ(o.netplay.peer_address, "10.0.0.2:7");
    EXPECT_EQ(o.netplay.input_delay, 3);
    EXPECT_EQ(o.netplay.input_player, 1);
    EXPECT_EQ(o.debug_port, 99);
    EXPECT_FALSE(o.bios_named);  // "99" and "q" were consumed as values
}

TEST(CommandLine, RendererValues)
{
    // bios_named stays false in the "metal" rows because the refused value is still consumed; left
    // in place, it would be read as a positional BIOS path. The last row shows that a bad value
    // does not undo an earlier good one.
    static const struct {
        std::vector<std::string> words;
        int32_t want;
        bool bios_named;
    } cases[] = {
        {{"--renderer", "opengl"}, k_app_renderer_opengl, false},
        {{"--renderer", "vulkan"}, k_app_renderer_vulkan, false},
        {{"--renderer", "metal"}, k_app_renderer_none, false},  // consumed, request unchanged
        {{"--renderer", "software", "--renderer", "metal"}, k_app_renderer_software, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Parsed p = parse(c.words);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.rc, 0);
        EXPECT_EQ(p.opts.renderer, c.want) << c.words.size();
        EXPECT_EQ(p.opts.bios_named, c.bios_named);
        // A value that names no renderer is reported, and the run goes on with the configured one.
        EXPECT_EQ(err.find("korvinale: --renderer metal is no renderer"), c.words.back() == "metal" ? 0u : std::string::npos)
            << err;
    }
}

// Unknown options and options without their value stop start-up with a line that names them;
// the known options without effect are accepted.
TEST(CommandLine, UnknownOptionsAndMissingValuesAreErrors)
{
    // "--bios=a.bin" is one unknown option, name and value together, because values are only taken
    // from the following word. In the second row the error names -x, although the word before it
    // was valid.
    static const struct {
        std::vector<std::string> words;
        const char* message;  // null: accepted
    } cases[] = {
        {{"--foo", "bar"}, "korvinale: unknown option --foo; korvinale --help lists the options\n"},
        {{"--headless", "-x"}, "korvinale: unknown option -x; korvinale --help lists the options\n"},
        {{"--bios=a.bin"}, "korvinale: unknown option --bios=a.bin; korvinale --help lists the options\n"},
        {{"--renderer"}, "korvinale: --renderer needs a value (NAME); korvinale --help lists the options\n"},
        {{"--headless", "--frames"}, "korvinale: --frames needs a value (N); korvinale --help lists the options\n"},
        {{"--bios"}, "korvinale: --bios needs a value (PATH); korvinale --help lists the options\n"},
        {{"--frames", "0"}, "korvinale: --frames expects a whole number from 1 to 2147483647, not \"0\"\n"},
        {{"--frames", "ten"}, "korvinale: --frames expects a whole number from 1 to 2147483647, not \"ten\"\n"},
        {{"--launcher", "--no-launcher", "--lumivar-runtime-info", "--help", "-h"}, nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Parsed p = parse(c.words);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.rc, c.message ? 1 : 0) << c.words.front();
        // The whole text is compared, so a refused command line prints exactly one message and an
        // accepted one prints nothing.
        EXPECT_EQ(err, c.message ? c.message : "") << c.words.front();
    }
}

TEST(CommandLine, RunEndAndConsoleOptionsFillTheirFields)
{
    Parsed p = parse({"--frames", "300", "--screenshot", "shot.png", "--bios-console"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.opts.frame_limit, 300);
    EXPECT_STREQ(p.opts.screenshot_path, "shot.png");
    EXPECT_TRUE(p.opts.bios_console);
    // With no options the limit is 0 and the path null. 0 cannot be mistaken for a request, since
    // "--frames 0" is refused.
    const Parsed none = parse({});
    EXPECT_EQ(none.opts.frame_limit, 0);
    EXPECT_EQ(none.opts.screenshot_path, nullptr);
    EXPECT_FALSE(none.opts.bios_console);
    // Only a BIOS the user named on the command line is one it must be used or refused.
    EXPECT_TRUE(parse({"--bios", "/nonexistent/a.bin"}).opts.bios_from_command_line);
    // A positional path counts as named on the command line just as --bios does.
    EXPECT_TRUE(parse({"/nonexistent/a.bin"}).opts.bios_from_command_line);
    EXPECT_FALSE(none.opts.bios_from_command_line);
}

TEST(CommandLine, HelpListsEveryOption)
{
    // Help is found at any position, not just as the first word, while "--helpful" must not match
    // by its beginning.
    Argv a({"--headless", "-h"});
    EXPECT_TRUE(app_wants_help(a.argc(), a.argv()));
    Argv b({"--headless", "--helpful"});
    EXPECT_FALSE(app_wants_help(b.argc(), b.argv()));
    char* text = nullptr;
    size_t size = 0;
    // text and size are only dependable after the stream has been flushed or closed, hence the
    // fclose before they are read. The buffer belongs to the caller and is released with free.
    FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    app_print_help(f);
    std::fclose(f);
    const std::string help(text, size);
    std::free(text);
    EXPECT_EQ(help.rfind("Usage: korvinale [options] [BIOS]\n", 0), 0u) << help;
    // The blanks around each entry pin the whole option: "  --headless " is not satisfied by a
    // line for --headless-opengl.
    for (const char* line : {"  --bios PATH ", "  --bios-console ", "  --frames N ", "  --screenshot PATH ", "  --headless ",
                             "  --game PATH ", "  --disc PATH ", "  --memcard-dir DIR ", "  --renderer NAME ", "  --help "})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
}

TEST(CommandLine, PositionalBiosAndItsWarning)
{
    {
        // The positional path comes first and --bios still replaces it.
        Argv a({"b.bin", "--bios", "a.bin"});
        StartupOptions o;
        ASSERT_EQ(app_parse_command_line(a.argc(), a.argv(), &o), 0);
        EXPECT_STREQ(o.bios_path, "a.bin");
        EXPECT_TRUE(o.bios_named);
    }
    {
        testing::internal::CaptureStderr();
        // The other order: once --bios has chosen, a positional path is dropped with a warning,
        // yet the result stays 0 and the run goes on.
        Argv a({"--bios", "/nonexistent/a.bin", "b.bin"});
        StartupOptions o;
        ASSERT_EQ(app_parse_command_line(a.argc(), a.argv(), &o), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(o.bios_path, "/nonexistent/a.bin");
        EXPECT_EQ(err, "korvinale: ignoring unexpected positional argument after BIOS selection: b.bin\n");
    }
}

TEST(CommandLine, IntegersAreRangeChecked)
{
    // The limits are the largest signed 32-bit value for the slot, the largest unsigned one for
    // the session id and 65535 for the port. A value must be plain decimal digits throughout:
    // blanks on either side, "0x10", a sign and an empty text are all refused, not read in part.
    static const struct {
        const char* option;
        const char* value;
        int rc;
    } cases[] = {
        {"--net-slot", "7", 0},          {"--net-slot", "2147483647", 0}, {"--net-slot", "2147483648", 1},
        {"--net-slot", "7 ", 1},         {"--net-slot", " 7", 1},         {"--net-slot", "0x10", 1},
        {"--net-delay", "-3", 1},        {"--net-session-id", "4294967295", 0},
        {"--net-session-id", "4294967296", 1}, {"--net-input-player", "", 1},
        {"--debug-port", "0", 0},        {"--debug-port", "65535", 0},     {"--debug-port", "65536", 1},
        {"--debug-port", "abc", 1},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Parsed p = parse({c.option, c.value});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.rc, c.rc) << c.option << " '" << c.value << "'";
        // A message appears exactly when the value is refused.
        EXPECT_EQ(err.empty(), c.rc == 0) << err;
    }
    // Checks that the accepted values also arrive intact: 4294967295 would come back as a
    // different number if it passed through a signed 32-bit field.
    Parsed p = parse({"--net-session-id", "4294967295", "--net-slot", "12"});
    EXPECT_EQ(p.opts.netplay.session_id, 4294967295u);
    EXPECT_EQ(p.opts.netplay.slot, 12);
}

TEST(CommandLine, SplitPathsAreJoinedWhenTheJoinedPathExists)
{
    ScratchDir dir;
    const std::string spaced = dir.file("My Games");
    // The one file is called "My Games disc.cue". Neither "My" nor "My Games" exists at this
    // point, so only the join of all three words names something.
    ASSERT_TRUE(write_text(spaced + " disc.cue", "x"));
    const std::string first = dir.file("My");
    {
        // Joining must also stop at the right word, so that --renderer is still read as an option.
        Argv a({"--disc", first, "Games", "disc.cue", "--renderer", "opengl"});
        StartupOptions o;
        ASSERT_EQ(app_parse_command_line(a.argc(), a.argv(), &o), 0);
        EXPECT_EQ(std::string(o.disc_path), spaced + " disc.cue");
        EXPECT_EQ(o.renderer, k_app_renderer_opengl);
    }
    {
        // Nothing joined exists: the value is the first word and the index stays on it, so the
        // words after it are arguments of their own (here positional BIOS paths).
        Argv a({"--disc", first, "Other", "x.cue", "--renderer", "opengl"});
        // The index goes in on the option and comes back on the last word used. Here that is 2,
        // the path's first word, so a caller's loop carries on with "Other".
        int index = 1;
        const char* v = app_cli_path_argument(a.argc(), a.argv(), &index);
        EXPECT_EQ(std::string(v), first);
        EXPECT_EQ(index, 2);
        StartupOptions o;
        // "Other" becomes the BIOS path and "x.cue" is then one positional argument too many; the
        // capture keeps its warning out of the test's output.
        testing::internal::CaptureStderr();
        ASSERT_EQ(app_parse_command_line(a.argc(), a.argv(), &o), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string(o.disc_path), first);
        EXPECT_STREQ(o.bios_path, "Other");
        EXPECT_EQ(o.renderer, k_app_renderer_opengl);
    }
    {
        // The longest existing join wins, even when a shorter one exists too.
        ASSERT_TRUE(write_text(first, "x"));
        // "My" now exists by itself, so stopping at the first match would give the wrong file. The
        // words used are 2 to 4, which leaves the index on 4.
        Argv a({"--game", first, "Games", "disc.cue"});
        int index = 1;
        EXPECT_EQ(std::string(app_cli_path_argument(a.argc(), a.argv(), &index)), spaced + " disc.cue");
        EXPECT_EQ(index, 4);
    }
}

TEST(ValueParsing, Resolutions)
{
    // Two results are codes, not line counts: 1 stands for native and -1 for the display's own
    // height. The typed number "1" is refused, so native can only be asked for by name; typed
    // numbers run from 2 to 8640.
    static const struct {
        const char* text;
        int ok;
        int lines;
    } cases[] = {{"1080P", 1, 1080}, {"4K", 1, 2160},  {"Native", 1, 1},   {"display", 1, -1}, {"720", 1, 720},
                 {"1440p", 1, 1440}, {"5k", 1, 2880},  {"8k", 1, 4320},    {"8640", 1, 8640},  {"2", 1, 2},
                 {"0", 0, 0},        {"1", 0, 0},      {"8641", 0, 0},     {"10000", 0, 0},    {"1080i", 0, 0},
                 {"", 0, 0},         {"12a", 0, 0},    {"99999999999999", 0, 0}};
    for (const auto& c : cases) {
        // A value no case expects, so the check below shows that a refused text leaves the output
        // untouched.
        int lines = 12345;
        EXPECT_EQ(app_parse_resolution(c.text, &lines), c.ok) << c.text;
        EXPECT_EQ(lines, c.ok ? c.lines : 12345) << c.text;
    }
    EXPECT_STREQ(app_resolution_label(2160), "4K");
    EXPECT_STREQ(app_resolution_label(-1), "Match display");
    // A height without a name of its own gives null, which a caller has to handle before printing
    // it.
    EXPECT_EQ(app_resolution_label(900), nullptr);
}

TEST(ValueParsing, Supersampling)
{
    // Results are in thousandths, and 0 means refused. Further digits are cut off, not rounded:
    // "1.2345" gives 1234. "4X" is accepted while "0.5" and "4.5" fall outside the range.
    static const struct {
        const char* text;
        int want;
    } cases[] = {{"1.5", 1500}, {"1.5x", 1500}, {"2", 2000},  {"1.2345", 1234}, {"4X", 4000}, {"0.5", 0},
                 {"4.5", 0},    {"x2", 0},      {"2xx", 0},   {"", 0},          {"101", 0},   {"2.", 2000}};
    for (const auto& c : cases) EXPECT_EQ(app_parse_supersample(c.text), c.want) << c.text;
}

TEST(ValueParsing, InternalScale)
{
    // supersample is in thousandths, so 1000 leaves the line count alone. The scale is lines times
    // supersample, divided by the native count and rounded up: 2160 at 1500 is 3240 lines, and
    // 3240 / 240 = 13.5 becomes 14.
    static const struct {
        int requested, supersample, native, opengl, display, want;
    } cases[] = {
        {1080, 1000, 240, 1, 0, 5},     // ceil(1080 / 240)
        {1080, 1000, 240, 0, 0, 4},     // the software renderer stops at 4
        {-1, 1500, 240, 1, 2160, 14},   // match the display with 1.5x: 3240 lines
        {240, 1000, 240, 1, 0, 1},      // the native line count itself
        {1, 2000, 240, 1, 1080, 1},     // native stays native
        {-1, 1000, 240, 1, 0, 1},       // the display is not known yet
        {8640, 4000, 240, 1, 0, 32},    // 34560 lines, limited to 32
        {720, 1000, 0, 1, 0, 3},        // a native count below 1 counts as 240
        {0, 1000, 240, 1, 1080, 0},     // nothing requested
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_internal_scale(c.requested, c.supersample, c.native, c.opengl != 0, c.display), c.want)
            << c.requested << " " << c.supersample;
}

#include "app/netplay_start.h"

// The input player a netplay session uses for a request above 1, and the cycle scale folded
// into the profile digest.
TEST(NetplayStart, InputPlayerAndScaledDigest)
{
    // For a request above 1 the ports decide, not the slot: port1 gives 0, port2 alone gives 1,
    // and neither gives 0. The two rows with port2 alone differ in their slot and agree in the
    // result. A negative request is passed through unchanged.
    const struct {
        int32_t requested, slot;
        bool port1, port2;
        int32_t player;
    } players[] = {
        {0, 1, false, true, 0}, {1, 0, true, false, 1},  // 0 and 1 stay
        {5, 1, true, true, 0},  {5, 1, false, true, 1},  {5, 0, false, true, 1},
        {5, 0, false, false, 0}, {-1, 0, true, true, -1},
    };
    for (const auto& p : players)
        EXPECT_EQ(app_netplay_input_player(p.requested, p.slot, p.port1, p.port2), p.player) << p.requested << " " << p.slot;
    const std::string digest(64, 'a');
    // Scale 1 returns the text as it came, even an empty one; the filler below only appears with a
    // larger scale.
    EXPECT_EQ(app_netplay_scaled_digest(digest, 1), digest);
    EXPECT_EQ(app_netplay_scaled_digest("", 1), "");
    const std::string two = app_netplay_scaled_digest(digest, 2), four = app_netplay_scaled_digest(digest, 4);
    ASSERT_EQ(two.size(), 64u);
    // The scale is folded into the last 8 of the 64 characters, so the first 56 must survive. The
    // scales 2 and 4 must differ from each other, or peers running at different scales would seem
    // to match.
    EXPECT_EQ(two.substr(0, 56), digest.substr(0, 56));
    EXPECT_NE(two, digest);
    EXPECT_NE(two, four);
    EXPECT_EQ(app_netplay_scaled_digest(digest, 2), two);  // every peer folds the same way
    // A digest of the wrong length becomes the filler first: peers without one still agree.
    const std::string filler = app_netplay_scaled_digest("", 4);
    EXPECT_EQ(filler.size(), 64u);
    EXPECT_EQ(app_netplay_scaled_digest("abc", 4), filler);
    EXPECT_EQ(filler.find_first_not_of("0123456789abcdef"), std::string::npos);
}

#include "app/host_bringup.h"
#include "app/host_settings.h"
#include "core/timing.h"

namespace {
// Globals, because the callbacks below capture nothing and have no other way to share state with
// the test.
std::vector<std::string> g_wait_calls;
bool g_stop = false;
// The entries are matched to the members by position, so their order must follow the declaration.
// The callbacks that return g_stop and the tick leave no record, so the expected lists do not fix
// how often or when they are called.
const NetplayWaitCalls k_recording_wait = {
    [] { g_wait_calls.push_back("pump_events"); },
    [] { g_wait_calls.push_back("discard_quit_events"); },
    [](int32_t frame) {
        g_wait_calls.push_back("frame_sync " + std::to_string(frame));
        return int32_t(0);
    },
    [] { return g_stop; },
    [] { return uint32_t(7); },
    [] {
        g_wait_calls.push_back("final_teardown");
        return int32_t(-1);
    },
    [] { g_wait_calls.push_back("end_mods_session"); },
};
}  // namespace

// The wait before a session's first frame: pending quits dropped, the peer awaited; a stop
// meanwhile tears the run down unplayed, else lockstep is armed with vsync, idle skipping and
// the FMV auto-skip off.
TEST(NetplayStart, WaitForThePeer)
{
    const std::string waiting = "korvinale: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n";
    const struct {
        bool stop, idle_skip;
        bool go;
        std::vector<std::string> calls;
        std::string out;
    } cases[] = {
        {true, true, false,
         {"pump_events", "discard_quit_events", "frame_sync -1", "final_teardown", "end_mods_session"}, waiting},
        {false, true, true, {"pump_events", "discard_quit_events", "frame_sync -1"},
         waiting + "korvinale: netplay \xE2\x80\x94 idle_skip forced off\n"
                   "korvinale: netplay lockstep armed (sim_tick=7, vsync off)\n"},
        {false, false, true, {"pump_events", "discard_quit_events", "frame_sync -1"},
         waiting + "korvinale: netplay lockstep armed (sim_tick=7, vsync off)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        g_wait_calls.clear();
        g_stop = c.stop;
        // Swallows whatever setting the switch prints. It must end before the next capture starts,
        // since googletest allows one capture of a stream at a time.
        testing::internal::CaptureStdout();
        timing_set_idle_skip(c.idle_skip);
        testing::internal::GetCapturedStdout();
        // Both settings start opposite to what an armed session needs, so a wait that changes
        // nothing cannot pass the checks below.
        g_host_settings.auto_skip_fmv = true;
        host_set_netplay_vsync_suppressed(false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(app_netplay_wait_for_peer(k_recording_wait), c.go);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(g_wait_calls, c.calls);
        // After a stop all three settings must be as they were before the wait; once armed, idle
        // skipping and the auto-skip are off and vsync is suppressed.
        EXPECT_EQ(timing_idle_skip_enabled(), c.idle_skip && !c.go);
        EXPECT_EQ(g_host_settings.auto_skip_fmv, !c.go);
        EXPECT_EQ(host_netplay_vsync_suppressed(), c.go);
    }
    // These settings are global to the process, so they are put back for whichever test runs next.
    timing_idle_skip_force_off();
    host_set_netplay_vsync_suppressed(false);
    g_host_settings = HostSettings();
}
