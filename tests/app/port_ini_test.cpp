// The port INI: how its lines are read and which environment values they become.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/paths.h"
#include "input/port_settings.h"
#include "child_process.h"
#include "platform/env.h"

namespace {

// The variables the INI can set, cleared around each test so that the process environment
// does not leak in (and is left as it was).
const char* const k_vars[] = {"PS1_LUMIVAR_FILL_SCREEN", "PS1_LUMIVAR_OUTPUT_ASPECT", "PS1_LUMIVAR_WINDOW_WIDTH",
                              "PS1_LUMIVAR_WINDOW_HEIGHT", "PS1_LUMIVAR_REFRESH_HZ", "PSX_INTERNAL_RESOLUTION",
                              "PSX_AA_MODE", "PSX_TEXTURE_FILTER", "PSX_GEOMETRY_CORRECTION",
                              "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_COLOR", "PSX_TEXTURE_LOD",
                              "PSX_ANISO", "PSX_FMV_CHROMA", "PSX_VSYNC", "PSX_BLOOM", "PSX_POST_SHADER",
                              "PS1_LUMIVAR_TEST_ORIGINAL"};

class PortIniTest : public ::testing::Test {
protected:
    std::vector<std::pair<std::string, std::string>> saved_;
    ScratchDir dir_;
    void SetUp() override
    {
        for (const char* v : k_vars) {
            const char* old = platform_env_get(v);
            if (old) saved_.push_back({v, old});
            platform_env_set(v, nullptr);
        }
    }
    void TearDown() override
    {
        for (const char* v : k_vars) platform_env_set(v, nullptr);
        for (auto& kv : saved_) platform_env_set(kv.first.c_str(), kv.second.c_str());
        g_port_ini = PortIni();
    }
    // Reads text as the run's INI and applies it.
    void apply(const std::string& text)
    {
        const std::string path = dir_.file("lumivar-port.ini");
        ASSERT_TRUE(write_text(path, text));
        app_read_port_ini(g_port_ini, path);
        app_apply_port_ini_env();
    }
    static std::string env(const char* name)
    {
        const char* v = platform_env_get(name);
        return v ? v : "(unset)";
    }
};

} // namespace

TEST_F(PortIniTest, EveryKeyBecomesItsVariable)
{
    static const struct {
        const char* key;
        const char* variable;
    } rows[] = {
        {"fill", "PS1_LUMIVAR_FILL_SCREEN"},   {"aspect", "PS1_LUMIVAR_OUTPUT_ASPECT"},
        {"width", "PS1_LUMIVAR_WINDOW_WIDTH"}, {"height", "PS1_LUMIVAR_WINDOW_HEIGHT"},
        {"refresh", "PS1_LUMIVAR_REFRESH_HZ"}, {"resolution", "PSX_INTERNAL_RESOLUTION"},
        {"aa", "PSX_AA_MODE"},                 {"filter", "PSX_TEXTURE_FILTER"},
        {"geometry", "PSX_GEOMETRY_CORRECTION"}, {"perspective", "PSX_PERSPECTIVE_TEXTURING"},
        {"cpu", "PSX_PGXP_CPU_MODE"},          {"color", "PSX_PGXP_COLOR"},
        {"lod", "PSX_TEXTURE_LOD"},            {"aniso", "PSX_ANISO"},
        {"fmv", "PSX_FMV_CHROMA"},             {"vsync", "PSX_VSYNC"},
        {"bloom", "PSX_BLOOM"},
    };
    std::string text;
    int i = 0;
    for (const auto& r : rows) text += std::string(r.key) + "=v" + std::to_string(i++) + "\n";
    apply(text);
    i = 0;
    for (const auto& r : rows) EXPECT_EQ(env(r.variable), "v" + std::to_string(i++)) << r.key;
}

TEST_F(PortIniTest, LinesAreStoredExactlyAsWritten)
{
    apply("fill = 1\nwidth=1280=x\n=5\n#height=640\nheight=\nrefresh=60\r\nnovalue\nrefresh=75\n");
    EXPECT_EQ(g_port_ini.entries.count("fill "), 1u);
    EXPECT_EQ(g_port_ini.entries["fill "], " 1");
    EXPECT_EQ(env("PS1_LUMIVAR_FILL_SCREEN"), "1");  // 'fill ' is not fill: the default applies
    EXPECT_EQ(env("PS1_LUMIVAR_WINDOW_WIDTH"), "1280=x");
    EXPECT_EQ(g_port_ini.entries.count(""), 0u);
    EXPECT_EQ(g_port_ini.entries.count("#height"), 0u);
    EXPECT_EQ(g_port_ini.entries["height"], "");
    EXPECT_EQ(env("PS1_LUMIVAR_WINDOW_HEIGHT"), "(unset)");  // empty values set nothing
    EXPECT_EQ(env("PS1_LUMIVAR_REFRESH_HZ"), "75");          // the later line wins, CR dropped
    EXPECT_EQ(g_port_ini.entries.size(), 4u);
}

TEST_F(PortIniTest, CrlfAndLfFilesReadTheSame)
{
    apply("aspect=16:9\r\nwidth=1920\r\n");
    const auto crlf = g_port_ini.entries;
    apply("aspect=16:9\nwidth=1920\n");
    EXPECT_EQ(crlf, g_port_ini.entries);
}

// A file converted to CRLF twice (or a last line ending in a lone CR) reads like the plain
// one, and what the settings pages write back reads the same entries again.
TEST_F(PortIniTest, DoubledLineEndsReadLikePlainOnesAndSurviveASave)
{
    apply("fill=0\r\r\nwidth=1920\r\r\r\nname=a\rb\r\nrefresh=60\r");
    const auto doubled = g_port_ini.entries;
    apply("fill=0\nwidth=1920\nname=a\rb\nrefresh=60\n");
    EXPECT_EQ(doubled, g_port_ini.entries);
    EXPECT_EQ(app_port_ini_int(g_port_ini, "width", -1), 1920);
    apply(port_settings_format(doubled));
    EXPECT_EQ(doubled, g_port_ini.entries);
}

TEST_F(PortIniTest, IniReplacesTheProcessEnvironmentButKeepsWhatItDoesNotSet)
{
    platform_env_set("PS1_LUMIVAR_WINDOW_WIDTH", "640");
    platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "0");
    apply("width=1024\n");
    EXPECT_EQ(env("PS1_LUMIVAR_WINDOW_WIDTH"), "1024");
    EXPECT_EQ(env("PS1_LUMIVAR_FILL_SCREEN"), "0");
}

TEST_F(PortIniTest, TestModeAppliesOnlyTheWindowRows)
{
    platform_env_set("PS1_LUMIVAR_TEST_ORIGINAL", "1");
    apply("refresh=60\nresolution=1080p\nstyle=vibrant\n");
    EXPECT_EQ(env("PS1_LUMIVAR_REFRESH_HZ"), "60");
    EXPECT_EQ(env("PSX_INTERNAL_RESOLUTION"), "(unset)");
    EXPECT_EQ(env("PSX_POST_SHADER"), "(unset)");
    EXPECT_EQ(env("PS1_LUMIVAR_FILL_SCREEN"), "1");  // the default fill still applies
}

TEST_F(PortIniTest, StyleNamesAPresetBesideTheIni)
{
    apply("style=Vibrant\n");
    EXPECT_EQ(env("PSX_POST_SHADER"), "(unset)");
    apply("style=neutral\n");
    EXPECT_EQ(env("PSX_POST_SHADER"), dir_.path + "/lumivar-postfx/neutral.pfx");
}

TEST_F(PortIniTest, MissingFileLeavesNoEntriesAndTheDefaultFill)
{
    app_read_port_ini(g_port_ini, dir_.file("absent.ini"));
    app_apply_port_ini_env();
    EXPECT_TRUE(g_port_ini.entries.empty());
    EXPECT_EQ(env("PS1_LUMIVAR_FILL_SCREEN"), "1");
}

// The keys nothing reads, for start-up to name: a misspelt key, a key with a blank before the
// "=", a player of no port, a mapping of no control. Every key a reader takes is known.
TEST_F(PortIniTest, UnknownKeysAreTheOnesNothingReads)
{
    apply("fill = 1\nwidht=800\nwidth=800\nstyle=vibrant\nfullscreen=1\nplayer0.kind=2\nplayer1.guid=abc\n"
         "player2.kind=1\nplayer0.knd=1\nmap.030000abc.cross=a\nmap.030000abc.crosss=a\nbloom=0.1\n");
    EXPECT_EQ(app_port_ini_unknown_keys(g_port_ini),
              (std::vector<std::string>{"fill ", "map.030000abc.crosss", "player0.knd", "player2.kind", "widht"}));
}

TEST(PortIniInt, TakesWholeNumbersInRangeOnly)
{
    static const struct {
        const char* value;
        int want;
    } cases[] = {{"", 9}, {"abc", 9}, {"12x", 9}, {"32768", 9}, {"-2", 9}, {"99999999999999999999", 9},
                 {"-1", -1}, {"32767", 32767}, {" 5", 5}, {"+7", 7}, {"0", 0}};
    PortIni ini;
    EXPECT_EQ(app_port_ini_int(ini, "fullscreen", 9), 9);  // absent
    for (const auto& c : cases) {
        ini.entries["fullscreen"] = c.value;
        EXPECT_EQ(app_port_ini_int(ini, "fullscreen", 9), c.want) << "'" << c.value << "'";
    }
}
