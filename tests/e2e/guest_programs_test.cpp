// Every guest test program translated with the test BIOS and run end to end through the guest
// scheduler, compared with the interpreter harness's run of the same program: the TTY text,
// the result block, the kernel state, the registers where the BIOS parks, the kernel's
// thread and event tables and VRAM. Each run must also leave the program's own expected
// values (tests/guestrun/program_checks.h). Interrupts reach the guest kernel through the
// runtime's delivery at event checks, SYSCALLs through handle_syscall, thread switches
// through the scheduler (deterministic and fiber), so the comparison covers those paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "core/bios_backend.h"
#include "core/cpu_context.h"
#include "core/gen_tables.h"
#include "core/interp.h"
#include "core/irq_delivery.h"
#include "core/thread.h"
#include "e2e_machine.h"
#include "e2e_trees.h"
#include "gpu/gpu.h"
#include "tests/guest/guest.h"
#include "tests/guestrun/program_checks.h"

namespace {

constexpr uint64_t k_cycle_budget = 200000000;
constexpr uint64_t k_instruction_budget = 40000000;

// Guest memory the comparison covers besides the result block and the kernel state: words
// from start, count of them, stride bytes apart. Of the TCBs only the status words: the rest
// holds the registers of the last exception entry, which depends on where interrupts were
// taken (at any instruction by the interpreter harness's CPU loop, at event checks by the
// runtime).
struct MemoryWords {
    const char* what;
    uint32_t start, count, stride;
};
const MemoryWords k_compared_memory[] = {
    {"current TCB", GUEST_PROCESS_BLOCK, 1, 4},
    {"TCB status", GUEST_TCB_TABLE + GUEST_TCB_STATUS, GUEST_TCB_COUNT, GUEST_TCB_BYTES},
    {"event table", GUEST_EVENT_TABLE, GUEST_EVENT_COUNT * GUEST_EVENT_BYTES / 4, 4},
};

// Kernel state words that the runtime's native SYSCALL services leave alone: the guest kernel
// counts only the SYSCALLs and thread switches it handles itself.
bool native_service_counter(uint32_t address)
{
    return address == GUEST_KSTATE_SYSCALLS || address == GUEST_KSTATE_SWITCHES;
}

// One run's leftovers.
struct Leftovers {
    bool finished = false;
    E2eOutcome outcome;
    uint32_t gpr[32] = {};
    uint32_t hi = 0, lo = 0;
    std::vector<uint32_t> memory;  // the words of k_compared_memory in order
    std::vector<uint16_t> vram;
    uint64_t interpreted = 0;
    E2eRunStats stats;
};

Leftovers leftovers()
{
    Leftovers l;
    l.outcome = e2e_outcome();
    const CpuContext* c = guest_machine_context();
    std::memcpy(l.gpr, c->gpr, sizeof l.gpr);
    l.hi = c->hi;
    l.lo = c->lo;
    for (const MemoryWords& m : k_compared_memory)
        for (uint32_t i = 0; i < m.count; ++i) l.memory.push_back(guest_read32(m.start + i * m.stride));
    const uint16_t* first = &gpu_vram()->px[0][0];
    l.vram.assign(first, first + 1024 * 512);
    return l;
}

Leftovers interpreted(const char* exe)
{
    Leftovers l;
    std::string error;
    const bool booted =
        guest_machine_boot(guest_image_path("testbios.rom"), guest_read_file(guest_image_path(exe)), &error);
    EXPECT_TRUE(booted) << error;
    if (!booted) return l;
    const GuestRunStats st = guest_machine_run(k_instruction_budget);
    EXPECT_TRUE(st.finished) << exe << ": " << st.error;
    l = leftovers();
    l.finished = st.finished;
    l.interpreted = st.instructions;
    guest_machine_shutdown();
    return l;
}

Leftovers translated(const E2eProgram& p)
{
    Leftovers l;
    std::string error;
    const bool booted = e2e_boot(p, guest_read_file(guest_image_path(p.exe)), &error);
    EXPECT_TRUE(booted) << error;
    if (!booted) return l;
    const E2eRunStats st = e2e_run(k_cycle_budget);
    EXPECT_FALSE(st.halted) << p.exe << ": " << st.halt_text;
    l = leftovers();
    l.finished = st.finished;
    l.interpreted = st.interpreted;
    l.stats = st;
    return l;
}

// Values that depend on how many interrupts a run took (a result slot and a kernel state
// word; 0 = none): the harness takes an interrupt at any instruction, the runtime at event
// checks, with a cooldown after each handler.
struct TimingDependent {
    uint32_t slot;
    uint32_t kernel_word;
};

// r26 (k0) is left out: the kernel's exception return leaves the resume PC in it, while
// interrupt delivery puts back every register of the interrupted code.
void expect_same(const Leftovers& ref, const Leftovers& t, const char* exe, const TimingDependent& timing)
{
    EXPECT_EQ(ref.outcome.tty, t.outcome.tty) << exe;
    for (size_t i = 0; i < ref.outcome.results.size(); ++i) {
        if (timing.slot != 0 && i == timing.slot) continue;
        EXPECT_EQ(ref.outcome.results[i], t.outcome.results[i]) << exe << ": result slot " << i;
    }
    for (size_t i = 0; i < ref.outcome.kernel_state.size(); ++i) {
        const uint32_t address = GUEST_KSTATE + 4 * uint32_t(i);
        if (native_service_counter(address) || address == timing.kernel_word) continue;
        EXPECT_EQ(ref.outcome.kernel_state[i], t.outcome.kernel_state[i])
            << exe << ": kernel state word " << std::hex << address;
    }
    for (int r = 1; r < 32; ++r) {
        if (r == 26) continue;
        EXPECT_EQ(ref.gpr[r], t.gpr[r]) << exe << ": r" << r;
    }
    EXPECT_EQ(ref.hi, t.hi) << exe;
    EXPECT_EQ(ref.lo, t.lo) << exe;
    size_t at = 0;
    for (const MemoryWords& m : k_compared_memory)
        for (uint32_t i = 0; i < m.count; ++i, ++at)
            EXPECT_EQ(ref.memory[at], t.memory[at])
                << exe << ": " << m.what << " word " << std::hex << m.start + i * m.stride;
    uint32_t differences = 0;
    for (size_t i = 0; i < ref.vram.size(); ++i) differences += ref.vram[i] != t.vram[i];
    EXPECT_EQ(differences, 0u) << exe << ": VRAM pixels that differ";
}

// A program, the tree it is translated into, and what only the runtime's run shows.
struct ProgramCase {
    const char* name;
    E2eProgram program;
    bool hle_scheduler;
    // Minimum handler runs of interrupt delivery per line (VBLANK, timer 0, timer 2, DMA).
    uint32_t min_vblank_runs, min_timer0_runs, min_timer2_runs, min_dma_runs;
    // BiosTcb saves and restores the scheduler made for thread switches.
    uint32_t min_tcb_records;
    TimingDependent timing;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; }

class E2eProgramTest : public ::testing::TestWithParam<ProgramCase> {
protected:
    void TearDown() override
    {
        e2e_shutdown();
        e2e_use_hle_scheduler(true);
        guest_machine_shutdown();
    }
};

TEST_P(E2eProgramTest, TranslatedRunMatchesTheInterpreterAndTheProgramsExpectations)
{
    const ProgramCase& c = GetParam();
    const Leftovers ref = interpreted(c.program.exe);
    ASSERT_TRUE(ref.finished);

    e2e_use_hle_scheduler(c.hle_scheduler);
    uint64_t runs_before[12] = {}, cycles[12] = {};
    irq_line_stats(runs_before, cycles);
    uint64_t tcb_records_before = 0;
    exec_thread_ctx_ring_copy(nullptr, 0, &tcb_records_before);
    const Leftovers t = translated(c.program);
    ASSERT_TRUE(t.finished) << c.program.exe << ": no FINISHED marker\nTTY:\n" << t.outcome.tty;
    EXPECT_EQ(guest_result(0), uint32_t(GUEST_RESULT_MAGIC));
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), uint32_t(GUEST_BOOT_RUNNING));
    const GuestProgramCheck check = guest_program_check(c.program.exe);
    ASSERT_NE(check, nullptr);
    check();
    expect_same(ref, t, c.program.exe, c.timing);

    // The program and the kernel ran translated: the interpreter saw a small part of the run.
    EXPECT_LT(t.interpreted * 4, ref.interpreted) << c.program.exe;
    // The kernel took its interrupts through the runtime's delivery.
    uint64_t runs[12] = {};
    irq_line_stats(runs, cycles);
    EXPECT_GE(runs[0] - runs_before[0], c.min_vblank_runs) << "VBLANK";
    EXPECT_GE(runs[4] - runs_before[4], c.min_timer0_runs) << "timer 0";
    EXPECT_GE(runs[6] - runs_before[6], c.min_timer2_runs) << "timer 2";
    EXPECT_GE(runs[3] - runs_before[3], c.min_dma_runs) << "DMA";
    // SYSCALLs 1..3 were served natively: the guest kernel counted none.
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SYSCALLS), 0u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SWITCHES), 0u);
    uint64_t tcb_records = 0;
    exec_thread_ctx_ring_copy(nullptr, 0, &tcb_records);
    EXPECT_GE(tcb_records - tcb_records_before, c.min_tcb_records);
}

// threads.exe switches 8 times: each switch saves the outgoing thread and restores the other.
const ProgramCase k_cases[] = {
    {"timers", {"timers.exe", &e2etim_tree, &e2etim_bios_module}, true, 4, 4, 5, 0, 0, {}},
    {"threads_deterministic", {"threads.exe", &e2ethr_tree, &e2ethr_bios_module}, true, 0, 0, 0, 0, 16, {}},
    {"threads_fibers", {"threads.exe", &e2ethr_tree, &e2ethr_bios_module}, false, 0, 0, 0, 0, 16, {}},
    {"dma", {"dma.exe", &e2edma_tree, &e2edma_bios_module}, true, 0, 0, 0, 1, 0, {}},
    {"regs", {"regs.exe", &e2eregs_tree, &e2eregs_bios_module}, true, 0, 0, 1, 0, 0, {2, GUEST_KSTATE_TIMER(2)}},
    {"gpu", {"gpu.exe", &e2egpu_tree, &e2egpu_bios_module}, true, 0, 0, 0, 0, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Programs, E2eProgramTest, ::testing::ValuesIn(k_cases), case_name);

// exceptions.exe relies on overflow and BREAK entering the guest's own handler as the CPU
// does. Translated code halts on them instead (a fault in translated code is fatal), so the
// translated run ends at the program's first ADD overflow, with the TTY the interpreter run
// had at that point.
TEST(E2eExceptions, TranslatedRunHaltsAtTheFirstOverflow)
{
    const Leftovers ref = interpreted("exceptions.exe");
    ASSERT_TRUE(ref.finished);
    const uint32_t add_pc = ref.outcome.results[6];  // where the program's ADD overflowed
    ASSERT_NE(add_pc, 0u);

    const E2eProgram p = {"exceptions.exe", &e2eexc_tree, &e2eexc_bios_module};
    std::string error;
    ASSERT_TRUE(e2e_boot(p, guest_read_file(guest_image_path(p.exe)), &error)) << error;
    const E2eRunStats st = e2e_run(k_cycle_budget);
    EXPECT_TRUE(st.halted);
    EXPECT_FALSE(st.finished);
    char expected[64];
    std::snprintf(expected, sizeof expected, "OVERFLOW @ PC=0x%08X", add_pc);
    EXPECT_EQ(st.halt_text, expected);
    const std::string tty = guest_tty_text();
    EXPECT_FALSE(tty.empty());
    EXPECT_EQ(ref.outcome.tty.compare(0, tty.size(), tty), 0) << tty;
    EXPECT_EQ(guest_result(6), 0u);  // stored after the faulting instruction: never reached
    EXPECT_EQ(guest_read32(GUEST_KSTATE_EXC_COUNT), 0u);
    e2e_shutdown();
}

}  // namespace
