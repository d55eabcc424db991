// Built-in features switched on by a mod package as a user does it: a package in mods/installed
// with a [[plugin]] entry, its feature enabled in mods/state.toml, and the test build started
// as a child process. Start-up resolves the plan, starts the plug-ins and hands what they
// selected to the emulated drive and the frame pump.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "mods/mod_package_manager.h"

#ifdef KORV_APP_TESTBUILD

namespace {

namespace fs = std::filesystem;
const std::string k_guest_dir = KORV_APP_GUEST_DIR;

struct Option {
    std::string id, value;
};

// A feature-style package with one feature, its options (as choices whose one value is the
// default) and one [[plugin]] entry.
std::string manifest(const std::string& package, const std::string& feature, const std::vector<Option>& options,
                     const std::string& plugin)
{
    std::string t = "format_version = 9\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"" + package +
                    "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\n";
    for (const Option& o : options)
        t += "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + o.id + "\"\nlabel = \"" + o.id +
             "\"\ntype = \"choice\"\ndefault = \"" + o.value + "\"\n[[option.choice]]\nvalue = \"" + o.value +
             "\"\nlabel = \"v\"\n";
    t += "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + plugin + "\"\n";
    return t;
}

struct Package {
    std::string id, feature;
    std::vector<Option> options;
    std::string plugin;
};

// The test build in a folder of its own with the test BIOS and a mods folder holding the
// packages, each feature switched on in state.toml.
struct ModRelease {
    ScratchDir dir;
    std::string exe;
    explicit ModRelease(const std::vector<Package>& packages) : exe(dir.file("korvinale"))
    {
        EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD, exe, true));
        fs::create_directories(dir.file("bios"));
        EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
        const fs::path mods = dir.file("mods");
        for (const Package& p : packages) {
            const fs::path folder = mods / "installed" / p.id / "1.0.0";
            fs::create_directories(folder);
            std::ofstream(folder / "manifest.toml") << manifest(p.id, p.feature, p.options, p.plugin);
        }
        KorvinaleV4::ModPackageManager manager(mods);
        std::string error;
        EXPECT_TRUE(manager.load_catalog(&error)) << error;
        for (const Package& p : packages)
            EXPECT_TRUE(manager.set_feature_enabled(p.id, p.feature, true, &error)) << error;
        EXPECT_TRUE(manager.write_state(&error)) << error;
    }
    ChildRun run()
    {
        ChildCommand c;
        c.program = exe;
        c.args = {"--headless"};
        c.cwd = dir.path;
        c.env = {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/alu.exe", "KORVINALE_TEST_STOP=frames:5",
                 "PSX_EXIT_HALT=", "PSX_HEADLESS=", "PSX_BIOS_HLE=", "PSX_IDLE_SKIP=", "DISPLAY=", "WAYLAND_DISPLAY=",
                 "SDL_VIDEODRIVER=korvinale-no-video"};
        return run_child(c);
    }
};

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(ModFeaturesRun, CdSpeedReachesTheDrive)
{
    struct Case {
        std::vector<Option> options;
        std::string line;  // the drive's report after the divisor and budget were handed to it
    } cases[] = {
        {{{"multiplier", "8"}}, "korvinale: disc speed divisor=8 (applied post-BIOS, instant budget "},
        {{{"instant", "true"}, {"instant_budget", "40"}},
         "korvinale: disc speed divisor=0 (applied post-BIOS, instant budget 40/frame)"},
    };
    for (const Case& c : cases) {
        ModRelease rel({{"psx.enhancement.cd-speed", "cd-speed", c.options, "psx.cd-speed"}});
        const ChildRun r = rel.run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
    }
    // Without the package the configured speed stays (1: no divisor line).
    ModRelease plain({});
    const ChildRun r = plain.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "korvinale: disc speed divisor=")) << r.out;
}

TEST(ModFeaturesRun, FastLoadingAndBezelReachStartUp)
{
    ModRelease rel({{"psx.enhancement.fast-loading", "fast-loading", {{"multiplier", "12"}}, "psx.fast-loading"},
                    {"my.bezel", "frame", {}, "psx.bezel"}});
    const ChildRun r = rel.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "korvinale: mod selected 12x load acceleration (0 release frames)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "korvinale: bezel artwork enabled with no image selected\n")) << r.out;
}

}  // namespace

#endif  // KORV_APP_TESTBUILD
