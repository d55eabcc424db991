// The game's code lists as the translator applies them: hot_funcs gives the listed functions
// the hot unit (and the hot attribute); every function's loads take the inline RAM path that
// hands its cycles to the run's batch, so load_charge_batch's list changes no code (it is still
// checked). An address that is no game function's entry is refused in strict mode.
// (tests/xlat runs such functions against the interpreter.)
#include <cstring>
#include <filesystem>

#include "tests/recompiler/rc_fixture.h"
#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_run.h"

namespace {

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The text of a translated function in a unit: from its signature to its closing brace.
std::string function_text(const std::string& unit, const std::string& name)
{
    const size_t at = unit.find(name + "(CpuContext* ctx)\n{");
    if (at == std::string::npos) return "";
    const size_t line = unit.rfind('\n', at);
    return unit.substr(line == std::string::npos ? 0 : line + 1, unit.find("\n}\n", at) - line);
}

std::string name_of(uint32_t entry)
{
    char b[32];
    std::snprintf(b, sizeof b, "cl_g%08x", entry);
    return b;
}

std::vector<std::string> tool_args(const std::string& out, const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"--bios", RC_FIXTURE_ROM, "--exe", RC_FIXTURE_EXE, "--out", out, "--symbol-prefix", "cl",
                                  "--no-kernel-copy", "--no-shell-copy", "--units", "3"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

TEST(RecompilerCodeLists, HotFunctionsHaveTheHotUnitToThemselves)
{
    RcWorkDir w;
    const std::string out = w.file("tree");
    const uint32_t hot = rc_game_sym("sum_loop"), other = rc_game_sym("switch_fn");
    ASSERT_NE(hot, 0u);
    std::string err;
    ASSERT_EQ(rc_run_tool(tool_args(out, {"--hot-func", hex(hot)}), &err), 0) << err;
    const std::string unit0 = rc_read(out + "/gen_code_0.cpp");
    EXPECT_NE(unit0.find("#pragma GCC optimize"), std::string::npos);
    EXPECT_EQ(function_text(unit0, name_of(hot)).rfind("__attribute__((hot)) void ", 0), 0u);
    // Nothing else in the hot unit, and no other function is hot.
    size_t defs = 0;
    for (size_t at = unit0.find("(CpuContext* ctx)\n{"); at != std::string::npos;
         at = unit0.find("(CpuContext* ctx)\n{", at + 1))
        defs++;
    EXPECT_EQ(defs, 1u);
    std::string rest = rc_read(out + "/gen_code_1.cpp") + rc_read(out + "/gen_code_2.cpp");
    EXPECT_EQ(rest.find("__attribute__((hot))"), std::string::npos);
    EXPECT_NE(function_text(rest, name_of(other)), "");
}

TEST(RecompilerCodeLists, WithoutHotFunctionsNoUnitIsSetApart)
{
    RcWorkDir w;
    const std::string out = w.file("tree");
    std::string err;
    ASSERT_EQ(rc_run_tool(tool_args(out, {}), &err), 0) << err;
    for (const char* f : {"gen_code_0.cpp", "gen_code_1.cpp", "gen_code_2.cpp"}) {
        const std::string unit = rc_read(out + "/" + f);
        EXPECT_EQ(unit.find("#pragma GCC optimize"), std::string::npos) << f;
        EXPECT_EQ(unit.find("__attribute__((hot))"), std::string::npos) << f;
    }
}

// game.toml: hot_funcs, and load_charge_batch whose empty list becomes a copy of hot_funcs.
// The switch off leaves the list unused.
TEST(RecompilerCodeLists, GameTomlListsReachTheTree)
{
    const uint32_t fn = rc_game_sym("switch_fn");
    for (bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "load_charge_batch on" : "load_charge_batch off");
        RcWorkDir w;
        rc_write(w.file("seeds.txt"), "\n");
        rc_write(w.file("game.toml"), "[game]\nname = \"Fixture\"\nexe = \"" + std::string(RC_FIXTURE_EXE) +
                                          "\"\nload_address = \"80010000\"\ntext_size = \"800\"\n[recompiler]\nseeds = \"" +
                                          w.file("seeds.txt") + "\"\nout_dir = \"" + w.file("tree") +
                                          "\"\nhot_funcs = [\"" + hex(fn).substr(2) + "\"]\nload_charge_batch = " +
                                          (batch ? "true" : "false") + "\nload_charge_batch_funcs = []\n");
        RcOptions opt;
        opt.bios_path = RC_FIXTURE_ROM;
        opt.game_toml = w.file("game.toml");
        opt.quiet = true;
        opt.layout.has_kernel = false;
        opt.layout.has_shell = false;
        rc_run(opt);
        RcOptions applied;
        applied.layout = opt.layout;
        rc_apply_game_config(w.file("game.toml"), &applied);
        EXPECT_EQ(applied.hot_funcs, std::vector<uint32_t>{fn});
        EXPECT_EQ(applied.load_charge_batch_funcs, batch ? std::vector<uint32_t>{fn} : std::vector<uint32_t>{});
        std::string code;
        for (auto& e : std::filesystem::directory_iterator(w.file("tree")))
            if (e.path().filename().string().rfind("gen_code_", 0) == 0) code += rc_read(e.path().string());
        char name[32];
        std::snprintf(name, sizeof name, "_g%08x(CpuContext* ctx)", fn);
        EXPECT_NE(code.find("__attribute__((hot)) void gen_t" + std::string(name)), std::string::npos);
    }
}

TEST(RecompilerCodeLists, LoadChargeBatchFunctionsHoldEveryLoadsCycles)
{
    const uint32_t bytes = rc_game_sym("bytes_fn"), unaligned = rc_game_sym("unaligned");
    std::string listed, plain;
    for (bool on : {true, false}) {
        RcWorkDir w;
        const std::string out = w.file("tree");
        std::vector<std::string> extra;
        if (on) extra = {"--load-charge-batch-func", hex(bytes), "--load-charge-batch-func", hex(unaligned)};
        std::string err;
        ASSERT_EQ(rc_run_tool(tool_args(out, extra), &err), 0) << err;
        std::string code;
        for (const char* f : {"gen_code_0.cpp", "gen_code_1.cpp", "gen_code_2.cpp"}) code += rc_read(out + "/" + f);
        (on ? listed : plain) = function_text(code, name_of(bytes)) + function_text(code, name_of(unaligned));
    }
    // Byte and unaligned loads hold their cycles in every function (their RAM case is inline
    // everywhere): the list changes nothing.
    for (const std::string* text : {&listed, &plain}) {
        for (const char* routine : {"gen_lwl_q(", "gen_lwr_q(", "GEN_LOAD8"})
            EXPECT_NE(text->find(routine), std::string::npos) << routine;
        for (const char* routine : {"gen_lwl(", "gen_lwr(", "cpu_load8("})
            EXPECT_EQ(text->find(routine), std::string::npos) << routine;
    }
    EXPECT_EQ(listed, plain);
}

TEST(RecompilerCodeLists, AddressesThatAreNoFunctionEntryAreRefused)
{
    const uint32_t inside = rc_game_sym("sum_loop") + 4;
    for (const char* option : {"--hot-func", "--load-charge-batch-func"}) {
        RcWorkDir w;
        const std::string out = w.file("tree");
        std::string err;
        EXPECT_EQ(rc_run_tool(tool_args(out, {option, hex(inside)}), &err), 1) << option;
        const std::string key = std::strcmp(option, "--hot-func") == 0 ? "hot_funcs" : "load_charge_batch_funcs";
        EXPECT_NE(err.find(key + ": " + hex(inside) + " is not the entry of a translated game function"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(std::filesystem::exists(out));
        // Not strict: a warning, and the tree is written without it.
        ASSERT_EQ(rc_run_tool(tool_args(out, {option, hex(inside), "--non-strict"}), &err), 0) << err;
        EXPECT_NE(err.find("warning: " + key + ": " + hex(inside)), std::string::npos) << err;
        EXPECT_TRUE(std::filesystem::exists(out + "/gen_tables.cpp"));
    }
}

}  // namespace
