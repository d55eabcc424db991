// The netplay mod plans: the feature-list syntax, the vanilla reset, this machine's netplay
// resolution and its comparison with the host, the host's plan followed, the LAN fingerprint
// and the user's selections put back after a session. Packages are built in memory.
#include "mods/mod_netplay.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "state/state.h"
#include "tests/mods/mod_test_packages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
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
    // Zeroed, so there is no valid offer and no entry until a test calls offer and add_entry. A
    // test that never calls offer takes the LAN path.
    NetplayHostSettings host = {};
    NetplayRuntime()
    {
        // The process id and test name keep parallel test runs apart. A test that builds several
        // runtimes in turn gets the same path each time, which is why the folder is emptied first.
        path = fs::temp_directory_path() / ("korv_netplay_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
        std::string error;
        // Only the outer folder exists at this point, not its mods subfolder, and loading must
        // still succeed. A failure is recorded but does not stop the constructor.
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
        // The user's version is pinned to 1.0.0 while 2.0.0 is also installed, so a test can tell
        // the host's choice from the user's own by the version alone.
        m.selections["pkg.f"].version = "1.0.0";
        netplay_test_set_host_settings(&host);
    }
    ~NetplayRuntime()
    {
        // The host settings are a member of this object, so the runtime has to let go of them
        // before the object ends. The restore point and the session fingerprint are shared by the
        // whole process and would otherwise reach the next test.
        netplay_test_set_host_settings(nullptr);
        mod_netplay_restore_point().reset();
        mod_netplay_set_content_fingerprint("");
        // The error_code form does not throw on a file system error, which matters inside a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void add_entry(const char* package, const char* version, const char* features)
    {
        // Takes the next free slot, so the entries keep the order of the calls. The caller must
        // stay within the size of host.mods; texts that are too long for their field are cut.
        NetplayModEntry& e = host.mods[host.mod_count++];
        std::snprintf(e.package, sizeof e.package, "%s", package);
        std::snprintf(e.version, sizeof e.version, "%s", version);
        std::snprintf(e.features, sizeof e.features, "%s", features);
    }
    void offer(const std::string& fingerprint)
    {
        // Setting valid is what turns the zeroed settings into a host offer. The entries are added
        // separately, before or after this call, but before the plan is applied.
        host.valid = 1;
        std::snprintf(host.fingerprint, sizeof host.fingerprint, "%s", fingerprint.c_str());
    }
};

// The fingerprint this machine's netplay resolution gives for these selections.
std::string fingerprint_of(const ModSelections& selections)
{
    // Resolving on a copy leaves the live selections alone, so a test can ask what a set of
    // selections would give without switching to it.
    ModPackageManager copy = mods_state().manager;
    copy.selections = selections;
    return copy.resolve(mods_state().game_id, mods_state().exe_sha256, "", false).fingerprint;
}

// The selections the host plan of the HostPlanFollowed test leads to.
ModSelections followed_selections()
{
    // Starts from the live selections, so it has to be called before the host plan is applied;
    // afterwards it would build on the plan it is meant to predict.
    ModSelections s = mods_state().manager.selections;
    s["pkg.f"].version = "2.0.0";
    // The first flag is the switch and the second marks the choice as explicit. Features the host
    // lists are explicitly on; extra, which it does not list, is explicitly off.
    for (const char* f : {"hud", "music"}) s["pkg.f"].features[f] = {true, true, {}, {}};
    s["pkg.f"].features["extra"] = {false, true, {}, {}};
    s["pkg.f"].features["hud"].values["scale"] = "3";
    s["pkg.l"].enabled = true;
    // x is on by default, so leaving it out of the selections would leave it on. A package outside
    // the host's plan must be switched off explicitly.
    s["pkg.x"].features["x"] = {false, true, {}, {}};
    return s;
}

}  // namespace

// ---- Feature-list syntax ----

TEST(ModNetplay, SplitAndListed)
{
    // The split is at the first "=", so later ones stay in the value: "hud=a~1=b" gives "hud" and
    // "a~1=b".
    const struct {
        const char* token;
        const char* name;
        const char* value;
    } splits[] = {{"hud", "hud", ""}, {"hud=", "hud", ""}, {"hud=a~1=b", "hud", "a~1=b"}, {"=x", "", "x"}, {"", "", ""}};
    for (const auto& c : splits) {
        // The question marks show that both outputs are written even when the result is empty, as
        // for "hud", which has no value.
        std::string name = "?", value = "?";
        mod_netplay_split_token(c.token, &name, &value);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
    // A feature is listed when its id equals the whole name part of a token: "ab" does not list
    // "a". An empty token between commas counts as an empty name, so ",a" lists a feature with an
    // empty id.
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
    // After "=" the items are joined by "+" and each is option~value. One trailing "+" is
    // tolerated, but an empty item before another is malformed. Items are applied as they are
    // read, so "scale~3++x~1" sets scale to 3 and then fails at the empty item. "scale~" is well
    // formed, and it is the option itself that refuses the empty value.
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
        // The cases share one runtime, so a value set by one case would otherwise show up in the
        // next.
        m.selections["pkg.f"].features["hud"].values.clear();
        // The marker text shows that a successful call does not write to the error.
        std::string error = "untouched";
        EXPECT_EQ(mod_netplay_parse_options(m, "pkg.f", "hud", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(error, c.ok ? "untouched" : c.error) << c.list;
        const auto& values = m.selections["pkg.f"].features["hud"].values;
        EXPECT_EQ(values.count("scale") ? values.at("scale") : "", c.scale) << c.list;
    }
    // A null list counts as an empty one and succeeds. A null error pointer is allowed too, also
    // when the list is malformed, as in the next line.
    EXPECT_TRUE(mod_netplay_parse_options(mods_state().manager, "pkg.f", "hud", nullptr, nullptr));
    EXPECT_FALSE(mod_netplay_parse_options(mods_state().manager, "pkg.f", "hud", "hud=~", nullptr));
}

// ---- Resolution, comparison and the vanilla reset ----

TEST(ModNetplay, CompareWithHost)
{
    NetplayRuntime rt;
    const std::string here = mod_netplay_resolve_plan();
    ASSERT_EQ(here.size(), 64u);
    // The netplay resolution must give what an ordinary resolve of the same selections gives, as
    // long as the plan has no resource that netplay refuses.
    EXPECT_EQ(here, fingerprint_of(mods_state().manager.selections));
    std::string error = "untouched";
    EXPECT_TRUE(mod_netplay_compare_with_host(&error));  // no session fingerprint
    mod_netplay_set_content_fingerprint(here);
    EXPECT_TRUE(mod_netplay_compare_with_host(&error));
    EXPECT_EQ(error, "untouched");
    const std::string other(64, 'a');
    mod_netplay_set_content_fingerprint(other);
    EXPECT_FALSE(mod_netplay_compare_with_host(&error));
    // The message shows the first 16 of the 64 characters from each side.
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, here " +
                         here.substr(0, 16) + ")");
    // Without a local fingerprint the message has no host/here part.
    mods_state().mods_loaded = false;
    // Without loaded mods this machine has no fingerprint, yet the session still has one. The
    // comparison must then fail; it must not take the missing value for agreement.
    EXPECT_EQ(mod_netplay_resolve_plan(), "");
    EXPECT_FALSE(mod_netplay_compare_with_host(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
    EXPECT_FALSE(mod_netplay_compare_with_host(nullptr));
}

TEST(ModNetplay, ClearModsMakesTheSessionVanilla)
{
    NetplayRuntime rt;
    // Gives the clearing a valid active plan to drop; the flags and the error text below are set
    // by hand for the same purpose.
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
    // The second call must still succeed but print nothing, since no mods were loaded that could
    // be cleared.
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
    // Worked out before the host plan is applied, because fingerprint_of and followed_selections
    // both start from the user's live selections.
    const std::string expected = fingerprint_of(followed_selections());
    ASSERT_EQ(expected.size(), 64u);
    // The trailing comma is accepted here. The missing extra is what must switch that feature off,
    // and scale~3 differs from the default of 2, so a lost value would show.
    rt.add_entry("pkg.f", "2.0.0", "hud=scale~3,music,");
    rt.add_entry("", "9.9.9", "ignored");  // an empty package is skipped everywhere
    // The empty version is accepted and does not count as a version that is not installed.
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
    // The restore point holds the manager as the user left it, taken before the host's choices
    // went in.
    ASSERT_TRUE(mod_netplay_restore_point());
    EXPECT_EQ(mod_netplay_restore_point()->selections.size(), user.size());

    // A second successful call keeps the first restore point.
    ASSERT_TRUE(mod_netplay_apply_host_plan("", &error)) << error;
    // pkg.l is on in the host's plan and off for the user. Had the second call taken a new restore
    // point, it would hold the session's state with pkg.l on, and the user's selections would be
    // lost.
    EXPECT_FALSE(mod_netplay_restore_point()->feature_enabled("pkg.l", "legacy"));

    // After the session the user's own selections come back; state.toml was never written.
    mod_netplay_restore_user_mods();
    EXPECT_FALSE(mod_netplay_restore_point());
    EXPECT_EQ(mod_netplay_content_fingerprint(), "");
    EXPECT_EQ(mods_state().manager.selected_package("pkg.f")->version, "1.0.0");
    EXPECT_TRUE(mods_state().manager.feature_enabled("pkg.x", "x"));
    EXPECT_FALSE(mods_state().manager.feature_enabled("pkg.l", "legacy"));
    // Restoring also resolves again, so the last resolved plan belongs to the user's selections
    // and no longer to the session.
    EXPECT_EQ(mods_state().last_resolved_plan.fingerprint, fingerprint_of(user));
    EXPECT_FALSE(fs::exists(rt.path / "mods" / "state.toml"));
}

TEST(ModNetplay, HostPlanFailuresPutTheSelectionsBack)
{
    const std::string mismatch = "this machine resolves the session's mods differently from the host (host ";
    // The rows fail at different steps: the missing fingerprint, the version, the package, the
    // feature list, the option value and finally the comparison of the fingerprints. Wherever the
    // failure comes, the same state must be left behind.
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
        // A new runtime for each case, so that anything a failed case left in the selections
        // cannot help or hinder the next one.
        NetplayRuntime rt;
        const ModSelections user = mods_state().manager.selections;
        rt.add_entry(c.package, c.version, c.features);
        // The "*" rows get a fixed text of 64 characters. They fail before the fingerprints are
        // compared, so it only has to be non-empty.
        rt.offer(std::string(c.fingerprint) == "*" ? std::string(64, 'b') : c.fingerprint);
        // A recognisable earlier session value, which a failed call must leave in place or put
        // back.
        mod_netplay_set_content_fingerprint("before");
        std::string error;
        EXPECT_FALSE(mod_netplay_apply_host_plan("", &error)) << c.features;
        // Only the start is compared, because the mismatch message ends with this machine's own
        // fingerprint, which the table cannot hold.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        if (std::string(c.features) == "hud,,music") {
            // The prefix check alone would also accept a message that goes on to name a feature,
            // so this row compares the whole text.
            EXPECT_EQ(error, c.error);  // the empty name
        }
        EXPECT_EQ(mod_netplay_content_fingerprint(), "before") << c.features;
        EXPECT_EQ(mods_state().manager.selections.size(), user.size()) << c.features;
        EXPECT_EQ(mods_state().manager.selected_package("pkg.f")->version, "1.0.0") << c.features;
        EXPECT_TRUE(mods_state().manager.feature_enabled("pkg.x", "x")) << c.features;
        // A failed call must not leave a restore point behind; the next successful call would keep
        // it and not take its own.
        EXPECT_FALSE(mod_netplay_restore_point()) << c.features;
    }
}

TEST(ModNetplay, HostWithoutModsGivesAVanillaSession)
{
    NetplayRuntime rt;
    ASSERT_TRUE(mods_resolve_startup_plan("", nullptr, 0));
    // No entries and an empty fingerprint mean that the host plays without mods, which is a
    // success. The same empty fingerprint together with an entry is refused as missing.
    rt.offer("");
    mod_netplay_set_content_fingerprint("before");
    std::string error = "old";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_netplay_apply_host_plan("", &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    // The earlier value must be gone, since a vanilla session has no fingerprint to compare with.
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
    // The LAN path also keeps the user's selections for later, although it resolves those very
    // selections.
    EXPECT_TRUE(mod_netplay_restore_point());
    EXPECT_EQ(mod_plan_profile_digest(), own);

    // Without loaded mods there is nothing to agree on.
    mods_state().mods_loaded = false;
    // Succeeds with an empty fingerprint; the absence of mods is not an error on a LAN.
    EXPECT_TRUE(mod_netplay_lan_fingerprint("", &error));
    EXPECT_EQ(mod_netplay_content_fingerprint(), "");
}

// ---- A title's own netplay profile ----

namespace {

// A registered profile whose simulation extension (and renderer extension, when asked) ships
// with the program; pkg.f's hud carries the settings, with a second option mode.
struct TitleRuntime : NetplayRuntime {
    // The null pointers leave out the settings package and the renderer. Tests fill in fields by
    // name and must do so before enroll, which hands over the address of this member.
    TitleNetplayProfile profile = {"psx.pgxp", "Title Online", 1, 1, 0, 0, nullptr, nullptr, 0, nullptr,
                                   nullptr, nullptr, nullptr};
    TitleRuntime()
    {
        // The reference changes the packages inside the catalog, so both versions of pkg.f gain
        // the option mode with range 0 to 9 and default "0".
        for (auto& [version, p] : mods_state().manager.catalog["pkg.f"]) {
            (void)version;
            ModOption& mode = add_integer_option(p, "hud", "mode", 0, 9, "0");
            (void)mode;
        }
        title_profile_reset();
    }
    // The registration is shared by the process and refers to the profile member, so it is dropped
    // while that member still exists. The base destructor runs after this one.
    ~TitleRuntime() { title_profile_reset(); }
    void settings()
    {
        profile.settings_package = "pkg.f";
        profile.settings_feature = "hud";
    }
    // A failed ASSERT leaves only this helper, and the test that called it goes on.
    void enroll() { ASSERT_EQ(title_profile_register(&profile), 1); }
    void offer_settings(const char* features, const std::string& fingerprint)
    {
        add_entry("pkg.f", "1.0.0", features);
        offer(fingerprint);
    }
};

std::string settings_fingerprint(const NetplayHostSettings* offer)
{
    // A null offer stands for the user's own values; otherwise the offer supplies them. The plan
    // is a required output that is not looked at here.
    ModPlan plan;
    std::string fingerprint, error;
    EXPECT_TRUE(title_netplay_settings_fingerprint(title_profile_get(), offer, plan, fingerprint, &error)) << error;
    return fingerprint;
}

}  // namespace

TEST(ModNetplayTitle, WithoutSettingsThePlanHoldsTheSimulation)
{
    TitleRuntime rt;
    std::string error;
    // With no profile registered the call succeeds but leaves no active plan.
    EXPECT_TRUE(title_netplay_apply_profile("d.cue", &error));  // no profile: only vanilla
    EXPECT_FALSE(mods_state().active_plan.valid);
    rt.enroll();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_netplay_lan_fingerprint("d.cue", &error)) << error;  // every path hands over
    EXPECT_NE(testing::internal::GetCapturedStdout().find("korvinale: title netplay profile Title Online (psx.pgxp)\n"),
              std::string::npos);
    const ModPlan& plan = mods_state().active_plan;
    EXPECT_TRUE(plan.valid);
    // Without settings there are no option values to digest, so the profile's name itself serves
    // as the fingerprint.
    EXPECT_EQ(plan.fingerprint, "Title Online");
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].id, "psx.pgxp");
    // The plug-in ships with the program and comes from no package, which the empty package name
    // records.
    EXPECT_EQ(plan.plugins[0].package, "");
    EXPECT_TRUE(title_profile_is_active());
    EXPECT_EQ(mods_state().disc_path, "d.cue");
    // A package plan is not accepted by a profile without settings.
    rt.add_entry("pkg.f", "", "hud");
    rt.offer(std::string(64, 'a'));
    EXPECT_FALSE(mod_netplay_apply_host_plan("d.cue", &error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    // The profile was active from the LAN call above, so the refused offer must also switch it
    // off.
    EXPECT_FALSE(title_profile_is_active());
}

TEST(ModNetplayTitle, SettingsFingerprintFollowsTheOffer)
{
    TitleRuntime rt;
    rt.settings();
    rt.enroll();
    ModPackageManager& m = mods_state().manager;
    // 3 differs from the manifest default of 2, so the checks below can tell a user's value from a
    // default.
    ASSERT_TRUE(m.set_feature_option("pkg.f", "hud", "scale", "3", nullptr));
    const ModSelections user = m.selections;
    const std::string own = settings_fingerprint(nullptr);
    ASSERT_EQ(own.size(), 64u);
    ASSERT_TRUE(m.set_feature_option("pkg.f", "hud", "scale", "2", nullptr));
    EXPECT_NE(settings_fingerprint(nullptr), own);  // the user's own values count
    m.selections = user;

    // With an offer, options it does not name take the manifest default (scale 2), not 3.
    NetplayHostSettings a = {}, b = {}, c = {};
    // The first two lists name the same values in a different order and must give one fingerprint.
    // The third names only mode, so its scale has to come from the manifest.
    for (auto [offer, list] : {std::pair{&a, "hud=scale~3+mode~5"}, {&b, "hud=mode~5+scale~3"}, {&c, "hud=mode~5"}}) {
        offer->valid = 1;
        offer->mod_count = 1;
        std::snprintf(offer->mods[0].package, 96, "pkg.f");
        std::snprintf(offer->mods[0].version, 96, "1.0.0");
        std::snprintf(offer->mods[0].features, 392, "%s", list);
    }
    EXPECT_EQ(settings_fingerprint(&a), settings_fingerprint(&b));  // option-id order
    ASSERT_TRUE(m.set_feature_option("pkg.f", "hud", "mode", "5", nullptr));
    // The user's values are now scale 3 and mode 5, the same as in the first offer. Equal values
    // must give equal fingerprints whether they come from the user or from an offer, or host and
    // guest could never agree.
    EXPECT_EQ(settings_fingerprint(&a), settings_fingerprint(nullptr));
    ASSERT_TRUE(m.set_feature_option("pkg.f", "hud", "scale", "2", nullptr));
    // With scale 2 and mode 5 the user's values equal the third offer, which shows that the
    // omitted scale was read as 2.
    EXPECT_EQ(settings_fingerprint(&c), settings_fingerprint(nullptr));
    // Back to scale 3 and mode 0, so that the end of the test can show that the offer's mode 5 did
    // not reach the user's selections.
    m.selections = user;
    std::string checked, error;
    // This offer carries no fingerprint of its own; the check works out the one its settings give
    // and returns it.
    EXPECT_TRUE(title_netplay_check_offer(&a, checked, &error)) << error;
    EXPECT_EQ(checked, settings_fingerprint(&a));

    // The profile applied with a matching offer: the settings selection is in the plan, the
    // user's selections are untouched.
    rt.offer_settings("hud=scale~3+mode~5", settings_fingerprint(&a));
    ASSERT_TRUE(title_netplay_apply_profile("d.cue", &error)) << error;
    const ModPlan& plan = mods_state().active_plan;
    ASSERT_EQ(plan.selections.count("pkg.f"), 1u);
    const ModFeatureSelection& hud = plan.selections.at("pkg.f").features.at("hud");
    EXPECT_TRUE(hud.enabled && hud.is_explicit);
    EXPECT_EQ(hud.values.at("scale"), "3");
    EXPECT_EQ(hud.values.at("mode"), "5");
    EXPECT_EQ(plan.fingerprint.size(), 64u);
    EXPECT_NE(plan.fingerprint, settings_fingerprint(&a));  // the profile digest over the settings
    // With a settings feature the simulation plug-in is entered under that package and feature,
    // unlike the empty package name used without settings.
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].package, "pkg.f");
    EXPECT_EQ(plan.plugins[0].feature, "hud");
    EXPECT_EQ(m.selections.size(), user.size());
    EXPECT_EQ(m.option_value("pkg.f", "hud", "mode"), "0");
}

TEST(ModNetplayTitle, Refusals)
{
    // The offer must hold one entry for exactly the declared package, its selected version and its
    // single feature. Even a trailing comma is refused here, although an ordinary host plan
    // accepts it.
    const struct {
        const char* package;
        const char* version;
        const char* features;
        int32_t count;
        bool matching;  // the offer carries the fingerprint it describes
        std::string error;
    } cases[] = {
        {"pkg.f", "1.0.0", "hud=scale~3,", 1, true, "Title netplay profile accepts only its declared settings feature"},
        {"pkg.f", "1.0.0", "music", 1, true, "Title netplay profile accepts only its declared settings feature"},
        {"pkg.f", "2.0.0", "hud", 1, true, "Title netplay profile accepts only its declared settings package"},
        {"pkg.x", "1.0.0", "hud", 1, true, "Title netplay profile accepts only its declared settings package"},
        {"pkg.f", "1.0.0", "hud", 2, true, "Title netplay profile accepts only its declared settings package"},
        {"pkg.f", "1.0.0", "hud=scale~9", 1, true, "invalid feature option value"},
        {"pkg.f", "1.0.0", "hud=scale~3", 1, false, "Title netplay settings fingerprint does not match the host offer"},
    };
    for (const auto& c : cases) {
        TitleRuntime rt;
        rt.settings();
        rt.enroll();
        rt.add_entry(c.package, c.version, c.features);
        // Overrides the count that add_entry left at 1. The row with 2 thus announces a second
        // entry that is still zeroed, and the count alone must be enough for a refusal.
        rt.host.mod_count = c.count;
        // This is not the fingerprint the settings give. Only the last row, whose package, feature
        // and value are all accepted, gets far enough for the comparison to matter.
        rt.offer(std::string(64, 'e'));
        std::string error;
        EXPECT_FALSE(title_netplay_apply_profile("d.cue", &error)) << c.features;
        EXPECT_EQ(error, c.error) << c.features;
        EXPECT_FALSE(title_profile_is_active()) << c.features;
    }
    TitleRuntime rt;
    // Changed before registration and without settings, so the simulation plug-in that cannot be
    // found is the only reason left to refuse.
    rt.profile.id = "np.title.missing";
    rt.enroll();
    std::string error;
    EXPECT_FALSE(title_netplay_apply_profile("d.cue", &error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
}

TEST(ModNetplayTitle, RendererPluginOnlyWhenTheOptionOrAspectAsksForIt)
{
    // Either condition is enough to ask for the renderer: scale "4", or the wide aspect with scale
    // "3". An unregistered renderer is an error only when one of them holds; otherwise the plan
    // has just the simulation plug-in.
    const struct {
        const char* renderer;
        const char* scale;  // the user's value; the option "scale" = "4" asks for the renderer
        bool wide;          // aspect mode 1 selected
        bool ok;
        size_t plugins;
    } cases[] = {
        {"psx.bezel", "3", false, true, 1},
        {"psx.bezel", "4", false, true, 2},
        {"psx.bezel", "3", true, true, 2},
        {"np.title.none", "3", false, true, 1},  // not needed: not an error
        {"np.title.none", "4", false, false, 0},
        {"np.title.none", "3", true, false, 0},
    };
    for (const auto& c : cases) {
        TitleRuntime rt;
        rt.settings();
        rt.profile.renderer_plugin = c.renderer;
        rt.profile.option_id = "scale";
        rt.profile.option_value = "4";
        rt.profile.aspect_modes = 3;
        rt.enroll();
        // The aspect is chosen after enroll, because the modes on offer belong to the registered
        // profile.
        ASSERT_TRUE(title_profile_select_aspect(c.wide ? 1 : 0));
        ASSERT_TRUE(mods_state().manager.set_feature_option("pkg.f", "hud", "scale", c.scale, nullptr));
        std::string error;
        EXPECT_EQ(title_netplay_apply_profile("d.cue", &error), c.ok) << c.renderer << " " << c.scale;
        if (!c.ok) {
            EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
            continue;
        }
        ASSERT_EQ(mods_state().active_plan.plugins.size(), c.plugins) << c.renderer << " " << c.scale;
        if (c.plugins == 2) {
            // The simulation plug-in comes first and the renderer second, so index 1 is the
            // renderer.
            EXPECT_EQ(mods_state().active_plan.plugins[1].id, c.renderer);
        }
    }
}

// ---- This player's own view ----

namespace {

ModPlanPlugin plugin(const char* package, const char* feature, bool role)
{
    ModPlanPlugin p;
    p.id = "psx.bezel";
    p.package = package;
    p.feature = feature;
    // The id is the same for each plug-in built here; the test varies only the package, the
    // feature and this flag.
    p.local_view = role;
    return p;
}

}  // namespace

TEST(ModNetplayOwnView, CandidateKeys)
{
    ModPlan plan;
    // A feature qualifies only when all its plug-ins are local-view ones, so a/mixed drops out
    // because of its second plug-in, and c/sim because its only one has no such flag.
    plan.plugins = {plugin("a", "view", true), plugin("a", "mixed", true), plugin("a", "mixed", false),
                    plugin("a", "patched", true), plugin("b", "view", true), plugin("c", "sim", false)};
    // A patch rules out the feature it belongs to, here a/patched, while a/view in the same
    // package stays. The overlay below does the same to c/view.
    ModPlanPatch patch;
    patch.package = "a";
    patch.feature = "patched";
    plan.patches.push_back(patch);
    ModPlanOverlay overlay;
    overlay.package = "c";
    overlay.feature = "view";
    plan.plugins.push_back(plugin("c", "view", true));
    plan.overlays.push_back(overlay);
    plan.plugins.push_back(plugin("d", "view", true));
    ModPlanDerivedDisc disc;
    // The derived disc names just its package, and that alone is enough to rule out d/view.
    disc.package = "d";
    plan.derived_discs.push_back(disc);
    EXPECT_EQ(mod_netplay_own_view_features(plan), (std::vector<std::string>{"a/view", "b/view"}));
    EXPECT_TRUE(mod_netplay_own_view_features(ModPlan{}).empty());
}

TEST(ModNetplayOwnView, KeepsOnlyOwnViewFeatures)
{
    NetplayRuntime rt;
    // pkg.v: view (a local-view plug-in, off by default), sim (a plug-in without a role), mixed
    // (one plug-in of each kind); pkg.l the legacy package, switched on by the user.
    ModPackageManager& m = mods_state().manager;
    ModPackage v = package("pkg.v");
    add_feature(v, "view");
    add_feature(v, "sim", true);
    add_feature(v, "mixed", true);
    add_feature(v, "input", true);
    // The third value is the plug-in's role: 1 for local view, 2 for input, 0 for neither. Mixed
    // gets one plug-in of role 1 and one of role 0, so it must not be kept.
    for (auto [feature, id, role] : {std::tuple{"view", "psx.bezel", 1}, {"sim", "psx.pgxp", 0},
                                     {"mixed", "psx.cd-speed", 1}, {"mixed", "psx.8mb-ram", 0},
                                     {"input", "psx.fast-loading", 2}}) {
        ModPlugin g;
        g.feature = feature;
        g.id = id;
        g.local_view = role == 1;
        g.input = role == 2;
        v.plugins.push_back(g);
    }
    m.catalog["pkg.v"]["1.0.0"] = v;
    // View is off by default, and only features the user has switched on can be kept for the own
    // view.
    ASSERT_TRUE(m.set_feature_enabled("pkg.v", "view", true, nullptr));
    ASSERT_TRUE(m.enable_package("pkg.l", true, nullptr));
    const ModSelections user = m.selections;

    std::string error = "old";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_netplay_own_view_mods("", &error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvinale: netplay keeps pkg.v/input for this player's own view only\n"
                       "korvinale: netplay keeps pkg.v/view for this player's own view only\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(error, "");
    const ModsState& s = mods_state();
    EXPECT_TRUE(s.netplay_sandbox);
    ASSERT_TRUE(s.active_plan.valid);
    std::vector<std::string> kept;
    for (const ModPlanPlugin& p : s.active_plan.plugins) kept.push_back(p.package + "/" + p.feature + ":" + p.id);
    // The plan lists the plug-ins in the order the package declares them, view before input, while
    // the printed messages above name input first. Sim and both plug-ins of mixed are gone.
    EXPECT_EQ(kept, (std::vector<std::string>{"pkg.v/view:psx.bezel", "pkg.v/input:psx.fast-loading"}));
    EXPECT_TRUE(s.active_plan.selections.at("pkg.l").enabled);  // a legacy package keeps its switch
    // hud is on by default, so the reduced plan has to switch it off explicitly.
    EXPECT_FALSE(s.active_plan.selections.at("pkg.f").features.at("hud").enabled);
    EXPECT_EQ(m.selections.size(), user.size());  // the user's selections are put back
    // sim is missing from the active plan but still on in the user's selections, so the reduction
    // was only temporary.
    EXPECT_TRUE(m.feature_enabled("pkg.v", "sim"));
    // The projection gate's question: own-view plug-ins run only inside the sandbox.
    EXPECT_TRUE(mod_netplay_own_view_active());
    EXPECT_TRUE(mod_netplay_has_input_plugin());
    // Only the flag changes and the plan keeps its plug-ins, so both answers must depend on the
    // sandbox and not on the plan alone.
    mods_state().netplay_sandbox = false;
    EXPECT_FALSE(mod_netplay_own_view_active()) << "the same plug-ins outside the sandbox";
    EXPECT_FALSE(mod_netplay_has_input_plugin());

    // Nothing own-view: a vanilla session, silently.
    ASSERT_TRUE(m.set_feature_enabled("pkg.v", "view", false, nullptr));
    // Both kept features are now off. Sim and mixed are still on, but neither qualifies, so the
    // session becomes vanilla.
    ASSERT_TRUE(m.set_feature_enabled("pkg.v", "input", false, nullptr));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_netplay_own_view_mods("", &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(s.active_plan.valid);
    EXPECT_FALSE(s.netplay_sandbox);
    EXPECT_FALSE(mod_netplay_own_view_active());
}

TEST(ModNetplay, UnverifiedResourceGivesNoFingerprint)
{
    NetplayRuntime rt;
    ModPackageManager& m = mods_state().manager;
    ModResource art;
    art.feature = "x";
    art.id = "art";  // no size and SHA-256: never verified media
    m.catalog["pkg.x"]["1.0.0"].resources.push_back(art);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything resolves it.
    std::ofstream(rt.path / "art.bin") << "art";
    m.selections["pkg.x"].features["x"].resources["art"] = (rt.path / "art.bin").string();
    // An ordinary resolve accepts the resource, so the empty result below comes from the stricter
    // netplay rule and not from a broken plan.
    ASSERT_TRUE(m.resolve(mods_state().game_id, mods_state().exe_sha256, "", false).valid);
    EXPECT_EQ(mod_netplay_resolve_plan(), "");
    mod_netplay_set_content_fingerprint(std::string(64, 'd'));
    std::string error;
    EXPECT_FALSE(mod_netplay_compare_with_host(&error));
    // With no local fingerprint the message takes its short form, as it does when mods are not
    // loaded.
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
    // The LAN path fails and puts the previous session fingerprint back.
    EXPECT_FALSE(mod_netplay_lan_fingerprint("", &error));
    EXPECT_EQ(error, "pkg.x/x: netplay requires a verified size and SHA-256 for resource art");
    EXPECT_EQ(mod_netplay_content_fingerprint(), std::string(64, 'd'));
    // The failed LAN call must leave no restore point, just as a failed host plan leaves none.
    EXPECT_FALSE(mod_netplay_restore_point());
}
