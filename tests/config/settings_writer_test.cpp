// settings.toml writing: the exact text, the read-back round trip, relative paths, the
// [controller] flag editor, and atomic replacement.
#include "config/user_settings.h"

#include "temp_project.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk, which the exact comparisons and the CR case
// below need. A path that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
void put(SettingValue<T>& field, T value)
{
    field.set = true;
    field.value = std::move(value);
}

// The banner ends with an empty line, so the [video] header follows directly in the expected
// texts.
const std::string kBanner =
    "# korvinale user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// Every key set, paths inside and outside the settings folder.
UserSettings full_record(const fs::path& folder)
{
    // The values are picked so that the text form shows something: 2160 has a keyword and 1000 has
    // none, vsync is negative, and player_name holds quotes and backslashes. The tests that use
    // this record depend on these exact values.
    UserSettings s;
    put(s.renderer, 2);
    put(s.supersampling, 4);
    put(s.internal_resolution, 2160);
    put(s.dynamic_resolution, true);
    put(s.dynamic_resolution_min, 1000);
    put(s.window_width, 1920);
    put(s.antialiasing, false);
    put(s.texture_filtering, 3);
    put(s.fmv_filter, 2);
    put(s.geometry_correction, true);
    put(s.perspective_texturing, true);
    put(s.crt_filter, 1);
    put(s.scanlines, true);
    put(s.scanline_strength, 0.25);
    put(s.fov_scale, 1.0);
    put(s.auto_skip_fmv, true);
    // Set on purpose although no line is expected for it: the exact-text and round-trip tests
    // check that the writer leaves it out.
    put(s.turbo_loads, true);
    put(s.fast_boot, true);
    put(s.bios_hle, false);
    put(s.fullscreen, 2);
    put(s.low_latency_input, false);
    put(s.render_thread, true);
    put(s.present_thread, true);
    put(s.frame_generation, true);
    put(s.vsync, -1);
    put(s.frame_interpolation, true);
    put(s.frame_interpolation_fps, 120);
    put(s.skip_launcher, true);
    put(s.player_name, std::string("Ann \"The\" \\Best\\"));
    put(s.lobby_url, std::string("wss://lobby.example/x"));
    put(s.aspect_ratio, SettingsAspect{16, 9});
    put(s.adaptive_view, true);
    put(s.rewind, true);
    put(s.rewind_depth, 100);
    put(s.rewind_interval, 4);
    put(s.rewind_pad, 1272);
    put(s.save_state_menu_pad, 2040);
    put(s.fast_forward_pad, 1528);
    // Zero here is a set value and is written as 0; only the set flag decides whether the line
    // appears.
    put(s.fast_forward_toggle_pad, 0);
    put(s.spu_hq, true);
    put(s.frequency, 48000);
    put(s.bios_path, folder / "bios" / "scph.bin");
    put(s.disc_path, fs::path("/elsewhere/game.cue"));
    put(s.selected, 2);
    put(s.dir, folder / "cards");
    put(s.card1, folder / "cards" / "a.mcd");
    put(s.card2, folder / ".." / "b.mcd");
    put(s.enable1, true);
    put(s.enable2, false);
    put(s.p1_device, std::string("gamepad:0"));
    put(s.p1_mode, 2);
    // Player 1's own value competes with the shared deadzone of 5000 set further down. The shared
    // line is written as 100, so player 1 wins. Players 2 to 4 get no deadzone here, which the
    // round-trip test builds on.
    put(s.p1_deadzone, 100);
    put(s.p2_device, std::string("keyboard"));
    put(s.p2_mode, 1);
    put(s.p5_deadzone, 200);
    put(s.deadzone, 5000);
    put(s.multitap, false);
    put(s.multitap_analog, true);
    put(s.language, std::string("fr"));
    put(s.mode, std::string("medium"));
    put(s.extra_early, 3);
    put(s.extra_late, 60);
    return s;
}

}  // namespace

TEST(SettingsWriter, EmptyRecordWritesBannerAndTwoTables)
{
    TempProject dir;
    const fs::path path = dir.root() / "sub" / "settings.toml";  // the folder is created
    ASSERT_TRUE(cfg_write_user_settings(path, UserSettings{}));
    // The [video] and [audio] headers appear even with nothing below them, while the other tables
    // are left out when none of their keys is set.
    EXPECT_EQ(slurp(path), kBanner + "[video]\n\n[audio]\n");
    EXPECT_TRUE(no_publish_temporaries(path.parent_path().string()));
}

TEST(SettingsWriter, FullRecordExactText)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    ASSERT_TRUE(cfg_write_user_settings(path, full_record(dir.root())));
    // The path is turned into text without resolving the "..", because the writer is expected to
    // keep a path outside the settings folder exactly as it was given.
    const std::string outside = (dir.root() / ".." / "b.mcd").string();  // needs "..": kept as given
    // The comparison covers table order, key order and the blanks around each "=", so moving or
    // realigning a line in the writer has to be repeated here. Values show their written form:
    // fov_scale 1.0 becomes 1, vsync -1 becomes "adaptive", and paths below the settings folder
    // lose that folder.
    EXPECT_EQ(slurp(path), kBanner +
                               "[video]\n"
                               "renderer          = \"vulkan\"\n"
                               "supersampling     = 4\n"
                               "internal_resolution = \"4k\"\n"
                               "dynamic_resolution = true\n"
                               "dynamic_resolution_min = 1000\n"
                               "window_width      = 1920\n"
                               "antialiasing      = false\n"
                               "texture_filtering = \"xbr\"\n"
                               "fmv_filter        = \"sharp\"\n"
                               "geometry_correction   = true\n"
                               "perspective_texturing = true\n"
                               "crt_filter        = \"crt\"\n"
                               "scanlines         = true\n"
                               "scanline_strength = 0.25\n"
                               "fov_scale         = 1\n"
                               "auto_skip_fmv     = true\n"
                               "fast_boot         = true\n"
                               "bios_hle          = false\n"
                               "fullscreen        = 2\n"
                               "low_latency_input = false\n"
                               "render_thread = true\n"
                               "present_thread = true\n"
                               "frame_generation = true\n"
                               "vsync             = \"adaptive\"\n"
                               "frame_interpolation = true\n"
                               "frame_interpolation_fps = 120\n"
                               "aspect_ratio      = \"16:9\"\n"
                               "adaptive_view     = true\n"
                               "rewind            = true\n"
                               "rewind_depth      = 100\n"
                               "rewind_interval   = 4\n"
                               "\n[audio]\n"
                               "frequency = 48000\n"
                               "spu_hq = true\n"
                               "\n[hotkeys]\n"
                               "rewind_pad = 1272\n"
                               "save_state_menu_pad = 2040\n"
                               "fast_forward_pad = 1528\n"
                               "fast_forward_toggle_pad = 0\n"
                               "\n[launcher]\nskip_launcher = true\n"
                               "\n[netplay]\n"
                               "player_name = \"Ann \\\"The\\\" \\\\Best\\\\\"\n"
                               "lobby_url = \"wss://lobby.example/x\"\n"
                               "\n[bios]\npath = \"bios/scph.bin\"\n"
                               "\n[disc]\npath = \"/elsewhere/game.cue\"\nselected = 2\n"
                               "\n[memcard]\n"
                               "dir     = \"cards\"\n"
                               "card1   = \"cards/a.mcd\"\n"
                               "card2   = \"" + outside + "\"\n"
                               "enable1 = true\n"
                               "enable2 = false\n"
                               "\n[controller]\n"
                               "p1_device = \"gamepad:0\"\n"
                               "p1_mode   = \"digital\"\n"
                               "p1_deadzone = 100\n"
                               "p2_device = \"keyboard\"\n"
                               "p2_mode   = \"analog\"\n"
                               "p5_deadzone = 200\n"
                               "multitap  = false\n"
                               "multitap_analog = true\n"
                               "deadzone  = 100\n"
                               "\n[localization]\nlanguage = \"fr\"\n"
                               "\n[vostran_timing]\nmode = \"medium\"\nextra_early = 3\nextra_late = 60\n");
}

TEST(SettingsWriter, ReadBackRoundTrip)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    const UserSettings original = full_record(dir.root());
    ASSERT_TRUE(cfg_write_user_settings(path, original));
    const std::string first = slurp(path);

    const UserSettings back = cfg_apply_settings_file(path);
    ASSERT_FALSE(back.parse_failed);
    // Every key the writer writes is one the reader reads: none is reported as unknown.
    EXPECT_EQ(back.unknown_keys, std::vector<std::string>{});
    EXPECT_EQ(back.player_name.value, original.player_name.value);  // quotes and backslashes survive
    // The file holds the keyword "4k" here, so this checks that the reader turns it back into
    // 2160.
    EXPECT_EQ(back.internal_resolution.value, 2160);
    EXPECT_EQ(back.vsync.value, -1);
    EXPECT_EQ(back.scanline_strength.value, 0.25);
    // The reader returns the path as written and does not join it to the folder. On the second
    // write a relative path passes through unchanged, which the repeated text below relies on.
    EXPECT_EQ(back.bios_path.value, fs::path("bios/scph.bin"));  // relative to the settings folder
    EXPECT_EQ(back.p1_mode.value, 2);
    EXPECT_FALSE(back.turbo_loads.set);  // the obsolete key is not written back

    // Writing what was read gives the same text again, except that the shared deadzone line
    // (written with player 1's value) now also fills the players that had none of their own.
    ASSERT_TRUE(cfg_write_user_settings(path, back));
    // Reading "deadzone = 100" gives 100 to players 2, 3 and 4, which had no value; player 1 keeps
    // its 100 and player 5 its 200. The second write therefore has three more lines. They belong
    // right before player 5's line, because the players are written in order and nothing else was
    // set for players 3 to 5.
    std::string expected = first;
    const std::string p5 = "p5_deadzone = 200\n";
    expected.insert(expected.find(p5), "p2_deadzone = 100\np3_deadzone = 100\np4_deadzone = 100\n");
    EXPECT_EQ(slurp(path), expected);

    // From then on the file is stable.
    ASSERT_TRUE(cfg_write_user_settings(path, cfg_apply_settings_file(path)));
    EXPECT_EQ(slurp(path), expected);
}

TEST(SettingsWriter, ValueVocabulary)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    // The [video] line that one set field produces ("" when none).
    auto video_line = [&](auto setter) {
        UserSettings s;
        setter(s);
        EXPECT_TRUE(cfg_write_user_settings(path, s));
        const std::string text = slurp(path);
        // The header with its newline is 8 characters long. The cut ends before the newline that
        // stands in front of [audio], so a written line keeps its own line end, and an empty table
        // gives "".
        const std::size_t begin = text.find("[video]\n") + 8;
        return text.substr(begin, text.find("\n[audio]") - begin);
    };
    struct Case {
        std::int32_t value;
        std::string line;
    };
    // A set field is still left out when its value is no valid resolution: 0, 9000 and -2 give no
    // line, so the file does not receive a value that the reader would refuse. 1000 is valid
    // without a keyword and is written as a bare number.
    for (const Case& c : std::vector<Case>{{2160, "internal_resolution = \"4k\"\n"},
                                           {1000, "internal_resolution = 1000\n"},
                                           {-1, "internal_resolution = \"display\"\n"},
                                           {1, "internal_resolution = \"native\"\n"},
                                           {0, ""},
                                           {9000, ""},
                                           {-2, ""}}) {
        EXPECT_EQ(video_line([&](UserSettings& s) { put(s.internal_resolution, c.value); }), c.line);
    }
    // Any number is mapped to a word: negative ones to "adaptive", 0 to "immediate", 2 to "vrr",
    // and other positive ones such as 5 to "on".
    for (const Case& c : std::vector<Case>{{-1, "\"adaptive\""}, {-7, "\"adaptive\""}, {0, "\"immediate\""},
                                           {1, "\"on\""}, {5, "\"on\""}, {2, "\"vrr\""}}) {
        EXPECT_EQ(video_line([&](UserSettings& s) { put(s.vsync, c.value); }), "vsync             = " + c.line + "\n");
    }
    // Numbers without a name fall back to a fixed word that differs by key: renderer 7 becomes
    // "software", fmv_filter 9 "bicubic", crt_filter 4 "raw" and texture_filtering 2 "bilinear". A
    // name is written in each case, so the line stays readable.
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.renderer, 7); }), "renderer          = \"software\"\n");
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.fmv_filter, 9); }), "fmv_filter        = \"bicubic\"\n");
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.crt_filter, 0); }), "crt_filter        = \"raw\"\n");
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.crt_filter, 4); }), "crt_filter        = \"raw\"\n");
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.texture_filtering, 2); }), "texture_filtering = \"bilinear\"\n");
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.scanline_strength, 0.5); }), "scanline_strength = 0.5\n");
    EXPECT_EQ(video_line([](UserSettings& s) { put(s.turbo_loads, true); }), "");

    // A control character in a text is escaped and reads back.
    UserSettings s;
    put(s.language, std::string("x\ty\x01"));
    ASSERT_TRUE(cfg_write_user_settings(path, s));
    EXPECT_NE(slurp(path).find("language = \"x\\ty\\u0001\"\n"), std::string::npos);
    EXPECT_EQ(cfg_apply_settings_file(path).language.value, "x\ty\x01");
}

TEST(SettingsWriter, SharedDeadzoneOnlyLine)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    UserSettings s;
    // With no value for player 1 the shared number itself is written. In the full record the same
    // 5000 gives way to player 1's 100.
    put(s.deadzone, 5000);
    ASSERT_TRUE(cfg_write_user_settings(path, s));
    EXPECT_EQ(slurp(path), kBanner + "[video]\n\n[audio]\n\n[controller]\ndeadzone  = 5000\n");
}

TEST(SettingsWriter, RelativePaths)
{
    TempProject dir;
    // The settings file itself is not created; only its folder counts as the base for the relative
    // text.
    const fs::path settings = dir.root() / "app" / "settings.toml";
    fs::create_directories(dir.root() / "app" / "bios");
    EXPECT_EQ(cfg_settings_path_text(settings, dir.root() / "app" / "bios" / "x.bin"), "bios/x.bin");
    // Not yet existing parts are normalised lexically.
    EXPECT_EQ(cfg_settings_path_text(settings, dir.root() / "app" / "new" / "." / "y.bin"), "new/y.bin");
    // Reaching it needs "..": stays absolute.
    EXPECT_EQ(cfg_settings_path_text(settings, dir.root() / "other" / "z.bin"), (dir.root() / "other" / "z.bin").string());
    // app/../z.bin starts inside the folder but ends up one level above it, so it counts as
    // outside. The returned text is the original spelling with its "..", not the resolved path.
    EXPECT_EQ(cfg_settings_path_text(settings, dir.root() / "app" / ".." / "z.bin"),
              (dir.root() / "app" / ".." / "z.bin").string());
    // A relative path or an empty base is returned unchanged.
    EXPECT_EQ(cfg_path_relative_to("rel/x.bin", dir.root()), fs::path("rel/x.bin"));
    EXPECT_EQ(cfg_path_relative_to(dir.root() / "x", fs::path()), dir.root() / "x");
    // Links are resolved: a path through a link into the base is relative.
    fs::create_directory_symlink(dir.root() / "app", dir.root() / "alias");
    // The alias leads to app, so the path resolves to app/bios/x.bin and becomes bios/x.bin. A
    // comparison of the names alone would treat alias and app as two different folders.
    EXPECT_EQ(cfg_path_relative_to(dir.root() / "alias" / "bios" / "x.bin", dir.root() / "app"), fs::path("bios/x.bin"));
}

TEST(SettingsWriter, FailedWriteLeavesTheOldFile)
{
    TempProject dir;
    // The old text is 26 bytes, below the limit of 40 used next, and the banner alone is longer
    // than that limit. The setup can therefore be written, but the new settings cannot.
    const fs::path path = dir.write("settings.toml", "[audio]\nfrequency = 48000\n");
    UserSettings s;
    put(s.frequency, 32000);
    {
        // A file-size limit below the new text makes the publish fail part way, before commit.
        ScopedFileSizeLimit limit(40);
        // Without a working limit the write would succeed and replace the file, so the test stops
        // here if the limit could not be set.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(cfg_write_user_settings(path, s));
        EXPECT_EQ(slurp(path), "[audio]\nfrequency = 48000\n");
        // The line editor has to fail the same way. Its result would be the 26 old bytes plus a
        // 14-byte header part and a 16-byte line, 56 in total, which is above the limit.
        EXPECT_FALSE(cfg_settings_set_controller_flag(path, "multitap", true));
    }
    EXPECT_EQ(slurp(path), "[audio]\nfrequency = 48000\n");
    std::vector<std::string> left;  // no temporary file either
    // The folder is listed in full, so a leftover under any name is found, not only one that
    // follows the temporary-file pattern.
    ASSERT_TRUE(platform_list_dir(dir.root().c_str(), nullptr, &left, nullptr));
    EXPECT_EQ(left, std::vector<std::string>{"settings.toml"});
}

TEST(SettingsControllerFlag, EditsOneLine)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    struct Case {
        std::string before;
        std::string after;
    };
    // The expected texts are complete files, so a row also shows what the edit must not touch:
    // comments, indentation, blank lines and the tables after [controller].
    const Case cases[] = {
        // An existing line without blanks is replaced; other lines keep their text.
        {"[video]\nrenderer = \"opengl\"\n[controller]\nmultitap=false\n  p1_mode = \"analog\"\n",
         "[video]\nrenderer = \"opengl\"\n[controller]\nmultitap = true\n  p1_mode = \"analog\"\n"},
        // No section: appended after an empty line.
        {"[video]\nrenderer = \"opengl\"\n", "[video]\nrenderer = \"opengl\"\n\n[controller]\nmultitap = true\n"},
        {"[video]", "[video]\n\n[controller]\nmultitap = true\n"},
        {"", "\n[controller]\nmultitap = true\n"},
        // A commented-out line is left alone; the new line follows the last non-blank line.
        {"[controller]\n# multitap = false\np1_device = \"kb\"\n\n[audio]\nspu_hq = true\n",
         "[controller]\n# multitap = false\np1_device = \"kb\"\nmultitap = true\n\n[audio]\nspu_hq = true\n"},
        // A longer key with the same start is not this key.
        {"[controller]\nmultitap_analog = false\n", "[controller]\nmultitap_analog = false\nmultitap = true\n"},
        // An empty section: right after the header; CR line ends become LF; no final LF stays so.
        {"[controller]\r\n\r\n[audio]\r\nspu_hq = true", "[controller]\nmultitap = true\n\n[audio]\nspu_hq = true"},
        // Blanks before "=" (as the writer aligns them) still name the key.
        {"[controller]\nmultitap  = false\ndeadzone  = 5\n", "[controller]\nmultitap = true\ndeadzone  = 5\n"},
        // A header with trailing text still opens the section.
        {" [controller] # pads\nmultitap = false\n", " [controller] # pads\nmultitap = true\n"},
    };
    for (const Case& c : cases) {
        // Adds the input text to a failure message, since the rows share the same checks and the
        // same path.
        SCOPED_TRACE(c.before);
        dir.write("settings.toml", c.before);
        ASSERT_TRUE(cfg_settings_set_controller_flag(path, "multitap", true));
        EXPECT_EQ(slurp(path), c.after);
    }
    EXPECT_FALSE(cfg_settings_set_controller_flag(path, "", true));
    // Something other than a file at the path is never replaced.
    const fs::path folder = dir.mkdir("not-a-file");
    // A refusal alone is not enough: the next check makes sure that the folder was not removed or
    // renamed on the way.
    EXPECT_FALSE(cfg_settings_set_controller_flag(folder, "multitap", true));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(cfg_settings_set_controller_flag(path, nullptr, true));

    // A missing file is created with the section.
    const fs::path fresh = dir.root() / "fresh.toml";
    // A missing file behaves like the empty one in the table above, down to the leading empty
    // line, and false is written out rather than dropped.
    ASSERT_TRUE(cfg_settings_set_controller_flag(fresh, "multitap_analog", false));
    EXPECT_EQ(slurp(fresh), "\n[controller]\nmultitap_analog = false\n");
}

TEST(SettingsControllerFlag, WriterOutputStaysReadable)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    UserSettings s;
    put(s.multitap, true);
    put(s.deadzone, 700);
    ASSERT_TRUE(cfg_write_user_settings(path, s));
    // The writer pads the key, as in "multitap  = true", and the editor must recognise that line
    // as the one to replace. If it added a second multitap line instead, TOML would reject the
    // duplicate key and the read below would fail.
    ASSERT_TRUE(cfg_settings_set_controller_flag(path, "multitap", false));
    const UserSettings back = cfg_apply_settings_file(path);
    ASSERT_FALSE(back.parse_failed);
    EXPECT_EQ(std::make_pair(back.multitap.set, back.multitap.value), std::make_pair(true, false));
    // The neighbouring key in the same table must come through the edit unchanged.
    EXPECT_EQ(back.deadzone.value, 700);
}

// Files written by hand in forms the line editor must not break: each edit keeps the file
// parseable with the key set, or is refused and leaves the file as it was.
TEST(SettingsControllerFlag, HandWrittenFormsStayParseableOrAreRefused)
{
    TempProject dir;
    const fs::path path = dir.root() / "settings.toml";
    struct Case {
        const char* before;
        bool written;
    };
    // Quoted keys and blanks inside the header name the same key and table as the plain form, so
    // they must be found, not doubled. In the dotted and inline forms, and with controller = 5,
    // the name is already defined without a header, and appending [controller] would define it
    // twice. Those edits are refused.
    const Case cases[] = {
        {"[ controller ]\nmultitap = false\n", true},
        {"[controller]\n\"multitap\" = false\n", true},
        {"[controller]\n'multitap' = false\ndeadzone = 5\n", true},
        {"controller.multitap = false\n", false},
        {"controller = { multitap = false }\n", false},
        {"[controller]\nmultitap = false\n[controller.sub]\nx = 1\n", true},
        {"controller = 5\n", false},
        {"[controller\nmultitap = false\n", false},  // broken already: never rewritten
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        dir.write("settings.toml", c.before);
        EXPECT_EQ(cfg_settings_set_controller_flag(path, "multitap", true), c.written);
        // A refusal must leave the bytes alone. There is nothing to read back in that case, and
        // the last row would not parse anyway.
        if (!c.written) {
            EXPECT_EQ(slurp(path), c.before);
            continue;
        }
        const UserSettings back = cfg_apply_settings_file(path);
        ASSERT_FALSE(back.parse_failed) << slurp(path);
        // Both halves are needed: set shows that the key was found in the right table, and the
        // value shows that the edit, not the old false, is what the reader sees.
        EXPECT_EQ(std::make_pair(back.multitap.set, back.multitap.value), std::make_pair(true, true)) << slurp(path);
    }
}
