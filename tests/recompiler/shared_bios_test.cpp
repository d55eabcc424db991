// BIOS code shared between trees (--shared-bios): a tree translated against the code units of a
// BIOS-only tree leaves out the BIOS functions that translate to the same text there and names
// the shared tree's functions in its declarations and tables; a function whose text differs
// stays in the tree under its own prefix. Malformed uses are refused with a message.
#include <set>

#include "tests/recompiler/rc_fixture.h"
#include "tools/recompiler/rc_shared_bios.h"

namespace {

std::vector<std::string> fixture_args(const std::string& out, const std::string& prefix, bool with_game)
{
    std::vector<std::string> a = {"--bios", RC_FIXTURE_ROM, "--out", out, "--symbol-prefix", prefix,
                                  "--no-kernel-copy", "--no-shell-copy", "--units", "2"};
    if (with_game) a.insert(a.end(), {"--exe", RC_FIXTURE_EXE});
    return a;
}

std::string units_of(const std::string& dir) { return rc_read(dir + "/gen_code_0.cpp") + rc_read(dir + "/gen_code_1.cpp"); }

// Names of the functions a text defines whose name starts with the prefix.
std::set<std::string> defined(const std::string& text, const std::string& prefix)
{
    std::set<std::string> out;
    for (auto& kv : rc_unit_functions(text))
        if (kv.first.rfind(prefix, 0) == 0) out.insert(kv.first);
    return out;
}

// The shared tree of the fixture ROM alone (prefix sb) in <work>/shared.
std::string make_shared(const RcWorkDir& w)
{
    const std::string dir = w.file("shared");
    std::string err;
    EXPECT_EQ(rc_run_tool(fixture_args(dir, "sb", false), &err), 0) << err;
    return dir;
}

} // namespace

TEST(RecompilerSharedBios, UnitFunctionsAreReadWithTheirWholeText)
{
    const std::string unit = "#include \"gen_decls.h\"\n\n"
                             "void p_b00000010(CpuContext* ctx)\n{\n    if (x) {\n        y();\n    }\n}\n\n"
                             "__attribute__((hot)) void p_g80010000(CpuContext* ctx)\n{\n    z();\nL_exit:\n}\n\n"
                             "static void p_r00000020(CpuContext* ctx);\n";
    const std::map<std::string, std::string> f = rc_unit_functions(unit);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f.at("p_b00000010"), "void p_b00000010(CpuContext* ctx)\n{\n    if (x) {\n        y();\n    }\n}");
    EXPECT_EQ(f.at("p_g80010000"), "__attribute__((hot)) void p_g80010000(CpuContext* ctx)\n{\n    z();\nL_exit:\n}");
}

TEST(RecompilerSharedBios, TreeCallsTheSharedBiosFunctionsInsteadOfEmittingThem)
{
    RcWorkDir w;
    const std::string shared = make_shared(w);
    const std::set<std::string> shared_fns = defined(units_of(shared), "sb_b");
    ASSERT_FALSE(shared_fns.empty());

    const std::string own = w.file("own"), tree = w.file("tree");
    std::string err;
    ASSERT_EQ(rc_run_tool(fixture_args(own, "cl", true), &err), 0) << err;
    std::vector<std::string> with_shared = fixture_args(tree, "cl", true);
    with_shared.insert(with_shared.end(), {"--shared-bios", "sb:" + shared});
    ASSERT_EQ(rc_run_tool(with_shared, &err), 0) << err;

    // The tree holds its game functions only; the BIOS functions are the shared tree's.
    const std::string code = units_of(tree);
    EXPECT_TRUE(defined(code, "cl_b").empty());
    EXPECT_TRUE(defined(code, "sb_").empty());
    EXPECT_EQ(defined(code, "cl_g"), defined(units_of(own), "cl_g"));
    EXPECT_FALSE(defined(code, "cl_g").empty());
    const std::string decls = rc_read(tree + "/gen_decls.h"), tables = rc_read(tree + "/gen_tables.cpp");
    for (const std::string& name : shared_fns) {
        EXPECT_NE(decls.find("void " + name + "(CpuContext* ctx);"), std::string::npos) << name;
        EXPECT_NE(tables.find(name), std::string::npos) << name;
    }
    // The game functions are emitted as in the tree without shared code.
    const std::map<std::string, std::string> mine = rc_unit_functions(code), alone = rc_unit_functions(units_of(own));
    for (auto& kv : mine) EXPECT_EQ(kv.second, alone.at(kv.first)) << kv.first;
    // Apart from the names, the tables are those of the tree without shared code.
    std::string renamed = tables;
    for (size_t at = renamed.find("sb_b"); at != std::string::npos; at = renamed.find("sb_b", at))
        renamed.replace(at, 4, "cl_b");
    EXPECT_EQ(renamed, rc_read(own + "/gen_tables.cpp"));
}

TEST(RecompilerSharedBios, FunctionThatTranslatesDifferentlyStaysInTheTree)
{
    RcWorkDir w;
    const std::string shared = make_shared(w);
    // Change the text of one shared function, as if the shared tree had been translated with
    // other settings.
    std::string unit = rc_read(shared + "/gen_code_0.cpp");
    const std::map<std::string, std::string> fns = rc_unit_functions(unit);
    ASSERT_FALSE(fns.empty());
    const std::string changed = fns.begin()->first;
    const size_t body = unit.find(fns.begin()->second) + fns.begin()->second.find("{\n") + 2;
    unit.insert(body, "    (void)0;\n");
    rc_write(shared + "/gen_code_0.cpp", unit);

    const std::string tree = w.file("tree");
    std::vector<std::string> args = fixture_args(tree, "cl", true);
    args.insert(args.end(), {"--shared-bios", "sb:" + shared});
    std::string err;
    ASSERT_EQ(rc_run_tool(args, &err), 0) << err;
    const std::string code = units_of(tree);
    const std::string own_name = "cl_" + changed.substr(3);
    EXPECT_EQ(defined(code, "cl_b"), std::set<std::string>{own_name});
    const std::string decls = rc_read(tree + "/gen_decls.h");
    EXPECT_NE(decls.find("void " + own_name + "(CpuContext* ctx);"), std::string::npos);
    EXPECT_EQ(decls.find("void " + changed + "(CpuContext* ctx);"), std::string::npos);
    for (auto& kv : rc_unit_functions(units_of(shared))) {
        if (kv.first == changed || kv.first.rfind("sb_b", 0) != 0) continue;
        EXPECT_NE(decls.find("void " + kv.first + "(CpuContext* ctx);"), std::string::npos) << kv.first;
    }
}

TEST(RecompilerSharedBios, MalformedUsesAreRefused)
{
    RcWorkDir w;
    const std::string shared = make_shared(w);
    const std::string empty_dir = w.file("empty");
    std::filesystem::create_directories(empty_dir);
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* message;
    };
    const Case cases[] = {
        {"no folder", {"--shared-bios", "sb"}, "--shared-bios takes PREFIX:DIR"},
        {"empty prefix", {"--shared-bios", ":" + shared}, "--shared-bios takes PREFIX:DIR"},
        {"prefix no identifier", {"--shared-bios", "s-b:" + shared}, "must be a C identifier"},
        {"folder without code", {"--shared-bios", "sb:" + empty_dir}, "holds no translated code"},
        {"own prefix", {"--shared-bios", "cl:" + shared}, "is this tree's own"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = fixture_args(w.file("tree"), "cl", true);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string err;
        EXPECT_NE(rc_run_tool(args, &err), 0) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    // A BIOS module carries all its code.
    std::string err;
    EXPECT_NE(rc_run_tool({"--bios", RC_FIXTURE_ROM, "--out", w.file("module"), "--bios-module", "--no-kernel-copy",
                           "--no-shell-copy", "--shared-bios", "sb:" + shared},
                          &err),
              0);
    EXPECT_NE(err.find("--shared-bios cannot be given"), std::string::npos) << err;
}
