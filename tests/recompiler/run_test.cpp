// Translated code run on a real bus: the fixture tree (linked beside the built-in one and
// installed for the test) runs the game and the ROM routine; the game's results, registers and
// cycles are compared with the interpreter running the same program.
#include <cstring>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/exe.h"
#include "core/gen_tables.h"
#include "core/interp.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/probe.h"
#include "core/timing.h"
#include "generated/gen_support.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fake_devices.h"
#include "tests/recompiler/rc_fixture.h"
#include "tests/support/test_machine.h"

extern const GenCodeTree rcfx_tree;
extern const BiosModule rcfx_bios_module;

namespace {

constexpr uint32_t k_results = 0x80100000;
constexpr uint32_t k_result_words = 24;
constexpr uint32_t k_step_limit = 100000;

struct Outcome {
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t results[k_result_words];
    uint64_t cycles;
    bool finished;
};

class RecompilerRun : public ::testing::Test {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();
    CpuContext ctx{};
    uint32_t entry = 0;

    void SetUp() override { reset_machine(); }

    void TearDown() override
    {
        gen_tree_install(nullptr);
        dispatch_range_set(0, 0);
        test_machine_release();
        g_fake = nullptr;
    }

    void reset_machine()
    {
        g_fake = &fake;
        test_machine_reset(&ctx, RC_FIXTURE_ROM, &table);
        std::string error;
        PsxExe exe = exe_load_file(RC_FIXTURE_EXE, error);
        ASSERT_TRUE(exe.valid) << error;
        ASSERT_TRUE(exe_copy_to_ram(exe, bus_ram_base(), 0x200000, error)) << error;
        entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
        // The translated image: what guest RAM must hold for translated code to run.
        static std::vector<uint8_t> image;  // outlives every test: the bus keeps a pointer
        image = exe.payload;
        bus_set_code_image(exe_header_word(exe, EXE_OFF_LOAD_ADDRESS) & 0x1FFFFFFF, image.data(), uint32_t(image.size()));
        gen_tree_install(&rcfx_tree);
    }

    uint64_t cycles() const { return g_timing.counter + g_timing.batch; }

    void collect(Outcome* o, bool finished)
    {
        std::memcpy(o->gpr, ctx.gpr, sizeof o->gpr);
        o->hi = ctx.hi;
        o->lo = ctx.lo;
        for (uint32_t i = 0; i < k_result_words; i++) o->results[i] = bus_read32(k_results + i * 4);
        o->cycles = cycles();
        o->finished = finished;
    }

    // Runs translated game code from the entry until the program reaches program_done.
    Outcome run_translated()
    {
        Outcome o{};
        uint32_t done = rc_game_sym("program_done");
        uint32_t pc = entry;
        uint32_t n = 0;
        for (; n < k_step_limit && pc != done; n++) {
            if (!gen_game_run_at(&ctx, pc)) {
                ADD_FAILURE() << "no translated code at " << std::hex << pc;
                break;
            }
            pc = ctx.pc;
        }
        collect(&o, pc == done);
        return o;
    }

    // Runs the same program in the interpreter; calls stay inside the interpreter (range run).
    Outcome run_interpreted()
    {
        Outcome o{};
        uint32_t done = rc_game_sym("program_done");
        dispatch_range_set(0x10000, 0x20000);
        uint32_t pc = entry;
        uint32_t n = 0;
        for (; n < k_step_limit && pc != done; n++) {
            uint32_t next = 0;
            int moved = interp_step(&ctx, pc, bus_read32(pc), &next);
            if (interp_abort_pending()) {
                ADD_FAILURE() << "interpreter refused " << std::hex << pc;
                break;
            }
            pc = moved ? ctx.pc : next;
        }
        gen_flush_cycles();
        collect(&o, pc == done);
        dispatch_range_set(0, 0);
        return o;
    }
};

TEST_F(RecompilerRun, GameProgramGivesTheExpectedResults)
{
    ctx.cop0[12] = 1;  // interrupts enabled
    Outcome t = run_translated();
    ASSERT_TRUE(t.finished);
    struct Expect {
        uint32_t index;
        uint32_t value;
    } expect[] = {{0, 55}, {1, 300}, {2, 100}, {3, 7}, {10, 8}, {13, 10}};
    for (const Expect& e : expect) EXPECT_EQ(t.results[e.index], e.value) << "result " << e.index;
    // The stack pointer is back where the program set it; the SYSCALL (EnterCriticalSection)
    // was handled natively and execution went on after it inside the same function.
    EXPECT_EQ(t.gpr[29], 0x801FFF00u);
    EXPECT_EQ(t.results[14], 1u);
    EXPECT_EQ(ctx.cop0[12] & 1u, 0u);
    // The not-taken BLTZAL linked to the instruction after its delay slot.
    EXPECT_EQ(bus_read32(t.results[12] - 8) >> 26, 1u);
    // Every translated function left the batch depth where it was and the batch applied.
    EXPECT_EQ(g_timing.batch_depth, 0);
    EXPECT_EQ(g_timing.batch, 0u);
}

TEST_F(RecompilerRun, TranslatedAndInterpretedRunsAgree)
{
    Outcome t = run_translated();
    reset_machine();
    Outcome i = run_interpreted();
    ASSERT_TRUE(t.finished);
    ASSERT_TRUE(i.finished);
    for (uint32_t r = 1; r < 32; r++) EXPECT_EQ(t.gpr[r], i.gpr[r]) << "r" << r;
    EXPECT_EQ(t.hi, i.hi);
    EXPECT_EQ(t.lo, i.lo);
    // Word 14 holds what the SYSCALL answered: the runtime's handler here, a recording stand-in
    // in the interpreter's build.
    for (uint32_t w = 0; w < k_result_words; w++) {
        if (w == 14) continue;
        EXPECT_EQ(t.results[w], i.results[w]) << "result " << w;
    }
    EXPECT_EQ(t.cycles, i.cycles);
}

// Row lookup of the installed tree: the function that starts exactly at pc.
GenFunction function_at(uint32_t pc)
{
    const GenCodeTree* t = gen_tree();
    for (uint32_t i = 0; i < t->game_row_count; i++)
        if (t->game_rows[i].pc == pc && t->game_rows[i].resume_key == 0) return t->game_rows[i].function;
    return nullptr;
}

TEST_F(RecompilerRun, FallThroughCallsThePristineNextFunction)
{
    GenFunction fall_a = function_at(rc_game_sym("fall_a"));
    ASSERT_NE(fall_a, nullptr);
    ctx.gpr[4] = 3;
    ctx.gpr[31] = 0x80012344;
    ctx.pc = 0;
    fall_a(&ctx);
    EXPECT_EQ(ctx.pc, 0x80012344u);  // fall_b ran and returned
    EXPECT_EQ(ctx.gpr[2], 8u);
}

TEST_F(RecompilerRun, FallThroughIntoModifiedCodeLeavesWithItsPc)
{
    GenFunction fall_a = function_at(rc_game_sym("fall_a"));
    ASSERT_NE(fall_a, nullptr);
    uint32_t fall_b = rc_game_sym("fall_b");
    uint32_t word = bus_read32(fall_b);
    bus_write32(fall_b, word ^ 0x10);  // another shift amount: no longer the translated image
    ASSERT_FALSE(gen_game_entry_pristine(fall_b));
    ctx.gpr[4] = 3;
    ctx.gpr[31] = 0x80012344;
    fall_a(&ctx);
    EXPECT_EQ(ctx.pc, fall_b);
    EXPECT_EQ(ctx.gpr[4], 4u);
}

TEST_F(RecompilerRun, ForeignResumeKeyStartsAtTheEntry)
{
    GenFunction sum = function_at(rc_game_sym("sum_loop"));
    ASSERT_NE(sum, nullptr);
    ctx.gpr[4] = 4;
    ctx.gpr[31] = 0x80012344;
    ctx.pc = 0x12345678;
    sum(&ctx);
    EXPECT_EQ(ctx.gpr[2], 10u);
    EXPECT_EQ(ctx.pc, 0x80012344u);
}

TEST_F(RecompilerRun, ResumeRowsReenterInTheMiddle)
{
    // switch_fn's case rows carry their own PC as resume key.
    uint32_t case2 = rc_game_sym("case2");
    ctx.gpr[31] = 0x80012344;
    ASSERT_TRUE(gen_game_run_at(&ctx, case2));
    EXPECT_EQ(ctx.gpr[2], 300u);
    EXPECT_EQ(ctx.pc, 0x80012344u);
}

TEST_F(RecompilerRun, RomRoutineRunsThroughTheBiosRunLoop)
{
    const uint32_t sentinel = 0xBFC7FFF0;
    ctx.gpr[29] = 0x801FF000;
    ctx.gpr[31] = sentinel;
    gen_bios_dispatch_until(&ctx, rc_rom_sym("rom_main"), sentinel);
    EXPECT_EQ(ctx.gpr[2], 22u);
    EXPECT_EQ(ctx.gpr[3], 42u);
    EXPECT_EQ(ctx.gpr[29], 0x801FF000u);
    EXPECT_EQ(bus_read32(0x80100100), 42u);
    EXPECT_EQ(bus_read32(0x80100104), 22u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(RecompilerRun, TreeDescribesItsImage)
{
    const psx_bios_image* im = rcfx_bios_module.image;
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->size, 0x80000u);
    EXPECT_STREQ(im->image_id, "RCFIXTURE");
    EXPECT_EQ(std::strlen(im->sha256), 64u);
    EXPECT_EQ(rcfx_bios_module.dispatch, gen_bios_dispatch);
    EXPECT_EQ(rcfx_tree.kernel_rom_size, 0u);  // no kernel copy in this layout
    EXPECT_EQ(rcfx_tree.region_low, 0x10000u);
    // The code-integrity bounds are the game image's: RAM past its last page runs interpreted.
    EXPECT_EQ(rcfx_tree.image_bottom, 0x10000u);
    EXPECT_EQ(rcfx_tree.code_top, rcfx_tree.region_low + rcfx_tree.region_span);
    EXPECT_TRUE(bus_must_interpret(0x80000000u | rcfx_tree.code_top));
    // The missing-code stub of rom_bad reports its address.
    const BiosAddressEntry* row = gen_bios_lookup(rc_rom_sym("rom_bad") & 0x1FFFFFFF);
    ASSERT_NE(row, nullptr);
}

} // namespace
