// SYSCALL handling: the critical-section calls, the guest exception entry for other codes,
// and the ChangeThread cases that the schedulers refuse or that end in the legacy restore or
// a plain exception return inside an interrupt handler.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/fiber_sched.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "core/thread.h"
#include "platform/env.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fixture_threads.h"
#include "tests/core/scheduler_halt_report.h"

namespace {

constexpr uint32_t k_syscall_pc = 0x80012344;
constexpr uint32_t k_tcb_a_off = k_tx_tcb_a & 0x1FFFFF;
constexpr uint32_t k_tcb_b_off = k_tx_tcb_b & 0x1FFFFF;

class SyscallTest : public BusTest {
protected:
    CpuContext ctx{};
    void SetUp() override
    {
        BusTest::SetUp();
        irq_reset();
        platform_env_set("PSX_HLE_SCHEDULER", nullptr);
        exec_scheduler_reset();
        exec_thread_ctx_ring_reset();
        gen_tree_install(&g_threads_tree);
        bios_backend_activate(fixture_bios_module());
        g_threads_log = ThreadsLog{};
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        ctx = CpuContext{};
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        ctx.pc = k_syscall_pc;
        ctx.gpr[29] = 0x801FFF00;
    }
    void TearDown() override
    {
        irq_set_in_handler(false);
        irq_reset();
        exec_scheduler_reset();
        bios_backend_activate(nullptr);
        gen_tree_install(nullptr);
    }
    // Kernel anchors, two TCBs in use, A current.
    void two_threads(uint32_t b_status = k_tcb_in_use)
    {
        poke32(k_kernel_process_ptr, k_tx_process_block);
        poke32(k_tx_process_block & 0x1FFFFF, k_tx_tcb_a);
        poke32(k_kernel_tcb_base, k_tx_tcb_base);
        poke32(k_kernel_tcb_size, 2 * k_tcb_bytes);
        poke32(k_tcb_a_off, k_tcb_in_use);
        poke32(k_tcb_b_off, b_status);
        for (uint32_t n = 1; n < 32; n++) poke32(k_tcb_a_off + tcb_reg_offset(n), 0xA00 + n);
        poke32(k_tcb_a_off + k_tcb_resume_pc, 0x80040000);
        poke32(k_tcb_a_off + k_tcb_hi, 0xA1);
        poke32(k_tcb_a_off + k_tcb_lo, 0xA2);
        poke32(k_tcb_a_off + k_tcb_sr, 0x40C);
    }
    void change_thread_to(uint32_t target)
    {
        ctx.gpr[4] = k_sys_change_thread;
        ctx.gpr[5] = target;
    }
    // The context took the legacy restore from TCB A.
    void expect_legacy_restore_of_a()
    {
        EXPECT_EQ(ctx.pc, 0x80040000u);
        EXPECT_EQ(ctx.gpr[26], 0xA1Au);  // k0 included
        EXPECT_EQ(ctx.gpr[31], 0xA1Fu);
        EXPECT_EQ(ctx.hi, 0xA1u);
        EXPECT_EQ(ctx.lo, 0xA2u);
        EXPECT_EQ(ctx.cop0[k_cop0_sr], 0x403u);
    }
};

TEST_F(SyscallTest, CriticalSections)
{
    const struct {
        uint32_t code, sr_in, r2_out, sr_out;
    } cases[] = {
        {k_sys_enter_critical, 0x401, 1, 0x400},           // interrupts were enabled
        {k_sys_enter_critical, 0x400, 0, 0x400},           // a second Enter returns 0
        {k_sys_enter_critical, 0x40000005, 1, 0x40000004}, // only bit 0 is cleared
        {k_sys_exit_critical, 0x0, 0x77, 0x401},
        {k_sys_exit_critical, 0x40000400, 0x77, 0x40000401},
    };
    for (const auto& c : cases) {
        ctx.pc = k_syscall_pc;
        ctx.gpr[2] = 0x77;
        ctx.gpr[4] = c.code;
        ctx.cop0[k_cop0_sr] = c.sr_in;
        EXPECT_EQ(handle_syscall(&ctx), 0);
        EXPECT_EQ(ctx.gpr[2], c.r2_out) << c.code << " " << std::hex << c.sr_in;
        EXPECT_EQ(ctx.cop0[k_cop0_sr], c.sr_out) << c.code << " " << std::hex << c.sr_in;
        EXPECT_EQ(ctx.pc, 0u);
    }
    EXPECT_EQ(g_threads_log.count, 0u);  // never entered the guest handler
}

TEST_F(SyscallTest, OtherCodesEnterTheGuestExceptionHandler)
{
    const struct {
        uint32_t sr_in, cause_in;
        uint32_t vector;  // entered through the active backend
        uint32_t row;
        uint32_t sr_seen, cause_seen;
    } cases[] = {
        {0x00000401, 0x0000047C, 0x80000080, k_tx_vector, 0x00000404, 0x00000420},
        {0x0040040D, 0x30000000, 0xBFC00180, k_tx_rom_vector, 0x00400434, 0x30000020},  // BEV: the ROM vector
    };
    poke32(0x80, 0x3C1A0000);  // the guest has installed an exception vector
    for (const auto& c : cases) {
        g_threads_log = ThreadsLog{};
        g_fixture_backend_log = FixtureBackendLog{};
        ctx.pc = k_syscall_pc;
        ctx.gpr[4] = 0x10;
        ctx.cop0[k_cop0_sr] = c.sr_in;
        ctx.cop0[k_cop0_cause] = c.cause_in;
        EXPECT_EQ(handle_syscall(&ctx), 1);
        ASSERT_EQ(g_fixture_backend_log.count, 1u);
        EXPECT_EQ(g_fixture_backend_log.calls[0].address, c.vector);
        ASSERT_EQ(g_threads_log.count, 1u);
        EXPECT_EQ(g_threads_log.steps[0].id, c.row);
        EXPECT_EQ(g_threads_log.vector_epc, k_syscall_pc);
        EXPECT_EQ(g_threads_log.vector_cause, c.cause_seen);
        EXPECT_EQ(g_threads_log.vector_sr, c.sr_seen);
    }
}

TEST_F(SyscallTest, ChangeThreadToTheCurrentThreadDoesNothing)
{
    two_threads();
    change_thread_to(k_tx_tcb_a);
    ctx.gpr[16] = 0x1616;
    EXPECT_EQ(handle_syscall(&ctx), 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[16], 0x1616u);
    EXPECT_EQ(peek_ram32(k_tcb_a_off + tcb_reg_offset(16)), 0xA10u);  // nothing saved
    uint64_t records = 99;
    exec_thread_ctx_ring_copy(nullptr, 0, &records);
    EXPECT_EQ(records, 0u);
}

// Outside an interrupt handler nothing saved the caller at this SYSCALL, so a switch the
// schedulers refuse goes on after it with every register as the caller had it: TCB A holds
// an older state (resume PC 0x80040000) and EPC a stale address, neither may come back.
TEST_F(SyscallTest, ChangeThreadThatTheSchedulersRefuseReturnsToTheCaller)
{
    const struct {
        const char* what;
        bool kernel;  // process block and TCB table set, A current
        uint32_t target;
        uint32_t b_status;
        bool hle;
    } cases[] = {
        {"target outside the table", true, k_tx_tcb_base + 2 * k_tcb_bytes, k_tcb_in_use, true},
        {"target not on a TCB boundary", true, k_tx_tcb_b + 4, k_tcb_in_use, true},
        {"target free (deterministic scheduler)", true, k_tx_tcb_b, k_tcb_free, true},
        {"target outside the table (fiber scheduler)", true, 0x80100000, k_tcb_in_use, false},
        {"target free (fiber scheduler)", true, k_tx_tcb_b, k_tcb_free, false},
        {"no current thread (deterministic scheduler)", false, k_tx_tcb_b, k_tcb_in_use, true},
        {"no current thread (fiber scheduler)", false, k_tx_tcb_b, k_tcb_in_use, false},
    };
    for (const auto& c : cases) {
        std::memset(ram(), 0, 2u << 20);  // no kernel anchors unless the case sets them
        if (c.kernel) two_threads(c.b_status);
        exec_scheduler_reset();
        exec_set_hle_scheduler_default(c.hle);
        ctx = CpuContext{};
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        ctx.pc = k_syscall_pc;
        for (uint32_t n = 1; n < 32; n++) ctx.gpr[n] = 0xC00 + n;
        ctx.hi = 0xC1;
        ctx.lo = 0xC2;
        ctx.cop0[k_cop0_sr] = 0x401;
        ctx.cop0[k_cop0_epc] = 0x80050010;
        change_thread_to(c.target);
        const CpuContext before = ctx;
        EXPECT_EQ(handle_syscall(&ctx), 0) << c.what;
        EXPECT_EQ(ctx.pc, 0u) << c.what;
        for (uint32_t n = 1; n < 32; n++) EXPECT_EQ(ctx.gpr[n], before.gpr[n]) << c.what << " r" << n;
        EXPECT_EQ(ctx.hi, 0xC1u) << c.what;
        EXPECT_EQ(ctx.lo, 0xC2u) << c.what;
        EXPECT_EQ(ctx.cop0[k_cop0_sr], 0x401u) << c.what;
        if (c.kernel) {
            EXPECT_EQ(exec_current_tcb(&ctx), k_tx_tcb_a) << c.what;
        }
        fiber_sched_reset();
    }
}

TEST_F(SyscallTest, ChangeThreadInsideAnInterruptHandlerNeverSwitches)
{
    // With a process block: every register from the current TCB, k0 included.
    two_threads();
    irq_set_in_handler(true);
    change_thread_to(k_tx_tcb_b);
    EXPECT_EQ(handle_syscall(&ctx), 1);
    expect_legacy_restore_of_a();
    EXPECT_EQ(exec_current_tcb(&ctx), k_tx_tcb_a);
    // Without one: the plain exception return.
    poke32(k_kernel_process_ptr, 0);
    ctx.cop0[k_cop0_sr] = 0x14;
    ctx.cop0[k_cop0_epc] = 0x80060000;
    change_thread_to(k_tx_tcb_b);
    EXPECT_EQ(handle_syscall(&ctx), 1);
    EXPECT_EQ(ctx.pc, 0x80060000u);
    EXPECT_EQ(ctx.cop0[k_cop0_sr], 0x15u);
}

using SyscallDeathTest = SyscallTest;

TEST_F(SyscallDeathTest, UnknownCodeWithoutExceptionVectorHalts)
{
    HaltReport report("syscall");
    ctx.gpr[4] = 9;
    EXPECT_EXIT(handle_syscall(&ctx), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(), "SYSCALL 9 with no handler @ PC=0x80012344");
}

TEST_F(SyscallDeathTest, DeterministicSwitchOutsideTheSchedulerHalts)
{
    // A switch would long-jump to a scheduler that is not running: halt with a message
    // instead of jumping through a stale buffer.
    two_threads();
    exec_set_hle_scheduler_default(true);
    change_thread_to(k_tx_tcb_b);
    HaltReport report("switch");
    EXPECT_EXIT(handle_syscall(&ctx), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(), "ChangeThread: the guest scheduler is not running");
}

} // namespace
