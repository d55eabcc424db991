// CPU traps, the unknown-dispatch handler with its thunk following, the crash halt and its
// file, and a missing-code row of the fixture tree halting the run. Halts are captured by a
// hook that long-jumps back into the test, so the test process lives on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/trap.h"
#include "diag/crash.h"
#include "diag/trace.h"
#include "platform/env.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fixture_tree.h"

namespace {

// Filled by setjmp in halts() and used by capture_halt. It is valid only while that halts() call
// is still running, so code that may halt has to run inside HALTS.
jmp_buf g_halt_jmp;
std::string g_halt_text;
int g_halts = 0;
// Stands in for the end of the process and never returns to its caller. The text is copied into a
// global before the jump because the frames that built it are abandoned. A null text becomes an
// empty string, since assigning a null pointer to std::string is undefined.
void capture_halt(const char* text)
{
    g_halt_text = text ? text : "";
    g_halts++;
    longjmp(g_halt_jmp, 1);
}

// Returns an empty string when the file cannot be opened, so a missing file and an empty one look
// alike to the tests. Binary mode keeps the bytes exact for whole-file comparisons.
std::string read_file(const std::string& path)
{
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

class TrapTest : public BusTest {
protected:
    CpuContext ctx{};
    std::string dir;

    // The table tests call SetUp and TearDown again for each case, on top of the calls gtest
    // makes, so both must bear being run twice in a row. That is why the results of mkdir, remove
    // and rmdir are ignored.
    void SetUp() override
    {
        BusTest::SetUp();
        gen_tree_install(&g_fixture_tree);
        bios_backend_activate(fixture_bios_module());
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        irq_reset();
        ctx = CpuContext{};
        // The accessors are set after the whole context is cleared; the other way round the reset
        // would wipe them.
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        ctx.pending_load_reg = k_no_load_reg;
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::string(KORV_TEST_BINARY_DIR) + "/trap_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        exec_set_crash_dir(dir.c_str());
        crash_set_report_dir(dir.c_str());
        exec_set_halt_hook(capture_halt);
        g_halts = 0;
        g_halt_text.clear();
        // Zero makes the halt message say "reached from no translated function", so a value left
        // by an earlier test would change the expected text.
        cpu_current_function = 0;
    }
    void TearDown() override
    {
        exec_set_halt_hook(nullptr);
        exec_set_crash_dir(nullptr);
        crash_set_report_dir(nullptr);
        std::remove((dir + "/psx_crash.txt").c_str());
        std::remove((dir + "/psx_last_run_report.json").c_str());
        // With an error code the iterator reports a missing directory as an empty range instead of
        // throwing, which matters when TearDown runs a second time.
        std::error_code ec;  // a fatal path also leaves a freeze dump there
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().filename().string().rfind("psx_freeze_", 0) == 0) std::filesystem::remove(e.path(), ec);
        // rmdir removes only an empty directory, so the files have to go first.
        rmdir(dir.c_str());
        bios_backend_activate(nullptr);
        gen_tree_install(nullptr);
        // Here, as in the tests that set the variable, trap_env_forget follows the change.
        platform_env_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
        trap_env_forget();
        guest_run_depth = 0;
    }
    std::string crash_file() { return read_file(dir + "/psx_crash.txt"); }
    // Places consecutive words in RAM. The mask drops the segment bits and keeps the offset within
    // 2 MB, so 0x80040000 is written at 0x40000. A ROM address would fold into RAM too: 0xBFC00100
    // would land at 0x100.
    void put(uint32_t address, const std::vector<uint32_t>& words)
    {
        for (size_t i = 0; i < words.size(); i++) poke32((address & 0x1FFFFF) + 4 * uint32_t(i), words[i]);
    }
};

// Runs fn and reports whether it halted (the text is in g_halt_text).
template <class Fn>
bool halts(Fn fn)
{
    // setjmp returns 0 on the direct call, so fn runs. If fn halts, longjmp makes setjmp return a
    // second time with 1 and control goes to the final return, leaving the rest of fn undone.
    if (setjmp(g_halt_jmp) == 0) {
        fn();
        return false;
    }
    return true;
}
// The lambda captures by reference, so the statement works on the test's own ctx and locals, and
// its changes are visible afterwards.
#define HALTS(stmt) halts([&] { stmt; })

TEST_F(TrapTest, TrapsHaltWithTheirReportWithoutTouchingCop0)
{
    ctx.gpr[31] = 0x80012345;
    ctx.gpr[2] = 0x22;
    ctx.gpr[4] = 0x44;
    ctx.gpr[25] = 0x2525;
    ctx.gpr[16] = 0x16;
    ctx.gpr[17] = 0x17;
    ctx.gpr[18] = 0x18;
    // Eleven words from 0xDFEE0 end at 0xDFF08, so the mask word at 0xDFF0C follows directly. Each
    // word carries its index, so a wrong order or stride shows in the text.
    for (uint32_t i = 0; i < 11; i++) poke32(0xDFEE0 + 4 * i, 0xC0DE0000 + i);
    poke32(0xDFF0C, 0x0000ABCD);
    // This is also the snprintf format below. The hit number is its one conversion, so a literal
    // percent sign added here would have to be doubled.
    const std::string adel =
        "ADEL: addr=0x80001233 PC=0x80010010 ra=0x80012345 v0=0x00000022 a0=0x00000044 t9=0x00002525 (hit #%d)\n"
        "  Callback table at 0x800DFEE0: [0]=0xC0DE0000 [1]=0xC0DE0001 [2]=0xC0DE0002 [3]=0xC0DE0003 "
        "[4]=0xC0DE0004 [5]=0xC0DE0005 [6]=0xC0DE0006 [7]=0xC0DE0007 [8]=0xC0DE0008 [9]=0xC0DE0009 "
        "[10]=0xC0DE000A\n  Mask=0x0000ABCD s0=0x00000016 s1=0x00000017 s2=0x00000018";
    for (uint32_t sr : {0x00000401u, 0x00400401u}) {  // BEV clear and set: a trap never enters the guest
        ctx.cop0[k_cop0_sr] = sr;
        ctx.cop0[k_cop0_cause] = 0x400;
        ctx.cop0[k_cop0_epc] = 0x1234;

        ASSERT_TRUE(HALTS(trap_break(&ctx, 0x1C00, 0x80010008)));
        EXPECT_EQ(g_halt_text, "BREAK @ PC=0x80010008, code=0x01C00");
        // The file holds the latest halt text plus a newline. The same check after the third trap
        // shows that each halt replaces the file instead of appending to it.
        EXPECT_EQ(crash_file(), g_halt_text + "\n");

        ctx.pc = 0x8001000C;
        ASSERT_TRUE(HALTS(trap_overflow(&ctx)));
        EXPECT_EQ(g_halt_text, "OVERFLOW @ PC=0x8001000C");

        // The counter is not reset between passes, so the expected hit number is taken from its
        // value just before the trap.
        uint32_t hit = trap_address_error_count() + 1;
        ASSERT_TRUE(HALTS(trap_address_error(&ctx, 0x80001233, 0x80010010)));
        char want[1024];
        std::snprintf(want, sizeof want, adel.c_str(), int(hit));
        EXPECT_EQ(g_halt_text, want);
        EXPECT_EQ(crash_file(), std::string(want) + "\n");

        EXPECT_EQ(ctx.cop0[k_cop0_sr], sr);
        EXPECT_EQ(ctx.cop0[k_cop0_cause], 0x400u);
        EXPECT_EQ(ctx.cop0[k_cop0_epc], 0x1234u);
    }
    // Three traps for each of the two status values.
    EXPECT_EQ(g_halts, 6);
}

TEST_F(TrapTest, CrashHaltEndsTheProcessWithStatusOne)
{
    // Without the hook the halt really exits. EXPECT_EXIT runs the statement in a child process,
    // so the test runner itself lives on.
    exec_set_halt_hook(nullptr);
    EXPECT_EXIT(exec_crash_halt("OVERFLOW @ PC=0x80010000"), ::testing::ExitedWithCode(1), "");
}

TEST_F(TrapTest, UnknownTargetsFollowThunks)
{
    constexpr uint32_t a = 0x80100000;
    // Each case is a short MIPS stub placed at the unknown target, with the pc expected after the
    // handler has followed it. For "j", the field 0x4000 times 4 gives 0x10000, and the top four
    // bits of the stub's address make it 0x80010000. For "lui/addiu/jr" the immediate is
    // sign-extended: 0x80020000 - 0x10 = 0x8001FFF0.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t next_pc;
        uint32_t reg, reg_value;  // a register the thunk sets (0 = none checked)
    } cases[] = {
        {"jr ra", {0x03E00008, 0x24020001}, 0x80020000, 2, 0x1002},  // delay slot not run
        {"j", {0x08004000}, 0x80010000, 0, 0},
        {"addiu/jr with addiu in the slot", {0x2408FF00, 0x01000008, 0x24090007}, 0xFFFFFF00, 9, 7},
        {"lui/ori/jr", {0x3C088001, 0x35082340, 0x01000008}, 0x80012340, 0, 0},
        {"lui/addiu/jr", {0x3C088002, 0x2508FFF0, 0x01000008}, 0x8001FFF0, 0, 0},
        {"jump table, offset 8", {0x3C088003, 0x35080000, 0x00051080, 0x01024020, 0x8D080008, 0x01000008}, 0x80045678,
         0, 0},
        {"jump table with a nop", {0x3C088003, 0x35080000, 0x00051080, 0x01024020, 0x8D080008, 0, 0x01000008},
         0x80045678, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // Every register gets its own value, so a wrong or unexpected write can be told apart. The
        // "jr ra" case expects register 2 to keep 0x1002, which shows that its delay slot was
        // skipped.
        for (uint32_t r = 1; r < 32; r++) ctx.gpr[r] = 0x1000 + r;
        ctx.gpr[31] = 0x80020000;
        ctx.gpr[5] = 1;  // jump-table index
        // Table at 0x80030000: entry 1 + offset 8 = the word at 0x8003000C.
        poke32(0x3000C, 0x80045678);
        // A decoy: index 1 times 4 without the load offset of 8 would read this word and end at
        // 0x80099999.
        poke32(0x30004, 0x80099999);
        put(a, c.words);
        // No case expects this value, so a handler that leaves pc alone fails the check.
        ctx.pc = 0x1234;
        // Fail-fast is on here, so a stub that is not recognised would halt and fail the
        // assertion. The third argument is the physical form, 0x00100000 for this target.
        ASSERT_FALSE(HALTS(fail_fast_unknown_dispatch(&ctx, a, a & 0x1FFFFFFF))) << c.name << ": " << g_halt_text;
        EXPECT_EQ(ctx.pc, c.next_pc) << c.name;
        if (c.reg) {
            EXPECT_EQ(ctx.gpr[c.reg], c.reg_value) << c.name;
        }
        TearDown();
    }
}

TEST_F(TrapTest, NullAndIdleTargetsEndTheChainSilently)
{
    uint64_t misses = trace_dispatch_miss_total();
    ctx.pc = 0x1234;
    fail_fast_unknown_dispatch(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
    // Set again so that the zero checked below must come from the second call.
    ctx.pc = 0x1234;
    fail_fast_unknown_dispatch(&ctx, 0x80000E10, 0x00000E10);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(trace_dispatch_miss_total(), misses);
    EXPECT_EQ(g_halts, 0);
}

TEST_F(TrapTest, UnknownTargetSurvivesWhenFailFastIsOff)
{
    platform_env_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    trap_env_forget();
    uint64_t misses = trace_dispatch_miss_total();
    ctx.gpr[31] = 0x80011111;
    ctx.gpr[4] = 4;
    ctx.gpr[5] = 5;
    ctx.pc = 0x1234;
    ASSERT_FALSE(HALTS(fail_fast_unknown_dispatch(&ctx, 0x80100000, 0x100000)));
    EXPECT_EQ(ctx.pc, 0u);
    ASSERT_EQ(trace_dispatch_miss_total() - misses, 1u);
    DispatchMissRecord rec{};
    // The total taken before the call is also the index of the record that the call adds.
    trace_dispatch_miss_at(misses, &rec);
    EXPECT_EQ(rec.addr, 0x80100000u);
    EXPECT_EQ(rec.phys, 0x100000u);
    EXPECT_EQ(rec.ra, 0x80011111u);
    EXPECT_EQ(rec.a0, 4u);
    EXPECT_EQ(rec.a1, 5u);
}

// Milestone: a jump to the fixture's missing-code row halts with the described message after
// the last-run report is written.
TEST_F(TrapTest, MissingCodeRowHaltsWithFailFastMessage)
{
    ctx.gpr[31] = 0x80011111;
    ctx.gpr[4] = 0x44;
    ctx.gpr[5] = 0x55;
    ASSERT_TRUE(HALTS(gen_bios_dispatch(&ctx, k_fx_missing_pc)));
    const std::string want =
        "FAIL-FAST unknown dispatch: addr=0xBFC00100 phys=0x1FC00100 ra=0x80011111 a0=0x00000044 a1=0x00000055 "
        "(reached from no translated function) \xE2\x80\x94 see psx_last_run_report.json\n(translator discovery "
        "gap: give addr as a seed \xE2\x80\x94 korv_recompiler --seed ADDR, a --seeds-file, or the seeds file of "
        "the BIOS profile or game.toml \xE2\x80\x94 and translate again; the translator's warnings name the "
        "indirect jumps it could not follow; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n";
    EXPECT_EQ(g_halt_text, want);
    // The message already ends in a newline and the file adds its own, so the file ends with two.
    EXPECT_EQ(crash_file(), want + "\n");
    // The hook jumps away and never returns, so a report found here must have been written before
    // the halt.
    std::string report = read_file(dir + "/psx_last_run_report.json");
    EXPECT_NE(report.find("fail_fast_unknown_dispatch"), std::string::npos);
}

// The message names the jump that went to the unknown target: the JR or JALR of the translated
// function entered last whose register holds the target, in the function's run address form
// (game entry, kernel key, shell key at its RAM copy).
TEST_F(TrapTest, UnknownTargetNamesTheJumpSite)
{
    const uint32_t target = 0x80123450;
    // The expected site is the function's run address plus the offset of the jump. In the jalr
    // case the jump is the third word, so 0x80000600 + 8 = 0x80000608. The last two cases keep a
    // jump in place but withhold the register value or the function, and the message then falls
    // back to the less exact wording.
    struct Case {
        const char* name;
        uint32_t function;      // what the translated function named on entry
        uint32_t code;          // where its code is placed
        std::vector<uint32_t> words;
        uint32_t reg;           // register holding the target (0: none)
        const char* want;
    } cases[] = {
        {"game function, jr a0", 0x80040000, 0x80040000, {0, 0x00800008, 0}, 4,
         "(jumped from 0x80040004 in the function at 0x80040000) "},
        {"kernel key, jalr t9", 0x600, 0x80000600, {0, 0, 0x0320F809, 0}, 25,
         "(jumped from 0x80000608 in the function at 0x80000600) "},
        {"shell key, jr a1", 0x1FC0A600, 0x80030100, {0x00A00008, 0}, 5,
         "(jumped from 0x80030100 in the function at 0x80030100) "},
        {"no register holds the target", 0x80040000, 0x80040000, {0, 0x00800008, 0}, 0,
         "(reached from the function at 0x80040000) "},
        {"no translated function ran", 0, 0x80040000, {0, 0x00800008, 0}, 4, "(reached from no translated function) "},
    };
    for (const Case& c : cases) {
        SetUp();
        put(c.code, c.words);
        if (c.reg) ctx.gpr[c.reg] = target;
        // This must come after SetUp, which clears it.
        cpu_current_function = c.function;
        ASSERT_TRUE(HALTS(fail_fast_unknown_dispatch(&ctx, target, target & 0x1FFFFFFF))) << c.name;
        EXPECT_NE(g_halt_text.find(c.want), std::string::npos) << c.name << ": " << g_halt_text;
        TearDown();
    }
}

TEST_F(TrapTest, MisalignedTargetReportsBothFormsAndScansRam)
{
    // The report scans RAM for both forms of the target, and clearing the low two bits turns
    // 0x80100002 into 0x80100000. Different hit counts for the two forms show that the scans are
    // separate and that the second lists every match in address order.
    poke32(0x5000, 0x80100002);  // the misaligned value itself
    poke32(0x6000, 0x80100000);  // its aligned form, twice
    poke32(0x6100, 0x80100000);
    ctx.gpr[31] = 0x80011111;
    ctx.pc = 0x80100002;
    ctx.cop0[k_cop0_sr] = 0x401;
    ASSERT_TRUE(HALTS(fail_fast_unknown_dispatch(&ctx, 0x80100002, 0x100002)));
    const std::string& t = g_halt_text;
    // rfind with position 0 can match only at the start, so this checks how the report begins.
    EXPECT_EQ(t.rfind("DISPATCH FATAL: misaligned target 0x80100002\n  aligned form: 0x80100000\n"
                      "  physical:     0x00100002\n  cpu->pc:      0x80100002\n  $ra:          0x80011111\n",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("  COP0_SR:      0x00000401\n"), std::string::npos);
    EXPECT_NE(t.find("\n  dispatch_tail (last 0 of 0):\n"), std::string::npos);
    EXPECT_NE(t.find("\n  RAM scan for 0x80100002:\n    RAM[0x80005000] = 0x80100002\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\n  RAM scan for 0x80100000:\n    RAM[0x80006000] = 0x80100000\n    RAM[0x80006100] = "
                     "0x80100000\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(crash_file(), t + "\n");
}

TEST_F(TrapTest, MisalignedReportSaysWhenNothingIsFound)
{
    // Neither 0x8F7E6D5B nor its aligned form 0x8F7E6D58 is placed in RAM, so each scan must print
    // its own "not found" line.
    ASSERT_TRUE(HALTS(fail_fast_unknown_dispatch(&ctx, 0x8F7E6D5B, 0x0F7E6D5B)));
    EXPECT_NE(g_halt_text.find("RAM scan for 0x8F7E6D5B:\n    (not found in live PSX RAM)\n"), std::string::npos);
    EXPECT_NE(g_halt_text.find("RAM scan for 0x8F7E6D58:\n    (not found in live PSX RAM)\n"), std::string::npos);
}

TEST_F(TrapTest, SentinelOutsideHandlerIsCountedAndTreatedAsAnyTarget)
{
    platform_env_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    trap_env_forget();
    uint64_t seen = trap_sentinel_dispatch_count();
    // A stub at the sentinel's physical address shows that the handler, after counting the
    // dispatch, still follows it like any other target: pc ends at the value of ra.
    poke32(0x48, 0x03E00008);  // jr ra
    ctx.gpr[31] = 0x80020000;
    fail_fast_unknown_dispatch(&ctx, k_exception_sentinel, 0x48);
    EXPECT_EQ(trap_sentinel_dispatch_count() - seen, 1u);
    EXPECT_EQ(ctx.pc, 0x80020000u);
}

}  // namespace
