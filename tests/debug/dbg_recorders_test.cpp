// The debug server's own recorders as plain tables: the phase sampler and its hot-address
// tables, the input override state, the frame tick with its history, display and fingerprint
// rings, the debug PNG writer and wide capture, and the start routine's boot-time arming.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/cpu_context.h"
#include "diag/diag_rings.h"
#include "debug/server/dbg_arming.h"
#include "debug/server/dbg_capture.h"
#include "debug/server/dbg_frames.h"
#include "debug/server/dbg_input.h"
#include "debug/server/dbg_sampler.h"
#include "debug/server/dbg_server_internal.h"
#include "diag/trace.h"
#include "fake_machine.h"
#include "gpu/gpu.h"
#include "present/png_writer.h"
#include "tests/core/bus_fixture.h"
#include "tests/support/temp_env.h"

namespace {

// ---- Phase sampler ----

class PhaseSampler : public testing::Test {
protected:
    FakeMachineScope machine;
    void SetUp() override { dbg_phase_reset(); }
    void TearDown() override { dbg_phase_reset(); }
};

TEST_F(PhaseSampler, CountsPhasesIntoTheSecondsBucket)
{
    struct Step {
        uint32_t phase;
        int in_handler;
    } steps[] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {7, 0}};
    g_fake.overlay_pc = 0x80051000;
    dbg_phase_set_static_func(0x00012340);
    for (const Step& s : steps) {
        g_fake.phase = s.phase;
        g_fake.in_handler = s.in_handler;
        dbg_phase_sample(5000);  // second 5
    }
    const DbgPhaseBucket& b = dbg_phase.buckets[5];
    EXPECT_EQ(b.stamp.load(), 5u);
    EXPECT_EQ(std::vector<uint32_t>({b.samples.load(), b.interp.load(), b.native.load(), b.statics.load(),
                                     b.gpu.load(), b.exc.load()}),
              std::vector<uint32_t>({7, 2, 1, 1, 1, 2}));
    EXPECT_EQ(std::vector<uint64_t>({dbg_phase.samples_total.load(), dbg_phase.interp_total.load(),
                                     dbg_phase.native_total.load(), dbg_phase.static_total.load()}),
              std::vector<uint64_t>({7, 2, 1, 1}));
    // The running native and translated functions were counted in their tables.
    const uint32_t native_slot = ((0x80051000u >> 2) * 2481u) % k_hot_slots;
    EXPECT_EQ(dbg_phase.native.addrs[native_slot].load(), 0x80051000u);
    EXPECT_EQ(dbg_phase.native.counts[native_slot].load(), 1u);
    const uint32_t static_slot = ((0x00012340u >> 2) * 2481u) % k_hot_slots;
    EXPECT_EQ(dbg_phase.statics.addrs[static_slot].load(), 0x00012340u);
    dbg_phase_set_static_func(0);
}

TEST_F(PhaseSampler, AHostWaitCountsSamplesOnly)
{
    g_fake.phase = 0;
    for (int i = 0; i < 3; ++i) dbg_phase_sample(1000);
    const DbgPhaseBucket& b = dbg_phase.buckets[1];
    EXPECT_EQ(b.samples.load(), 3u);
    EXPECT_EQ(b.interp.load() + b.native.load() + b.statics.load() + b.gpu.load() + b.exc.load(), 0u);
}

TEST_F(PhaseSampler, AStaleBucketIsResetWhenItsSecondComesAgain)
{
    g_fake.phase = 1;
    dbg_phase_sample(3000);
    dbg_phase_sample(3999);
    EXPECT_EQ(dbg_phase.buckets[3].samples.load(), 2u);
    dbg_phase_sample(67000);  // second 67: the same bucket, 64 seconds later
    EXPECT_EQ(dbg_phase.buckets[3].stamp.load(), 67u);
    EXPECT_EQ(dbg_phase.buckets[3].samples.load(), 1u);
    EXPECT_EQ(dbg_phase.buckets[3].interp.load(), 1u);
    EXPECT_EQ(dbg_phase.samples_total.load(), 3u);
}

TEST_F(PhaseSampler, HotTableProbesSixteenSlotsThenDrops)
{
    // Seventeen addresses whose probe chains start at the same slot.
    const uint32_t base = 0x1000;
    const uint32_t h0 = (base >> 2) * 2481u;
    std::vector<uint32_t> same;
    for (uint32_t a = base; same.size() < 17; a += 4)
        if (((a >> 2) * 2481u) % k_hot_slots == h0 % k_hot_slots) same.push_back(a);
    for (uint32_t a : same) dbg_hot_insert(&dbg_phase.native, a);
    dbg_hot_insert(&dbg_phase.native, same[0]);
    dbg_hot_insert(&dbg_phase.native, 0);  // ignored
    EXPECT_EQ(dbg_phase.native.drops.load(), 1u);
    EXPECT_EQ(dbg_phase.native.addrs[h0 % k_hot_slots].load(), same[0]);
    EXPECT_EQ(dbg_phase.native.counts[h0 % k_hot_slots].load(), 2u);
    for (int k = 0; k < k_hot_probes; ++k)
        EXPECT_EQ(dbg_phase.native.addrs[(h0 + uint32_t(k)) % k_hot_slots].load(), same[size_t(k)]);
}

// ---- Input override state ----

class InputOverride : public testing::Test {
protected:
    void SetUp() override { dbg_input_reset(); }
    void TearDown() override
    {
        dbg_input_reset();
        host_frame_count = 0;
    }
};

TEST_F(InputOverride, AHoldOfThreeFramesEndsOnTheFourthCall)
{
    dbg_input.port1 = 0xFFBF;
    dbg_input.port1_hold = 3;
    dbg_input.port2 = 0xFFFE;
    dbg_input.port2_hold = 0;  // until cleared
    std::vector<int32_t> got;
    for (int i = 0; i < 4; ++i) got.push_back(dbg_pad_override_buttons());
    EXPECT_EQ(got, std::vector<int32_t>({0xFFBF, 0xFFBF, 0xFFBF, -1}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dbg_pad_override_buttons2(), 0xFFFE);
}

TEST_F(InputOverride, ARouteWaitsForItsStartFrameAndAdvancesByFrames)
{
    dbg_input.port1 = 0xAAAA;
    dbg_input.route_active = 1;
    dbg_input.route_count = 2;
    dbg_input.route[0] = {2, 0x1111};
    dbg_input.route[1] = {1, 0x2222};
    dbg_input.route_remaining = 2;
    dbg_input.route_start_frame = 10;
    host_frame_count = 9;
    EXPECT_EQ(dbg_pad_override_buttons(), 0xAAAA);  // not yet: the port 1 override
    host_frame_count = 10;
    std::vector<int32_t> got;
    for (int i = 0; i < 4; ++i) got.push_back(dbg_pad_override_buttons());
    EXPECT_EQ(got, std::vector<int32_t>({0x1111, 0x1111, 0x2222, 0xAAAA}));
    EXPECT_EQ(dbg_input.route_active, 0);
}

TEST_F(InputOverride, ARouteStepOfZeroFramesHoldsItsButtons)
{
    dbg_input.route_active = 1;
    dbg_input.route_count = 2;
    dbg_input.route[0] = {0, 0x0F0F};
    dbg_input.route[1] = {1, 0x2222};
    dbg_input.route_remaining = 0;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dbg_pad_override_buttons(), 0x0F0F);
    EXPECT_EQ(dbg_input.route_index, 0u);
}

TEST_F(InputOverride, OtherOverridesReportOnlyWhenActive)
{
    uint32_t axes = 0;
    uint8_t l = 1, r = 1;
    uint16_t buttons = 0;
    EXPECT_EQ(dbg_pad_override_analog(&axes), 0);
    EXPECT_EQ(dbg_pad_override_triggers(&l, &r), 0);
    EXPECT_EQ(dbg_pad_override_host_layer(&buttons, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dbg_pad_override_type(), -1);
    EXPECT_EQ(dbg_turbo_requested(), 0);
    dbg_input_set_initial_pad_type(2);
    EXPECT_EQ(dbg_pad_override_analog(&axes), 1);
    EXPECT_EQ(axes, 0x80808080u);
    EXPECT_EQ(dbg_pad_override_buttons(), 0xFFFF);
    EXPECT_EQ(dbg_pad_override_type(), 2);
    dbg_input.host_active = 1;
    dbg_input.host_buttons = 0x1234;
    EXPECT_EQ(dbg_pad_override_host_layer(&buttons, nullptr, &l, nullptr), 1);
    EXPECT_EQ(buttons, 0x1234);
}

// ---- Frame tick ----

class FrameTick : public testing::Test {
protected:
    CpuContext ctx{};
    EnvChanges env;
    void SetUp() override
    {
        test_bus_reset(test_bios_file().c_str());
        gpu_reset(1);
        trace_set_cpu_context(&ctx);
        dbg_frames_allocate();
        host_frame_count = 0;
        dbg_capture.frozen = 0;
    }
    void TearDown() override
    {
        trace_set_cpu_context(nullptr);
        host_frame_count = 0;
        env.restore();
    }
};

TEST_F(FrameTick, RecordsTheFrameAndAdvancesTheCounter)
{
    for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x100u + uint32_t(i);
    ctx.hi = 7;
    ctx.cop0[12] = 0x401;
    ctx.cop0[14] = 0x80012345;
    bus_ram_base()[0x2000] = 0xAB;
    dbg_snapshots.addr[0] = 0x80002000;
    dbg_snapshots.enabled[0] = 1;
    dbg_snapshots.addr[1] = 0x80002000;  // disabled: zeros
    dbg_snapshots.addr[2] = 0x1F801070;  // an I/O window: not read (its reads have side effects)
    dbg_snapshots.enabled[2] = 1;
    host_frame_count = 5;
    const uint64_t fingerprints = dbg_fingerprints.total;
    const uint32_t index = dbg_fingerprints.index;
    EXPECT_EQ(dbg_frame_tick(), (index + 1) % k_fingerprint_slots);
    EXPECT_EQ(host_frame_count, 6u);
    EXPECT_EQ(dbg_frame_history.write_count, 6u);
    const DbgFrameRecord& r = dbg_frame_history.records[5];
    EXPECT_EQ(r.frame, 5u);
    EXPECT_EQ(r.verify_pass, -1);
    EXPECT_EQ(r.gpr[31], 0x11Fu);
    EXPECT_EQ(r.hi, 7u);
    EXPECT_EQ(r.sr, 0x401u);
    EXPECT_EQ(r.epc, 0x80012345u);
    EXPECT_EQ(r.total_dispatches, 5u);
    EXPECT_STREQ(r.last_func, "(no tracking)");
    EXPECT_EQ(r.snapshot_addr[0], 0x80002000u);
    EXPECT_EQ(r.snapshot[0][0], 0xAB);
    EXPECT_EQ(r.snapshot[1][0], 0);
    EXPECT_EQ(std::vector<uint8_t>(r.snapshot[2], r.snapshot[2] + 128), std::vector<uint8_t>(128, 0));
    const DbgFingerprintRecord& fp = dbg_fingerprints.records[index];
    EXPECT_EQ(fp.frame, 6u);
    EXPECT_EQ(fp.fp.wr, k_fingerprint_basis);
    EXPECT_EQ(fp.fp.wc, 0u);
    EXPECT_EQ(dbg_fingerprints.total, fingerprints + 1);
}

TEST_F(FrameTick, HistoryKeepsTheLast36000Frames)
{
    host_frame_count = 0;
    dbg_frame_tick();
    host_frame_count = 36000;
    dbg_frame_tick();
    const DbgFrameRecord& r = dbg_frame_history.records[0];
    EXPECT_EQ(r.frame, 36000u);  // a reader asking for frame 0 finds another frame there
}

TEST_F(FrameTick, NothingWithoutAContextAndOnlyTheCounterUnderFmvQuiet)
{
    trace_set_cpu_context(nullptr);
    host_frame_count = 3;
    dbg_frame_tick();
    EXPECT_EQ(host_frame_count, 3u);
    trace_set_cpu_context(&ctx);
    trace_fmv_quiet_set(1);
    dbg_frame_tick();
    trace_fmv_quiet_set(0);
    EXPECT_EQ(host_frame_count, 4u);
    EXPECT_EQ(dbg_frame_history.write_count, 4u);
    EXPECT_NE(dbg_frame_history.records[3].frame, 3u);
}

TEST_F(FrameTick, DisplayRingCopiesDisplayedFramesOnly)
{
    env.set("PSX_DISPLAY_RING", "1");
    host_frame_count = 64 * 5 + 2;
    dbg_frame_tick();  // display off after the reset
    const DisplayRingEntry& off = dbg_display_ring[2];
    EXPECT_EQ(off.frame, 64u * 5 + 2);
    EXPECT_EQ(off.valid, 0);
    gpu_write_gp1(0x03000000);  // display on
    DisplayArea area;
    ws_display_area(&area);
    ASSERT_FALSE(area.disabled);
    ASSERT_GT(area.width, 0);
    gpu_vram()->px[3][4] = 0x1234;
    const uint64_t timeline = gpu_timeline_total();
    dbg_frame_tick();
    const DisplayRingEntry& on = dbg_display_ring[3];
    EXPECT_EQ(on.valid, 1);
    EXPECT_EQ(on.area.width, area.width);
    EXPECT_EQ(on.vram[3 * 1024 + 4], 0x1234);
    EXPECT_EQ(gpu_timeline_total(), timeline + 1);
    // Frozen rings keep the display ring as it is.
    dbg_capture.frozen = 1;
    dbg_frame_tick();
    EXPECT_NE(dbg_display_ring[4].frame, 64u * 5 + 4);
    dbg_capture.frozen = 0;
}

TEST_F(FrameTick, FingerprintResetOnlyWhenRequested)
{
    dbg_frame_tick();
    dbg_fingerprints.state.wc = 9;
    dbg_frame_fingerprint_reset();
    EXPECT_EQ(dbg_fingerprints.state.wc, 9u);
    EXPECT_GT(dbg_fingerprints.total, 0u);
    dbg_fingerprints.reset_requested = 1;
    dbg_frame_fingerprint_reset();
    EXPECT_EQ(dbg_fingerprints.state.wc, 0u);
    EXPECT_EQ(dbg_fingerprints.state.mmio, k_fingerprint_basis);
    EXPECT_EQ(dbg_fingerprints.total, 0u);
    EXPECT_EQ(dbg_fingerprints.index, 0u);
    EXPECT_EQ(dbg_fingerprints.reset_requested, 0);
}

// ---- PNG writer and wide capture ----

// The stored deflate blocks of a PNG written by dbg_write_png: their lengths and last flags.
std::vector<std::pair<uint32_t, int>> stored_blocks(const std::vector<uint8_t>& png)
{
    std::vector<std::pair<uint32_t, int>> blocks;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const uint32_t len = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            size_t z = at + 8 + 2;  // after the zlib header
            for (;;) {
                const int last = png[z] & 1;
                const uint32_t n = png[z + 1] | uint32_t(png[z + 2]) << 8;
                blocks.push_back({n, last});
                z += 5 + n;
                if (last) break;
            }
        }
        at += 12 + len;
    }
    return blocks;
}

std::vector<uint8_t> png_of(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3, 0x5A);
    TempFolder dir;
    const std::string path = dir.file("p.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(dbg_write_png(f, rgb.data(), w, h), 1);
    std::fclose(f);
    const std::string bytes = dir.read("p.png");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(DebugPng, StoredBlocksSplitAt65535Bytes)
{
    // 1 x 1: one block of 4 bytes (filter byte and three colours).
    EXPECT_EQ(stored_blocks(png_of(1, 1)), (std::vector<std::pair<uint32_t, int>>{{4, 1}}));
    // 15 rows of 1456 pixels are 15 * (1 + 4368) = 65535 raw bytes: one block.
    EXPECT_EQ(stored_blocks(png_of(1456, 15)), (std::vector<std::pair<uint32_t, int>>{{65535, 1}}));
    // 16 rows of 1365 pixels are 16 * 4096 = 65536 raw bytes: two blocks.
    EXPECT_EQ(stored_blocks(png_of(1365, 16)), (std::vector<std::pair<uint32_t, int>>{{65535, 0}, {1, 1}}));
}

TEST(DebugPng, ChunkCarriesItsCrc)
{
    TempFolder dir;
    FILE* f = std::fopen(dir.file("c").c_str(), "wb");
    const uint8_t data[3] = {1, 2, 3};
    dbg_png_chunk(f, "tEXt", data, 3);
    dbg_png_chunk(f, "IEND", nullptr, 0);
    std::fclose(f);
    const std::string b = dir.read("c");
    ASSERT_EQ(b.size(), 15u + 12u);
    EXPECT_EQ(b.substr(0, 11), std::string("\0\0\0\3tEXt\1\2\3", 11));
    std::vector<uint8_t> typed = {'t', 'E', 'X', 't', 1, 2, 3};
    const uint32_t crc = ~host_png_crc32(0xFFFFFFFFu, typed.data(), typed.size());
    EXPECT_EQ(uint8_t(b[11]), uint8_t(crc >> 24));
    EXPECT_EQ(uint8_t(b[14]), uint8_t(crc));
    EXPECT_EQ(b.substr(15, 8), std::string("\0\0\0\0IEND", 8));
}

TEST(DebugCapture, WideCaptureWithoutWidescreenWritesNothingAndAMarkStillFreezes)
{
    TempFolder dir;
    const std::string path = dir.file("wide.png");
    uint32_t w = 0, h = 0;
    const char* error = dbg_capture_wide_png(path.c_str(), &w, &h);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::string(error) == "native-wide not engaged (extra=0; need a wide game frame)" ||
                std::string(error) == "active backend has no wide compositor")
        << error;
    EXPECT_FALSE(dir.exists("wide.png"));

    std::string why;
    ASSERT_TRUE(dbg_output_open(dir.path.c_str(), &why)) << why;
    host_frame_count = 77;
    dbg_capture = DbgCaptureMark{};
    capture_mark();
    EXPECT_EQ(dbg_capture.frozen, 1);
    EXPECT_EQ(dbg_capture.count, 1u);
    EXPECT_EQ(dbg_capture.result, 0);
    EXPECT_EQ(std::string(dbg_capture.file), dir.path + "/capture_mark_77_wide.png");
    EXPECT_EQ(present_image_ring_frozen(), 1);
    host_frame_count = 90;
    capture_mark();  // frozen: nothing changes
    EXPECT_EQ(dbg_capture.count, 1u);
    EXPECT_EQ(dbg_capture.mark_frame, 77u);
    present_image_ring_freeze(0);
    gpu_timeline_pause(0);
    dbg_capture = DbgCaptureMark{};
    dbg_output_close();
    host_frame_count = 0;
}

// ---- Boot-time arming ----

TEST(DebugArming, InitialPadType)
{
    struct Case {
        const char* value;
        int32_t type;  // -1: rejected or ignored
    } cases[] = {{"1", 1}, {"0x2", 2}, {"3", -1}, {"-1", -1}, {"1x", -1}, {"", -1}};
    for (const Case& c : cases) {
        dbg_input_reset();
        ScopedEnv env("PSX_DEBUG_INITIAL_PAD_TYPE", c.value);
        dbg_arm_boot_probes();
        EXPECT_EQ(dbg_pad_override_type(), c.type) << c.value;
        EXPECT_EQ(dbg_input.port1, c.type >= 0 ? 0xFFFF : -1) << c.value;
    }
    dbg_input_reset();
}

TEST(DebugArming, CycleWatchCapacityIsClamped)
{
    struct Case {
        const char* n;
        uint32_t hits_kept;
    } cases[] = {{"0", 1}, {"5000", 1024}};
    FakeMachineScope machine;
    for (const Case& c : cases) {
        ScopedEnv watch("PSX_CYC_WATCH", "0x80010000");
        ScopedEnv n("PSX_CYC_WATCH_N", c.n);
        dbg_arm_boot_probes();
        EXPECT_EQ(trace_cyc_watch_armed(), 1);
        for (uint32_t i = 0; i < 2000; ++i) {
            g_fake.cycle = i * 10;
            trace_cyc_watch_check(0x80010000, nullptr);
        }
        CycWatchHit hits[1100];
        EXPECT_EQ(trace_cyc_watch_hits(hits, 1100), c.hits_kept) << c.n;
    }
    trace_cyc_watch_disarm();
}

TEST(DebugArming, PcProbeListAndPresets)
{
    {
        ScopedEnv list("PSX_PC_PROBE", "0x80044580, 0x44580\t0 0xA0001000,junk,0x1000");
        dbg_arm_boot_probes();
    }
    EXPECT_EQ(dbg_pc_probe.armed, 1u);
    EXPECT_EQ(dbg_pc_probe.sample_max, 48u);
    ASSERT_EQ(dbg_pc_probe.n_pcs, 2);
    EXPECT_EQ(dbg_pc_probe.slots[0].pc, 0x44580u);
    EXPECT_EQ(dbg_pc_probe.slots[1].pc, 0x1000u);
    {
        ScopedEnv intro("PSX_PELL_INTRO_PROBE", "4");
        ScopedEnv list("PSX_PC_PROBE", "0x100,0x104,0x108,0x10C,0x110,0x114,0x118,0x11C");
        dbg_arm_boot_probes();
    }
    EXPECT_EQ(dbg_pc_probe.n_pcs, 16);  // nine preset PCs, then seven of the eight listed
    EXPECT_EQ(dbg_pc_probe.slots[0].pc, 0x6A608u);
    EXPECT_EQ(dbg_pc_probe.slots[15].pc, 0x118u);
    dbg_pc_probe_reset(0);
}

} // namespace
