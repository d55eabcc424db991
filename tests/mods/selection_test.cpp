// Constraint evaluation, the selection operations and cross-package requirements, on package
// versions built in memory: tables of cases with the exact messages.
#include "mods/mod_constraints.h"
#include "mods/mod_package_manager.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace KorvinaleV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// pkg.a: zoom (off by default) with options low/high under a nondecreasing constraint, hud (on
// by default) with scale.
ModPackage zoom_package()
{
    ModPackage p = package("pkg.a");
    add_feature(p, "zoom", false, "Zoom");
    add_feature(p, "hud", true, "HUD");
    // The order of the additions matters: low becomes options[0], and one test below rewrites its
    // default through that index.
    add_integer_option(p, "zoom", "low", 0, 10, "1", "Low");
    add_integer_option(p, "zoom", "high", 0, 10, "2", "High");
    add_integer_option(p, "hud", "scale", 1, 4, "2", "Scale");
    // This becomes constraints[0]; ConstraintMessages appends two more and picks each by index.
    // The defaults satisfy it, since 1 is not greater than 2.
    add_ordered(p, "zoom", {"low", "high"});
    return p;
}

// Without is_explicit the enabled flag is ignored and the feature's default decides, so a state
// meant to count needs both fields.
ModFeatureSelection explicit_state(bool on)
{
    ModFeatureSelection f;
    f.enabled = on;
    f.is_explicit = true;
    return f;
}

}  // namespace

// ---- Constraint evaluation ----

TEST(ModConstraints, EffectiveStateAndOptionValues)
{
    // A legacy package has one on/off state, the enabled flag of the selection itself; no feature
    // entry is needed for it to count as on.
    const ModPackage legacy = legacy_package("old");
    ModSelection s;
    EXPECT_FALSE(mod_any_feature_on(legacy, s));
    s.enabled = true;
    EXPECT_TRUE(mod_any_feature_on(legacy, s));

    ModPackage p = zoom_package();
    ModSelection none;
    // With no stored entry the declared default decides: hud is on, zoom is off, and an id the
    // package does not declare is off.
    EXPECT_TRUE(mod_feature_on(p, none, "hud"));
    EXPECT_FALSE(mod_feature_on(p, none, "zoom"));
    EXPECT_FALSE(mod_feature_on(p, none, "nothing"));
    ModSelection carrying;
    carrying.features["zoom"].enabled = true;  // not explicit: the default (off) counts
    EXPECT_FALSE(mod_feature_on(p, carrying, "zoom"));
    // A stored empty text is still a value. The presence of the entry decides, so the default "1"
    // does not come back here.
    carrying.features["zoom"].values["low"] = "";
    EXPECT_EQ(mod_effective_option_value(p, carrying, "zoom", "low"), "");
    EXPECT_EQ(mod_effective_option_value(p, carrying, "zoom", "high"), "2");
    // An undeclared option also gives an empty text, so a caller cannot tell it from a stored
    // empty value by the result alone.
    EXPECT_EQ(mod_effective_option_value(p, carrying, "zoom", "undeclared"), "");
    // Null means that nothing is stored for the feature, not that it is off: hud is on by default
    // and still has no entry.
    EXPECT_EQ(mod_find_feature_selection(p, carrying, "hud"), nullptr);
    EXPECT_NE(mod_find_feature_selection(p, carrying, "zoom"), nullptr);

    ModPackage l = legacy_package("old");
    add_integer_option(l, "legacy", "speed", 1, 9, "3");
    ModSelection ls;
    EXPECT_EQ(mod_effective_option_value(l, ls, "legacy", "speed"), "3");
    ls.values["speed"] = "5";
    ls.features["legacy"].values["speed"] = "7";  // the implicit feature reads the package values
    EXPECT_EQ(mod_effective_option_value(l, ls, "legacy", "speed"), "5");
    // Null although an entry named "legacy" was stored just above: for a legacy package the
    // feature entry is passed over, in line with the value "5" winning over "7".
    EXPECT_EQ(mod_find_feature_selection(l, ls, "legacy"), nullptr);
}

TEST(ModConstraints, ConstraintMessages)
{
    ModPackage p = zoom_package();
    // The empty display name makes the message fall back to the id, "base", while mode below is
    // reported by its name, "Mode".
    add_feature(p, "base", false, "");
    add_feature(p, "mode", false, "Mode");
    add_integer_option(p, "mode", "level", 0, 9, "0", "Level");
    // These two become constraints[1] and constraints[2]. Their owner, hud, is on by default, so
    // they apply even to an empty selection.
    add_requires_feature(p, "hud", "base");
    add_requires_feature(p, "hud", "mode", "level", "2");
    struct Row {
        const char* name;
        ModSelection selection;
        size_t constraint;
        bool holds;
        std::string message;
    };
    ModSelection zoom_on;
    zoom_on.features["zoom"] = explicit_state(true);
    ModSelection reversed = zoom_on;
    reversed.features["zoom"].values = {{"low", "4"}, {"high", "3"}};
    ModSelection equal = zoom_on;
    equal.features["zoom"].values = {{"low", "3"}, {"high", "3"}};
    ModSelection leading_zero = zoom_on;
    // Only low is stored, so high stays at its default "2". Were "07" read as 7, the message would
    // be the one about order, 7 > 2; the leading zero is refused before any comparison.
    leading_zero.features["zoom"].values = {{"low", "07"}};
    // Copied from reversed, so the bad pair 4 and 3 is still stored. Only the owner being off
    // makes the constraint hold.
    ModSelection zoom_off = reversed;
    zoom_off.features["zoom"].enabled = false;
    ModSelection base_on;
    base_on.features["base"] = explicit_state(true);
    // The level is left at its default "0", so mode being on is not enough for constraints[2],
    // which wants "2".
    ModSelection mode_on;
    mode_on.features["mode"] = explicit_state(true);
    ModSelection mode_right = mode_on;
    mode_right.features["mode"].values["level"] = "2";
    const Row rows[] = {
        {"ordered holds", equal, 0, true, ""},
        {"ordered fails", reversed, 0, false, "Low must be less than or equal to High"},
        {"non-integer", leading_zero, 0, false, "constraint references a non-integer value"},
        {"owner off holds", zoom_off, 0, true, ""},
        {"required off, no name", ModSelection{}, 1, false, "requires base to be enabled"},
        {"required on", base_on, 1, true, ""},
        {"required off, named", ModSelection{}, 2, false, "requires Mode to be enabled"},
        {"option differs", mode_on, 2, false, "requires Mode Level = 2"},
        {"option matches", mode_right, 2, true, ""},
    };
    for (const Row& row : rows) {
        // The text is preset so that a write on success would show: a constraint that holds must
        // leave the caller's message as it was.
        std::string message = "untouched";
        EXPECT_EQ(runtime_constraint_satisfied(p, row.selection, p.constraints[row.constraint], &message), row.holds)
            << row.name;
        EXPECT_EQ(message, row.holds ? std::string("untouched") : row.message) << row.name;
    }
    // The copy keeps hud as its owner. hud is on by default, so evaluation gets as far as the
    // kind, which matches none of the supported ones.
    ModConstraint odd = p.constraints[1];
    odd.kind = ModConstraintKind(7);
    std::string message;
    EXPECT_FALSE(runtime_constraint_satisfied(p, ModSelection{}, odd, &message));
    EXPECT_EQ(message, "unsupported constraint kind");
    // An owner that the package does not declare counts as off, and a constraint with its owner
    // off holds whatever its kind. The same odd kind therefore passes here.
    odd.feature = "no-such-feature";
    EXPECT_TRUE(runtime_constraint_satisfied(p, ModSelection{}, odd, &message));

    std::string feature;
    // This selection breaks all three constraints: low 4 > high 3, and hud is on while base and
    // mode are off. The one reported is the first in the package's list, so the order of
    // declaration decides which message a user sees.
    EXPECT_FALSE(mod_check_constraints(p, reversed, &feature, &message));
    EXPECT_EQ(feature, "zoom");
    EXPECT_EQ(message, "Low must be less than or equal to High");
}

// Covers the two directions of a feature requirement: enabling walks from a feature to what it
// needs, and repair walks from a feature that went off to those that need it.
TEST(ModConstraints, EnablingPullsInRequirementsAndDisablingRepairs)
{
    ModPackage p = package("p");
    add_feature(p, "a");
    add_feature(p, "b");
    add_feature(p, "c");
    add_integer_option(p, "b", "x", 0, 9, "0");
    add_requires_feature(p, "a", "b", "x", "2");
    add_requires_feature(p, "b", "a");  // a cycle
    add_requires_feature(p, "c", "b");
    ModSelection w;
    // The stored value differs from the one a requires, to show that enabling overwrites a user's
    // value: "7" becomes "2".
    w.features["b"].values["x"] = "7";
    // The set carries the state of the recursion and stops it on a cycle. It comes back empty
    // after success and after failure, which is why the calls below can share it without clearing.
    std::set<std::string> visiting;
    ASSERT_TRUE(mod_enable_feature_requirements(p, w, "a", visiting, nullptr));
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(w.features["b"].enabled && w.features["b"].is_explicit);
    EXPECT_EQ(w.features["b"].values["x"], "2");
    EXPECT_TRUE(w.features["a"].enabled);  // through b's requirement; the cycle ends there
    ModSelection only_c;
    ASSERT_TRUE(mod_enable_feature_requirements(p, only_c, "c", visiting, nullptr));
    EXPECT_EQ(only_c.features.count("c"), 0u);  // the caller sets the feature itself

    // c requires b requires a: switching a off switches b, then c off, pass after pass.
    ModSelection chain;
    // The off state is explicit so that it counts regardless of the default. b requires a, so b is
    // the first to lose its ground, and c follows because it requires b.
    chain.features["a"] = explicit_state(false);
    chain.features["b"] = explicit_state(true);
    chain.features["b"].values["x"] = "2";
    chain.features["c"] = explicit_state(true);
    mod_disable_unsatisfied_features(p, chain);
    EXPECT_FALSE(chain.features["b"].enabled);
    EXPECT_FALSE(chain.features["c"].enabled);
    // The repair clears enabled but leaves is_explicit set. If it dropped the flag, the default
    // would decide again instead of the off state.
    EXPECT_TRUE(chain.features["c"].is_explicit);

    ModPackage bad = package("bad");
    add_feature(bad, "top");
    add_feature(bad, "mid");
    add_requires_feature(bad, "top", "mid");
    add_requires_feature(bad, "mid", "missing");
    ModSelection w2;
    std::string message;
    // The failure lies one level down: top requires mid, which is declared, and mid requires a
    // feature that is not. The message starts with mid, the owner of the broken requirement, not
    // with top, which was asked for.
    EXPECT_FALSE(mod_enable_feature_requirements(bad, w2, "top", visiting, &message));
    EXPECT_EQ(message, "mid: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());
}

TEST(ModConstraints, ConditionsCompareTexts)
{
    ModPackage p = zoom_package();
    ModSelection s;
    EXPECT_TRUE(mod_conditions_hold(p, s, "zoom", {}));
    // Nothing is stored, so the defaults "2" and "1" are compared. zoom itself is off, which does
    // not matter: conditions look at option values and not at the feature's state. An empty list
    // holds, as the line above shows.
    EXPECT_TRUE(mod_conditions_hold(p, s, "zoom", {{"high", "2"}, {"low", "1"}}));
    // high matches, so low alone makes the result false: each condition must hold, and "01" is not
    // the text "1" even though the numbers are equal.
    EXPECT_FALSE(mod_conditions_hold(p, s, "zoom", {{"high", "2"}, {"low", "01"}}));
}

// ---- Selection operations ----

TEST(ModSelectionOps, RefusalsOfThePackageOperations)
{
    ModPackageManager m;
    ModPackage old = legacy_package("old");
    add_integer_option(old, "legacy", "speed", 1, 9, "3");
    put(m, old);
    put(m, zoom_package());
    std::string message;
    EXPECT_FALSE(m.enable_package("none", true, &message));
    EXPECT_EQ(message, "package is not installed");
    // Writing the field directly gives a selection whose stored version is not in the catalog. The
    // package operations then refuse, rather than fall back to the installed 1.0.0.
    m.selections["old"].version = "9.9.9";
    EXPECT_FALSE(m.enable_package("old", true, &message));
    EXPECT_EQ(message, "package/version is not installed");
    EXPECT_FALSE(m.set_package_option("old", "speed", "4", &message));
    EXPECT_EQ(message, "package/version is not installed");
    // The version must be given in full: "1.0" is not taken as 1.0.0.
    EXPECT_FALSE(m.select_version("old", "1.0", &message));
    EXPECT_EQ(message, "package version is not installed");
    EXPECT_FALSE(m.select_version("pkg.a", "9.9.9", &message));
    // This replaces the stale 9.9.9. It is an ASSERT because the later calls on old would
    // otherwise stop at the version check and never reach the refusals they are meant to test.
    ASSERT_TRUE(m.select_version("old", "1.0.0", &message));
    EXPECT_FALSE(m.enable_package("pkg.a", true, &message));
    EXPECT_EQ(message, "feature-style packages must be enabled per feature");
    EXPECT_FALSE(m.set_package_option("pkg.a", "low", "1", &message));
    EXPECT_EQ(message, "feature-style package options must name a feature");
    EXPECT_FALSE(m.set_package_option("old", "nope", "1", &message));
    EXPECT_EQ(message, "unknown package option");
    // speed accepts 1 to 9, so 10 is just past the upper end. The option is known by now, so the
    // message is about the value and not the name.
    EXPECT_FALSE(m.set_package_option("old", "speed", "10", &message));
    EXPECT_EQ(message, "invalid option value");
    EXPECT_TRUE(m.enable_package("old", true, &message));
    EXPECT_TRUE(m.set_package_option("old", "speed", "4", nullptr));
    EXPECT_TRUE(m.selections["old"].enabled);
    EXPECT_EQ(m.option_value("old", "legacy", "speed"), "4");
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
    // The implicit feature of a legacy package answers the queries above, but the feature setters
    // do not know it. Changes to such a package go through enable_package and set_package_option.
    EXPECT_FALSE(m.set_feature_enabled("old", "legacy", true, &message));
    EXPECT_EQ(message, "unknown package feature");
    EXPECT_FALSE(m.set_feature_enabled("pkg.a", "nope", true, &message));
    EXPECT_EQ(message, "unknown package feature");
    EXPECT_FALSE(m.set_feature_option("pkg.a", "zoom", "nope", "1", &message));
    EXPECT_EQ(message, "unknown feature option");
    EXPECT_FALSE(m.set_feature_option("old", "legacy", "speed", "1", &message));
    EXPECT_EQ(message, "unknown feature option");
    EXPECT_FALSE(m.set_feature_option("pkg.a", "zoom", "low", "11", &message));
    EXPECT_EQ(message, "invalid feature option value");
    EXPECT_EQ(m.selections.count("pkg.a"), 0u);  // nothing passed the first checks
}

// An ordering constraint makes a change fail as a whole, with the stored values kept, while a
// broken feature requirement is repaired by switching features off, as the next test shows.
TEST(ModSelectionOps, FeatureChangesAreCheckedAgainstEveryConstraint)
{
    ModPackageManager m;
    put(m, zoom_package());
    std::string message;
    // low becomes 5 while high is still 2. This is stored because an off owner makes the
    // constraint hold; the conflict comes up only when zoom is switched on.
    ASSERT_TRUE(m.set_feature_option("pkg.a", "zoom", "low", "5", &message)) << message;  // zoom is off: holds
    EXPECT_FALSE(m.feature_enabled("pkg.a", "zoom"));
    EXPECT_FALSE(m.set_feature_enabled("pkg.a", "zoom", true, &message));
    EXPECT_EQ(message, "pkg.a/zoom: Low must be less than or equal to High");
    EXPECT_FALSE(m.feature_enabled("pkg.a", "zoom"));
    // The refusal concerns the switch alone; the value stored earlier stays.
    EXPECT_EQ(m.option_value("pkg.a", "zoom", "low"), "5");
    // Raising high to 6 first makes 5 <= 6 true, so the same switch that was refused above now
    // passes.
    ASSERT_TRUE(m.set_feature_option("pkg.a", "zoom", "high", "6", &message));
    ASSERT_TRUE(m.set_feature_enabled("pkg.a", "zoom", true, &message)) << message;
    // 4 would fall below low 5. The check sees the new value, but a refused value is not kept, so
    // high still reads 6 afterwards.
    EXPECT_FALSE(m.set_feature_option("pkg.a", "zoom", "high", "4", &message));
    EXPECT_EQ(message, "pkg.a/zoom: Low must be less than or equal to High");
    EXPECT_EQ(m.option_value("pkg.a", "zoom", "high"), "6");
    // A stored selection that already breaks a constraint refuses changes to other features.
    m.selections["pkg.a"].features["zoom"].values["high"] = "1";
    // "3" is valid for scale. The refusal comes from zoom, where low 5 > high 1, because the whole
    // selection is checked after any feature change.
    EXPECT_FALSE(m.set_feature_option("pkg.a", "hud", "scale", "3", &message));
    EXPECT_EQ(message, "pkg.a/zoom: Low must be less than or equal to High");
    EXPECT_FALSE(m.set_feature_enabled("pkg.a", "hud", false, &message));
    // Switching off the feature that owns the broken constraint is the way out: the constraint
    // then holds, and the change to hud that was refused above goes through.
    EXPECT_TRUE(m.set_feature_enabled("pkg.a", "zoom", false, &message));
    EXPECT_TRUE(m.set_feature_option("pkg.a", "hud", "scale", "3", &message));

    // The selection entry stays once created, even after a refusal.
    ModPackageManager n;
    ModPackage q = zoom_package();
    q.options[0].default_value = "9";  // low 9 > high 2 once zoom is on
    put(n, q);
    EXPECT_FALSE(n.set_feature_enabled("pkg.a", "zoom", true, &message));
    // The count is checked before the next line, whose operator[] would itself create a missing
    // entry and hide the difference.
    ASSERT_EQ(n.selections.count("pkg.a"), 1u);
    EXPECT_TRUE(n.selections["pkg.a"].features.empty());
}

// Follows requirements inside one package through the manager: enabling a switches b on and sets
// its option, and later changes to b switch off whatever no longer has what it requires.
TEST(ModSelectionOps, RequirementsArePulledInAndDependantsSwitchedOff)
{
    ModPackageManager m;
    ModPackage p = package("p");
    add_feature(p, "a", false, "A");
    add_feature(p, "b", false, "B");
    add_feature(p, "c", false, "C");
    add_integer_option(p, "b", "x", 0, 9, "0");
    add_requires_feature(p, "a", "b", "x", "2");
    add_requires_feature(p, "c", "a");
    put(m, p);
    std::string message;
    // Stored as "5" first, so that the "2" read back after a is enabled can only come from a's
    // requirement.
    ASSERT_TRUE(m.set_feature_option("p", "b", "x", "5", &message));
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true, &message)) << message;
    EXPECT_TRUE(m.feature_enabled("p", "b"));
    EXPECT_TRUE(m.selections["p"].features["b"].is_explicit);
    EXPECT_EQ(m.option_value("p", "b", "x"), "2");
    ASSERT_TRUE(m.set_feature_enabled("p", "c", true, &message));
    // Switching b off switches a and then c off: the change is never refused.
    ASSERT_TRUE(m.set_feature_enabled("p", "b", false, &message)) << message;
    EXPECT_FALSE(m.feature_enabled("p", "a"));
    EXPECT_FALSE(m.feature_enabled("p", "c"));
    // A new option value that breaks a requires_option switches the dependant off.
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true, &message));
    // Enabling a again has set x back to "2". The user's "3" is accepted and a gives way; b, the
    // feature being edited, stays on.
    ASSERT_TRUE(m.set_feature_option("p", "b", "x", "3", &message));
    EXPECT_FALSE(m.feature_enabled("p", "a"));
    EXPECT_TRUE(m.feature_enabled("p", "b"));

    ModPackage bad = package("bad");
    add_feature(bad, "top");
    add_requires_feature(bad, "top", "missing");
    put(m, bad);
    EXPECT_FALSE(m.set_feature_enabled("bad", "top", true, &message));
    // This message starts with the feature alone, while a refused constraint is reported as
    // package/feature, as in "pkg.a/zoom: ...". Code that shows or parses these texts meets both
    // forms.
    EXPECT_EQ(message, "top: has an invalid feature requirement");
    EXPECT_FALSE(m.feature_enabled("bad", "top"));
}

// An orphan is a selection whose package is not in the catalog; queries about it answer null or an
// empty text instead of failing.
TEST(ModSelectionOps, QueriesAndOrphans)
{
    ModPackageManager m;
    put(m, zoom_package());
    m.selections["gone"].enabled = true;
    // operator[] creates an empty entry for an installed package, to show that having an entry
    // alone does not make an orphan.
    m.selections["pkg.a"];
    EXPECT_EQ(m.orphaned_selections(), std::vector<std::string>{"gone"});
    ASSERT_NE(m.find_selected_feature("pkg.a", "hud"), nullptr);
    EXPECT_EQ(m.find_selected_feature("gone", "hud"), nullptr);
    EXPECT_EQ(m.option_value("gone", "x", "y"), "");

    // Option values while a plan is in force come from the plan's selections.
    ModPlan plan;
    // The plan holds "4" and the manager "3", so the result shows which one was read.
    plan.selections["pkg.a"].features["hud"].values["scale"] = "4";
    m.selections["pkg.a"].features["hud"].values["scale"] = "3";
    EXPECT_EQ(mod_plan_option_value(m, plan, "pkg.a", "hud", "scale"), "4");
    // The plan stores nothing for zoom, so the declared default "1" is used.
    EXPECT_EQ(mod_plan_option_value(m, plan, "pkg.a", "zoom", "low"), "1");
    EXPECT_EQ(mod_plan_option_value(m, plan, "gone", "hud", "scale"), "");
}

TEST(ModSelectionOps, RemoveVersion)
{
    TempFolder dir("korv_mods_");
    ModPackageManager m{fs::path(dir.path)};
    // Each package gets a real folder with a file in it, so that a removal has something on disk
    // to delete. The origin decides whether removal is possible at all: 0 is refused as bundled.
    auto installed = [&](ModPackage p, int32_t origin) {
        p.origin = origin;
        p.folder = dir.file("installed/" + p.id + "/" + p.version);
        dir.write("installed/" + p.id + "/" + p.version + "/manifest.toml", "x");
        put(m, p);
    };
    ModPackage lib1 = package("lib", "1.0.0");
    // core is off by default and nothing selects it, so only the requirement of user/main can
    // bring lib into use.
    add_feature(lib1, "core", false);
    ModPackage lib2 = lib1;
    lib2.version = "2.0.0";
    ModPackage lib3 = lib1;
    lib3.version = "3.0.0";
    installed(lib1, 1);
    installed(lib2, 1);
    installed(lib3, 1);
    ModPackage user = package("user");
    add_feature(user, "main", true);
    user.dependencies.push_back(ModDependency{"lib", "^2.0.0"});
    // "*" accepts any version, so this requirement puts no limit on lib. With no version selected,
    // the greatest one installed is used, here 3.0.0.
    add_requirement(user, "main", "lib", "core", "*");
    installed(user, 1);
    ModPackage shipped = package("shipped");
    add_feature(shipped, "main");
    installed(shipped, 0);
    std::string message;
    // 3.0.0 is the version in use, switched on by user/main's requirement.
    EXPECT_FALSE(m.remove_version("lib", "3.0.0", &message));
    EXPECT_EQ(message, "cannot remove a version required by user/main");
    EXPECT_TRUE(m.feature_required_elsewhere("lib", "core"));
    // 2.0.0 meets the user's dependency requirement, although 3.0.0 would too.
    EXPECT_FALSE(m.remove_version("lib", "2.0.0", &message));
    EXPECT_EQ(message, "cannot remove a version required by user");
    // 1.0.0 is neither in use nor wanted by the dependency.
    ASSERT_TRUE(m.remove_version("lib", "1.0.0", &message)) << message;
    // A removal takes both the folder on disk and the catalog entry, which is why a second attempt
    // finds no such version.
    EXPECT_FALSE(dir.exists("installed/lib/1.0.0"));
    EXPECT_EQ(m.catalog["lib"].count("1.0.0"), 0u);
    EXPECT_FALSE(m.remove_version("lib", "1.0.0", &message));
    EXPECT_EQ(message, "package version is not installed");
    // user has no selection entry; main is on by default, and that is enough to make the version
    // active.
    EXPECT_FALSE(m.remove_version("user", "1.0.0", &message));
    EXPECT_EQ(message, "cannot remove an active package version");
    EXPECT_FALSE(m.remove_version("shipped", "1.0.0", &message));
    EXPECT_EQ(message, "cannot remove a bundled package; it ships with the game");
    // The last version of a package takes the id out of the catalog; the selection stays.
    m.selections["user"].features["main"] = explicit_state(false);
    // With main off its requirement no longer applies, so lib/core is not needed any more and user
    // itself is no longer active. That is what lets the removal below succeed.
    EXPECT_FALSE(m.feature_required_elsewhere("lib", "core"));
    ASSERT_TRUE(m.remove_version("user", "1.0.0", &message)) << message;
    EXPECT_EQ(m.catalog.count("user"), 0u);
    EXPECT_EQ(m.orphaned_selections(), std::vector<std::string>{"user"});
}

// ---- Cross-package requirements ----

TEST(ModRequirements, AppliedPassAfterPass)
{
    ModPackageManager m;
    ModPackage a = package("pkg.a");
    add_feature(a, "hud", true);  // on by default, with no selection entry
    add_requirement(a, "hud", "pkg.b", "core");
    ModPackage b = package("pkg.b");
    add_feature(b, "core");
    add_feature(b, "extra");
    add_requirement(b, "core", "pkg.c", "x");  // owner off until pkg.a switches core on
    add_requirement(b, "extra", "pkg.a", "hud");
    ModPackage c = package("pkg.c");
    add_feature(c, "x");
    add_requirement(c, "x", "pkg.b", "core");  // mutual: applied once each
    put(m, a);
    put(m, b);
    put(m, c);
    std::vector<ModRequiredFeature> required;
    std::vector<ModRequirementIssue> issues;
    std::vector<std::string> texts;
    // The result is the effective selection, the user's own with the required features switched
    // on. The three output lists are filled alongside it.
    const ModSelections e = m.check_selection(&required, &issues, &texts);
    EXPECT_TRUE(issues.empty());
    EXPECT_TRUE(texts.empty());
    // core is wanted by both pkg.a/hud and pkg.c/x but is listed once, under the first to ask. The
    // order follows the chain: x is needed only once core is on.
    ASSERT_EQ(required.size(), 2u);
    EXPECT_EQ(required[0].package, "pkg.b");
    EXPECT_EQ(required[0].feature, "core");
    EXPECT_EQ(required[0].required_by_package, "pkg.a");
    EXPECT_EQ(required[0].required_by_feature, "hud");
    EXPECT_EQ(required[1].package, "pkg.c");
    EXPECT_EQ(required[1].required_by_package, "pkg.b");
    EXPECT_TRUE(mod_feature_on(b, mod_selection_of(e, "pkg.b"), "core"));
    EXPECT_TRUE(mod_feature_on(c, mod_selection_of(e, "pkg.c"), "x"));
    EXPECT_TRUE(m.selections.empty());  // the user's selections are never changed

    // A feature the user already switched on is not listed.
    m.selections["pkg.b"].features["core"] = explicit_state(true);
    // Emptied so that the size below counts the entries of this call alone.
    required.clear();
    m.check_selection(&required, nullptr, nullptr);
    ASSERT_EQ(required.size(), 1u);
    // core being on by the user's choice removes it from the list, but its own requirement still
    // applies, so x is listed as before.
    EXPECT_EQ(required[0].package, "pkg.c");
}

// Each row gives the same unmet requirement to two features that are on, and expects one report
// from each.
TEST(ModRequirements, UnmetRequirementsAreReported)
{
    struct Row {
        const char* name;
        const char* requires_package;
        const char* requires_feature;
        const char* version;
        std::string message;
    };
    const Row rows[] = {
        {"missing package", "pkg.z", "core", "*",
         "pkg.a/hud requires pkg.z/core, but package pkg.z is not in this build's mod catalog"},
        {"greatest version tested", "pkg.b", "core", "<2.0.0",
         "pkg.a/hud requires pkg.b/core, but pkg.b 2.0.0 does not satisfy <2.0.0"},
        {"no such feature", "pkg.b", "nothing", "*", "pkg.a/hud requires pkg.b/nothing, but pkg.b 2.0.0 has no feature nothing"},
        {"invalid chain", "pkg.b", "broken", "*",
         "pkg.a/hud requires pkg.b/broken, but deeper: has an invalid feature requirement"},
    };
    for (const Row& row : rows) {
        ModPackageManager m;
        ModPackage a = package("pkg.a");
        add_feature(a, "hud", true);
        add_feature(a, "other", true);
        add_requirement(a, "hud", row.requires_package, row.requires_feature, row.version);
        add_requirement(a, "other", row.requires_package, row.requires_feature, row.version);
        // 1.0.0 would satisfy "<2.0.0", but only the greatest version, 2.0.0, is tested. There is
        // no search for an older one that fits.
        for (const char* v : {"1.0.0", "2.0.0"}) {
            ModPackage b = package("pkg.b", v);
            add_feature(b, "core");
            add_feature(b, "broken");
            add_feature(b, "deeper");
            // broken is declared, but its chain ends at a feature that is not: broken, deeper,
            // gone. The report names deeper, where the chain breaks.
            add_requires_feature(b, "broken", "deeper");
            add_requires_feature(b, "deeper", "gone");
            put(m, b);
        }
        put(m, a);
        std::vector<ModRequirementIssue> issues;
        std::vector<std::string> texts;
        std::vector<ModRequiredFeature> required;
        const ModSelections e = m.check_selection(&required, &issues, &texts);
        ASSERT_EQ(texts.size(), 2u) << row.name;  // both owning features report
        EXPECT_EQ(texts[0], row.message) << row.name;
        ASSERT_EQ(issues.size(), 2u);
        EXPECT_EQ(issues[0].message, row.message);
        // The key is built from the required package and feature; the owner is not part of it and
        // is given in its own fields.
        EXPECT_EQ(issues[0].key, std::string("requirement:") + row.requires_package + "/" + row.requires_feature);
        EXPECT_EQ(issues[0].package, "pkg.a");
        EXPECT_EQ(issues[0].feature, "hud");
        EXPECT_EQ(issues[1].feature, "other");
        EXPECT_EQ(issues[0].required_package, row.requires_package);
        EXPECT_EQ(issues[0].required_feature, row.requires_feature);
        EXPECT_TRUE(required.empty());
        // In the chain row the requirement fails after its target was found. The effective
        // selection still has no entry for pkg.b, so a failed requirement leaves no feature
        // switched on.
        EXPECT_EQ(e.count("pkg.b"), 0u) << row.name;  // nothing half-applied
    }

    // The selected version that is not installed.
    ModPackageManager m;
    ModPackage a = package("pkg.a");
    add_feature(a, "hud", true);
    add_requirement(a, "hud", "pkg.b", "core");
    put(m, a);
    ModPackage b = package("pkg.b");
    add_feature(b, "core");
    put(m, b);
    // A version the user picked is not replaced by the one that is installed; the requirement is
    // reported as unmet instead.
    m.selections["pkg.b"].version = "3.0.0";
    std::vector<std::string> texts;
    // Each output list is optional: null leaves it out.
    m.check_selection(nullptr, nullptr, &texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "pkg.a/hud requires pkg.b/core, but the selected version of pkg.b is not installed");
}

TEST(ModRequirements, ConditionsAndOffOwnersSkipWithoutIssue)
{
    ModPackageManager m;
    ModPackage a = package("pkg.a");
    add_feature(a, "hud", true);
    add_feature(a, "off", false);
    add_integer_option(a, "hud", "mode", 0, 3, "0");
    // mode defaults to "0", so the condition fails and the requirement is skipped silently,
    // although pkg.b could meet it.
    add_requirement(a, "hud", "pkg.b", "core", "*", {{"mode", "1"}});
    // pkg.z is not installed, so this would be reported if its owner were on.
    add_requirement(a, "off", "pkg.z", "core");
    put(m, a);
    ModPackage b = package("pkg.b");
    add_feature(b, "core");
    put(m, b);
    std::vector<std::string> texts;
    std::vector<ModRequiredFeature> required;
    m.check_selection(&required, nullptr, &texts);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(required.empty());
    // This creates an entry for hud that is not explicit, so hud stays on by default while the
    // stored mode now meets the condition.
    m.selections["pkg.a"].features["hud"].values["mode"] = "1";
    m.check_selection(&required, nullptr, &texts);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(required.size(), 1u);
}
