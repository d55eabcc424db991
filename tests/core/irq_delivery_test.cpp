// Interrupt delivery on the fixture tree: the guest handler runs nested and RFE returns to
// the interrupted translated loop with its registers restored; the same-thread decision,
// immediate and deferred thread switches, BEV, cooldowns and the quiet-check services.
#include <gtest/gtest.h>

#include <csetjmp>
#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/thread.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "core/io.h"
#include "diag/watchdog.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "state/state.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fake_devices.h"
#include "tests/core/fixture_tree.h"

namespace {

// Kernel anchors of the thread tests: process block, TCB table of two threads.
constexpr uint32_t k_block = 0x80000300;
constexpr uint32_t k_tcb0 = 0x80000400;
constexpr uint32_t k_tcb1 = 0x800004C0;
// An interrupted PC in RAM outside the translated code.
constexpr uint32_t k_epc = 0x80010000;


class IrqDeliveryTest : public BusTest {
protected:
    CpuContext ctx{};
    std::vector<uint8_t> image;
    FakeDevices fake;
    TimingDeviceTable table = real_devices_with_fake_neighbours();

    void SetUp() override
    {
        BusTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        vblank_set_pal(0);
        timers_reset();
        dma_reset();
        gen_tree_install(&g_fixture_tree);
        bios_backend_activate(fixture_bios_module());
        g_fixture_log = FixtureLog{};
        exec_scheduler_reset();
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        overlay_native_call_depth = 0;
        ctx = CpuContext{};
        bus_install_callbacks(&ctx);
        ctx.pending_load_reg = k_no_load_reg;
        irq_reset();
        irq_set_cause_cell(&ctx.cop0[k_cop0_cause]);
        image.assign(ram() + 0x10000, ram() + 0x12000);
        bus_set_code_image(0x10000, image.data(), uint32_t(image.size()));
    }
    void TearDown() override
    {
        irq_set_cause_cell(nullptr);
        irq_reset();
        timing_set_device_table(nullptr);
        g_fake = nullptr;
        bios_backend_activate(nullptr);
        gen_tree_install(nullptr);
        overlay_native_call_depth = 0;
        for (const char* name : {"PSX_SAME_THREAD_RESTORE", "PSX_DEFER_SWITCH"}) platform_env_set(name, nullptr);
        irq_delivery_env_forget();
    }

    // Registers the interrupted code owns: r1..r31 (r0 stays 0), HI and LO.
    void preset_registers()
    {
        for (uint32_t r = 1; r < 32; r++) ctx.gpr[r] = 0x1000 + r;
        ctx.gpr[29] = 0x801FFF00;
        ctx.hi = 0x2000;
        ctx.lo = 0x2001;
    }
    void expect_preset_registers(const char* where)
    {
        for (uint32_t r = 1; r < 32; r++) {
            uint32_t want = r == 29 ? 0x801FFF00 : 0x1000 + r;
            EXPECT_EQ(ctx.gpr[r], want) << where << " r" << r;
        }
        EXPECT_EQ(ctx.hi, 0x2000u) << where;
        EXPECT_EQ(ctx.lo, 0x2001u) << where;
    }
    void install_vector()
    {
        for (uint32_t i = 0; i < 4; i++) poke32(0x80 + 4 * i, k_fx_vector_words[i]);
    }
    void two_threads()
    {
        poke32(0x108, k_block);
        poke32(k_block & 0x1FFFFF, k_tcb0);
        poke32(0x110, k_tcb0);
        poke32(0x114, 2 * 192);
        poke32(k_tcb0 & 0x1FFFFF, 0x4000);
        poke32(k_tcb1 & 0x1FFFFF, 0x4000);
    }
    // VBLANK pending and enabled, interrupts enabled in SR.
    void vblank_pending()
    {
        ctx.cop0[k_cop0_sr] = 0x401;
        irq_set_mask_value(1);
        irq_raise(k_irq_vblank, 0);
    }
    const IrqContextRecord* last_record() { return irq_context_at(irq_context_total() - 1); }
    // A BiosTcb's register slots: r_n = base + n, HI, LO, with a resume PC.
    void fill_tcb(uint32_t tcb, uint32_t base, uint32_t resume_pc)
    {
        uint32_t off = tcb & 0x1FFFFF;
        for (uint32_t r = 1; r < 32; r++) poke32(off + tcb_reg_offset(r), base + r);
        poke32(off + tcb_reg_offset(29), 0x801FFF00);
        poke32(off + tcb_reg_offset(31), 0);
        poke32(off + k_tcb_resume_pc, resume_pc);
        poke32(off + k_tcb_hi, 0x2000);
        poke32(off + k_tcb_lo, 0x2001);
        poke32(off + k_tcb_sr, 0x400000);
    }
};

// Milestone: boot code clears BEV, installs the vector, enables VBLANK and jumps to a RAM
// loop; three VBLANKs are each delivered to the guest handler, which runs nested (calling a
// routine whose return point is a re-entry row) and returns through RFE into the loop, which
// goes on with every register as it was.
TEST_F(IrqDeliveryTest, VblankHandlerRunsNestedAndRfeResumesLoopWithRegistersRestored)
{
    struct Case {
        const char* name;
        uint32_t plain_jump;  // 0: exception-return hook; 1: plain jump, the exit check ends the run
    } cases[] = {{"return hook", 0}, {"exit check", 1}};
    for (const Case& c : cases) {
        SetUp();
        poke32(k_fx_loop_until, 3);
        poke32(k_fx_irq_plain_jump, c.plain_jump);
        preset_registers();
        ctx.gpr[31] = 0;  // the loop's return ends the call chain
        ctx.cop0[k_cop0_sr] = 0x400000;  // BEV set, as at reset
        uint64_t runs = irq_handler_runs();
        uint64_t first = irq_context_total();
        WatchdogReadings before{};
        watchdog_sources.read(&before);
        const uint64_t polled = bus_vblank_polled_ack_count();

        gen_bios_dispatch(&ctx, k_fx_reset_pc);

        // What the watchdog reads through the table bring-up fills: the three deliveries, all
        // of VBLANK, acknowledged by the handler (no polled wait).
        WatchdogReadings after{};
        watchdog_sources.read(&after);
        EXPECT_EQ(after.irq_deliver - before.irq_deliver, 3u) << c.name;
        EXPECT_EQ(after.vblank_deliver - before.vblank_deliver, 3u) << c.name;
        EXPECT_EQ(after.vblank_raise, 3u) << c.name;
        EXPECT_EQ(bus_vblank_polled_ack_count(), polled) << c.name;

        EXPECT_EQ(peek_ram32(k_fx_irq_count), 3u) << c.name;
        EXPECT_EQ(peek_ram32(k_fx_irq_seen_stat) & 1, 1u) << c.name;
        EXPECT_EQ(irq_handler_runs() - runs, 3u) << c.name;
        EXPECT_EQ(vblank_count(), 3u) << c.name;
        // s0 is the loop's own counter: it kept counting across the interrupts.
        EXPECT_EQ(ctx.gpr[16], peek_ram32(k_fx_loop_s0)) << c.name;
        EXPECT_GT(ctx.gpr[16], 1000u) << c.name;
        for (uint32_t r : {1u, 2u, 3u, 4u, 7u, 11u, 17u, 23u, 25u, 26u, 27u, 28u, 30u})
            EXPECT_EQ(ctx.gpr[r], 0x1000 + r) << c.name << " r" << r;
        EXPECT_EQ(ctx.gpr[29], 0x801FFF00u) << c.name;
        EXPECT_EQ(ctx.hi, 0x2000u) << c.name;
        EXPECT_EQ(ctx.lo, 0x2001u) << c.name;
        EXPECT_EQ(ctx.cop0[k_cop0_sr] & 0x40003Fu, 0x01u) << c.name;  // BEV clear, IEc back on
        EXPECT_FALSE(irq_in_handler()) << c.name;
        EXPECT_EQ(irq_nesting_depth(), 0u) << c.name;
        EXPECT_EQ(guest_run_depth, 0u) << c.name;
        EXPECT_EQ(g_timing.batch_depth, 0) << c.name;
        EXPECT_EQ(ctx.pc, 0u) << c.name;
        for (uint64_t seq = first; seq < irq_context_total(); seq++) {
            const IrqContextRecord* rec = irq_context_at(seq);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->exit_kind, 1u) << c.name;
            EXPECT_EQ(rec->restored, 1u) << c.name;
            EXPECT_TRUE(rec->hint_pc == k_fx_loop_pc || rec->hint_pc == k_fx_loop_pc + 0x18) << c.name;
            EXPECT_EQ(rec->epc, rec->hint_pc) << c.name;
            EXPECT_EQ(rec->r2_exit, k_fx_clobber + 2) << c.name;  // the handler's own value
            EXPECT_EQ(rec->r2_entry, 0x1002u) << c.name;
        }
        // The handler ran in two pieces around its call, the second through the re-entry row.
        ASSERT_GE(g_fixture_log.calls, 5u);
        EXPECT_EQ(g_fixture_log.order[0], k_fx_reset);
        EXPECT_EQ(g_fixture_log.order[1], k_fx_loop);
        EXPECT_EQ(g_fixture_log.order[2], k_fx_handler);
        EXPECT_EQ(g_fixture_log.order[3], k_fx_ack);
        EXPECT_EQ(g_fixture_log.order[4], k_fx_handler_resumed);
        TearDown();
    }
}

TEST_F(IrqDeliveryTest, BevSendsHandlerToBootVectorWithoutReadingVector)
{
    install_vector();
    preset_registers();
    vblank_pending();
    ctx.cop0[k_cop0_sr] |= 0x400000;
    cpu_branch_hook(&ctx, k_epc);
    EXPECT_EQ(peek_ram32(k_fx_boot_vector_count), 1u);
    EXPECT_EQ(peek_ram32(k_fx_irq_count), 0u);
    expect_preset_registers("BEV");  // k0 was not loaded from the vector either
    EXPECT_EQ(irq_stat_value(), 0u);
    EXPECT_EQ(ctx.cop0[k_cop0_epc], k_epc);
}

// The handler runs through the active backend with the dispatcher's interpreted-execution
// flag cleared and, while the resume latch is on (the default), its event-check site PC
// cleared; both are put back when the handler has returned.
TEST_F(IrqDeliveryTest, HandlerRunsThroughTheActiveBackendWithDispatcherCellsReplaced)
{
    struct Case {
        const char* name;
        const char* latch;         // PSX_EXC_CLEAR_RESUME_LATCH
        uint32_t site_in_handler;  // site PC the handler's dispatch sees
    } cases[] = {{"latch unset", nullptr, 0}, {"latch on", "1", 0}, {"latch off", "0", k_epc}};
    for (const Case& c : cases) {
        SetUp();
        platform_env_set("PSX_EXC_CLEAR_RESUME_LATCH", c.latch);
        irq_delivery_env_forget();
        install_vector();
        vblank_pending();
        exec_interp_active_set(1);
        dispatch_site_pc_set(k_epc);
        cpu_branch_hook(&ctx, k_epc);
        EXPECT_EQ(peek_ram32(k_fx_irq_count), 1u) << c.name;
        ASSERT_GE(g_fixture_backend_log.count, 1u) << c.name;
        const FixtureBackendCall& entry = g_fixture_backend_log.calls[0];
        EXPECT_EQ(entry.address, k_fx_handler_pc) << c.name;
        EXPECT_EQ(entry.interp_active, 0u) << c.name;
        EXPECT_EQ(entry.site_pc, c.site_in_handler) << c.name;
        EXPECT_EQ(ctx.cop0[k_cop0_epc], k_epc) << c.name;
        uint32_t site = 0, kind = 0;
        dispatch_event_site(&site, &kind);
        EXPECT_EQ(site, k_epc) << c.name;
        EXPECT_EQ(exec_interp_active(), 1u) << c.name;
        exec_interp_active_set(0);
        dispatch_site_pc_set(0);
        platform_env_set("PSX_EXC_CLEAR_RESUME_LATCH", nullptr);
        TearDown();
    }
}

// A handler that enables interrupts again takes the still-pending line nested at its next
// branch; a third level is refused. Each level puts back the registers of the one below.
TEST_F(IrqDeliveryTest, HandlerThatReenablesInterruptsIsInterruptedOnceMore)
{
    install_vector();
    poke32(k_fx_irq_reenable, 1);
    preset_registers();
    vblank_pending();
    uint64_t first = irq_context_total();
    uint64_t runs = irq_handler_runs();
    cpu_branch_hook(&ctx, k_epc);
    EXPECT_EQ(peek_ram32(k_fx_irq_count), 2u);
    EXPECT_EQ(irq_handler_runs() - runs, 2u);
    ASSERT_EQ(irq_context_total() - first, 2u);
    const IrqContextRecord* outer = irq_context_at(first);
    const IrqContextRecord* inner = irq_context_at(first + 1);
    EXPECT_EQ(outer->epc, k_epc);
    EXPECT_EQ(inner->epc, k_fx_ack_pc);  // the outer handler's call
    EXPECT_EQ(inner->restored, 1u);
    EXPECT_EQ(outer->restored, 1u);
    expect_preset_registers("nested");
    EXPECT_EQ(irq_nesting_depth(), 0u);
    EXPECT_FALSE(irq_in_handler());
    EXPECT_EQ(irq_stat_value(), 0u);
}

TEST_F(IrqDeliveryTest, UnresumablePcBecomesZeroedSentinel)
{
    install_vector();
    preset_registers();
    vblank_pending();
    poke32(0x48, 0x12345678);
    cpu_branch_hook(&ctx, 0x1F801000);  // an I/O address cannot be resumed
    const IrqContextRecord* rec = last_record();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->epc, k_exception_sentinel);
    EXPECT_EQ(peek_ram32(0x48), 0u);
    // The handler returned to the sentinel: the run was aborted and everything restored.
    EXPECT_EQ(rec->restored, 1u);
    expect_preset_registers("sentinel");
    EXPECT_FALSE(irq_in_handler());
}

TEST_F(IrqDeliveryTest, SameThreadModes)
{
    struct Case {
        const char* mode;     // PSX_SAME_THREAD_RESTORE, null = unset
        bool threads;         // kernel thread anchors set up
        uint32_t return_pc;   // 0: the handler returns to EPC
        bool same;
    } cases[] = {
        {nullptr, true, 0, true},         // automatic = 1
        {"7", true, 0, true},             // out of range: automatic
        {"0", true, 0, false},
        {"1", false, 0, true},
        {"1", true, 0x80010100, false},   // returned elsewhere
        {"2", true, 0, true},
        {"2", false, 0, false},           // needs a current thread
        {"3", true, 0x80010100, true},    // RFE on the same thread is enough
        {"3", false, 0, false},
    };
    for (const Case& c : cases) {
        SetUp();
        platform_env_set("PSX_SAME_THREAD_RESTORE", c.mode);
        irq_delivery_env_forget();
        if (c.threads) two_threads();
        install_vector();
        poke32(k_fx_irq_return_pc, c.return_pc);
        preset_registers();
        vblank_pending();
        cpu_branch_hook(&ctx, k_epc);
        std::string name = std::string(c.mode ? c.mode : "unset") + (c.threads ? " threads" : " no threads") +
                           (c.return_pc ? " elsewhere" : " epc");
        const IrqContextRecord* rec = last_record();
        ASSERT_NE(rec, nullptr) << name;
        EXPECT_EQ(rec->same_thread, c.same ? 1u : 0u) << name;
        EXPECT_EQ(rec->restored, c.same ? 1u : 0u) << name;
        if (c.same) {
            expect_preset_registers(name.c_str());
        } else {
            EXPECT_EQ(ctx.gpr[17], k_fx_clobber + 17) << name;
        }
        EXPECT_FALSE(irq_in_handler()) << name;
        EXPECT_FALSE(irq_switch_pending(nullptr, nullptr)) << name;
        TearDown();
    }
}

// Milestone under the guest scheduler: thread A (the boot code and the RAM loop) is
// interrupted; the handler makes thread B current. Under the setjmp scheduler the switch is
// made at once, or deferred while a native call is nested and completed at the next
// translated branch; B then runs from its BiosTcb. Under the fiber scheduler nothing
// switches and the loop runs on.
TEST_F(IrqDeliveryTest, ThreadChangeImmediateOrDeferred)
{
    struct Case {
        const char* name;
        const char* defer;  // PSX_DEFER_SWITCH
        bool hle;           // setjmp scheduler in use
        bool nested;        // a native overlay call is in progress during the loop
        int outcome;        // 0 no switch, 1 immediate switch, 2 deferred switch
    } cases[] = {
        {"immediate", nullptr, true, false, 1},
        {"deferred", nullptr, true, true, 2},
        {"defer off", "0", true, true, 1},
        {"fiber scheduler", nullptr, false, false, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        platform_env_set("PSX_DEFER_SWITCH", c.defer);
        irq_delivery_env_forget();
        exec_set_hle_scheduler_default(c.hle);
        two_threads();
        fill_tcb(k_tcb0, 0x1000, k_fx_reset_pc);
        fill_tcb(k_tcb1, 0x7000, k_fx_leave_zero_pc);
        poke32(k_fx_irq_new_tcb, k_tcb1);
        poke32(k_fx_loop_until, 2);
        overlay_native_call_depth = c.nested ? 1 : 0;

        run_guest_scheduler(&ctx);

        EXPECT_EQ(exec_scheduler_mode(), k_sched_finished) << c.name;
        EXPECT_EQ(exec_current_tcb(&ctx), k_tcb1) << c.name;
        EXPECT_FALSE(irq_in_handler()) << c.name;
        EXPECT_FALSE(irq_switch_pending(nullptr, nullptr)) << c.name;
        bool b_ran = false;
        for (uint32_t i = 0; i < g_fixture_log.calls && i < 16; i++) b_ran |= g_fixture_log.order[i] == k_fx_leave_zero;
        uint32_t a_resume = peek_ram32((k_tcb0 & 0x1FFFFF) + k_tcb_resume_pc);
        if (c.outcome == 0) {
            EXPECT_FALSE(b_ran) << c.name;
            EXPECT_EQ(peek_ram32(k_fx_irq_count), 2u) << c.name;
            EXPECT_EQ(ctx.gpr[17], 0x1000u + 17) << c.name;  // still thread A's registers
            continue;
        }
        EXPECT_TRUE(b_ran) << c.name;
        EXPECT_EQ(peek_ram32(k_fx_irq_count), 1u) << c.name;
        EXPECT_EQ(ctx.gpr[17], 0x7000u + 17) << c.name;  // thread B's registers from its BiosTcb
        if (c.outcome == 2) {
            // A was saved at the branch that completed the switch, with its own registers.
            EXPECT_TRUE(a_resume == k_fx_loop_pc || a_resume == k_fx_loop_pc + 0x18) << c.name << std::hex << a_resume;
            EXPECT_EQ(peek_ram32((k_tcb0 & 0x1FFFFF) + tcb_reg_offset(17)), 0x1000u + 17) << c.name;
            EXPECT_NE(peek_ram32((k_tcb0 & 0x1FFFFF) + tcb_reg_offset(16)), 0x1000u + 16) << c.name;  // s0 counted
        } else {
            EXPECT_EQ(a_resume, k_fx_reset_pc) << c.name;  // the handler's own saves are the BIOS's job
        }
        TearDown();
    }
}

TEST_F(IrqDeliveryTest, CooldownAfterHandler)
{
    struct Case {
        const char* name;
        uint32_t imask, istat;
        uint32_t keep;      // lines the handler leaves pending
        uint64_t cooldown;  // expected cycles from the return, 0 = none
    } cases[] = {
        {"line still pending, I_STAT unchanged", 1, 1, 1, 0x2000},
        {"acknowledged", 1, 1, 0, 0x80},
        {"serial line acknowledged", 0x81, 0x81, 0, 0},
        {"serial line still pending", 0x81, 0x81, 0x80, 0},
        {"serial line alone, I_STAT unchanged", 0x80, 0x80, 0x80, 0x2000},
    };
    for (const Case& c : cases) {
        SetUp();
        install_vector();
        poke32(k_fx_irq_keep, c.keep);
        ctx.cop0[k_cop0_sr] = 0x401;
        irq_set_mask_value(c.imask);
        irq_set_stat_value(c.istat);
        irq_update_cause();
        cpu_branch_hook(&ctx, k_epc);
        EXPECT_EQ(peek_ram32(k_fx_irq_count), 1u) << c.name;
        uint64_t until = irq_cooldown_until();
        EXPECT_EQ(until == 0 ? 0 : until - timing_now(), c.cooldown) << c.name;
        if (c.cooldown != 0 && c.keep != 0) {
            // Still pending: the next check inside the cooldown withholds it.
            cpu_branch_hook(&ctx, k_epc + 4);
            EXPECT_EQ(irq_event_state(), 0x202u) << c.name;
            EXPECT_EQ(peek_ram32(k_fx_irq_count), 1u) << c.name;
        }
        TearDown();
    }
}

TEST_F(IrqDeliveryTest, MaskedLineNeverDeliversButServicesSafePoints)
{
    install_vector();
    ctx.cop0[k_cop0_sr] = 0x400;  // IEc clear
    irq_set_mask_value(1);
    irq_raise(k_irq_vblank, 0);
    uint64_t calls = irq_safe_point_count();
    uint64_t quiet = irq_quiet_check_count();
    for (uint32_t i = 0; i < 16384; i++) cpu_branch_hook(&ctx, k_epc);
    EXPECT_EQ(peek_ram32(k_fx_irq_count), 0u);
    EXPECT_EQ(irq_quiet_check_count() - quiet, 16384u);
    EXPECT_EQ(irq_safe_point_count() - calls, 1u);
}

TEST_F(IrqDeliveryTest, CheckAtSameCycleAndPcIsSkipped)
{
    ctx.cop0[k_cop0_sr] = 0x401;
    irq_set_mask_value(1);
    irq_set_stat_value(1);
    irq_update_cause();
    // A pending line in its cooldown: the check runs to the decision and records where it ran.
    install_vector();
    poke32(k_fx_irq_keep, 1);
    cpu_branch_hook(&ctx, k_epc);
    uint64_t checks = irq_check_count();
    EXPECT_TRUE(irq_checked_here(k_epc | 0xA0000000));
    irq_check_at(&ctx, k_epc);
    EXPECT_EQ(irq_check_count(), checks);
    irq_check_at(&ctx, k_epc + 4);
    EXPECT_EQ(irq_check_count(), checks + 1);
}

TEST_F(IrqDeliveryTest, SwitchAllowedAtSafePoints)
{
    // Site kind 0 (a translated branch): allowed unless a hold or a mod hook is active.
    EXPECT_TRUE(irq_switch_allowed_at(k_epc));
    EXPECT_EQ(irq_hold_push(), 1u);
    EXPECT_FALSE(irq_switch_allowed_at(k_epc));
    EXPECT_EQ(irq_hold_pop(), 0u);
    EXPECT_EQ(irq_hold_pop(), 0u);  // never below 0
    EXPECT_TRUE(irq_switch_allowed_at(k_epc));
}

TEST_F(IrqDeliveryTest, DeliverableOutcomes)
{
    IrqDeliveryStats before{}, after{};
    irq_delivery_stats(&before);
    EXPECT_FALSE(irq_deliverable(&ctx));  // nothing pending
    irq_set_mask_value(1);
    irq_raise(k_irq_vblank, 0);
    EXPECT_FALSE(irq_deliverable(&ctx));  // SR masks it
    ctx.cop0[k_cop0_sr] = 0x401;
    EXPECT_TRUE(irq_deliverable(&ctx));
    irq_delivery_stats(&after);
    EXPECT_EQ(after.nothing_pending - before.nothing_pending, 1u);
    EXPECT_EQ(after.masked_by_sr - before.masked_by_sr, 1u);
    EXPECT_EQ(after.deliverable - before.deliverable, 1u);
}

TEST_F(IrqDeliveryTest, TimingHashIsFnv1aOverFrameClockAndHandlerByte)
{
    // FNV-1a from the seed over: the frame accumulator (4 bytes), the serial-activity cycle
    // (8 bytes), both little-endian, and the in-handler byte.
    const auto reference = [](uint64_t seed, uint32_t acc, uint64_t sio, bool in_handler) {
        uint8_t bytes[13];
        for (int i = 0; i < 4; i++) bytes[i] = uint8_t(acc >> (8 * i));
        for (int i = 0; i < 8; i++) bytes[4 + i] = uint8_t(sio >> (8 * i));
        bytes[12] = in_handler ? 1 : 0;
        uint64_t h = seed;
        for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
        return h;
    };
    // The serial baseline is taken at the reset: the cycle counter's value then.
    g_timing.counter = 0x0102030405060708ull;
    vblank_reset_counts();
    ASSERT_EQ(vblank_serial_activity_cycle(), 0x0102030405060708ull);
    struct Case {
        uint64_t seed;
        uint32_t acc;
        bool in_handler;
    };
    const Case cases[] = {
        {0xCBF29CE484222325ull, 0, false},
        {0xCBF29CE484222325ull, 0xA1B2C3D4u, false},
        {0x0123456789ABCDEFull, 5, true},
    };
    for (const Case& c : cases) {
        vblank_set_frame_cycles(c.acc);
        irq_set_in_handler(c.in_handler);
        EXPECT_EQ(irq_timing_hash(c.seed), reference(c.seed, c.acc, 0x0102030405060708ull, c.in_handler))
            << std::hex << c.seed << " " << c.acc << " " << c.in_handler;
    }
    irq_set_in_handler(false);
    // One known value, so that the reference itself is checked: FNV-1a of 13 zero bytes from
    // the offset basis.
    g_timing.counter = 0;
    vblank_reset_counts();
    vblank_set_frame_cycles(0);
    EXPECT_EQ(irq_timing_hash(0xCBF29CE484222325ull), 0x7C96179F62DAE92Full);
}

}  // namespace
