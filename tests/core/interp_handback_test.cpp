// RAM code under the fixture BIOS backend and run_guest_scheduler: translated code jumps to
// code loaded into RAM, which runs in the interpreter, calls a translated function nested and
// continues after it, and hands back to translated code at a translated entry; an interrupt
// that becomes pending while the RAM code runs is delivered at an interpreted jump through the
// real delivery path (the fixture's translated handler runs nested) and interpretation resumes
// with the interrupted registers.
#include <gtest/gtest.h>

#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/gen_tables.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counter.h"
#include "core/scheduler.h"
#include "core/thread.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "overlay/overlay.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fake_devices.h"
#include "tests/core/fixture_tree.h"

namespace {

enum : uint32_t { t0 = 8, t1 = 9, t2 = 10, a0 = 4, s1 = 17, ra = 31 };
constexpr uint32_t k_ram_code = 0x80100000;  // loaded at run time, above the translated image
constexpr uint32_t k_marker = 0x80100200;    // where the RAM code stores its result

uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
uint32_t J(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t k_nop = 0;

class InterpHandbackTest : public BusTest {
protected:
    CpuContext ctx{};
    std::vector<uint8_t> image;
    FakeDevices fake;
    TimingDeviceTable table = real_devices_with_fake_neighbours();

    void SetUp() override {
        BusTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        icache_set_enabled(false);
        vblank_set_pal(0);
        timers_reset();
        dma_reset();
        load_delay_reset();
        interp_abort_clear();
        dispatch_reset();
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
        ctx.last_load_reg = k_no_load_reg;
        ctx.gpr[29] = 0x801FFF00;
        irq_reset();
        irq_set_cause_cell(&ctx.cop0[k_cop0_cause]);
        // The translated game image: the RAM over the fixture's code region is pristine.
        image.assign(ram() + 0x10000, ram() + 0x12000);
        bus_set_code_image(0x10000, image.data(), uint32_t(image.size()));
    }
    void TearDown() override {
        irq_set_cause_cell(nullptr);
        irq_reset();
        exec_scheduler_reset();
        timing_set_device_table(nullptr);
        icache_set_enabled(true);
        dispatch_reset();
        bus_clear_code_image();
        bios_backend_activate(nullptr);
        gen_tree_install(nullptr);
        g_fake = nullptr;
    }
    void program(uint32_t a, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            poke32(a & 0x1FFFFF, w);
            a += 4;
        }
    }
    // Starts the guest at the translated BIOS routine that jumps to the address in a0.
    void run_from_translated_jump_to(uint32_t address) {
        ctx.gpr[a0] = address;
        ctx.pc = k_fx_return_a0_pc;
        run_guest_scheduler(&ctx);
    }
    bool fixture_ran(uint32_t id, uint32_t* position) {
        for (uint32_t i = 0; i < g_fixture_log.calls && i < 16; i++) {
            if (g_fixture_log.order[i] == id) {
                *position = i;
                return true;
            }
        }
        return false;
    }
};

TEST_F(InterpHandbackTest, RamCodeRunsInterpretedCallsTranslatedCodeAndHandsBack) {
    // t0 = 5; jal <translated game entry> (slot: t0 += 1); t0 += 10; *marker = t0;
    // j <translated game entry>.
    program(k_ram_code, {I(9, 0, t0, 5), J(3, k_fx_game_entry), I(9, t0, t0, 1), I(9, t0, t0, 10),
                         I(15, 0, t1, k_marker >> 16), I(43, t1, t0, k_marker & 0xFFFF), J(2, k_fx_game_entry),
                         k_nop});
    uint64_t before = g_interp_instructions.load();

    run_from_translated_jump_to(k_ram_code);

    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    EXPECT_EQ(peek_ram32(k_marker & 0x1FFFFF), 16u);  // the code after the nested call ran
    EXPECT_TRUE(bus_must_interpret(k_ram_code));        // its page is interpreted code now
    // Order: the translated jump, the translated callee of the JAL (nested), the translated
    // entry the RAM code jumped to (handed back to the run loop, which ends the chain).
    ASSERT_EQ(g_fixture_log.calls, 3u);
    EXPECT_EQ(g_fixture_log.order[0], uint32_t(k_fx_return_a0));
    EXPECT_EQ(g_fixture_log.order[1], uint32_t(k_fx_game));
    EXPECT_EQ(g_fixture_log.order[2], uint32_t(k_fx_game));
    EXPECT_EQ(ctx.gpr[ra], k_ram_code + 12);  // linked by the JAL
    // Eight interpreted instructions: six steps and the two delay slots.
    EXPECT_EQ(g_interp_instructions.load() - before, 8u);
    EXPECT_EQ(exec_interp_active(), 0u);
    EXPECT_EQ(exec_phase(), 0u);
    EXPECT_EQ(guest_unwind_pending, 0u);
}

TEST_F(InterpHandbackTest, InterruptWhileInterpretingRunsTheHandlerAndResumesTheRamCode) {
    // loop: t2 = *irq_count; if (t2 == 0) goto loop; s1 += 1 (slot); *marker = s1;
    // j <translated game entry>.
    const uint32_t loop = k_ram_code;
    program(loop, {I(15, 0, t1, 0x8000), I(35, t1, t2, k_fx_irq_count), k_nop, I(4, t2, 0, 0xFFFC),
                   I(9, s1, s1, 1), I(15, 0, t1, k_marker >> 16), I(43, t1, s1, k_marker & 0xFFFF),
                   J(2, k_fx_game_entry), k_nop});
    for (uint32_t i = 0; i < 4; i++) poke32(0x80 + 4 * i, k_fx_vector_words[i]);  // handler: 0xBFC00700
    irq_set_mask_value(1u << k_irq_vblank);
    ctx.cop0[k_cop0_sr] = 0x401;  // IEc and IM2, BEV clear
    for (uint32_t r : {16u, 18u, 19u, 20u, 21u, 22u, 23u, 30u}) ctx.gpr[r] = 0x5000 + r;
    ctx.gpr[s1] = 0;
    uint64_t runs = irq_handler_runs();

    run_from_translated_jump_to(loop);

    EXPECT_EQ(exec_scheduler_mode(), k_sched_finished);
    EXPECT_EQ(irq_handler_runs() - runs, 1u);
    EXPECT_EQ(peek_ram32(k_fx_irq_count), 1u);
    EXPECT_EQ(peek_ram32(k_fx_irq_seen_stat) & 1, 1u);  // VBLANK was the line taken
    // The handler ran nested (its acknowledge call returned to its re-entry row), then the
    // RAM code went on and handed back to translated code.
    uint32_t handler = 0, resumed = 0, game = 0;
    ASSERT_TRUE(fixture_ran(k_fx_handler, &handler));
    ASSERT_TRUE(fixture_ran(k_fx_handler_resumed, &resumed));
    ASSERT_TRUE(fixture_ran(k_fx_game, &game));
    EXPECT_LT(handler, resumed);
    EXPECT_LT(resumed, game);
    // The handler clobbered registers; the interrupted ones were put back.
    for (uint32_t r : {16u, 18u, 19u, 20u, 21u, 22u, 23u, 30u}) EXPECT_EQ(ctx.gpr[r], 0x5000 + r) << "r" << r;
    // The loop's branch delay slot ran on every pass: s1 counts the passes, and the stored
    // value is that count.
    EXPECT_GT(ctx.gpr[s1], 1u);
    EXPECT_EQ(peek_ram32(k_marker & 0x1FFFFF), ctx.gpr[s1]);
    // Delivered at an interpreted jump: EPC is the loop head in RAM, site kind 1.
    const IrqContextRecord* rec = irq_context_at(irq_context_total() - 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->epc, loop);
    EXPECT_EQ(rec->site_kind, uint32_t(k_site_after_jump));
    EXPECT_EQ(rec->restored, 1u);
    EXPECT_FALSE(irq_in_handler());
    EXPECT_EQ(ctx.cop0[k_cop0_sr] & 0x3F, 0x01u);  // RFE popped the interrupt-enable stack
}

}  // namespace
