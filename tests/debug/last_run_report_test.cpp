/*
 * These tests write a last-run report into a temporary directory, read the file back and compare
 * its text, partly by exact fragments and partly through json_valid. The fixture replaces the
 * machine's probes with g_fake and detaches the CPU context, so a test supplies just the registers
 * and guest memory it needs. Some tests skip the file and call the peek and printf helpers on the
 * report buffer directly, with their own write position. Because fragments are matched literally,
 * spacing, hex case and commas in the report are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu_context.h"
#include "diag/crash.h"
#include "diag/trace.h"
#include "fake_machine.h"
#include "json_check.h"
#include "platform/signals.h"
#include "test_util.h"

namespace {

class LastRunReport : public testing::Test {
protected:
    // Built before SetUp and destroyed after TearDown, so the fake probes are in place during
    // both.
    FakeMachineScope machine;
    std::string dir;
    CpuContext* saved_ctx = nullptr;
    void SetUp() override
    {
        dir = test_temp_dir();
        crash_set_report_dir(dir.c_str());
        saved_ctx = trace_cpu_context();
        // Starts without CPU registers; a test that wants them attaches its own context.
        trace_set_cpu_context(nullptr);
    }
    void TearDown() override
    {
        // The contexts the tests attach are locals of the test body and are gone by now, so the
        // pointer has to be replaced before anything reads it again.
        trace_set_cpu_context(saved_ctx);
        crash_set_report_dir(nullptr);
    }
    std::string report_path() const { return dir + "/psx_last_run_report.json"; }
    std::string write(const char* reason, const PlatformFault* fault = nullptr)
    {
        write_last_run_report(reason, fault);
        return read_file(report_path());
    }
    // The text of one member line "  \"key\": value" (value up to the line end).
    static std::string member(const std::string& report, const std::string& key)
    {
        // The space after the colon matters: nested compact objects such as "ra":{...} have none
        // and are not found. The opening quote keeps "reason" from matching inside
        // "autocompile_degraded_reason".
        size_t p = report.find("\"" + key + "\": ");
        if (p == std::string::npos) return "<missing>";
        // Skips the key plus four characters: two quotes, the colon and the space. The result
        // keeps the value's own quotes and any trailing comma.
        p += key.size() + 4;
        return report.substr(p, report.find('\n', p) - p);
    }
};

TEST_F(LastRunReport, IsValidJsonWithTheMembersInOrder)
{
    std::string r = write("atexit");
    std::string where;
    EXPECT_TRUE(json_valid(r, &where)) << where;
    const char* keys[] = {"reason", "exit_origin", "autocompile_degraded", "autocompile_degraded_reason", "build",
                          "timestamp", "frame", "dispatch_depth", "last_func_addr", "last_store_pc",
                          "interp_unsupported", "cpu", "ram_peeks", "overlay_loader", "recursion_func", "recent_fn",
                          "reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264", "xprobe", "ce_profile",
                          "native_stack", "dispatch_tail", "unknown_dispatch_tail", "segment_misses",
                          "dirty_block_tail"};
    size_t last = 0;
    for (const char* k : keys) {
        size_t p = r.find(std::string("\"") + k + "\": ");
        ASSERT_NE(p, std::string::npos) << k;
        // Each search starts at the top of the report, so a first occurrence that lies before the
        // previous key's shows a wrong order.
        EXPECT_GT(p, last) << k;
        last = p;
    }
    EXPECT_EQ(member(r, "reason"), "\"atexit\",");
    EXPECT_EQ(member(r, "autocompile_degraded"), "0,");
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(member(r, "build").rfind("\"unknown (", 0), 0u);
    EXPECT_EQ(r.substr(r.size() - 6), "  }\n}\n");
}

TEST_F(LastRunReport, TimestampIsUtcIso8601)
{
    std::string ts = member(write("t"), "timestamp");
    // The 23 characters are the opening quote, 20 of timestamp, the closing quote and the comma.
    ASSERT_EQ(ts.size(), 23u) << ts;  // "YYYY-MM-DDTHH:MM:SSZ",
    char expect[32];
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(expect, sizeof expect, "\"%Y-%m-%dT", &tm);
    // The first 12 characters are the quote, the ten of the date and the T. The time of day is not
    // compared, since the clock moves on between the write and this check.
    EXPECT_EQ(ts.substr(0, 12), std::string(expect));
    EXPECT_EQ(ts.substr(20), "Z\",");
}

TEST_F(LastRunReport, ReasonDropsControlCharactersAndEscapesQuotes)
{
    // The last case holds nothing but dropped characters, so the check for an empty reason has to
    // come after the filtering.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"line\nbreak\tand \"quote\" \\ end", "\"linebreakand \\\"quote\\\" \\\\ end\","},
        {"", "\"(unknown)\","},
        {nullptr, "\"(unknown)\","},
        {"\n\t", "\"(unknown)\","},
    };
    for (const auto& c : cases) EXPECT_EQ(member(write(c.in), "reason"), c.out) << (c.in ? c.in : "null");
}

TEST_F(LastRunReport, LongReasonIsCutAndTheReportStaysValid)
{
    std::string reason(1000, 'r');
    reason[500] = '"';
    std::string r = write(reason.c_str());
    std::string m = member(r, "reason");
    ASSERT_GE(m.size(), 3u);
    // Drops the opening quote in front and the closing quote and comma behind.
    std::string text = m.substr(1, m.size() - 3);
    // Of 1000 characters, 380 to 383 must remain; the exact length within that range is left open.
    EXPECT_LT(text.size(), 384u);
    EXPECT_GE(text.size(), 380u);
    EXPECT_TRUE(json_valid(r));
}

TEST_F(LastRunReport, WithoutContextCpuIsNullAndPeeksLookAtAddressZero)
{
    // A non-zero fill, so that "abab" in the peek proves that bytes were read from RAM.
    g_fake.ram.assign(0x200000, 0xAB);
    g_fake.ram_mask = 0x1FFFFF;
    std::string r = write("x");
    EXPECT_NE(r.find("  \"cpu\": null,\n"), std::string::npos);
    EXPECT_NE(r.find("\"ra\":{\"addr\":\"0x00000000\",\"len\":64,\"hex\":\"abab"), std::string::npos);
    EXPECT_NE(r.find(",\"s0\":{\"addr\":\"0x00000000\",\"len\":48,"), std::string::npos);
    EXPECT_NE(r.find(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
    // The scratchpad vector is still empty here, and the entry stays in the report with length 0.
    EXPECT_NE(r.find(",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":0,\"hex\":\"\"}},\n"), std::string::npos);
}

TEST_F(LastRunReport, CpuBlockAndPeeksFollowTheRegisters)
{
    g_fake.ram.assign(0x200000, 0);
    g_fake.ram_mask = 0x1FFFFF;
    g_fake.scratchpad.assign(1024, 0x5C);
    CpuContext ctx{};
    // Every register gets a different value, so a shifted or swapped entry in the gpr list would
    // show.
    for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x80000000u + (uint32_t)i;
    ctx.pc = 0x80010010;
    ctx.hi = 1;
    ctx.lo = 2;
    // Bits 0 and 10 are set, which the report must show as iec 1 and im2 1.
    ctx.cop0[k_cop0_sr] = 0x00000401;
    ctx.cop0[k_cop0_cause] = 0x400;
    ctx.cop0[k_cop0_epc] = 0x80010008;
    ctx.gpr[31] = 0x80012348;  // the call sits at 0x80012340
    ctx.gpr[16] = 0x8;         // below 16: no offset
    // Opcode 3 is JAL, and the low 26 bits hold the target's word address: 0x45678 >> 2 is
    // 0x1159E, so the word is 0x0C01159E. The top four address bits are not in the instruction;
    // the peek is expected at 0x80045678 again.
    uint32_t jal = (3u << 26) | ((0x80045678u & 0x0FFFFFFFu) >> 2);
    // RAM offset 0x12340 is the return address 0x80012348 less 8, the jump and its delay slot,
    // folded by the RAM mask.
    std::memcpy(&g_fake.ram[0x12340], &jal, 4);
    g_fake.ram[0x45678] = 0xEE;
    trace_set_cpu_context(&ctx);
    std::string r = write("x");
    EXPECT_NE(r.find("  \"cpu\": {\n    \"pc\": \"0x80010010\",\n    \"hi\": \"0x00000001\",\n    \"lo\": \"0x00000002\",\n"
                     "    \"sr\": \"0x00000401\",\n    \"cause\": \"0x00000400\",\n    \"epc\": \"0x80010008\",\n"
                     "    \"iec\": 1,\n    \"im2\": 1,\n    \"gpr\": [\"0x80000000\",\"0x80000001\","),
              std::string::npos);
    // Register values are expected in upper-case hex, while the bytes of the peeks are in lower
    // case.
    EXPECT_NE(r.find("\"0x80000009\",\"0x8000000A\""), std::string::npos);
    // The window starts 0x20 before the return address (0x80012348 - 0x20 = 0x80012328), so its 64
    // bytes cover the code on both sides of it.
    EXPECT_NE(r.find("\"ra\":{\"addr\":\"0x80012328\",\"len\":64,"), std::string::npos);
    EXPECT_NE(r.find(",\"s0\":{\"addr\":\"0x00000008\",\"len\":48,"), std::string::npos);
    EXPECT_NE(r.find(",\"jal_target\":{\"addr\":\"0x80045678\",\"len\":64,\"hex\":\"ee00"), std::string::npos);
    EXPECT_NE(r.find(",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":1024,\"hex\":\"5c5c"), std::string::npos);
    EXPECT_TRUE(json_valid(r));
}

TEST_F(LastRunReport, JalTargetNeedsAJumpInstruction)
{
    g_fake.ram.assign(0x200000, 0);
    g_fake.ram_mask = 0x1FFFFF;
    CpuContext ctx{};
    ctx.gpr[31] = 0x80012348;
    // Its top six bits are 9, where J has 2 and JAL has 3, so no target may be derived from it.
    uint32_t addiu = 0x27BDFFE8;  // not J or JAL
    std::memcpy(&g_fake.ram[0x12340], &addiu, 4);
    trace_set_cpu_context(&ctx);
    EXPECT_NE(write("x").find(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
}

TEST_F(LastRunReport, PeeksAreClippedToRamAndFoldedByTheMirrorMask)
{
    g_fake.ram.assign(0x200000, 0x11);
    g_fake.ram_mask = 0x1FFFFF;
    size_t pos = 0;
    // Offset 0x1FFFF0 leaves 16 bytes before the end of the 2 MiB RAM, so 16 of the 64 are shown.
    // The last argument is 0 for the first entry; with 1 a comma goes in front.
    crash_report_peek(&pos, "end", 0x801FFFF0, 64, 0);
    // Lies past the end of RAM, but 0x80200010 & 0x1FFFFF is 0x10, and the entry still prints the
    // address that was asked for.
    crash_report_peek(&pos, "mirror", 0x80200010, 4, 1);
    // Masking alone would turn this address into RAM offset 0x1070, so the region has to be
    // decided before the mask is applied.
    crash_report_peek(&pos, "io", 0x1F801070, 4, 1);
    crash_report_peek(&pos, "sp_end", 0x1F8003F8, 64, 1);
    size_t len = 0;
    // The buffer is read up to pos, the position the peeks advanced.
    std::string text(crash_report_buffer(&len), pos);
    EXPECT_EQ(text,
              "\"end\":{\"addr\":\"0x801FFFF0\",\"len\":16,\"hex\":\"" + std::string(32, '1') +
                  "\"},\"mirror\":{\"addr\":\"0x80200010\",\"len\":4,\"hex\":\"11111111\"},"
                  "\"io\":{\"addr\":\"0x1F801070\",\"len\":0,\"hex\":\"\"},"
                  "\"sp_end\":{\"addr\":\"0x1F8003F8\",\"len\":0,\"hex\":\"\"}");
    g_fake.scratchpad.assign(1024, 0x22);
    pos = 0;
    // Offset 0x3F8 is 1016, which leaves 8 of the scratchpad's 1024 bytes.
    crash_report_peek(&pos, "sp_end", 0x1F8003F8, 64, 0);
    EXPECT_EQ(std::string(crash_report_buffer(nullptr), pos),
              "\"sp_end\":{\"addr\":\"0x1F8003F8\",\"len\":8,\"hex\":\"2222222222222222\"}");
}

TEST_F(LastRunReport, PrintfAdvancesOnlyWhenTheTextFits)
{
    size_t pos = 0;
    crash_report_printf(&pos, "%s=%d", "a", 1);
    EXPECT_EQ(pos, 3u);
    size_t near_end = 8388607 - 2;
    crash_report_printf(&near_end, "%s", "toolong");
    // A text that does not fit leaves the position where it was, so no half-written member counts
    // as part of the report.
    EXPECT_EQ(near_end, 8388607u - 2);
    // A single character still fits at the same place, so the refused call did not close the
    // buffer.
    crash_report_printf(&near_end, "%s", "o");
    EXPECT_EQ(near_end, 8388607u - 1);
}

TEST_F(LastRunReport, FaultBlockNamesTheAccess)
{
    platform_modules_refresh();  // the module list the block reads
    PlatformFault f{};
    f.signo = 11;
    f.access = 1;
    f.fault_addr = 0x10;
    // An address inside this program, so the lookup in the module list has something to find.
    f.rip = (uint64_t)(uintptr_t)&write_last_run_report;
    f.rsp = (uint64_t)(uintptr_t)&f;
    std::string r = write("seh", &f);
    EXPECT_EQ(member(r, "code"), "\"0x0000000B\",");
    EXPECT_EQ(member(r, "access"), "\"write\",");
    EXPECT_EQ(member(r, "fault_addr"), "\"0x0000000000000010\",");
    EXPECT_NE(member(r, "module"), "\"?\",");
    EXPECT_TRUE(json_valid(r));

    f.signo = 8;
    f.access = -1;
    r = write("seh", &f);
    EXPECT_EQ(member(r, "access"), "\"?\",");
    // fault_addr still holds 0x10 from above; with an unknown access the report is expected to
    // print zero instead.
    EXPECT_EQ(member(r, "fault_addr"), "\"0x0000000000000000\",");
    EXPECT_TRUE(json_valid(r));
}

TEST_F(LastRunReport, NativeStackFindsReturnAddressesIntoTheProgram)
{
    platform_modules_refresh();  // the executable's text bounds
    std::string r = write("stack");
    size_t p = r.find("\"total_frames\": ");
    ASSERT_NE(p, std::string::npos);
    // 16 is the length of the searched key with its quotes, colon and space; stoi stops at the
    // first character after the number.
    EXPECT_GT(std::stoi(r.substr(p + 16)), 0);
    EXPECT_NE(r.find("\"frames\": [{\"rva\":\"0x"), std::string::npos);
}

TEST_F(LastRunReport, DispatchMissesAppearInTheTail)
{
    trace_dispatch_miss_record(0x80FFFFF0, 0x00FFFFF0, 1, 2, 3);
    std::string r = write("x");
    // The closing bracket right after the record requires it to be the last one listed, so misses
    // recorded by earlier tests do not disturb the match.
    EXPECT_NE(r.find("\"addr\":\"0x80FFFFF0\",\"phys\":\"0x00FFFFF0\",\"ra\":\"0x00000001\",\"a0\":\"0x00000002\","
                     "\"a1\":\"0x00000003\",\"frame\":0}]\n  },\n"),
              std::string::npos);
}

} // namespace

#include "core/probe.h"

namespace {

TEST_F(LastRunReport, SegmentMissesListTheCoreProbesTopEntries)
{
    // The counts outlive a single test; without this the totals below would include earlier
    // misses.
    probe_segment_miss_reset();
    for (int i = 0; i < 3; ++i) probe_segment_miss(0xBFC01000, 0x1FC01000, 0, 0, 0, 1);
    probe_segment_miss(0x80012000, 0x00012000, 0, 0, 0, 0);
    std::string r = write("x");
    // Three misses at one pc and one at another make a total of 4 but 2 unique entries. The last
    // argument of the probe decides the kind: 1 prints as bios, 0 as game.
    EXPECT_NE(r.find("  \"segment_misses\": {\n    \"total\": 4,\n    \"unique\": 2,\n    \"top\": ["
                     "{\"pc\":\"0xBFC01000\",\"home\":\"0x1FC01000\",\"count\":3,\"kind\":\"bios\"},"
                     "{\"pc\":\"0x80012000\",\"home\":\"0x00012000\",\"count\":1,\"kind\":\"game\"}]\n  },\n"),
              std::string::npos)
        << r.substr(r.find("\"segment_misses\""), 300);
    probe_segment_miss_reset();
}

} // namespace
