// Reachable-mode discovery of the test BIOS with a guest program: the kernel's three call-table
// dispatchers are resolved through their tables (holes skipped, bounded by their compare), so
// every function a table names is translated and only the jumps no table can name stay
// unresolved: the kernel's exception return (to the interrupted PC saved in the thread) and
// the program's return to the BIOS through the return address its start-up code saved.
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

    // Only the two returns through saved addresses stay unresolved.
    const std::set<uint32_t> unresolved = unresolved_in(err);
    EXPECT_EQ(unresolved.size(), 2u) << err;
    for (uint32_t a : unresolved) {
        bool exception_return = a >= syms.at("kernel_exception_entry") && a < syms.at("kernel_a0_dispatch");
        bool program_return = a >= 0x80010000u;  // the program's own code (psx.ld loads it there)
        EXPECT_TRUE(exception_return || program_return) << std::hex << a << "\n" << err;
    }
}

}  // namespace
