// The runtime's initialisation and switches, the services table, the services that live in
// the runtime (guest calls with the boundary-crossing probe, interrupt checks, cycle charging,
// event reports), the native block list and the state accessors.
#include "overlay_fixture.h"

#include <cstring>

#include "core/bios_backend.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/timing.h"
#include "diag/xprobe.h"
#include "geometry/pgxp.h"
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"

namespace overlay_test {
namespace {

// Adds nothing to the base fixture; the separate type gives these tests a suite name of their own.
class RuntimeTest : public OverlayTest {};

// Reads the table as a plain array of pointers, so i is a slot number and the byte offset is i
// times the pointer size. This holds only while every member before slot i is exactly one pointer
// wide. The copy through memcpy avoids reading a function pointer member through an lvalue of
// another type.
const void* slot(const OverlayServices* s, int i)
{
    const void* v;
    std::memcpy(&v, reinterpret_cast<const char*>(s) + i * sizeof(void*), sizeof v);
    return v;
}

// Pins positions, not names: a member inserted or moved in the struct shifts the slots behind it
// and fails here, although code using the member names would still build. Slot 7 has to stay in
// place as a null entry, because removing it would move slot 9 and those after it.
TEST_F(RuntimeTest, ServicesTableHoldsItsSlotsInOrder)
{
    const OverlayServices* s = overlay_services_table();
    EXPECT_EQ(slot(s, 0), reinterpret_cast<const void*>(&overlay_svc_call_guest));
    EXPECT_EQ(slot(s, 1), reinterpret_cast<const void*>(&overlay_svc_irq_check));
    EXPECT_EQ(slot(s, 2), reinterpret_cast<const void*>(&overlay_svc_irq_check_return));
    EXPECT_EQ(slot(s, 3), reinterpret_cast<const void*>(&overlay_svc_add_cycles));
    EXPECT_EQ(slot(s, 7), nullptr);
    EXPECT_EQ(slot(s, 9), static_cast<const void*>(&guest_unwind_pending));
    EXPECT_EQ(slot(s, 16), reinterpret_cast<const void*>(&overlay_svc_report_event));
    EXPECT_EQ(slot(s, 43), static_cast<const void*>(pgxp_hook_table()));
    EXPECT_EQ(slot(s, 46), static_cast<const void*>(&cpu_store_pc));
    EXPECT_NE(slot(s, 51), nullptr);
    EXPECT_EQ(overlay_services_table(), s);  // one table for the whole run
}

TEST_F(RuntimeTest, InactiveUntilInitialised)
{
    stub_code();
    EXPECT_FALSE(call(0x80100000u));
    EXPECT_FALSE(overlay_has_entry(0x80100000u));
    // Starts at 1 so that the 0 expected below can only come from the loader having written it.
    int active = 1;
    overlay_loader_info(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0);
    init_runtime();
    overlay_loader_info(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 1);
}

// PSX_NATIVE_BLOCK: repeats and zero skipped, every number masked to 29 bits.
TEST_F(RuntimeTest, NativeBlockSeededFromTheEnvironment)
{
    // The first, second and fourth numbers all mask to 0x00100000 and the third is zero, so four
    // tokens leave one entry. The string also mixes a space, a comma and a tab as separators.
    env.set("PSX_NATIVE_BLOCK", "0x80100000 0x80100000,0\t0xA0100000");
    init_runtime();
    uint32_t list[8] = {};
    ASSERT_EQ(overlay_native_block_list(list, 8), 1);
    EXPECT_EQ(list[0], 0x00100000u);
    EXPECT_STREQ(overlay_last_message(),
                 "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000 0x80100000,0\t0xA0100000'");
    std::string many;
    // Offers 70 different numbers, 4 to 280, to a list that holds 64. The first ones are kept and
    // the last six are dropped.
    for (int i = 1; i <= 70; ++i) many += std::to_string(i * 4) + ",";
    env.set("PSX_NATIVE_BLOCK", many.c_str());
    overlay_runtime_reset();
    init_runtime();
    // The buffer has room for 8 entries, yet the result is 64: the return value is the length of
    // the list, not the number copied. The earlier 0x00100000 is gone, so the reset emptied the
    // list before it was seeded again.
    EXPECT_EQ(overlay_native_block_list(list, 8), 64);
    EXPECT_EQ(list[0], 4u);
}

TEST_F(RuntimeTest, NativeBlockList)
{
    // Each successful add returns the new count, so the values 4 to 256 fill the list and the last
    // add returns 64.
    for (uint32_t i = 1; i <= 64; ++i) EXPECT_EQ(overlay_native_block_add(i * 4), int(i));
    EXPECT_EQ(overlay_native_block_add(0x1000), -1);   // full: unchanged
    EXPECT_EQ(overlay_native_block_add(0x80000008u), 64);  // present (masked): the count
    // Masks to 8, the second entry added above. Only a match counts as a hit, so the lookup of
    // 0x1000 that follows leaves the hit count at 1.
    EXPECT_TRUE(overlay_native_blocked(0xA0000008u));
    EXPECT_FALSE(overlay_native_blocked(0x1000));
    EXPECT_EQ(overlay_native_block_hits(), 1u);
    overlay_native_block_clear();
    EXPECT_EQ(overlay_native_block_list(nullptr, 0), 0);
    EXPECT_EQ(overlay_native_block_hits(), 0u);
}

TEST_F(RuntimeTest, SwitchesFromTheEnvironment)
{
    // Each row gives the variables to set and then the state expected after initialisation. A rate
    // limit turns suppression on and stores its interval, with 0 raised to 1; plain suppression
    // stores interval 0 even when a rate limit is also given. Image warming is on by default and
    // is turned off by a value starting with n, N or 0.
    struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> vars;
        int native, suppress, every_n, warm, diff;
        uint32_t shadow_addr, budget;
    } cases[] = {
        {"defaults", {}, 1, 0, 0, 1, 0, 0, 0},
        {"native_off", {{"PSX_OVERLAY_NATIVE_OFF", "1"}}, 0, 0, 0, 1, 0, 0, 0},
        {"native_off_zero", {{"PSX_OVERLAY_NATIVE_OFF", "0"}}, 1, 0, 0, 1, 0, 0, 0},
        {"ratelimit_zero_is_one", {{"PSX_OVERLAY_IRQ_RATELIMIT", "0"}}, 1, 1, 1, 1, 0, 0, 0},
        {"ratelimit_hex", {{"PSX_OVERLAY_IRQ_RATELIMIT", "0x10"}}, 1, 1, 16, 1, 0, 0, 0},
        {"suppress_wins", {{"PSX_OVERLAY_IRQ_SUPPRESS", "1"}, {"PSX_OVERLAY_IRQ_RATELIMIT", "4"}}, 1, 1, 0, 1, 0, 0, 0},
        {"warm_n", {{"PSX_OVERLAY_IMAGE_WARM", "n"}}, 1, 0, 0, 0, 0, 0, 0},
        {"warm_N", {{"PSX_OVERLAY_IMAGE_WARM", "No"}}, 1, 0, 0, 0, 0, 0, 0},
        {"warm_0", {{"PSX_OVERLAY_IMAGE_WARM", "0"}}, 1, 0, 0, 0, 0, 0, 0},
        {"warm_y", {{"PSX_OVERLAY_IMAGE_WARM", "y"}}, 1, 0, 0, 1, 0, 0, 0},
        {"warm_1", {{"PSX_OVERLAY_IMAGE_WARM", "1"}}, 1, 0, 0, 1, 0, 0, 0},
        {"diff", {{"PSX_OVERLAY_DIFF", "1"}, {"PSX_OVERLAY_DIFF_ADDR", "0x80100010"}}, 1, 0, 0, 1, 1, 0x80100010u, 0},
        {"budget", {{"PSX_OVERLAY_IRQ_BUDGET", "500"}}, 1, 0, 0, 1, 0, 0, 500},
    };
    for (const auto& c : cases) {
        // One set of changes per row, undone at the end of the iteration. Without that, the
        // suppression set by suppress_wins would still be there in warm_n, which expects none.
        EnvChanges local;
        // Removed first so that rows which don't name this variable see the built-in default of 1,
        // whatever the surrounding environment holds.
        local.set("PSX_OVERLAY_IMAGE_WARM", nullptr);
        for (const auto& v : c.vars) local.set(v.first, v.second);
        // The switches are read during initialisation, so the variables must be set before this
        // pair of calls, and the reset must come first to drop the previous row's state.
        overlay_runtime_reset();
        init_runtime();
        int32_t on = 0;
        uint32_t every = 0;
        overlay_irq_suppress_state(&on, &every, nullptr);
        EXPECT_EQ(overlay_native_enabled(), c.native) << c.name;
        EXPECT_EQ(on, c.suppress) << c.name;
        EXPECT_EQ(int(every), c.every_n) << c.name;
        EXPECT_EQ(g_ovl.image_warm, c.warm) << c.name;
        EXPECT_EQ(overlay_diff_enabled(), c.diff) << c.name;
        EXPECT_EQ(g_ovl.shadow_addr, c.shadow_addr) << c.name;
        EXPECT_EQ(g_ovl.irq_budget, c.budget) << c.name;
    }
}

// The interrupt-check policy of native code: each exit counted where it stops.
TEST_F(RuntimeTest, InterruptCheckPolicy)
{
    init_runtime();
    ctx.cop0[12] = 0;  // SR masks every line: a check that gets past the filters stops there
    // Takes all six counters at once, so each comparison also shows that no other exit was
    // counted.
    auto counters = [] {
        uint64_t c[6];
        overlay_irq_counters(c);
        return std::vector<uint64_t>(c, c + 6);
    };
    // Opens every line in the interrupt mask, so that from here the pending value alone decides
    // whether there is something to check.
    irq_set_mask_value(0xFFFF);
    irq_set_stat_value(0);
    overlay_svc_irq_check(&ctx);
    EXPECT_EQ(counters(), (std::vector<uint64_t>{0, 0, 1, 0, 0, 0}));
    irq_set_stat_value(4);  // only the CD-ROM line
    overlay_svc_irq_check(&ctx);
    EXPECT_EQ(counters(), (std::vector<uint64_t>{0, 0, 1, 1, 0, 0}));
    g_ovl.irq_no_cdrom = 1;
    overlay_svc_irq_check(&ctx);
    EXPECT_EQ(counters(), (std::vector<uint64_t>{0, 1, 1, 1, 0, 0}));
    irq_set_stat_value(5);  // another line too: the check proceeds
    overlay_svc_irq_check(&ctx);
    EXPECT_EQ(counters(), (std::vector<uint64_t>{0, 1, 1, 2, 0, 0}));
    // Of the three checks below two are suppressed, raising the second counter from 1 to 3, and
    // one proceeds, raising the fourth from 2 to 3. The separate suppression total is 2, since it
    // leaves out the check stopped earlier by the CD-ROM filter.
    overlay_irq_suppress_set(1, 3);  // every third check runs
    for (int i = 0; i < 3; ++i) overlay_svc_irq_check_return(&ctx, 0x80100000u);
    EXPECT_EQ(counters(), (std::vector<uint64_t>{0, 3, 1, 3, 0, 0}));
    uint64_t total = 0;
    overlay_irq_suppress_state(nullptr, nullptr, &total);
    EXPECT_EQ(total, 2u);
    overlay_irq_suppress_set(0, 0);
    g_ovl.defer_depth = 1;
    overlay_svc_irq_check(&ctx);
    EXPECT_EQ(counters()[0], 1u);
    g_ovl.defer_depth = 0;
    irq_set_stat_value(0);
    irq_set_mask_value(0);
}

TEST_F(RuntimeTest, CyclesChargedThroughTheClockScale)
{
    init_runtime();
    const uint64_t before = timing_now();
    overlay_svc_add_cycles(100);
    EXPECT_EQ(timing_now() - before, 100u);
    // The scale is a fixed-point number with 0x10000 as full speed. Three cycles give 0x18000,
    // which is one whole cycle and a fraction of 0x8000; one more cycle adds 0x8000 and completes
    // the second. Dropping the fraction between calls would end at 101 instead of 102.
    g_timing.clock_scale = 0x8000;  // half speed: the fraction carries
    timing_modes_refresh();
    overlay_svc_add_cycles(3);
    overlay_svc_add_cycles(1);
    EXPECT_EQ(timing_now() - before, 102u);
    overlay_svc_add_cycles(0);
    EXPECT_EQ(timing_now() - before, 102u);
    // The timing state is global, so full speed and an empty fraction are put back by hand.
    g_timing.clock_scale = 0x10000;
    timing_modes_refresh();
    g_timing.scale_fraction = 0;
}

TEST_F(RuntimeTest, EventReports)
{
    // The statistics keep the latest report only, while the count covers both, so the values 5 and
    // -3 are overwritten by the second call.
    overlay_svc_report_event(&ctx, 5, -3);
    overlay_svc_report_event(&ctx, 6, 7);
    int32_t value = 0, argument = 0;
    uint64_t count = 0;
    overlay_svc_report_stats(&value, &argument, &count);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(argument, 7);
    EXPECT_EQ(count, 2u);
}

// A guest call from native code runs the BIOS backend until the return address and records
// two crossings of a watched target, in and out.
psx_bios_image g_image{};
// Kept at namespace scope because the module takes a plain function pointer with no user argument
// through which the test could pass its own state.
uint32_t g_calls, g_target, g_return;
void record_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    ++g_calls;
    g_target = address;
    g_return = return_pc;
    // A marker in v0. The outgoing crossing must show 0x77, which proves that it was recorded
    // after the backend ran.
    ctx->gpr[2] = 0x77;
    ctx->pc = 0;
}
// The recorder is the only function supplied, so this module serves a guest call that runs until a
// return address and nothing else.
const BiosModule k_recorder = {&g_image, nullptr, record_until, nullptr, 0, nullptr, 0};

TEST_F(RuntimeTest, GuestCallsCrossTheBoundaryProbe)
{
    init_runtime();
    xprobe_reset();
    xprobe_watch_set("0x80020000");
    g_calls = 0;
    ASSERT_EQ(bios_backend_activate(&k_recorder), 1);
    ctx.gpr[4] = 0x1234;
    overlay_services_table()->call_guest(&ctx, 0x80020000u, 0x80100008u);
    // Deactivated before the checks, because a failing ASSERT leaves the test at once and would
    // keep the recorder active.
    bios_backend_activate(nullptr);
    EXPECT_EQ(g_calls, 1u);
    EXPECT_EQ(g_target, 0x80020000u);
    EXPECT_EQ(g_return, 0x80100008u);
    ASSERT_EQ(xprobe_crossing_total(), 2u);
    XprobeCrossing in{}, out{};
    ASSERT_EQ(xprobe_crossing_at(0, &in), 1);
    ASSERT_EQ(xprobe_crossing_at(1, &out), 1);
    // The incoming crossing carries a0 and the return address of the call; the outgoing one, with
    // its own site number, carries v0.
    EXPECT_EQ(in.site, 20);
    EXPECT_EQ(in.ds, 0x1234u);
    EXPECT_EQ(in.src, 0x80100008u);
    EXPECT_EQ(out.site, 21);
    EXPECT_EQ(out.ds, 0x77u);
    xprobe_reset();
}

TEST_F(RuntimeTest, SummaryAndLoadFreeze)
{
    overlay_native_restore_summary(3, 0x80100000u);
    uint32_t depth = 0, progress = 0;
    overlay_native_summary(&depth, &progress);
    EXPECT_EQ(depth, 3u);
    EXPECT_EQ(progress, 0x80100000u);
    overlay_native_restore_summary(65, 0);  // too deep: the depth stays
    overlay_native_summary(&depth, &progress);
    EXPECT_EQ(depth, 3u);
    // Only the depth is refused when it is too large: the progress value of the same call is still
    // stored, so 0x80100000 has become 0.
    EXPECT_EQ(progress, 0u);
    overlay_native_restore_summary(0, 0);
    // Any non-zero argument is stored as 1, which is also what the call returns.
    EXPECT_EQ(overlay_set_load_freeze(7), 1);
    EXPECT_EQ(overlay_load_freeze(), 1);
    overlay_set_load_freeze(0);
}

}  // namespace
}  // namespace overlay_test
