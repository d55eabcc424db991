#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/trap.h"
#include "diag/trace.h"
#include "mods/mods.h"
#include "mods/mod_extensions.h"
#include "platform/env.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fixture_tree.h"
#include "tests/support/mod_plugins.h"

namespace {

class GenTablesTest : public BusTest {
protected:
    CpuContext ctx{};
    std::vector<uint8_t> image;

    void SetUp() override
    {
        BusTest::SetUp();
        gen_tree_install(&g_fixture_tree);
        bios_backend_activate(fixture_bios_module());
        g_fixture_log = FixtureLog{};
        irq_reset();
        // Targets without code end the call chain instead of halting the test process.
        platform_env_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
        trap_env_forget();
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        ctx = CpuContext{};
        ctx.read32 = bus_read32;
        ctx.gpr[29] = 0x801FFF00;
        // Reference image of the game code: the RAM bytes as they are now.
        image.assign(ram() + 0x10000, ram() + 0x12000);
        bus_set_code_image(0x10000, image.data(), uint32_t(image.size()));
    }
    void TearDown() override
    {
        bios_backend_activate(nullptr);
        gen_tree_install(nullptr);
        platform_env_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
        trap_env_forget();
    }
};

TEST_F(GenTablesTest, CanonicalKeys)
{
    struct Case {
        uint32_t address, key;
    } cases[] = {
        {0xBFC00000, 0x1FC00000},  // ROM stays physical
        {0xBFC1E51C, 0x548},       // ROM copy of the kernel keyed by its RAM address
        {0x80000548, 0x548},
        {0x80200548, 0x548},       // RAM mirror folded (2 MiB)
        {0x80030000, 0x1FC0A500},  // RAM copy of the shell keyed by its ROM source
        {0x80043D43, 0x1FC1E243},  // last shell byte
        {0x80043D44, 0x43D44},     // past the shell
        {0x1F801000, 0x1F801000},
    };
    for (const Case& c : cases) EXPECT_EQ(gen_canonical_key(c.address), c.key) << std::hex << c.address;
}

TEST_F(GenTablesTest, KeysBackToGuestAddresses)
{
    EXPECT_EQ(gen_key_address(0x548), 0x548u);
    EXPECT_EQ(gen_key_address(0x1FC0A500), 0x80030000u);
    EXPECT_EQ(gen_key_address(0x1FC00010), 0xBFC00010u);
    EXPECT_EQ(gen_key_address(0x1F801000), 0u);
    EXPECT_EQ(gen_key_address(0x30000), 0u);
}

TEST_F(GenTablesTest, BinarySearchFindsEveryRowAndNothingElse)
{
    for (uint32_t i = 0; i < g_fixture_tree.bios_entry_count; i++) {
        uint32_t key = uint32_t(g_fixture_tree.bios_entries[i].key);
        EXPECT_EQ(gen_bios_lookup(key), &g_fixture_tree.bios_entries[i]);
        EXPECT_EQ(gen_bios_lookup(key + 4), nullptr);
        EXPECT_EQ(gen_bios_lookup(key - 4), nullptr);
    }
    gen_tree_install(nullptr);  // the tree of a build without translated code
    EXPECT_EQ(gen_bios_lookup(0x1FC00000), nullptr);
    EXPECT_EQ(gen_game_entry_exists(k_fx_game_entry), 0);
}

TEST_F(GenTablesTest, GameCodeRegionBounds)
{
    EXPECT_EQ(gen_game_in_code_region(0x80010000), 1);
    EXPECT_EQ(gen_game_in_code_region(0x000567FF), 1);
    EXPECT_EQ(gen_game_in_code_region(0x8000FFFF), 0);
    EXPECT_EQ(gen_game_in_code_region(0x00056800), 0);
}

TEST_F(GenTablesTest, GameRunAtPlacesResumeKey)
{
    // The event check runs at the entry (nothing is pending: a quiet check).
    uint64_t quiet = irq_quiet_check_count();
    EXPECT_EQ(gen_game_run_at(&ctx, k_fx_game_entry), 1);
    EXPECT_EQ(g_fixture_log.game_pc_field, 0u);
    EXPECT_EQ(irq_quiet_check_count() - quiet, 1u);
    EXPECT_EQ(gen_game_run_at(&ctx, k_fx_game_resume), 1);
    EXPECT_EQ(g_fixture_log.game_pc_field, k_fx_game_resume);
    EXPECT_EQ(g_fixture_log.calls, 2u);
}

TEST_F(GenTablesTest, GameLookupsRefuse)
{
    const uint32_t refused[] = {
        k_fx_game_entry + 2,   // misaligned
        k_fx_game_entry + 4,   // index entry 0
        0x8001179C - 4,        // below the index
        0x8001179C + 16 * 4,   // past the index
        0xA00117A4 + 0x200000, // mirror: not exactly the row's PC
    };
    for (uint32_t pc : refused) {
        EXPECT_EQ(gen_game_entry_exists(pc), 0) << std::hex << pc;
        EXPECT_EQ(gen_game_run_at(&ctx, pc), 0) << std::hex << pc;
    }
    EXPECT_EQ(g_fixture_log.calls, 0u);
    EXPECT_EQ(gen_game_entry_exists(k_fx_game_resume), 1);
}

TEST_F(GenTablesTest, ModifiedGameCodeIsNotRun)
{
    EXPECT_EQ(gen_game_entry_pristine(k_fx_game_entry), 1);
    EXPECT_EQ(gen_game_entry_pristine_alt(k_fx_game_entry), 1);
    bus_write32(k_fx_game_entry + k_fx_game_bytes - 4, 0x12345678);
    EXPECT_EQ(gen_game_entry_pristine(k_fx_game_entry), 0);
    EXPECT_EQ(gen_game_entry_pristine_alt(k_fx_game_resume), 0);
    EXPECT_EQ(gen_game_run_at(&ctx, k_fx_game_resume), 0);
    EXPECT_EQ(gen_game_entry_exists(k_fx_game_entry), 1);
    EXPECT_EQ(g_fixture_log.calls, 0u);
}

// A mod host call gate of a plug-in: counts its calls and the address it was given.
uint32_t g_gate_calls = 0;
uint32_t g_gate_address = 0;
void count_gate(CpuContext*, uint32_t address)
{
    ++g_gate_calls;
    g_gate_address = address;
}

// While a mod host call gate is registered the run loop offers every address to the hook
// runtime before anything else; a gate that ran replaces the table lookup (the PC field = ra).
// Without one the runtime is not asked.
TEST_F(GenTablesTest, HostCallGateIsOfferedEveryAddressFirst)
{
    struct Case {
        const char* name;
        bool plugin;
        uint32_t address;
        uint32_t gate_calls;
        uint32_t rows_run;  // fixture rows the lookup ran
    } cases[] = {
        {"no gate registered", false, k_fx_boot_pc, 0, 2},
        {"no gate at the boot row", true, k_fx_boot_pc, 0, 2},
        {"gate at the called address", true, 0xAF000010u, 1, 0},
    };
    KorvinaleV4::builtin_ext_registry_clear();
    ASSERT_TRUE(KorvinaleV4::builtin_ext_add_host_gate("test.gate", 0x8F000010u, count_gate));
    for (const Case& c : cases) {
        test_mod_plugins_stop();
        if (c.plugin) test_mod_plugins_start({{"test.gate"}});
        EXPECT_EQ(mod_host_gates_present != 0, c.plugin) << c.name;
        g_gate_calls = 0;
        g_fixture_log = FixtureLog{};
        ctx.gpr[31] = 0;
        gen_bios_dispatch(&ctx, c.address);
        EXPECT_EQ(g_gate_calls, c.gate_calls) << c.name;
        if (c.gate_calls) {
            EXPECT_EQ(g_gate_address, c.address) << c.name;
        }
        EXPECT_EQ(g_fixture_log.calls, c.rows_run) << c.name;
        EXPECT_EQ(ctx.pc, 0u) << c.name;
        EXPECT_EQ(guest_run_depth, 0u) << c.name;
    }
    test_mod_plugins_stop();
    KorvinaleV4::builtin_ext_registry_clear();
}

TEST_F(GenTablesTest, RunLoopFollowsChainAndRunsEventCheck)
{
    uint64_t hits = gen_static_hits;
    uint64_t quiet = irq_quiet_check_count();
    gen_bios_dispatch(&ctx, k_fx_boot_pc);
    ASSERT_EQ(g_fixture_log.calls, 2u);
    EXPECT_EQ(g_fixture_log.order[0], k_fx_rom_boot);
    EXPECT_EQ(g_fixture_log.order[1], k_fx_rom_next);
    EXPECT_EQ(ctx.gpr[2], 0x11u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(gen_static_hits - hits, 2u);
    EXPECT_EQ(gen_last_static_key, 0x1FC00010u);
    EXPECT_EQ(guest_run_depth, 0u);
    // The outermost loop ends with one event check.
    EXPECT_EQ(irq_quiet_check_count() - quiet, 1u);
}

TEST_F(GenTablesTest, ShellRamCopyRunsRomKeyedFunction)
{
    // Through a RAM mirror, which the dispatcher does not take first.
    gen_bios_dispatch(&ctx, 0x80230000);
    ASSERT_EQ(g_fixture_log.calls, 1u);
    EXPECT_EQ(g_fixture_log.order[0], k_fx_shell);
    EXPECT_EQ(gen_last_static_key, 0x1FC0A500u);
}

TEST_F(GenTablesTest, MissingCodeStubReportsCanonicalAddress)
{
    // Survive-and-log mode: the target is recorded and the call chain ends.
    uint64_t misses = trace_dispatch_miss_total();
    gen_bios_dispatch(&ctx, k_fx_missing_pc);
    ASSERT_EQ(trace_dispatch_miss_total() - misses, 1u);
    DispatchMissRecord rec{};
    trace_dispatch_miss_at(misses, &rec);
    EXPECT_EQ(rec.addr, k_fx_missing_pc);
    EXPECT_EQ(rec.phys, 0x1FC00100u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(GenTablesTest, CallVectorJumpsWithoutRunningTrampoline)
{
    struct Case {
        uint32_t vector;
        uint32_t words[4];
    } cases[] = {
        {0x800000A0, {0x3C08BFC0, 0x25080300, 0x01000008, 0}},  // lui/addiu/jr/nop
        {0xA00000B0, {0x3C08BFC0, 0x25080300, 0x01000008, 0}},
        {0x000000C0, {0x3C08BFC0, 0x25080300, 0x01000008, 0}},
    };
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < 4; i++) poke32((c.vector & 0xFF) + 4 * i, c.words[i]);
        g_fixture_log = FixtureLog{};
        ctx.gpr[8] = 0;
        ctx.gpr[31] = 0;  // the target returns to r31 = 0: chain ends
        gen_bios_dispatch(&ctx, c.vector);
        ASSERT_EQ(g_fixture_log.calls, 1u) << std::hex << c.vector;
        EXPECT_EQ(g_fixture_log.order[0], k_fx_vector_target);
        EXPECT_EQ(ctx.gpr[8], k_fx_vector_target_pc);
    }
}

TEST_F(GenTablesTest, ShortCallVectorFormSignExtends)
{
    // addiu t0, zero, -0x100 / jr t0 / nop / nop: target 0xFFFFFF00, not a fixture row.
    const uint32_t words[4] = {0x2408FF00, 0x01000008, 0, 0};
    for (uint32_t i = 0; i < 4; i++) poke32(0xA0 + 4 * i, words[i]);
    gen_bios_dispatch(&ctx, 0xA0);
    EXPECT_EQ(ctx.gpr[8], 0xFFFFFF00u);
    EXPECT_EQ(g_fixture_log.calls, 0u);
}

TEST_F(GenTablesTest, DispatchUntilEndsAtAwaitedReturnOnSameStack)
{
    const uint32_t ret = 0x80001000;
    ctx.gpr[31] = ret;
    // The vector target returns to r31: P = R with r29 unchanged ends the loop.
    for (uint32_t i = 0; i < 4; i++)
        poke32(0xA0 + 4 * i, (const uint32_t[]){0x3C08BFC0, 0x25080300, 0x01000008, 0}[i]);
    uint64_t quiet = irq_quiet_check_count();
    gen_bios_dispatch_until(&ctx, 0xA0, ret);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_fixture_log.calls, 1u);
    // The outermost loop ends with the branch hook at the awaited return.
    EXPECT_EQ(irq_quiet_check_count() - quiet, 1u);
}

TEST_F(GenTablesTest, ZeroPcInsideDispatchUntilFinishesWhenReturnMatches)
{
    const uint32_t ret = 0x80001000;
    ctx.gpr[31] = ret;
    uint64_t started = gen_unwind_started;
    gen_bios_dispatch_until(&ctx, k_fx_leave_zero_pc, ret);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(gen_unwind_started, started);
    EXPECT_EQ(guest_unwind_pending, 0u);
}

TEST_F(GenTablesTest, NestedZeroPcUnwindsToOuterLoop)
{
    // Inside a nested dispatch-until, a function that leaves PC 0 with r31 other than the
    // awaited return starts an unwind: the nested loop returns with the flag set and the PC
    // field at r31.
    const uint32_t ret = 0x80001000;
    ctx.gpr[31] = k_fx_next_pc;
    guest_run_depth = 1;  // an outer run loop is active
    uint64_t started = gen_unwind_started;
    gen_bios_dispatch_until(&ctx, k_fx_leave_zero_pc, ret);
    EXPECT_EQ(gen_unwind_started - started, 1u);
    EXPECT_EQ(guest_unwind_pending, 1u);
    EXPECT_EQ(ctx.pc, k_fx_next_pc);
    EXPECT_EQ(guest_run_depth, 1u);
    // The outer loop then matches its awaited return.
    uint64_t matched = gen_unwind_matched;
    guest_run_depth = 0;
    gen_bios_dispatch_until(&ctx, k_fx_boot_pc, ret);
    EXPECT_EQ(gen_unwind_matched - matched, 1u);
    EXPECT_EQ(guest_unwind_pending, 0u);
    guest_unwind_pending = 0;
}

TEST_F(GenTablesTest, OutermostLoopResumesUnwindAtR31)
{
    // Outermost dispatch-until: PC 0 with r31 other than the awaited return; the loop takes
    // the unwind up itself at r31, where a function returns to the awaited PC.
    const uint32_t ret = 0x80001000;
    ctx.gpr[4] = ret;
    ctx.gpr[31] = k_fx_return_a0_pc;
    uint64_t resumed = gen_unwind_resumed;
    gen_bios_dispatch_until(&ctx, k_fx_leave_zero_pc, ret);
    EXPECT_EQ(gen_unwind_resumed - resumed, 1u);
    ASSERT_EQ(g_fixture_log.calls, 2u);
    EXPECT_EQ(g_fixture_log.order[1], k_fx_return_a0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(guest_unwind_pending, 0u);
}

TEST_F(GenTablesTest, AwaitedReturnOnMovedStackEndsOnlyAcrossScratchpad)
{
    const uint32_t ret = 0x80001000;
    ctx.gpr[4] = ret;
    ctx.gpr[31] = ret;
    ctx.gpr[29] = 0x1F8003F0;  // entered on the scratchpad
    // return_a0 moves the stack to RAM (r29 from a1) before returning to the awaited PC.
    ctx.gpr[5] = 0x801FFE00;
    gen_bios_dispatch_until(&ctx, k_fx_return_a0_pc, ret);
    EXPECT_EQ(g_fixture_log.calls, 1u);
    EXPECT_EQ(ctx.pc, 0u);
}

} // namespace
