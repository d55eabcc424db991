// Whole-program lockstep: every guest test program runs translated through the guest
// scheduler with the function lockstep armed by the dispatcher for every pristine entry it
// runs; each run is recorded and replayed in the interpreter. No finding may come out, and a
// difference planted in one translated run must be found with its register and entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "core/bios_backend.h"
#include "core/gen_tables.h"
#include "core/lockstep.h"
#include "e2e_machine.h"
#include "e2e_trees.h"
#include "lockstep_tree.h"
#include "tests/guest/guest.h"
#include "tests/guestrun/program_checks.h"

namespace {

constexpr uint64_t k_cycle_budget = 200000000;

struct LockstepCase {
    const char* name;
    E2eProgram program;  // tree: the program's own; the run uses its trampoline copy
    bool hle_scheduler;
    uint32_t min_checked;  // translated runs that must have been compared
};

void PrintTo(const LockstepCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<LockstepCase>& info) { return info.param.name; }

struct LockstepRun {
    E2eRunStats stats;
    LockstepFuncCounters counters{};
    uint64_t recordings = 0;
    std::string report;
};

// Boots p with its trampoline tree, opens the function lockstep's window over every frame,
// runs the program to its end and collects the checker's counters and report.
LockstepRun run_with_lockstep(const E2eProgram& p, bool hle, uint32_t plant_pc)
{
    LockstepRun r;
    const GenCodeTree* tree = e2e_lockstep_tree(p.tree);
    EXPECT_NE(tree, nullptr) << p.exe << ": more game rows than " << e2e_lockstep_tree_capacity();
    if (!tree) return r;
    const E2eProgram checked = {p.exe, tree, p.module};
    e2e_use_hle_scheduler(hle);
    std::string error;
    const bool booted = e2e_boot(checked, guest_read_file(guest_image_path(p.exe)), &error);
    EXPECT_TRUE(booted) << error;
    if (!booted) return r;
    e2e_lockstep_plant_k1(plant_pc);
    lockstep_func_set_window(0, 0xFFFFFFFFu);
    r.stats = e2e_run(k_cycle_budget);
    lockstep_func_set_window(0, 0);
    lockstep_func_counters(&r.counters);
    r.recordings = e2e_lockstep_recordings();
    char text[8192];
    const int n = lockstep_func_report(text, sizeof text);
    r.report.assign(text, size_t(n > 0 ? n : 0));
    return r;
}

class E2eLockstepTest : public ::testing::TestWithParam<LockstepCase> {
protected:
    void TearDown() override
    {
        lockstep_reset_all();
        e2e_shutdown();
        e2e_use_hle_scheduler(true);
    }
};

TEST_P(E2eLockstepTest, EveryTranslatedRunMatchesTheInterpreter)
{
    const LockstepCase& c = GetParam();
    const LockstepRun r = run_with_lockstep(c.program, c.hle_scheduler, 0);
    ASSERT_TRUE(r.stats.finished) << c.program.exe << ": " << r.stats.halt_text << "\nTTY:\n" << guest_tty_text();
    EXPECT_NE(r.report.find("\"found\":0,"), std::string::npos) << r.report;
    EXPECT_GE(r.counters.checked, c.min_checked) << r.report;
    // Every armed run was recorded and ended where the dispatcher expected it.
    EXPECT_EQ(r.counters.skipped_unhandled, 0u) << r.report;
    EXPECT_EQ(r.counters.skipped_overflow, 0u) << r.report;
    EXPECT_GE(r.recordings, r.counters.checked);
    // Checking changed nothing the program computes.
    if (const GuestProgramCheck check = guest_program_check(c.program.exe)) check();
    EXPECT_EQ(guest_result(0), uint32_t(GUEST_RESULT_MAGIC));
}

const LockstepCase k_cases[] = {
    {"alu", {"alu.exe", &e2ealu_tree, &e2ealu_bios_module}, true, 10},
    {"alu_reachable", {"alu.exe", &e2ealur_tree, &e2ealur_bios_module}, true, 10},
    {"timers", {"timers.exe", &e2etim_tree, &e2etim_bios_module}, true, 10},
    {"threads_deterministic", {"threads.exe", &e2ethr_tree, &e2ethr_bios_module}, true, 40},
    {"threads_fibers", {"threads.exe", &e2ethr_tree, &e2ethr_bios_module}, false, 40},
    {"dma", {"dma.exe", &e2edma_tree, &e2edma_bios_module}, true, 3},
    {"regs", {"regs.exe", &e2eregs_tree, &e2eregs_bios_module}, true, 8},
    {"gpu", {"gpu.exe", &e2egpu_tree, &e2egpu_bios_module}, true, 10},
};
INSTANTIATE_TEST_SUITE_P(Programs, E2eLockstepTest, ::testing::ValuesIn(k_cases), case_name);

// The program discovered from its entries alone runs wholly translated, as the one discovered
// over the whole image does: the kernel's call tables name every BIOS function a call
// reaches, so no BIOS call is left to the interpreter.
TEST(E2eLockstep, ReachableTreeInterpretsNoMoreThanTheWholeImageTree)
{
    uint64_t interpreted[2] = {};
    const E2eProgram trees[2] = {{"alu.exe", &e2ealu_tree, &e2ealu_bios_module},
                                 {"alu.exe", &e2ealur_tree, &e2ealur_bios_module}};
    for (int i = 0; i < 2; i++) {
        e2e_use_hle_scheduler(true);
        std::string error;
        ASSERT_TRUE(e2e_boot(trees[i], guest_read_file(guest_image_path("alu.exe")), &error)) << error;
        const E2eRunStats stats = e2e_run(k_cycle_budget);
        ASSERT_TRUE(stats.finished) << stats.halt_text;
        interpreted[i] = stats.interpreted;
        e2e_shutdown();
    }
    EXPECT_LE(interpreted[1], interpreted[0]);
    EXPECT_EQ(interpreted[1], 0u) << "the reachable tree left code to the interpreter";
}

// A translated run of main() that leaves k1 different from what the code computes is the
// one finding, reported with the register, main's entry and both values.
TEST(E2eLockstep, APlantedDifferenceInOneRunIsFound)
{
    const E2eProgram alu = {"alu.exe", &e2ealu_tree, &e2ealu_bios_module};
    uint32_t main_pc = 0, return_pc = 0;
    ASSERT_TRUE(e2e_main_call(alu, &main_pc, &return_pc));
    const LockstepRun r = run_with_lockstep(alu, true, main_pc);
    char entry[40];
    std::snprintf(entry, sizeof entry, "\"entry\":\"0x%08X\"", main_pc);
    EXPECT_NE(r.report.find("\"found\":1,\"kind\":\"gpr\""), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("\"reg\":27,"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find(entry), std::string::npos) << r.report;
    lockstep_reset_all();
    e2e_shutdown();
}

}  // namespace
