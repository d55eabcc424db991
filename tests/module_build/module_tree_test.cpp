// The translator's BIOS module mode: the file set a module's build compiles, the descriptor
// and image record of a library (not compiled in), the names under a chosen prefix, and the
// options it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/bios_modules/bios_test_support.h"
#include "tests/guestrun/guest_machine.h"
#include "testbios_layout.h"
#include "tools/recompiler/rc_run.h"

namespace fs = std::filesystem;

namespace {

// A translation of the test BIOS into out with the given extra options.
RcOptions testbios_options(const std::string& out)
{
    RcOptions opt;
    opt.bios_path = guest_image_path("testbios.rom");
    opt.out_dir = out;
    // Tests read the written files and the thrown error, not console output.
    opt.quiet = true;
    // Two units are what make both gen_code_0.cpp and gen_code_1.cpp appear in the file sets
    // expected below.
    opt.units = 2;
    opt.layout.kernel_rom_off = k_testbios_kernel_rom_off;
    opt.layout.kernel_ram_lo = k_testbios_kernel_ram_lo;
    opt.layout.kernel_ram_hi = k_testbios_kernel_ram_hi;
    // Drops any ranges that a default RcOptions carries, so the layout describes the test BIOS
    // alone.
    opt.layout.kernel_patch_ranges.clear();
    opt.layout.shell_rom_off = k_testbios_shell_rom_off;
    opt.layout.shell_ram = k_testbios_shell_ram;
    opt.layout.shell_size = k_testbios_shell_size;
    return opt;
}

// The C++ files of a tree (a tree also carries its address map).
std::set<std::string> files_of(const std::string& folder)
{
    std::set<std::string> names;
    // Looks at the folder's top level only, and throws if the folder does not exist, so a
    // translation that wrote nothing fails the test here.
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".cpp" || ext == ".h") names.insert(e.path().filename().string());
    }
    return names;
}

TEST(ModuleTree, ModuleModeWritesTheModulesOwnUnits)
{
    struct Case {
        const char* prefix;    // empty: the default
        const char* expected;  // the prefix the names carry
    };
    // The first case leaves the prefix empty and expects korv_bm in the names; the second checks
    // that a chosen prefix replaces it throughout.
    for (const Case& c : {Case{"", "korv_bm"}, Case{"mymod", "mymod"}}) {
        SCOPED_TRACE(c.expected);
        BiosTempDir tmp;
        RcOptions opt = testbios_options(tmp / "tree");
        opt.bios_module = true;
        opt.symbol_prefix = c.prefix;
        opt.image_id = "SCPH1001";
        rc_run(opt);
        const std::string p = c.expected;
        // The sets are compared whole, so an extra source file fails as surely as a missing one. A
        // module has two files more than the plain tree: gen_module.cpp and gen_module_prelude.h.
        EXPECT_EQ(files_of(tmp / "tree"), (std::set<std::string>{"gen_code_0.cpp", "gen_code_1.cpp", "gen_decls.h",
                                                                 "gen_module.cpp", "gen_module_prelude.h",
                                                                 "gen_tables.cpp"}));
        const std::string decls = bios_test_read(tmp / "tree/gen_decls.h");
        // The prelude defines macros such as g_timing, and a macro changes only the text after its
        // definition, so the order of the two includes matters.
        const size_t prelude = decls.find("#include \"gen_module_prelude.h\"");
        ASSERT_NE(prelude, std::string::npos) << decls;
        EXPECT_LT(prelude, decls.find("#include \"generated/gen_support.h\"")) << "the prelude comes first";
        const std::string tables = bios_test_read(tmp / "tree/gen_tables.cpp");
        // For the second case this looks for "&mymod_bios_image, mymod_module_dispatch,
        // mymod_module_dispatch_until,": the descriptor must name the module's own dispatch
        // functions in this order.
        EXPECT_NE(tables.find("&" + p + "_bios_image, " + p + "_module_dispatch, " + p + "_module_dispatch_until,"),
                  std::string::npos)
            << tables;
        // The image id is followed by the bundled flag: 0 here, 1 in the plain tree's record.
        EXPECT_NE(tables.find("\"SCPH1001\",\n    0,\n};"), std::string::npos) << "a library's image is not bundled";
        EXPECT_EQ(tables.find("gen_bios_dispatch"), std::string::npos);
        EXPECT_EQ(tables.find("gen_builtin"), std::string::npos);
        const std::string unit = bios_test_read(tmp / "tree/gen_module.cpp");
        const std::string prelude_text = bios_test_read(tmp / "tree/gen_module_prelude.h");
        // No @P@ may be left in either text, whichever prefix was used.
        EXPECT_EQ(unit.find("@P@"), std::string::npos);
        EXPECT_EQ(prelude_text.find("@P@"), std::string::npos);
        // With the prefix mymod, g_timing becomes (*mymod_lk_timing). The next check wants that
        // pointer to start out null, so generated code must not touch g_timing until the pointer
        // has been set.
        EXPECT_NE(prelude_text.find("#define g_timing (*" + p + "_lk_timing)"), std::string::npos) << prelude_text;
        EXPECT_NE(unit.find("TimingCore* " + p + "_lk_timing = nullptr;"), std::string::npos);
        EXPECT_NE(unit.find("void " + p + "_module_dispatch(CpuContext* ctx, uint32_t address)"), std::string::npos);
        // The five exports are defined on lines of their own that make them visible.
        for (const char* e : {"psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_link",
                              "psx_bios_module_init", "psx_bios_module_backend"}) {
            // The space before and the parenthesis after keep the search from matching inside a
            // longer name.
            const size_t at = unit.find(std::string(" ") + e + "(");
            ASSERT_NE(at, std::string::npos) << e;
            // Steps back to the start of the line that holds the name. If no line feed comes
            // before it, rfind gives npos, and adding 1 wraps to 0, the start of the text.
            const size_t line = unit.rfind('\n', at) + 1;
            // 14 is the length of "MODULE_EXPORT " with its space, so the line must begin with
            // exactly that.
            EXPECT_EQ(unit.compare(line, 14, "MODULE_EXPORT "), 0) << e;
        }
    }
}

// Without the mode the same image gives a bundled tree run by the runtime's own loop.
TEST(ModuleTree, PlainTreeKeepsTheBuiltInDispatch)
{
    BiosTempDir tmp;
    RcOptions opt = testbios_options(tmp / "tree");
    opt.symbol_prefix = "plain";
    rc_run(opt);
    EXPECT_EQ(files_of(tmp / "tree"), (std::set<std::string>{"gen_code_0.cpp", "gen_code_1.cpp", "gen_decls.h",
                                                             "gen_tables.cpp"}));
    const std::string tables = bios_test_read(tmp / "tree/gen_tables.cpp");
    // The prefix still names the image, but the dispatch functions are the unprefixed ones that
    // module mode must not mention.
    EXPECT_NE(tables.find("&plain_bios_image, gen_bios_dispatch, gen_bios_dispatch_until,"), std::string::npos);
    EXPECT_NE(tables.find("\"OPENBIOS\",\n    1,\n};"), std::string::npos);
    EXPECT_EQ(bios_test_read(tmp / "tree/gen_decls.h").find("gen_module_prelude.h"), std::string::npos);
}

TEST(ModuleTree, ModuleModeTakesTheBiosAlone)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // adds a single refused option to otherwise valid module options.
        void (*set)(RcOptions*);
    };
    const Case cases[] = {
        {"an EXE", [](RcOptions* o) { o->exe_path = guest_image_path("alu.exe"); }},
        {"a game.toml", [](RcOptions* o) { o->game_toml = "game.toml"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BiosTempDir tmp;
        RcOptions opt = testbios_options(tmp / "tree");
        opt.bios_module = true;
        c.set(&opt);
        try {
            rc_run(opt);
            // Reached only if rc_run returns normally. The failure is not fatal, so the folder
            // check below still runs.
            ADD_FAILURE() << "accepted";
        } catch (const RcError& e) {
            // Both cases must give the same message, which names both options.
            EXPECT_NE(std::string(e.what()).find("--bios-module takes no --exe or --game"), std::string::npos)
                << e.what();
        }
        // The refusal has to come before any output: not even the empty output folder may be left
        // behind.
        EXPECT_FALSE(fs::exists(tmp / "tree"));
    }
}

} // namespace
