// The guest scheduler on small translated-code fixtures: boot to FINISHED, ChangeThread
// between two BiosTcbs in guest RAM under both thread schedulers, resume and stop, and the
// environment switches that choose the scheduler and size the thread fibers.
#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/fiber_sched.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/gen_tables.h"
#include "core/scheduler.h"
#include "core/thread.h"
#include "core/timing.h"
#include "diag/crash.h"
#include "diag/diag_rings.h"
#include "platform/env.h"
#include "platform/fiber.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fake_devices.h"
#include "tests/core/fixture_threads.h"
#include "tests/core/fixture_tree.h"
#include "tests/core/scheduler_halt_report.h"

namespace {

class SchedulerTest : public BusTest {
protected:
    CpuContext ctx{};

    void SetUp() override
    {
        BusTest::SetUp();
        platform_env_set("PSX_HLE_SCHEDULER", nullptr);
        platform_env_set("PSX_FIBER_STACK_KB", nullptr);
        exec_scheduler_reset();
        fiber_sched_reset();
        exec_thread_ctx_ring_reset();
        gen_tree_install(&g_threads_tree);
        bios_backend_activate(fixture_bios_module());
        g_threads_log = ThreadsLog{};
        g_fixture_log = FixtureLog{};
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        ctx = CpuContext{};
        bus_install_callbacks(&ctx);
        ctx.pending_load_reg = k_no_load_reg;
        ctx.gpr[29] = 0x801FFF00;
    }
    void TearDown() override
    {
        fiber_sched_reset();
        exec_scheduler_reset();
        bios_backend_activate(nullptr);
        gen_tree_install(nullptr);
        platform_env_set("PSX_HLE_SCHEDULER", nullptr);
        platform_env_set("PSX_FIBER_STACK_KB", nullptr);
    }

    uint32_t tcb_word(uint32_t tcb, uint32_t offset) { return peek_ram32((tcb & 0x1FFFFF) + offset); }
    const ThreadsStep& step(uint32_t i) { return g_threads_log.steps[i]; }

    // Runs the thread fixture from the boot row and checks what both schedulers share:
    // thread B starts from its BiosTcb with its own registers, thread A resumes at its
    // return address with its registers back, and both outgoing threads were saved.
    void run_two_threads()
    {
        ctx.pc = k_tx_boot_pc;
        run_guest_scheduler(&ctx);
        EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
        EXPECT_FALSE(exec_in_scheduler());
        ASSERT_GE(g_threads_log.count, 3u);
        EXPECT_EQ(step(0).id, k_tx_boot);
        EXPECT_EQ(step(1).id, k_tx_thread_b);
        EXPECT_EQ(step(1).r16, k_tx_b_s0);
        EXPECT_EQ(step(1).r29, k_tx_b_sp);
        EXPECT_EQ(step(1).tcb, k_tx_tcb_b);
        EXPECT_EQ(step(2).id, k_tx_main_after);
        EXPECT_EQ(step(2).r16, k_tx_a_s0);
        EXPECT_EQ(step(2).r29, 0x801FFF00u);
        EXPECT_EQ(step(2).tcb, k_tx_tcb_a);
        // Thread A saved with its return address as resume PC; k0 never written.
        EXPECT_EQ(tcb_word(k_tx_tcb_a, tcb_reg_offset(16)), k_tx_a_s0);
        EXPECT_EQ(tcb_word(k_tx_tcb_a, k_tcb_resume_pc), k_tx_main_after_pc);
        EXPECT_EQ(tcb_word(k_tx_tcb_a, tcb_reg_offset(26)), 0u);
        EXPECT_EQ(tcb_word(k_tx_tcb_b, tcb_reg_offset(16)), k_tx_b_s0_later);
        EXPECT_EQ(tcb_word(k_tx_tcb_b, k_tcb_resume_pc), k_tx_b_after_pc);
    }
};

TEST_F(SchedulerTest, ChangeThreadUnderTheDeterministicScheduler)
{
    exec_set_hle_scheduler_default(true);
    run_two_threads();
    // When thread A's code ends, the scheduler switches back to B (the thread that switched
    // to it), restored from its BiosTcb; when B's code ends the run is over.
    ASSERT_EQ(g_threads_log.count, 4u);
    EXPECT_EQ(step(3).id, k_tx_b_after);
    EXPECT_EQ(step(3).r16, k_tx_b_s0_later);
    EXPECT_EQ(step(3).r29, k_tx_b_sp);
    EXPECT_EQ(step(3).tcb, k_tx_tcb_b);
    EXPECT_EQ(exec_return_to_tcb(), 0u);
    // Every switch long-jumped: no ChangeThread ever returned to its caller.
    EXPECT_EQ(g_threads_log.syscall_count, 0u);
    EXPECT_EQ(exec_main_fiber(), nullptr);
    // The landing after each long jump put the nesting state back.
    EXPECT_EQ(guest_run_depth, 0u);
    EXPECT_EQ(guest_unwind_pending, 0u);
}

// A function check armed for a translated run that a thread switch abandons by a long jump
// never gets its completion: the landing drops it, so the next run can be checked again
// (left armed, every later arming would count as a conflict and nothing more be checked).
TEST_F(SchedulerTest, LandingDropsAFunctionCheckTheLongJumpAbandoned)
{
    exec_set_hle_scheduler_default(true);
    lockstep_reset_all();
    lockstep_func_set_window(0, 0xFFFFFFFF);
    constexpr uint32_t entry = 0x80010000;  // a pristine translated entry in RAM
    ASSERT_TRUE(lockstep_func_arm(&ctx, entry));
    lockstep_block_hook(entry, &ctx);  // the check's recording starts
    ASSERT_TRUE(lockstep_recording());
    run_two_threads();
    EXPECT_FALSE(lockstep_recording());
    LockstepFuncCounters counters{};
    lockstep_func_counters(&counters);
    EXPECT_EQ(counters.skipped_unhandled, 1u);
    EXPECT_EQ(counters.skipped_conflict, 0u);
    EXPECT_TRUE(lockstep_func_arm(&ctx, entry));
    lockstep_reset_all();
}

// Under the fiber scheduler a switch keeps the checked run's host frames, and the run goes
// on once its thread is switched back to; what it recorded meanwhile includes the other
// thread's accesses, so its completion counts it unhandled instead of comparing it.
TEST_F(SchedulerTest, FiberSwitchDuringACheckedRunLeavesItUnchecked)
{
    exec_set_hle_scheduler_default(false);
    lockstep_reset_all();
    lockstep_func_set_window(0, 0xFFFFFFFF);
    constexpr uint32_t entry = 0x80010000;
    ASSERT_TRUE(lockstep_func_arm(&ctx, entry));
    lockstep_block_hook(entry, &ctx);
    run_two_threads();
    lockstep_func_complete(&ctx, entry, true);
    LockstepFuncCounters counters{};
    lockstep_func_counters(&counters);
    EXPECT_EQ(counters.skipped_unhandled, 1u);
    EXPECT_EQ(counters.checked, 0u);
    char report[4096];
    ASSERT_GT(lockstep_func_report(report, sizeof report), 0);
    EXPECT_NE(std::string(report).find("\"found\":0,"), std::string::npos) << report;
    lockstep_reset_all();
}

TEST_F(SchedulerTest, ChangeThreadUnderTheFiberScheduler)
{
    exec_set_hle_scheduler_default(false);
    run_two_threads();
    // Thread A's ChangeThread returned 0 once B switched back, on A's own host stack; B ran
    // on a fiber of its own; A's top-level code ending ends the run.
    ASSERT_EQ(g_threads_log.count, 3u);
    ASSERT_EQ(g_threads_log.syscall_count, 1u);
    EXPECT_EQ(g_threads_log.syscall_results[0], 0);
    ASSERT_NE(exec_main_fiber(), nullptr);
    const BiosThreadFiber* b = exec_fiber_slot_find(k_tx_tcb_b);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->fiber, nullptr);
    EXPECT_EQ(b->owned, 1u);
    EXPECT_EQ(b->retired, 0u);
    EXPECT_EQ(b->return_tcb, k_tx_tcb_a);
    uintptr_t low = 0, high = 0;
    ASSERT_TRUE(platform_fiber_stack(b->fiber, &low, &high));
    EXPECT_TRUE(step(1).stack >= low && step(1).stack < high);
    EXPECT_FALSE(step(2).stack >= low && step(2).stack < high);
    EXPECT_EQ(high - low, exec_fiber_stack_bytes());
    const BiosThreadFiber* a = exec_fiber_slot_find(k_tx_tcb_a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->fiber, exec_main_fiber());
    EXPECT_EQ(a->owned, 0u);
    EXPECT_EQ(b->return_fiber, a->fiber);
}

class SchedulerBothTest : public SchedulerTest, public ::testing::WithParamInterface<bool> {};

// Milestone: the run starts at the reset vector through the active backend and ends FINISHED
// when the boot chain returns, under either thread scheduler.
TEST_P(SchedulerBothTest, BootFromResetVectorRunsToFinished)
{
    exec_set_hle_scheduler_default(GetParam());
    gen_tree_install(&g_fixture_tree);
    bios_backend_activate(fixture_bios_module());
    ctx.pc = k_fx_boot_pc;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    EXPECT_FALSE(exec_in_scheduler());
    ASSERT_EQ(g_fixture_backend_log.count, 1u);
    EXPECT_EQ(g_fixture_backend_log.calls[0].address, k_fx_boot_pc);
    ASSERT_EQ(g_fixture_log.calls, 2u);
    EXPECT_EQ(g_fixture_log.order[0], k_fx_rom_boot);
    EXPECT_EQ(g_fixture_log.order[1], k_fx_rom_next);
    EXPECT_EQ(ctx.gpr[2], 0x11u);
    EXPECT_EQ(guest_run_depth, 0u);
}

// Without an active backend nothing runs: the run ends at once.
TEST_P(SchedulerBothTest, NoActiveBackendRunsNothing)
{
    exec_set_hle_scheduler_default(GetParam());
    gen_tree_install(&g_fixture_tree);
    bios_backend_activate(nullptr);
    ctx.pc = k_fx_boot_pc;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    EXPECT_EQ(g_fixture_log.calls, 0u);
}

// A thread that frees itself and switches away is not saved and not resumed; when its
// TCB is put back in use and switched to, it starts again from its BiosTcb. Both
// schedulers give the same guest-visible order.

TEST_P(SchedulerBothTest, FreedThreadStartsAgainFromItsTcb)
{
    exec_set_hle_scheduler_default(GetParam());
    ctx.pc = k_tx_free_boot_pc;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    const uint32_t want[] = {k_tx_free_boot, k_tx_free_b1, k_tx_free_a2, k_tx_free_b2, k_tx_free_a3};
    ASSERT_EQ(g_threads_log.count, 5u);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(step(i).id, want[i]) << i;
    EXPECT_EQ(step(3).r16, k_tx_b_s0);  // B's registers from its TCB, not B1's 0xDEAD
    EXPECT_EQ(step(3).tcb, k_tx_tcb_b);
    EXPECT_EQ(step(4).r16, k_tx_a_s0);
    EXPECT_EQ(step(4).tcb, k_tx_tcb_a);
    EXPECT_EQ(tcb_word(k_tx_tcb_b, tcb_reg_offset(16)), k_tx_b_s0);
    if (!GetParam()) {
        // B1 and B2 ran on thread fibers, A on the thread's own stack (B2 ran at all only
        // because B's retired fiber was replaced by a new one: resuming B1's fiber would
        // have continued B1). The one record of B is retired now that B2's code returned.
        uintptr_t low = 0, high = 0;
        ASSERT_TRUE(platform_thread_stack_bounds(&low, &high));
        for (uint32_t i = 0; i < 5; i++) {
            const bool on_thread_stack = step(i).stack >= low && step(i).stack < high;
            const bool thread_b = step(i).id == k_tx_free_b1 || step(i).id == k_tx_free_b2;
            EXPECT_NE(on_thread_stack, thread_b) << i;
        }
        uint32_t b_records = 0;
        for (uint32_t i = 0; i < k_fiber_slots; i++) {
            const BiosThreadFiber* r = exec_fiber_slot(i);
            if (r->in_use && r->tcb == k_tx_tcb_b) b_records++;
        }
        EXPECT_EQ(b_records, 1u);
        const BiosThreadFiber* b = exec_fiber_slot_find(k_tx_tcb_b);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->retired, 1u);
        EXPECT_EQ(b->owned, 1u);
    }
}

// A stop requested by a guest thread ends the run; on a thread fiber the long jump is taken
// on the main fiber, never across fibers.
TEST_P(SchedulerBothTest, StopRequestFromAGuestThread)
{
    exec_set_hle_scheduler_default(GetParam());
    ctx.pc = k_tx_stop_boot_pc;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_stopped);
    EXPECT_FALSE(exec_in_scheduler());
    EXPECT_TRUE(exec_stop_requested());
    ASSERT_EQ(g_threads_log.count, 2u);
    EXPECT_EQ(step(0).id, k_tx_stop_boot);
    EXPECT_EQ(step(1).id, k_tx_stop_b);
    EXPECT_EQ(guest_run_depth, 0u);
    if (!GetParam()) {
        EXPECT_EQ(psx_fiber_current(), exec_main_fiber());
    }
}

INSTANTIATE_TEST_SUITE_P(Schedulers, SchedulerBothTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Hle" : "Fiber"; });

// VBLANK during a guest thread: the handler runs nested on the thread's own host stack and
// RFE returns into the interrupted thread's function with its registers back; the threads
// then switch as before. Under both schedulers.
class SchedulerVblankTest : public SchedulerBothTest {
protected:
    FakeDevices fake;
    TimingDeviceTable table = real_devices_with_fake_neighbours();
    void SetUp() override
    {
        SchedulerBothTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_init();
        irq_reset();
        irq_delivery_env_forget();
        irq_set_cause_cell(&ctx.cop0[k_cop0_cause]);
    }
    void TearDown() override
    {
        irq_set_cause_cell(nullptr);
        irq_reset();
        timing_set_device_table(nullptr);
        g_fake = nullptr;
        SchedulerBothTest::TearDown();
    }
};

TEST_P(SchedulerVblankTest, VblankDuringAThreadReturnsIntoIt)
{
    exec_set_hle_scheduler_default(GetParam());
    const uint64_t runs = irq_handler_runs();
    ctx.pc = k_tx_vb_boot_pc;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    EXPECT_EQ(irq_handler_runs() - runs, 1u);
    EXPECT_EQ(irq_stat_value() & 1, 0u);  // acknowledged by the handler
    EXPECT_FALSE(irq_in_handler());
    std::vector<uint32_t> want = {k_tx_vb_boot, k_tx_vb_b, k_tx_vb_handler, k_tx_vb_b_resumed, k_tx_main_after};
    if (GetParam()) want.push_back(k_tx_b_after);  // the deterministic scheduler switches back to B
    ASSERT_EQ(g_threads_log.count, want.size());
    for (uint32_t i = 0; i < want.size(); i++) EXPECT_EQ(step(i).id, want[i]) << i;
    EXPECT_EQ(step(2).tcb, k_tx_tcb_b);  // the handler ran on B's behalf ...
    EXPECT_EQ(step(2).stack < step(1).stack, true);  // ... nested below B's function
    EXPECT_EQ(step(3).r16, k_tx_b_s0);   // B's registers back after RFE
    EXPECT_EQ(step(3).r29, k_tx_b_sp);
    EXPECT_EQ(step(3).tcb, k_tx_tcb_b);
    EXPECT_EQ(step(4).r16, k_tx_a_s0);   // and A's after the switch
    EXPECT_EQ(ctx.cop0[k_cop0_epc], k_tx_vb_branch_target);
}

INSTANTIATE_TEST_SUITE_P(Schedulers, SchedulerVblankTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Hle" : "Fiber"; });

TEST_F(SchedulerTest, DeliverySwitchResumesTheNewThreadFromItsTcb)
{
    ctx.pc = k_tx_deliver_pc;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    ASSERT_EQ(g_threads_log.count, 2u);
    EXPECT_EQ(step(1).id, k_tx_free_b2);
    EXPECT_EQ(step(1).r16, k_tx_b_s0);
    EXPECT_EQ(step(1).r29, k_tx_b_sp);
    EXPECT_EQ(step(1).tcb, k_tx_tcb_b);
    EXPECT_EQ(ctx.cop0[k_cop0_sr], 0x403u);  // SR popped from the stored value
    EXPECT_EQ(exec_return_to_tcb(), 0u);     // nothing to switch back to: the run ends
    EXPECT_EQ(tcb_word(k_tx_tcb_a, k_tcb_resume_pc), 0u);  // the switch itself saves nothing
}

TEST_F(SchedulerTest, DeterministicSwitchesAreRecordedInTheArmedThreadRing)
{
    exec_set_hle_scheduler_default(true);
    trace_thread_ring_reset();
    trace_thread_ring_configure(0, 0, 0, 0, nullptr, 0);
    ASSERT_EQ(trace_thread_ring_arm(1), 0);
    run_two_threads();
    static ThreadSwitchRecord all[64];
    const int total = trace_thread_ring_copy(all, 64);
    trace_thread_ring_arm(0);
    trace_thread_ring_reset();
    // The ring also holds other kinds (dispatches noted by the entry probe): keep switches.
    ThreadSwitchRecord recs[64];
    int n = 0;
    for (int i = 0; i < total; i++) {
        if (all[i].kind == 3) recs[n++] = all[i];
    }
    ASSERT_EQ(n, 2);
    const struct {
        uint32_t pc, ra, sp, target;
    } want[] = {
        {k_tx_boot_pc + 0x10, k_tx_main_after_pc, 0x801FFF00, k_tx_tcb_b},
        {k_tx_thread_b_pc + 8, k_tx_b_after_pc, k_tx_b_sp, k_tx_tcb_a},
    };
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(recs[i].pc, want[i].pc) << i;
        EXPECT_EQ(recs[i].ra, want[i].ra) << i;
        EXPECT_EQ(recs[i].sp, want[i].sp) << i;
        EXPECT_EQ(recs[i].target, want[i].target) << i;
        EXPECT_EQ(recs[i].cur_tcb, want[i].target) << i;  // recorded once the target is current
    }
}

TEST_F(SchedulerTest, SavesAndRestoresAreRecordedInTheContextRing)
{
    exec_set_hle_scheduler_default(true);
    run_two_threads();
    ThreadContextRecord recs[16];
    uint64_t total = 0;
    const uint32_t n = exec_thread_ctx_ring_copy(recs, 16, &total);
    // save A, restore B, save B, restore A, restore B (the switch back at the end).
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(total, 5u);
    const struct {
        uint8_t kind;
        uint32_t tcb, pc;
    } want[] = {
        {0, k_tx_tcb_a, k_tx_main_after_pc}, {1, k_tx_tcb_b, k_tx_thread_b_pc}, {0, k_tx_tcb_b, k_tx_b_after_pc},
        {1, k_tx_tcb_a, k_tx_main_after_pc}, {1, k_tx_tcb_b, k_tx_b_after_pc},
    };
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(recs[i].seq, i);
        EXPECT_EQ(recs[i].kind, want[i].kind) << i;
        EXPECT_EQ(recs[i].tcb, want[i].tcb) << i;
        EXPECT_EQ(recs[i].pc, want[i].pc) << i;
    }
}

TEST_F(SchedulerTest, EnvironmentChoosesTheThreadScheduler)
{
    const struct {
        const char* value;  // null = unset
        bool configured;
        bool hle;
    } cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"", false, false}, {"", true, true},
        {"0", true, false},    {"0x", true, false},     {"1", false, true}, {"yes", false, true},
    };
    for (const auto& c : cases) {
        exec_scheduler_reset();
        platform_env_set("PSX_HLE_SCHEDULER", c.value);
        exec_set_hle_scheduler_default(c.configured);
        EXPECT_EQ(hle_scheduler_enabled(), c.hle) << (c.value ? c.value : "(unset)") << " default " << c.configured;
        // Read once: a later change of the variable or the default does not matter.
        platform_env_set("PSX_HLE_SCHEDULER", c.hle ? "0" : "1");
        exec_set_hle_scheduler_default(!c.configured);
        EXPECT_EQ(hle_scheduler_enabled(), c.hle);
        EXPECT_STREQ(exec_scheduler_name(), c.hle ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    }
}

TEST_F(SchedulerTest, FiberStackSizeIsClamped)
{
    const struct {
        const char* value;
        size_t bytes;
    } cases[] = {
        {nullptr, size_t(1024) << 10},
        {"", size_t(1024) << 10},
        {"100", size_t(256) << 10},
        {"256", size_t(256) << 10},
        {"257", size_t(257) << 10},
        {"4096", size_t(4096) << 10},
        {"65536", size_t(64) << 20},
        {"65537", size_t(64) << 20},
        {"99999999999999999999", size_t(64) << 20},  // saturates, never wraps
        {"-5", size_t(256) << 10},
        {"abc", size_t(256) << 10},
    };
    for (const auto& c : cases) {
        fiber_sched_reset();
        platform_env_set("PSX_FIBER_STACK_KB", c.value);
        EXPECT_EQ(exec_fiber_stack_bytes(), c.bytes) << (c.value ? c.value : "(unset)");
        platform_env_set("PSX_FIBER_STACK_KB", "512");
        EXPECT_EQ(exec_fiber_stack_bytes(), c.bytes) << "read once";
    }
}

// A stop request from guest code ends the run through the scheduler's jump buffer.
void fx_stop(CpuContext* ctx)
{
    ctx->gpr[3] = 0x5709;
    exec_request_stop();
    ctx->gpr[3] = 0xBAD;  // never reached
}
const BiosAddressEntry k_stop_rows[] = {{0x1FC00000, fx_stop}};
const GenCodeTree k_stop_tree = {k_stop_rows, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0x1179C, nullptr, 0,
                                 nullptr, 0, 0x10000, 0x46800, 0x1FC1E4D4, 0x46A0, 0x1FC1DFD4, 0x500, 0x4BA0,
                                 0x30000, 0x13D44, 0x1FBDA500, 0x10000, 0x98000};

TEST_F(SchedulerTest, StopRequestInsideTheSchedulerReturnsAtOnce)
{
    gen_tree_install(&k_stop_tree);
    exec_request_stop();  // outside the scheduler only the flag is set
    EXPECT_TRUE(exec_stop_requested());
    exec_clear_stop();
    EXPECT_FALSE(exec_stop_requested());
    ctx.pc = 0xBFC00000;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_stopped);
    EXPECT_TRUE(exec_stop_requested());
    EXPECT_EQ(ctx.gpr[3], 0x5709u);
    EXPECT_FALSE(exec_in_scheduler());
    EXPECT_EQ(guest_run_depth, 0u);
}

// resume_guest_at from guest code: the scheduler lands, resets the nesting state and
// continues at the resume PC with the registers as they are.
uint32_t g_resume_runs;
uint32_t g_depth_seen;
void fx_resume_from(CpuContext* ctx)
{
    g_resume_runs++;
    g_timing.batch_depth = 7;  // nesting left behind by abandoned frames
    ctx->gpr[8] = 0x1234;
    resume_guest_at(0xBFC00040);
}
void fx_resume_to(CpuContext* ctx)
{
    g_depth_seen = uint32_t(g_timing.batch_depth);
    ctx->gpr[9] = ctx->gpr[8] + 1;
    ctx->pc = 0;
}
const BiosAddressEntry k_resume_rows[] = {{0x1FC00000, fx_resume_from}, {0x1FC00040, fx_resume_to}};
const GenCodeTree k_resume_tree = {k_resume_rows, 2, nullptr, 0, nullptr, 0, nullptr, 0, 0x1179C, nullptr, 0,
                                   nullptr, 0, 0x10000, 0x46800, 0x1FC1E4D4, 0x46A0, 0x1FC1DFD4, 0x500, 0x4BA0,
                                   0x30000, 0x13D44, 0x1FBDA500, 0x10000, 0x98000};

TEST_F(SchedulerTest, ResumeAtPcLandsAndContinuesThere)
{
    gen_tree_install(&k_resume_tree);
    g_resume_runs = 0;
    g_depth_seen = 99;
    ctx.pc = 0xBFC00000;
    run_guest_scheduler(&ctx);
    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    EXPECT_EQ(g_resume_runs, 1u);
    EXPECT_EQ(g_depth_seen, 0u);
    EXPECT_EQ(ctx.gpr[9], 0x1235u);
    EXPECT_TRUE(exec_resume_pending());
    exec_clear_resume_pending();
    EXPECT_FALSE(exec_resume_pending());
}

TEST(SchedulerPc, ResumablePcs)
{
    EXPECT_FALSE(is_resumable_pc(0));
    EXPECT_FALSE(is_resumable_pc(k_exception_sentinel));
    EXPECT_TRUE(is_resumable_pc(0x80000044));
    EXPECT_TRUE(is_resumable_pc(0xBFC00000));
}

using SchedulerDeathTest = SchedulerTest;

TEST_F(SchedulerDeathTest, ResumeAtANonDispatchablePcHalts)
{
    HaltReport report("resume");
    EXPECT_EXIT(resume_guest_at(k_exception_sentinel), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(), "savestate restore: non-dispatchable resume PC 0x80000048");
    EXPECT_EXIT(resume_guest_at(0x80010000), ::testing::ExitedWithCode(1), "");  // no scheduler running
    EXPECT_EQ(report.crash_line(), "savestate restore: resume at 0x80010000 outside the guest scheduler");
}

TEST_F(SchedulerDeathTest, FiberTableHoldsThirtyTwoThreads)
{
    for (uint32_t i = 0; i < k_fiber_slots; i++) {
        BiosThreadFiber* r = exec_fiber_slot_alloc();
        ASSERT_EQ(r, exec_fiber_slot(i));
        EXPECT_EQ(r->in_use, 1u);
        r->tcb = 0x80002000 + 192 * i;
    }
    EXPECT_EQ(exec_fiber_slot_find(0x80002000 + 192 * 31), exec_fiber_slot(31));
    EXPECT_EQ(exec_fiber_slot_find(0x80002000 + 192 * 32), nullptr);
    HaltReport report("fibers");
    EXPECT_EXIT(exec_fiber_slot_alloc(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(), "BIOS thread fiber table full");
}

TEST_F(SchedulerDeathTest, DeliverySwitchOutsideTheSchedulerHalts)
{
    HaltReport report("deliver");
    EXPECT_EXIT(exec_scheduler_switch(&ctx, k_tx_tcb_b), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(), "scheduler: thread switch outside the guest scheduler");
}

TEST_F(SchedulerDeathTest, CurrentThreadWithoutResumePcHalts)
{
    // A valid current TCB whose resume PC is 0 cannot be dispatched.
    ctx.write32(k_kernel_process_ptr, k_tx_process_block);
    ctx.write32(k_tx_process_block, k_tx_tcb_a);
    ctx.write32(k_kernel_tcb_base, k_tx_tcb_base);
    ctx.write32(k_kernel_tcb_size, k_tcb_bytes);
    HaltReport report("tcbpc");
    EXPECT_EXIT(run_guest_scheduler(&ctx), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line(), "scheduler: TCB 0x80002000 has non-dispatchable resume PC 0x00000000");
}

// Milestone: a jump to a missing-code row halts with the fail-fast message under either
// thread scheduler.
class SchedulerBothDeathTest : public SchedulerBothTest {};

TEST_P(SchedulerBothDeathTest, MissingCodeTargetHalts)
{
    exec_set_hle_scheduler_default(GetParam());
    platform_env_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
    trap_env_forget();
    gen_tree_install(&g_fixture_tree);
    bios_backend_activate(fixture_bios_module());
    ctx.pc = k_fx_missing_pc;
    ctx.gpr[31] = 0x80011111;
    ctx.gpr[4] = 0x44;
    ctx.gpr[5] = 0x55;
    HaltReport report(GetParam() ? "missing_hle" : "missing_fiber");
    EXPECT_EXIT(run_guest_scheduler(&ctx), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(report.crash_line().rfind("FAIL-FAST unknown dispatch: addr=0xBFC00100 phys=0x1FC00100 ra=0x80011111 "
                                        "a0=0x00000044 a1=0x00000055 ",
                                        0),
              0u)
        << report.crash_line();
}
INSTANTIATE_TEST_SUITE_P(Schedulers, SchedulerBothDeathTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Hle" : "Fiber"; });

} // namespace
