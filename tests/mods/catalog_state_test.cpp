// The package catalog (folder trees in temporary folders: scan, shadows, migration, developer
// stripping, version lookup) and state.toml (reader refusals, the writer's exact text, round
// trips and the atomic publish).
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

// These tests lay out files in a temporary folder, point a ModPackageManager at it and compare
// what it holds afterwards. For the catalog, manifests are written under bundled, installed or the
// older packages folder, and load() fills manager.catalog and manager.catalog_problems. For the
// state, StateFile turns a text into selections and sources through read_state, or turns them into
// a text through write_state. Files must be in place before the load or read, since the manager
// learns of later changes only at the next one. Some tests skip the files and build packages in
// memory.
struct CatalogTree {
    TempFolder dir{"korv_mods_"};
    // Built from dir.path, so dir must stay declared above it: members are initialised in the
    // order of their declaration.
    ModPackageManager manager{fs::path(dir.path)};

    // The folder is given apart from id and version, so a test can make the path and the manifest
    // disagree.
    void manifest(const std::string& where, const std::string& id, const std::string& version,
                  const std::string& more = "")
    {
        dir.write(where + "/manifest.toml", manifest_text(id, version, more));
    }
    // True means the scan ran through, not that each manifest was accepted; refused ones are found
    // in catalog_problems.
    bool load()
    {
        std::string error;
        const bool ok = manager.load_catalog(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
};

}  // namespace

TEST(ModCatalog, EmptyMissingFoldersGiveAnEmptyCatalog)
{
    // Neither root folder is created here: a missing root counts as an empty one, and both root
    // paths can be asked for all the same.
    CatalogTree t;
    EXPECT_TRUE(t.load());
    EXPECT_TRUE(t.manager.catalog.empty());
    EXPECT_TRUE(t.manager.catalog_problems.empty());
    EXPECT_EQ(mod_installed_root(t.manager), fs::path(t.dir.path) / "installed");
    EXPECT_EQ(mod_bundled_root(t.manager), fs::path(t.dir.path) / "bundled");
}

TEST(ModCatalog, InstalledCopiesShadowBundledOnes)
{
    CatalogTree t;
    t.manifest("bundled/a/1.0.0", "a", "1.0.0");
    t.manifest("installed/a/1.0.0", "a", "1.0.0");
    t.manifest("bundled/b/1.0.0", "b", "1.0.0");
    t.manifest("installed/b/2.0.0", "b", "2.0.0");
    t.manifest("installed/c/1.0.0", "c", "1.0.0");
    fs::create_directories(t.dir.file("installed/c/2.0.0"));  // no manifest: nothing, no problem
    ASSERT_TRUE(t.load());
    EXPECT_TRUE(t.manager.catalog_problems.empty());
    // The sizes are asserted first because operator[] adds an empty entry for a missing key, which
    // would make a lost package look like a default one.
    ASSERT_EQ(t.manager.catalog["a"].size(), 1u);
    const ModPackage& a = t.manager.catalog["a"]["1.0.0"];
    EXPECT_EQ(a.origin, 1);
    EXPECT_TRUE(a.shadows_bundled);
    EXPECT_EQ(a.folder, fs::path(t.dir.file("installed/a/1.0.0")));
    ASSERT_EQ(t.manager.catalog["b"].size(), 2u);
    EXPECT_EQ(t.manager.catalog["b"]["1.0.0"].origin, 0);
    EXPECT_FALSE(t.manager.catalog["b"]["1.0.0"].shadows_bundled);
    EXPECT_TRUE(t.manager.catalog["b"]["2.0.0"].shadows_bundled);
    EXPECT_FALSE(t.manager.catalog["c"]["1.0.0"].shadows_bundled);
    EXPECT_EQ(t.manager.catalog["c"].size(), 1u);
}

// One bad package costs only itself. For a the folder says 1.0 and the manifest 1.0.0; for b the
// folder and the id differ; c has an unknown format. The load still succeeds, d is kept, and the
// problems come in folder order.
TEST(ModCatalog, RejectedManifestsBecomeProblemLines)
{
    CatalogTree t;
    t.manifest("installed/a/1.0", "a", "1.0.0");
    t.manifest("installed/b/1.0.0", "x", "1.0.0");
    t.dir.write("installed/c/1.0.0/manifest.toml", "format_version = 77\n");
    t.manifest("installed/d/1.0.0", "d", "1.0.0");
    ASSERT_TRUE(t.load());
    ASSERT_EQ(t.manager.catalog_problems.size(), 3u);
    EXPECT_EQ(t.manager.catalog_problems[0],
              t.dir.file("installed/a/1.0/manifest.toml") + ": package path does not match manifest id/version");
    EXPECT_EQ(t.manager.catalog_problems[1],
              t.dir.file("installed/b/1.0.0/manifest.toml") + ": package path does not match manifest id/version");
    // For the unknown format only the path in front is fixed, not the wording after it.
    EXPECT_EQ(t.manager.catalog_problems[2].rfind(t.dir.file("installed/c/1.0.0/manifest.toml") + ": ", 0), 0u);
    EXPECT_EQ(t.manager.catalog.size(), 1u);
    // count is used rather than operator[], which would create the entry it is asked about.
    EXPECT_EQ(t.manager.catalog.count("d"), 1u);
    // A reload starts the problem list afresh.
    fs::remove_all(t.dir.file("installed/a"));
    ASSERT_TRUE(t.load());
    // Two, for b and c: if the list were not emptied, the three old lines would still be in it.
    EXPECT_EQ(t.manager.catalog_problems.size(), 2u);
}

// A manifest nested 100,000 levels deep is one problem line of the scan, not the end of the
// program; the packages beside it still load.
TEST(ModCatalog, DeeplyNestedManifestIsAProblemLine)
{
    CatalogTree t;
    // The brackets balance, so depth is the only thing wrong with this array.
    t.dir.write("installed/deep/1.0.0/manifest.toml", "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n");
    t.manifest("installed/d/1.0.0", "d", "1.0.0");
    ASSERT_TRUE(t.load());
    ASSERT_EQ(t.manager.catalog_problems.size(), 1u);
    EXPECT_NE(t.manager.catalog_problems[0].find("deeper than 100 levels"), std::string::npos)
        << t.manager.catalog_problems[0];
    EXPECT_EQ(t.manager.catalog.count("d"), 1u);
}

// The catalog is keyed by text, where "1.10.0" comes before "1.9.0" because '1' is less than '9'.
// Taking the last key would therefore give 1.9.0, so find_package has to compare the parts as
// numbers, 10 over 9. A selection that names a version gets exactly that one or null, with no
// fallback to another.
TEST(ModCatalog, FindPackageTakesTheGreatestVersionOrTheSelectedOne)
{
    CatalogTree t;
    t.manifest("installed/a/1.9.0", "a", "1.9.0");
    t.manifest("installed/a/1.10.0", "a", "1.10.0");
    ASSERT_TRUE(t.load());
    EXPECT_EQ(t.manager.catalog["a"].begin()->first, "1.10.0");  // byte order, not version order
    // A fresh selection names no version, which asks for the greatest.
    ModSelection s;
    ASSERT_NE(t.manager.find_package("a", s), nullptr);
    EXPECT_EQ(t.manager.find_package("a", s)->version, "1.10.0");
    s.version = "1.9.0";
    EXPECT_EQ(t.manager.find_package("a", s)->version, "1.9.0");
    s.version = "2.0.0";
    EXPECT_EQ(t.manager.find_package("a", s), nullptr);
    EXPECT_EQ(t.manager.find_package("b", ModSelection{}), nullptr);
}

// Versions under packages move to installed, unless bundled already has the same id and version;
// then the old copy is deleted, as with a. Afterwards packages itself is gone, even though a loose
// file lay in it.
TEST(ModCatalog, MigrationMovesTheOldLayoutIntoInstalled)
{
    CatalogTree t;
    t.manifest("bundled/a/1.0.0", "a", "1.0.0");
    t.manifest("packages/a/1.0.0", "a", "1.0.0");
    t.manifest("packages/b/1.0.0", "b", "1.0.0");
    // A file below the version folder shows that the whole tree moves and not just the manifest.
    t.dir.write("packages/b/1.0.0/media/x.bin", "x");
    t.dir.write("packages/stray.txt", "not a folder");
    ASSERT_TRUE(t.load());
    EXPECT_TRUE(t.manager.catalog_problems.empty());
    EXPECT_FALSE(t.dir.exists("packages"));
    EXPECT_FALSE(t.dir.exists("installed/a"));  // the shipped copy wins; the old one is gone
    EXPECT_EQ(t.dir.read("installed/b/1.0.0/media/x.bin"), "x");
    EXPECT_EQ(t.manager.catalog["a"]["1.0.0"].origin, 0);
    EXPECT_EQ(t.manager.catalog["b"]["1.0.0"].origin, 1);
}

// A plain file named installed breaks two steps at once: the migration cannot create its target,
// which is only a problem line, and the later scan cannot list the folder, which fails the load.
TEST(ModCatalog, FailedMigrationIsReportedAndAFailedScanStopsTheLoad)
{
    CatalogTree t;
    t.manifest("packages/b/1.0.0", "b", "1.0.0");
    t.manifest("bundled/a/1.0.0", "a", "1.0.0");
    t.dir.write("installed", "a file where the folder should be");
    std::string error;
    EXPECT_FALSE(t.manager.load_catalog(&error));
    EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    ASSERT_EQ(t.manager.catalog_problems.size(), 1u);
    EXPECT_EQ(t.manager.catalog_problems[0], t.dir.file("packages") + ": could not migrate 1 package version(s) to " +
                                                 t.dir.file("installed") + "; the old catalog was left in place");
    // The old copy must survive a failed move, as it is the only one; a later load can then try
    // again.
    EXPECT_TRUE(t.dir.exists("packages/b/1.0.0/manifest.toml"));
    EXPECT_EQ(t.manager.catalog.count("a"), 1u);  // stored before the failing scan

    // A shipped root that cannot be listed stops before the installed root is scanned.
    CatalogTree u;
    u.dir.write("bundled", "a file");
    u.manifest("installed/a/1.0.0", "a", "1.0.0");
    EXPECT_FALSE(u.manager.load_catalog(&error));
    EXPECT_TRUE(u.manager.catalog.empty());
}

// Two cases: a package with one developer feature loses that feature only, and a package that is
// developer as a whole stays out of the catalog.
TEST(ModCatalog, DeveloperFeaturesAreStrippedWhenNotWanted)
{
    CatalogTree t;
    t.manager.include_developer_features = false;
    t.dir.write("installed/dev/1.0.0/manifest.toml",
                manifest_text("dev", "1.0.0") + "channel = \"developer\"\n");
    ModPackage mixed = package("mixed");
    add_feature(mixed, "keep");
    add_feature(mixed, "tool").channel = MOD_CHANNEL_DEVELOPER;
    add_bool_option(mixed, "keep", "k");
    add_bool_option(mixed, "tool", "t");
    // Options, patches and plug-ins name the feature they belong to and must go with it. The
    // offsets tell the two patches apart: 0x100 belongs to the removed feature, 0x200 to the kept
    // one.
    add_patch(mixed, "tool", 0x100, {1}, {2});
    add_patch(mixed, "keep", 0x200, {1}, {2});
    add_plugin(mixed, "tool", "psx.pgxp");
    ASSERT_TRUE(ModPackageManager::strip_developer_features(mixed));
    ASSERT_EQ(mixed.features.size(), 1u);
    EXPECT_EQ(mixed.options.size(), 1u);
    EXPECT_EQ(mixed.options[0].id, "k");
    ASSERT_EQ(mixed.patches.size(), 1u);
    EXPECT_EQ(mixed.patches[0].offset, 0x200);
    EXPECT_TRUE(mixed.plugins.empty());
    ASSERT_TRUE(t.load());
    EXPECT_TRUE(t.manager.catalog.empty());
    // Leaving out a developer package is a choice, not an error, so it adds no problem line.
    EXPECT_TRUE(t.manager.catalog_problems.empty());
}

TEST(ModCatalog, ResetReplacesTheRootAndEmptiesTheState)
{
    ModPackageManager m("first");
    EXPECT_TRUE(m.include_developer_features);
    put(m, package("a"));
    m.selections["a"].enabled = true;
    m.sources["disc"] = "/x";
    m.catalog_problems.push_back("kept");
    m.reset("second");
    EXPECT_EQ(m.root, fs::path("second"));
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());
    // The problem list outlives a reset; it is the next catalog load that starts it afresh.
    EXPECT_EQ(m.catalog_problems.size(), 1u);
}

// ---- state.toml ----

namespace {

// The manager's root is the temporary folder itself, so state.toml lies directly in it. One object
// can read several texts in turn, since each read replaces what the last one stored.
struct StateFile {
    TempFolder dir{"korv_state_"};
    ModPackageManager manager{fs::path(dir.path)};

    std::string read_error(const std::string& text)
    {
        dir.write("state.toml", text);
        std::string error;
        EXPECT_FALSE(manager.read_state(&error)) << text;
        return error;
    }
    void read_ok(const std::string& text)
    {
        dir.write("state.toml", text);
        std::string error;
        EXPECT_TRUE(manager.read_state(&error)) << error;
    }
    // Gives back the bytes on disk, so tests compare the file itself and not the manager's idea of
    // it.
    std::string written()
    {
        std::string error;
        EXPECT_TRUE(manager.write_state(&error)) << error;
        return dir.read("state.toml");
    }
};

}  // namespace

// A missing file is a success that means "nothing selected". What was in memory before the read is
// dropped, not kept.
TEST(ModState, MissingFileSelectsNothing)
{
    StateFile s;
    s.manager.selections["x"].enabled = true;
    s.manager.sources["y"] = "/y";
    std::string error;
    EXPECT_TRUE(s.manager.read_state(&error));
    EXPECT_TRUE(s.manager.selections.empty());
    EXPECT_TRUE(s.manager.sources.empty());
}

// Types count as well as values: format_version "2" as a string is refused, and so is 1.5 as an
// option value, since only strings, integers and booleans are taken. The dotted key x.y makes x a
// table, hence the same refusal. A [[feature]] must have package_id, id and a boolean enabled; a
// [[package]] must have its id.
TEST(ModState, ReaderRefusalsNameTheFile)
{
    struct Row {
        const char* text;
        const char* message;  // null: a message of the TOML library
    };
    const Row rows[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = \"2\"\n", "unsupported state format_version"},
        {"format_version = 2\n[sources]\nBad = \"/x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[sources]\ndisc = 5\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n", "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx.y = \"1\"\n", "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \".f\"\nenabled = true\n", "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = [1]\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\n\"R\" = \"/x\"\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = 1\n",
         "state feature resource paths must be strings"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", nullptr},
        {"format_version = 2\n[[feature]]\nid = \"f\"\nenabled = true\n", nullptr},
        {"format_version = 2\n[[package]]\nenabled = true\n", nullptr},
        {"[oops\n", nullptr},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = \"yes\"\n", nullptr},
    };
    for (const Row& row : rows) {
        StateFile s;
        const std::string error = s.read_error(row.text);
        const std::string prefix = s.dir.file("state.toml") + ": ";
        // Must stop the test, because the substr below throws when the message is shorter than the
        // prefix.
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << row.text << " -> " << error;
        if (row.message) {
            EXPECT_EQ(error.substr(prefix.size()), row.message) << row.text;
        } else {
            EXPECT_GT(error.size(), prefix.size()) << row.text;
        }
    }
}

// [[package]] entries are read leniently where [[feature]] entries are not: a wrong type for
// version or enabled falls back to the default instead of refusing the file. Option values are
// stored as text whatever their TOML type, so 7 becomes "7" and true becomes "true".
TEST(ModState, ReaderDefaultsAndConversions)
{
    StateFile s;
    s.read_ok("format_version = 1\n[[package]]\nid = \"a\"\nversion = 7\nenabled = \"yes\"\n"
              "[package.values]\nn = 7\nb = true\nt = \"text\"\n"
              "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
              "[unknown]\nx = 1\n");
    ASSERT_EQ(s.manager.selections.count("a"), 1u);
    const ModSelection& a = s.manager.selections["a"];
    EXPECT_FALSE(a.enabled);  // another type counts as false
    // The file has the integer 7 here; a version that is not a string counts as none.
    EXPECT_EQ(a.version, "");
    EXPECT_EQ(a.values.at("n"), "7");
    EXPECT_EQ(a.values.at("b"), "true");
    EXPECT_EQ(a.values.at("t"), "text");
    EXPECT_TRUE(a.features.empty());  // version 1 files carry no [[feature]]

    s.read_ok("format_version = 2\n[[package]]\nid = \"a\"\nenabled = true\n[[package]]\nid = \"a\"\n"
              "[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = false\n[feature.values]\nx = 3\n"
              "[feature.resources]\nr = \"/p\"\n");
    EXPECT_FALSE(s.manager.selections["a"].enabled);  // the second [[package]] replaced the first
    // b has no [[package]] entry; its [[feature]] alone creates the selection, disabled and
    // without a version.
    const ModSelection& b = s.manager.selections["b"];
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.version, "");
    const ModFeatureSelection& f = b.features.at("f");
    EXPECT_FALSE(f.enabled);
    // Being listed in the file makes a choice explicit, also when the choice is off.
    EXPECT_TRUE(f.is_explicit);
    EXPECT_EQ(f.values.at("x"), "3");
    EXPECT_EQ(f.resources.at("r"), "/p");
}

TEST(ModState, EmptySelectionsWriteOneLine)
{
    StateFile s;
    // Sections without content get no header, so an empty state is just the format line.
    EXPECT_EQ(s.written(), "format_version = 2\n");
    EXPECT_TRUE(no_publish_temporaries(s.dir.path));
}

// The selections are filled in the order old, feat, gone but written sorted by id, after the
// sources and with the features last. The same state thus gives the same bytes, which lets the
// whole file be compared.
TEST(ModState, WriterMatchesTheGoldenTextAndReadsBack)
{
    StateFile s;
    ModPackage old = legacy_package("old");
    ModPackage feat = package("feat");
    add_feature(feat, "hud", true);
    add_feature(feat, "view", false);
    put(s.manager, old);
    put(s.manager, feat);
    s.manager.sources["disc-image"] = "/media/my \"disc\"\\one.bin";
    s.manager.selections["old"].enabled = true;
    s.manager.selections["old"].values["speed"] = "2";
    // The dot forces quotes around this key; written bare it would become a table, which the
    // reader refuses as not scalar.
    s.manager.selections["old"].values["name.x"] = "line\nbreak\r";
    s.manager.selections["feat"].version = "1.0.0";
    ModFeatureSelection& hud = s.manager.selections["feat"].features["hud"];
    hud.enabled = false;  // not explicit: the default (on) is written
    hud.values["scale"] = "3";
    ModFeatureSelection& view = s.manager.selections["feat"].features["view"];
    // The counterpart of hud: the default is off, but the explicit choice is on, so the choice is
    // written.
    view.enabled = true;
    view.is_explicit = true;
    view.resources["art"] = "/art.png";
    s.manager.selections["gone"].enabled = true;  // not in the catalog
    s.manager.selections["gone"].version = "2.0.0";
    s.manager.selections["gone"].values["v"] = "1";
    s.manager.selections["gone"].features["f"].enabled = true;  // no package: stored value
    const std::string golden =
        "format_version = 2\n"
        "\n[sources]\n"
        "\"disc-image\" = \"/media/my \\\"disc\\\"\\\\one.bin\"\n"
        "\n[[package]]\nid = \"feat\"\nversion = \"1.0.0\"\n"
        "\n[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\nenabled = true\n[package.values]\nv = \"1\"\n"
        "\n[[package]]\nid = \"old\"\nenabled = true\n[package.values]\n\"name.x\" = \"line\\nbreak\\r\"\nspeed = \"2\"\n"
        "\n[[feature]]\npackage_id = \"feat\"\nid = \"hud\"\nenabled = true\n[feature.values]\nscale = \"3\"\n"
        "\n[[feature]]\npackage_id = \"feat\"\nid = \"view\"\nenabled = true\n[feature.resources]\nart = \"/art.png\"\n"
        "\n[[feature]]\npackage_id = \"gone\"\nid = \"f\"\nenabled = true\n";
    EXPECT_EQ(s.written(), golden);
    EXPECT_TRUE(no_publish_temporaries(s.dir.path));

    // Copied before reading, because read_state replaces the selections this is compared with.
    const ModSelections before = s.manager.selections;
    std::string error;
    ASSERT_TRUE(s.manager.read_state(&error)) << error;
    EXPECT_EQ(s.manager.sources.at("disc-image"), fs::path("/media/my \"disc\"\\one.bin"));
    EXPECT_TRUE(s.manager.selections["old"].enabled);
    EXPECT_EQ(s.manager.selections["old"].values, before.at("old").values);
    // A package this run could not read keeps its whole selection for a run that can.
    EXPECT_TRUE(s.manager.selections["gone"].enabled);
    EXPECT_EQ(s.manager.selections["gone"].values, before.at("gone").values);
    EXPECT_EQ(s.manager.selections["gone"].version, "2.0.0");
    const ModFeatureSelection& hud_back = s.manager.selections["feat"].features.at("hud");
    EXPECT_TRUE(hud_back.enabled);
    // hud went out as a default and comes back as an explicit choice: once saved, it no longer
    // follows the package's default.
    EXPECT_TRUE(hud_back.is_explicit);
    EXPECT_EQ(hud_back.values.at("scale"), "3");
    EXPECT_EQ(s.manager.selections["feat"].features.at("view").resources.at("art"), "/art.png");
    // A second write of what was read gives the same text.
    EXPECT_EQ(s.written(), golden);
}

TEST(ModState, WriterFailuresKeepThePreviousFile)
{
    TempFolder dir("korv_state_");
    dir.write("file", "x");
    // The root would lie below a regular file, so creating the folder fails before anything is
    // written.
    ModPackageManager blocked(fs::path(dir.file("file")) / "mods");
    std::string error;
    EXPECT_FALSE(blocked.write_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;

    // A folder where state.toml belongs: the rename cannot replace it.
    ModPackageManager m{fs::path(dir.file("mods"))};
    // Writing this file makes state.toml a folder that is not empty.
    dir.write("mods/state.toml/keep", "k");
    EXPECT_FALSE(m.write_state(&error));
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_EQ(dir.read("mods/state.toml/keep"), "k");
    // By now the new text had been written under another name, and a failed rename must not leave
    // that file behind.
    EXPECT_TRUE(no_publish_temporaries(dir.file("mods")));
}

TEST(ModState, QuoteEscapesWhatTomlCannotHoldRaw)
{
    EXPECT_EQ(mod_toml_quote(""), "\"\"");
    EXPECT_EQ(mod_toml_quote("a\"b\\c\nd\re\tf\xC3\xA9"), "\"a\\\"b\\\\c\\nd\\re\tf\xC3\xA9\"");
    EXPECT_EQ(mod_toml_quote(std::string("\x01\x1F\x7F", 3)), "\"\\u0001\\u001F\\u007F\"");
    // A resource path holding control characters survives a write and a read.
    StateFile s;
    // The literal is split after \x01 because the b that follows is a hex digit and would be read
    // as part of the escape.
    const std::string odd = std::string("/media/a\x01" "b\x7F" "\x1B[0m.png");
    // No package p is in the catalog, so the path has to survive on the stored selection alone.
    s.manager.selections["p"].features["f"].resources["art"] = odd;
    s.manager.selections["p"].features["f"].is_explicit = true;
    s.written();
    std::string error;
    ASSERT_TRUE(s.manager.read_state(&error)) << error;
    EXPECT_EQ(s.manager.selections["p"].features["f"].resources.at("art"), odd);
}
