/*
 * Tests of the diagnostics recorders: checkpoints, frame latency, presented images, GPU events,
 * thread switches, interrupt sources, memory-card accesses and launch timings. A typical test
 * feeds records with known values, reads them back, then pushes past the capacity to see which
 * records survive. The recorders are global and outlive a test, so tests either reset them or take
 * the current total first and count from there. Time and machine state come from fakes: g_fake
 * through FakeMachineScope, g_ticks for the latency counter and g_words for guest words.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag_rings.h"
#include "fake_machine.h"
#include "test_util.h"
#include "tests/support/temp_env.h"

namespace {

// ---- Checkpoint ring ----

TEST(CheckpointRing, RecordsWhatTheMachineIsDoingAndReadsBackBySequence)
{
    FakeMachineScope machine;
    ScopedEnv period("PSX_GCP_PERIOD", nullptr);
    ASSERT_EQ(gcp_start(), 0);
    EXPECT_EQ(gcp_period(), 4096u);
    EXPECT_EQ(gcp_capacity(), 524288u);
    // The total is also the sequence number of the next record, so this names the record written
    // below whatever earlier tests left in the ring.
    uint64_t base = gcp_total();
    g_fake.frame = 5;
    g_fake.static_func = 0x00012340;
    g_fake.overlay_pc = 0x80200000;
    g_fake.last_func = 0x80010000;
    g_fake.phase = 3;
    g_fake.in_handler = 1;
    // Cycle and weight come from the arguments; the other fields checked below are taken from the
    // probes at this moment.
    gcp_record(123456, 3);
    CheckpointRecord r;
    ASSERT_EQ(gcp_read(base, &r), 1);
    EXPECT_EQ(r.cycle, 123456u);
    EXPECT_EQ(r.frame, 5u);
    EXPECT_EQ(r.fn, 0x00012340u);
    EXPECT_EQ(r.native, 0x80200000u);
    EXPECT_EQ(r.disp, 0x80010000u);
    EXPECT_EQ(r.weight, 3u);
    EXPECT_EQ(r.phase, 3);
    EXPECT_EQ(r.flags, 1);
    // Nothing has been written under this number yet, and the read says so by returning 0.
    EXPECT_EQ(gcp_read(base + 1, &r), 0);
}

TEST(CheckpointRing, PeriodZeroLeavesTheSamplerOff)
{
    {
        // The inner block ends this setting before the next one is made, so the second start sees
        // only its own value.
        ScopedEnv period("PSX_GCP_PERIOD", "0");
        EXPECT_EQ(gcp_start(), 1);
    }
    ScopedEnv period("PSX_GCP_PERIOD", "0x2000");
    EXPECT_EQ(gcp_start(), 0);
    // The 0x prefix is honoured: the period is 8192.
    EXPECT_EQ(gcp_period(), 0x2000u);
}

TEST(CheckpointRing, CsvListsOnlyTheChosenFrames)
{
    FakeMachineScope machine;
    ASSERT_EQ(gcp_start(), 0);
    uint64_t base = gcp_total();
    // Frame numbers far above those the other tests use, so that leftover records cannot fall into
    // the chosen range.
    for (uint64_t f = 900004; f <= 900006; ++f) {
        g_fake.frame = f;
        gcp_record(f * 1000, 2);
    }
    std::string path = test_temp_dir() + "/gcp.csv";
    // Start values that no correct result has, so a count that is never written shows up.
    uint64_t rows = 99, weights = 99;
    // Both ends of the range are included: 900005 to 900005 selects one row.
    ASSERT_EQ(gcp_write_csv(path.c_str(), 900005, 900005, &rows, &weights), 1);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(weights, 2u);
    // The first of the three records has sequence number base, so frame 900005 is base + 1, with
    // cycle 900005 * 1000. The code addresses are zero because the fresh g_fake holds zeros.
    EXPECT_EQ(read_file(path), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n" + std::to_string(base + 1) +
                                   ",900005000,900005,2,0,0,00000000,00000000,00000000,00000000,00000000\n");
    // The directory does not exist, so the file cannot be opened and the call returns 0.
    EXPECT_EQ(gcp_write_csv((test_temp_dir() + "/no/such/dir.csv").c_str(), 0, 10, &rows, &weights), 0);
}

// ---- Latency ring ----

uint64_t g_ticks = 0;
uint64_t fake_ticks() { return g_ticks; }

// With a rate of 1000000 counts per second one tick is one microsecond, so differences of g_ticks
// can be compared directly with the reported times.
class LatencyRing : public testing::Test {
protected:
    void SetUp() override { latency_set_counter_source(fake_ticks, 1000000); }
    void TearDown() override { latency_set_counter_source(nullptr, 0); }
    static std::string summary(int window)
    {
        char buf[4096];
        // The call returns the length of the text, which bounds the string.
        return std::string(buf, (size_t)latency_summary_json(buf, sizeof buf, window));
    }
};

TEST_F(LatencyRing, StampsOutsideTheStagesOrBeforeAFrameChangeNothing)
{
    uint64_t total = latency_total();
    g_ticks = 50;
    latency_stamp(1);  // may only touch an existing frame, never create one
    EXPECT_EQ(latency_total(), total);
    latency_frame_begin();
    g_ticks = 60;
    // 0 and 4 lie outside the stages that may be stamped; the frame must look unstamped
    // afterwards, with n at 0.
    latency_stamp(0);
    latency_stamp(4);
    latency_set_backend("opengl");
    std::string s = summary(1);
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
              std::string::npos)
        << s;
}

TEST_F(LatencyRing, SummaryOfFramesInMicroseconds)
{
    latency_set_backend("software_renderer_x");  // 19 characters, cut to 15
    latency_set_present_mode(1);
    // A leading frame without an input stamp keeps earlier frames out of the first period.
    g_ticks = 0;
    latency_frame_begin();
    for (int i = 0; i < 4; ++i) {
        // Frames start 16000 ticks apart. Within each, pacing ends after 2000, the swap begins
        // 1000 later and lasts 500, 1000, 1500 and 2000 ticks in turn.
        g_ticks = 1000000 + i * 16000;
        latency_frame_begin();
        g_ticks += 2000;
        latency_stamp(k_latency_paced);
        g_ticks += 1000;
        latency_stamp(k_latency_swap_begin);
        g_ticks += 500 * (i + 1);
        latency_stamp(k_latency_swap_end);
    }
    std::string s = summary(4);
    EXPECT_EQ(s.rfind("{\"backend\":\"software_render\",\"present_mode\":1,\"frames\":", 0), 0u) << s;
    // Four frames give three distances. The leading frame adds none, although it directly precedes
    // the window.
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":16000.0,\"min_us\":16000.0,\"max_us\":16000.0,\"p50_us\":16000.0,"
                     "\"p95_us\":16000.0,\"n\":3}"),
              std::string::npos)
        << s;
    // The four swaps average 1250. With an even count the median is the upper of the two middle
    // values, 1500, and not their mean.
    EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":1250.0,\"min_us\":500.0,\"max_us\":2000.0,\"p50_us\":1500.0,"
                     "\"p95_us\":2000.0,\"n\":4}"),
              std::string::npos)
        << s;
    // Measured to the start of the swap: 2000 + 1000. Up to its end the mean would be 4250.
    EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":3000.0"), std::string::npos);
    EXPECT_EQ(s.back(), '}');

    char buf[4096];
    std::string frames(buf, (size_t)latency_frames_json(buf, sizeof buf, 2));
    uint64_t f = latency_total() - 2;
    // Times count from the input of the first frame listed. That is the third frame, whose swap
    // ends at 3000 + 1500 = 4500; the fourth starts 16000 later and ends its swap at 19000 + 2000
    // = 21000.
    EXPECT_EQ(frames, "[{\"f\":" + std::to_string(f) +
                          ",\"input\":0.0,\"paced\":2000.0,\"swap_begin\":3000.0,\"swap_end\":4500.0},{\"f\":" +
                          std::to_string(f + 1) + ",\"input\":16000.0,\"paced\":18000.0,\"swap_begin\":19000.0,\"swap_end\":21000.0}]");
}

TEST_F(LatencyRing, OneFrameHasNoPeriodAndUnstampedPrintsMinusOne)
{
    // Fill the ring far enough that a window of one frame holds only the newest.
    g_ticks = 5;
    latency_frame_begin();
    std::string s = summary(1);
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
              std::string::npos);
    char buf[256];
    std::string frames(buf, (size_t)latency_frames_json(buf, sizeof buf, 1));
    // Zero is a valid time, the frame's own input, so a missing stamp needs a different value.
    EXPECT_NE(frames.find("\"input\":0.0,\"paced\":-1.0,\"swap_begin\":-1.0,\"swap_end\":-1.0}]"), std::string::npos);
}

TEST_F(LatencyRing, OverwrittenRecordsAreSkipped)
{
    // Ten frames more than fit, so the ring has wrapped whatever it held before.
    for (uint32_t i = 0; i < k_latency_capacity + 10; ++i) {
        g_ticks = 100 + i;
        latency_frame_begin();
    }
    // Static, because a megabyte is a lot for the stack.
    static char buf[1 << 20];
    // Asks for five more frames than the ring holds. Those five are gone, and the list must begin
    // with the oldest survivor instead of stale data.
    std::string frames(buf, (size_t)latency_frames_json(buf, sizeof buf, (int)k_latency_capacity + 5));
    uint64_t oldest = latency_total() - k_latency_capacity;
    // The comma ends the number, so 12 cannot pass for 123.
    EXPECT_EQ(frames.rfind("[{\"f\":" + std::to_string(oldest) + ",", 0), 0u) << frames.substr(0, 60);
}

// ---- Presented-image ring ----

TEST(PresentImageRing, WidthForTheFixedHeight)
{
    // The width is w * 120 / h. 1 x 480 would give 0.25 and is raised to one column, while a size
    // that is zero or negative yields 0.
    struct {
        int w, h, want;
    } cases[] = {{640, 480, 160}, {2000, 100, 720}, {1, 480, 1}, {0, 480, 0}, {640, 0, 0}, {-5, 10, 0},
                 // Rounded to the nearest column, a half upwards: 160.25, 160.5, 160.75, 106.67.
                 {641, 480, 160}, {642, 480, 161}, {643, 480, 161}, {8, 9, 107},
                 // The widest image: 720 columns, reached exactly and passed.
                 {600, 100, 720}, {601, 100, 720}, {599, 100, 719}};
    for (const auto& c : cases) EXPECT_EQ(present_image_width_for(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(PresentImageRing, EmptyUntilPushedAndThenHoldsConvertedPixels)
{
    int lo = -1, hi = -1, count = -1;
    uint8_t* pixels = nullptr;
    // The ring gets its memory with the first push. Another test in this process may already have
    // pushed, so the empty state is checked only if it still exists.
    if (!present_image_ring_allocated()) {
        EXPECT_EQ(present_image_ring_frames(&lo, &hi, &count), 0);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(present_image_ring_copy_frame(0, &pixels, nullptr, nullptr), 0);
    }
    // A 2-wide RGBA image of 120 rows, bottom-up: the first stored row is the last source row.
    std::vector<uint8_t> rgba(2 * 4 * 120, 0);
    for (int y = 0; y < 120; ++y) {
        rgba[(size_t)y * 8 + 0] = (uint8_t)(y == 119 ? 0xFF : 0x00);  // red of pixel 0
        rgba[(size_t)y * 8 + 5] = 0x84;                                 // green of pixel 1
    }
    // Rows are 8 bytes apart, two pixels of four bytes, and the last argument marks the image as
    // bottom-up. No height is passed, so the source must hold all 120 rows.
    present_image_ring_push_rgba(77, rgba.data(), 2, 8, 1);
    present_image_ring_push_rgba(78, rgba.data(), 0, 8, 0);  // invalid width: ignored
    EXPECT_EQ(present_image_ring_allocated(), 1);
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_copy_frame(77, &pixels, &w, &h), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(pixels[0], 0xF8);  // R of (0,0): 0xFF -> 5 bits -> 0xF8
    // Pixels come back as three bytes each, so this is the green of pixel 1. Green keeps 6 bits,
    // and 0x84 has its low two bits clear, so it survives unchanged.
    EXPECT_EQ(pixels[3 + 1], 0x84);
    // A row is 3 * 2 bytes, so index 6 is the red of the first pixel in row 1.
    EXPECT_EQ(pixels[3 * 2 * 1 + 0], 0x00);  // row 1 came from source row 118
    // The copy belongs to the caller, who must free it.
    std::free(pixels);
    // The push with width 0 must not have left an entry for frame 78.
    EXPECT_EQ(present_image_ring_copy_frame(78, &pixels, &w, &h), 0);
}

TEST(PresentImageRing, FrozenRingIgnoresPushes)
{
    // The ring may hold images from other tests, so the newest sequence number is noted and the
    // rest is counted from it.
    uint32_t lo = 0, hi_before = present_image_ring_sequences(&lo, nullptr);
    present_image_ring_freeze(1);
    std::vector<uint8_t> bgra(4 * 4 * 4, 0xFF);
    present_image_ring_push_scaled(1, bgra.data(), 4, 4, 4);
    EXPECT_EQ(present_image_ring_sequences(nullptr, nullptr), hi_before);
    present_image_ring_freeze(0);
    present_image_ring_push_scaled(1, bgra.data(), 4, 4, 4);
    // One step and not two: the push made while frozen is dropped for good, not kept for later.
    EXPECT_EQ(present_image_ring_sequences(nullptr, nullptr), hi_before + 1);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0, frame = -1;
    ASSERT_EQ(present_image_ring_copy_seq(hi_before + 1, &pixels, &w, &h, &frame), 1);
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(w, 120);  // 4 x 4 scaled to 120 rows keeps the aspect
    // White after the conversion: red and blue keep 5 bits (0xF8), green keeps 6 (0xFC).
    EXPECT_EQ(pixels[0], 0xF8);
    EXPECT_EQ(pixels[1], 0xFC);
    EXPECT_EQ(pixels[2], 0xF8);
    std::free(pixels);
}

// ---- GPU timeline ----

TEST(GpuTimeline, ReadsWithinCapacityAndPauses)
{
    FakeMachineScope machine;
    g_fake.cycle_counter = 777;
    // Wider than 32 bits on purpose: the record keeps the low half, so 0x100000002 is read back as
    // 2.
    g_fake.frame = 0x100000002ull;
    uint64_t base = gpu_timeline_total();
    gpu_timeline_record(k_gtl_fill, 1, 2);
    GpuTimelineRecord r;
    ASSERT_EQ(gpu_timeline_read(base, &r), 1);
    EXPECT_EQ(r.cycle, 777u);
    EXPECT_EQ(r.frame, 2u);
    EXPECT_EQ(r.kind, k_gtl_fill);
    gpu_timeline_pause(1);
    gpu_timeline_record(k_gtl_vblank, 0, 0);
    // The event sent while paused is not counted either, so the numbering has no gap.
    EXPECT_EQ(gpu_timeline_total(), base + 1);
    gpu_timeline_pause(0);
    // Writes exactly one full ring, which pushes out the fill event at base.
    for (uint32_t i = 0; i < k_gpu_timeline_capacity; ++i) gpu_timeline_record(k_gtl_vblank, i, 0);
    uint64_t t = gpu_timeline_total();
    // The total is now base + 1 + 32768, so t - 32769 is base itself, overwritten, and t - 32768
    // is the first event of the loop, with a equal to 0. Number t has not been written yet.
    EXPECT_EQ(gpu_timeline_read(t - 32769, &r), 0);
    EXPECT_EQ(gpu_timeline_read(t - 32768, &r), 1);
    EXPECT_EQ(r.a, 0u);
    EXPECT_EQ(gpu_timeline_read(t, &r), 0);
    EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(6), "present");
}

// ---- Thread-switch and IRQ-source rings ----

// Guest memory for the thread ring: word reads from a map.
std::map<uint32_t, uint32_t> g_words;
// Addresses that a test did not set read as 0.
uint32_t read_word(void*, uint32_t addr)
{
    auto it = g_words.find(addr);
    return it == g_words.end() ? 0 : it->second;
}

// Each test starts with an empty, armed ring without filter, trigger or watch list. The ring finds
// the running thread through two guest words: 0x108 points to 0x200, which holds the thread's
// control block address.
class ThreadRing : public testing::Test {
protected:
    FakeMachineScope machine;
    void SetUp() override
    {
        g_words.clear();
        g_words[0x108] = 0x200;    // pointer to the current-thread word
        g_words[0x200] = 0xA000E35C;  // current TCB
        trace_thread_ring_reset();
        trace_thread_ring_configure(0, 0, 0x88, 0, nullptr, 0);
        ASSERT_EQ(trace_thread_ring_arm(1), 0);
    }
    void TearDown() override
    {
        // Disarmed as well as emptied, so that later tests do not record into it by accident.
        trace_thread_ring_arm(0);
        trace_thread_ring_reset();
    }
};

TEST_F(ThreadRing, FilterSkipsOtherThreads)
{
    // The first argument restricts recording to one thread. The current one is 0xA000E35C, so this
    // filter lets nothing through.
    trace_thread_ring_configure(0xA000E400, 0, 0x88, 0, nullptr, 0);
    trace_thread_ring_record(k_thread_dispatch, 0x80010000, 0, 0, 0x80010000, read_word, nullptr);
    EXPECT_EQ(trace_thread_ring_total(), 0u);
    trace_thread_ring_configure(0xA000E35C, 0, 0x88, 4, nullptr, 0);
    // The third and fourth arguments of configure are offsets in the control block: the epc is
    // read at 0x88 and the state at 4.
    g_words[0xA000E35C + 0x88] = 0x80055555;
    g_words[0xA000E35C + 4] = 0x4000;
    trace_thread_ring_record(k_thread_dispatch, 0x80010000, 1, 2, 0x80010000, read_word, nullptr);
    ThreadSwitchRecord r[2];
    ASSERT_EQ(trace_thread_ring_copy(r, 2), 1);
    EXPECT_EQ(r[0].cur_tcb, 0xA000E35Cu);
    EXPECT_EQ(r[0].epc, 0x80055555u);
    EXPECT_EQ(r[0].state, 0x4000u);
}

TEST_F(ThreadRing, TriggerFreezesTheRing)
{
    trace_thread_ring_configure(0, 0x800CD3F8, 0x88, 0, nullptr, 0);
    trace_thread_ring_record(k_thread_dispatch, 0x800CD3F8, 0, 0, 0x800CD3F8, read_word, nullptr);
    trace_thread_ring_record(k_thread_dispatch, 0x80010000, 0, 0, 0x80010000, read_word, nullptr);
    // The record that hits the trigger is itself kept, under its own kind, and the ring then
    // freezes, so the second record is lost.
    EXPECT_EQ(trace_thread_ring_total(), 1u);
    EXPECT_EQ(trace_thread_ring_frozen(), 1);
    ThreadSwitchRecord r;
    ASSERT_EQ(trace_thread_ring_copy(&r, 1), 1);
    EXPECT_STREQ(trace_thread_kind_name(r.kind), "trigger");
    trace_thread_ring_reset();
    // A reset also lifts the freeze.
    EXPECT_EQ(trace_thread_ring_frozen(), 0);
}

TEST_F(ThreadRing, StoreWatchMatchesOverlappingStores)
{
    const uint32_t watch[] = {0x801FEB78};
    trace_thread_ring_configure(0, 0, 0x88, 0, watch, 1);
    g_fake.cycle = 42;
    // The watched word covers bytes 0 to 3; this store touches byte 4 and must not count.
    trace_thread_ring_store_watch(0x001FEB78 + 4, 1, 0x1111);  // 8-bit store past the word
    trace_thread_ring_record(k_thread_dispatch, 1, 0, 0, 1, read_word, nullptr);
    trace_thread_ring_store_watch(0x801FEB78 + 2, 2, 0x2222);  // 16-bit store inside the word
    // Set after the store and before the record: w holds the word as it reads when the record is
    // made, whereas wwpc, wwcy and wwt describe the last matching store.
    g_words[0x801FEB78] = 0xABCD;
    trace_thread_ring_record(k_thread_yield, 2, 0, 0, 3, read_word, nullptr);
    ThreadSwitchRecord r[2];
    ASSERT_EQ(trace_thread_ring_copy(r, 2), 2);
    EXPECT_EQ(r[0].wwpc[0], 0u);
    EXPECT_EQ(r[1].wwpc[0], 0x2222u);
    EXPECT_EQ(r[1].wwcy[0], 42u);
    // The store call takes no memory reader. The thread expected here is the one that the record
    // made before the store found.
    EXPECT_EQ(r[1].wwt[0], 0xA000E35Cu);
    EXPECT_EQ(r[1].w[0], 0xABCDu);
    EXPECT_STREQ(trace_thread_kind_name(r[1].kind), "yield");
}

TEST_F(ThreadRing, ConfigureClampsTheWatchCount)
{
    const uint32_t nine[9] = {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x30};
    // Each word gets a non-zero value of its own, so a watched entry differs both from its
    // neighbours and from an unused one, which reads 0.
    for (uint32_t a : nine) g_words[a] = a + 1;
    trace_thread_ring_configure(0, 0, 0x88, 0, nine, 9);
    trace_thread_ring_record(k_thread_dispatch, 1, 0, 0, 1, read_word, nullptr);
    trace_thread_ring_configure(0, 0, 0x88, 0, nine, 0);
    trace_thread_ring_record(k_thread_dispatch, 1, 0, 0, 1, read_word, nullptr);
    ThreadSwitchRecord r[2];
    ASSERT_EQ(trace_thread_ring_copy(r, 2), 2);
    // Nine addresses are offered and the first six are checked in order.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[0].w[i], nine[i] + 1);
    // With a count of 0 the earlier list must be gone, even though the same array is passed.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[1].w[i], 0u);
}

TEST_F(ThreadRing, CopyReturnsWhatExistsOldestFirst)
{
    for (uint32_t i = 0; i < 3; ++i) trace_thread_ring_record(k_thread_dispatch, i, 0, 0, i + 100, read_word, nullptr);
    ThreadSwitchRecord r[10];
    ASSERT_EQ(trace_thread_ring_copy(r, 10), 3);
    // Numbering starts again at 0 after the reset in SetUp, so sequence and loop index agree.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r[i].seq, i);
    EXPECT_EQ(trace_thread_ring_copy(nullptr, 10), 0);
    EXPECT_EQ(trace_thread_ring_copy(r, 0), 0);
    EXPECT_STREQ(trace_thread_kind_name(7), "?");
}

// Start-up arming from PSX_PARITY_TRACE and its companions: numbers with base detection,
// defaults when unset or empty, and the watch list that the records then carry.
TEST_F(ThreadRing, StartUpArmingReadsTheParityVariables)
{
    struct Case {
        const char* tcb;    // null = unset
        const char* watch;  // null = unset
        const char* line;
        int watched;        // how many of the addresses below the records carry
    };
    // Empty items in the list are skipped, so two addresses around ",," count as 2. A lone comma
    // is a list with no addresses, which differs from an empty string: that one keeps the six
    // defaults.
    const Case cases[] = {
        {nullptr, nullptr, "tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)", 0},
        {"", "", "tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)", 0},  // empty keeps the defaults
        {nullptr, "0x80010000,,0x80020000", "tcb=0xA000E35C trigger=0x800CD3F8 (2 watch)", 2},
        {nullptr, ",", "tcb=0xA000E35C trigger=0x800CD3F8 (0 watch)", 0},
        {"0x80001000", "0x80010000", "tcb=0x80001000 trigger=0x800CD3F8 (1 watch)", 1},
    };
    g_words[0x80010000] = 0x1111;
    g_words[0x80020000] = 0x2222;
    ScopedEnv trace("PSX_PARITY_TRACE", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScopedEnv tcb("PSX_PARITY_TCB", c.tcb);
        ScopedEnv watch("PSX_PARITY_WATCH", c.watch);
        // The ring is still armed from SetUp or the previous case; each case has to arm it afresh
        // from its own variables.
        trace_thread_ring_arm(0);
        trace_thread_ring_reset();
        // Capture covers only the arming call, which reports its settings on stdout.
        testing::internal::CaptureStdout();
        trace_rings_arm_from_env();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("korvinale: parity trace ARMED ") + c.line + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("korvinale: device-event trace ARMED\n"), std::string::npos) << out;
        EXPECT_EQ(trace_thread_ring_enabled(), 1);
        EXPECT_EQ(trace_irq_ring_enabled(), 1);
        if (c.tcb) continue;  // the records below are filtered to the default TCB
        trace_thread_ring_record(k_thread_dispatch, 1, 0, 0, 1, read_word, nullptr);
        ThreadSwitchRecord r;
        ASSERT_EQ(trace_thread_ring_copy(&r, 1), 1);
        const uint32_t expect[2] = {0x1111, 0x2222};
        for (int i = 0; i < c.watched; ++i) EXPECT_EQ(r.w[i], expect[i]);
        // Covers the default list too: its first address is not one of the two set above, so
        // 0x1111 must not appear.
        if (c.watched == 0) {
            EXPECT_NE(r.w[0], 0x1111u);
        }
    }
    // The same variable armed the interrupt ring as well, and the fixture's TearDown looks after
    // the thread ring only.
    trace_irq_ring_arm(0);
    trace_irq_ring_reset();
}

TEST(IrqRing, DisarmedRecordsNothingAndWrapKeepsTheNewest)
{
    FakeMachineScope machine;
    trace_irq_ring_arm(0);
    trace_irq_ring_reset();
    trace_irq_ring_record(0, 0);
    EXPECT_EQ(trace_irq_ring_total(), 0u);
    ASSERT_EQ(trace_irq_ring_arm(1), 0);
    // One more than fits. The modulo keeps the source within 0 to 10, since 11 already has no
    // name.
    for (uint32_t i = 0; i < k_irq_ring_capacity + 1; ++i) trace_irq_ring_record(i % 11, i);
    IrqSourceRecord r;
    ASSERT_EQ(trace_irq_ring_copy(&r, 1), 1);
    // Asking for one record gives the newest. Numbers start at 0, so the last of capacity + 1
    // records carries the capacity itself.
    EXPECT_EQ(r.seq, (uint64_t)k_irq_ring_capacity);
    std::vector<IrqSourceRecord> all(k_irq_ring_capacity);
    ASSERT_EQ(trace_irq_ring_copy(all.data(), (int)k_irq_ring_capacity), (int)k_irq_ring_capacity);
    // Record 0 was overwritten, so a full copy, oldest first, begins with 1.
    EXPECT_EQ(all[0].seq, 1u);
    EXPECT_STREQ(trace_irq_source_name(11), "?");
    EXPECT_STREQ(trace_irq_source_name(2), "cdrom");
    trace_irq_ring_arm(0);
    trace_irq_ring_reset();
}

// ---- Memory-card logs ----

TEST(CardLogs, ReadLogKeepsTheFirst32)
{
    card_read_log_reset();
    const uint8_t data[16] = {1, 2, 3};
    // The 33rd call must be dropped, unlike in a ring, where it would replace the first. Only the
    // first call passes data; the others pass null and are expected to read back as zeros.
    for (int i = 0; i < 33; ++i) card_read_log_record(0, 0x52, (uint16_t)i, 0x5A, 3, i == 0 ? data : nullptr);
    CardReadRecord r[k_card_read_capacity];
    ASSERT_EQ(card_read_log_get(r), 32);
    EXPECT_EQ(r[31].sector, 31);
    EXPECT_EQ(r[0].data[2], 3);
    EXPECT_EQ(r[1].data[0], 0);
    // The destination is learned after the read was logged, so it is filled in on the last record
    // kept.
    card_read_log_set_dest(0x80100000);
    card_read_log_get(r);
    EXPECT_EQ(r[31].dest_ram, 0x80100000u);
    card_read_log_reset();
    card_read_log_record(1, 0x52, 9, 0, 0, nullptr);
    ASSERT_EQ(card_read_log_get(r), 1);
    // Numbering restarts after a reset.
    EXPECT_EQ(r[0].seq, 0u);
    EXPECT_EQ(r[0].slot, 1);
}

TEST(CardLogs, WriteLogRecordsOneMatchingStorePerArming)
{
    card_write_log_reset();
    // Arms for a store whose low byte is 0x5A. The other three arguments are only carried along
    // into the record: state 7, index 3, slot 1.
    card_write_log_arm(0x5A, 7, 3, 1);
    EXPECT_EQ(card_write_log_record(0x1000, 0x12345678, 4), 0);  // low byte differs: stays armed
    // Of the 4-byte value only the low byte is compared: 0x1234565A ends in 0x5A and matches.
    EXPECT_EQ(card_write_log_record(0x1004, 0x1234565A, 4), 1);
    EXPECT_EQ(card_write_log_record(0x1008, 0x5A, 1), 0);  // disarmed
    static CardWriteRecord w[k_card_write_capacity];
    uint64_t total = 0;
    int head = -1;
    ASSERT_EQ(card_write_log_get(w, &total, &head), 1);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(head, 1);
    EXPECT_EQ(w[0].addr, 0x1004u);
    EXPECT_EQ(w[0].width, 4);
    EXPECT_EQ(w[0].mc_state, 7);
    EXPECT_EQ(w[0].mc_idx, 3);
    EXPECT_EQ(w[0].slot, 1);

    card_write_log_reset();
    for (int i = 0; i < 4097; ++i) {
        // Every match disarms the log, so each of the 4097 stores needs its own arming.
        card_write_log_arm(0x11, 0, 0, 0);
        card_write_log_record((uint32_t)i, 0x11, 1);
    }
    EXPECT_EQ(card_write_log_get(w, &total, &head), 4096);
    EXPECT_EQ(total, 4097u);
    // Store 4097 went into slot 0 and left the head at 1. The copy is in slot order, not by age,
    // so w[0] is now the newest entry, with number 4096.
    EXPECT_EQ(head, 1);
    EXPECT_EQ(w[0].seq, 4096u);
}

// ---- Launch timings ----

TEST(LaunchTimings, NestedScopesNameTheirParentPerThread)
{
    LaunchTimingScope outer, inner, other;
    launch_timing_begin(&outer, 2);
    launch_timing_begin(&inner, 3);
    // Runs while outer and inner are open on the main thread. Its scope must still have no parent,
    // because nesting is tracked per thread.
    std::thread worker([&] {
        launch_timing_begin(&other, 11);
        launch_timing_commit(&other);
    });
    // Joining first makes the commit order certain: other, inner, outer. The entries below rely on
    // it.
    worker.join();
    launch_timing_commit(&inner);
    launch_timing_commit(&outer);
    LaunchTimingEntry e[3];
    uint64_t total = 0;
    ASSERT_EQ(launch_timings_copy(e, 3, &total, nullptr), 3);
    EXPECT_EQ(e[0].record.parent_id, 0u);  // the worker's scope
    EXPECT_EQ(e[0].record.stage, 11u);
    EXPECT_EQ(e[1].record.scope_id, inner.record.scope_id);
    EXPECT_EQ(e[1].record.parent_id, outer.record.scope_id);
    EXPECT_EQ(e[2].record.parent_id, 0u);
    // Here numbers start at 1, so the newest entry's number equals the total.
    EXPECT_EQ(e[2].seq, total);
}

TEST(LaunchTimings, CopyReportsOverwrittenEntries)
{
    uint64_t before = 0;
    // With no room for entries the call only reports the total so far.
    launch_timings_copy(nullptr, 0, &before, nullptr);
    // Tops the log up to exactly 300 commits, however many earlier tests made.
    for (uint64_t i = before; i < 300; ++i) {
        LaunchTimingScope s;
        launch_timing_begin(&s, 0);
        launch_timing_commit(&s);
    }
    static LaunchTimingEntry e[1000];
    uint64_t total = 0, overwritten = 0;
    ASSERT_EQ(launch_timings_copy(e, 1000, &total, &overwritten), 256);
    EXPECT_EQ(total, 300u);
    // 256 entries are kept, so 300 - 256 = 44 are lost and the oldest one left is number 45.
    EXPECT_EQ(overwritten, 44u);
    EXPECT_EQ(e[0].seq, 45u);
    EXPECT_EQ(e[255].seq, 300u);
    EXPECT_STREQ(launch_phase_name(16), "unknown");
    EXPECT_STREQ(launch_phase_name(15), "provider_netplay_commit");
}

} // namespace
