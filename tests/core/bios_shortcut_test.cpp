// BIOS-call shortcuts: the event functions performed on the guest's event control blocks,
// their bounds, the costs, the HLE call ring and boot skip.
#include <string>

#include "core/bios_backend.h"
#include "core/bios_shortcut.h"
#include "interp_fixture.h"

using namespace interp_test;

namespace {

constexpr uint32_t TABLE = 0x80090000;  // event control blocks
// Size of one event control block in bytes, that is seven 32-bit words.
constexpr uint32_t EVCB = 28;
enum : uint32_t { v0 = 2, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t1 = 9, ra = 31 };

class BiosShortcutTest : public MachineTest {
protected:
    psx_bios_image image{};
    BiosModule module{};

    void SetUp() override {
        MachineTest::SetUp();
        hle_reset();
        image.deliver_event_ret = 0xBFC01234;
        image.shell_entry_phys = 0x1FC06000;
        module = k_test_bios_module;
        module.image = &image;
        bios_backend_activate(&module);
        // Must follow activation, which switches the shortcuts off, and it needs the two image
        // addresses set above.
        hle_configure(true, true);
        set_table(TABLE, 4);
        ctx.gpr[ra] = 0x80012340;
    }
    void TearDown() override {
        hle_reset();
        // module and image are members of the test, so the active backend is cleared before they
        // are destroyed.
        bios_backend_activate(nullptr);
        MachineTest::TearDown();
    }
    // Writes the table's base and its size in bytes, not entries, so 4 entries are stored as 112.
    // The 0xA0000000 addresses are the uncached view of low RAM.
    void set_table(uint32_t base, uint32_t entries) {
        put32(0xA0000120, base);
        put32(0xA0000124, entries * EVCB);
    }
    // Fills the first five words of a block and leaves the last two as they were. Entry 1, for
    // example, starts at 0x8009001C, with its status at 0x80090020.
    void set_entry(uint32_t i, uint32_t cls, uint32_t status, uint32_t kind, uint32_t mode, uint32_t func = 0) {
        uint32_t e = TABLE + i * EVCB;
        put32(e, cls);
        put32(e + 4, status);
        put32(e + 8, kind);
        put32(e + 12, mode);
        put32(e + 16, func);
    }
    uint32_t status(uint32_t i) { return get32(TABLE + i * EVCB + 4); }
    // Calls B0 function fn with a0..a3; returns the hook's answer.
    int call(uint32_t fn, uint32_t x0 = 0, uint32_t x1 = 0, uint32_t x2 = 0, uint32_t x3 = 0) {
        ctx.gpr[t1] = fn;
        ctx.gpr[a0] = x0;
        ctx.gpr[a1] = x1;
        ctx.gpr[a2] = x2;
        ctx.gpr[a3] = x3;
        // A marker value: if v0 still holds 0xDEAD afterwards, the hook wrote no result.
        ctx.gpr[v0] = 0xDEAD;
        return hle_bios_call_hook(&ctx, 0xB0);
    }
    uint64_t cycles_of(uint32_t fn, uint32_t x0 = 0, uint32_t x1 = 0) {
        // Flushing before the first reading keeps cycles left over from earlier work out of the
        // measured cost.
        timing_flush_pending();
        uint64_t before = timing_now();
        call(fn, x0, x1);
        return timing_now() - before;
    }
};

TEST_F(BiosShortcutTest, ConfigurationNeedsTheImageAddresses) {
    EXPECT_TRUE(hle_kernel_calls_enabled());
    EXPECT_TRUE(hle_boot_skip_enabled());
    EXPECT_STREQ(hle_mode_name(), "HLE (LLE fallback)");
    EXPECT_NE(g_hle_bios_call_hook, nullptr);
    image.deliver_event_ret = 0;
    image.shell_entry_phys = 0;
    bios_backend_activate(&module);
    hle_configure(true, true);
    EXPECT_FALSE(hle_kernel_calls_enabled());
    EXPECT_FALSE(hle_boot_skip_enabled());
    EXPECT_STREQ(hle_mode_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(g_hle_bios_call_hook, nullptr);
}

TEST_F(BiosShortcutTest, DeliverEventWithoutAMatchChangesNothingAndStillCosts) {
    set_entry(0, 0xF0000003, 0x2000, 0x20, 0x2000);
    // The class matches but kind 0x40 does not match the entry's 0x20. The cost follows the table
    // size: 12 for each of 4 entries plus 36 gives 84 cycles.
    EXPECT_EQ(cycles_of(0x07, 0xF0000003, 0x40), 12u * 4 + 36);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(status(0), 0x2000u);
}

TEST_F(BiosShortcutTest, DeliverEventMarksReadyOrCallsTheHandler) {
    set_entry(0, 0xF0000003, 0x2000, 0x20, 0x2000);          // set ready
    set_entry(1, 0xF0000003, 0x1000, 0x20, 0x2000);          // disabled: untouched
    set_entry(2, 0xF0000003, 0x2000, 0x20, 0x1000, 0x80030000);  // call the handler
    // Delivery does not stop at the first match. Entry 0 becomes ready because its mode is 0x2000,
    // and entry 2 has its handler called because its mode is 0x1000.
    EXPECT_EQ(call(0x07, 0xF0000003, 0x20), 1);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(status(1), 0x1000u);
    EXPECT_EQ(g_test_bios.calls, 1u);
    EXPECT_EQ(g_test_bios.last_target, 0x80030000u);
    EXPECT_EQ(g_test_bios.last_return, 0xBFC01234u);  // the image's deliver-event return
    EXPECT_EQ(ctx.gpr[ra], 0x80012340u);  // restored around the handler
    EXPECT_EQ(ctx.gpr[v0], 0u);
}

TEST_F(BiosShortcutTest, OpenEventTakesTheFirstFreeEntryOrFails) {
    set_entry(0, 1, 0x2000, 1, 0x2000);
    EXPECT_EQ(call(0x08, 0xF2000000, 0x0100, 0x1000, 0x80031000), 1);
    // The handle is 0xF1000000 plus the entry index; entry 0 is in use, so the free entry 1 is
    // taken.
    EXPECT_EQ(ctx.gpr[v0], 0xF1000001u);
    // A newly opened event is disabled, and delivery skips it until EnableEvent sets 0x2000.
    EXPECT_EQ(status(1), 0x1000u);
    EXPECT_EQ(get32(TABLE + EVCB), 0xF2000000u);
    EXPECT_EQ(get32(TABLE + EVCB + 16), 0x80031000u);
    // With no entry left at status 0 the call is still performed natively: it costs 6 * 4 + 40 =
    // 64 cycles and returns 0xFFFFFFFF as the failure value.
    for (uint32_t i = 0; i < 4; i++) set_entry(i, 1, 0x1000, 1, 0x2000);
    EXPECT_EQ(cycles_of(0x08, 1, 1), 6u * 4 + 40);
    EXPECT_EQ(ctx.gpr[v0], 0xFFFFFFFFu);
}

// Takes one entry through its states: 0x4000 is ready, 0x2000 enabled, 0x1000 disabled and 0 free.
// Testing a ready event consumes the readiness, so the second test answers 0.
TEST_F(BiosShortcutTest, CloseTestEnableDisable) {
    set_entry(1, 1, 0x4000, 1, 0x2000);
    EXPECT_EQ(call(0x0B, 0xF1000001), 1);  // TestEvent: ready -> enabled, 1
    EXPECT_EQ(ctx.gpr[v0], 1u);
    EXPECT_EQ(status(1), 0x2000u);
    EXPECT_EQ(call(0x0B, 0xF1000001), 1);  // not ready now: 0
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(call(0x0D, 0xF1000001), 1);  // DisableEvent
    EXPECT_EQ(status(1), 0x1000u);
    EXPECT_EQ(call(0x0C, 0xF1000001), 1);  // EnableEvent
    EXPECT_EQ(status(1), 0x2000u);
    // The hook answers 1 here because it handled the call, even though the entry did not change.
    EXPECT_EQ(call(0x0C, 0xF1000002), 1);  // a free entry stays free
    EXPECT_EQ(status(2), 0u);
    EXPECT_EQ(call(0x09, 0xF1000001), 1);  // CloseEvent
    EXPECT_EQ(status(1), 0u);
    EXPECT_EQ(ctx.gpr[v0], 1u);
}

// An index beyond the table must not touch memory after it: the call goes to the BIOS.
class OutOfRangeEventTest : public BiosShortcutTest, public ::testing::WithParamInterface<uint32_t> {};
TEST_P(OutOfRangeEventTest, FallsBackToTheTranslatedBios) {
    // Index 4 is the first one past a table of 4, and its status word would lie at 0x80090074.
    // TestEvent, for one, would turn the 0x4000 stored there into 0x2000 if the bound were missed.
    const uint32_t after = TABLE + 4 * EVCB + 4;  // the status word of a fifth entry
    put32(after, 0x4000);
    uint64_t records = hle_trace_count();
    EXPECT_EQ(call(GetParam(), 0xF1000004), 0);
    EXPECT_EQ(get32(after), 0x4000u);
    EXPECT_EQ(ctx.gpr[v0], 0xDEADu);
    ASSERT_EQ(hle_trace_count(), records + 1);
    // Kind 0 marks a call left to the BIOS; a call performed natively is recorded as 1 and a boot
    // skip as 2. The old count is the index of the new record.
    EXPECT_EQ(hle_trace_entry(records)->kind, 0u);
    EXPECT_EQ(call(GetParam(), 0xF100FFFF), 0);
}
INSTANTIATE_TEST_SUITE_P(CloseTestEnableDisable, OutOfRangeEventTest, ::testing::Values(0x09u, 0x0Bu, 0x0Cu, 0x0Du));

TEST_F(BiosShortcutTest, TableSizeOutOfBoundsFallsBack) {
    // No entry at all, one byte short of an entry, 4097 entries (0x1C000 is 4096 * 28), and the
    // largest 32-bit value.
    for (uint32_t size : {0u, 27u, 28u + 0x1C000u, 0xFFFFFFFFu}) {
        put32(0xA0000124, size);
        EXPECT_EQ(call(0x0B, 0), 0) << size;
    }
    put32(0xA0000124, 28);
    // The size is valid again, so this refusal comes from the null table base alone.
    put32(0xA0000120, 0);
    EXPECT_EQ(call(0x0B, 0), 0);
    set_table(TABLE, 1);
    // With base and size both good the same call succeeds, so the refusals above came from the
    // bounds. A handle of 0, without the 0xF1 prefix, is accepted too.
    EXPECT_EQ(call(0x0B, 0), 1);
    EXPECT_EQ(call(0x0A, 0), 0);  // WaitEvent is never performed natively
}

TEST_F(BiosShortcutTest, OtherVectorsAreRecordedAndLeftToTheBios) {
    ctx.gpr[t1] = 0x3F;
    EXPECT_EQ(hle_bios_call_hook(&ctx, 0xA0), 0);
    EXPECT_EQ(hle_bios_call_hook(&ctx, 0xC0), 0);
    // The function number is 0x3F both times, but a different vector starts a record of its own.
    EXPECT_EQ(hle_trace_count(), 2u);
    EXPECT_EQ(hle_bios_call_hook(&ctx, 0x1FC01000), 0);  // neither vector nor shell: no record
    EXPECT_EQ(hle_trace_count(), 2u);
}

TEST_F(BiosShortcutTest, RepeatedCallsShareARecordUntilTheResultChanges) {
    set_entry(0, 1, 0x2000, 1, 0x2000);
    // The event is enabled but not ready, so all three calls return 0 and fold into one record
    // with a repeat of 3.
    call(0x0B, 0xF1000000);
    call(0x0B, 0xF1000000);
    call(0x0B, 0xF1000000);
    ASSERT_EQ(hle_trace_count(), 1u);
    EXPECT_EQ(hle_trace_entry(0)->repeat, 3u);
    EXPECT_EQ(hle_trace_entry(0)->kind, 1u);
    // Marks the event ready by hand, so the next call has the same arguments but a different
    // result, which opens a second record.
    put32(TABLE + 4, 0x4000);
    call(0x0B, 0xF1000000);  // result 1 now
    ASSERT_EQ(hle_trace_count(), 2u);
    EXPECT_EQ(hle_trace_entry(1)->result, 1u);
    EXPECT_EQ(hle_trace_entry(1)->repeat, 1u);
    EXPECT_EQ(hle_trace_entry(2), nullptr);
}

TEST_F(BiosShortcutTest, BootSkipFiresOnceAndNeverAfterTheBootPoint) {
    EXPECT_TRUE(hle_boot_skip_pending());
    // The address equals the image's shell_entry_phys, which is what makes the hook treat it as
    // the shell entry.
    EXPECT_EQ(hle_bios_call_hook(&ctx, 0x1FC06000), 1);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(hle_trace_entry(0)->kind, 2u);
    EXPECT_EQ(hle_bios_call_hook(&ctx, 0x1FC06000), 0);
    // The skip has already been used up. Without configuring again, that alone could explain the
    // refusals below, and they would say nothing about the boot point.
    hle_configure(true, true);
    probe_set_boot_reached(true);
    EXPECT_FALSE(hle_boot_skip_pending());
    EXPECT_EQ(hle_bios_call_hook(&ctx, 0x1FC06000), 0);
}

TEST_F(BiosShortcutTest, VsyncShortcutStaysOffUntilConfiguredAndCountsFallbacks) {
    EXPECT_EQ(vsync_query_hook(&ctx, 0x80012000), 0);
    vsync_query_configure(0x80012000, 0x80090100, 0x80090104, 0x80090108, 0x8009010C);
    // The shortcut serves the query with a0 = 0xFFFFFFFF (-1); a0 = 0 is counted as a mode
    // fallback before the layout matters.
    ctx.gpr[a0] = 0;
    EXPECT_EQ(vsync_query_hook(&ctx, 0x80012000), 0);  // mode fallback
    ctx.gpr[a0] = 0xFFFFFFFF;
    EXPECT_EQ(vsync_query_hook(&ctx, 0x80012000), 0);  // layout fallback: pointers not set up
    vsync_query_add_horizon_site(0x80012340);
    // A repeated site and a zero address are both ignored, so three calls leave one horizon site.
    vsync_query_add_horizon_site(0x80012340);
    vsync_query_add_horizon_site(0);
    char json[1024];
    int n = vsync_query_stats_json(json, sizeof json);
    std::string s(json, size_t(n));
    // The hook ran three times, but the call made before vsync_query_configure does not show in
    // the total.
    EXPECT_NE(s.find("\"calls\":2"), std::string::npos) << s;
    EXPECT_NE(s.find("\"fallback_mode\":1"), std::string::npos) << s;
    EXPECT_NE(s.find("\"fallback_layout\":1"), std::string::npos) << s;
    EXPECT_NE(s.find("\"horizon_sites\":1"), std::string::npos) << s;
}

TEST_F(BiosShortcutTest, VsyncShortcutReproducesTheFunction) {
    const uint32_t F = 0x80012000;
    vsync_query_configure(F, 0x80090100, 0x80090104, 0x80090108, 0x8009010C);
    // The shortcut runs only when these guest variables hold the expected hardware pointers: the
    // GPU status register and the timer 1 counter. Left unset, they cause the layout fallback of
    // the test above.
    put32(0x80090104, 0x1F801814);
    put32(0x80090108, 0x1F801110);
    put32(0x8009010C, 0x10);
    put32(0x80090100, 77);
    ctx.gpr[a0] = 0xFFFFFFFF;
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[16] = 0x1616;
    ctx.gpr[17] = 0x1717;
    EXPECT_EQ(vsync_query_hook(&ctx, F), 1);
    // Control goes straight back to the caller through ra, as if the guest function had returned.
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.gpr[v0], 77u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[16], 0x1616u);  // restored from the stack
    EXPECT_EQ(ctx.gpr[17], 0x1717u);
    // The shortcut also leaves the function's stack traces behind: a 32-byte frame with the return
    // address at offset 24, here 0x801FFEF8.
    EXPECT_EQ(get32(0x801FFF00 - 32 + 24), 0x80012340u);
}

}  // namespace
