// Reachable-mode discovery of the test BIOS with a guest program: the kernel's three call-table
// dispatchers are resolved through their tables (holes skipped, bounded by their compare), so
// every function a table names is translated and only the jump no table can name stays
// unresolved: the kernel's exception return (to the interrupted PC saved in the thread).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "rc_fixture.h"

namespace {

// The addresses listed by the translator's "indirect jumps have no known targets" warning.
std::set<uint32_t> unresolved_in(const std::string& err)
{
    std::set<uint32_t> out;
    size_t at = err.find("indirect jumps have no known targets");
    if (at == std::string::npos) return out;
    size_t colon = err.find("):", at);
    size_t end = err.find('\n', at);
    std::istringstream list(err.substr(colon + 2, end - colon - 2));
    std::string word;
    while (list >> word) out.insert(uint32_t(std::stoul(word, nullptr, 16)));
    return out;
}

// The function keys listed in a translated tree's BIOS map.
std::set<uint32_t> mapped_keys(const std::string& map)
{
    std::set<uint32_t> out;
    std::istringstream lines(map);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        out.insert(uint32_t(std::stoul(line.substr(0, line.find(' ')), nullptr, 16)));
    }
    return out;
}

TEST(RecompilerReachable, TestBiosCallTablesAreFollowed)
{
    const std::map<std::string, uint32_t> syms = rc_symbols(RC_TESTBIOS_SYMS);
    const std::string rom = rc_read(RC_TESTBIOS_ROM);
    ASSERT_EQ(rom.size(), 0x80000u);
    const uint32_t lma = syms.at("__kernel_lma"), start = syms.at("__kernel_start");

    RcWorkDir w;
    std::string err;
    ASSERT_EQ(rc_run_tool({"--bios-profile", RC_TESTBIOS_PROFILE, "--bios", RC_TESTBIOS_ROM, "--exe", RC_GUEST_ALU_EXE,
                           "--out", w.file("tree"), "--discovery", "reachable"},
                          &err),
              0)
        << err;
    const std::set<uint32_t> keys = mapped_keys(rc_read(w.file("tree/testbios.map")));

    // Every filled slot of the three tables is a translated function.
    struct Table {
        const char* table;
        const char* dispatch;
        uint32_t count;
    } tables[] = {{"kernel_a0_table", "kernel_a0_dispatch", 0x40},
                  {"kernel_b0_table", "kernel_b0_dispatch", 0x40},
                  {"kernel_c0_table", "kernel_c0_dispatch", 0x20}};
    size_t filled = 0;
    for (const Table& t : tables) {
        SCOPED_TRACE(t.table);
        uint32_t off = (lma & 0x1FFFFFFF) - 0x1FC00000u + (syms.at(t.table) - start);
        for (uint32_t i = 0; i < t.count && off + i * 4 + 4 <= rom.size(); i++) {
            uint32_t word = 0;
            for (int b = 0; b < 4; b++) word |= uint32_t(uint8_t(rom[off + i * 4 + b])) << (8 * b);
            if (word == 0 || (word & 0x1FFFFFFF) < (start & 0x1FFFFFFF) ||
                (word & 0x1FFFFFFF) >= (syms.at("__kernel_end") & 0x1FFFFFFF))
                continue;
            filled++;
            EXPECT_TRUE(keys.count(word & 0x1FFFFFFF)) << "slot " << i << " names " << std::hex << word;
        }
    }
    EXPECT_GE(filled, 20u) << "the tables' bounds or layout changed";

    // Only the kernel's exception return through the saved PC stays unresolved (the program's
    // start-up code returns through ra, which it restores first).
    const std::set<uint32_t> unresolved = unresolved_in(err);
    EXPECT_EQ(unresolved.size(), 1u) << err;
    for (uint32_t a : unresolved) {
        bool exception_return = a >= syms.at("kernel_exception_entry") && a < syms.at("kernel_a0_dispatch");
        EXPECT_TRUE(exception_return) << std::hex << a << "\n" << err;
    }
}

}  // namespace

// A translation at build time depends on every file the translator read: --depfile lists
// them (blanks escaped) for the build system, game.toml's executable and seeds file among
// them. The warnings printed while translating show eight addresses of a list; the tree's
// translation_warnings.txt holds every one, and the run says where it is.
TEST(RecompilerReachable, DependencyFileAndWarningsFileListEverything)
{
    RcWorkDir w;
    const std::string seeds = w.file("my seeds.txt");
    rc_write(seeds, "# none needed\n");
    const std::string toml = w.file("game.toml");
    rc_write(toml, "[game]\nname = \"ALU\"\nid = \"KORV-ALU\"\nexe = \"" + std::string(RC_GUEST_ALU_EXE) +
                       "\"\n[recompiler]\nseeds = \"" + seeds + "\"\nbios_config = \"" + RC_TESTBIOS_PROFILE + "\"\n");
    std::string err;
    ASSERT_EQ(rc_run_tool({"--bios", RC_TESTBIOS_ROM, "--game", toml, "--out", w.file("tree"), "--depfile", w.file("tree.d")},
                          &err),
              0)
        << err;
    const std::string dep = rc_read(w.file("tree.d"));
    EXPECT_EQ(dep.rfind(w.file("tree") + "/gen_tables.cpp: \\\n", 0), 0u) << dep;
    auto escaped = [](std::string p) {
        for (size_t at = p.find(' '); at != std::string::npos; at = p.find(' ', at + 2)) p.insert(at, "\\");
        return p;
    };
    const std::string profile = std::filesystem::path(RC_TESTBIOS_PROFILE).lexically_normal().string();
    for (const std::string& input : {std::string(RC_TESTBIOS_ROM), toml, std::string(RC_GUEST_ALU_EXE), seeds, profile,
                                     std::filesystem::path(profile).replace_filename("testbios_seeds.txt").string()})
        EXPECT_TRUE(dep.find("\n  " + escaped(input) + " \\\n") != std::string::npos ||
                    dep.find("\n  " + escaped(input) + "\n") != std::string::npos)
            << input << "\n" << dep;

    // The candidates the printed warning leaves out are in the file, one per line.
    const std::string file = w.file("tree/translation_warnings.txt");
    EXPECT_NE(err.find("korv_recompiler: every warning with all its addresses is in " + file + "\n"), std::string::npos)
        << err;
    const size_t warned = err.find(" candidate function entries are padding or data, not translated:");
    ASSERT_NE(warned, std::string::npos) << err;
    const size_t line_start = err.rfind('\n', warned) + 1;
    const unsigned long count = std::stoul(err.substr(line_start + std::string("korv_recompiler: warning: ").size()));
    ASSERT_GT(count, 8u) << "the fixture no longer has more candidates than a warning line shows";
    EXPECT_NE(err.find(" ... (" + std::to_string(count - 8) + " more)", warned), std::string::npos) << err;
    const std::string text = rc_read(file);
    const size_t section = text.find("# candidate function entries left untranslated (padding or data): " +
                                     std::to_string(count) + "\n");
    ASSERT_NE(section, std::string::npos) << text;
    std::istringstream lines(text.substr(text.find('\n', section) + 1));
    std::string line;
    unsigned long listed = 0;
    while (std::getline(lines, line) && !line.empty() && line[0] != '#') {
        EXPECT_TRUE(line.size() > 9 && line[8] == ' ') << line;  // "ADDRESS why"
        ++listed;
    }
    EXPECT_EQ(listed, count) << text;
    // The first entry the warning line shows is among them.
    const std::string first_shown = err.substr(warned + std::string(" candidate function entries are padding or data, "
                                                                      "not translated: 0x").size(), 8);
    EXPECT_NE(text.find("\n" + first_shown + " "), std::string::npos) << first_shown << "\n" << text;
}
