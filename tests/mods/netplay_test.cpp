// The netplay mod plans: the feature-list syntax, the vanilla reset, this machine's netplay
// resolution and its comparison with the host, the host's plan followed, the LAN fingerprint
// and the user's selections put back after a session. Packages are built in memory.
#include "mods/mod_netplay.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "state/netplay_iface.h"
#include "tests/mods/mod_test_packages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace KorvinaleV4;
using namespace modtest;

namespace {

// The runtime loaded from a mods folder of its own, then given these packages:
//   pkg.f 1.0.0 and 2.0.0: hud (on by default, scale 1..4), music, extra
//   pkg.l 1.0.0: a legacy package
//   pkg.x 1.0.0: x (on by default)
struct NetplayRuntime {
    fs::path path;
    NetplayHostSettings host = {};
    NetplayRuntime()
    {
        path = fs::temp_directory_path() / ("korv_netplay_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
        std::string error;
        EXPECT_TRUE(mods_load_at_startup((path / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error)) << error;
        ModPackageManager& m = mods_state().manager;
        for (const char* version : {"1.0.0", "2.0.0"}) {
            ModPackage f = package("pkg.f", version);
            add_feature(f, "hud", true);
            add_feature(f, "music");
            add_feature(f, "extra");
            add_integer_option(f, "hud", "scale", 1, 4, "2");
            m.catalog["pkg.f"][version] = f;
        }
        m.catalog["pkg.l"]["1.0.0"] = legacy_package("pkg.l");
        ModPackage x = package("pkg.x");
        add_feature(x, "x", true);
        m.catalog["pkg.x"]["1.0.0"] = x;
        m.selections["pkg.f"].version = "1.0.0";
        netplay_test_set_host_settings(&host);
    }
    ~NetplayRuntime()
    {
        netplay_test_set_host_settings(nullptr);
        mod_netplay_restore_point().reset();
        mod_netplay_set_content_fingerprint("");
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void add_entry(const char* package, const char* version, const char* features)
    {
        NetplayModEntry& e = host.mods[host.mod_count++];
        std::snprintf(e.package, sizeof e.package, "%s", package);
        std::snprintf(e.version, sizeof e.version, "%s", version);
        std::snprintf(e.features, sizeof e.features, "%s", features);
    }
    void offer(const std::string& fingerprint)
    {
        host.valid = 1;
        std::snprintf(host.fingerprint, sizeof host.fingerprint, "%s", fingerprint.c_str());
    }
};

// The fingerprint this machine's netplay resolution gives for these selections.
std::string fingerprint_of(const ModSelections& selections)
{
    ModPackageManager copy = mods_state().manager;
    copy.selections = selections;
    return copy.resolve(mods_state().game_id, mods_state().exe_sha256, "", false).fingerprint;
}

// The selections the host plan of the HostPlanFollowed test leads to.
ModSelections followed_selections()
{
    ModSelections s = mods_state().manager.selections;
    s["pkg.f"].version = "2.0.0";
    for (const char* f : {"hud", "music"}) s["pkg.f"].features[f] = {true, true, {}, {}};
    s["pkg.f"].features["extra"] = {false, true, {}, {}};
    s["pkg.f"].features["hud"].values["scale"] = "3";
    s["pkg.l"].enabled = true;
    s["pkg.x"].features["x"] = {false, true, {}, {}};
    return s;
}

}  // namespace

// ---- Feature-list syntax ----

TEST(ModNetplay, SplitAndListed)
{
    const struct {
        const char* token;
        const char* name;
        const char* value;
    } splits[] = {{"hud", "hud", ""}, {"hud=", "hud", ""}, {"hud=a~1=b", "hud", "a~1=b"}, {"=x", "", "x"}, {"", "", ""}};
    for (const auto& c : splits) {
        std::string name = "?", value = "?";
        mod_netplay_split_token(c.token, &name, &value);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
    const struct {
        const char* list;
        const char* feature;
        bool listed;
    } lists[] = {{"a=1,b", "a", true}, {"a=1,b", "b", true},   {"a=1,b", "c", false}, {"", "a", false},
                 {"a,", "a", true},    {"hud,,music", "music", true}, {",a", "", true}, {"ab", "a", false}};
    for (const auto& c : lists) {
        ModFeature f;
        f.id = c.feature;
        EXPECT_EQ(mod_netplay_feature_listed(c.list, f), c.listed) << c.list << " / " << c.feature;
    }
}

TEST(ModNetplay, ParseOptionsTable)
{
    NetplayRuntime rt;
    const std::string malformed = "pkg.f/hud: malformed option in netplay mod plan";
    const struct {
        const char* list;
        bool ok;
        const char* scale;  // the value afterwards ("" not set)
        std::string error;
    } cases[] = {
        {"hud=scale~3+", true, "3", ""},
        {"hud=+scale~3", false, "", malformed},
        {"hud=scale~3++x~1", false, "3", malformed},  // the items before stay applied
        {"hud=~2", false, "", malformed},
        {"hud=scale", false, "", malformed},
        {"hud=scale~", false, "", "invalid feature option value"},
        {"hud=nope~1", false, "", "unknown feature option"},
        {"hud,hud=,hud=scale~4", true, "4", ""},
        {"hud=scale~4,hud=scale~1", true, "4", ""},  // the first token with a value decides
        {"music=scale~4", true, "", ""},
        {"", true, "", ""},
    };
    for (const auto& c : cases) {
        ModPackageManager& m = mods_state().manager;
        m.selections["pkg.f"].features["hud"].values.clear();
        std::string error = "untouched";
        EXPECT_EQ(mod_netplay_parse_options(m, "pkg.f", "hud", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(error, c.ok ? "untouched" : c.error) << c.list;
        const auto& values = m.selections["pkg.f"].features["hud"].values;
        EXPECT_EQ(values.count("scale") ? values.at("scale") : "", c.scale) << c.list;
    }
    EXPECT_TRUE(mod_netplay_parse_options(mods_state().manager, "pkg.f", "hud", nullptr, nullptr));
    EXPECT_FALSE(mod_netplay_parse_options(mods_state().manager, "pkg.f", "hud", "hud=~", nullptr));
}

// ---- Resolution, comparison and the vanilla reset ----

TEST(ModNetplay, CompareWithHost)
{
    NetplayRuntime rt;
    const std::string here = mod_netplay_resolve_plan();
    ASSERT_EQ(here.size(), 64u);
    EXPECT_EQ(here, fingerprint_of(mods_state().manager.selections));
    std::string error = "untouched";
    EXPECT_TRUE(mod_netplay_compare_with_host(&error));  // no session fingerprint
    mod_netplay_set_content_fingerprint(here);
    EXPECT_TRUE(mod_netplay_compare_with_host(&error));
    EXPECT_EQ(error, "untouched");
    const std::string other(64, 'a');
    mod_netplay_set_content_fingerprint(other);
    EXPECT_FALSE(mod_netplay_compare_with_host(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, here " +
                         here.substr(0, 16) + ")");
    // Without a local fingerprint the message has no host/here part.
    mods_state().mods_loaded = false;
    EXPECT_EQ(mod_netplay_resolve_plan(), "");
    EXPECT_FALSE(mod_netplay_compare_with_host(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
    EXPECT_FALSE(mod_netplay_compare_with_host(nullptr));
}

TEST(ModNetplay, ClearModsMakesTheSessionVanilla)
{
    NetplayRuntime rt;
    ASSERT_TRUE(mods_resolve_startup_plan("", nullptr, 0));
    ModsState& s = mods_state();
    ASSERT_TRUE(s.active_plan.valid);
    s.netplay_sandbox = true;
    s.plan_applied = true;
    s.last_error = "old";
    std::string error = "old";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_netplay_clear_mods(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_FALSE(s.active_plan.valid);
    EXPECT_FALSE(s.last_resolved_plan.valid);
    EXPECT_FALSE(s.netplay_sandbox || s.plan_applied);
    EXPECT_EQ(s.last_error, "");
    // Not loaded: only the error text is cleared.
    s.mods_loaded = false;
    error = "old";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_netplay_clear_mods(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, "");
}

// ---- The host's plan ----

TEST(ModNetplay, HostPlanFollowed)
{
    NetplayRuntime rt;
    const ModSelections user = mods_state().manager.selections;
    const std::string expected = fingerprint_of(followed_selections());
    ASSERT_EQ(expected.size(), 64u);
    rt.add_entry("pkg.f", "2.0.0", "hud=scale~3,music,");
    rt.add_entry("", "9.9.9", "ignored");  // an empty package is skipped everywhere
    rt.add_entry("pkg.l", "", "not read for a legacy package");
    rt.offer(expected);
    std::string error;
    ASSERT_TRUE(mod_netplay_apply_host_plan("", &error)) << error;
    const ModPackageManager& m = mods_state().manager;
    EXPECT_EQ(m.selected_package("pkg.f")->version, "2.0.0");
    EXPECT_TRUE(m.feature_enabled("pkg.f", "hud"));
    EXPECT_TRUE(m.feature_enabled("pkg.f", "music"));
    EXPECT_FALSE(m.feature_enabled("pkg.f", "extra"));
    EXPECT_EQ(m.option_value("pkg.f", "hud", "scale"), "3");
    EXPECT_TRUE(m.feature_enabled("pkg.l", "legacy"));
    EXPECT_FALSE(m.feature_enabled("pkg.x", "x"));  // not in the host's plan
    EXPECT_EQ(mod_netplay_content_fingerprint(), expected);
    EXPECT_TRUE(mods_state().active_plan.valid);
    EXPECT_EQ(mods_state().active_plan.fingerprint, expected);
    ASSERT_TRUE(mod_netplay_restore_point());
    EXPECT_EQ(mod_netplay_restore_point()->selections.size(), user.size());

    // A second successful call keeps the first restore point.
    ASSERT_TRUE(mod_netplay_apply_host_plan("", &error)) << error;
    EXPECT_FALSE(mod_netplay_restore_point()->feature_enabled("pkg.l", "legacy"));

    // After the session the user's own selections come back; state.toml was never written.
    mod_netplay_restore_user_mods();
    EXPECT_FALSE(mod_netplay_restore_point());
    EXPECT_EQ(mod_netplay_content_fingerprint(), "");
    EXPECT_EQ(mods_state().manager.selected_package("pkg.f")->version, "1.0.0");
    EXPECT_TRUE(mods_state().manager.feature_enabled("pkg.x", "x"));
    EXPECT_FALSE(mods_state().manager.feature_enabled("pkg.l", "legacy"));
    EXPECT_EQ(mods_state().last_resolved_plan.fingerprint, fingerprint_of(user));
    EXPECT_FALSE(fs::exists(rt.path / "mods" / "state.toml"));
}

TEST(ModNetplay, HostPlanFailuresPutTheSelectionsBack)
{
    const std::string mismatch = "this machine resolves the session's mods differently from the host (host ";
    const struct {
        const char* package;
        const char* version;
        const char* features;
        const char* fingerprint;  // "*" the followed plan's own
        std::string error;        // a prefix of the error text
    } cases[] = {
        {"pkg.f", "", "hud", "", "Netplay mod plan is missing its fingerprint."},
        {"pkg.f", "7.0.0", "hud", "*", "package version is not installed"},
        {"pkg.q", "", "hud", "*", "pkg.q is not installed"},
        {"pkg.f", "", "hud,,music", "*", "pkg.f: unknown netplay feature "},
        {"pkg.f", "", "hud,nope", "*", "pkg.f: unknown netplay feature nope"},
        {"pkg.f", "", "hud=scale~9", "*", "invalid feature option value"},
        {"pkg.f", "", "hud", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         mismatch + "0123456789abcdef, here "},
    };
    for (const auto& c : cases) {
        NetplayRuntime rt;
        const ModSelections user = mods_state().manager.selections;
        rt.add_entry(c.package, c.version, c.features);
        rt.offer(std::string(c.fingerprint) == "*" ? std::string(64, 'b') : c.fingerprint);
        mod_netplay_set_content_fingerprint("before");
        std::string error;
        EXPECT_FALSE(mod_netplay_apply_host_plan("", &error)) << c.features;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        if (std::string(c.features) == "hud,,music") {
            EXPECT_EQ(error, c.error);  // the empty name
        }
        EXPECT_EQ(mod_netplay_content_fingerprint(), "before") << c.features;
        EXPECT_EQ(mods_state().manager.selections.size(), user.size()) << c.features;
        EXPECT_EQ(mods_state().manager.selected_package("pkg.f")->version, "1.0.0") << c.features;
        EXPECT_TRUE(mods_state().manager.feature_enabled("pkg.x", "x")) << c.features;
        EXPECT_FALSE(mod_netplay_restore_point()) << c.features;
    }
}

TEST(ModNetplay, HostWithoutModsGivesAVanillaSession)
{
    NetplayRuntime rt;
    ASSERT_TRUE(mods_resolve_startup_plan("", nullptr, 0));
    rt.offer("");
    mod_netplay_set_content_fingerprint("before");
    std::string error = "old";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_netplay_apply_host_plan("", &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(mod_netplay_content_fingerprint(), "");
    EXPECT_FALSE(mods_state().active_plan.valid);
}

// ---- LAN ----

TEST(ModNetplay, LanFingerprint)
{
    NetplayRuntime rt;  // no valid host settings: the host path takes the LAN path
    const std::string own = fingerprint_of(mods_state().manager.selections);
    mod_netplay_set_content_fingerprint(std::string(64, 'c'));  // a stale value is not compared
    std::string error;
    ASSERT_TRUE(mod_netplay_apply_host_plan("", &error)) << error;
    EXPECT_EQ(mod_netplay_content_fingerprint(), own);
    EXPECT_TRUE(mods_state().active_plan.valid);
    EXPECT_TRUE(mod_netplay_restore_point());
    EXPECT_EQ(mod_plan_profile_digest(), own);

    // Without loaded mods there is nothing to agree on.
    mods_state().mods_loaded = false;
    EXPECT_TRUE(mod_netplay_lan_fingerprint("", &error));
    EXPECT_EQ(mod_netplay_content_fingerprint(), "");
}
