// manifest.toml rules, one row each: the manifest text (written into a folder of its own, beside
// a payload file, an empty file, a patch file and a sub-folder) and what reading it gives: an
// accepted package (optionally checked further), one of the reader's exact messages, or a text
// of the TOML library's own.
#include "mods/mod_package_manager.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace KorvinaleV4;

namespace {

// One table row, built by aggregate initialisation in the order name, text, expect, check, so the
// fields must keep this order. Most rows stop after the third value, which leaves check empty. The
// name reaches the test output through SCOPED_TRACE, so it should say what the row is about.
struct Row {
    const char* name;
    std::string text;
    // "" accepted; "lib:<text>" the library's message containing <text>; otherwise the exact
    // message after "<manifest path>: " ({dir} stands for the package folder).
    std::string expect;
    // Called with the package when expect is "" and reading succeeded; with any other expect it
    // would not run. An ASSERT inside such a lambda returns from the lambda alone, so it can guard
    // an index into a vector while run_rows still goes on to the next row.
    std::function<void(const ModPackage&)> check = nullptr;
};

// Has to be the digest of the exact bytes run_rows writes to payload.bin. If that text changes,
// this constant and the size of 16 expected in the Overlays test must change with it, or the rows
// that accept an overlay fail with "overlay payload checksum failed".
const std::string k_payload_sha = "688467f3a2a4f9f7606f41033329fdd57200dee97a5a812da1d8f32fdc12d587";
// Has the shape of a lowercase SHA-256 without belonging to a file. It must stay defined above
// k_target, which copies it during static initialisation; within one source file such objects are
// initialised from top to bottom.
const std::string k_hash = std::string(64, '1');

// Builds the top-level part of a manifest. The format_version text goes in unquoted, so a row can
// pass a number of any size, such as 4294967297. TOML assigns a bare key to the last table header
// above it, so extra top-level keys have to be passed in keys, ahead of the tables, and each must
// end with a newline.
std::string head(const std::string& format_version, const std::string& keys = "")
{
    return "format_version = " + format_version + "\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + keys;
}
// Carries a disc_sha256 because overlay rows are refused when a target lacks one. Rows about
// targets themselves start from head() instead and write their own.
const std::string k_target = "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + k_hash + "\"\n";
// Two features, so that a row can refer to something that exists but belongs to the other feature.
// The order matters to checks that index p.features, and a bare key added right after this text
// would become part of side.
const std::string k_features = "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[feature]]\nid = \"side\"\nname = \"Side\"\n";

// A legacy package (no [[feature]]) and a feature-style one with the features main and side.
std::string legacy(const std::string& format_version, const std::string& tables, const std::string& keys = "")
{
    // The keys land before the first table and stay top-level. A row that passes [[feature]]
    // tables through the tables argument gets a feature-style package after all, which the
    // Features test uses to control the feature list itself.
    return head(format_version, keys) + k_target + tables;
}
std::string featured(const std::string& format_version, const std::string& tables, const std::string& keys = "")
{
    // The features come before the caller's tables. The caller may order its own tables freely:
    // one overlay row puts k_options after the overlays whose condition names one of those
    // options, and still expects acceptance.
    return head(format_version, keys) + k_target + k_features + tables;
}

// Replaces the line that sets `key` (at the start of a line) by `line`; an empty line drops it.
std::string with(std::string text, const std::string& key, const std::string& line)
{
    // The key is matched with its " = " and from the start of a line, so a longer key with the
    // same ending is left alone. With key "version", the line "format_version = 9" does not match,
    // since an underscore and not a newline stands before "version"; the later line "version =
    // \"1.0.0\"" does.
    const std::string start = key + " = ";
    // The first line has no newline in front of it, so it needs this separate comparison;
    // format_version is the key that depends on it.
    size_t at = text.compare(0, start.size(), start) == 0 ? 0 : text.find("\n" + start);
    // A key that is not there leaves the text as it was, without any notice, so a misspelt key
    // makes the row test the plain base manifest.
    if (at == std::string::npos) return text;
    // Steps over the newline that was part of the search text, so that the line before keeps its
    // ending.
    if (at != 0) at++;
    const size_t end = text.find('\n', at);
    // The + 1 takes in the line's own newline, which relies on the line having one. Dropping a
    // line therefore leaves no blank line behind, and a replacement has to bring its own newline
    // back. Only the first matching line is changed.
    text.replace(at, end - at + 1, line.empty() ? "" : line + "\n");
    return text;
}

std::string option(const std::string& feature, const std::string& id, const std::string& lines)
{
    // The label is derived from the id, and the Constraints test depends on it: its messages read
    // "cap label must be less than or equal to level label". The caller's lines come last and so
    // still belong to this [[option]]; passing none gives an option without a type.
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + " label\"\n" + lines;
}
std::string int_option(const std::string& feature, const std::string& id, const std::string& range)
{
    // The range is raw TOML, which lets a row leave out default, or write step or default as text,
    // to test how each key is treated when it has the wrong kind.
    return option(feature, id, "type = \"integer\"\n" + range);
}

// Options of the feature-style package: main.level 0..10 step 2 (4), main.cap 0..10 (8),
// main.on (boolean), main.mode (choice a/b), side.level 0..300 (0), side.wide 45..300 (45).
const std::string k_options =
    int_option("main", "level", "min = 0\nmax = 10\nstep = 2\ndefault = 4\n") +
    int_option("main", "cap", "min = 0\nmax = 10\ndefault = 8\n") + option("main", "on", "type = \"boolean\"\n") +
    option("main", "mode",
           "type = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", label = \"B\" }]\n") +
    int_option("side", "level", "min = 0\nmax = 300\ndefault = 0\n") +
    int_option("side", "wide", "min = 45\nmax = 300\ndefault = 45\n");

// Unsynced writes: hundreds of cases, and nothing here needs to outlive a crash.
void put(const std::string& path, const std::string& text)
{
    // Binary mode keeps "\n" as one byte on every platform, which the payload's digest and size
    // depend on. The stream is a temporary, destroyed at the end of the statement, so the file is
    // closed before the manifest is read. An empty text still creates the file.
    std::ofstream(path, std::ios::binary) << text;
}

// Runs each row through the same steps: fresh folder, helper files, manifest, read, compare. The
// EXPECT checks let the remaining rows run after a mismatch, while a failed ASSERT returns from
// this function and skips the rest of the table. The ASSERT macros also require the function to
// return void.
void run_rows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        // Adds the row's name to failures reported until the end of this pass, including those
        // raised inside the check lambda, whose source line alone would not tell which manifest
        // was read.
        SCOPED_TRACE(row.name);
        // Created inside the loop, so no row sees files or a manifest written for another one.
        TempFolder dir("korv-manifest-");
        // Sixteen bytes with the newline: 7 for "overlay", 1 for the space, 7 for "payload" and 1
        // for the line end. The Overlays test compares this size.
        put(dir / "payload.bin", "overlay payload\n");
        // Lets a row reach "overlay payload is empty", which needs a file that opens but holds
        // nothing.
        put(dir / "empty.bin", "");
        // Plain text is enough here. The DerivedDiscs rows name this file with a digest of 64
        // fours and an output size of 1000 and expect acceptance, so reading a manifest is not
        // expected to compare the patch with its digest or to apply it.
        put(dir / "patch.vcdiff", "VCDIFF test patch\n");
        // Serves as a path that exists but is no regular file, for overlay and derived disc rows
        // that must be refused, as the default of a directory resource, and as the step down in
        // "media/../patch.vcdiff".
        std::filesystem::create_directory(dir / "media");
        const std::string path = dir / "manifest.toml";
        put(path, row.text);
        // Package and error start empty for each row, so a value left by an earlier manifest
        // cannot satisfy a check.
        ModPackage package;
        std::string error;
        const bool ok = ModPackageManager::read_manifest(path, package, &error);
        // An empty expect stands for acceptance, so a row cannot ask for a rejection with an empty
        // message.
        if (row.expect.empty()) {
            EXPECT_TRUE(ok) << error << "\n" << row.text;
            // The lambdas index vectors such as p.options[0] directly, which is valid only after a
            // successful read; hence the test of ok even though the line above has already
            // reported a failure.
            if (ok && row.check) row.check(package);
            continue;
        }
        // Without a rejection there is no message to compare, so the table ends here and the
        // manifest that was wrongly accepted is printed.
        ASSERT_FALSE(ok) << row.text;
        // rfind with position 0 is a starts-with test: it looks at the start of the string and
        // nowhere else. It has to be an ASSERT, because the substr below throws when the error is
        // shorter than the path and its ": ".
        ASSERT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        const std::string message = error.substr(path.size() + 2);
        // The rest of expect after these four characters is searched for anywhere in the message.
        // This keeps the rows independent of the wording the TOML library puts around the part
        // that matters, such as the key's name.
        if (row.expect.compare(0, 4, "lib:") == 0) {
            EXPECT_NE(message.find(row.expect.substr(4)), std::string::npos) << message << "\n" << row.text;
        } else {
            std::string expect = row.expect;
            // The folder differs from run to run, so a message with a full path can only be
            // written with this mark. The 5 below is the length of "{dir}", and just the first
            // mark is replaced: "cannot open {dir}/missing.bin" becomes the folder's path followed
            // by "/missing.bin".
            const size_t at = expect.find("{dir}");
            if (at != std::string::npos) expect.replace(at, 5, dir.path);
            EXPECT_EQ(message, expect) << row.text;
        }
    }
}

}  // namespace

// Top-level keys. Two groups of keys differ when the value has the wrong kind: channel and author
// fail with the library's bad_cast, while prepare counts as absent, even at format_version 1 where
// a real prepare would be refused. The row with channel "beta" and format_version 10 holds two
// errors on purpose and fixes which one is reported first.
TEST(ModManifestRules, Header)
{
    // A valid manifest at format_version 9, the highest number these rows accept. Each use of
    // with() changes one line of it, so a rejection can come from that line alone.
    const std::string base = legacy("9", "");
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1, a supported version, so the
    // row makes sure that the range is tested on the full number. Versions 0 and 10 lie just
    // outside the accepted range on either side.
    run_rows({
        {"minimal legacy package", legacy("1", ""), ""},
        {"missing name", with(base, "name", ""), "lib:key \"name\" not found"},
        {"missing format_version", with(base, "format_version", ""), "lib:key \"format_version\" not found"},
        {"format_version of another kind", with(base, "format_version", "format_version = \"9\""), "lib:bad_cast"},
        {"empty name", with(base, "name", "name = \"\""), "package name is empty"},
        {"channel tested before format_version", legacy("10", "", "channel = \"beta\"\n"),
         "channel must be stable, experimental or developer"},
        {"channel in capitals", legacy("9", "", "channel = \"Stable\"\n"),
         "channel must be stable, experimental or developer"},
        {"channel of another kind", legacy("9", "", "channel = 1\n"), "lib:bad_cast"},
        {"format_version 0", legacy("0", ""), "unsupported format_version"},
        {"format_version 10", legacy("10", ""), "unsupported format_version"},
        {"format_version 2^32+1 is not 1", legacy("4294967297", ""), "unsupported format_version"},
        {"package id with capitals", with(base, "id", "id = \"My-Mod\""), "invalid package id"},
        {"package id ending in a dot", with(base, "id", "id = \"x.\""), "invalid package id"},
        {"version without patch", with(base, "version", "version = \"1.2\""), "invalid semantic version"},
        {"version with a trailing dot", with(base, "version", "version = \"1.2.3.\""), ""},
        {"author of another kind", legacy("9", "", "author = 5\n"), "lib:bad_cast"},
        {"author link without name", legacy("9", "[[author_link]]\nurl = \"https://a\"\n"),
         "lib:key \"name\" not found"},
        {"author link with an empty name", legacy("9", "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n"),
         "empty or duplicate author link name"},
        {"author link names repeated",
         legacy("9", "[[author_link]]\nname = \"A\"\nurl = \"https://a\"\n[[author_link]]\nname = \"A\"\nurl = \"https://b\"\n"),
         "empty or duplicate author link name"},
        {"author link over ftp", legacy("9", "[[author_link]]\nname = \"A\"\nurl = \"ftp://a\"\n"),
         "author link URL must use http or https"},
        {"author_link not an array", legacy("9", "", "author_link = \"x\"\n"), "lib:bad_cast"},
        {"source URL over ftp", legacy("9", "", "source_url = \"ftp://x\"\n"), "source URL must use http or https"},
        {"empty source URL is not tested", legacy("9", "", "source_url = \"\"\nsource_name = \"Mine\"\n"), "",
         [](const ModPackage& p) { EXPECT_EQ(p.source_name, "Mine"); }},
        {"source name without URL stays", legacy("9", "", "source_name = \"Mine\"\n"), "",
         [](const ModPackage& p) { EXPECT_EQ(p.source_name, "Mine"); }},
        {"source URL names the project page", legacy("9", "", "source_url = \"https://x\"\n"), "",
         [](const ModPackage& p) { EXPECT_EQ(p.source_name, "Project page"); }},
        {"resolver in capitals", legacy("9", "", "resolver = \"Declarative\"\n"),
         "resolver must be declarative or builtin:<id>"},
        {"bare builtin resolver", legacy("9", "", "resolver = \"builtin:\"\n"), ""},
        {"unknown save compatibility", legacy("9", "", "save_compatibility = \"private\"\n"),
         "save_compatibility must be shared or isolated"},
        {"prepare below format_version 9", legacy("8", "", "prepare = \"disc-import\"\n"),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare with a bad id", legacy("9", "", "prepare = \"Disc\"\n"),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare of 97 bytes", legacy("9", "", "prepare = \"" + std::string(97, 'p') + "\"\n"),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare of another kind counts as absent", legacy("1", "", "prepare = 5\n"), "",
         [](const ModPackage& p) { EXPECT_EQ(p.prepare, ""); }},
        {"defaults", legacy("9", ""), "",
         [](const ModPackage& p) {
             // The values a package gets when none of these keys is written. Compare the rows
             // above on source_name: a non-empty source_url without a name gives "Project page", a
             // name is kept with or without a URL, and with neither of them the name stays empty.
             EXPECT_EQ(p.resolver, "declarative");
             EXPECT_EQ(p.save_compatibility, "shared");
             EXPECT_EQ(p.channel, MOD_CHANNEL_STABLE);
             EXPECT_EQ(p.source_name, "");
         }},
    });
}

// Lists that say what a package is for and what it goes with. A target needs a game_id but no
// hashes, at least until the package has overlays. Dependency ids are checked for their form and
// not against each other or the package: "demo" depending twice on "demo", once with the version
// "nonsense", is accepted.
TEST(ModManifestRules, TargetsDependenciesConflicts)
{
    // The target rows start from head() because legacy() and featured() already bring a valid
    // target. An empty array written as "target = []" gives the same message as no target at all,
    // whereas a wrong kind gives the library's error.
    run_rows({
        {"no target", head("9"), "package has no [[target]] entries"},
        {"empty target array", head("9", "target = []\n"), "package has no [[target]] entries"},
        {"target not an array", head("9", "target = \"G\"\n"), "lib:bad_cast"},
        {"target element not a table", head("9", "target = [\"G\"]\n"), "lib:bad_cast"},
        {"target without game_id", head("9") + "[[target]]\nexe_sha256 = \"x\"\n", "lib:key \"game_id\" not found"},
        {"empty game_id", head("9") + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {"hash of another kind", head("9") + "[[target]]\ngame_id = \"G\"\nexe_sha256 = 5\n", "lib:bad_cast"},
        {"target without hashes", head("9") + "[[target]]\ngame_id = \"G\"\n", "",
         [](const ModPackage& p) {
             // Stops the lambda before the index below when the target was not stored. Missing
             // hashes are expected to read as empty strings, not as an error.
             ASSERT_EQ(p.targets.size(), 1u);
             EXPECT_EQ(p.targets[0].exe_sha256, "");
             EXPECT_EQ(p.targets[0].disc_sha256, "");
         }},
        {"dependency with a bad id", legacy("9", "[[dependency]]\nid = \"Bad\"\n"), "invalid dependency id"},
        {"dependency without id", legacy("9", "[[dependency]]\nversion = \"*\"\n"), "lib:key \"id\" not found"},
        {"dependencies are not compared", legacy("9", "[[dependency]]\nid = \"demo\"\n[[dependency]]\nid = \"demo\"\nversion = \"nonsense\"\n"),
         "", [](const ModPackage& p) { EXPECT_EQ(p.dependencies.size(), 2u); }},
        {"conflict with a bad id", legacy("9", "", "conflicts = [\"ok\", \"Bad\"]\n"), "invalid conflict id"},
        {"conflict of another kind", legacy("9", "", "conflicts = [1]\n"), "lib:bad_cast"},
        {"empty conflicts", legacy("9", "", "conflicts = []\n"), ""},
    });
}

// The feature list, where the presence of the key decides the style of the package. A missing
// feature key makes a legacy package, but "feature = []" counts as feature-style with nothing in
// it and is refused. A feature's own channel needs format_version 6, and without one the feature
// takes over the package's channel.
TEST(ModManifestRules, Features)
{
    // Passed to legacy() rather than featured(), whose own main feature would make this one a
    // duplicate. Further lines such as a channel can be appended, since the text ends inside the
    // [[feature]] table.
    const std::string one = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    run_rows({
        {"empty feature array", legacy("9", "", "feature = []\n"), "package has no [[feature]] entries"},
        {"feature not an array", legacy("9", "", "feature = 1\n"), "lib:bad_cast"},
        {"feature channel below format_version 6", legacy("5", one + "channel = \"stable\"\n"),
         "per-feature channel requires format_version 6"},
        {"unknown feature channel", legacy("6", one + "channel = \"beta\"\n"),
         "channel must be stable, experimental or developer"},
        {"feature channel of another kind", legacy("6", one + "channel = 1\n"), "lib:bad_cast"},
        {"feature without a channel takes the package's", legacy("6", one, "channel = \"developer\"\n"), "",
         [](const ModPackage& p) { EXPECT_EQ(p.features[0].channel, MOD_CHANNEL_DEVELOPER); }},
        {"duplicate feature id", legacy("9", one + one), "invalid or duplicate feature id"},
        {"feature id with capitals", legacy("9", "[[feature]]\nid = \"Main\"\nname = \"M\"\n"),
         "invalid or duplicate feature id"},
        {"empty feature name", legacy("9", "[[feature]]\nid = \"main\"\nname = \"\"\n"), "feature name is empty"},
        {"feature without name", legacy("9", "[[feature]]\nid = \"main\"\n"), "lib:key \"name\" not found"},
        {"fallback flags of another kind", legacy("9", one + "default_enabled = \"true\"\nhidden = 1\n"), "",
         [](const ModPackage& p) {
             // The text "true" and the number 1 are not booleans, so both keys are expected to
             // fall back to false instead of failing. The feature is also not marked implicit,
             // because the manifest declares it.
             EXPECT_FALSE(p.features[0].default_enabled);
             EXPECT_FALSE(p.features[0].hidden);
             EXPECT_FALSE(p.features[0].implicit);
         }},
    });
}

// Options and their defaults. An option id has to be unique within its feature, not in the
// package. In a legacy package the written feature is not looked up: "elsewhere" is accepted and
// the option ends up in "legacy". A disabled_by may name a boolean that comes later in the
// manifest, so it cannot be resolved while the options before it are still being read.
TEST(ModManifestRules, Options)
{
    // Ends with a newline so that default or disabled_by can be appended as a further key of the
    // same option.
    const std::string boolean = "type = \"boolean\"\n";
    // Integer values lie on a grid that starts at min. With min 1, max 9 and step 4 they are 1, 5
    // and 9, so the defaults 5 and 9 pass while 3 fails, being 2 past a grid point. Over the whole
    // 64-bit range, max - min is 2^64 - 1, which does not fit a signed 64-bit number; it is a
    // multiple of 3, so with step 3 the maximum is a valid default.
    run_rows({
        {"option of an unknown feature", featured("9", option("ghost", "x", boolean)), "option references unknown feature"},
        {"option without feature in a feature-style package",
         featured("9", "[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"), "lib:key \"feature\" not found"},
        {"legacy option belongs to legacy", legacy("9", option("elsewhere", "x", boolean)), "",
         [](const ModPackage& p) { EXPECT_EQ(p.options[0].feature, "legacy"); }},
        {"legacy option without feature", legacy("9", "[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"), ""},
        {"option id twice in a feature", featured("9", option("main", "v", boolean) + option("main", "v", boolean)),
         "invalid or duplicate option id"},
        {"option id in two features", featured("9", option("main", "v", boolean) + option("side", "v", boolean)), ""},
        {"option id with capitals", featured("9", option("main", "V", boolean)), "invalid or duplicate option id"},
        {"option without label", featured("9", "[[option]]\nfeature = \"main\"\nid = \"x\"\ntype = \"boolean\"\n"),
         "lib:key \"label\" not found"},
        {"option without type", featured("9", option("main", "x", "")), "lib:key \"type\" not found"},
        {"type in capitals", featured("9", option("main", "x", "type = \"Boolean\"\n")), "unknown option type"},
        {"choice default not declared",
         featured("9", option("main", "x", "type = \"choice\"\ndefault = \"c\"\nchoice = [{ value = \"a\", label = \"A\" }]\n")),
         "choice default is not declared"},
        {"empty choice list", featured("9", option("main", "x", "type = \"choice\"\ndefault = \"\"\nchoice = []\n")),
         "choice default is not declared"},
        {"choice without choices", featured("9", option("main", "x", "type = \"choice\"\ndefault = \"a\"\n")),
         "lib:key \"choice\" not found"},
        {"choice without label", featured("9", option("main", "x", "type = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\" }]\n")),
         "lib:key \"label\" not found"},
        {"boolean default yes", featured("9", option("main", "x", boolean + "default = \"yes\"\n")),
         "boolean default must be true or false"},
        {"boolean default of another kind", featured("9", option("main", "x", boolean + "default = true\n")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.options[0].default_value, "false"); }},
        {"boolean without default", featured("9", option("main", "x", boolean)), "",
         [](const ModPackage& p) {
             // An absent default gives "false", and so does the row above with an unquoted true:
             // the default of a boolean option is expected as text, and a value of another kind
             // counts as missing. Default values are kept as strings for integer options too.
             EXPECT_EQ(p.options[0].default_value, "false");
             EXPECT_EQ(p.options[0].group, "General");
         }},
        {"integer max below min", featured("9", int_option("main", "x", "min = 5\nmax = 4\ndefault = 5\n")),
         "invalid integer bounds/default"},
        {"integer step 0", featured("9", int_option("main", "x", "min = 0\nmax = 4\nstep = 0\ndefault = 0\n")),
         "invalid integer bounds/default"},
        {"integer default off the grid", featured("9", int_option("main", "x", "min = 1\nmax = 9\nstep = 4\ndefault = 3\n")),
         "invalid integer bounds/default"},
        {"integer default above max", featured("9", int_option("main", "x", "min = 1\nmax = 9\ndefault = 10\n")),
         "invalid integer bounds/default"},
        {"integer default on the grid",
         featured("9", int_option("main", "x", "min = 1\nmax = 9\nstep = 4\ndefault = 5\n") +
                           int_option("main", "y", "min = 1\nmax = 9\nstep = 4\ndefault = 9\n")),
         ""},
        {"integer over the whole 64-bit range",
         featured("9", int_option("main", "x", "min = -9223372036854775808\nmax = 9223372036854775807\nstep = 3\ndefault = 9223372036854775807\n")),
         "", [](const ModPackage& p) { EXPECT_EQ(p.options[0].default_value, "9223372036854775807"); }},
        {"integer step of another kind is 1", featured("9", int_option("main", "x", "min = 0\nmax = 9\nstep = \"2\"\ndefault = 3\n")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.options[0].step, 1); }},
        {"integer without default", featured("9", int_option("main", "x", "min = 0\nmax = 9\n")),
         "lib:key \"default\" not found"},
        {"integer default as text", featured("9", int_option("main", "x", "min = 0\nmax = 9\ndefault = \"3\"\n")),
         "lib:bad_cast"},
        {"disabled_by itself", featured("9", option("main", "x", boolean + "disabled_by = \"x\"\n")),
         "option disabled_by references itself"},
        {"disabled_by an integer option",
         featured("9", k_options + option("main", "x", boolean + "disabled_by = \"level\"\n")),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a boolean of another feature",
         featured("9", option("side", "gate", boolean) + option("main", "x", boolean + "disabled_by = \"gate\"\n")),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a later boolean of the same feature",
         featured("9", option("main", "x", boolean + "disabled_by = \"gate\"\n") + option("main", "gate", boolean)), ""},
    });
}

// Files the user supplies. Resources start at format_version 5, verified media (a size and a
// digest) at 8, and hidden, a source binding, at 9. The format psx-disc asks for an identity by
// itself: without one, version 8 reports the missing size, and version 7 reports that verified
// media needs version 8.
TEST(ModManifestRules, Resources)
{
    // 64 lowercase hex digits, so that in the rows using it the size, the format or the missing
    // size is what decides. The row on capitals writes its own digest.
    const std::string sha = "sha256 = \"" + std::string(64, 'b') + "\"\n";
    // The extra lines come last, inside the [[resource]] table. Feature and id can be changed to
    // build unknown, repeated or malformed references; the defaults give a plain resource "r" of
    // main.
    auto resource = [](const std::string& lines, const std::string& feature = "main", const std::string& id = "r") {
        return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"R\"\n" + lines;
    };
    // A top-level key, so it goes through the keys argument of featured(). Appended to the tables
    // it would become a key of the last one and the package would have no preparer.
    const std::string prep = "prepare = \"importer\"\n";
    // The largest verified size is 536870912 bytes, which is 2^29; one byte more is refused, and
    // so is 0. A package-relative default and the role of input or verified media exclude each
    // other, so those rows get the message about the default although the path "a.bin" itself does
    // not leave the package.
    run_rows({
        {"resource below format_version 5", featured("4", resource("")), "resources require format_version 5"},
        {"plain file resource", featured("5", resource("")), "",
         [](const ModPackage& p) {
             // Values expected when the manifest gives neither a format nor a required key.
             EXPECT_EQ(p.resources[0].format, "file");
             EXPECT_FALSE(p.resources[0].required);
         }},
        {"disc without identity, format_version 8", featured("8", resource("format = \"psx-disc\"\n")),
         "lib:key \"size\" not found"},
        {"disc without identity, format_version 7", featured("7", resource("format = \"psx-disc\"\n")),
         "verified media requires format_version 8"},
        {"file with only a digest", featured("8", resource(sha)), "lib:key \"size\" not found"},
        {"folder with an identity", featured("8", resource("format = \"folder\"\nsize = 10\n" + sha)),
         "invalid verified media identity or format"},
        {"largest verified size", featured("8", resource("format = \"n64-rom\"\nsize = 536870912\n" + sha)), "",
         [](const ModPackage& p) { EXPECT_EQ(p.resources[0].size, 536870912); }},
        {"verified size too large", featured("8", resource("size = 536870913\n" + sha)),
         "invalid verified media identity or format"},
        {"verified size 0", featured("8", resource("size = 0\n" + sha)), "invalid verified media identity or format"},
        {"verified digest in capitals", featured("8", resource("size = 1\nsha256 = \"" + std::string(64, 'B') + "\"\n")),
         "invalid verified media identity or format"},
        {"default of an input", featured("9", resource("default = \"a.bin\"\ninput_only = true\n"), prep),
         "resource default must be a safe package-relative file or folder"},
        {"default outside the package", featured("9", resource("default = \"../a.bin\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default of verified media", featured("9", resource("default = \"a.bin\"\nsize = 1\n" + sha)),
         "resource default must be a safe package-relative file or folder"},
        {"default folder", featured("9", resource("format = \"directory\"\ndefault = \"media\"\n")), ""},
        {"hidden below format_version 9", featured("8", resource("hidden = true\n")),
         "source bindings require format_version 9"},
        {"shared source of a non-input", featured("9", resource("shared_source = \"stock\"\n")),
         "shared_source requires an input resource and valid id"},
        {"shared source with a bad id", featured("9", resource("input_only = true\nshared_source = \"Stock\"\n"), prep),
         "shared_source requires an input resource and valid id"},
        {"input without a preparer", featured("9", resource("input_only = true\n")),
         "source inputs require a trusted preparer"},
        {"input with a preparer", featured("9", resource("input_only = true\nshared_source = \"stock\"\n"), prep), ""},
        {"resource of an unknown feature", featured("9", resource("", "ghost")), "resource references unknown feature"},
        {"legacy resource belongs to legacy", legacy("9", resource("", "ghost")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.resources[0].feature, "legacy"); }},
        {"resource id twice in a feature", featured("9", resource("") + resource("")), "invalid or duplicate resource id"},
        {"resource id in two features", featured("9", resource("") + resource("", "side")), ""},
        {"resource id with capitals", featured("9", resource("", "main", "R")), "invalid or duplicate resource id"},
        {"empty resource label", featured("9", "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n"),
         "resource label is empty"},
        {"format in capitals", featured("9", resource("format = \"Folder\"\n")), "unsupported resource format"},
    });
}

// Rules between options and features. Unlike options, resources and patches, a constraint in a
// legacy package has to name the feature "legacy" itself; "main" is refused there as unknown.
// Constraints start at format_version 3 and the requires_feature kind at 4.
TEST(ModManifestRules, Constraints)
{
    // The options argument is the raw TOML array with its brackets, which allows a row to put a
    // number among the names or to list just one.
    auto ordered = [](const std::string& options, const std::string& direction = "nondecreasing",
                      const std::string& feature = "main") {
        return "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"ordered_integer\"\ndirection = \"" + direction +
               "\"\noptions = " + options + "\n";
    };
    auto requires_feature = [](const std::string& lines) {
        return "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\n" + lines;
    };
    // The constraint rows below name the feature "legacy", so these options are written with the
    // same name. The defaults 1 and 2 already satisfy a nondecreasing order; otherwise the
    // accepted row would fail on its defaults.
    const std::string legacy_options = int_option("legacy", "a", "min = 0\nmax = 9\ndefault = 1\n") +
                                       int_option("legacy", "b", "min = 0\nmax = 9\ndefault = 2\n");
    // Names are looked up in the feature they are required from: cap exists in main, yet a
    // requirement on side reports an unknown option. side.wide runs from 45 to 300, so "44" is
    // refused and "300" accepted. The defaults must satisfy an ordering as well: with level 4 and
    // cap 8, ["level", "cap"] is nondecreasing, while the reversed list would need 8 to be at most
    // 4.
    run_rows({
        {"constraint below format_version 3", legacy("2", legacy_options + ordered("[\"a\", \"b\"]", "nondecreasing", "legacy")),
         "constraints require format_version 3"},
        {"legacy constraint on legacy", legacy("3", legacy_options + ordered("[\"a\", \"b\"]", "nondecreasing", "legacy")), ""},
        {"legacy constraint on another feature", legacy("3", legacy_options + ordered("[\"a\", \"b\"]")),
         "constraint references unknown feature"},
        {"constraint without kind", featured("9", "[[constraint]]\nfeature = \"main\"\n"), "lib:key \"kind\" not found"},
        {"unknown kind", featured("9", "[[constraint]]\nfeature = \"main\"\nkind = \"other\"\n"), "unknown constraint kind"},
        {"requires_feature below format_version 4", featured("3", requires_feature("requires_feature = \"side\"\n")),
         "requires_feature constraints require format_version 4"},
        {"requires an unknown feature", featured("9", requires_feature("requires_feature = \"ghost\"\n")),
         "requires_feature references unknown feature"},
        {"requires an option without value",
         featured("9", k_options + requires_feature("requires_feature = \"side\"\nrequires_option = \"level\"\n")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires an unknown option",
         featured("9", k_options + requires_feature("requires_feature = \"side\"\nrequires_option = \"cap\"\nrequires_value = \"1\"\n")),
         "requires_feature references unknown option"},
        {"requires a value the option cannot take",
         featured("9", k_options + requires_feature("requires_feature = \"side\"\nrequires_option = \"wide\"\nrequires_value = \"44\"\n")),
         "requires_feature references invalid option value"},
        {"requires an option value",
         featured("9", k_options + requires_feature("requires_feature = \"side\"\nrequires_option = \"wide\"\nrequires_value = \"300\"\n")),
         "", [](const ModPackage& p) { EXPECT_EQ(p.constraints[0].kind, MOD_CONSTRAINT_REQUIRES_FEATURE); }},
        {"requires a feature", featured("4", requires_feature("requires_feature = \"side\"\n")), ""},
        {"unknown direction", featured("9", k_options + ordered("[\"level\", \"cap\"]", "up")),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"options of another kind", featured("9", k_options + ordered("[\"level\", 1]")), "lib:bad_cast"},
        {"one option", featured("9", k_options + ordered("[\"level\"]")), "ordered_integer requires at least two options"},
        {"a boolean option", featured("9", k_options + ordered("[\"level\", \"on\"]")),
         "ordered_integer must reference same-feature integer options"},
        {"an option of another feature", featured("9", k_options + ordered("[\"level\", \"wide\"]")),
         "ordered_integer must reference same-feature integer options"},
        {"an option twice", featured("9", k_options + ordered("[\"level\", \"cap\", \"level\"]")),
         "ordered_integer contains a duplicate option"},
        {"defaults out of order", featured("9", k_options + ordered("[\"cap\", \"level\"]")),
         "constraint defaults are invalid: cap label must be less than or equal to level label"},
        {"defaults out of reverse order", featured("9", k_options + ordered("[\"level\", \"cap\"]", "nonincreasing")),
         "constraint defaults are invalid: level label must be greater than or equal to cap label"},
        {"defaults in order", featured("9", k_options + ordered("[\"level\", \"cap\"]")), "",
         [](const ModPackage& p) {
             // The list must keep the order of the manifest, since the direction is read along it:
             // the same two names in reverse state the opposite rule.
             EXPECT_EQ(p.constraints[0].direction, MOD_DIRECTION_NONDECREASING);
             EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"level", "cap"}));
         }},
    });
}

// Needs on features of other packages. They start at format_version 7 and require declared
// features. The ids are checked for their form, but "other" and "x" do not have to exist while the
// manifest is read. The package's own id "demo", set by head(), is refused here with a pointer to
// the requires_feature constraint.
TEST(ModManifestRules, Requirements)
{
    // The required feature "x" is a well-formed id that nothing defines. Lines added at the end
    // carry the version or the conditions.
    auto requirement = [](const std::string& lines, const std::string& package = "other") {
        return "[[requirement]]\nfeature = \"main\"\npackage = \"" + package + "\"\nrequires_feature = \"x\"\n" + lines;
    };
    // A condition can be written as the pair when_option and when_value, as a when table, or both.
    // One half of the pair without the other is an error, and an empty when_option counts as
    // missing, but two empty strings mean no condition. main.level takes 0, 2, 4, 6, 8 and 10, so
    // "4" is a usable value and "3" is not. Unknown keys are refused here, unlike in a [[patch]].
    run_rows({
        {"requirement in a legacy package", legacy("9", requirement("")),
         "requirements require explicit [[feature]] ownership"},
        {"requirement below format_version 7", featured("6", requirement("")), "requirements require format_version 7"},
        {"requirement with an unknown key", featured("7", requirement("comment = \"why\"\n")),
         "requirement has unknown field: comment"},
        {"requirement of an unknown feature",
         featured("7", "[[requirement]]\nfeature = \"ghost\"\npackage = \"other\"\nrequires_feature = \"x\"\n"),
         "requirement references unknown feature"},
        {"requirement without package", featured("7", "[[requirement]]\nfeature = \"main\"\nrequires_feature = \"x\"\n"),
         "lib:key \"package\" not found"},
        {"package id with capitals", featured("7", requirement("", "Other")), "requirement references an invalid id"},
        {"required feature id with a leading dot",
         featured("7", "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \".x\"\n"),
         "requirement references an invalid id"},
        {"requirement on its own package", featured("7", requirement("", "demo")),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"empty version", featured("7", requirement("version = \"\"\n")), "requirement version is empty"},
        {"version of another kind is any", featured("7", requirement("version = 1\n")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.requirements[0].version, "*"); }},
        {"when_option without when_value", featured("7", k_options + requirement("when_option = \"level\"\n")),
         "requirement condition requires both when_option and when_value"},
        {"when_value with an empty when_option",
         featured("7", k_options + requirement("when_option = \"\"\nwhen_value = \"4\"\n")),
         "requirement condition requires both when_option and when_value"},
        {"when_option of another kind", featured("7", k_options + requirement("when_option = 1\nwhen_value = \"4\"\n")),
         "lib:bad_cast"},
        {"both empty: no condition", featured("7", k_options + requirement("when_option = \"\"\nwhen_value = \"\"\n")), "",
         [](const ModPackage& p) { EXPECT_TRUE(p.requirements[0].conditions.empty()); }},
        {"the same condition twice",
         featured("7", k_options + requirement("when_option = \"level\"\nwhen_value = \"4\"\nwhen = { level = \"4\", mode = \"b\" }\n")),
         "", [](const ModPackage& p) {
             // level = "4" comes from both the pair and the table and is expected once. Had the
             // table said "6", as in the next row, the two would contradict each other and the
             // manifest would be refused.
             EXPECT_EQ(p.requirements[0].conditions, (ModConditions{{"level", "4"}, {"mode", "b"}}));
         }},
        {"conflicting conditions",
         featured("7", k_options + requirement("when_option = \"level\"\nwhen_value = \"4\"\nwhen = { level = \"6\" }\n")),
         "requirement has conflicting conditions for level"},
        {"when value of another kind", featured("7", k_options + requirement("when = { level = 4 }\n")), "lib:bad_cast"},
        {"condition on an option of another feature",
         featured("7", k_options + requirement("when_option = \"wide\"\nwhen_value = \"45\"\n")),
         "requirement references unknown option"},
        {"condition with a value off the grid",
         featured("7", k_options + requirement("when_option = \"level\"\nwhen_value = \"3\"\n")),
         "requirement condition has invalid option value"},
    });
}

namespace {

// The bare frame of a [[patch]]: target, place, guard and replacement are left to the caller, so
// rows can leave out or misspell each of them.
std::string patch(const std::string& lines, const std::string& feature = "main")
{
    return "[[patch]]\nfeature = \"" + feature + "\"\n" + lines;
}
// A main_exe patch over four bytes at 0x1000 with the given lines.
std::string exe_patch(const std::string& lines, const std::string& expected = "00000000",
                      const std::string& feature = "main")
{
    // Without further lines this patch has no replacement and is refused, so the caller adds
    // exactly one of replace, replace_from or fields. The address is a multiple of 4, as the
    // LUI/ORI encoding needs.
    return patch("target = \"main_exe\"\naddress = 0x1000\nexpected = \"" + expected + "\"\n" + lines, feature);
}
// Two little-endian words. In each, the 16-bit immediate comes first, so the value occupies bytes
// 0-1 and 4-5, while bytes 2-3 and 6-7 hold opcode and registers. Both instructions name the same
// register, which is what links them into one pair.
const std::string k_lui_ori = "1f00023c00004234";  // lui v0, 0x1f; ori v0, v0, 0

}  // namespace

// Where a patch may lie. An executable patch must end within 32-bit address space, and a disc
// patch must stay within one sector with a sector number below 2^32. The checks work on the end of
// the patch, so most limits are tested by two rows: one that just fits and one that is a byte or a
// sector too far.
TEST(ModManifestRules, PatchPlacement)
{
    const std::string rep4 = "replace = \"01020304\"\n";
    // Guard and replacement are the same bytes, so their lengths always agree and the outcome
    // depends on target and offset. The length of bytes sets where the patch ends.
    auto disc = [](const std::string& target, const std::string& offset, const std::string& bytes) {
        return patch("target = \"" + target + "\"\noffset = " + offset + "\nexpected = \"" + bytes + "\"\nreplace = \"" +
                     bytes + "\"\n");
    };
    // The same idea for main_exe, which is placed by address and not by offset. A main_exe patch
    // that gives just an offset is expected to fail on the missing address.
    auto exe_at = [](const std::string& address, const std::string& bytes) {
        return patch("target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + bytes + "\"\nreplace = \"" +
                     bytes + "\"\n");
    };
    // Raw sectors have 2352 bytes: 2 bytes at 2350 end exactly at 2352, 3 bytes cross. User
    // sectors have 2048, so the same holds at 2046. 4294967292 is 2^32 - 4, where 4 bytes fit and
    // 5 do not. 10101763080192 is 2352 * 2^32, the first sector number that no longer fits 32
    // bits; 2352 bytes less gives the last valid one. 8796093022208 is 2048 * 2^32.
    run_rows({
        {"literal patch", featured("1", exe_patch(rep4)), "",
         [](const ModPackage& p) {
             // The hex text becomes one byte for every two digits, and the address of an
             // executable patch is stored in the same offset field that disc patches use.
             EXPECT_EQ(p.patches[0].replace, (std::vector<uint8_t>{1, 2, 3, 4}));
             EXPECT_EQ(p.patches[0].offset, 0x1000);
         }},
        {"patch without feature", featured("1", "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         "lib:key \"feature\" not found"},
        {"patch of an unknown feature", featured("1", exe_patch(rep4, "00000000", "ghost")), "patch references unknown feature"},
        {"legacy patch belongs to legacy", legacy("1", exe_patch(rep4, "00000000", "ghost")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.patches[0].feature, "legacy"); }},
        {"unknown target", featured("1", patch("target = \"rom\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"disc means disc_raw", featured("1", disc("disc", "0", "00")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.patches[0].target, MOD_TARGET_DISC_RAW); }},
        {"negative address", featured("1", exe_at("-1", "00")), "patch address is negative"},
        {"negative offset", featured("1", disc("disc_user", "-1", "00")), "patch offset is negative"},
        {"main_exe without address", featured("1", patch("target = \"main_exe\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n")),
         "lib:key \"address\" not found"},
        {"expected with 0x", featured("1", exe_patch(rep4, "0xdeadbeef")), "patch expected must be non-empty hex"},
        {"expected with an odd count", featured("1", exe_patch(rep4, "abc")), "patch expected must be non-empty hex"},
        {"empty expected", featured("1", exe_patch(rep4, "")), "patch expected must be non-empty hex"},
        {"expected of underscores", featured("1", exe_patch(rep4, "__")), "patch expected must be non-empty hex"},
        {"no replacement", featured("1", exe_patch("")), "patch requires exactly one of replace, replace_from, or fields"},
        {"two replacements", featured("4", exe_patch(rep4 + "fields = []\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replacement of another length", featured("1", exe_patch("replace = \"0102\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replacement that is no hex", featured("1", exe_patch("replace = \"0102030g\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"raw patch ending at the sector end", featured("1", disc("disc_raw", "2350", "0000")), ""},
        {"raw patch crossing a sector", featured("1", disc("disc_raw", "2350", "000000")),
         "disc patch may not cross a sector boundary"},
        {"user patch ending at the sector end", featured("1", disc("disc_user", "2046", "0000")), ""},
        {"user patch crossing a sector", featured("1", disc("disc_user", "2046", "000000")),
         "disc patch may not cross a sector boundary"},
        {"exe patch at the top of the address space", featured("1", exe_at("4294967292", "00000000")), ""},
        {"exe patch past the address space", featured("1", exe_at("4294967292", "0000000000")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"exe address 2^32", featured("1", exe_at("4294967296", "00")), "main_exe patch exceeds 32-bit guest address space"},
        {"raw sector 2^32", featured("1", disc("disc_raw", "10101763080192", "00")),
         "disc patch LBA exceeds runtime index range"},
        {"raw sector 2^32-1", featured("1", disc("disc_raw", "10101763077840", "00")), ""},
        {"user sector 2^32", featured("1", disc("disc_user", "8796093022208", "00")),
         "disc patch LBA exceeds runtime index range"},
        {"order defaults to the position", featured("1", exe_patch(rep4) + exe_patch(rep4 + "order = -5\n") + exe_patch(rep4)),
         "", [](const ModPackage& p) {
             // A patch without order takes its position in the manifest, counting from 0 and
             // including patches that set their own. The third one therefore gets 2, although the
             // second chose -5.
             EXPECT_EQ(p.patches[0].order, 0);
             EXPECT_EQ(p.patches[1].order, -5);
             EXPECT_EQ(p.patches[2].order, 2);
         }},
        {"unknown keys of a patch are ignored", featured("1", exe_patch(rep4 + "comment = \"x\"\n")), ""},
    });
}

// Replacement bytes computed from an integer option. The range of the option is checked when the
// manifest is read, so no selectable value can later fail to fit the encoding. The version test
// comes before the test of the kind: "replace_from = 5" reports the version at format_version 1
// and bad_cast at 2.
TEST(ModManifestRules, PatchReplaceFrom)
{
    // The table argument is the inside of the inline table without braces. The guard has four
    // bytes unless a row changes it; the feature decides whether "level" means the option of main
    // (0 to 10) or the one of side (0 to 300).
    auto from = [](const std::string& table, const std::string& expected = "00000000", const std::string& feature = "main") {
        return exe_patch("replace_from = { " + table + " }\n", expected, feature);
    };
    // Uses side.wide, whose 45 to 300 would be too wide for one byte, and belongs to side for that
    // reason. The extra text is placed inside the braces and must start with a comma.
    auto mips = [](const std::string& address, const std::string& expected, const std::string& extra = "") {
        return patch("target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected +
                     "\"\nreplace_from = { option = \"wide\", encoding = \"mips_lui_ori_u32\"" + extra + " }\n",
                     "side");
    };
    // The value must end within the guard: a u16le at offset 3 of four bytes would end at 5, at
    // offset 2 it ends at 4. The range is tested after the addend: 0 to 300 exceeds 255, but 45 to
    // 300 with addend -45 becomes 0 to 255 and fits u8, while 0 to 10 with -1 starts below zero.
    // 9223372036854775800 + 10 passes the largest signed 64-bit number, so the addition must not
    // wrap round into an accepted value.
    run_rows({
        {"replace_from below format_version 2, even malformed", featured("1", k_options + exe_patch("replace_from = 5\n")),
         "replace_from requires format_version 2"},
        {"replace_from not a table", featured("2", k_options + exe_patch("replace_from = 5\n")), "lib:bad_cast"},
        {"unknown key", featured("2", k_options + from("option = \"level\", encoding = \"u8\", bogus = 1")),
         "replace_from has unknown field: bogus"},
        {"without encoding", featured("2", k_options + from("option = \"level\"")), "lib:key \"encoding\" not found"},
        {"negative offset", featured("2", k_options + from("option = \"level\", encoding = \"u8\", offset = -1")),
         "replace_from offset must not be negative"},
        {"unknown encoding", featured("2", k_options + from("option = \"level\", encoding = \"u24\"")),
         "replace_from encoding is unsupported"},
        {"omit_when_default below format_version 3",
         featured("2", k_options + from("option = \"level\", encoding = \"u8\", omit_when_default = true")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_when_default false at format_version 2",
         featured("2", k_options + from("option = \"level\", encoding = \"u8\", omit_when_default = false")), ""},
        {"LUI/ORI below format_version 3", featured("2", k_options + mips("0x1000", k_lui_ori)),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"boolean option", featured("2", k_options + from("option = \"on\", encoding = \"u8\"")),
         "replace_from must reference a same-feature integer option"},
        {"option of another feature", featured("2", k_options + from("option = \"wide\", encoding = \"u8\"")),
         "replace_from must reference a same-feature integer option"},
        {"value past the guard", featured("2", k_options + from("option = \"level\", encoding = \"u16le\", offset = 3")),
         "replace_from value exceeds expected byte range"},
        {"value at the guard's end", featured("2", k_options + from("option = \"level\", encoding = \"u16le\", offset = 2")),
         "", [](const ModPackage& p) {
             // A patch of this form has no literal bytes, so replace stays empty and whoever
             // applies the patch has to take the value from replace_from.
             EXPECT_EQ(p.patches[0].replace_from.offset, 2);
             EXPECT_EQ(p.patches[0].replace_from.encoding, MOD_ENCODING_U16LE);
             EXPECT_TRUE(p.patches[0].replace.empty());
         }},
        {"range beyond u8", featured("2", k_options + from("option = \"level\", encoding = \"u8\"", "00000000", "side")),
         "replace_from option range/addend does not fit encoding"},
        {"range moved into u8", featured("2", k_options + from("option = \"wide\", encoding = \"u8\", addend = -45", "00000000", "side")),
         "", [](const ModPackage& p) { EXPECT_EQ(p.patches[0].replace_from.addend, -45); }},
        {"range moved below 0", featured("2", k_options + from("option = \"level\", encoding = \"u8\", addend = -1")),
         "replace_from option range/addend does not fit encoding"},
        {"addend overflowing", featured("2", k_options + from("option = \"level\", encoding = \"u32le\", addend = 9223372036854775800")),
         "replace_from option range/addend does not fit encoding"},
        {"fallback keys of another kind",
         featured("2", k_options + from("option = \"level\", encoding = \"u8\", offset = \"9\", addend = \"9\", omit_when_default = 1")),
         "", [](const ModPackage& p) {
             // Text where a number belongs and a number where a boolean belongs are read as if the
             // keys were absent, giving 0, 0 and false. A negative number has the right kind and
             // is refused instead, as the offset row above shows.
             EXPECT_EQ(p.patches[0].replace_from.offset, 0);
             EXPECT_EQ(p.patches[0].replace_from.addend, 0);
             EXPECT_FALSE(p.patches[0].replace_from.omit_when_default);
         }},
        {"LUI/ORI pair", featured("3", k_options + mips("0x1000", k_lui_ori)), "",
         [](const ModPackage& p) { EXPECT_EQ(p.patches[0].replace_from.encoding, MOD_ENCODING_MIPS_LUI_ORI_U32); }},
        {"LUI/ORI on the disc",
         featured("3", k_options + patch("target = \"disc_raw\"\noffset = 0\nexpected = \"" + k_lui_ori +
                                         "\"\nreplace_from = { option = \"wide\", encoding = \"mips_lui_ori_u32\" }\n", "side")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"LUI/ORI unaligned", featured("3", k_options + mips("0x1002", k_lui_ori)),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"LUI/ORI with a longer guard", featured("3", k_options + mips("0x1000", k_lui_ori + "00000000")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"LUI/ORI with an addend", featured("3", k_options + mips("0x1000", k_lui_ori, ", addend = 1")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"ORI on another register", featured("3", k_options + mips("0x1000", "1f3cd04d01bfd3cb")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"LUI on register 0", featured("3", k_options + mips("0x1000", "1f00003c00000034")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"no LUI at all", featured("3", k_options + mips("0x1000", "0000000000004234")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    });
}

// Several small replacements under one guard. A field is either a literal or an option value, and
// an addend already counts as the option kind, so it cannot stand beside replace. Fields must lie
// inside the guard and must not overlap; the bytes between them need no field.
TEST(ModManifestRules, PatchFields)
{
    // The tables argument is the content of the array, so "" gives an empty one. The guard has
    // eight bytes by default, room for one LUI/ORI pair. Target and place come as one text, so
    // that a row can move the same fields to the disc.
    auto fields = [](const std::string& tables, const std::string& expected = "0000000000000000",
                     const std::string& target = "target = \"main_exe\"\naddress = 0x1000\n") {
        return patch(target + "expected = \"" + expected + "\"\nfields = [" + tables + "]\n");
    };
    // Has no offset, so the pair is expected at the very start of the guard.
    const std::string mips0 = "{ option = \"level\", encoding = \"mips_lui_ori_u32\" }";
    // Level plus 250 runs from 250 to 260 and leaves u8. At offset 7 of eight bytes, a two-byte
    // literal or value would end at 9. The unaligned row puts two bytes before a correct pair and
    // points to offset 2, so the pair is linked but its address is 0x1002, no multiple of 4.
    // Literals at 0-1 and 1 share a byte; a literal at 0-1 and a u16le at 2-3 only touch, which is
    // accepted.
    run_rows({
        {"fields below format_version 4", featured("3", k_options + fields("{ replace = \"01\" }")),
         "sparse patch fields require format_version 4"},
        {"fields not an array", featured("4", k_options + exe_patch("fields = 1\n")), "lib:bad_cast"},
        {"empty fields", featured("4", k_options + fields("")), "sparse patch fields must not be empty"},
        {"field not a table", featured("4", k_options + fields("1")), "lib:bad_cast"},
        {"unknown key", featured("4", k_options + fields("{ replace = \"01\", bogus = 1 }")),
         "sparse patch field has unknown field: bogus"},
        {"negative offset", featured("4", k_options + fields("{ replace = \"01\", offset = -1 }")),
         "sparse patch field offset must not be negative"},
        {"offset of another kind is 0", featured("4", k_options + fields("{ replace = \"01\", offset = \"4\" }")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.patches[0].fields[0].offset, 0); }},
        {"literal and addend", featured("4", k_options + fields("{ replace = \"01\", addend = 1 }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"literal and option", featured("4", k_options + fields("{ replace = \"01\", option = \"level\", encoding = \"u8\" }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"no kind key", featured("4", k_options + fields("{ offset = 1 }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"only an encoding", featured("4", k_options + fields("{ encoding = \"u8\" }")),
         "sparse dynamic field requires option and encoding"},
        {"only an option", featured("4", k_options + fields("{ option = \"level\" }")),
         "sparse dynamic field requires option and encoding"},
        {"empty literal", featured("4", k_options + fields("{ replace = \"_\" }")),
         "sparse patch literal field must be non-empty hex"},
        {"unknown encoding", featured("4", k_options + fields("{ option = \"level\", encoding = \"u64le\" }")),
         "sparse dynamic field encoding is unsupported"},
        {"boolean option", featured("4", k_options + fields("{ option = \"on\", encoding = \"u8\" }")),
         "sparse dynamic field must reference a same-feature integer option"},
        {"range beyond the encoding", featured("4", k_options + fields("{ option = \"level\", encoding = \"u8\", addend = 250 }")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"LUI/ORI on the disc",
         featured("4", k_options + fields(mips0, k_lui_ori, "target = \"disc_user\"\noffset = 0\n")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"LUI/ORI unaligned", featured("4", k_options + fields("{ offset = 2, option = \"level\", encoding = \"mips_lui_ori_u32\" }",
                                                               "0000" + k_lui_ori)),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"LUI/ORI too short", featured("4", k_options + fields(mips0, "1f00023c0000")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"LUI/ORI unlinked", featured("4", k_options + fields(mips0, "1f3cd04d01bfd3cb")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"LUI/ORI with an addend",
         featured("4", k_options + fields("{ option = \"level\", encoding = \"mips_lui_ori_u32\", addend = 1 }", k_lui_ori)),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"literal past the guard", featured("4", k_options + fields("{ offset = 7, replace = \"0102\" }")),
         "sparse patch field exceeds expected guard"},
        {"value past the guard", featured("4", k_options + fields("{ offset = 7, option = \"level\", encoding = \"u16le\" }")),
         "sparse patch field exceeds expected guard"},
        {"literal beside the immediates", featured("4", k_options + fields(mips0 + ", { offset = 2, replace = \"ff\" }", k_lui_ori)),
         "", [](const ModPackage& p) {
             // The encoding claims just the two immediates, bytes 0-1 and 4-5. A literal at byte 2
             // therefore lies between them without overlap, while the next row's literal at byte 4
             // meets the ORI immediate. The fields are expected in the order of the manifest.
             ASSERT_EQ(p.patches[0].fields.size(), 2u);
             EXPECT_EQ(p.patches[0].fields[0].option, "level");
             EXPECT_EQ(p.patches[0].fields[1].replace, std::vector<uint8_t>{0xFF});
         }},
        {"literal over the ORI immediate", featured("4", k_options + fields(mips0 + ", { offset = 4, replace = \"ff\" }", k_lui_ori)),
         "sparse patch fields overlap"},
        {"two literals overlapping", featured("4", k_options + fields("{ offset = 0, replace = \"0102\" }, { offset = 1, replace = \"03\" }")),
         "sparse patch fields overlap"},
        {"a literal and a value side by side", featured("4", k_options + fields("{ offset = 0, replace = \"0102\" }, { offset = 2, option = \"level\", encoding = \"u16le\" }")),
         ""},
    });
}

// When a patch applies. when_integer compares an integer option with a number and needs
// format_version 4; the older when, when_option and when_value compare an option with a text and
// already work at version 1.
TEST(ModManifestRules, PatchConditions)
{
    // A valid replacement of the same length as the guard of exe_patch, so that the condition
    // decides the outcome of each row.
    const std::string rep = "replace = \"01020304\"\n";
    // Wraps the given keys into the inline table. The lambda refers to rep by reference and is
    // used within this test only.
    auto when_integer = [&](const std::string& table) { return exe_patch(rep + "when_integer = { " + table + " }\n"); };
    // main.level takes 0, 2, 4, 6, 8 and 10. The number 11 is outside the bounds for any operator.
    // The number 5 is inside but not selectable, so eq and ne are refused, as their result could
    // never change; lt with 5 still separates 0, 2, 4 from 6, 8, 10 and is accepted.
    run_rows({
        {"when_integer below format_version 4", featured("3", k_options + when_integer("option = \"level\", op = \"eq\", value = 4")),
         "when_integer requires format_version 4"},
        {"when_integer not a table", featured("4", k_options + exe_patch(rep + "when_integer = 1\n")), "lib:bad_cast"},
        {"unknown key", featured("4", k_options + when_integer("option = \"level\", op = \"eq\", value = 4, bogus = 1")),
         "when_integer has unknown field: bogus"},
        {"unknown operator", featured("4", k_options + when_integer("option = \"level\", op = \"EQ\", value = 4")),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"without value", featured("4", k_options + when_integer("option = \"level\", op = \"eq\"")),
         "lib:key \"value\" not found"},
        {"choice option", featured("4", k_options + when_integer("option = \"mode\", op = \"eq\", value = 4")),
         "when_integer must reference a same-feature integer option"},
        {"value above the bounds", featured("4", k_options + when_integer("option = \"level\", op = \"lt\", value = 11")),
         "when_integer value is outside option bounds"},
        {"equality off the grid", featured("4", k_options + when_integer("option = \"level\", op = \"eq\", value = 5")),
         "when_integer equality value is not selectable"},
        {"inequality off the grid", featured("4", k_options + when_integer("option = \"level\", op = \"ne\", value = 5")),
         "when_integer equality value is not selectable"},
        {"ordering off the grid", featured("4", k_options + when_integer("option = \"level\", op = \"lt\", value = 5")), "",
         [](const ModPackage& p) {
             // The flag tells a condition that was read from one that was never written, since a
             // value of 0 could not show the difference.
             ASSERT_TRUE(p.patches[0].has_when_integer);
             EXPECT_EQ(p.patches[0].when_integer.op, MOD_OP_LT);
             EXPECT_EQ(p.patches[0].when_integer.value, 5);
         }},
        {"when_option alone", featured("1", k_options + exe_patch(rep + "when_option = \"level\"\n")),
         "patch condition requires both when_option and when_value"},
        {"conflicting conditions",
         featured("1", k_options + exe_patch(rep + "when_option = \"level\"\nwhen_value = \"4\"\nwhen = { level = \"2\" }\n")),
         "patch has conflicting conditions for level"},
        {"condition on an unknown option", featured("1", k_options + exe_patch(rep + "when = { ghost = \"1\" }\n")),
         "patch references unknown option"},
        {"condition with a value the option refuses", featured("1", k_options + exe_patch(rep + "when = { on = \"True\" }\n")),
         "patch condition has invalid option value"},
        {"first condition copied", featured("1", k_options + exe_patch(rep + "when = { on = \"true\", mode = \"b\" }\n")), "",
         [](const ModPackage& p) {
             // The manifest lists on before mode, yet mode is expected, because the copy follows
             // the sorted keys and not the order of writing. The complete set stays in conditions,
             // which is what has to be consulted when there is more than one.
             EXPECT_EQ(p.patches[0].when_option, "mode");  // smallest key
             EXPECT_EQ(p.patches[0].when_value, "b");
             EXPECT_EQ(p.patches[0].conditions.size(), 2u);
         }},
    });
}

namespace {

// The defaults give an overlay that is accepted, and each argument changes one property of it. The
// payload's digest is a parameter, so a row can pass a well-formed digest that belongs to other
// bytes.
std::string overlay(const std::string& lines, const std::string& file = "payload.bin",
                    const std::string& target = "disc_raw", const std::string& sha = k_payload_sha)
{
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"" + target + "\"\noffset = 0\nfile = \"" + file +
           "\"\nsha256 = \"" + sha + "\"\n" + lines;
}

}  // namespace

// Whole files laid over the disc. The payload is opened and its digest compared while the manifest
// is read, so errors of the file system appear as manifest errors. Unlike patches, overlays do not
// accept "disc" as another name for disc_raw. They need declared features, and even "overlay = []"
// is refused in a legacy package.
TEST(ModManifestRules, Overlays)
{
    // The right length and valid hex digits, so that a refusal can only be due to the capitals.
    const std::string upper(64, 'A');
    // The rows for an empty and for a changed payload use 64 times 'e', which passes the test of
    // the form; otherwise they would stop at "overlay hashes must be lowercase SHA-256" before the
    // file matters. With an overlay, each target needs a disc digest: a second target "H" without
    // one is refused, while the same two targets without an overlay are accepted.
    run_rows({
        {"overlay in a legacy package, even empty", legacy("9", "", "overlay = []\n"),
         "disc overlays require explicit [[feature]] ownership"},
        {"overlay of an unknown feature",
         featured("4", "[[overlay]]\nfeature = \"ghost\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + k_payload_sha + "\"\n"),
         "overlay references unknown feature"},
        {"overlay on disc", featured("4", overlay("", "payload.bin", "disc")), "overlay target must be disc_raw or disc_user"},
        {"overlay on main_exe", featured("4", overlay("", "payload.bin", "main_exe")),
         "overlay target must be disc_raw or disc_user"},
        {"negative offset",
         featured("4", "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -1\nfile = \"payload.bin\"\nsha256 = \"" + k_payload_sha + "\"\n"),
         "overlay offset is negative"},
        {"file in the parent folder", featured("4", overlay("", "../payload.bin")), "overlay file path is unsafe"},
        {"file on a drive", featured("4", overlay("", "C:payload.bin")), "overlay file path is unsafe"},
        {"absolute file", featured("4", overlay("", "/etc/passwd")), "overlay file path is unsafe"},
        {"digest in capitals", featured("4", overlay("", "payload.bin", "disc_raw", upper)),
         "overlay hashes must be lowercase SHA-256"},
        {"short expected digest", featured("4", overlay("expected_sha256 = \"abc\"\n")), "overlay hashes must be lowercase SHA-256"},
        {"expected digest of another kind", featured("4", overlay("expected_sha256 = 1\n")), "lib:bad_cast"},
        {"empty expected digest", featured("4", overlay("expected_sha256 = \"\"\n")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.overlays[0].expected_sha256, ""); }},
        {"missing payload", featured("4", overlay("", "missing.bin")), "cannot open {dir}/missing.bin"},
        {"payload is a folder", featured("4", overlay("", "media")), "cannot open {dir}/media"},
        {"empty payload", featured("4", overlay("", "empty.bin", "disc_raw", std::string(64, 'e'))), "overlay payload is empty"},
        {"payload with another digest", featured("4", overlay("", "payload.bin", "disc_raw", std::string(64, 'e'))),
         "overlay payload checksum failed"},
        {"overlay read", featured("4", overlay("expected_sha256 = \"" + std::string(64, 'c') + "\"\norder = \"x\"\n") +
                                           overlay("when_option = \"on\"\nwhen_value = \"true\"\n" ) + k_options),
         "", [](const ModPackage& p) {
             // The text "x" is not a number, so the first overlay takes its position 0 as order,
             // and the second takes 1. The expected digest is only stored: 64 times 'c' matches
             // nothing here and is still accepted.
             ASSERT_EQ(p.overlays.size(), 2u);
             EXPECT_EQ(p.overlays[0].size, 16u);
             EXPECT_EQ(p.overlays[0].order, 0);
             EXPECT_EQ(p.overlays[1].order, 1);
             EXPECT_EQ(p.overlays[0].expected_sha256, std::string(64, 'c'));
             EXPECT_EQ(p.overlays[1].conditions, (ModConditions{{"on", "true"}}));
         }},
        {"overlay condition on an unknown option", featured("4", overlay("when = { ghost = \"1\" }\n")),
         "overlay references unknown option"},
        {"when_feature below format_version 4",
         featured("3", overlay("when_feature = { package = \"p\", feature = \"f\", enabled = true }\n")),
         "overlay when_feature requires format_version 4"},
        {"when_feature not a table", featured("4", overlay("when_feature = 1\n")), "lib:bad_cast"},
        {"when_feature with an unknown key",
         featured("4", overlay("when_feature = { package = \"p\", feature = \"f\", enabled = true, version = \"1\" }\n")),
         "overlay when_feature has unknown field: version"},
        {"when_feature without enabled", featured("4", overlay("when_feature = { package = \"p\", feature = \"f\" }\n")),
         "lib:key \"enabled\" not found"},
        {"when_feature package in capitals",
         featured("4", overlay("when_feature = { package = \"Other\", feature = \"f\", enabled = true }\n")),
         "overlay when_feature references an invalid id"},
        {"when_feature read", featured("4", overlay("when_feature = { package = \"other\", feature = \"f\", enabled = false }\n")),
         "", [](const ModPackage& p) {
             // Package "other" and feature "f" do not exist anywhere in the test. Reading keeps
             // the reference and checks the form of its ids; enabled = false is a real condition,
             // so has_when_feature must be looked at first and not the value of enabled.
             ASSERT_TRUE(p.overlays[0].has_when_feature);
             EXPECT_EQ(p.overlays[0].when_feature.feature, "f");
             EXPECT_FALSE(p.overlays[0].when_feature.enabled);
         }},
        {"a target without disc digest",
         head("4") + k_target + "[[target]]\ngame_id = \"H\"\n" + k_features + overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"a target without disc digest and no overlay", head("4") + k_target + "[[target]]\ngame_id = \"H\"\n" + k_features, ""},
        {"a target with a disc digest in capitals",
         head("4") + "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + upper + "\"\n" + k_features + overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
    });
}

// Plugins are named by id and need declared features and format_version 5. A dot is allowed within
// an id but not at either end, and an id of 97 bytes is too long.
TEST(ModManifestRules, Plugins)
{
    // Extra lines set the netplay role, the order or a condition; without them the plugin has no
    // role and no condition.
    auto plugin = [](const std::string& id, const std::string& lines = "") {
        return "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n" + lines;
    };
    run_rows({
        {"plugin in a legacy package", legacy("9", plugin("ext")), "plugins require explicit [[feature]] ownership"},
        {"plugin below format_version 5", featured("4", plugin("ext")), "plugins require format_version 5"},
        {"plugin of an unknown feature", featured("5", "[[plugin]]\nfeature = \"ghost\"\nid = \"ext\"\n"),
         "plugin references unknown feature"},
        {"plugin id with an inner dot", featured("5", plugin("wide.hud")), "",
         [](const ModPackage& p) {
             // Without a netplay key none of the three role flags may be set.
             EXPECT_EQ(p.plugins[0].id, "wide.hud");
             EXPECT_FALSE(p.plugins[0].local_view || p.plugins[0].input || p.plugins[0].host_output);
         }},
        {"plugin id starting with a dot", featured("5", plugin(".hud")), "invalid plugin id"},
        {"plugin id ending with a dot", featured("5", plugin("hud.")), "invalid plugin id"},
        {"plugin id of 97 bytes", featured("5", plugin(std::string(97, 'h'))), "invalid plugin id"},
        {"netplay role in capitals", featured("5", plugin("ext", "netplay = \"Input\"\n")),
         "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},
        {"netplay roles", featured("5", plugin("a", "netplay = \"input\"\n") + plugin("b", "netplay = \"host_output\"\n") +
                                            plugin("c", "netplay = \"\"\norder = 9\n") + plugin("d", "netplay = 1\n")),
         "", [](const ModPackage& p) {
             // An unknown role such as "Input" is an error, but an empty text means no role, and a
             // number is read like a missing key. The third plugin keeps its own order 9; the
             // fourth has none and takes its position, 3.
             ASSERT_EQ(p.plugins.size(), 4u);
             EXPECT_TRUE(p.plugins[0].input);
             EXPECT_TRUE(p.plugins[1].host_output);
             EXPECT_FALSE(p.plugins[2].input || p.plugins[2].local_view || p.plugins[2].host_output);
             EXPECT_EQ(p.plugins[2].order, 9);
             EXPECT_EQ(p.plugins[3].order, 3);
         }},
        {"plugin condition without value", featured("5", k_options + plugin("ext", "when_option = \"on\"\n")),
         "plugin condition requires both when_option and when_value"},
    });
}

// Discs made by applying a patch file to another disc, allowed in legacy packages only. The file
// has to exist when the manifest is read. Its path may contain ".." as long as it stays inside the
// package: "media/../patch.vcdiff" is accepted and "../patch.vcdiff" is not.
TEST(ModManifestRules, DerivedDiscs)
{
    const std::string h(64, '4');
    // The parameter named patch hides the helper function patch() inside this lambda. The size is
    // raw TOML text, so a row can write 0 there.
    auto derived = [&](const std::string& lines, const std::string& patch = "patch.vcdiff", const std::string& size = "1000",
                       const std::string& patch_sha = std::string(64, '4')) {
        return "[[derived_disc]]\npatch = \"" + patch + "\"\npatch_sha256 = \"" + patch_sha + "\"\noutput_size = " + size +
               "\noutput_sha256 = \"" + std::string(64, '4') + "\"\n" + lines;
    };
    // The feature "x" is never declared; a legacy package puts the option into "legacy" anyway,
    // where the conditions below find it. The values are 1, 2 and 3, so "4" is refused, and in the
    // row without this option "speed" is unknown.
    const std::string legacy_option = int_option("x", "speed", "min = 1\nmax = 3\ndefault = 2\n");
    run_rows({
        {"derived disc in a feature-style package", featured("1", derived("")),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"kind in capitals", legacy("1", derived("kind = \"VCDIFF\"\n")), "derived_disc kind must be vcdiff"},
        {"kind of another kind", legacy("1", derived("kind = 5\n")), "",
         [](const ModPackage& p) { EXPECT_EQ(p.derived_discs[0].kind, "vcdiff"); }},
        {"without output size", legacy("1", "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + h +
                                               "\"\noutput_sha256 = \"" + h + "\"\n"),
         "lib:key \"output_size\" not found"},
        {"patch outside the package", legacy("1", derived("", "../patch.vcdiff")), "derived_disc patch path is unsafe"},
        {"patch digest in capitals", legacy("1", derived("", "patch.vcdiff", "1000", std::string(64, 'A'))),
         "derived_disc hashes must be lowercase SHA-256"},
        {"output size 0", legacy("1", derived("", "patch.vcdiff", "0")), "derived_disc output_size must be positive"},
        {"condition on an unknown option", legacy("1", derived("when_option = \"speed\"\nwhen_value = \"2\"\n")),
         "derived_disc references unknown option"},
        {"condition off the range", legacy("1", legacy_option + derived("when_option = \"speed\"\nwhen_value = \"4\"\n")),
         "derived_disc condition has invalid option value"},
        {"missing patch", legacy("1", derived("", "missing.vcdiff")), "derived_disc patch asset is missing: missing.vcdiff"},
        {"patch is a folder", legacy("1", derived("", "./media")), "derived_disc patch asset is missing: ./media"},
        {"two derived discs",
         legacy("1", legacy_option + derived("when = { speed = \"3\" }\n") + derived("", "media/../patch.vcdiff")), "",
         [](const ModPackage& p) {
             // The when table has one entry, which is also expected in when_option and when_value,
             // so code that reads just the pair sees the same condition.
             ASSERT_EQ(p.derived_discs.size(), 2u);
             EXPECT_EQ(p.derived_discs[0].when_option, "speed");
             EXPECT_EQ(p.derived_discs[0].when_value, "3");
             // The stored path is joined to the package folder and has lost "media/..", so it can
             // be compared as a whole. Messages keep the path as written in the manifest instead,
             // as "./media" in the row above shows.
             EXPECT_EQ(p.derived_discs[1].patch, p.folder / "patch.vcdiff");
             EXPECT_EQ(p.derived_discs[1].when_option, "");
         }},
    });
}
