// Resource bindings and shared sources (folders in a temporary folder), and the media
// preparers run against preparers registered by the test.
#include "diag/diag_rings.h"
#include "mods/mod_constraints.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_registries.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KorvinaleV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// The returned reference points into p.resources, and a later call may reallocate that vector, so
// callers finish with one resource before adding the next.
ModResource& add_resource(ModPackage& p, const std::string& feature, const std::string& id,
                          const std::string& format = "file")
{
    ModResource r;
    r.feature = feature;
    r.id = id;
    // The label is what user-facing messages quote: id "source" gives "the source", which the
    // tests below expect in "select the source", and "media" gives "omitted the media".
    r.label = "the " + id;
    r.format = format;
    p.resources.push_back(r);
    return p.resources.back();
}

// Member order matters here: the manager's folder is built from dir, so dir has to be declared
// first. Each Workspace gets its own temporary tree, so no selection or catalog entry carries over
// between tests.
struct Workspace {
    TempFolder dir{"korv_res_"};
    ModPackageManager manager{fs::path(dir.file("game/mods"))};

    // A package stored under installed/ with its folder set.
    ModPackage& store(ModPackage p)
    {
        // The argument is a copy, so the caller's package never gets this folder. Tests change a
        // package before storing it, or use the returned reference, which is the catalog's own
        // entry.
        p.folder = dir.file("game/mods/installed/" + p.id + "/" + p.version);
        fs::create_directories(p.folder);
        put(manager, p);
        return manager.catalog[p.id][p.version];
    }
};

}  // namespace

// No selection exists for the first group of checks, so each answer comes from default_path joined
// to the package folder, or is an empty path when that default can't be used.
TEST(ModResources, BindingsFallBackToPackageDefaults)
{
    Workspace w;
    ModPackage p = package("art");
    add_feature(p, "bezel", true);
    add_resource(p, "bezel", "image").default_path = "media/bezel.png";
    add_resource(p, "bezel", "missing").default_path = "media/none.png";
    add_resource(p, "bezel", "kind").default_path = "media";
    // The default is the same existing folder as for "kind". Only the format differs, and it
    // decides whether the folder is accepted.
    add_resource(p, "bezel", "pack", "directory").default_path = "media";
    add_resource(p, "bezel", "escape").default_path = "link/secret.png";
    ModPackage& stored = w.store(p);
    w.dir.write("game/mods/installed/art/1.0.0/media/bezel.png", "png");
    w.dir.write("outside/secret.png", "secret");
    // The link lies inside the package while its target does not, so "link/secret.png" looks like
    // an inner path. The file behind it exists, so the empty result can't be put down to a missing
    // file.
    fs::create_directory_symlink(w.dir.file("outside"), stored.folder / "link");
    const fs::path folder = stored.folder;
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "image"), folder / "media/bezel.png");
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "missing"), fs::path());
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "kind"), fs::path());  // a folder for a file format
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "pack"), folder / "media");
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "escape"), fs::path());  // leaves the package
    EXPECT_EQ(w.manager.resource_path("none", "bezel", "image"), fs::path());

    // A stored binding wins, an empty one falls back, a stale one is returned as it is, and
    // a binding for an undeclared resource id is returned too.
    ModFeatureSelection& fs_entry = w.manager.selections["art"].features["bezel"];
    fs_entry.resources["image"] = "";
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "image"), folder / "media/bezel.png");
    fs_entry.resources["image"] = "/gone/file.png";
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "image"), fs::path("/gone/file.png"));
    fs_entry.resources["undeclared"] = "/x";
    EXPECT_EQ(mod_resource_binding(stored, w.manager.selections["art"], "bezel", "undeclared"), fs::path("/x"));
}

// The refused rows run first and each must give its exact message. The two accepted calls follow
// on the same manager, so a refusal must not get in the way of a later valid binding.
TEST(ModResources, SetFeatureResourceChecksTheKind)
{
    Workspace w;
    ModPackage p = package("art");
    add_feature(p, "bezel");
    add_resource(p, "bezel", "image");
    add_resource(p, "bezel", "pack", "directory");
    // "folder" is a second format name that is held to the same directory check as "directory".
    add_resource(p, "bezel", "tree", "folder");
    w.store(p);
    // This package really declares its resource, under the feature "legacy", yet the table expects
    // the same "unknown feature resource" answer as for an id that doesn't exist.
    ModPackage old = legacy_package("old");
    add_resource(old, "legacy", "image");
    w.store(old);
    const std::string file = w.dir.write("user/pic.png", "p");
    const std::string folder = w.dir.file("user");
    struct Row {
        const char* package;
        const char* resource;
        std::string path;
        const char* message;
    };
    // The "not a file" message covers two cases: a path that is a folder, and user/none.png, which
    // is named but never created.
    const Row rows[] = {
        {"art", "nope", file, "unknown feature resource"},
        {"none", "image", file, "unknown feature resource"},
        {"old", "image", file, "unknown feature resource"},
        {"art", "image", "", "resource path is empty"},
        {"art", "image", folder, "selected resource path is not a file"},
        {"art", "image", w.dir.file("user/none.png"), "selected resource path is not a file"},
        {"art", "pack", file, "selected resource path is not a directory"},
        {"art", "tree", file, "selected resource path is not a directory"},
    };
    for (const Row& row : rows) {
        std::string message;
        // The comparison goes through std::string because row.package is a char pointer, and == on
        // two pointers would compare addresses. The unknown package "none" is asked for "bezel" as
        // well.
        const char* feature = std::string(row.package) == "old" ? "legacy" : "bezel";
        EXPECT_FALSE(w.manager.set_feature_resource(row.package, feature, row.resource, row.path, &message));
        EXPECT_EQ(message, row.message) << row.resource << " " << row.path;
    }
    std::string message;
    ASSERT_TRUE(w.manager.set_feature_resource("art", "bezel", "image", file, &message)) << message;
    ASSERT_TRUE(w.manager.set_feature_resource("art", "bezel", "pack", folder, &message)) << message;
    const ModFeatureSelection& entry = w.manager.selections["art"].features["bezel"];
    EXPECT_EQ(entry.resources.at("image"), file);
    EXPECT_FALSE(entry.is_explicit);  // binding changes no state
    EXPECT_EQ(w.manager.resource_path("art", "bezel", "pack"), fs::path(folder));
}

// The two packages use different feature and resource ids. Only the shared_source key "stock-disc"
// ties them together, so a path set through one must be found through the other.
TEST(ModResources, SharedSourcesServeEveryPackage)
{
    Workspace w;
    ModPackage a = package("pkg.a");
    add_feature(a, "one");
    add_resource(a, "one", "disc").shared_source = "stock-disc";
    ModPackage b = package("pkg.b");
    add_feature(b, "two");
    add_resource(b, "two", "source").shared_source = "stock-disc";
    w.store(a);
    w.store(b);
    EXPECT_EQ(w.manager.resource_path("pkg.b", "two", "source"), fs::path());
    const std::string disc = w.dir.write("discs/game.bin", "d");
    std::string message;
    ASSERT_TRUE(w.manager.set_feature_resource("pkg.a", "one", "disc", disc, &message)) << message;
    EXPECT_EQ(w.manager.sources.at("stock-disc"), fs::path(disc));
    // The path belongs in sources alone, with no second copy in pkg.a's selection. The empty()
    // test comes first so that operator[] doesn't insert a selection just by looking.
    EXPECT_TRUE(w.manager.selections.empty() || w.manager.selections["pkg.a"].features["one"].resources.empty());
    EXPECT_EQ(w.manager.resource_path("pkg.b", "two", "source"), fs::path(disc));
    // A stale source binding is still returned.
    fs::remove(disc);
    EXPECT_EQ(w.manager.resource_path("pkg.b", "two", "source"), fs::path(disc));
    // Without a source binding, another selected package's own binding of the source serves.
    w.manager.sources.clear();
    // This is written straight into the selection because set_feature_resource would put a shared
    // resource's path in sources instead, and this case needs sources to stay empty.
    w.manager.selections["pkg.a"].features["one"].resources["disc"] = "/their/disc.bin";
    EXPECT_EQ(w.manager.resource_path("pkg.b", "two", "source"), fs::path("/their/disc.bin"));
}

// ---- Media preparers ----

namespace {

// The fields are copies, with the package reduced to its id, so a test can inspect them after the
// run without holding on to the request.
struct PreparerCall {
    std::string package;
    std::string feature;
    std::map<std::string, fs::path> inputs;
    fs::path game_folder;
};
// This list is shared by the whole test process, so a test that counts calls clears it first.
std::vector<PreparerCall> g_calls;

// A registered preparer that records each call and answers with the outputs given.
std::string register_preparer(const std::string& id, std::map<std::string, fs::path> outputs, bool ok = true,
                              bool throws = false)
{
    // The captures are by value because the registry keeps the callable after this function's
    // parameters are gone.
    auto call = [outputs, ok, throws](const MediaPreparationRequest& r, std::map<std::string, fs::path>& out,
                                      std::string& error) {
        // The call is recorded before any throw or refusal, so failed calls appear in g_calls too.
        g_calls.push_back(PreparerCall{r.package->id, r.feature, r.inputs, r.game_folder});
        if (throws) throw std::runtime_error("preparer blew up");
        out = outputs;
        if (!ok) error = "no source disc";
        return ok;
    };
    // Ids can't be registered twice, and nothing here removes one, so each use needs a fresh id.
    // The null third argument leaves the preparer without its second callable.
    EXPECT_TRUE(media_preparer_register(id, call, nullptr));
    return id;
}

// A package whose features "one" and "two" are on, with an input and a verified output each.
ModPackage prepared_package(const std::string& id, const std::string& preparer)
{
    ModPackage p = package(id);
    p.prepare = preparer;
    add_feature(p, "one", true);
    add_feature(p, "two", true);
    // The order of these additions matters, because tests reach the "media" output of "one" as
    // resources[2].
    ModResource& in = add_resource(p, "one", "source");
    in.input_only = true;
    in.required = true;
    ModResource& optional_in = add_resource(p, "one", "extra");
    optional_in.input_only = true;
    ModResource& out = add_resource(p, "one", "media");
    // A run needs a digest to be declared before it accepts the output. The tests return paths
    // they never write, so a run can succeed without the file matching this value.
    out.sha256 = std::string(64, 'a');
    out.required = true;
    // Feature "two" has no inputs and its output isn't required, so its preparer call gets an
    // empty input map.
    ModResource& out2 = add_resource(p, "two", "media");
    out2.sha256 = std::string(64, 'b');
    return p;
}

}  // namespace

TEST(ModMediaPreparers, BindsOutputsOfEverySwitchedOnFeature)
{
    Workspace w;
    g_calls.clear();
    const std::string id = register_preparer("test.bind", {{"media", "/imports/out.bin"}});
    ModPackage p = prepared_package("pkg.p", id);
    w.store(p);
    // Without this binding the run would stop at the required input of "one".
    w.manager.selections["pkg.p"].features["one"].resources["source"] = "/discs/mine.bin";
    // Its preparer is never registered, so visiting this package would fail the run. Success
    // therefore shows that a package with both features off is passed over.
    ModPackage off = prepared_package("pkg.off", "test.never-registered");
    off.features[0].default_enabled = false;
    off.features[1].default_enabled = false;
    w.store(off);
    ModPackage elsewhere = prepared_package("pkg.other-game", "test.never-registered");
    // The features stay on here and only the game differs from the "SLUS-00001" passed to the run.
    // A package left with its default target is run for that id, and for "G" in the later tests.
    elsewhere.targets[0].game_id = "SLUS-99999";
    w.store(elsewhere);
    // Other tests add launch timings in the same process, so only the growth of the total can be
    // checked. A null buffer of size 0 reads the total without copying entries.
    const uint64_t before = [] {
        uint64_t total = 0;
        launch_timings_copy(nullptr, 0, &total, nullptr);
        return total;
    }();
    std::string message;
    ASSERT_TRUE(w.manager.run_media_preparer("SLUS-00001", "/game.cue", "/imports", &message, false)) << message;
    ASSERT_EQ(g_calls.size(), 2u);  // once per switched-on feature, in manifest order
    EXPECT_EQ(g_calls[0].feature, "one");
    EXPECT_EQ(g_calls[1].feature, "two");
    EXPECT_EQ(g_calls[0].inputs.at("source"), fs::path("/discs/mine.bin"));
    EXPECT_EQ(g_calls[0].inputs.at("extra"), fs::path());  // an unbound optional input
    EXPECT_TRUE(g_calls[1].inputs.empty());
    // The manager was built on game/mods, and the preparer is handed the folder above it.
    EXPECT_EQ(g_calls[0].game_folder, fs::path(w.dir.file("game")));
    const ModSelection& s = w.manager.selections["pkg.p"];
    EXPECT_EQ(s.features.at("one").resources.at("media"), "/imports/out.bin");
    EXPECT_EQ(s.features.at("two").resources.at("media"), "/imports/out.bin");
    EXPECT_FALSE(s.features.at("two").is_explicit);
    // Each call is one committed launch phase of kind 5, labelled with package and feature.
    LaunchTimingEntry entries[2];
    uint64_t total = 0;
    // Room for two entries yields the two newest, oldest first, so entries[1] is the call for
    // "two".
    ASSERT_EQ(launch_timings_copy(entries, 2, &total, nullptr), 2);
    EXPECT_EQ(total, before + 2);
    EXPECT_EQ(entries[1].record.stage, 5u);
    EXPECT_EQ(entries[1].record.ok, 1u);
    EXPECT_STREQ(entries[1].record.package, "pkg.p");
    EXPECT_STREQ(entries[1].record.feature, "two");
}

TEST(ModMediaPreparers, FailuresLeaveEverySelectionUnbound)
{
    struct Row {
        const char* name;
        std::map<std::string, fs::path> outputs;
        bool ok;
        bool throws;
        bool bind_input;
        std::string message;
    };
    // Messages come in two shapes. A refusal, a missing input and an omitted output carry the
    // "pkg.z name: " prefix, while an exception and a bad output are reported bare. In the "input
    // missing" row the preparer itself would succeed, so the failure can only come from the
    // unbound input.
    const Row rows[] = {
        {"preparer error", {}, false, false, true, "pkg.z name: no source disc"},
        {"exception", {}, true, true, true, "preparer blew up"},
        {"input missing", {{"media", "/m"}}, true, false, false, "pkg.z name: select the source"},
        {"undeclared output", {{"media", "/m"}, {"other", "/o"}}, true, false, true,
         "preparer returned an undeclared or unverified output"},
        {"input returned", {{"media", "/m"}, {"source", "/s"}}, true, false, true,
         "preparer returned an undeclared or unverified output"},
        {"omitted output", {}, true, false, true, "pkg.z name: preparer omitted the media"},
    };
    // Registered ids outlive a row, so they are numbered: the first row uses test.ok0 and
    // test.bad0, the next test.ok1 and test.bad1. The increment sits in the second id so that both
    // share a number.
    int serial = 0;
    for (const Row& row : rows) {
        Workspace w;
        const std::string ok_id = register_preparer("test.ok" + std::to_string(serial), {{"media", "/a"}});
        const std::string bad_id =
            register_preparer("test.bad" + std::to_string(serial++), row.outputs, row.ok, row.throws);
        w.store(prepared_package("pkg.a", ok_id));
        w.store(prepared_package("pkg.z", bad_id));
        w.manager.selections["pkg.a"].features["one"].resources["source"] = "/d";
        if (row.bind_input) w.manager.selections["pkg.z"].features["one"].resources["source"] = "/d";
        const ModSelections before = w.manager.selections;
        std::string message;
        EXPECT_FALSE(w.manager.run_media_preparer("G", "/img", "/imp", &message, false)) << row.name;
        EXPECT_EQ(message, row.message) << row.name;
        EXPECT_EQ(w.manager.selections.at("pkg.a").features.at("one").resources.count("media"), 0u) << row.name;
        // A failed run must not create selections either. In the "input missing" row only pkg.a
        // has one, so the size has to stay 1; in the others it stays 2.
        EXPECT_EQ(w.manager.selections.size(), before.size());
    }

    Workspace w;
    // The required source is left unbound as well, yet the message names the preparer, so a
    // missing preparer is reported ahead of a missing input.
    w.store(prepared_package("pkg.x", "test.not-installed"));
    std::string message;
    EXPECT_FALSE(w.manager.run_media_preparer("G", "/img", "/imp", &message, false));
    EXPECT_EQ(message, "pkg.x name: media preparer is not installed");
    // An output declared without a sha256 can never be satisfied.
    ModPackage unverified = prepared_package("pkg.u", register_preparer("test.unverified", {{"media", "/m"}}));
    unverified.resources[2].sha256.clear();
    // A second workspace is needed because w still holds pkg.x, which would fail any run there.
    Workspace v;
    v.store(unverified);
    v.manager.selections["pkg.u"].features["one"].resources["source"] = "/d";
    EXPECT_FALSE(v.manager.run_media_preparer("G", "/img", "/imp", &message, false));
    EXPECT_EQ(message, "preparer returned an undeclared or unverified output");
    // The second callable is used on request; a missing one fails like a refusal.
    EXPECT_FALSE(v.manager.run_media_preparer("G", "/img", "/imp", &message, true));
    EXPECT_EQ(message, "pkg.u name: ");
}

TEST(ModMediaPreparers, RequirementsDecideAndOutputsAreNotSeenInTheSameRun)
{
    Workspace w;
    g_calls.clear();
    const std::string id = register_preparer("test.chain", {{"media", "/made.bin"}});
    ModPackage p = prepared_package("pkg.p", id);
    p.features[0].default_enabled = false;  // "one" is on only through pkg.q's requirement
    p.features[1].default_enabled = false;
    // Index 2 is the "media" output of "one". Giving it the same key as pkg.r's input makes pkg.p
    // a possible supplier for pkg.r.
    p.resources[2].shared_source = "made";  // its output serves pkg.r's input
    w.store(p);
    ModPackage q = package("pkg.q");
    add_feature(q, "main", true);
    add_requirement(q, "main", "pkg.p", "one");
    w.store(q);
    ModPackage r = package("pkg.r");
    r.prepare = id;
    add_feature(r, "main", true);
    // This input isn't marked required, so the first run can go on with an empty path instead of
    // stopping.
    ModResource& input = add_resource(r, "main", "src");
    input.input_only = true;
    input.shared_source = "made";
    ModResource& output = add_resource(r, "main", "media");
    output.sha256 = std::string(64, 'c');
    w.store(r);
    w.manager.selections["pkg.p"].features["one"].resources["source"] = "/d";
    std::string message;
    ASSERT_TRUE(w.manager.run_media_preparer("G", "/img", "/imp", &message, false)) << message;
    // pkg.q makes no call, and neither does feature "two" of pkg.p, which nothing requires. That
    // leaves "one" and pkg.r's "main".
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].package, "pkg.p");
    EXPECT_EQ(g_calls[0].feature, "one");
    EXPECT_EQ(g_calls[1].package, "pkg.r");
    EXPECT_EQ(g_calls[1].inputs.at("src"), fs::path());  // pkg.p's output is bound only at the end
    EXPECT_EQ(w.manager.selections["pkg.p"].features["one"].resources.at("media"), "/made.bin");
    EXPECT_FALSE(w.manager.feature_enabled("pkg.p", "one"));  // the user's own choice is unchanged
    // The next run sees it.
    g_calls.clear();
    ASSERT_TRUE(w.manager.run_media_preparer("G", "/img", "/imp", &message, false)) << message;
    // Both preparers are called again even though their outputs are already bound; an existing
    // binding doesn't skip the work.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].inputs.at("src"), fs::path("/made.bin"));
}

TEST(ModRegistries, RegistrationRules)
{
    const MediaPreparer some = [](const MediaPreparationRequest&, std::map<std::string, fs::path>&, std::string&) {
        return true;
    };
    EXPECT_FALSE(media_preparer_register("Bad", some, nullptr));
    // The first callable is mandatory, and supplying the second doesn't make up for it.
    EXPECT_FALSE(media_preparer_register("test.empty", nullptr, some));
    EXPECT_TRUE(media_preparer_register("test.once", some, nullptr));
    EXPECT_FALSE(media_preparer_register("test.once", some, some));
    // The refused duplicate carried a second callable. Finding null here shows that the first
    // registration was left untouched.
    EXPECT_EQ(media_preparer_find("test.once")->second, nullptr);
    const BuiltinResolver r = [](const ModPackage&, const ModSelection&, const BuiltinResolverContext&,
                                 std::vector<ModPlanPatch>&, std::vector<std::string>&) { return true; };
    // The resolver registry is shared across the process, so it is emptied first to start from a
    // known state, and again below to leave nothing behind.
    builtin_resolver_clear();
    EXPECT_FALSE(builtin_resolver_register(".x", r));
    EXPECT_FALSE(builtin_resolver_register("x", nullptr));
    EXPECT_TRUE(builtin_resolver_register("x", r));
    EXPECT_FALSE(builtin_resolver_register("x", r));
    EXPECT_NE(builtin_resolver_find("x"), nullptr);
    builtin_resolver_clear();
    EXPECT_EQ(builtin_resolver_find("x"), nullptr);
    // The comparison is exact, order included, so adding, removing or renaming a built-in id means
    // updating this list. The ids are still present after the resolver registry was cleared.
    EXPECT_EQ(builtin_ext_list_ids(), (std::vector<std::string>{"psx.8mb-ram", "psx.bezel", "psx.cd-speed",
                                                                "psx.fast-loading", "psx.hd-textures", "psx.pgxp"}));
    EXPECT_TRUE(builtin_ext_registered("psx.pgxp"));
    // An id has to match as a whole; starting with a registered one isn't enough.
    EXPECT_FALSE(builtin_ext_registered("psx.pgxp2"));
}
