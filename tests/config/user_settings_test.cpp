// settings.toml reading: accepted values land with their flag, refused ones leave the field
// untouched, and a broken file is set aside with its message.
#include "config/user_settings.h"

#include "temp_project.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Each call overwrites settings.toml in the same folder, so one TempProject serves many cases and
// a result depends on the latest text alone.
UserSettings read_text(const TempProject& dir, const std::string& text)
{
    return cfg_apply_settings_file(dir.write("settings.toml", text));
}

// Binary mode keeps line endings as they are, so the result can be compared byte for byte with
// what was written. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pairs the flag with the value so that one comparison checks both. For a refused setting this
// matters: the flag must be clear and the value must still be the default.
template <typename T>
std::pair<bool, T> got(const SettingValue<T>& v)
{
    return {v.set, v.value};
}

}  // namespace

TEST(UserSettingsRead, MissingFileGivesDefaultsWithEveryFlagClear)
{
    TempProject dir;
    // Two ways to have no file: an empty path, and a path in an existing folder where nothing was
    // written.
    for (const fs::path& path : {fs::path(), dir.root() / "settings.toml"}) {
        const UserSettings s = cfg_apply_settings_file(path);
        EXPECT_FALSE(s.parse_failed);
        EXPECT_EQ(got(s.renderer), std::make_pair(false, 1));
        EXPECT_EQ(got(s.window_width), std::make_pair(false, 1280));
        EXPECT_EQ(got(s.p1_device), std::make_pair(false, std::string("keyboard")));
        EXPECT_EQ(got(s.p5_device), std::make_pair(false, std::string("none")));
        EXPECT_EQ(got(s.mode), std::make_pair(false, std::string("stock")));
        EXPECT_EQ(got(s.rewind_pad), std::make_pair(false, 1272));
        // The ratio is a struct of width and height, so it is flattened into a tuple together with
        // its flag.
        EXPECT_EQ(std::make_tuple(s.aspect_ratio.set, s.aspect_ratio.value.width, s.aspect_ratio.value.height),
                  std::make_tuple(false, 4, 3));
    }
    // Reading alone must not create the .bad copy; cfg_settings_set_aside_broken is the call that
    // moves a file there.
    EXPECT_FALSE(fs::exists(dir.root() / "settings.toml.bad"));
}

TEST(UserSettingsRead, IntegerKeys)
{
    TempProject dir;
    struct Case {
        std::string text;
        // A pointer to member lets one table drive many fields; s.*c.field below picks the field
        // from the result.
        SettingValue<std::int32_t> UserSettings::*field;
        bool set;
        // For a case with set false this is the field's default, which shows that the refused
        // value did not leak in.
        std::int32_t value;
    };
    // Out-of-range input is handled per key. Some keys refuse it and keep the default
    // (supersampling 33), others store a replacement with the flag set (fullscreen 3 becomes 0).
    // Rewind depth snaps to a step of 50 and a tie goes down: 175 gives 150, 125 gives 100, while
    // 0 and 1000 end at 50 and 200. Case matters for some words only: "NATIVE" and "Digital" are
    // taken, "OpenGL" and "ON" are not. An explicit p1_mode beats the p1_analog switch.
    const Case cases[] = {
        {"[video]\nsupersampling = 4\n", &UserSettings::supersampling, true, 4},
        {"[video]\nsupersampling = \"4\"\n", &UserSettings::supersampling, false, 1},
        {"[video]\nsupersampling = 33\n", &UserSettings::supersampling, false, 1},
        {"[video]\nwindow_width = 600\n", &UserSettings::window_width, false, 1280},
        {"[video]\nwindow_width = 7680\n", &UserSettings::window_width, true, 7680},
        {"[video]\ninternal_resolution = 1\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ninternal_resolution = 8640\n", &UserSettings::internal_resolution, true, 8640},
        {"[video]\ninternal_resolution = \"4K\"\n", &UserSettings::internal_resolution, true, 2160},
        {"[video]\ninternal_resolution = \"display\"\n", &UserSettings::internal_resolution, true, -1},
        {"[video]\ninternal_resolution = \"1080\"\n", &UserSettings::internal_resolution, true, 1080},
        {"[video]\ninternal_resolution = \"8641\"\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ninternal_resolution = \"-4\"\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ninternal_resolution = true\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ninternal_resolution = \"NATIVE\"\n", &UserSettings::internal_resolution, true, 1},
        {"[video]\ninternal_resolution = \"2\"\n", &UserSettings::internal_resolution, true, 2},
        {"[video]\ninternal_resolution = \"1\"\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ninternal_resolution = \"\"\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ninternal_resolution = \" 720\"\n", &UserSettings::internal_resolution, false, 0},
        {"[video]\ndynamic_resolution_min = \"native\"\n", &UserSettings::dynamic_resolution_min, true, 1},
        {"[video]\nfullscreen = true\n", &UserSettings::fullscreen, true, 1},
        {"[video]\nfullscreen = 2\n", &UserSettings::fullscreen, true, 2},
        {"[video]\nfullscreen = 3\n", &UserSettings::fullscreen, true, 0},
        {"[video]\nfullscreen = -1\n", &UserSettings::fullscreen, true, 0},
        {"[video]\nframe_interpolation_fps = 60\n", &UserSettings::frame_interpolation_fps, false, 0},
        {"[video]\nframe_interpolation_fps = 120\n", &UserSettings::frame_interpolation_fps, true, 120},
        {"[video]\nframe_interpolation_fps = 0\n", &UserSettings::frame_interpolation_fps, true, 0},
        {"[video]\nrewind_depth = 175\n", &UserSettings::rewind_depth, true, 150},
        {"[video]\nrewind_depth = 125\n", &UserSettings::rewind_depth, true, 100},
        {"[video]\nrewind_depth = 75\n", &UserSettings::rewind_depth, true, 50},
        {"[video]\nrewind_depth = 0\n", &UserSettings::rewind_depth, true, 50},
        {"[video]\nrewind_depth = 1000\n", &UserSettings::rewind_depth, true, 200},
        {"[video]\nrewind_interval = 10\n", &UserSettings::rewind_interval, true, 8},
        {"[video]\nrewind_interval = 6\n", &UserSettings::rewind_interval, true, 4},
        {"[video]\nrewind_interval = 14\n", &UserSettings::rewind_interval, true, 15},
        {"[video]\nrenderer = \"vulkan\"\n", &UserSettings::renderer, true, 2},
        {"[video]\nrenderer = \"OpenGL\"\n", &UserSettings::renderer, false, 1},
        {"[video]\ntexture_filtering = \"xbr\"\n", &UserSettings::texture_filtering, true, 3},
        {"[video]\nfmv_filter = \"sharp\"\n", &UserSettings::fmv_filter, true, 2},
        {"[video]\ncrt_filter = \"trinitron\"\n", &UserSettings::crt_filter, true, 3},
        {"[video]\nvsync = \"ON\"\n", &UserSettings::vsync, false, 1},
        {"[video]\nvsync = \"immediate\"\n", &UserSettings::vsync, true, 0},
        {"[video]\nvsync = \"adaptive\"\n", &UserSettings::vsync, true, -1},
        {"[audio]\nfrequency = 22050\n", &UserSettings::frequency, false, 44100},
        {"[audio]\nfrequency = 32040\n", &UserSettings::frequency, true, 32040},
        {"[hotkeys]\nsave_state_menu_pad = 50\n", &UserSettings::save_state_menu_pad, true, 50},
        {"[hotkeys]\nrewind_pad = -1\n", &UserSettings::rewind_pad, false, 1272},
        {"[hotkeys]\nfast_forward_pad = 2098151\n", &UserSettings::fast_forward_pad, true, 2098151},
        {"[hotkeys]\nfast_forward_toggle_pad = 2098152\n", &UserSettings::fast_forward_toggle_pad, false, 0},
        {"[disc]\nselected = -4\n", &UserSettings::selected, true, 1},
        {"[disc]\nselected = 3\n", &UserSettings::selected, true, 3},
        {"[vostran_timing]\nextra_early = 60\n", &UserSettings::extra_early, true, 60},
        {"[vostran_timing]\nextra_late = 61\n", &UserSettings::extra_late, false, 0},
        {"[controller]\np3_mode = \"Digital\"\n", &UserSettings::p3_mode, true, 2},
        {"[controller]\np1_mode = \"hybrid\"\n", &UserSettings::p1_mode, true, 1},
        {"[controller]\np1_mode = \"foo\"\n", &UserSettings::p1_mode, true, 1},
        {"[controller]\np2_analog = false\n", &UserSettings::p2_mode, true, 2},
        {"[controller]\np1_analog = false\np1_mode = \"analog\"\n", &UserSettings::p1_mode, true, 1},
        {"[controller]\np4_deadzone = 32768\n", &UserSettings::p4_deadzone, false, 3277},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UserSettings s = read_text(dir, c.text);
        // A refused value is not a syntax error, so the file as a whole still counts as read.
        EXPECT_FALSE(s.parse_failed);
        EXPECT_EQ(got(s.*c.field), std::make_pair(c.set, c.value));
    }
}

TEST(UserSettingsRead, OtherKinds)
{
    TempProject dir;
    const UserSettings s = read_text(
        dir,
        "[video]\nscanline_strength = 3\nfov_scale = 2\nantialiasing = false\naspect_ratio = \"16:9\"\n"
        "turbo_loads = true\n"
        "[launcher]\nskip_launcher = true\n"
        "[netplay]\nplayer_name = \"\"\nlobby_url = \"wss://lobby.example\"\n"
        "[bios]\npath = \"\"\n"
        "[disc]\npath = \"discs/game.cue\"\n"
        "[memcard]\ndir = \"/var/cards\"\nenable2 = false\n"
        "[localization]\nlanguage = \"de\"\n"
        "[vostran_timing]\nmode = \"Permissive\"\n");
    // Strength is limited to 0.0 to 1.0 and not refused: 3 becomes 1.0 here and -0.5 becomes 0.0
    // further down, both with the flag set. Integers are accepted for these decimal keys.
    EXPECT_EQ(got(s.scanline_strength), std::make_pair(true, 1.0));
    EXPECT_EQ(got(s.fov_scale), std::make_pair(true, 2.0));
    EXPECT_EQ(got(s.antialiasing), std::make_pair(true, false));
    EXPECT_EQ(std::make_tuple(s.aspect_ratio.set, s.aspect_ratio.value.width, s.aspect_ratio.value.height),
              std::make_tuple(true, 16, 9));
    EXPECT_EQ(got(s.turbo_loads), std::make_pair(true, true));
    EXPECT_EQ(got(s.skip_launcher), std::make_pair(true, true));
    // An empty string counts as not given for the player name, and for the BIOS path below.
    EXPECT_FALSE(s.player_name.set);
    EXPECT_EQ(got(s.lobby_url), std::make_pair(true, std::string("wss://lobby.example")));
    EXPECT_FALSE(s.bios_path.set);
    // The relative path comes back as written, not joined to the folder of the settings file.
    EXPECT_EQ(got(s.disc_path), std::make_pair(true, fs::path("discs/game.cue")));
    EXPECT_EQ(got(s.dir), std::make_pair(true, fs::path("/var/cards")));
    EXPECT_EQ(got(s.enable2), std::make_pair(true, false));
    // The file sets only enable2, so its neighbour must stay unset.
    EXPECT_FALSE(s.enable1.set);
    EXPECT_EQ(got(s.language), std::make_pair(true, std::string("de")));
    // The word is matched without regard to case and stored in lower case.
    EXPECT_EQ(got(s.mode), std::make_pair(true, std::string("permissive")));

    // Refused aspect ratios and a negative strength.
    for (const char* ratio : {"3:4", "33:9", "16:", ":9", "16:9x", "100:50", "16/9"}) {
        SCOPED_TRACE(ratio);
        // 33:9 is just past the widest accepted ratio, 32:9. 100:50 has the shape 2:1, which lies
        // between 16:9 and 32:9, so it is refused for its numbers and not its shape. The others
        // are narrower than they are tall, lack a side, carry extra text or use the wrong
        // separator.
        EXPECT_FALSE(read_text(dir, std::string("[video]\naspect_ratio = \"") + ratio + "\"\n").aspect_ratio.set);
    }
    EXPECT_TRUE(read_text(dir, "[video]\naspect_ratio = \"32:9\"\n").aspect_ratio.set);
    EXPECT_EQ(got(read_text(dir, "[video]\nscanline_strength = -0.5\n").scanline_strength), std::make_pair(true, 0.0));
    EXPECT_FALSE(read_text(dir, "[video]\nscanline_strength = \"1\"\n").scanline_strength.set);
    // An unknown word is refused here, unlike p1_mode, where "foo" is stored as mode 1 with the
    // flag set.
    EXPECT_FALSE(read_text(dir, "[vostran_timing]\nmode = \"fast\"\n").mode.set);
}

TEST(UserSettingsRead, SharedDeadzoneFillsPlayersWithoutTheirOwn)
{
    TempProject dir;
    // Player 2 has its own value and must keep 100, although the shared key comes first in the
    // file. The other four take 5000 and count as set, as if each had been written out.
    const UserSettings s = read_text(dir, "[controller]\ndeadzone = 5000\np2_deadzone = 100\n");
    EXPECT_EQ(got(s.deadzone), std::make_pair(true, 5000));
    EXPECT_EQ(got(s.p1_deadzone), std::make_pair(true, 5000));
    EXPECT_EQ(got(s.p2_deadzone), std::make_pair(true, 100));
    EXPECT_EQ(got(s.p3_deadzone), std::make_pair(true, 5000));
    EXPECT_EQ(got(s.p4_deadzone), std::make_pair(true, 5000));
    EXPECT_EQ(got(s.p5_deadzone), std::make_pair(true, 5000));
}

// Keys and tables the reader does not know are listed (sorted) for start-up to name;
// keys it knows are not, whatever their value (a wrong type stays silent).
TEST(UserSettingsRead, UnknownKeysAreListed)
{
    TempProject dir;
    // Mixes misspelt names with known keys whose values are refused: renderer has the wrong type,
    // vsync the wrong case and frequency an unsupported rate. Only the names may be reported.
    const fs::path path = dir.write("settings.toml",
                                    "[video]\nsupersamplng = 2\nrenderer = 7\nvsync = \"ON\"\n"
                                    "[controller]\np1_mode = \"digital\"\np6_mode = \"digital\"\n"
                                    "[vidoe]\nrenderer = \"software\"\n[audio]\nfrequency = 22050\n");
    const UserSettings s = cfg_apply_settings_file(path);
    // An unknown table is listed once by its own name, without the keys inside it. The extra
    // parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(s.unknown_keys, (std::vector<std::string>{"controller.p6_mode", "video.supersamplng", "vidoe"}));
    EXPECT_TRUE(s.p1_mode.set);
    // Neither the integer under [video] nor the valid word under the misspelt table may reach the
    // field.
    EXPECT_FALSE(s.renderer.set);
}

TEST(UserSettingsRead, TableOfAnotherTypeIsSkipped)
{
    TempProject dir;
    // Here video is a plain integer where a table is expected. That is valid TOML, so only this
    // entry is passed over and [audio] after it is still read.
    const UserSettings s = read_text(dir, "video = 3\n[audio]\nfrequency = 48000\n");
    EXPECT_FALSE(s.parse_failed);
    EXPECT_EQ(got(s.frequency), std::make_pair(true, 48000));
}

TEST(UserSettingsRead, SyntaxErrorIgnoresTheWholeFile)
{
    TempProject dir;
    // The audio table is complete and stands before the unclosed [video header, yet it must not be
    // applied: an error anywhere in the file discards all of it.
    const UserSettings s = read_text(dir, "[audio]\nfrequency = 48000\n[video\nrenderer = \"vulkan\"\n");
    EXPECT_TRUE(s.parse_failed);
    EXPECT_FALSE(s.frequency.set);
    EXPECT_FALSE(s.renderer.set);
}

TEST(UserSettingsBrokenFile, IsMovedAsideReplacingAnOlderCopy)
{
    TempProject dir;
    const std::string broken = "[video\nrenderer = 1\n";
    const fs::path path = dir.write("settings.toml", broken);
    // An earlier broken copy already holds the target name, so the move has to replace it.
    dir.write("settings.toml.bad", "older broken copy\n");
    // Stops the test if the text is not seen as broken, since the checks below would then describe
    // the wrong situation.
    ASSERT_TRUE(cfg_apply_settings_file(path).parse_failed);

    const BrokenSettingsNotice n = cfg_settings_set_aside_broken(path);
    const fs::path bad = dir.root() / "settings.toml.bad";
    EXPECT_TRUE(n.moved);
    EXPECT_EQ(n.kept_at, bad);
    EXPECT_FALSE(fs::exists(path));
    // Comparing the content proves that the newer file took the place of the older copy; the name
    // alone would not.
    EXPECT_EQ(slurp(bad), broken);
    // The whole message is compared, so any change to its wording or to the path in it must be
    // made here as well.
    EXPECT_EQ(n.text,
              "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
              "BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n" +
                  bad.string() +
                  "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                  "fresh settings.toml will be written).");
    EXPECT_STREQ(kBrokenSettingsTitle, "Settings file ignored");

    // The next run starts clean: no settings file, every flag clear.
    const UserSettings next = cfg_apply_settings_file(path);
    EXPECT_FALSE(next.parse_failed);
}

TEST(UserSettingsBrokenFile, FailedRenameNamesTheOriginalPlace)
{
    TempProject dir;
    // A folder in the way at the .bad name (not empty, so it cannot be removed or replaced).
    const fs::path path = dir.write("settings.toml", "[video\n");
    // write creates parent folders, so this makes settings.toml.bad a folder with a file in it.
    dir.write("settings.toml.bad/keep", "x");
    const BrokenSettingsNotice n = cfg_settings_set_aside_broken(path);
    EXPECT_FALSE(n.moved);
    // When the move fails, the notice must point to the original path, where the player can still
    // find the file.
    EXPECT_EQ(n.kept_at, path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(n.text.find("The broken file was left at:\n" + path.string() + "\n\nFix the syntax error"),
              std::string::npos);
}

// The words in backticks of a text, in order.
std::vector<std::string> quoted_words(const std::string& text)
{
    std::vector<std::string> out;
    // Each pass ends on the closing backtick and the search resumes one past it, so the text
    // between two quoted words is not taken for a word. In "`a`, `b`" the pairs are at 0 and 2,
    // then 5 and 7, giving a and b.
    for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at + 1)) {
        const size_t end = text.find('`', at + 1);
        // An opening backtick without a partner ends the list; the words found so far are kept.
        if (end == std::string::npos) break;
        out.push_back(text.substr(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

// The player's guide's table of settings.toml names only keys the reader knows: a file of
// each table with every key the guide names gives no unknown key. A row of several tables
// ("[launcher], [netplay]") names their keys in the same order, separated by ";".
TEST(UserSettingsRead, PlayersGuideNamesOnlyKnownKeys)
{
    std::ifstream in(std::string(KORV_SOURCE_DIR) + "/docs/players-guide.md");
    std::string line;
    bool inside = false;
    int keys = 0;
    while (std::getline(in, line)) {
        // Each second-level heading switches the flag on or off. A "### " heading does not match
        // the prefix, so subsections stay part of the section.
        if (line.rfind("## ", 0) == 0) inside = line == "## The settings files";
        // Only rows whose first cell opens with a quoted table name count, which passes over the
        // header and separator rows.
        if (!inside || line.rfind("| `[", 0) != 0) continue;
        // Starts at 1 to skip the bar that opens the row, so this finds the end of the first cell.
        const size_t split = line.find('|', 1);
        const std::vector<std::string> tables = quoted_words(line.substr(0, split));
        const std::string rest = line.substr(split);
        size_t from = 0;
        for (size_t i = 0; i < tables.size(); ++i) {
            // Only a table with another one after it stops at a semicolon; the last or only table
            // takes the rest of the row.
            const size_t semi = i + 1 < tables.size() ? rest.find(';', from) : std::string::npos;
            const std::string part = rest.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
            // If the row has fewer parts than tables, from stays at the end of the text and the
            // remaining tables get an empty key list.
            from = semi == std::string::npos ? rest.size() : semi + 1;
            // The quoted name keeps its brackets, so it serves directly as the TOML table header.
            std::string body = tables[i] + "\n";
            for (const std::string& key : quoted_words(part)) {
                // 0 suits keys of every type here, because a known key with a wrong value is not
                // listed as unknown.
                body += key + " = 0\n";
                ++keys;
            }
            TempProject dir;
            EXPECT_EQ(cfg_apply_settings_file(dir.write("settings.toml", body)).unknown_keys, std::vector<std::string>{})
                << body;
        }
    }
    // Without this check the test would pass with nothing examined if the guide could not be
    // opened, its heading changed or its rows took another form.
    EXPECT_GT(keys, 60) << "the guide's table was not found";
}
