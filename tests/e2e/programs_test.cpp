// The guest test programs translated with the test BIOS and run end to end through the guest
// scheduler. A translated run must leave what the interpreter harness's run of the same program
// leaves (that run is itself checked against the program's expectations in tests/guestrun):
// the TTY text, the result block, the kernel state and the registers where the BIOS parks.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bios_backend.h"
#include "core/cpu_context.h"
#include "core/gen_tables.h"
#include "core/lockstep.h"
#include "core/probe.h"
#include "e2e_machine.h"
#include "e2e_trees.h"
#include "gpu/gpu.h"
#include "tests/e2e/workload_tree.h"
#include "tests/guest/guest.h"
#include "core/bus.h"

extern const BiosModule e2ewl_bios_module;

namespace {

constexpr uint64_t k_cycle_budget = 200000000;        // far beyond any program's needs
constexpr uint64_t k_instruction_budget = 40000000;

const E2eProgram k_alu = {"alu.exe", &e2ealu_tree, &e2ealu_bios_module};
const E2eProgram k_gpu = {"gpu.exe", &e2egpu_tree, &e2egpu_bios_module};

struct Registers {
    uint32_t gpr[32];
    uint32_t hi, lo;
};

Registers registers()
{
    const CpuContext* c = guest_machine_context();
    Registers r;
    std::memcpy(r.gpr, c->gpr, sizeof r.gpr);
    r.hi = c->hi;
    r.lo = c->lo;
    return r;
}

// One run's leftovers.
struct GuestRun {
    bool finished = false;
    E2eOutcome outcome;
    Registers regs{};
    std::vector<uint16_t> vram;
    E2eRunStats stats;
};

std::vector<uint16_t> vram_copy()
{
    const auto* v = gpu_vram();
    const uint16_t* first = &v->px[0][0];
    return std::vector<uint16_t>(first, first + 1024 * 512);
}

class E2eTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        e2e_shutdown();
        guest_machine_shutdown();
    }

    // The interpreter harness's run: the reference.
    GuestRun interpreted(const E2eProgram& p)
    {
        GuestRun r;
        std::string error;
        const bool booted = guest_machine_boot(guest_image_path("testbios.rom"),
                                               guest_read_file(guest_image_path(p.exe)), &error);
        EXPECT_TRUE(booted) << error;
        if (!booted) return r;
        const GuestRunStats st = guest_machine_run(k_instruction_budget);
        r.finished = st.finished;
        r.stats.interpreted = st.instructions;
        EXPECT_TRUE(st.finished) << p.exe << ": " << st.error;
        r.outcome = e2e_outcome();
        r.regs = registers();
        r.vram = vram_copy();
        guest_machine_shutdown();
        return r;
    }

    // A run through the guest scheduler with the program's tree; exe = the file to load.
    GuestRun scheduled(const E2eProgram& p, const std::vector<uint8_t>& exe)
    {
        GuestRun r;
        std::string error;
        const bool booted = e2e_boot(p, exe, &error);
        EXPECT_TRUE(booted) << error;
        if (!booted) return r;
        r.stats = e2e_run(k_cycle_budget);
        r.finished = r.stats.finished;
        r.outcome = e2e_outcome();
        r.regs = registers();
        r.vram = vram_copy();
        return r;
    }
    GuestRun translated(const E2eProgram& p) { return scheduled(p, guest_read_file(guest_image_path(p.exe))); }
};

void expect_same(const GuestRun& a, const GuestRun& b, const char* what)
{
    EXPECT_EQ(a.outcome.tty, b.outcome.tty) << what;
    for (size_t i = 0; i < a.outcome.results.size(); ++i)
        EXPECT_EQ(a.outcome.results[i], b.outcome.results[i]) << what << ": result slot " << i;
    for (size_t i = 0; i < a.outcome.kernel_state.size(); ++i)
        EXPECT_EQ(a.outcome.kernel_state[i], b.outcome.kernel_state[i])
            << what << ": kernel state word " << std::hex << GUEST_KSTATE + 4 * i;
    for (int r = 1; r < 32; ++r) EXPECT_EQ(a.regs.gpr[r], b.regs.gpr[r]) << what << ": r" << r;
    EXPECT_EQ(a.regs.hi, b.regs.hi) << what;
    EXPECT_EQ(a.regs.lo, b.regs.lo) << what;
}

// The program finished its run the way a good run ends.
void expect_completed(const GuestRun& r, const char* what)
{
    ASSERT_TRUE(r.finished) << what << ": no FINISHED marker\nTTY:\n" << r.outcome.tty;
    EXPECT_EQ(r.outcome.results[0], uint32_t(GUEST_RESULT_MAGIC)) << what;
    EXPECT_EQ(r.outcome.kernel_state[(GUEST_KSTATE_BOOT_STATUS - GUEST_KSTATE) / 4], uint32_t(GUEST_BOOT_RUNNING))
        << what;
}

TEST_F(E2eTest, TranslatedAluProgramMatchesTheInterpreter)
{
    const GuestRun ref = interpreted(k_alu);
    const GuestRun t = translated(k_alu);
    expect_completed(t, "translated");
    EXPECT_FALSE(t.outcome.tty.empty());
    expect_same(ref, t, "alu.exe translated vs interpreted");
    // The program and the kernel ran translated: the interpreter saw a small part of the run.
    EXPECT_LT(t.stats.interpreted * 4, ref.stats.interpreted);
}

TEST_F(E2eTest, TranslatedGpuProgramDrawsTheInterpretersVram)
{
    const GuestRun ref = interpreted(k_gpu);
    const GuestRun t = translated(k_gpu);
    expect_completed(t, "translated");
    expect_same(ref, t, "gpu.exe translated vs interpreted");
    ASSERT_EQ(ref.vram.size(), t.vram.size());
    uint32_t differences = 0, drawn = 0;
    for (size_t i = 0; i < t.vram.size(); ++i) {
        differences += t.vram[i] != ref.vram[i];
        drawn += t.vram[i] != 0;
    }
    EXPECT_EQ(differences, 0u);
    EXPECT_GT(drawn, 6000u);  // both copies of the scene
}

TEST_F(E2eTest, ModifiedProgramRunsInterpretedWithTheSameResults)
{
    const GuestRun t = translated(k_alu);
    expect_completed(t, "translated");
    e2e_shutdown();
    uint32_t rewritten = 0;
    const std::vector<uint8_t> modified = e2e_exe_rewritten(k_alu, &rewritten);
    EXPECT_GT(rewritten, 0u);
    const GuestRun m = scheduled(k_alu, modified);
    expect_completed(m, "modified");
    // The code the BIOS loaded differs from the translated image: its functions ran interpreted.
    uint32_t main_pc = 0, return_pc = 0;
    ASSERT_TRUE(e2e_main_call(k_alu, &main_pc, &return_pc));
    EXPECT_FALSE(gen_game_entry_pristine(main_pc));
    EXPECT_FALSE(gen_game_entry_pristine(return_pc & ~0xFFu));  // crt0's _start
    EXPECT_LT(e2e_pristine_functions(k_alu.tree), 3u);          // tiny stubs without another encoding
    EXPECT_GT(m.stats.interpreted, t.stats.interpreted + 100);
    expect_same(t, m, "alu.exe translated vs modified");
}

}  // namespace

namespace {

// The function lockstep checks the translated benchmark workload (a loop of ALU, load/store
// and branch instructions) against the interpreter: armed and recorded the way the dispatcher
// arms a pristine entry, run translated, then replayed in the interpreter from a copy of the
// starting registers. The test BIOS loads the program first and lets it run once.
// Returns the function lockstep report; tamper changes v0 after the translated run (the check
// must then see it).
std::string lockstep_workload(bool tamper)
{
    std::string error;
    const E2eProgram workload = {e2e_workload_exe_path(), &e2ewl_tree, &e2ewl_bios_module};
    const bool booted = e2e_boot(workload, guest_read_file(e2e_workload_exe_path()), &error);
    EXPECT_TRUE(booted) << error;
    if (!booted) return "";
    e2e_run(4000000);  // boots, runs workload(1000) and spins at workload_done
    uint32_t entry = 0, done = 0;
    EXPECT_TRUE(e2e_main_call(workload, &entry, &done));
    EXPECT_TRUE(gen_game_entry_pristine(entry));

    CpuContext* ctx = guest_machine_context();
    ctx->gpr[4] = 200;          // iterations
    ctx->gpr[5] = 0x80100000;   // data
    ctx->gpr[31] = done;
    // The probes' stack-change record reads the current thread through the bus when the stack
    // moves to another 64 KiB block; starting it afresh keeps that host read out of the trace.
    probe_reset();
    lockstep_reset_all();
    lockstep_func_set_window(0, 0xFFFFFFFF);
    EXPECT_TRUE(lockstep_func_arm(ctx, entry));
    lockstep_block_hook(entry & 0x1FFFFFFF, ctx);
    const bool ran = gen_game_run_at(ctx, entry) != 0;
    EXPECT_TRUE(ran);
    EXPECT_EQ(ctx->pc, done);
    if (tamper) ctx->gpr[2] ^= 1;
    lockstep_func_complete(ctx, entry, ran);
    lockstep_func_set_window(0, 0);

    LockstepFuncCounters c{};
    lockstep_func_counters(&c);
    EXPECT_EQ(c.checked, 1u) << "irq " << c.skipped_irq << " overflow " << c.skipped_overflow << " unhandled "
                             << c.skipped_unhandled;
    char report[4096];
    const int n = lockstep_func_report(report, sizeof report);
    return std::string(report, size_t(n > 0 ? n : 0));
}

TEST_F(E2eTest, LockstepFindsNothingInTheTranslatedWorkload)
{
    const std::string text = lockstep_workload(false);
    EXPECT_NE(text.find("\"found\":0,"), std::string::npos) << text;
}

TEST_F(E2eTest, LockstepSeesARegisterTheTranslatedRunGotWrong)
{
    const std::string text = lockstep_workload(true);
    EXPECT_NE(text.find("\"found\":1,\"kind\":\"gpr\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"reg\":2,"), std::string::npos) << text;
}

}  // namespace

namespace {

uint32_t symbol(const std::string& syms, const std::string& name)
{
    const size_t at = syms.find(" " + name + "\n");
    if (at == std::string::npos) return 0;
    const size_t line = syms.rfind('\n', at);
    const size_t first = line == std::string::npos ? 0 : line + 1;
    return uint32_t(std::stoull(syms.substr(first, 16), nullptr, 16) & 0xFFFFFFFFu);
}

// The translator is told where the test BIOS copies its kernel; the link must still agree,
// and the tree must come from the ROM image the runs boot.
TEST(E2eTree, KernelLayoutAndImageMatchTheTestBios)
{
    const std::vector<uint8_t> bytes = guest_read_file(E2E_TESTBIOS_SYMS);
    const std::string syms(bytes.begin(), bytes.end());
    ASSERT_FALSE(syms.empty()) << E2E_TESTBIOS_SYMS;
    const uint32_t lma = symbol(syms, "__kernel_lma"), start = symbol(syms, "__kernel_start"),
                   end = symbol(syms, "__kernel_end");
    ASSERT_NE(lma, 0u);
    ASSERT_NE(end, 0u);
    for (const E2eProgram* p : {&k_alu, &k_gpu}) {
        EXPECT_EQ(p->tree->kernel_rom_start, lma & 0x1FFFFFFF) << p->exe;
        EXPECT_EQ(p->tree->kernel_key_low, start & 0x1FFFFFFF) << p->exe;
        EXPECT_EQ(p->tree->kernel_key_end, end & 0x1FFFFFFF) << p->exe;
        const std::vector<uint8_t> rom = guest_read_file(guest_image_path("testbios.rom"));
        EXPECT_EQ(p->module->image->size, rom.size()) << p->exe;
        EXPECT_STREQ(p->module->image->image_id, "TESTBIOS") << p->exe;
    }
}

}  // namespace
