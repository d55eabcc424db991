// The six built-in extensions, each switched on by a package's [[plugin]] entry and started as
// start-up starts the plug-ins: what each changes (load acceleration, disc speed, the
// precision-geometry request, bezel artwork, the RAM size option, the texture-pack session),
// how option texts are read, and the mod-selected internal resolution.
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "core/bus.h"
#include "geometry/pgxp.h"
#include "mods/mod_builtin_features.h"
#include "mods/mod_extensions.h"
#include "mods/mod_policy.h"
#include "tests/mods/mod_test_runtime.h"

#include <string>

using namespace modrt;

namespace {

// Each built-in is driven down one path: a package goes into a temporary folder, a plan is loaded
// for it, and the plug-ins are started with their output captured. The tests then read the effect
// from process-wide state: g_mod_policy, the precision-geometry request, the RAM option and the
// open texture pack. That state outlives a test, so the fixture resets it before and after, and
// loops that start one package per row also reset what they check between rows. The resolution
// test at the end needs no package and calls the policy functions directly.
class BuiltinFeatures : public ::testing::Test {
protected:
    // The resets of TearDown are repeated here because tests outside this fixture share the same
    // globals and may have run first.
    void SetUp() override
    {
        mod_builtin_features_register();  // another test may have emptied the registry
        g_mod_policy = ModPolicySettings{};
        pgxp_clear_mod_request();
        bus_set_8mb_ram(false);
        hd_close_pack();
    }
    void TearDown() override
    {
        // Unloading comes first, so the defaults set below are the last values written.
        unload();
        g_mod_policy = ModPolicySettings{};
        pgxp_clear_mod_request();
        bus_set_8mb_ram(false);
        hd_close_pack();
    }
};

// The two streams are kept apart so a test can demand an exact line on one and silence on the
// other.
struct Said {
    std::string out, err;
};
// GoogleTest allows one capture per stream at a time, so f must not capture output itself or call
// said again.
template <class F>
Said said(F&& f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Said s;
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

// Installs one package with the given options and plug-in, resolves and starts the plug-ins.
Said start_one(const Folder& f, const std::string& package, const std::string& feature,
               const std::vector<OptionText>& options, const std::string& plugin,
               const std::vector<std::pair<std::string, std::string>>& resources = {},
               const std::vector<std::pair<std::string, fs::path>>& bindings = {})
{
    install_package(f, package, manifest(package, feature, options, resources, {plugin}));
    // If the plan does not load, nothing is started and the caller gets two empty texts; the
    // callers' state checks tell this from a start that printed nothing.
    if (!load_plan(f, {{package, feature, bindings}})) return {};
    EXPECT_EQ(mods_state().active_plan.plugins.size(), 1u);
    // Only the start is captured, so lines printed while installing or planning cannot disturb the
    // exact comparisons.
    return said([] { mods_start_plugins(); });
}

// The multiplier must be a whole positive number: "8x" is not read as 8 but falls back to 4, as do
// "0", "-3" and a missing option. Only the exact text "true" turns uncapped on; it stores 0 and
// beats the multiplier 12 beside it. 2000 does parse, but the policy turns it down.
TEST_F(BuiltinFeatures, FastLoadingReadsItsSwitchAndMultiplier)
{
    struct Case {
        std::vector<OptionText> options;
        uint32_t multiplier;  // 0xFFFFFFFF: refused, nothing stored
        const char* err;
    } cases[] = {
        {{{"multiplier", "12"}}, 12, ""},
        {{{"multiplier", "8x"}}, 4, ""},
        {{{"multiplier", "0"}}, 4, ""},
        {{{"multiplier", "-3"}}, 4, ""},
        {{}, 4, ""},
        {{{"uncapped", "true"}, {"multiplier", "12"}}, 0, ""},
        {{{"uncapped", "True"}, {"multiplier", "12"}}, 12, ""},
        {{{"multiplier", "2000"}},
         0xFFFFFFFFu,
         "korvinale: mod rejected load acceleration (multiplier 2000, release frames 0)\n"},
    };
    for (const Case& c : cases) {
        Folder f("fastload");
        // Without a fresh policy the 4 stored for "8x" would also satisfy the rows after it, and
        // the refused row would find an older value instead of 0xFFFFFFFF.
        g_mod_policy = ModPolicySettings{};
        const Said s = start_one(f, "psx.enhancement.fast-loading", "fast-loading", c.options, "psx.fast-loading");
        const std::string what = c.options.empty() ? "(none)" : c.options.back().value;
        EXPECT_EQ(g_mod_policy.load_accel_multiplier, c.multiplier) << what;
        // Multiplier and release frames are stored together or not at all: an accepted row sets
        // the frames to 0, a refused one leaves both at 0xFFFFFFFF.
        EXPECT_EQ(g_mod_policy.load_accel_release_frames, c.multiplier == 0xFFFFFFFFu ? 0xFFFFFFFFu : 0u) << what;
        EXPECT_EQ(s.err, c.err) << what;
    }
}

// A plain multiplier sets the divisor and leaves the budget at -1. With instant on, the divisor is
// 0 and the budget is 32 unless instant_budget says otherwise: 200 is taken, 300 is refused and
// both fields keep their defaults. "yes" does not count as true, so that row uses its multiplier
// 2.
TEST_F(BuiltinFeatures, CdSpeedReachesTheDiscSpeedCheck)
{
    struct Case {
        std::vector<OptionText> options;
        uint32_t divisor;
        int32_t budget;
        const char* err;
    } cases[] = {
        {{{"multiplier", "8"}}, 8, -1, ""},
        {{{"multiplier", "fast"}}, 4, -1, ""},
        {{{"instant", "true"}}, 0, 32, ""},
        {{{"instant", "true"}, {"instant_budget", "200"}}, 0, 200, ""},
        {{{"instant", "true"}, {"instant_budget", "300"}},
         0xFFFFFFFFu,
         -1,
         "korvinale: mod rejected disc speed (divisor 0, instant budget 300)\n"},
        {{{"instant", "yes"}, {"multiplier", "2"}}, 2, -1, ""},
    };
    for (const Case& c : cases) {
        Folder f("cdspeed");
        g_mod_policy = ModPolicySettings{};
        const Said s = start_one(f, "psx.enhancement.cd-speed", "cd-speed", c.options, "psx.cd-speed");
        // back() needs a non-empty list, so a row added to this table must carry at least one
        // option.
        const std::string what = c.options.back().id + "=" + c.options.back().value;
        EXPECT_EQ(g_mod_policy.disc_speed_divisor, c.divisor) << what;
        EXPECT_EQ(g_mod_policy.disc_instant_budget, c.budget) << what;
        EXPECT_EQ(s.err, c.err) << what;
    }
}

// The fixed package and feature ids are what the three option readers look at: the same
// options under another package change nothing.
TEST_F(BuiltinFeatures, OptionsAreReadUnderTheFixedPackageIds)
{
    Folder f("otherpkg");
    // Feature id and plug-in id are those of the test above, so the package id alone keeps the 9
    // from being seen.
    start_one(f, "my.cd-tweaks", "cd-speed", {{"multiplier", "9"}}, "psx.cd-speed");
    EXPECT_EQ(g_mod_policy.disc_speed_divisor, 4u) << "the default multiplier, not the other package's 9";
}

// Starting the plug-in is itself the request, even with no options; the two switches only refine
// it, and "TRUE" leaves culling off because the comparison is case-sensitive.
TEST_F(BuiltinFeatures, PgxpRequestsPrecisionGeometryWithItsSwitches)
{
    struct Case {
        std::vector<OptionText> options;
        bool cpu_mode, culling;
    } cases[] = {
        {{}, false, false},
        {{{"cpu_mode", "true"}}, true, false},
        {{{"cpu_mode", "true"}, {"culling", "true"}}, true, true},
        {{{"culling", "TRUE"}}, false, false},
    };
    for (const Case& c : cases) {
        Folder f("pgxp");
        pgxp_clear_mod_request();
        start_one(f, "psx.enhancement.pgxp", "pgxp", c.options, "psx.pgxp");
        // The starting values are the opposite of what the first row expects, so a peek that wrote
        // nothing would fail.
        bool request = false, cpu = true, cull = true;
        pgxp_peek_mod_request(&request, &cpu, &cull);
        EXPECT_TRUE(request);
        EXPECT_EQ(cpu, c.cpu_mode);
        EXPECT_EQ(cull, c.culling);
    }
}

TEST_F(BuiltinFeatures, BezelTakesTheSelectedArtwork)
{
    Folder f("bezel");
    // The file holds just the text "png", so the start has to succeed without decoding an image.
    const fs::path art = f.write("art/frame.png", "png");
    const Said s = start_one(f, "my.bezel", "frame", {}, "psx.bezel", {{"artwork", "file"}}, {{"artwork", art}});
    EXPECT_EQ(g_mod_policy.bezel_artwork, art.string());
    EXPECT_EQ(g_mod_policy.renderer, 1);
    EXPECT_EQ(s.out, "korvinale: mod selected bezel artwork " + art.string() + "\n");
}

TEST_F(BuiltinFeatures, BezelWithoutArtworkOnlyTellsSo)
{
    Folder f("bezelnone");
    // Set to 0 by hand so that a start choosing renderer 1, as it does when artwork is bound,
    // would show.
    g_mod_policy.renderer = 0;
    const Said s = start_one(f, "my.bezel", "frame", {}, "psx.bezel", {{"artwork", "file"}});
    EXPECT_EQ(s.out, "korvinale: bezel artwork enabled with no image selected\n");
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(g_mod_policy.bezel_artwork, "");
    EXPECT_EQ(g_mod_policy.renderer, 0);
}

TEST_F(BuiltinFeatures, EightMegabyteRamSetsTheRamOption)
{
    Folder f("ram8");
    start_one(f, "my.ram", "ram", {}, "psx.8mb-ram");
    // The size is read only after bus_apply_ram_size, here and after the second start, so the
    // applied size is checked and not just the option. 0x800000 is 8 * 1024 * 1024 bytes.
    bus_apply_ram_size();
    EXPECT_TRUE(bus_has_8mb_ram());
    EXPECT_EQ(bus_ram_size(), 0x800000u);
    // Starting the plug-ins again without the package puts the option back.
    unload();
    mods_start_plugins();
    bus_apply_ram_size();
    EXPECT_FALSE(bus_has_8mb_ram());
}

// Replacements are on by default and dumping is off. A replacements text other than "true"
// switches them off, so even "on" means off.
TEST_F(BuiltinFeatures, HdTexturesOpensTheSelectedPack)
{
    struct Case {
        std::vector<OptionText> options;
        bool replacements, dump;
    } cases[] = {
        {{}, true, false},
        {{{"replacements", "false"}}, false, false},
        {{{"replacements", "on"}}, false, false},
        {{{"replacements", "true"}, {"dump", "true"}}, true, true},
    };
    for (const Case& c : cases) {
        Folder f("hdpack");
        fs::create_directories(f.path / "pack");
        const Said s = start_one(f, "my.hd", "textures", c.options, "psx.hd-textures", {{"pack", "folder"}},
                                 {{"pack", f.path / "pack"}});
        HdDiag d{};
        hd_diag(&d);
        const std::string what = c.options.empty() ? "(none)" : c.options[0].value;
        EXPECT_EQ(std::string(d.root), (f.path / "pack").string()) << what << s.err;
        EXPECT_EQ(d.replacements != 0, c.replacements) << what;
        // The pack's own summary line comes first; the feature's line ends the output.
        const std::string line = "korvinale: HD textures: " + (f.path / "pack").string() + " (replacements " +
                                 (c.replacements ? "on" : "off") + ", dumping " + (c.dump ? "on" : "off") + ")\n";
        // Must stop the test: with a shorter output the subtraction below would wrap around and
        // substr would throw.
        ASSERT_GE(s.out.size(), line.size()) << what;
        EXPECT_EQ(s.out.substr(s.out.size() - line.size()), line) << what;
        // Closed while the row's folder still exists, and so that the next row cannot pass on a
        // pack left open by this one.
        hd_close_pack();
    }
}

TEST_F(BuiltinFeatures, HdTexturesWithoutAPackFolderIsRefused)
{
    // The feature has no "pack" resource at all.
    Folder f("hdnone");
    // The resource is looked up by its id, so a folder resource named "images" does not stand in
    // for "pack".
    Said s = start_one(f, "my.hd", "textures", {}, "psx.hd-textures", {{"images", "folder"}});
    EXPECT_EQ(s.err, "korvinale: HD textures require a selected pack folder\n");
    HdDiag d{};
    hd_diag(&d);
    EXPECT_STREQ(d.root, "");

    // The selected folder was replaced by a file before the start.
    Folder g("hdmissing");
    fs::create_directories(g.path / "gone");
    // start_one cannot be used here: the folder has to be valid while the plan loads and change
    // before the plug-ins start.
    install_package(g, "my.hd", manifest("my.hd", "textures", {}, {{"pack", "folder"}}, {"psx.hd-textures"}));
    ASSERT_TRUE(load_plan(g, {{"my.hd", "textures", {{"pack", g.path / "gone"}}}}));
    fs::remove_all(g.path / "gone");
    g.write("gone", "not a folder");
    s = said([] { mods_start_plugins(); });
    // rfind with position 0 tests for a prefix; the reason after it is left open.
    EXPECT_EQ(s.err.rfind("korvinale: HD textures: ", 0), 0u) << s.err;
    EXPECT_EQ(s.out.find("korvinale: HD textures:"), std::string::npos) << s.out;
    hd_diag(&d);
    EXPECT_STREQ(d.root, "");
}

// These six do their work once, when applied, so none may bring a vblank callback or function
// hooks.
TEST_F(BuiltinFeatures, EveryBuiltinIdIsRegisteredWithAnApplyCallback)
{
    for (const char* id :
         {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures"}) {
        const BuiltinExtension& e = builtin_ext_entry(id);
        EXPECT_NE(e.apply, nullptr) << id;
        EXPECT_EQ(e.vblank, nullptr) << id;
        EXPECT_TRUE(e.function_hooks.empty()) << id;
    }
}

// Accepted are 120 to 8192, both ends included, and 0, which reads back the same as a cleared
// setting.
TEST(ModResolutionLines, RangeAndClear)
{
    struct Case {
        uint32_t lines;
        bool ok;
    } cases[] = {{120, true}, {8192, true}, {119, false}, {8193, false}, {1, false}, {0xFFFFFFFFu, false}, {0, true}};
    for (const Case& c : cases) {
        // 500 is put in before each row, so a refused value must leave it and an accepted one must
        // replace it.
        ASSERT_TRUE(mod_policy_set_resolution_lines(500));
        EXPECT_EQ(mod_policy_set_resolution_lines(c.lines) != 0, c.ok) << c.lines;
        EXPECT_EQ(mod_policy_resolution_lines(), c.ok ? int32_t(c.lines) : 500) << c.lines;
    }
    mod_policy_set_resolution_lines(720);
    mod_policy_clear_resolution_lines();
    EXPECT_EQ(mod_policy_resolution_lines(), 0);
}

}  // namespace
