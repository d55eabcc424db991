/*
 * Drives the trace recorders directly and reads back what they kept: watched RAM reads, dispatch
 * misses, cycle hits, register captures, BIOS calls and per-frame counters. Most tests set the
 * frame and cycle in g_fake, call a recorder, then compare the stored record. Recorder state is
 * global and can outlive a test, so tests either measure from a starting total, reset or clear
 * first, or disarm and restore at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "diag/trace.h"
#include "fake_machine.h"

namespace {

class TraceRecorders : public testing::Test {
protected:
    FakeMachineScope machine;
};

TEST_F(TraceRecorders, FrameRecorderTakesOnlyTheWatchedRangeDuringTheArmedFrame)
{
    g_fake.frame = 7;
    g_fake.cycle = 900;
    // The recorder is armed for frame 7 and addresses 0x1000 up to but not including 0x1004. Of
    // the four reads below, one is at the upper bound, one lies below the range and one comes in
    // frame 8, so only 0xCAFEBABE is kept.
    ASSERT_EQ(trace_frame_recorder_arm(7, 0x1000, 0x1004), 0);
    EXPECT_EQ(trace_read_watch_on, 1u);
    trace_record_ram_read(0x1004, 1);  // hi is exclusive
    trace_record_ram_read(0x0FFF, 2);
    trace_record_ram_read(0x1000, 0xCAFEBABE);
    g_fake.frame = 8;
    trace_record_ram_read(0x1000, 3);  // another frame
    ASSERT_EQ(trace_frame_recorder_count(), 1u);
    const FrameAccessRecord* r = trace_frame_recorder_entry(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, k_access_ramr);
    EXPECT_EQ(r->addr, 0x1000u);
    EXPECT_EQ(r->value, 0xCAFEBABEu);
    EXPECT_EQ(r->pc, 0u);
    EXPECT_EQ(r->ra, 0u);
    EXPECT_EQ(r->cycle, 900u);
    EXPECT_EQ(trace_frame_recorder_entry(1), nullptr);
    trace_frame_recorder_disarm();
    EXPECT_EQ(trace_read_watch_on, 0u);
}

TEST_F(TraceRecorders, FrameRecorderCountsOverflowPastItsCapacity)
{
    ASSERT_EQ(trace_frame_recorder_arm(0, 0, 0x200000), 0);
    // The mask keeps each address inside the armed range, so capacity is the only limit. The extra
    // read is counted as overflow and dropped; the last entry still holds the value capacity - 1.
    for (uint32_t i = 0; i < k_frame_access_capacity + 1; ++i) trace_record_ram_read(i & 0xFFFF, i);
    EXPECT_EQ(trace_frame_recorder_count(), k_frame_access_capacity);
    EXPECT_EQ(trace_frame_recorder_overflow(), 1u);
    EXPECT_EQ(trace_frame_recorder_entry(k_frame_access_capacity - 1)->value, k_frame_access_capacity - 1);
    trace_frame_recorder_disarm();
}

TEST_F(TraceRecorders, AccessKindNames)
{
    const char* names[] = {"ramw", "spw", "mmiow", "mmior", "ramr", "?"};
    for (uint8_t k = 0; k < 6; ++k) EXPECT_STREQ(trace_access_kind_name(k), names[k]);
}

TEST_F(TraceRecorders, DispatchMissRingWrapsAndCountsDistinctTargets)
{
    // Totals carry over from earlier tests, so the checks below work from these starting values.
    uint64_t base = trace_dispatch_miss_total();
    uint32_t unique_before = trace_dispatch_miss_unique();
    bool pad_seen_before = trace_dispatch_miss_count_of(4) != 0;
    g_fake.frame = 0x1234567890ull;
    // Offset the sequence so that this test's first miss lands in slot 0.
    uint64_t pad = (k_dispatch_miss_capacity - (base % k_dispatch_miss_capacity)) % k_dispatch_miss_capacity;
    // The padding misses share target 4, which adds one distinct target at most, and none if that
    // target was seen before.
    for (uint64_t i = 0; i < pad; ++i) trace_dispatch_miss_record(0xA0000000, 0x00000004, 0, 0, 0);
    uint64_t first = base + pad;
    for (uint32_t i = 0; i < 70000; ++i)
        trace_dispatch_miss_record(0x80000000 | (i * 4), 0x00100000 + (i % 3) * 4, 0x31, 0x4, 0x5);
    EXPECT_EQ(trace_dispatch_miss_total(), first + 70000);
    DispatchMissRecord r;
    trace_dispatch_miss_at(0, &r);
    // Misses 0 and 65536 of the loop both land in slot 0, and the later one stays.
    EXPECT_EQ(r.seq, first + 65536);
    EXPECT_EQ(r.addr, 0x80000000u | (65536u * 4));
    // 65536 % 3 is 1, so the target is 0x00100004.
    EXPECT_EQ(r.phys, 0x00100000u + (65536u % 3) * 4);
    EXPECT_EQ(r.ra, 0x31u);
    // The record keeps the low 32 bits of the frame number 0x1234567890.
    EXPECT_EQ(r.frame, 0x34567890u);
    // 70000 is 3 * 23333 + 1, so the first of the three targets gets the extra miss.
    EXPECT_EQ(trace_dispatch_miss_count_of(0x00100000), 23334u);
    EXPECT_EQ(trace_dispatch_miss_count_of(0x00100008), 23333u);
    uint32_t pad_new = (pad > 0 && !pad_seen_before) ? 1u : 0u;
    EXPECT_EQ(trace_dispatch_miss_unique() - unique_before, 3u + pad_new);
}

TEST_F(TraceRecorders, DispatchTailAndZeroCounterAreEmpty)
{
    EXPECT_EQ(trace_dispatch_tail_total(), 0u);
    EXPECT_EQ(trace_dispatch_tail_at(5), 0u);
    EXPECT_EQ(dispatch_tail_count(), 0u);
    EXPECT_EQ(trace_zero_counter(), 0u);
}

TEST_F(TraceRecorders, CycleWatchPointModeWithCapacityOneDisarmsAfterTheFirstHit)
{
    // An end address of 0 selects point mode, where one pass through the anchor makes a hit. The
    // single hit fills the capacity and disarms the watch, so the pass at cycle 300 leaves no
    // trace.
    trace_cyc_watch_arm(0x80010000, 0, 1);
    g_fake.cycle = 100;
    EXPECT_EQ(trace_cyc_watch_check(0x80020000, nullptr), 0);
    g_fake.cycle = 150;
    trace_cyc_watch_check(0xA0010000, nullptr);  // same physical address as the anchor
    EXPECT_EQ(trace_cyc_watch_armed(), 0);
    g_fake.cycle = 300;
    trace_cyc_watch_check(0x80010000, nullptr);
    CycWatchHit hits[4];
    ASSERT_EQ(trace_cyc_watch_hits(hits, 4), 1u);
    EXPECT_EQ(hits[0].index, 0u);
    EXPECT_EQ(hits[0].pc, 0x00010000u);
    EXPECT_EQ(hits[0].cycles, 150u);
}

TEST_F(TraceRecorders, CycleWatchSpanModeMeasuresAnchorToEnd)
{
    trace_cyc_watch_arm(0x80010000, 0x80010100, 2);
    // The end at cycle 5 has no anchor before it and is ignored. The anchor at 10 and the end at
    // 35 give 25 cycles; 50 and 51 give 1. The second hit fills the capacity and disarms the
    // watch.
    const uint64_t steps[][2] = {{0x80010100, 5}, {0x80010000, 10}, {0x80010000, 10}, {0x80010100, 35},
                                 {0x80010000, 50}, {0x80010100, 51}};
    for (const auto& s : steps) {
        g_fake.cycle = s[1];
        trace_cyc_watch_check((uint32_t)s[0], nullptr);
    }
    CycWatchHit hits[4];
    ASSERT_EQ(trace_cyc_watch_hits(hits, 4), 2u);
    EXPECT_EQ(hits[0].cycles, 25u);
    EXPECT_EQ(hits[1].cycles, 1u);
    EXPECT_EQ(hits[1].index, 1u);
    EXPECT_EQ(trace_cyc_watch_armed(), 0);
}

TEST_F(TraceRecorders, DirtyBreakCaptureFiresOnceWithTheRegisters)
{
    CpuContext ctx{};
    ctx.gpr[31] = 0x31;
    ctx.gpr[4] = 4;
    ctx.gpr[5] = 5;
    ctx.gpr[6] = 6;
    ctx.gpr[7] = 7;
    ctx.gpr[29] = 0x801FFF00;
    g_fake.frame = 42;
    trace_dirty_break_clear();
    trace_dirty_break_arm(0x80100000, 0x80100010);
    // The range excludes its upper bound, so this address does not fire. The next one does, and
    // the same address then returns 0 until the capture is armed again.
    EXPECT_EQ(trace_cyc_watch_check(0x80100010, ctx.gpr), 0);
    EXPECT_EQ(trace_cyc_watch_check(0x80100008, ctx.gpr), 1);
    EXPECT_EQ(trace_cyc_watch_check(0x80100008, ctx.gpr), 0);
    DirtyBreakCapture c;
    trace_dirty_break_get(&c);
    EXPECT_EQ(c.hits, 1u);
    EXPECT_EQ(c.target, 0x80100008u);
    EXPECT_EQ(c.ra, 0x31u);
    EXPECT_EQ(c.a3, 7u);
    EXPECT_EQ(c.sp, 0x801FFF00u);
    EXPECT_EQ(c.frame, 42u);
    // Arming again allows another capture but keeps the hit count, which therefore reaches 2. With
    // no register array the captured ra is 0.
    trace_dirty_break_arm(0, 0x10);
    EXPECT_EQ(trace_cyc_watch_check(4, nullptr), 1);
    trace_dirty_break_get(&c);
    EXPECT_EQ(c.ra, 0u);
    EXPECT_EQ(c.hits, 2u);
}

TEST_F(TraceRecorders, BiosCallRecorderCountsPairs)
{
    uint64_t base = trace_bioscall_total();
    g_fake.last_func = 0xBFC00000;
    g_fake.in_handler = 1;
    trace_bioscall_record(0xA0, 0x3F, 1, 2, 3, 4, 5, 6);
    trace_bioscall_record(0xA0, 0x3F, 0, 0, 0, 0, 0, 0);
    trace_bioscall_record(0xB0, 0x3F, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(trace_bioscall_total(), base + 3);
    // Counts are kept per pair, so 0x3F under 0xA0 and under 0xB0 are separate. They are compared
    // as absolute values, unlike the total, so another test recording these pairs in the same
    // process could upset them.
    EXPECT_EQ(trace_bioscall_pair_count(0xA0, 0x3F), 2u);
    EXPECT_EQ(trace_bioscall_pair_count(0xB0, 0x3F), 1u);
    BiosCallRecord r;
    trace_bioscall_at(base, &r);
    EXPECT_EQ(r.seq, base);
    EXPECT_EQ(r.args[7], 6u);
    EXPECT_EQ(r.func, 0xBFC00000u);
    EXPECT_EQ(r.in_handler, 1);
}

TEST_F(TraceRecorders, DirtyInsnRecordStoresCodeMinus56UnlessFrozen)
{
    uint64_t total0;
    // A null slot pointer asks for the total alone.
    trace_dirty_insn_get(nullptr, &total0);
    trace_dirty_insn_record(1, 2, 60);
    DirtyInsnSlot s;
    uint64_t total;
    trace_dirty_insn_get(&s, &total);
    EXPECT_EQ(total, total0 + 1);
    EXPECT_EQ(s.seq, total0);
    // 60 - 56 = 4.
    EXPECT_EQ(s.code, 4);
    trace_dirty_insn_freeze(1);
    // While frozen, a record changes neither the total nor the stored slot.
    trace_dirty_insn_record(9, 9, 0);
    trace_dirty_insn_get(&s, &total);
    EXPECT_EQ(total, total0 + 1);
    EXPECT_EQ(s.a, 1u);
    // The freeze is global and would silence later recordings if left on.
    trace_dirty_insn_freeze(0);
}

TEST(TraceCounters, HistoryMaximumAndJson)
{
    trace_dispatch_counters_reset();
    for (int i = 0; i < 3; ++i) trace_dispatch_count_call(k_dispatch_counter_80046264, 10, 1000);
    // The first call in frame 11 closes frame 10, whose history entry takes this call's cycle,
    // 2000, and not the 1000 of its own calls. Frame 11 is still open, so its two calls show only
    // in cur_count.
    trace_dispatch_count_call(k_dispatch_counter_80046264, 11, 2000);
    trace_dispatch_count_call(k_dispatch_counter_80046264, 11, 2100);
    char buf[8192];
    int n = trace_dispatch_counters_json(buf, sizeof buf);
    std::string s(buf, (size_t)n);
    EXPECT_EQ(s,
              "  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":0,\"cur_count\":0,\"history\":[]},\n"
              "  \"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":0,\"cur_count\":0,\"history\":[]},\n"
              "  \"dispatch_80046264\": {\"max_per_frame\":3,\"cur_frame\":11,\"cur_count\":2,\"history\":["
              "{\"f\":10,\"n\":3,\"cyc\":2000}]},\n");
}

TEST(TraceCounters, HistoryKeepsTheLast32Frames)
{
    trace_dispatch_counters_reset();
    // Each call closes the frame before it, so frames 0 to 38 are closed and 39 is still open. The
    // last 32 closed frames are 7 to 38, each stamped with the next frame's cycle: 8 for frame 7.
    for (uint64_t f = 0; f < 40; ++f) trace_dispatch_count_call(k_dispatch_counter_8001A954, f, f);
    char buf[8192];
    std::string s(buf, (size_t)trace_dispatch_counters_json(buf, sizeof buf));
    EXPECT_EQ(s.find("{\"f\":6,"), std::string::npos);
    EXPECT_NE(s.find("[{\"f\":7,\"n\":1,\"cyc\":8}"), std::string::npos);
    EXPECT_NE(s.find("{\"f\":38,\"n\":1,\"cyc\":39}]}"), std::string::npos);
}

TEST(TraceContext, RegisteredContextFeedsRaAndSp)
{
    CpuContext ctx{};
    ctx.gpr[31] = 0x8001234C;
    ctx.gpr[29] = 0x801FFF00;
    CpuContext* before = trace_cpu_context();
    trace_set_cpu_context(&ctx);
    EXPECT_EQ(trace_ctx_ra(), 0x8001234Cu);
    EXPECT_EQ(trace_ctx_sp(), 0x801FFF00u);
    // ctx is a local, so leaving it registered would leave a dangling pointer behind.
    trace_set_cpu_context(before);
}

TEST(TraceReports, CeProfileHasItsFixedEmptyForm)
{
    char buf[1024];
    int n = trace_ce_profile_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, (size_t)n),
              "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
              "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    // A buffer too small for the text gives 0, not a partial length.
    EXPECT_EQ(trace_ce_profile_json(buf, 10), 0);
}

} // namespace

TEST(CallRetWatch, ArmedOnlyForANonEmptyWindowAndTheRingWraps)
{
    struct Case {
        uint32_t lo, hi;
        int armed;
    };
    const Case cases[] = {{0, 0, 0}, {0x80010000u, 0x80010000u, 0}, {0x80020000u, 0x80010000u, 0},
                          {0x80010000u, 0x80010004u, 1}, {0, 0xFFFFFFFFu, 1}};
    for (const Case& c : cases) {
        // Equal or reversed bounds make an empty window, which leaves the watch disarmed.
        callret_watch_set(c.lo, c.hi);
        EXPECT_EQ(callret_watch_armed(), c.armed) << std::hex << c.lo << ".." << c.hi;
    }
    callret_watch_set(0x80010000u, 0x80020000u);
    EXPECT_EQ(callret_watch_covers(0x80010000u), 1);
    EXPECT_EQ(callret_watch_covers(0x8001FFFCu), 1);
    EXPECT_EQ(callret_watch_covers(0x80020000u), 0);
    EXPECT_EQ(callret_watch_covers(0x8000FFFCu), 0);
    // Each call hands out the next ring slot and advances the total, which keeps counting past the
    // ring's size.
    for (uint32_t i = 0; i < 100; ++i) callret_watch_next()->tgt = 0x80010000u + i * 4;
    EXPECT_EQ(callret_watch_cells.total, 100u);
    // Record 99 lives in slot 99 % 64 = 35; record 36 was overwritten by record 100 - 64 = 36.
    EXPECT_EQ(callret_watch_cells.ring[35].tgt, 0x80010000u + 99 * 4);
    // Slot 36 still holds record 36, the oldest of the last 64; only a record 100 would replace
    // it.
    EXPECT_EQ(callret_watch_cells.ring[36].tgt, 0x80010000u + 36 * 4);
    // Setting a window also zeroes the total. The empty window covers nothing, not even address 0,
    // its own lower bound.
    callret_watch_set(0, 0);
    EXPECT_EQ(callret_watch_cells.total, 0u);
    EXPECT_EQ(callret_watch_covers(0), 0);
}
