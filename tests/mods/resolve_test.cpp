// Plan resolution: which packages take part and in what order, every selection and package
// problem collected at once, the contributions (patch entries, overlays, derived discs,
// plugins, resources), the cross-checks with their locations, and the plan text and
// fingerprint.
#include "mods/mod_checks.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_registries.h"
#include "mods/mod_resolve_steps.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace KorvinaleV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// Both are 64 characters long, the length of a SHA-256 in hex, and they differ from each other, so
// a mix-up of the disc and executable hashes would show in the target checks.
const std::string k_disc(64, 'd');
const std::string k_exe(64, 'e');

// Fixes the game id and executable hash, so that tests vary just the packages and, where it
// matters, the disc hash. Note the order of the underlying call: executable hash first, then disc
// hash.
ModPlan resolve(const ModPackageManager& m, const std::string& disc = k_disc, bool skip = false)
{
    return m.resolve("SLUS-00001", k_exe, disc, skip);
}

// Keeps the plan's order, because that order is part of what is tested. The entries are pointers,
// so the packages they refer to must still exist here.
std::vector<std::string> ids_of(const ModPlan& plan)
{
    std::vector<std::string> ids;
    for (const ModPackage* p : plan.packages) ids.push_back(p->id);
    return ids;
}

// The feature "main" is on by default, so putting such a package in the catalog is enough to make
// it take part; no selection is needed.
ModPackage on_package(const std::string& id, const std::string& version = "1.0.0")
{
    ModPackage p = package(id, version);
    add_feature(p, "main", true);
    return p;
}

// Lets a test write the expected plan text in full and compare its hash with the fingerprint.
std::string sha_of(const std::string& text) { return mod_sha256_hex(text.data(), text.size()); }

}  // namespace

TEST(ModResolve, EmptyCatalogGivesTheSourceDiscLineOnly)
{
    ModPackageManager m;
    const ModPlan plan = resolve(m);
    EXPECT_TRUE(plan.valid);
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_EQ(plan.fingerprint, sha_of("source_disc=" + k_disc + "\n"));
    // A plan starts out invalid, so one that was never resolved cannot be mistaken for a valid
    // empty plan like the one above.
    EXPECT_FALSE(ModPlan{}.valid);
}

// A mismatch is an error, not a silent omission: the package has a feature switched on, so the
// plan turns invalid and names it.
TEST(ModResolve, TargetsMatchByGameIdExeAndDiscHash)
{
    struct Row {
        const char* name;
        ModTarget target;
        std::string disc;
        bool takes_part;
    };
    // An empty hash in a target puts no condition on that image. A hash that is given must match,
    // so when the disc hash is unknown (empty) a target that asks for one does not match.
    const Row rows[] = {
        {"any game", {"*", "", ""}, k_disc, true},
        {"this game", {"SLUS-00001", "", ""}, k_disc, true},
        {"other game", {"SLUS-00002", "", ""}, k_disc, false},
        {"exe hash", {"*", k_exe, ""}, k_disc, true},
        {"other exe", {"*", std::string(64, 'f'), ""}, k_disc, false},
        {"disc hash", {"SLUS-00001", "", k_disc}, k_disc, true},
        {"disc hash, no disc", {"*", "", k_disc}, "", false},
        {"other disc", {"*", "", std::string(64, '0')}, k_disc, false},
    };
    for (const Row& row : rows) {
        ModPackageManager m;
        ModPackage p = on_package("p");
        p.targets = {ModTarget{"NONE", "", ""}, row.target};  // any matching target will do
        put(m, p);
        const ModPlan plan = resolve(m, row.disc);
        // With one package in the catalog, the plan's validity depends on the row's target alone.
        EXPECT_EQ(plan.valid, row.takes_part) << row.name;
        if (row.takes_part) {
            EXPECT_EQ(ids_of(plan), std::vector<std::string>{"p"}) << row.name;
        } else {
            EXPECT_EQ(plan.errors, std::vector<std::string>{"package does not target this game/image: p"}) << row.name;
            EXPECT_TRUE(plan.packages.empty());
            // An invalid plan carries no fingerprint, so it cannot be compared with a valid one by
            // accident.
            EXPECT_TRUE(plan.fingerprint.empty());
        }
    }
    // A package whose features are all off is absent, even without a matching target.
    ModPackageManager m;
    ModPackage off = package("off");
    add_feature(off, "main", false);
    off.targets = {ModTarget{"NONE", "", ""}};
    put(m, off);
    put(m, legacy_package("old"));  // legacy: off unless enabled
    const ModPlan plan = resolve(m);
    EXPECT_TRUE(plan.valid);
    EXPECT_TRUE(plan.packages.empty());
}

// Dependencies come before the packages that need them, whatever the order in the catalog. A cycle
// has no such order and makes the plan invalid.
TEST(ModResolve, DependencyOrderAndCycles)
{
    ModPackageManager m;
    ModPackage a = on_package("a");
    a.dependencies.push_back(ModDependency{"c", ">=1.0.0"});
    put(m, a);
    put(m, on_package("b"));
    put(m, on_package("c"));
    ModPlan plan = resolve(m);
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    // This is the order of a walk by id that places each package's dependencies first: a needs c,
    // so c and a come out, then b. Always taking the lowest id that is ready would give b, c, a
    // instead.
    EXPECT_EQ(ids_of(plan), (std::vector<std::string>{"c", "a", "b"}));

    ModPackageManager cyc;
    ModPackage x = on_package("x");
    x.dependencies.push_back(ModDependency{"y", "*"});
    ModPackage y = on_package("y");
    y.dependencies.push_back(ModDependency{"x", "*"});
    put(cyc, x);
    put(cyc, y);
    plan = resolve(cyc);
    EXPECT_FALSE(plan.valid);
    // Both packages are in the cycle, but it is reported once, under the first id.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"dependency cycle includes x"});
    EXPECT_TRUE(plan.packages.empty());
}

// Puts independent mistakes into one catalog and compares the whole error list, so a check that
// ends the run early or changes its place in the sequence fails here.
TEST(ModResolve, EverySelectionAndPackageProblemIsCollected)
{
    TempFolder dir("korv_resolve_");
    ModPackageManager m;
    ModPackage a = on_package("a");
    // The two dependencies fail in different ways: b is present at 1.0.0, below the wanted 2.0.0,
    // and zz is not there at all. The texts differ accordingly.
    a.dependencies.push_back(ModDependency{"b", ">=2.0.0"});
    a.dependencies.push_back(ModDependency{"zz", "*"});
    a.conflicts.push_back("c");
    // A conflict counts only when the other package takes part, so this one adds no error.
    a.conflicts.push_back("not-active");
    put(m, a);
    put(m, on_package("b"));
    ModPackage c = on_package("c");
    add_feature(c, "zoom", true);
    // The defaults already break the rule: low is 5, high is 1, and nothing selects other values.
    // The error uses the labels Low and High, not the option ids.
    add_integer_option(c, "zoom", "low", 0, 9, "5", "Low");
    add_integer_option(c, "zoom", "high", 0, 9, "1", "High");
    add_ordered(c, "zoom", {"low", "high"});
    add_ordered(c, "zoom", {"high", "low"}, false);  // fails too: one text per package
    add_integer_option(c, "main", "level", 0, 3, "0");
    add_feature(c, "off", false);
    add_integer_option(c, "off", "n", 0, 3, "0");
    put(m, c);
    // The option allows 0 to 3, so 9 is refused as an invalid value when the plan is resolved.
    m.selections["c"].features["main"].values["level"] = "9";
    m.selections["c"].features["off"].values["n"] = "99";  // switched off: not checked
    ModPackage d = on_package("d");
    d.resolver = "builtin:nowhere";
    add_patch(d, "main", 0, {1}, {2});  // never collected: the run stops before contributions
    put(m, d);
    m.selections["e"].version = "1.0.0";  // no such package in the catalog: not looked at
    ModPackage f = on_package("f");
    put(m, f);
    // The catalog holds f at 1.0.0 only, so asking for 2.0.0 is reported as not installed; the
    // other version is not taken in its place.
    m.selections["f"].version = "2.0.0";
    ModPackage g = on_package("g");
    add_requirement(g, "main", "nothing", "x");
    put(m, g);
    const ModPlan plan = resolve(m);
    EXPECT_FALSE(plan.valid);
    // The order is part of the expectation: missing requirements, then missing versions, then
    // dependencies and conflicts, then each package's own options and resolver. Within c, the
    // ordering rule between options is reported before the single bad value.
    const std::vector<std::string> expected = {
        "g/main requires nothing/x, but package nothing is not in this build's mod catalog",
        "selected package/version is not installed: f",
        "a requires b >=2.0.0",
        "a requires enabled package zz",
        "a conflicts with c",
        "c/zoom: Low must be less than or equal to High",
        "c/main: invalid value for level",
        "d: built-in resolver is unavailable: nowhere",
    };
    EXPECT_EQ(plan.errors, expected);
    // Just the missing requirement yields a structured issue in this run; the other problems exist
    // as text alone.
    ASSERT_EQ(plan.issues.size(), 1u);
    EXPECT_EQ(plan.issues[0].key, "requirement:nothing/x");
    // One error is enough to empty the plan's contents, including the packages that had no problem
    // themselves.
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.patches.empty());
    EXPECT_TRUE(plan.selections.empty());
}

// The feature core of b is off, but a requires it, so it is switched on implicitly. That brings b
// into the plan, where its target does not match. The record has to survive the failure, since it
// explains why b was there at all.
TEST(ModResolve, InvalidPlansKeepRequirementRecords)
{
    ModPackageManager m;
    ModPackage a = on_package("a");
    add_requirement(a, "main", "b", "core");
    put(m, a);
    ModPackage b = package("b");
    add_feature(b, "core", false);
    b.targets = {ModTarget{"NONE", "", ""}};
    put(m, b);
    const ModPlan plan = resolve(m);
    EXPECT_FALSE(plan.valid);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"package does not target this game/image: b"});
    ASSERT_EQ(plan.implicit_features.size(), 1u);
    EXPECT_EQ(plan.implicit_features[0].package, "b");
}

// ---- Patch entries ----

namespace {

// A package with one integer option "v" (feature main) and the patches the test adds.
struct PatchCase {
    ModPackageManager m;
    // The test edits this copy; run() puts its current state into the catalog.
    ModPackage p = on_package("p");
    PatchCase()
    {
        // The range is wide on purpose: negative values and values above 65535 pass the option's
        // own check and reach the encoders, whose limits are under test.
        add_integer_option(p, "main", "v", -100, 100000, "0");
        // A choice option whose values are texts that are not canonical integers.
        ModOption t;
        t.feature = "main";
        t.id = "t";
        t.type = MOD_OPTION_CHOICE;
        t.choices = {{"007", "seven"}, {"x", "ex"}, {"7", "7"}};
        t.default_value = "7";
        p.options.push_back(t);
    }
    // Adds a patch with its guard bytes and returns the stored entry for the test to complete.
    // Offsets are 0x100 apart (0x1000, 0x1100 and so on), so these short patches never overlap and
    // the collision checks stay out of the way.
    ModPatch& patch(std::vector<uint8_t> expected)
    {
        ModPatch x;
        x.feature = "main";
        x.offset = 0x1000 + int64_t(p.patches.size()) * 0x100;
        x.expected = std::move(expected);
        p.patches.push_back(x);
        return p.patches.back();
    }
    // Rebuilds the catalog from p, so edits made between runs take effect. Selections are not
    // cleared: a value set by an earlier run stays when the next run sets another option.
    ModPlan run(const std::string& value, const std::string& option = "v")
    {
        m.catalog.clear();
        put(m, p);
        m.selections["p"].features["main"].values[option] = value;
        return resolve(m);
    }
};

}  // namespace

// Writes an option's value plus the addend over the start of the guard bytes, in the given
// encoding. A result that does not fit, or a text that is no canonical integer, gives an error and
// never a truncated number.
TEST(ModPlanPatches, ReplaceFromEncodings)
{
    struct Row {
        ModPatchEncoding encoding;
        int64_t addend;
        std::string value;
        std::vector<uint8_t> expected;
        std::vector<uint8_t> replace;  // empty: the encode error
        const char* option = "v";
    };
    // The u8 row with addend 1 would need 256, and the one with -1 would be negative. For u16,
    // 65534 + 1 = 65535 fits as FF FF, and the guard's third byte, 9, is carried over. In the MIPS
    // row 2147549189 is 0x80010005: 0x8001 goes into the first instruction as 01 80 and 0x0005
    // into the second as 05 00, while the upper halves of both instructions stay as they were.
    const Row rows[] = {
        {MOD_ENCODING_U8, 0, "255", {0}, {0xFF}},
        {MOD_ENCODING_U8, 1, "255", {0}, {}},
        {MOD_ENCODING_U8, -1, "0", {5}, {}},
        {MOD_ENCODING_U16LE, 1, "65534", {0, 0, 9}, {0xFF, 0xFF, 9}},
        {MOD_ENCODING_U16LE, 1, "65535", {0, 0}, {}},
        {MOD_ENCODING_U32LE, 0, "4294967296", {0, 0, 0, 0}, {}},
        {MOD_ENCODING_U32LE, 0, "007", {0, 0, 0, 0}, {}, "t"},
        {MOD_ENCODING_U32LE, 0, "x", {0, 0, 0, 0}, {}, "t"},
        {MOD_ENCODING_U32LE, 0, "7", {0, 0, 0, 0}, {7, 0, 0, 0}, "t"},
        {MOD_ENCODING_MIPS_LUI_ORI_U32, 0, "2147549189", {0, 0, 4, 0x3C, 0, 0, 0x84, 0x34},
         {0x01, 0x80, 0x04, 0x3C, 0x05, 0x00, 0x84, 0x34}},
    };
    for (const Row& row : rows) {
        PatchCase c;
        // Option 0 is "v". Without the higher limit, values such as 4294967296 would be refused as
        // out of range and never reach the encoder. It must be set before run(), which hands p to
        // the catalog.
        c.p.options[0].max = INT64_MAX;
        ModPatch& x = c.patch(row.expected);
        x.replace_from.option = row.option;
        x.replace_from.encoding = row.encoding;
        x.replace_from.addend = row.addend;
        const ModPlan plan = c.run(row.value, row.option);
        if (row.replace.empty()) {
            EXPECT_EQ(plan.errors,
                      std::vector<std::string>{std::string("p/main: could not encode replace_from option ") + row.option})
                << row.value;
        } else {
            ASSERT_TRUE(plan.valid) << row.value << " " << plan.errors[0];
            ASSERT_EQ(plan.patches.size(), 1u);
            EXPECT_EQ(plan.patches[0].replace, row.replace) << row.value;
            // An encoded replacement comes out as one whole run of bytes; fields are the form of
            // sparse patches.
            EXPECT_TRUE(plan.patches[0].fields.empty());
        }
    }
}

// Follows six patches through several option values and shows which are chosen, which are left out
// because they would change nothing, and how they are ordered.
TEST(ModPlanPatches, ChoiceOrderAndLeftOutPatches)
{
    PatchCase c;
    ModPatch& literal_same = c.patch({1, 2});
    literal_same.replace = {1, 2};  // still appended
    literal_same.order = 5;
    ModPatch& from_same = c.patch({7});
    from_same.replace_from.option = "v";  // v = 7: nothing changes, left out
    ModPatch& omitted = c.patch({0});
    omitted.replace_from.option = "v";
    omitted.replace_from.omit_when_default = true;
    ModPatch& early = c.patch({3});
    early.replace = {4};
    early.order = -1;
    ModPatch& when_int = c.patch({5});
    when_int.replace = {6};
    when_int.has_when_integer = true;
    // Chosen while v is at least 7: the first run's 7 meets it and the second run's 0 does not.
    when_int.when_integer = ModPatchWhenInteger{"v", MOD_OP_GE, 7};
    ModPatch& when_cond = c.patch({8});
    when_cond.replace = {9};
    // No run sets v to 8, so this patch never appears in a plan.
    when_cond.conditions = {{"v", "8"}};
    ModPlan plan = c.run("7");
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    // For v = 7, two of the six drop out: from_same would write 7 over 7, and the condition on 8
    // fails.
    ASSERT_EQ(plan.patches.size(), 4u);
    EXPECT_EQ(plan.patches[0].expected, std::vector<uint8_t>{3});  // order -1 first
    EXPECT_EQ(plan.patches[1].expected, std::vector<uint8_t>{0});  // omit_when_default kept off its default
    EXPECT_EQ(plan.patches[1].replace, std::vector<uint8_t>{7});
    // Patches of equal order, here 0, keep the order in which the package lists them.
    EXPECT_EQ(plan.patches[2].expected, std::vector<uint8_t>{5});
    EXPECT_EQ(plan.patches[3].replace, (std::vector<uint8_t>{1, 2}));  // order 5 last
    EXPECT_EQ(plan.patches[3].package, "p");
    EXPECT_EQ(plan.patches[3].feature, "main");

    plan = c.run("0");  // omit_when_default at its default, when_integer fails
    ASSERT_TRUE(plan.valid);
    // For v = 0 the remaining entries are early, from_same and literal_same, sorted by their
    // orders -1, 0 and 5.
    ASSERT_EQ(plan.patches.size(), 3u);
    EXPECT_EQ(plan.patches[1].expected, std::vector<uint8_t>{7});  // replace_from 0 over 7 changes it

    // A when_integer text that is not an integer: simply not chosen, no text.
    when_int.when_integer.option = "t";
    when_int.when_integer.value = 0;
    // The text 007 is a valid choice but no canonical integer. The option v still holds 0 from the
    // run before.
    plan = c.run("007", "t");
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    for (const ModPlanPatch& e : plan.patches) EXPECT_NE(e.expected, std::vector<uint8_t>{5});
    plan = c.run("7", "t");
    // Now t is 7, which is at least 0, so the when_integer patch is back beside early, from_same
    // and literal_same.
    ASSERT_EQ(plan.patches.size(), 4u);

    // With the feature off nothing is chosen.
    c.m.selections["p"].features["main"].is_explicit = true;
    c.m.selections["p"].features["main"].enabled = false;
    EXPECT_TRUE(c.m.resolve("SLUS-00001", k_exe, k_disc, false).patches.empty());
}

// A sparse patch guards a whole range but writes just the listed fields. Field offsets count from
// the start of the guard, and bytes equal to the guard are not kept as writes.
TEST(ModPlanPatches, SparseFieldsKeepOnlyChangedBytes)
{
    PatchCase c;
    ModPatch& lui = c.patch({0x00, 0x00, 0x04, 0x3C, 0x00, 0x00, 0x84, 0x34});
    ModPatchField dyn;
    dyn.option = "v";
    dyn.encoding = MOD_ENCODING_MIPS_LUI_ORI_U32;
    lui.fields.push_back(dyn);  // value 5: LUI piece 00 00 matches, ORI piece 05 00 differs
    ModPatch& same = c.patch({9, 9, 9});
    ModPatchField literal;
    literal.offset = 1;
    literal.replace = {9};
    same.fields.push_back(literal);  // matches the guard everywhere: no entry
    ModPatch& mixed = c.patch({0, 0, 0, 0});
    ModPatchField late;
    late.offset = 3;
    late.replace = {1};
    // Copies the option from dyn and changes the encoding to one byte. The fields are then listed
    // as 3 before 0 to show that the plan sorts them.
    ModPatchField early = dyn;
    early.encoding = MOD_ENCODING_U8;
    early.offset = 0;
    mixed.fields = {late, early};
    // 65541 is 0x10005: it fits the LUI/ORI pair and lies within the option's range, so the single
    // error comes from the one-byte field.
    ModPlan plan = c.run("65541");  // the u8 field cannot hold it
    EXPECT_EQ(plan.errors, std::vector<std::string>{"p/main: could not encode sparse field option v"});
    plan = c.run("5");
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    ASSERT_EQ(plan.patches.size(), 2u);
    // An empty replace together with filled fields is what marks an entry as sparse.
    EXPECT_TRUE(plan.patches[0].replace.empty());
    ASSERT_EQ(plan.patches[0].fields.size(), 1u);  // only the ORI piece
    // The ORI instruction is the second of the pair, so its piece starts at byte 4 of the guard.
    EXPECT_EQ(plan.patches[0].fields[0].offset, 4u);
    EXPECT_EQ(plan.patches[0].fields[0].bytes, (std::vector<uint8_t>{5, 0}));
    ASSERT_EQ(plan.patches[1].fields.size(), 2u);  // sorted by offset
    EXPECT_EQ(plan.patches[1].fields[0].offset, 0u);
    EXPECT_EQ(plan.patches[1].fields[0].bytes, std::vector<uint8_t>{5});
    EXPECT_EQ(plan.patches[1].fields[1].offset, 3u);

    plan = c.run("-5");  // negative: the whole patch stops, with its message
    // The value -5 is inside the option's range but neither encoding takes a negative number. The
    // two dynamic patches each report it, and equal texts are not merged.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/main: could not encode sparse field option v",
                                                     "p/main: could not encode sparse field option v"}));
}

// Covers a resolver that works, one that fails without a word and one that returns a malformed
// write. The registry is global, so it is cleared first and again at the end; the first callback
// refers to the local seen and must not outlive this test.
TEST(ModPlanPatches, BuiltInResolversAreCalledWithTheirContext)
{
    builtin_resolver_clear();
    std::vector<std::string> seen;
    ASSERT_TRUE(builtin_resolver_register(
        "good", [&](const ModPackage& v, const ModSelection&, const BuiltinResolverContext& ctx,
                    std::vector<ModPlanPatch>& patches, std::vector<std::string>&) {
            // The context lists each package that takes part, not just the one being resolved, so
            // plain is seen as well.
            for (const auto& a : *ctx.packages) seen.push_back(a.first);
            patches.push_back(ModPlanPatch{MOD_TARGET_MAIN_EXE, 0x10, {1, 2}, {3, 4}, {}, v.id, "main"});
            return true;
        }));
    // Returns false without adding a text, so the manager has to supply the error itself; a
    // failure never leaves the plan without a reason.
    ASSERT_TRUE(builtin_resolver_register("quiet-fail", [](const ModPackage&, const ModSelection&,
                                                            const BuiltinResolverContext&, std::vector<ModPlanPatch>&,
                                                            std::vector<std::string>&) { return false; }));
    ASSERT_TRUE(builtin_resolver_register(
        "sloppy", [](const ModPackage& v, const ModSelection&, const BuiltinResolverContext&,
                     std::vector<ModPlanPatch>& patches, std::vector<std::string>&) {
            // Guards two bytes but replaces one. The resolver reports success, so the fault has to
            // be found by the later check of its writes.
            patches.push_back(ModPlanPatch{MOD_TARGET_MAIN_EXE, 0x20, {1, 2}, {3}, {}, v.id, "main"});
            return true;
        }));
    ModPackageManager m;
    ModPackage good = on_package("good");
    good.resolver = "builtin:good";
    put(m, good);
    put(m, on_package("plain"));
    ModPlan plan = resolve(m);
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    EXPECT_EQ(seen, (std::vector<std::string>{"good", "plain"}));
    ASSERT_EQ(plan.patches.size(), 1u);
    EXPECT_EQ(plan.patches[0].address, 0x10u);

    ModPackage failing = on_package("failing");
    failing.resolver = "builtin:quiet-fail";
    put(m, failing);
    plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"failing: built-in resolver failed"});

    // Takes the failing package out, so that the next plan's error list holds the malformed write
    // alone.
    m.catalog.erase("failing");
    ModPackage sloppy = on_package("sloppy");
    sloppy.resolver = "builtin:sloppy";
    put(m, sloppy);
    plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"sloppy/main: resolver emitted invalid write"});
    builtin_resolver_clear();
}

// ---- Overlays, derived discs, plugins, resources ----

namespace {

struct MediaCase {
    // Declared before m because members are built in this order and m needs the folder's path.
    // Destruction runs the other way round, so the manager goes before its folder.
    TempFolder dir{"korv_plan_"};
    ModPackageManager m{fs::path(dir.path)};

    // Writes a real file and takes hash and size from the same bytes, so the overlay verifies
    // until a test changes the file. The returned reference points into p.overlays and may dangle
    // after the next call, so it is for immediate use.
    ModOverlay& overlay(ModPackage& p, const std::string& feature, const std::string& file, const std::string& bytes,
                        int64_t offset, ModPatchTarget target = MOD_TARGET_DISC_RAW)
    {
        ModOverlay o;
        o.feature = feature;
        o.target = target;
        o.offset = offset;
        o.path = dir.write(p.id + "/" + file, bytes);
        o.sha256 = sha_of(bytes);
        o.size = bytes.size();
        p.overlays.push_back(o);
        return p.overlays.back();
    }
};

}  // namespace

TEST(ModResolve, OverlaysAreReadAndVerified)
{
    MediaCase c;
    ModPackage p = on_package("p");
    c.overlay(p, "main", "late.bin", "LATE", 0x100).order = 2;
    c.overlay(p, "main", "early.bin", "EARLY", 0x200).order = -1;
    ModOverlay& gated = c.overlay(p, "main", "gated.bin", "G", 0x300);
    gated.has_when_feature = true;
    // Asks for the feature to be off. A package that is not there counts as off, so this overlay
    // is chosen, and gated_on, which asks for on, is not.
    gated.when_feature = ModWhenFeature{"absent", "x", false};  // absent package: state false
    ModOverlay& gated_on = c.overlay(p, "main", "gated-on.bin", "H", 0x400);
    gated_on.has_when_feature = true;
    gated_on.when_feature = ModWhenFeature{"absent", "x", true};
    put(c.m, p);
    ModPlan plan = resolve(c.m);
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    ASSERT_EQ(plan.overlays.size(), 3u);
    EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), "EARLY");
    EXPECT_EQ(plan.overlays[1].offset, 0x300u);  // order 0
    EXPECT_EQ(plan.overlays[2].offset, 0x100u);  // order 2

    // The hash recorded in the package no longer fits, and the equal length means the size cannot
    // reveal it. The next resolve reads the files afresh and meets both changes.
    c.dir.write("p/late.bin", "late");  // same length, other bytes
    fs::remove(c.dir.file("p/early.bin"));
    plan = resolve(c.m);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/main: cannot open " + c.dir.file("p/early.bin"),
                                                     "p/main: overlay payload changed after installation"}));
    // The overlay at 0x300 was still intact, yet it is dropped with the others because the plan is
    // invalid.
    EXPECT_TRUE(plan.overlays.empty());
}

TEST(ModResolve, DerivedDiscsPluginsAndResources)
{
    MediaCase c;
    ModPackage old = legacy_package("old");
    add_integer_option(old, "legacy", "mode", 0, 3, "0");
    ModDerivedDisc d;
    d.patch = c.dir.write("old/patch.vcdiff", "v");
    d.patch_sha256 = std::string(64, '1');
    d.output_size = 1234;
    d.output_sha256 = std::string(64, '2');
    old.derived_discs.push_back(d);
    // The option mode stays at its default 0, so this second disc is left out. If both were kept,
    // the plan would fail for having more than one derived-disc provider.
    d.conditions = {{"mode", "1"}};
    old.derived_discs.push_back(d);  // its condition fails
    put(c.m, old);
    // A legacy package takes part only when its selection enables it.
    c.m.selections["old"].enabled = true;

    ModPackage p = on_package("p");
    add_feature(p, "off", false);
    // The orders 3 and -3 reverse the listed sequence in the plan; the third plugin belongs to a
    // feature that is off and does not appear.
    add_plugin(p, "main", "psx.pgxp").order = 3;
    add_plugin(p, "main", "psx.bezel").order = -3;
    add_plugin(p, "off", "psx.8mb-ram");
    ModResource file;
    file.feature = "main";
    file.id = "art";
    file.default_path = "art.png";
    p.resources.push_back(file);
    ModResource input = file;
    input.id = "input";
    // An input-only resource stays out of the plan's resource list, so art and donor are the two
    // expected below.
    input.input_only = true;
    p.resources.push_back(input);
    ModResource needed = file;
    needed.id = "needed";
    needed.feature = "off";
    needed.required = true;  // its feature is off: not reported
    needed.default_path.clear();
    p.resources.push_back(needed);
    // Unlike art, this resource declares a size and a hash. Its content is therefore read,
    // verified and kept in media, while art yields a path and a null media.
    ModResource donor = file;
    donor.id = "donor";
    donor.default_path = "donor.bin";
    donor.size = 5;
    donor.sha256 = sha_of("DONOR");
    p.resources.push_back(donor);
    // Relative default paths are looked up under this folder, so it has to be set before the
    // package goes into the catalog.
    p.folder = c.dir.file("p");
    c.dir.write("p/art.png", "png");
    c.dir.write("p/donor.bin", "DONOR");
    put(c.m, p);

    ModPlan plan = resolve(c.m);
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0].output_size, 1234u);
    EXPECT_EQ(plan.derived_discs[0].package, "old");
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[0].id, "psx.bezel");
    EXPECT_EQ(plan.plugins[1].id, "psx.pgxp");
    ASSERT_EQ(plan.resources.size(), 2u);
    EXPECT_EQ(plan.resources[0].id, "art");
    EXPECT_EQ(plan.resources[0].path, fs::path(c.dir.file("p/art.png")));
    EXPECT_EQ(plan.resources[0].media, nullptr);
    ASSERT_NE(plan.resources[1].media, nullptr);
    EXPECT_EQ(std::string(plan.resources[1].media->begin(), plan.resources[1].media->end()), "DONOR");
    // Copies share the verified content, which outlives the plan it came from.
    auto* original = new ModPlan(plan);
    const ModPlan copy = *original;
    delete original;
    // Equal pointers show that the bytes are shared between the plans and not copied.
    EXPECT_EQ(copy.resources[1].media, plan.resources[1].media);
    EXPECT_EQ(copy.resources[1].media->size(), 5u);

    // Packages with a media preparer leave their resources out on request.
    c.m.catalog["p"]["1.0.0"].prepare = "some-preparer";
    EXPECT_TRUE(c.m.resolve("SLUS-00001", k_exe, k_disc, true).resources.empty());
    c.m.catalog["p"]["1.0.0"].prepare.clear();

    // Problems of the contributions: all of them, in order.
    c.m.catalog["p"]["1.0.0"].plugins.push_back(ModPlugin{"main", "ext.unknown", {}, 0, false, false, false});
    // Index 2 is needed, after art and input. Moving it to the active feature makes its empty path
    // an error.
    c.m.catalog["p"]["1.0.0"].resources[2].feature = "main";
    // Again five bytes, so the size check passes and the hash alone gives the change away.
    c.dir.write("p/donor.bin", "DONOX");
    plan = resolve(c.m);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/main: trusted plugin is unavailable: ext.unknown",
                                                     "p/main: required resource not selected: needed",
                                                     "p/main: donor: donor SHA-256 does not match"}));
    EXPECT_TRUE(plan.resources.empty());
    // The derived disc came from the other package, which has no fault, and is still gone.
    EXPECT_TRUE(plan.derived_discs.empty());
}

// ---- Cross-checks ----

namespace {

// Builds an entry that replaces its whole guarded range. The feature is always "f", so messages
// name the parties as a/f or b/f.
ModPlanPatch whole(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace,
                   const std::string& package, ModPatchTarget target = MOD_TARGET_MAIN_EXE)
{
    return ModPlanPatch{target, address, std::move(expected), std::move(replace), {}, package, "f"};
}

// The same for an entry with separate fields; replace stays empty.
ModPlanPatch sparse(uint64_t address, std::vector<uint8_t> expected, std::vector<ModPlanPatchField> fields,
                    const std::string& package)
{
    return ModPlanPatch{MOD_TARGET_MAIN_EXE, address, std::move(expected), {}, std::move(fields), package, "f"};
}

// The payload is given as text to make overlapping bytes easy to follow by eye.
ModPlanOverlay overlay_entry(uint64_t offset, std::string payload, const std::string& package,
                             ModPatchTarget target = MOD_TARGET_DISC_RAW)
{
    return ModPlanOverlay{target, offset, std::vector<uint8_t>(payload.begin(), payload.end()), "s", "", package, "f"};
}

}  // namespace

// Feeds hand-made entries straight to the cross-check, which edits the plan in place: on a
// collision or guard conflict the earlier entry stays and the later one is removed.
TEST(ModPlanChecks, PatchCollisionsNameTheFirstDifferingByte)
{
    struct Row {
        const char* name;
        std::vector<ModPlanPatch> patches;
        size_t kept;
        std::string error;  // empty: none
    };
    // Ranges in messages exclude their end. Under "other replacement", byte 0x1f0 gets 3 from
    // both, but 0x1f1 gets 4 and 5, hence 0x1f1-0x1f2. In the guard row the writes at 0x100 and
    // 0x103 do not meet, yet the entries expect 3 and 7 at 0x102 and cannot both be right. The
    // malformed row holds unequal lengths, an empty field, fields out of order, a field past its
    // guard and an empty guard.
    const Row rows[] = {
        {"identical", {whole(0x1f0, {1, 2}, {3, 4}, "a"), whole(0x1f0, {1, 2}, {3, 4}, "b")}, 1, ""},
        {"other replacement", {whole(0x1f0, {1, 2}, {3, 4}, "a"), whole(0x1f0, {1, 2}, {3, 5}, "b")}, 1,
         "b/f collides at main_exe:0x1f1-0x1f2 with a/f"},
        {"guards disagree apart from the writes",
         {sparse(0x100, {1, 2, 3, 4}, {{0, {9}}}, "a"), sparse(0x102, {7, 4}, {{1, {8}}}, "b")}, 1,
         "b/f has an incompatible guard at main_exe:0x102-0x103 with a/f"},
        {"disjoint fields in one guard",
         {sparse(0x100, {1, 2, 3, 4}, {{0, {9}}}, "a"), sparse(0x100, {1, 2, 3, 4}, {{2, {8}}}, "b")}, 2, ""},
        {"field agrees with a whole write",
         {whole(0x100, {1, 2, 3}, {4, 5, 6}, "a"), sparse(0x100, {1, 2, 3}, {{1, {5}}}, "b")}, 2, ""},
        {"field disagrees", {whole(0x100, {1, 2, 3}, {4, 5, 6}, "a"), sparse(0x100, {1, 2, 3}, {{1, {7, 6}}}, "b")}, 1,
         "b/f collides at main_exe:0x101-0x102 with a/f"},
        {"other targets never meet",
         {whole(0x930, {1}, {2}, "a", MOD_TARGET_DISC_RAW), whole(0x930, {1}, {3}, "b", MOD_TARGET_DISC_USER)}, 2, ""},
        {"disc location", {whole(0x930, {1}, {2}, "a", MOD_TARGET_DISC_RAW), whole(0x930, {1}, {3}, "b", MOD_TARGET_DISC_RAW)},
         1, "b/f collides at disc_raw:0x930-0x931 with a/f"},
        {"malformed", {whole(0, {1, 2}, {3}, "a"), sparse(0, {1}, {{0, {}}}, "b"), sparse(0, {1, 2}, {{1, {5}}, {0, {6}}}, "c"),
                       sparse(0, {1}, {{0, {5, 5}}}, "d"), whole(0, {}, {}, "e")},
         0, "a/f: resolver emitted invalid write"},
    };
    for (const Row& row : rows) {
        ModPlan plan;
        plan.patches = row.patches;
        mod_plan_cross_check(plan);
        EXPECT_EQ(plan.patches.size(), row.kept) << row.name;
        if (row.error.empty()) {
            EXPECT_TRUE(plan.errors.empty()) << row.name << ": " << (plan.errors.empty() ? "" : plan.errors[0]);
        } else {
            ASSERT_FALSE(plan.errors.empty()) << row.name;
            EXPECT_EQ(plan.errors[0], row.error) << row.name;
        }
    }
    // Every malformed entry is reported; a collision is recorded as an issue too.
    ModPlan plan;
    // Rows 8 and 1 are picked by position ("malformed" and "other replacement"), so adding or
    // moving rows means changing these indexes.
    plan.patches = rows[8].patches;
    mod_plan_cross_check(plan);
    EXPECT_EQ(plan.errors.size(), 5u);
    plan = ModPlan{};
    plan.patches = rows[1].patches;
    mod_plan_cross_check(plan);
    ASSERT_EQ(plan.issues.size(), 1u);
    EXPECT_EQ(plan.issues[0].key, "main_exe:0x1f1-0x1f2");
    EXPECT_EQ(plan.issues[0].package, "b");
    // The issue names the later, dropped entry as package and the earlier, kept one as
    // required_package.
    EXPECT_EQ(plan.issues[0].required_package, "a");
    EXPECT_EQ(plan.patches[0].package, "a");  // the earlier entry stays
}

// Checks the remaining kinds in one plan: plugins clash by id, overlays byte by byte against
// patches and kept overlays, and derived discs by their number.
TEST(ModPlanChecks, PluginsOverlaysAndDerivedDiscs)
{
    ModPlan plan;
    // The second entry repeats the first and is merged silently. The third has the same id under
    // another feature, so it collides and is dropped; with psx.bezel, two are left.
    plan.plugins = {ModPlanPlugin{"psx.pgxp", "a", "one"}, ModPlanPlugin{"psx.pgxp", "a", "one"},
                    ModPlanPlugin{"psx.pgxp", "a", "two"}, ModPlanPlugin{"psx.bezel", "b", "x"}};
    // On the raw disc, A, B and C land at 0x10 to 0x12. The other patch uses the same number in
    // the user-data target, where it touches none of them.
    plan.patches = {whole(0x10, {0, 0, 0}, {'A', 'B', 'C'}, "p", MOD_TARGET_DISC_RAW),
                    whole(0x10, {0}, {'Z'}, "q", MOD_TARGET_DISC_USER)};
    // Overlapping is allowed as long as the bytes agree. The first overlay puts B and C on the
    // patch's own B and C, then x, y, z at 0x13 to 0x15. The fourth repeats y and z and adds W at
    // 0x16, which is where the fifth wants Q and fails.
    plan.overlays = {overlay_entry(0x11, "BCxyz", "o1"),           // repeats the patch's bytes: kept
                     overlay_entry(0x0F, "?AQ", "o2"),             // differs at 0x11
                     overlay_entry(0x11, "BCxyz", "o3"),           // identical to o1: merged
                     overlay_entry(0x14, "yzW", "o4"),             // overlaps o1 and agrees: kept
                     overlay_entry(0x15, "zQ", "o5"),              // agrees with o1, not with o4 at 0x16
                     overlay_entry(0x10, "Q", "o6", MOD_TARGET_DISC_USER)};  // other target than the raw patch
    plan.derived_discs.resize(2);
    plan.derived_discs[0].package = "d1";
    plan.derived_discs[1].package = "d2";
    mod_plan_cross_check(plan);
    ASSERT_EQ(plan.plugins.size(), 2u);
    std::vector<std::string> packages;
    for (const ModPlanOverlay& o : plan.overlays) packages.push_back(o.package);
    EXPECT_EQ(packages, (std::vector<std::string>{"o1", "o4"}));
    const std::vector<std::string> expected = {
        "more than one derived-disc provider is active: d1, d2",
        "a/two collides at plugin:psx.pgxp with a/one",
        "o2/f collides at disc_raw:0x11-0x12 with p/f",
        "o5/f collides at disc_raw:0x16-0x17 with o4/f",
        "o6/f collides at disc_user:0x10-0x11 with q/f",
    };
    EXPECT_EQ(plan.errors, expected);
    // Five errors but four issues: the derived-disc message has no issue of its own, so the plugin
    // collision comes first.
    ASSERT_EQ(plan.issues.size(), 4u);
    EXPECT_EQ(plan.issues[0].key, "plugin:psx.pgxp");
    EXPECT_EQ(plan.derived_discs.size(), 2u);  // reported, not shortened
    EXPECT_EQ(mod_collision_location(MOD_TARGET_MAIN_EXE, 0), "main_exe:0x0-0x1");
}

// ---- Plan text and fingerprint ----

TEST(ModFingerprint, PlanTextNamesEveryInput)
{
    ModPackageManager m;
    ModPackage p = package("pkg", "2.1.0");
    add_feature(p, "hud", true);
    add_integer_option(p, "hud", "scale", 1, 4, "1");
    put(m, p);
    m.selections["pkg"].features["hud"].values["scale"] = "2";
    ModPlan plan = resolve(m);
    ASSERT_TRUE(plan.valid);
    // The text shows the value in effect, the selected 2 and not the default 1. The fingerprint is
    // the hash of exactly this text, so any change of wording or order here changes every
    // fingerprint.
    const std::string text = "source_disc=" + k_disc + "\npkg@2.1.0\nfeature:hud=enabled\nfeature:hud:scale=2\n";
    EXPECT_EQ(mod_plan_text(plan, k_disc), text);
    EXPECT_EQ(plan.fingerprint, sha_of(text));
    EXPECT_EQ(plan.selections.count("pkg"), 1u);

    // Filled by hand, one or two entries of each kind, to pin the line formats without going
    // through a resolve.
    ModPlan entries;
    entries.patches = {whole(0x1f0, {0xAB}, {0xCD}, "p"), sparse(0x20, {1, 2, 3}, {{0, {9}}, {2, {8}}}, "p")};
    entries.overlays = {overlay_entry(0x930, "x", "o"), overlay_entry(0x10, "y", "o", MOD_TARGET_DISC_USER)};
    // Fills the slot that is empty in the first overlay's line: s::o:f there, s:e:o:f here.
    entries.overlays[1].expected_sha256 = "e";
    entries.derived_discs.push_back(ModPlanDerivedDisc{"vcdiff", "/p", "ps", 42, "os", "dd"});
    entries.plugins.push_back(ModPlanPlugin{"psx.pgxp", "p", "f"});
    entries.resources.push_back(ModPlanResource{"p", "f", "art", "/art.png", "file", "", nullptr});
    entries.resources.push_back(ModPlanResource{"p", "f", "disc", "/d.bin", "psx-disc", "h",
                                                std::make_shared<const std::vector<uint8_t>>(3)});
    // The source line is written even for an empty disc hash. Addresses are in hex without 0x,
    // sizes in decimal. The derived disc and the resource with loaded content are described by
    // size and hash, and their paths /p and /d.bin do not appear; the resource without content is
    // described by its path.
    EXPECT_EQ(mod_plan_text(entries, ""),
              "source_disc=\n"
              "main_exe@1f0:ab>cd:p:f\n"
              "sparse_main_exe@20:guard=010203:owned=0=09,2=08,:p:f\n"
              "disc_raw_overlay@930:s::o:f\n"
              "disc_user_overlay@10:s:e:o:f\n"
              "derived_disc:vcdiff:ps:42:os:dd\n"
              "plugin:psx.pgxp:p:f\n"
              "resource:p:f:art=/art.png\n"
              "resource:p:f:disc=psx-disc:3:h\n");
}

// Equal inputs must give equal fingerprints, and a change to any one listed input must give
// another.
TEST(ModFingerprint, StableAndSensitiveToEachInput)
{
    MediaCase c;
    // Fills a given manager with the same package each time. The overlay file is rewritten with
    // the same bytes in the shared folder, so neither content nor path adds a difference.
    auto build = [&](ModPackageManager& m) {
        ModPackage p = on_package("p");
        add_feature(p, "off", false);
        add_integer_option(p, "off", "n", 0, 9, "1");
        add_patch(p, "main", 0x100, {1, 2}, {3, 4});
        add_plugin(p, "main", "psx.pgxp");
        c.overlay(p, "main", "o.bin", "payload", 0x930);
        put(m, p);
    };
    ModPackageManager base{fs::path(c.dir.path)};
    build(base);
    const std::string reference = resolve(base).fingerprint;
    ASSERT_EQ(reference.size(), 64u);
    ModPackageManager again{fs::path(c.dir.path)};
    build(again);
    EXPECT_EQ(resolve(again).fingerprint, reference);

    // Each entry alters one thing after build(). The option of the switched-off feature is
    // included on purpose: it has no effect on the patches, yet it counts. The version change
    // erases and re-adds the package because the catalog is keyed by version as well as id.
    const std::vector<std::pair<const char*, std::function<void(ModPackageManager&)>>> changes = {
        {"version", [](ModPackageManager& m) {
             ModPackage p = m.catalog["p"]["1.0.0"];
             p.version = "1.0.1";
             m.catalog.erase("p");
             put(m, p);
         }},
        {"off feature's option", [](ModPackageManager& m) { m.selections["p"].features["off"].values["n"] = "2"; }},
        {"feature state", [](ModPackageManager& m) {
             m.selections["p"].features["off"].enabled = true;
             m.selections["p"].features["off"].is_explicit = true;
         }},
        {"patch bytes", [](ModPackageManager& m) { m.catalog["p"]["1.0.0"].patches[0].replace = {3, 5}; }},
        {"patch address", [](ModPackageManager& m) { m.catalog["p"]["1.0.0"].patches[0].offset = 0x101; }},
        {"plugin", [](ModPackageManager& m) { m.catalog["p"]["1.0.0"].plugins[0].id = "psx.bezel"; }},
        {"overlay offset", [](ModPackageManager& m) { m.catalog["p"]["1.0.0"].overlays[0].offset = 0x931; }},
        {"overlay guard", [](ModPackageManager& m) { m.catalog["p"]["1.0.0"].overlays[0].expected_sha256 = "x"; }},
        {"second package", [](ModPackageManager& m) { put(m, on_package("q")); }},
    };
    for (const auto& change : changes) {
        // A new manager for each change keeps the changes from adding up.
        ModPackageManager m{fs::path(c.dir.path)};
        build(m);
        change.second(m);
        const ModPlan plan = resolve(m);
        // An invalid plan has an empty fingerprint, which would differ from the reference without
        // proving anything, so validity is asserted first.
        ASSERT_TRUE(plan.valid) << change.first;
        EXPECT_NE(plan.fingerprint, reference) << change.first;
    }
    // The packages are untouched here; the source disc hash alone must change the result.
    EXPECT_NE(resolve(base, std::string(64, '0')).fingerprint, reference);
}
