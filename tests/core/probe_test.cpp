// Runtime probes: the boot point, segment-alias resolution, the function trace list and the
// draw-distance clamp sites.
#include <cstdlib>
#include <string>

#include "interp_fixture.h"
#include "state/state.h"
#include "state/state_format.h"
#include "tests/support/temp_env.h"

using namespace interp_test;

namespace {

using ProbeTest = MachineTest;

// Passes addresses and register values straight to the probes and checks what they count and
// record; only the clamp test steps instructions. The probes keep state between calls, so the
// order within a test matters: the boot point fires once, segment misses add up per address, the
// function trace freezes, and the stack watch compares with the sp it remembers. The boot test
// arms the capture and sets the boot PC before the matching address arrives.
TEST_F(ProbeTest, BootPointMatchesEverySegmentAliasAndFiresOnce) {
    probe_check_boot_pc(&ctx, 0x80010000);
    EXPECT_FALSE(probe_boot_reached());  // no boot PC: never fires
    // The capture count is a running total, so the test looks at the difference.
    const uint32_t captures = boot_state_captures();
    TempFolder dir;
    boot_state_arm_capture(dir.file("boot.pst").c_str(), 1, 0x80010000);
    probe_set_boot_pc(0x80010000);
    probe_check_boot_pc(&ctx, 0x80010004);
    EXPECT_FALSE(probe_boot_reached());
    put32(0x80000000, 0x11111111);
    probe_check_boot_pc(&ctx, 0xA0010000);  // the KSEG1 alias
    EXPECT_TRUE(probe_boot_reached());
    EXPECT_EQ(boot_state_captures() - captures, 1u);
    EXPECT_TRUE(dir.exists("boot.pst"));
    EXPECT_EQ(get32(0x80000000), 0u);  // low RAM cleared
    probe_check_boot_pc(&ctx, 0x80010000);
    EXPECT_EQ(boot_state_captures() - captures, 1u);
    // The setter returns the flag it replaces, which is still true here.
    EXPECT_TRUE(probe_set_boot_reached(false));
}

bool only_kseg0(uint32_t a) { return a >= 0x80000000u && a < 0xA0000000u; }
bool nothing(uint32_t) { return false; }

TEST_F(ProbeTest, AliasResolutionTriesPhysicalKseg0AndKseg1) {
    // A result of 0 has two meanings: the address was accepted unchanged, or no alias was
    // accepted. Neither counts as a segment miss, so the total below is 2 after four calls.
    EXPECT_EQ(probe_alias_resolve(0x80010000, only_kseg0, 0, 0, 0), 0u);  // accepted as it is
    EXPECT_EQ(probe_alias_resolve(0x00010000, only_kseg0, 1, 2, 3), 0x80010000u);
    EXPECT_EQ(probe_alias_resolve(0xA0010000, only_kseg0, 1, 2, 3), 0x80010000u);
    EXPECT_EQ(probe_alias_resolve(0xA0010000, nothing, 1, 2, 3), 0u);
    EXPECT_EQ(probe_segment_miss_total(), 2u);
    EXPECT_EQ(probe_segment_miss_unique(), 2u);
    probe_alias_resolve(0x00010000, only_kseg0, 1, 2, 3);
    uint32_t addrs[4], resolved[4];
    uint64_t counts[4];
    // The repeated address adds to its own count and makes no new entry, so two of the four slots
    // are filled, the most frequent first.
    ASSERT_EQ(probe_top_segment_misses(addrs, resolved, counts, 4), 2u);
    EXPECT_EQ(addrs[0], 0x00010000u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(addrs[1], 0xA0010000u);
    SegmentMissRecord r;
    ASSERT_TRUE(probe_segment_miss_entry(1, &r));
    EXPECT_EQ(r.address, 0xA0010000u);
    EXPECT_EQ(r.resolved, 0x80010000u);
    EXPECT_STREQ(probe_owner_name(1), "bios");
    EXPECT_STREQ(probe_owner_name(0), "game");
}

TEST_F(ProbeTest, FunctionTraceListAndEnvironmentSyntax) {
    probe_fntrace_add(0x80010000);
    probe_fntrace_add(0x80010000);
    EXPECT_EQ(probe_fntrace_count(), 1u);
    // One entry is already listed, so 40 more would make 41, but the list stops at 32. Adding
    // address 0 then empties it.
    for (uint32_t i = 0; i < 40; i++) probe_fntrace_add(0x80020000 + 4 * i);
    EXPECT_EQ(probe_fntrace_count(), 32u);
    probe_fntrace_add(0);
    EXPECT_EQ(probe_fntrace_count(), 0u);
    {
        // Spaces, commas and semicolons separate items, and both hex and decimal are read. The
        // malformed items are dropped whole, and ALL sets a flag without taking a slot.
        ScopedEnv list("KORV_TEST_FNTRACE", "0x80010000, 4096;junk 0x8001zz ALL");
        probe_fntrace_parse_env("KORV_TEST_FNTRACE");
    }
    EXPECT_EQ(probe_fntrace_count(), 2u);
    EXPECT_EQ(probe_fntrace_entry(0), 0x80010000u);
    EXPECT_EQ(probe_fntrace_entry(1), 4096u);
    EXPECT_TRUE(probe_fntrace_all());
}

TEST_F(ProbeTest, TraceStopsAfterTheFirstEntryIntoTheLowest64Bytes) {
    probe_fntrace_add(0xFFFFFFFF);
    probe_function_entry(&ctx, 0x80010000);
    probe_function_entry(&ctx, 0x80000020);  // recorded, then the trace freezes
    probe_function_entry(&ctx, 0x80010000);
    // The third call still counts as an entry but leaves no trace record.
    EXPECT_EQ(probe_fntrace_seq(), 2u);
    FnTraceRecord r;
    ASSERT_TRUE(probe_fntrace_record(1, &r));
    EXPECT_EQ(r.pc, 0x80000020u);
    EXPECT_EQ(probe_entry_count(), 3u);
}

TEST_F(ProbeTest, StackWatchRecordsMovesToAnother64KiBRegion) {
    ctx.gpr[29] = 0x801FFF00;
    probe_function_entry(&ctx, 0x80010000);
    ctx.gpr[29] = 0x801FF000;  // same region
    probe_function_entry(&ctx, 0x80010000);
    // The upper half of sp changes from 0x801F to 0x801E, which makes this the one recorded move;
    // the first entry only set the starting point.
    ctx.gpr[29] = 0x801EFF00;
    probe_function_entry(&ctx, 0x80010000);
    ASSERT_EQ(probe_stack_change_count(), 1u);
    ProbeStackChange c;
    ASSERT_TRUE(probe_stack_change_get(0, &c));
    EXPECT_EQ(c.previous_sp, 0x801FFF00u);  // the last sp that started a region
    EXPECT_EQ(c.new_sp, 0x801EFF00u);
}

TEST_F(ProbeTest, ClampSitesAreSortedCappedAndNeedTheExpectedWord) {
    std::vector<DrawClampSite> sites(300);
    // Addresses run downwards, from 0x801004AC at index 0 to 0x80100000 at index 299. The cap must
    // therefore apply in list order before sorting, or the highest addresses would be lost instead
    // of the last listed.
    for (int i = 0; i < 300; i++) sites[size_t(i)] = {0x80100000u + 4u * uint32_t(299 - i), 0x24080000u, 8, 100};
    testing::internal::CaptureStderr();
    EXPECT_EQ(draw_clamp_load_sites(sites.data(), 300), 256u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "korvinale: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_TRUE(drawdist_clamp_enabled());
    const uint32_t kept = 0x80100000u + 4u * 299u;  // the first listed site
    ASSERT_NE(drawdist_clamp_lookup(kept, 0x24080000u), nullptr);
    EXPECT_EQ(drawdist_clamp_lookup(kept, 0x24080001u), nullptr);
    EXPECT_EQ(drawdist_clamp_lookup(0x80100000u, 0x24080000u), nullptr);  // beyond the first 256
    // In the interpreter: the register is clamped before the instruction at a site in the
    // game code region, and a different live word leaves it alone.
    test_game_install(0x80010000, 0x80200000, {});
    uint32_t next;
    ctx.gpr[8] = 500;
    interp_step(&ctx, kept, 0x24080000u | 0x0000u, &next);  // addiu t0, zero, 0: overwrites t0
    ctx.gpr[8] = 500;
    // This instruction copies r8 to r9, so r9 shows whether r8 was clamped first.
    interp_step(&ctx, kept, 0x01004821u, &next);  // addu t1, t0, zero: word differs, no clamp
    EXPECT_EQ(ctx.gpr[9], 500u);
    DrawClampSite one = {kept, 0x01004821u, 8, 100};
    // Loading replaces the whole earlier table. The site now expects the live word, so r8 drops
    // from 500 to 100 before the copy.
    draw_clamp_load_sites(&one, 1);
    interp_step(&ctx, kept, 0x01004821u, &next);
    EXPECT_EQ(ctx.gpr[9], 100u);
    // Only the low 5 bits of the register field count: 40 names r8.
    DrawClampSite wide = {kept, 0x01004821u, 40, 7};
    draw_clamp_load_sites(&wide, 1);
    EXPECT_EQ(drawdist_clamp_lookup(kept, 0x01004821u)->reg, 8u);
    // A null list counts as empty whatever its length says, and clears the table, which turns
    // clamping off.
    EXPECT_EQ(draw_clamp_load_sites(nullptr, 3), 0u);
    EXPECT_FALSE(drawdist_clamp_enabled());
}

}  // namespace
