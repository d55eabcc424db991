// The guest dispatcher: refusals, hand-back rules, bounded dispatches, the instruction guard,
// range runs, the precise slice, code-word reads, and a delay-slot program assembled with
// the cross toolchain and run through dispatch_address.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/code_integrity.h"
#include "core/game_addresses.h"
#include "core/probe.h"
#include "core/slice_diag.h"
#include "debug/dbg_server.h"
#include "interp_fixture.h"
#include "core/dbg_watch.h"
#include "diag/trace.h"
#include "platform/checksum.h"
#include "tests/support/temp_env.h"
#include "overlay/capture.h"
#include "overlay/overlay.h"
#include "overlay/overlay_shard.h"
#include "platform/fiber.h"

using namespace interp_test;

namespace {

enum : uint32_t { t0 = 8, t1 = 9, t2 = 10, ra = 31 };
constexpr uint32_t CODE = 0x80100000;  // always interpreted (above the translated region)

// The recursion guard's halts, recorded in place of fatal_halt.
int g_guard_halts;
std::string g_guard_reason;
void record_halt(const char* reason) {
    g_guard_halts++;
    g_guard_reason = reason;
}

class DispatchTest : public MachineTest {
protected:
    EnvChanges env;  // the dispatcher's switches a test sets, put back at its end
    void SetUp() override {
        MachineTest::SetUp();
        g_guard_halts = 0;
        g_guard_reason.clear();
        dispatch_set_halt_hook(record_halt);
    }
    uint32_t last_check_pc() {
        uint32_t pc, kind;
        dispatch_last_event_check(&pc, &kind);
        return pc;
    }
    uint32_t last_check_kind() {
        uint32_t pc, kind;
        dispatch_last_event_check(&pc, &kind);
        return kind;
    }
    void TearDown() override {
        dispatch_set_halt_hook(nullptr);
        env.restore();
        overlay_capture_reset();
        overlay_runtime_reset();
        dbg_watch_dispatch_pc.pc = 0;
        dbg_watch_dispatch_pc.hit = 0;
        dbg_watch_dispatch_pc.hits = 0;
        dbg_watch_dispatch_pc.freeze = 0;
        MachineTest::TearDown();
    }
};

TEST_F(DispatchTest, RecursionLimitIsAtLeast32AndTheGuardTripsOnce) {
    struct {
        const char* value;
        uint32_t limit;
    } cases[] = {{nullptr, 256}, {"10", 32}, {"33", 33}, {"1000", 1000}};
    for (auto& c : cases) {
        env.set("PSX_RECURSION_LIMIT", c.value);
        dispatch_reset();
        EXPECT_EQ(dispatch_recursion_limit(), c.limit) << (c.value ? c.value : "unset");
    }
    env.set("PSX_RECURSION_LIMIT", "10");
    dispatch_reset();
    program(CODE, {J(2, CODE + 0x100), k_nop});
    guest_run_depth = 32;
    dispatch_address(&ctx, CODE, 0);
    EXPECT_EQ(g_guard_halts, 0);
    guest_run_depth = 33;
    dispatch_address(&ctx, CODE, 0);
    EXPECT_EQ(g_guard_halts, 1);
    EXPECT_EQ(g_guard_reason,
              "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the "
              "recursing PC)");
    dispatch_address(&ctx, CODE, 0);
    EXPECT_EQ(g_guard_halts, 1);
    guest_run_depth = 0;
}

// A runaway self-call nested as deep as a huge PSX_RECURSION_LIMIT allows, on a small fiber
// stack: each level is a run loop's frame around a dispatch. The guard halts before the stack
// ends (the child exits 0) instead of the run dying of a stack overflow.
struct NestRun {
    CpuContext* ctx;
    PlatformFiber* back;
    uint32_t depth_at_halt;
};
NestRun g_nest;

void nest_level() {
    volatile char frame[3072];  // about what a run loop and a translated function take
    frame[0] = 1;
    ++guest_run_depth;
    dispatch_address(g_nest.ctx, CODE, 0);
    if (g_guard_halts == 0) nest_level();
    else if (g_nest.depth_at_halt == 0) g_nest.depth_at_halt = guest_run_depth;
    frame[1] = frame[0];  // keeps the frame alive across the call
    --guest_run_depth;
}

void nest_fiber(void*) {
    nest_level();
    platform_fiber_switch(g_nest.back);
}

// The death test's child: nests until the guard halts; exits 0 when it halted once and got
// deeper than a few levels (the death test checks what it said).
[[noreturn]] void nest_until_halt(CpuContext* ctx) {
    g_nest = {ctx, platform_fiber_convert_thread(), 0};
    PlatformFiber* f = platform_fiber_create(256 << 10, nest_fiber, nullptr);
    if (!f) std::_Exit(3);
    platform_fiber_switch(f);
    std::_Exit(g_guard_halts == 1 && g_nest.depth_at_halt > 8 ? 0 : 1);
}

TEST_F(DispatchTest, HugeRecursionLimitStillHaltsBeforeTheStackEnds) {
    env.set("PSX_RECURSION_LIMIT", "4000000000");
    dispatch_reset();
    program(CODE, {J(2, CODE + 0x100), k_nop});
    EXPECT_EXIT(nest_until_halt(&ctx), testing::ExitedWithCode(0),
                "recursion limit 4000000000 is more than the host stack holds; the guard stops at depth");
    guest_run_depth = 0;
}

TEST_F(DispatchTest, ExceptionSentinelEndsTheChainOutsideAHandler) {
    ctx.pc = 0x1234;
    EXPECT_TRUE(dispatch_address(&ctx, 0x80000048, 0));
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_dispatch_counters.sentinels.load(), 1u);
}

TEST_F(DispatchTest, UnknownRamPageIsRefusedForAnImplausibleWordAndAdoptedForAPlausibleOne) {
    const uint32_t A = 0x80040000;  // inside the translated region, clean, no translated entry
    put32(A, 0xFFFFFFFF);
    EXPECT_FALSE(dispatch_address(&ctx, A, 0));
    EXPECT_FALSE(bus_must_interpret(A));
    put32(A, 0xFFFFFFFD);
    EXPECT_FALSE(dispatch_address(&ctx, A, 0));
    program(A, {I(9, 0, t0, 7), J(2, 0x80050000), k_nop});
    EXPECT_TRUE(dispatch_address(&ctx, A, 0));
    EXPECT_TRUE(bus_must_interpret(A));  // the page is interpreted from now on
    EXPECT_EQ(ctx.gpr[t0], 7u);
    EXPECT_EQ(ctx.pc, 0x80050000u);      // the jump left interpreted code
}

// The native code of the fingerprint test: leaves t0 as it was and continues at 0x80120000.
void native_jump(CpuContext* ctx) { ctx->pc = 0x80120000; }

// Native overlay code for interpreted code under the fingerprint log: the registers before
// and after go to one record per dispatch, native or interpreted; the watched PC counts its
// hits and freezes at the configured one. Without the log a native run leaves no record.
TEST_F(DispatchTest, FingerprintLogRecordsNativeAndInterpretedDispatches) {
    struct {
        const char* name;
        const char* log;        // PSX_OVERLAY_FP_LOG (null: unset)
        bool native_code, native_runs;
        int records;            // fingerprint records appended
        int native;             // their native flag
        uint32_t pc_field;      // after the dispatch
        uint32_t t0_after;      // in the record's registers after
        uint32_t hits;          // of the watched PC
    } cases[] = {
        {"log_off_native_runs", nullptr, true, true, 0, 0, 0x80120000, 0, 0},
        {"log_zero_native_runs", "0", true, true, 0, 0, 0x80120000, 0, 0},
        {"native_run_recorded", "1", true, true, 1, 1, 0x80120000, 5, 1},
        {"interpreted_run_recorded", "1", true, false, 1, 0, 0x80050000, 7, 1},
        {"no_native_code_no_record", "1", false, true, 0, 0, 0x80050000, 0, 0},
    };
    TempFolder cache("korv_dispatch_cache_");
    const std::string dump = cache.file("fp.json");
    for (auto& c : cases) {
        env.set("PSX_OVERLAY_FP_LOG", c.log);
        dispatch_reset();
        overlay_runtime_reset();
        overlay_runtime_init(cache.path.c_str(), "TEST", 0);
        dbg_watch_dispatch_pc.pc = CODE & 0x1FFFFFFF;  // matched physically
        dbg_watch_dispatch_pc.hit = 1;
        dbg_watch_dispatch_pc.hits = 0;
        dbg_watch_dispatch_pc.freeze = 0;
        program(CODE, {I(9, 0, t0, 7), J(2, 0x80050000), k_nop});
        if (c.native_code) {
            ShardManifestRecord r{};
            r.entry = CODE;
            r.valid = 1;
            r.range_count = 1;
            r.range_start[0] = CODE;
            r.range_len[0] = 12;
            r.crc = crc32(at(CODE), 12);
            ASSERT_EQ(overlay_register_candidate(CODE & 0x1FFFFFFF, native_jump, &r, -1, 2), 1) << c.name;
        }
        overlay_native_set_enabled(c.native_runs);
        ctx.gpr[t0] = 5;
        ctx.hi = 0x11;
        EXPECT_TRUE(dispatch_address(&ctx, CODE, 0)) << c.name;
        EXPECT_EQ(ctx.pc, c.pc_field) << c.name;
        EXPECT_EQ(dbg_watch_dispatch_pc.hits.load(), c.hits) << c.name;
        EXPECT_EQ(dbg_watch_dispatch_pc.freeze.load(), c.hits) << c.name;  // hit 1 freezes
        ASSERT_EQ(overlay_fp_dump(dump.c_str()), c.records) << c.name;
        if (c.records == 0) continue;
        const std::string text = cache.read("fp.json");
        char want[160];
        std::snprintf(want, sizeof want, "\"addr\":\"0x%08X\"", CODE & 0x1FFFFFFF);
        EXPECT_NE(text.find(want), std::string::npos) << c.name << text;
        std::snprintf(want, sizeof want, "\"native\":%d", c.native);
        EXPECT_NE(text.find(want), std::string::npos) << c.name << text;
        // t0 (register 8) and HI before; t0 after.
        std::snprintf(want, sizeof want, "\"in_regs\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\","
                                         "\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000005\"");
        EXPECT_NE(text.find(want), std::string::npos) << c.name << text;
        EXPECT_NE(text.find("\"0x00000011\",\"0x00000000\"],\"out_regs\""), std::string::npos) << c.name << text;
        std::snprintf(want, sizeof want, "\"out_regs\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\","
                                         "\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x%08X\"",
                      c.t0_after);
        EXPECT_NE(text.find(want), std::string::npos) << c.name << text;
    }
    overlay_runtime_reset();
}

// A fresh entry stores the overlay capture store's tag (its snapshot sequence) in the entry
// profile; a re-dispatch of the last mismatch PC does not count as fresh.
TEST_F(DispatchTest, FreshEntryKeepsTheCaptureTag) {
    program(CODE, {I(9, 0, t0, 7), J(2, 0x80050000), k_nop});
    uint8_t byte = 1;
    const uint32_t tag = overlay_capture_tag(&byte);
    EXPECT_EQ(byte, 0u);
    ctx.gpr[ra] = 0x80011111;
    EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
    const DispatchProfileEntry* e = dispatch_profile_find(CODE & 0x1FFFFFFF);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->capture_tag, tag);
    EXPECT_EQ(e->capture_byte, 0u);
    EXPECT_EQ(e->last_r31, 0x80011111u);
    EXPECT_EQ(e->fresh_entries, 1u);
    // A snapshot job takes the next sequence number: the tag moves on.
    CaptureJob* job = overlay_capture_make_job(0, 0x1000);
    ASSERT_NE(job, nullptr);
    overlay_capture_free_job(job);
    EXPECT_EQ(overlay_capture_tag(nullptr), tag + 1);
    EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
    EXPECT_EQ(e->capture_tag, tag + 1);
    EXPECT_EQ(e->entries, 2u);
}

TEST_F(DispatchTest, AddressesOutsideRamAreRefused) {
    for (uint32_t a : {0x80800000u, 0x1F801000u, 0xBFC00000u, 0x1F800000u}) {
        EXPECT_FALSE(dispatch_address(&ctx, a, 0)) << std::hex << a;
    }
}

TEST_F(DispatchTest, BoundedDispatchStopsExactlyAtTheReturnPc) {
    program(CODE, {I(9, t0, t0, 1), I(9, t0, t0, 1), I(9, t0, t0, 1), I(9, t0, t0, 1)});
    EXPECT_TRUE(dispatch_address(&ctx, CODE, CODE + 8));
    EXPECT_EQ(ctx.pc, CODE + 8);
    EXPECT_EQ(ctx.gpr[t0], 2u);
    EXPECT_EQ(last_check_pc(), CODE + 8);
    EXPECT_EQ(last_check_kind(), uint32_t(k_site_bounded_return));
}

// The game's watched functions (game.toml frame_watch) are counted per host frame in the
// counters the last-run report writes.
TEST_F(DispatchTest, WatchedFunctionsAreCountedPerFrameForTheReport) {
    GameAddresses game = {};
    game.frame_watch[0] = CODE;
    game.frame_watch[1] = CODE + 0x100;
    game_addresses_install(&game);
    program(CODE, {I(9, t0, t0, 1), I(9, t0, t0, 1)});
    program(CODE + 0x100, {I(9, t1, t1, 1), I(9, t1, t1, 1)});
    const uint64_t frame = host_frame_count;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(dispatch_address(&ctx, CODE, CODE + 8));
    EXPECT_TRUE(dispatch_address(&ctx, CODE + 0x100, CODE + 0x108));
    host_frame_count = frame + 1;
    EXPECT_TRUE(dispatch_address(&ctx, CODE, CODE + 8));
    char buf[8192];
    const std::string json(buf, size_t(trace_dispatch_counters_json(buf, sizeof buf)));
    char first[160], second[160];
    std::snprintf(first, sizeof first,
                  "\"dispatch_80046264\": {\"max_per_frame\":3,\"cur_frame\":%u,\"cur_count\":1,\"history\":[{\"f\":%u,"
                  "\"n\":3,",
                  unsigned(frame + 1), unsigned(frame));
    std::snprintf(second, sizeof second, "\"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":%u,\"cur_count\":1,",
                  unsigned(frame));
    EXPECT_NE(json.find(first), std::string::npos) << json;
    EXPECT_NE(json.find(second), std::string::npos) << json;
    game_addresses_install(nullptr);
    host_frame_count = frame;
}

TEST_F(DispatchTest, InstructionGuardYieldsAfterOneMillionInstructions) {
    // A loop of two sequential instructions and a backward branch (with its slot).
    program(CODE, {I(9, t0, t0, 1), I(9, t1, t1, 1), I(4, 0, 0, 0xFFFD), k_nop});
    EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
    // Each pass is three counted steps (the slot runs inside the branch's step):
    // 1,000,000 = 3 x 333,333 + 1, so the guard stops after the first ADDIU of a pass.
    EXPECT_EQ(ctx.gpr[t0], 333334u);
    EXPECT_EQ(ctx.gpr[t1], 333333u);
    EXPECT_EQ(g_dispatch_counters.guard_yields.load(), 1u);
    EXPECT_EQ(ctx.pc, CODE + 4);  // the next PC to interpret
    const DispatchProfileEntry* e = dispatch_profile_find(CODE & 0x1FFFFFFF);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->instructions, k_dispatch_instruction_guard);
}

TEST_F(DispatchTest, AbortAtTheFirstInstructionRefusesAndLaterEndsTheChain) {
    program(CODE, {0x44000000});  // COP1
    EXPECT_FALSE(dispatch_address(&ctx, CODE, 0));
    program(CODE, {I(9, t0, t0, 1), I(9, t0, t0, 1), 0x44000000});
    ctx.gpr[ra] = 0x80001234;
    EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
    EXPECT_EQ(ctx.pc, 0u);
    DispatchAbortRecord rec;
    dispatch_last_abort(&rec);
    EXPECT_EQ(rec.entry, CODE);
    EXPECT_EQ(rec.entry_r31, 0x80001234u);
    EXPECT_EQ(rec.steps, 2u);
    EXPECT_EQ(rec.last_pc, CODE + 8);
    EXPECT_STREQ(rec.reason, "primary opcode");
}

// Hand-back rules: where sequential flow and transfers leave interpreted code.
struct HandBackCase {
    const char* name;
    uint32_t region_low;     // start of the translated code region
    uint32_t entry;          // translated game entry the flow reaches (0 = none)
    uint32_t step_count;     // instructions interpreted before the hand-back
    uint32_t expected_pc;    // PC field at the end
    uint32_t expected_kind;  // site kind of the last event check (0 = none ran)
    uint32_t game_runs;      // translated runs nested in the dispatch
};
class HandBackTest : public DispatchTest, public ::testing::WithParamInterface<HandBackCase> {};

TEST_P(HandBackTest, SequentialFlowOutOfAModifiedPage) {
    const HandBackCase& k = GetParam();
    // A modified page of the translated region whose code runs on into the next page.
    const uint32_t page = 0x80031000, next_page = 0x80032000;
    for (uint32_t a = page + 0xFF0; a < next_page + 0x20; a += 4) put32(a, I(9, t0, t0, 1));
    put32(next_page + 0x20, J(2, 0x80001000));  // into the kernel: the dispatcher decides
    if (k.entry != 0) test_game_install(k.region_low, 0x80098000, {k.entry});
    else test_game_install(k.region_low, 0x80098000, {});
    g_test_game.next_pc = 0x80032100;
    bus_note_ram_write(page & 0x1FFFFFFF, 4);
    ASSERT_TRUE(bus_must_interpret(page));
    ASSERT_FALSE(bus_must_interpret(next_page));
    EXPECT_TRUE(dispatch_address(&ctx, page + 0xFF0, 0));
    EXPECT_EQ(ctx.gpr[t0], k.step_count);
    EXPECT_EQ(ctx.pc, k.expected_pc);
    EXPECT_EQ(last_check_kind(), k.expected_kind);
    EXPECT_EQ(g_test_game.runs, k.game_runs);
}

const HandBackCase k_hand_back[] = {
    // Clean translated code in the middle of a function: interpretation goes on to the jump.
    {"middle_of_function_keeps_interpreting", 0x80010000, 0, 12, 0x80001000, k_site_after_jump, 0},
    // Entered inside the region: a translated entry runs nested through the mixed-owner guard.
    {"entry_runs_translated_code_nested", 0x80010000, 0x80032008, 6, 0x80032100, 0, 1},
    // Entered outside the region: the dispatcher hands back at the translated entry.
    {"entry_hands_back", 0x80032000, 0x80032008, 6, 0x80032008, k_site_hand_back, 0},
};
INSTANTIATE_TEST_SUITE_P(Rules, HandBackTest, ::testing::ValuesIn(k_hand_back),
                         [](const ::testing::TestParamInfo<HandBackCase>& i) { return std::string(i.param.name); });

// A taken branch into clean code of the translated region: with no translated entry in the
// target's page nothing can take the code over, so interpretation goes on there (through
// the page without per-instruction lookups) until a transfer the dispatcher must decide;
// an entry anywhere in the target's page, or a waiting boot probe, hands the target back.
TEST_F(DispatchTest, TakenBranchIntoAPageWithoutTranslatedEntriesStaysInterpreted) {
    struct {
        const char* name;
        uint32_t entry;       // translated entry installed (0 = none)
        uint32_t boot_pc;     // boot probe point (0 = none)
        uint32_t expected_pc;
        uint32_t expected_t0;
    } cases[] = {
        {"no_entry_keeps_interpreting", 0, 0, 0x80001000, 3},
        {"entry_in_the_page_hands_back", 0x80060100, 0, 0x80060000, 1},
        {"waiting_boot_probe_hands_back", 0, 0x80070000, 0x80060000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.gpr[t0] = 0;
        program(CODE, {I(9, t0, t0, 1), J(2, 0x80060000), k_nop});
        program(0x80060000, {I(9, t0, t0, 1), I(9, t0, t0, 1), J(2, 0x80001000), k_nop});
        if (c.entry != 0) test_game_install(0x80010000, 0x80098000, {c.entry});
        else test_game_install(0x80010000, 0x80098000, {});
        bus_note_ram_write(CODE & 0x1FFFFFFF, 4);
        probe_set_boot_pc(c.boot_pc);
        ASSERT_FALSE(bus_must_interpret(0x60000));
        EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
        EXPECT_EQ(ctx.pc, c.expected_pc);
        EXPECT_EQ(ctx.gpr[t0], c.expected_t0);
        EXPECT_EQ(g_test_game.runs, 0u);
        probe_set_boot_pc(0);
        test_game_remove();
    }
}

TEST_F(DispatchTest, SequentialFlowLeavingTheCodeRegionHandsBack) {
    const uint32_t A = 0x80031FF8;
    program(A, {I(9, t0, t0, 1), I(9, t0, t0, 1)});
    test_game_install(0x80010000, 0x80032000, {});  // the next page is outside the region
    bus_note_ram_write(A & 0x1FFFFFFF, 4);
    EXPECT_TRUE(dispatch_address(&ctx, A, 0));
    EXPECT_EQ(ctx.pc, 0x80032000u);
    EXPECT_EQ(ctx.gpr[t0], 2u);
}

TEST_F(DispatchTest, TransferIntoCodeThatNeedNotBeInterpretedEndsTheDispatch) {
    program(CODE, {J(2, 0x80040000), k_nop});
    EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
    EXPECT_EQ(ctx.pc, 0x80040000u);
    EXPECT_EQ(last_check_pc(), 0x80040000u);
    EXPECT_EQ(last_check_kind(), uint32_t(k_site_after_jump));
}

// An interrupt taken at an interpreted jump: the handler runs nested (itself interpreted)
// and its return decides where the dispatch goes on.
TEST_F(DispatchTest, InterruptTakenAfterAJumpResumesOrRedirectsTheFlow) {
    struct {
        const char* name;
        uint32_t handler_return;  // 0: back to EPC
        uint32_t expected_pc;     // PC field after the dispatch
        uint32_t expected_t0;     // t0 after the dispatch
    } cases[] = {
        // Back to EPC: the interrupted registers are put back and interpretation goes on at
        // the jump target until its own jump leaves interpreted code.
        {"returns_to_epc", 0, 0x80040000, 2},
        // Elsewhere: the dispatch ends there and leaves the handler's registers.
        {"returns_elsewhere", 0x80150000, 0x80150000, 1},
    };
    // Without the entry poll the first event check is the one after the first jump.
    env.set("PSX_DIRTY_ENTRY_POLL", "0");
    dispatch_reset();
    for (auto& c : cases) {
        timing_add_cycles(0x1000);  // past the cooldown of the previous delivery
        program(CODE, {I(9, 0, t0, 1), J(2, CODE + 0x100), k_nop});
        program(CODE + 0x100, {I(9, t0, t0, 1), J(2, 0x80040000), k_nop});
        install_irq_handler(c.handler_return);
        raise_vblank();
        ctx.gpr[t0] = 0;
        uint64_t runs = irq_handler_runs();
        const uint32_t backend_runs = g_test_bios.dispatches;
        EXPECT_TRUE(dispatch_address(&ctx, CODE, 0)) << c.name;
        EXPECT_EQ(irq_handler_runs() - runs, 1u) << c.name;
        EXPECT_EQ(g_test_bios.dispatches - backend_runs, 1u) << c.name;  // through the active backend
        EXPECT_EQ(g_test_bios.last_target, k_irq_handler) << c.name;
        EXPECT_EQ(get32(k_irq_count), 1u) << c.name;
        EXPECT_EQ(ctx.pc, c.expected_pc) << c.name;
        EXPECT_EQ(ctx.gpr[t0], c.expected_t0) << c.name;
        EXPECT_EQ(irq_stat_value() & 1, 0u) << c.name;  // the handler acknowledged it
        EXPECT_FALSE(irq_in_handler()) << c.name;
        const IrqContextRecord* rec = irq_context_at(irq_context_total() - 1);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->epc, CODE + 0x100) << c.name;
        EXPECT_EQ(rec->site_kind, uint32_t(k_site_after_jump)) << c.name;
    }
}

TEST_F(DispatchTest, InterruptAtABranchWithinItsPageIsTakenAtTheBranchTarget) {
    // A counted loop whose branch stays in its page: the event check after the first taken
    // branch delivers the interrupt with the branch target as EPC; back there, the loop runs
    // to its end and the jump after it ends the dispatch, else the handler's flow ends it.
    struct {
        const char* name;
        uint32_t handler_return;  // 0: back to EPC
        uint32_t expected_pc;
        uint32_t expected_t0, expected_t1;
    } cases[] = {
        {"returns_to_epc", 0, 0x80040000, 3, 3},
        {"returns_elsewhere", 0x80150000, 0x80150000, 1, 1},
    };
    env.set("PSX_DIRTY_ENTRY_POLL", "0");
    dispatch_reset();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        timing_add_cycles(0x1000);  // past the cooldown of the previous delivery
        enum : uint32_t { t3 = 11 };
        program(CODE, {I(9, t0, t0, 1), I(5, t0, t3, 0xFFFE), I(9, t1, t1, 1), J(2, 0x80040000), k_nop});
        install_irq_handler(c.handler_return);
        raise_vblank();
        ctx.gpr[t0] = ctx.gpr[t1] = 0;
        ctx.gpr[t3] = 3;
        const uint64_t runs = irq_handler_runs();
        EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
        EXPECT_EQ(irq_handler_runs() - runs, 1u);
        EXPECT_EQ(get32(k_irq_count), 1u);
        EXPECT_EQ(ctx.pc, c.expected_pc);
        EXPECT_EQ(ctx.gpr[t0], c.expected_t0);
        EXPECT_EQ(ctx.gpr[t1], c.expected_t1);
        const IrqContextRecord* rec = irq_context_at(irq_context_total() - 1);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->epc, CODE);
        EXPECT_EQ(rec->site_kind, uint32_t(k_site_after_jump));
    }
}

TEST_F(DispatchTest, StoresOverInterpretedCodeAreSeenWhenTheFlowComesBack) {
    // A loop whose delay slot stores a new instruction (ADDIU t1, t1, 100) over code that
    // already ran: the loop's own first instruction, in the page being run (the later passes
    // run the new word), or the first instruction of the routine in the next page, called
    // once before the loop and once after it.
    enum : uint32_t { t3 = 11, t4 = 12, t5 = 13 };
    const uint32_t other = CODE + 0x1000;
    const uint32_t new_word = I(9, t1, t1, 100);
    struct {
        const char* name;
        uint32_t stored_at;
        uint32_t expected_t1;
    } cases[] = {
        {"the page being run", CODE + 8, 1 + 1 + 100 + 100 + 1},
        {"another page that ran before", other, 1 + 1 + 1 + 1 + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program(CODE, {
            J(3, other), k_nop,     // the routine
            I(9, t1, t1, 1),        // CODE + 8: the loop
            I(9, t0, t0, 1),
            I(5, t0, t4, 0xFFFD),   // back to CODE + 8 while t0 != 3
            I(43, t3, t5, 0),       // slot: the store over code
            J(3, other), k_nop,     // the routine again
        });
        program(other, {I(9, t1, t1, 1), R(8, ra, 0, 0), k_nop});
        ctx.gpr[t0] = ctx.gpr[t1] = 0;
        ctx.gpr[t3] = c.stored_at;
        ctx.gpr[t4] = 3;
        ctx.gpr[t5] = new_word;
        EXPECT_TRUE(dispatch_address(&ctx, CODE, CODE + 0x20));
        EXPECT_EQ(ctx.pc, CODE + 0x20);  // the second call's return
        EXPECT_EQ(ctx.gpr[t0], 3u);
        EXPECT_EQ(ctx.gpr[t1], c.expected_t1);
        EXPECT_EQ(get32(c.stored_at), new_word);
    }
}

TEST_F(DispatchTest, CodeThatCrossesThePageEndRunsThrough) {
    // Straight code over the end of a page, and a branch in the page's last word whose delay
    // slot lies in the next page; the flow ends at the dispatch's bound.
    const uint32_t end = CODE + 0x1000, bound = CODE + 0x3000;
    struct {
        const char* name;
        std::vector<uint32_t> words;  // from end - 8
        uint32_t expected_t0, expected_t1;
    } cases[] = {
        {"straight code", {I(9, t0, t0, 1), I(9, t0, t0, 2), I(9, t0, t0, 4), I(9, t1, t1, 8), J(2, bound), k_nop},
         7, 8},
        {"branch with its slot in the next page",
         {I(9, t0, t0, 1), I(4, 0, 0, 2), I(9, t1, t1, 8), I(9, t0, t0, 16), J(2, bound), k_nop}, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t a = end - 8;
        for (uint32_t w : c.words) {
            put32(a, w);
            a += 4;
        }
        program(end + 0x10, {J(2, bound), k_nop});
        ctx.gpr[t0] = ctx.gpr[t1] = 0;
        EXPECT_TRUE(dispatch_address(&ctx, end - 8, bound));
        EXPECT_EQ(ctx.pc, bound);
        EXPECT_EQ(ctx.gpr[t0], c.expected_t0);
        EXPECT_EQ(ctx.gpr[t1], c.expected_t1);
    }
}

TEST_F(DispatchTest, WrittenRegionCodeHandsItsFlowToATranslatedEntryInItsPage) {
    // A page of the translated region that must be interpreted (written by a host write that
    // left its bytes as they were): the flow that reaches the page's translated entry, falling
    // through or by a branch within the page, is handed to the translated function there.
    const uint32_t page = 0x80020000, entry = page + 0x40;
    struct {
        const char* name;
        std::vector<uint32_t> words;  // from page
        uint32_t expected_t0;
    } cases[] = {
        {"falling through", {I(9, t0, t0, 1), I(9, t0, t0, 1)}, 2},
        {"a branch within the page", {I(9, t0, t0, 1), I(4, 0, 0, 0x000E), I(9, t0, t0, 1)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t a = page; a < entry; a += 4) put32(a, k_nop);
        uint32_t a = c.words.size() == 2 ? entry - 8 : page;
        for (uint32_t w : c.words) {
            put32(a, w);
            a += 4;
        }
        test_game_install(0x80010000, 0x80098000, {entry});
        bus_note_ram_write(page & 0x1FFFFFFF, 4);
        g_test_game.next_pc = 0x80020100;
        ctx.gpr[t0] = 0;
        EXPECT_TRUE(dispatch_address(&ctx, c.words.size() == 2 ? entry - 8 : page, 0));
        EXPECT_EQ(g_test_game.runs, 1u);
        EXPECT_EQ(ctx.pc, 0x80020100u);
        EXPECT_EQ(ctx.gpr[t0], c.expected_t0);
        test_game_remove();
    }
}

// A translated function run from a dispatch counts as one mixed frame while it runs.
int g_depth_seen = -1;
TEST_F(DispatchTest, TranslatedRunsRaiseTheMixedDepthWhileTheyRun) {
    test_game_install(0x80010000, 0x80098000, {0x80020000});
    g_test_game.next_pc = 0x80020100;
    g_test_game.action = [](CpuContext*) { g_depth_seen = dispatch_mixed_depth; };
    dispatch_mixed_depth = 0;
    EXPECT_TRUE(dispatch_address(&ctx, 0x80020000, 0));
    EXPECT_EQ(g_depth_seen, 1);
    EXPECT_EQ(dispatch_mixed_depth, 0);
    // A depth left raised by a long jump comes back down without going below 0.
    dispatch_mixed_depth = 0;
    g_test_game.action = [](CpuContext*) {
        g_depth_seen = dispatch_mixed_depth;
        dispatch_mixed_depth = 0;  // what the crossing probe does at a new frame
    };
    EXPECT_TRUE(dispatch_address(&ctx, 0x80020000, 0));
    EXPECT_EQ(dispatch_mixed_depth, 0);
    test_game_remove();
}

TEST_F(DispatchTest, TranslatedEntryIsRunAsTranslatedCode) {
    test_game_install(0x80010000, 0x80098000, {0x80020000});
    g_test_game.next_pc = 0x80020100;
    EXPECT_TRUE(dispatch_address(&ctx, 0x80020000, 0));
    EXPECT_EQ(g_test_game.runs, 1u);
    EXPECT_EQ(ctx.pc, 0x80020100u);
    EXPECT_EQ(exec_phase(), 0u);
    EXPECT_EQ(exec_interp_active(), 0u);
}

TEST_F(DispatchTest, CodeWordReaderStaysInsideGuestMemory) {
    put32(0x80001000, 0x11111111);
    uint8_t* pad = bus_scratchpad_base();
    const uint32_t pad_word = 0x22222222;
    std::memcpy(pad + 0x10, &pad_word, 4);
    struct {
        uint32_t address;
        bool ok;
        uint32_t word;
    } cases[] = {
        {0x80001000, true, 0x11111111}, {0xA0001000, true, 0x11111111}, {0x00201000, true, 0x11111111},
        {0x1F800010, true, 0x22222222}, {0x1F800400, false, 0},         {0x1F801810, false, 0},
        {0xBFC00000, true, test_rom_word(0)}, {0xBFC7FFFC, true, test_rom_word(0x1FFFF)},
        {0xBFC80000, false, 0},         {0x80800000, false, 0},          {0xFFFE0130, false, 0},
    };
    for (auto& c : cases) {
        uint32_t w = 0xDEAD;
        EXPECT_EQ(dispatch_fetch_code_word(c.address, &w), c.ok) << std::hex << c.address;
        EXPECT_EQ(w, c.word) << std::hex << c.address;
    }
}

TEST_F(DispatchTest, FetchOutsideGuestMemoryAbortsWithAReason) {
    // A jump from interpreted code into the I/O window, run as a range.
    program(CODE, {I(9, t0, t0, 1), k_nop});
    put32(CODE + 4, R(8, t1, 0, 0));  // jr t1 (t1 = I/O address)
    put32(CODE + 8, k_nop);
    ctx.gpr[t1] = 0x1F801000;
    EXPECT_TRUE(dispatch_address(&ctx, CODE, 0));
    EXPECT_EQ(ctx.pc, 0x1F801000u);  // not interpretable: handed back to the caller
    uint32_t w;
    EXPECT_FALSE(dispatch_fetch_code_word(ctx.pc, &w));
    // A delay slot outside guest memory is refused with the fetch reason.
    uint32_t next;
    ctx.gpr[t0] = 0;
    EXPECT_EQ(interp_step(&ctx, 0x807FFFFC, I(4, 0, 0, 4), &next), 1);
    ASSERT_TRUE(interp_abort_pending());
    InterpAbort ab;
    interp_abort_get(&ab);
    EXPECT_STREQ(ab.reason, "instruction fetch outside guest memory");
}

// ---- Range runs -----------------------------------------------------------------------------------

struct RangeRefusal {
    const char* name;
    uint32_t start, end;
};
class RangeRefusalTest : public DispatchTest, public ::testing::WithParamInterface<RangeRefusal> {};

TEST_P(RangeRefusalTest, RefusedWithOutcome6) {
    const RangeRefusal& k = GetParam();
    EXPECT_FALSE(dispatch_run_range(&ctx, k.start, k.end, 1000));
    DispatchRangeOutcome o;
    dispatch_range_stats(&o);
    EXPECT_EQ(o.outcome, 6u);
    EXPECT_EQ(o.start, k.start);
    EXPECT_EQ(o.end, k.end);
    uint32_t s, e;
    dispatch_range_get(&s, &e);
    EXPECT_EQ(s | e, 0u);
}
const RangeRefusal k_range_refusals[] = {
    {"kseg0_to_kseg1", 0x80100000, 0xA0100100},
    {"end_below_start", 0x80100100, 0x80100000},
    {"empty", 0x80100000, 0x80100000},
    {"misaligned_start", 0x80100002, 0x80100100},
    {"misaligned_end", 0x80100000, 0x80100101},
};
INSTANTIATE_TEST_SUITE_P(Refusals, RangeRefusalTest, ::testing::ValuesIn(k_range_refusals),
                         [](const ::testing::TestParamInfo<RangeRefusal>& i) { return std::string(i.param.name); });

TEST_F(DispatchTest, RangeRunRefusesANullContextAndANestedRun) {
    EXPECT_FALSE(dispatch_run_range(nullptr, CODE, CODE + 16, 10));
    dispatch_range_set(0x100000, 0x100100);
    EXPECT_FALSE(dispatch_run_range(&ctx, CODE, CODE + 16, 10));
    dispatch_range_set(0, 0);
}

TEST_F(DispatchTest, RangeRunReachesItsEndAndReportsFailures) {
    program(CODE, {I(9, t0, t0, 1), I(4, 0, 0, 1), I(9, t0, t0, 1), k_nop, I(9, t0, t0, 1)});
    EXPECT_TRUE(dispatch_run_range(&ctx, CODE, CODE + 16, 1000));
    EXPECT_EQ(ctx.gpr[t0], 2u);
    EXPECT_EQ(ctx.pc, CODE + 16);
    // A jump out of the range that is no call: outcome 2.
    program(CODE, {J(2, 0x80040000), k_nop});
    EXPECT_FALSE(dispatch_run_range(&ctx, CODE, CODE + 16, 1000));
    DispatchRangeOutcome o;
    dispatch_range_stats(&o);
    EXPECT_EQ(o.outcome, 2u);
    EXPECT_EQ(o.stop_pc, 0x80040000u);
    // An endless loop spends the budget: outcome 4.
    program(CODE, {I(4, 0, 0, 0xFFFF), k_nop});
    EXPECT_FALSE(dispatch_run_range(&ctx, CODE, CODE + 16, 100));
    dispatch_range_stats(&o);
    EXPECT_EQ(o.outcome, 4u);
    EXPECT_GE(o.instructions, 100u);
}

// ---- Precise slice ---------------------------------------------------------------------------------

TEST_F(DispatchTest, BlockHeadCheckSaturatesTheInstructionCountPlusMargin) {
    env.set("PSX_PRECISE_SLICE", "1");
    env.set("PSX_PRECISE_MARGIN", "100");
    dispatch_reset();
    ASSERT_TRUE(slice_enabled());
    program(CODE, {I(9, t0, t0, 1), J(2, 0x80150000), k_nop});
    // No interrupt anywhere: cycles to the next one read 0xFFFFFFFF. A small block runs
    // translated; a huge one (saturating at 0xFFFFFFFF) is not below that and runs here.
    EXPECT_EQ(cpu_block_head_check(&ctx, CODE, 4, 0), 0);
    EXPECT_EQ(cpu_block_head_check(&ctx, CODE, 0xFFFFFFF0u, 0), 1);
    EXPECT_EQ(ctx.gpr[t0], 1u);
    EXPECT_EQ(ctx.pc, 0x80150000u);
    // force runs it whatever the distance.
    EXPECT_EQ(cpu_block_head_check(&ctx, CODE, 4, 1), 1);
    EXPECT_EQ(ctx.gpr[t0], 2u);
}

// The counters start-up, the frame reports and the post-load probe print: the slices fired,
// the last slice's exit, and the instructions of interpreted dispatches; a reset clears them.
TEST_F(DispatchTest, SliceDiagReadsTheDispatchersCounters) {
    env.set("PSX_PRECISE_SLICE", "1");
    dispatch_reset();
    SliceDiag d;
    slice_diag(&d);
    EXPECT_EQ(d.slice_fired, 0u);
    EXPECT_EQ(d.dirty_insns, 0u);
    program(CODE, {I(9, t0, t0, 1), I(9, t0, t0, 1), J(2, 0x80150000), k_nop});
    ASSERT_EQ(cpu_block_head_check(&ctx, CODE, 4, 1), 1);
    ASSERT_EQ(cpu_block_head_check(&ctx, CODE, 4, 1), 1);
    slice_diag(&d);
    EXPECT_EQ(d.slice_fired, 2u);
    EXPECT_EQ(d.slice_irq_taken, 0u);
    EXPECT_EQ(d.exit_pc, 0x80150000u);
    EXPECT_EQ(d.reason, 1u);        // stopped at a PC that may be dispatched
    EXPECT_EQ(d.iter, 2u);          // the steps before the one (the jump) that stopped it
    EXPECT_EQ(d.dispatchable, 1u);
    EXPECT_EQ(d.want, 0u);          // no interrupt was deliverable: forced

    // An interpreted dispatch counts its instructions.
    program(0x80160000, {I(9, t1, t1, 1), I(9, t1, t1, 1), I(9, t1, t1, 1), I(9, t1, t1, 1)});
    ASSERT_TRUE(dispatch_address(&ctx, 0x80160000, 0x8016000C));
    slice_diag(&d);
    EXPECT_EQ(d.dirty_insns, 3u);

    dispatch_reset();
    slice_diag(&d);
    EXPECT_EQ(d.slice_fired, 0u);
    EXPECT_EQ(d.dirty_insns, 0u);
    EXPECT_EQ(d.exit_pc, 0u);
}

TEST_F(DispatchTest, NegativeMarginCountsAsZeroAndTheSliceIsOffByDefault) {
    EXPECT_EQ(cpu_block_head_check(&ctx, CODE, 4, 1), 0);  // switch off
    env.set("PSX_PRECISE_SLICE", "1");
    env.set("PSX_PRECISE_MARGIN", "-5");
    dispatch_reset();
    program(CODE, {J(2, 0x80150000), k_nop});
    EXPECT_EQ(cpu_block_head_check(&ctx, CODE, 0xFFFFFFFEu, 0), 0);  // 0xFFFFFFFE + 0 < 0xFFFFFFFF
}

// ---- A delay-slot program built with the cross toolchain ----------------------------------------------

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(DispatchTest, DelaySlotProgramRunsInterpreted) {
    std::vector<uint8_t> bin = read_file(std::string(KORV_TEST_BINARY_DIR) + "/guest/delay_slots.bin");
    ASSERT_FALSE(bin.empty()) << "guest program delay_slots.bin was not built";
    std::memcpy(at(0x80010000), bin.data(), bin.size());
    bus_note_ram_write(0x10000, uint32_t(bin.size()));  // loaded at run time: interpreted
    ctx.pc = 0x80010000;
    static int dispatches;  // survives the long jump of the BREAK halt
    dispatches = 0;
    bool halted = runs_into_halt([&] {
        while (ctx.pc != 0 && dispatches < 1000) {
            if (!dispatch_address(&ctx, ctx.pc, 0)) return;
            dispatches++;
        }
    });
    // The program ends with "break 0x123" (gas puts the code in bits 16-25): the trap halts.
    ASSERT_TRUE(halted) << "stopped at " << std::hex << ctx.pc;
    EXPECT_EQ(g_halts, 1);
    EXPECT_EQ(g_halt_text.rfind("BREAK @ PC=0x8001", 0), 0u) << g_halt_text;
    EXPECT_NE(g_halt_text.find(", code=0x48C00"), std::string::npos) << g_halt_text;
    const uint32_t R0 = 0x80100000;
    EXPECT_EQ(get32(R0 + 0), 1u);        // taken branch: slot ran, fall-through skipped
    EXPECT_EQ(get32(R0 + 4), 11u);       // not taken: slot and fall-through ran
    EXPECT_EQ(get32(R0 + 8), 6u);        // the call's slot set the argument
    EXPECT_EQ(get32(R0 + 12), 0u);       // link = address after the slot
    EXPECT_EQ(get32(R0 + 16), 20u);      // the loop's slot ran on every pass
    EXPECT_EQ(get32(R0 + 20), 10u);      // the store in the slot happened
    EXPECT_EQ(get32(R0 + 24), 0u);       // BLTZAL not taken still linked
    EXPECT_EQ(get32(R0 + 28), 8u);       // JR used the register before its slot
    EXPECT_EQ(get32(R0 + 32), 0x600Du);  // reached the end
}

}  // namespace
