// The hook runtime on the real bus: plug-ins started from a plan, their function hooks, host
// call gates, instruction hooks and VBlank callbacks as the dispatcher, the run loops, the
// interpreter and the GPU call them, the netplay sandbox, game filters and the hook context.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/timing.h"
#include "diag/diag_rings.h"
#include "mods/mod_extensions.h"
#include "mods/mod_hooks.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "platform/env.h"
#include "state/netplay_iface.h"
#include "tests/support/mod_plugins.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_machine.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace KorvinaleV4;

namespace {

// What the callbacks saw, in order.
struct Seen {
    std::vector<std::string> calls;
    const ModPlanPlugin* plugin = nullptr;
    CpuContext* cpu = nullptr;
    int depth = 0;
    bool active = false;
    uint32_t a0 = 0;
    int request = -1;
};
Seen g_seen;

void note(const char* what, CpuContext* ctx)
{
    g_seen.calls.push_back(what);
    const ModsState& s = mods_state();
    g_seen.plugin = s.current_plugin;
    g_seen.cpu = s.current_cpu;
    g_seen.depth = s.hook_depth;
    g_seen.active = mod_hook_active();
    if (ctx) g_seen.a0 = ctx->gpr[4];
}

void before_one(CpuContext* ctx, uint32_t) { note("before_one", ctx); }
void before_two(CpuContext* ctx, uint32_t) { note("before_two", ctx); }
void before_returning(CpuContext* ctx, uint32_t)
{
    note("before_returning", ctx);
    g_seen.request = mod_hook_request_return(ctx);
}
int replace_declining(CpuContext* ctx, uint32_t)
{
    note("replace_declining", ctx);
    return 0;
}
int replace_taking(CpuContext* ctx, uint32_t)
{
    note("replace_taking", ctx);
    ctx->gpr[2] = 77;
    return 1;
}
// A host_output plug-in's before hook in the sandbox: reads, then tries to change the machine.
void before_writing(CpuContext* ctx, uint32_t)
{
    note("before_writing", ctx);
    g_seen.request = mod_hook_request_return(ctx);
    ctx->write32(0x80001000u, 0xDEADBEEFu);
    ctx->gpr[4] = 0x1234;
    g_seen.a0 = ctx->read32(0x80001004u);
}
void gate(CpuContext* ctx, uint32_t) { note("gate", ctx); }
void instruction(CpuContext* ctx, uint32_t) { note("instruction", ctx); ctx->gpr[0] = 5; ctx->gpr[8] = 0x42; }
void instruction_moving_pc(CpuContext* ctx, uint32_t) { ctx->pc += 4; }
void vblank_one() { note("vblank_one", nullptr); }
void vblank_two() { note("vblank_two", nullptr); }
const ModPlanPlugin* g_applied[4];
int g_apply_count = 0;
CpuContext* g_apply_cpu = reinterpret_cast<CpuContext*>(1);
void apply_recorder()
{
    g_applied[g_apply_count++ & 3] = mods_state().current_plugin;
    g_apply_cpu = mods_state().current_cpu;
}

struct HookRuntime : ::testing::Test {
    TempFolder t{"korv_hooks_"};
    CpuContext ctx{};
    void SetUp() override
    {
        const std::string rom = t.write("rom.bin", std::string(524288, '\0'));
        test_machine_reset(&ctx, rom.c_str(), nullptr);
        builtin_ext_registry_clear();
        test_mod_plugins_stop();
        g_seen = Seen{};
        ctx.gpr[31] = 0x80020000u;
        ctx.gpr[4] = 0xA0;
        ctx.pc = 0x80012340u;
    }
    void TearDown() override
    {
        test_mod_plugins_stop();
        builtin_ext_registry_clear();
        netplay_test_pretend_session(false, 0);
        timing_render_pass_cell = 0;
        test_machine_release();
    }
    static std::vector<std::string> calls() { return g_seen.calls; }
};

}  // namespace

TEST_F(HookRuntime, NoPluginsNoCounts)
{
    test_mod_plugins_start({});
    EXPECT_FALSE(mods_plugins_active());
    EXPECT_EQ(mod_function_hook_count, 0u);
    EXPECT_EQ(mod_instruction_hook_count, 0u);
    EXPECT_EQ(mod_host_gates_present, 0);
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80012340u));
    EXPECT_EQ(mod_hook_run_host_gate(&ctx, 0x8F000000u), 0);
}

// Two plug-ins before the same function: plan order; a return request of the first skips
// the second and the body (pc = ra).
TEST_F(HookRuntime, BeforeHooksRunInPlanOrderAndAReturnEndsThem)
{
    ASSERT_TRUE(builtin_ext_add_function_before("test.first", 0x80012340u, before_one));
    ASSERT_TRUE(builtin_ext_add_function_before("test.second", 0x80012340u, before_two));
    test_mod_plugins_start({{"test.second"}, {"test.first"}});
    EXPECT_TRUE(mods_plugins_active());
    EXPECT_EQ(mod_function_hook_count, 2u);
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80012340u));
    EXPECT_EQ(calls(), (std::vector<std::string>{"before_two", "before_one"}));
    EXPECT_EQ(g_seen.plugin, &mods_state().active_plan.plugins[1]);
    EXPECT_EQ(g_seen.cpu, &ctx);
    EXPECT_EQ(g_seen.depth, 1);
    EXPECT_TRUE(g_seen.active);
    EXPECT_EQ(ctx.pc, 0x80012340u) << "no hook took the call";
    EXPECT_FALSE(mod_hook_active());
    EXPECT_EQ(mods_state().current_plugin, nullptr);

    builtin_ext_registry_clear();
    ASSERT_TRUE(builtin_ext_add_function_before("test.first", 0x80012340u, before_returning));
    ASSERT_TRUE(builtin_ext_add_function_before("test.second", 0x80012340u, before_two));
    test_mod_plugins_start({{"test.first"}, {"test.second"}});
    g_seen = Seen{};
    EXPECT_TRUE(mod_hook_run_function_hooks(&ctx, 0x80012340u));
    EXPECT_EQ(calls(), (std::vector<std::string>{"before_returning"}));
    EXPECT_EQ(g_seen.request, 1);
    EXPECT_EQ(ctx.pc, 0x80020000u);
    EXPECT_FALSE(mods_state().hook_return_requested);
    EXPECT_EQ(mods_state().hook_depth, 0);
    // Outside a hook nobody may ask.
    EXPECT_EQ(mod_hook_request_return(&ctx), 0);
}

// A replace hook that declines lets the body run; the next entry at the address runs first;
// a replace hook that takes the call ends the chain.
TEST_F(HookRuntime, ReplaceHooksDeclineOrTakeTheCall)
{
    ASSERT_TRUE(builtin_ext_add_function_replace("test.decline", 0x80012340u, replace_declining));
    ASSERT_TRUE(builtin_ext_add_function_replace("test.take", 0x80012340u, replace_taking));
    ASSERT_TRUE(builtin_ext_add_function_before("test.late", 0x80012340u, before_one));
    ASSERT_TRUE(builtin_ext_add_function_before("test.other", 0x80012350u, before_two));
    test_mod_plugins_start({{"test.decline"}, {"test.other"}});
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80012340u));
    EXPECT_EQ(calls(), (std::vector<std::string>{"replace_declining"}));
    EXPECT_EQ(ctx.pc, 0x80012340u);

    test_mod_plugins_start({{"test.decline"}, {"test.take"}, {"test.late"}});
    g_seen = Seen{};
    EXPECT_TRUE(mod_hook_run_function_hooks(&ctx, 0x80012340u));
    EXPECT_EQ(calls(), (std::vector<std::string>{"replace_declining", "replace_taking"}));
    EXPECT_EQ(ctx.pc, 0x80020000u);
    EXPECT_EQ(ctx.gpr[2], 77u);
}

// The physical address decides: KUSEG, KSEG0 and KSEG1 dispatch of one function are caught.
TEST_F(HookRuntime, FunctionHooksCatchEverySegment)
{
    ASSERT_TRUE(builtin_ext_add_function_before("test.first", 0x80012340u, before_one));
    test_mod_plugins_start({{"test.first"}});
    for (uint32_t address : {0x00012340u, 0x80012340u, 0xA0012340u})
        EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, address)) << std::hex << address;
    EXPECT_EQ(calls().size(), 3u);
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80012344u));
    EXPECT_FALSE(mod_hook_run_function_hooks(nullptr, 0x80012340u));
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(HookRuntime, HostGateRunsItsCallbackAndReturnsToRa)
{
    ASSERT_TRUE(builtin_ext_add_host_gate("test.gate", 0x8F000100u, gate));
    test_mod_plugins_start({{"test.gate"}});
    EXPECT_EQ(mod_host_gates_present, 1);
    EXPECT_EQ(mod_hook_run_host_gate(&ctx, 0x8F000104u), 0);
    EXPECT_EQ(mod_hook_run_host_gate(&ctx, 0xCF000100u), 0) << "above KSEG1";
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(mod_hook_run_host_gate(&ctx, 0xAF000100u), 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"gate"}));
    EXPECT_EQ(g_seen.cpu, &ctx);
    EXPECT_EQ(g_seen.plugin, &mods_state().active_plan.plugins[0]);
    EXPECT_EQ(g_seen.depth, 0) << "a gate is no function hook";
    EXPECT_EQ(ctx.pc, 0x80020000u);
    EXPECT_EQ(mods_state().current_cpu, nullptr);
}

// An instruction hook runs only where the expected word is both the executed word and the
// word in memory; it may change registers (r0 stays 0) but not the pc.
TEST_F(HookRuntime, InstructionHookChecksItsExpectedWord)
{
    const uint32_t word = 0x24080001u;  // addiu t0, zero, 1
    bus_host_write32(0x80001230u, word);
    ASSERT_TRUE(builtin_ext_add_instruction_hook("test.insn", 0x80001230u, word, instruction));
    test_mod_plugins_start({{"test.insn"}});
    EXPECT_EQ(mod_instruction_hook_count, 1u);
    mod_hook_run_instruction_hooks(&ctx, 0x80001230u, word + 1);
    EXPECT_TRUE(calls().empty()) << "another word executed";
    mod_hook_run_instruction_hooks(&ctx, 0xA0001230u, word);
    EXPECT_EQ(calls(), (std::vector<std::string>{"instruction"}));
    EXPECT_EQ(g_seen.cpu, nullptr);
    EXPECT_EQ(ctx.gpr[0], 0u);
    EXPECT_EQ(ctx.gpr[8], 0x42u);
    bus_host_write32(0x80001230u, word + 4);  // the code was overwritten
    mod_hook_run_instruction_hooks(&ctx, 0x80001230u, word);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(HookRuntime, InstructionHookThatMovesThePcEndsTheProcess)
{
    const uint32_t word = 0x24080001u;
    bus_host_write32(0x80001230u, word);
    ASSERT_TRUE(builtin_ext_add_instruction_hook("test.insn", 0x80001230u, word, instruction_moving_pc));
    test_mod_plugins_start({{"test.insn"}});
    EXPECT_DEATH(mod_hook_run_instruction_hooks(&ctx, 0x80001230u, word), "changed the PC");
}

// Apply callbacks in plan order with the plug-in current and no CPU; each is a timed launch
// phase labelled with its package and feature. An invalid plan runs none and builds nothing,
// but what plug-ins may have set is reset all the same.
TEST_F(HookRuntime, StartRunsApplyCallbacksOrNoneForAnInvalidPlan)
{
    ASSERT_TRUE(builtin_ext_register_apply("test.one", apply_recorder));
    ASSERT_TRUE(builtin_ext_register_apply("test.two", apply_recorder));
    ASSERT_TRUE(builtin_ext_add_function_before("test.two", 0x80012340u, before_one));
    g_apply_count = 0;
    test_mod_plugins_start({{"test.two"}, {"test.one"}});
    ASSERT_EQ(g_apply_count, 2);
    EXPECT_EQ(g_applied[0], &mods_state().active_plan.plugins[0]);
    EXPECT_EQ(g_applied[1], &mods_state().active_plan.plugins[1]);
    EXPECT_EQ(g_apply_cpu, nullptr);
    EXPECT_EQ(mods_state().current_plugin, nullptr);
    EXPECT_FALSE(mods_state().disc_layout_open);
    LaunchTimingEntry e[3];
    ASSERT_EQ(launch_timings_copy(e, 3, nullptr, nullptr), 3);
    EXPECT_STREQ(launch_phase_name(e[0].record.stage), "plugin_callback");
    EXPECT_STREQ(e[0].record.package, "pkg");
    EXPECT_STREQ(e[0].record.feature, "feat0");
    EXPECT_STREQ(e[1].record.feature, "feat1");
    EXPECT_STREQ(launch_phase_name(e[2].record.stage), "plugin_activation");
    EXPECT_EQ(e[1].record.parent_id, e[2].record.scope_id);

    test_mod_plugins_stop();
    test_mod_plugins_start({{"test.two"}, {"test.one"}});
    mod_hook_tables_clear();
    bus_set_8mb_ram(true);
    mods_state().active_plan.valid = false;
    g_apply_count = 0;
    mods_start_plugins();
    EXPECT_EQ(g_apply_count, 0);
    EXPECT_EQ(mod_function_hook_count, 0u) << "no table was built";
    EXPECT_FALSE(bus_has_8mb_ram()) << "the 8 MB option is reset before the plug-ins run";
}

TEST_F(HookRuntime, VblankCallbacksRunPerPluginAndAlwaysCount)
{
    ASSERT_TRUE(builtin_ext_register_vblank("test.one", vblank_one));
    ASSERT_TRUE(builtin_ext_register_vblank("test.two", vblank_two));
    const uint64_t before = mod_vblank_count;
    mod_run_vblank_callbacks();
    EXPECT_TRUE(calls().empty());
    test_mod_plugins_start({{"test.two"}, {"test.one"}});
    mod_run_vblank_callbacks();
    EXPECT_EQ(calls(), (std::vector<std::string>{"vblank_two", "vblank_one"}));
    EXPECT_EQ(g_seen.plugin, &mods_state().active_plan.plugins[1]);
    EXPECT_EQ(g_seen.cpu, nullptr);
    EXPECT_EQ(mod_vblank_count, before + 2);
    mod_counter_add("test.vblank_stamp", 1);
    uint64_t stamps[128];
    const char* names[128];
    const uint32_t n = mod_counters_read(names, nullptr, stamps, 128, nullptr);
    bool found = false;
    for (uint32_t i = 0; i < n && i < 128; ++i) {
        if (std::string(names[i]) != "test.vblank_stamp") continue;
        found = true;
        EXPECT_EQ(stamps[i], mod_vblank_count);
    }
    EXPECT_TRUE(found);
}

// The netplay sandbox outside render passes: only host_output plug-ins' before hooks run, on a
// copy whose writes are lost; no return, no gate, no instruction hook, no VBlank callback.
TEST_F(HookRuntime, SandboxRunsOnlyHostOutputBeforeHooksOnACopy)
{
    bus_host_write32(0x80001000u, 0x11111111u);
    bus_host_write32(0x80001004u, 0x22222222u);
    const uint32_t word = 0x24080001u;
    bus_host_write32(0x80001230u, word);
    ASSERT_TRUE(builtin_ext_add_function_before("test.out", 0x80012340u, before_writing));
    ASSERT_TRUE(builtin_ext_add_function_before("test.plain", 0x80012340u, before_one));
    ASSERT_TRUE(builtin_ext_add_function_replace("test.out", 0x80012350u, replace_taking));
    ASSERT_TRUE(builtin_ext_add_host_gate("test.out", 0x8F000000u, gate));
    ASSERT_TRUE(builtin_ext_add_instruction_hook("test.out", 0x80001230u, word, instruction));
    ASSERT_TRUE(builtin_ext_register_vblank("test.out", vblank_one));
    test_mod_plugins_start({{"test.out", true}, {"test.plain"}});
    mods_state().netplay_sandbox = true;

    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80012340u)) << "the body runs";
    EXPECT_EQ(calls(), (std::vector<std::string>{"before_writing"}));
    EXPECT_EQ(g_seen.request, 0);
    EXPECT_EQ(g_seen.a0, 0x22222222u) << "reads see memory";
    EXPECT_NE(g_seen.cpu, &ctx) << "the hook got a copy";
    EXPECT_EQ(g_seen.depth, 0);
    EXPECT_EQ(bus_read32(0x80001000u), 0x11111111u) << "the write was dropped";
    EXPECT_EQ(ctx.gpr[4], 0xA0u) << "register changes stay on the copy";
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(mods_state().sandbox_depth, 0);

    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80012350u)) << "no replace hook";
    EXPECT_EQ(mod_hook_run_host_gate(&ctx, 0x8F000000u), 0);
    mod_hook_run_instruction_hooks(&ctx, 0x80001230u, word);
    mod_run_vblank_callbacks();
    EXPECT_EQ(calls().size(), 1u);

    // Inside a render pass of the same session every hook runs, on the real context: the
    // return request is granted.
    timing_render_pass_cell = 1;
    g_seen = Seen{};
    EXPECT_TRUE(mod_hook_run_function_hooks(&ctx, 0x80012340u));
    EXPECT_EQ(calls(), (std::vector<std::string>{"before_writing"}));
    EXPECT_EQ(g_seen.request, 1);
    EXPECT_EQ(g_seen.cpu, &ctx);
    EXPECT_EQ(bus_read32(0x80001000u), 0xDEADBEEFu);
    EXPECT_EQ(ctx.gpr[4], 0x1234u);
    EXPECT_EQ(mod_hook_run_host_gate(&ctx, 0x8F000000u), 1);
    EXPECT_TRUE(mod_hook_run_function_hooks(&ctx, 0x80012350u));
}

TEST_F(HookRuntime, SandboxReadsPeekWithoutSideEffects)
{
    bus_host_write32(0x80001000u, 0x44332211u);
    EXPECT_EQ(mod_sandbox_read32(0x80001002u), 0x44332211u) << "the aligned word";
    EXPECT_EQ(mod_sandbox_read16(0x80001002u), 0x4433u);
    EXPECT_EQ(mod_sandbox_read8(0xA0001001u), 0x22u);
    EXPECT_EQ(mod_sandbox_read8(0x80001003u), 0x44u);
    EXPECT_EQ(mod_sandbox_read32(0x1F801070u), 0u) << "no device is read";
}

// Game filters run after the plug-ins' hooks, but only in a netplay session (or with the
// offline probe); adding the same filter twice keeps one.
TEST_F(HookRuntime, GameFiltersRunInNetplayOnly)
{
    static int s_filter_calls = 0;
    static auto filter = [](CpuContext*, uint32_t) -> int { return ++s_filter_calls == 2; };
    EXPECT_EQ(mod_game_filter_replace(0x80013000u, nullptr), 0);
    EXPECT_EQ(mod_game_filter_add(0, before_one, nullptr), 0);
    const uint32_t count = mod_function_hook_count;
    EXPECT_EQ(mod_game_filter_replace(0x80013000u, +filter), 1);
    EXPECT_EQ(mod_game_filter_replace(0x00013000u, +filter), 1);
    EXPECT_EQ(mod_function_hook_count, count + 1);
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80013000u));
    EXPECT_EQ(s_filter_calls, 0) << "no session";
    netplay_test_pretend_session(true, 0);
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80013000u));
    EXPECT_TRUE(mod_hook_run_function_hooks(&ctx, 0xA0013000u));
    EXPECT_EQ(ctx.pc, 0x80020000u);
    EXPECT_EQ(mods_state().current_plugin, nullptr) << "filters set no hook context";
    // Clearing the plug-ins' tables keeps the filters counted.
    mod_hook_tables_clear();
    EXPECT_EQ(mod_function_hook_count, count + 1);
}

// A filter that registers another filter while it runs (the table is re-sorted under the loop):
// the filters due at the address when the call began each run once, in order, and the new one
// runs from the next call on.
int g_adding_runs = 0, g_taking_runs = 0, g_added_runs = 0;
void filter_adding(CpuContext*, uint32_t)
{
    ++g_adding_runs;
    for (uint32_t i = 0; i < 64; ++i)
        mod_game_filter_before(0x80015000u - 0x100u - 4 * i, [](CpuContext*, uint32_t) { ++g_added_runs; });
}
int filter_taking(CpuContext*, uint32_t) { return ++g_taking_runs; }

TEST_F(HookRuntime, FilterAddedByARunningFilterWaitsForTheNextCall)
{
    ASSERT_EQ(mod_game_filter_before(0x80016000u, before_one), 1);
    ASSERT_EQ(mod_game_filter_before(0x80015000u, filter_adding), 1);
    ASSERT_EQ(mod_game_filter_replace(0x80015000u, filter_taking), 1);
    netplay_test_pretend_session(true, 0);
    EXPECT_TRUE(mod_hook_run_function_hooks(&ctx, 0x80015000u));
    EXPECT_EQ(g_adding_runs, 1);
    EXPECT_EQ(g_taking_runs, 1);
    EXPECT_EQ(g_added_runs, 0);
    EXPECT_FALSE(mod_hook_run_function_hooks(&ctx, 0x80015000u - 0x100u));
    EXPECT_EQ(g_added_runs, 1);
}

// Installing another plan empties the hook tables built from the plan it replaces (their
// entries point at its plug-ins): the old plug-in's hook no longer runs.
TEST_F(HookRuntime, ANewPlanEmptiesTheTablesOfTheOldOne)
{
    ASSERT_TRUE(builtin_ext_register_apply("test.replan", apply_recorder));
    ASSERT_TRUE(builtin_ext_add_function_before("test.replan", 0x80012400u, before_one));
    test_mod_plugins_start({{"test.replan"}});
    const uint32_t with_plugin = mod_function_hook_count;
    mod_hook_run_function_hooks(&ctx, 0x80012400u);
    ASSERT_EQ(calls(), std::vector<std::string>{"before_one"});
    ModPlan next;
    next.valid = true;
    std::string error;
    ASSERT_TRUE(mod_plan_prepare_media(std::move(next), false, false, &error)) << error;
    EXPECT_EQ(mod_function_hook_count, with_plugin - 1);
    g_seen = Seen{};
    mod_hook_run_function_hooks(&ctx, 0x80012400u);
    EXPECT_TRUE(calls().empty());
}

// The offline probe reads PSX_GAME_FILTER_OFFLINE_PROBE once per process: each value in a
// process of its own (started afresh, so nothing was read yet).
TEST_F(HookRuntime, GameFilterOfflineProbeNeedsExactlyOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int runs;
    } cases[] = {{"1", 1}, {"1 ", 0}, {"true", 0}, {"0", 0}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                platform_env_set("PSX_GAME_FILTER_OFFLINE_PROBE", c.value);
                static int s_runs = 0;
                mod_game_filter_before(0x80014000u, [](CpuContext*, uint32_t) { ++s_runs; });
                mod_hook_run_function_hooks(&ctx, 0x80014000u);
                std::exit(s_runs == c.runs ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.value;
    }
}

TEST_F(HookRuntime, ContextSaveAndRestoreCopyTheFourFields)
{
    ModsState& s = mods_state();
    test_mod_plugins_start({{"test.one"}});
    s.hook_depth = 2;
    s.current_plugin = &s.active_plan.plugins[0];
    s.current_cpu = &ctx;
    s.hook_return_requested = true;
    ModHookContext saved{};
    mod_hook_context_save(&saved);
    EXPECT_EQ(saved.hook_depth, 2);
    EXPECT_EQ(saved.current_plugin, &s.active_plan.plugins[0]);
    EXPECT_EQ(saved.current_cpu, &ctx);
    EXPECT_TRUE(saved.hook_return_requested);
    const ModHookContext empty{};
    mod_hook_context_restore(&empty);
    EXPECT_FALSE(mod_hook_active());
    EXPECT_EQ(s.current_plugin, nullptr);
    EXPECT_EQ(s.current_cpu, nullptr);
    EXPECT_FALSE(s.hook_return_requested);
    mod_hook_context_restore(&saved);
    EXPECT_TRUE(mod_hook_active());
    EXPECT_EQ(s.current_cpu, &ctx);
    mod_hook_context_restore(&empty);
}
