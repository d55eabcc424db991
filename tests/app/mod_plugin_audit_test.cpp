// --audit-mod-plugins run as a user runs it: the program reads every manifest.toml under the
// folders given, lists the built-in extensions no manifest declares, and ends with 0 (PASS)
// or 1 (FAIL) before anything of the game starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// The path is built from the test binary folder, so it does not depend on the working directory,
// which audit() moves to the scratch folder.
std::string program_path() { return std::string(KORV_TEST_BINARY_DIR) + "/../bin/korvinale"; }

// The switch goes in front of args, so the words after it are the folders to read. The child runs
// in the scratch folder, which lets tests name folders relatively and find the same short names in
// the report.
ChildRun audit(const ScratchDir& dir, std::vector<std::string> args)
{
    ChildCommand c;
    c.program = program_path();
    c.args = std::move(args);
    c.args.insert(c.args.begin(), "--audit-mod-plugins");
    c.cwd = dir.path;
    return run_child(c);
}

// A feature-style manifest declaring the given plug-in ids.
std::string manifest(const std::string& id, const std::vector<std::string>& plugins)
{
    std::string text = "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                       "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    for (const std::string& p : plugins) text += "[[plugin]]\nfeature = \"main\"\nid = \"" + p + "\"\n";
    return text;
}

// The report: standard output from its first line on (start-up's marker lines come before).
std::vector<std::string> report_of(const ChildRun& r)
{
    std::vector<std::string> lines = lines_of(r.out);
    // Without a line starting with the prefix, first reaches the end and the result is empty, so
    // the callers' size assertion stops the test before any line is indexed.
    size_t first = 0;
    while (first < lines.size() && lines[first].rfind("mod plugin audit: ", 0) != 0) ++first;
    return std::vector<std::string>(lines.begin() + long(first), lines.end());
}

// A failed assertion here leaves only this helper; the calling test goes on.
void put(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    ASSERT_TRUE(write_text(dir.file(name), text));
}

}  // namespace

TEST(ModPluginAudit, EveryExtensionDeclaredPasses)
{
    ScratchDir dir;
    put(dir, "mods/a/manifest.toml", manifest("a", {"psx.fast-loading", "psx.cd-speed", "psx.pgxp"}));
    put(dir, "mods/deep/er/still/manifest.toml", manifest("b", {"psx.pgxp", "psx.bezel", "psx.8mb-ram"}));
    // psx.pgxp is declared twice but counts once, so the three manifests give 7 distinct ids.
    // not.built.in is the seventh: an id outside the 6 registered ones raises the count without
    // failing the audit.
    put(dir, "more/manifest.toml", manifest("c", {"psx.hd-textures", "not.built.in"}));
    put(dir, "more/Manifest.toml", "not read: the name differs in case");
    // "elsewhere" does not exist and would be reported as "not a directory" if read, so a PASS
    // shows that the folder list ends at the first option.
    const ChildRun r = audit(dir, {"mods", "more", "--headless", "elsewhere"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = report_of(r);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "mod plugin audit: 3 manifest(s), 7 declared id(s), 6 registered id(s)");
    EXPECT_EQ(lines[1], "mod plugin audit: PASS");
    // Start-up's banner comes first; nothing of the game starts.
    EXPECT_EQ(lines_of(r.out)[0].rfind("PS1_LUMIVAR_BUILD:", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("korvinale: main() entered"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("BIOS"), std::string::npos) << r.err;
}

TEST(ModPluginAudit, UndeclaredExtensionsAndUnreadableInputsFail)
{
    ScratchDir dir;
    put(dir, "mods/a/manifest.toml", manifest("a", {"psx.fast-loading", "psx.cd-speed", "psx.bezel"}));
    put(dir, "mods/b/manifest.toml", manifest("b", {"psx.fast-loading"}));
    // The unsupported version makes this an error line, and the manifest is left out of the count
    // of 2.
    put(dir, "mods/broken/manifest.toml", "format_version = 99\nid = \"x\"\nversion = \"1.0.0\"\nname = \"X\"\n");
    put(dir, "file.txt", "x");
    const ChildRun r = audit(dir, {"mods", "file.txt", "missing"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::vector<std::string> lines = report_of(r);
    // One summary, three input errors, three undeclared ids (6 registered less 3 declared) and the
    // verdict make 8 lines.
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], "mod plugin audit: 2 manifest(s), 3 declared id(s), 6 registered id(s)");
    EXPECT_EQ(lines[1], "  manifest error: mods/broken/manifest.toml: unsupported format_version");
    EXPECT_EQ(lines[2], "  manifest error: file.txt: not a directory");
    EXPECT_EQ(lines[3], "  manifest error: missing: not a directory");
    EXPECT_EQ(lines[4], "  UNDECLARED (can never run): psx.8mb-ram");
    EXPECT_EQ(lines[5], "  UNDECLARED (can never run): psx.hd-textures");
    EXPECT_EQ(lines[6], "  UNDECLARED (can never run): psx.pgxp");
    EXPECT_EQ(lines[7], "mod plugin audit: FAIL");
}
