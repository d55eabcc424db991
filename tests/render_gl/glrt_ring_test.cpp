// The render command ring and the context hand-over with a fake context and executor. Also
// built on its own under ThreadSanitizer (tests/render_gl_tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "render_gl/glrt_ring.h"

namespace {

// The fake GL context: which thread has it current (0 none, 1 caller, 2 render thread).
std::atomic<int> g_owner{0};
// Counts attempts to make the context current while the other thread still has it; TearDown
// expects zero.
std::atomic<int> g_double_current{0};
// Counts releases by a thread that did not have the context current, which would mean the
// hand-over ran out of step.
std::atomic<int> g_released_unowned{0};

// Stands in for the GL context callback on both threads. It reports success even on a violation
// and leaves the evidence in the two counters, so a bad hand-over shows up in TearDown and not as
// a failed call.
int fake_context(void*, int make_current)
{
    const int me = glrt_on_render_thread() ? 2 : 1;
    if (make_current) {
        int expected = 0;
        // A failed exchange writes the real owner into `expected`, so the second test lets a
        // thread make its own context current twice and counts only a clash with the other thread.
        if (!g_owner.compare_exchange_strong(expected, me) && expected != me) g_double_current.fetch_add(1);
    } else {
        int expected = me;
        if (!g_owner.compare_exchange_strong(expected, 0)) g_released_unowned.fetch_add(1);
    }
    return 1;
}

// What the consumer saw; read by the test only after a drain or a stop.
struct Seen {
    std::vector<RingRecordHeader> headers;
    uint64_t checksum = 0;
    uint32_t last_sequence = 0;
    uint64_t executed = 0;
    int out_of_order = 0;
    int executed_without_context = 0;
};
Seen g_seen;

// Running checksum that depends on byte order: the multiplication between bytes makes swapped
// bytes or records give another sum. Record boundaries do not enter into it. The producer and the
// consumer both start from 0 and must chain the payloads in the same order to agree.
uint64_t mix(uint64_t sum, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 1099511628211ull;
    return sum;
}

void fake_execute(void*, const RingRecordHeader* h, const uint8_t* payload)
{
    // The executor must run with the context on the render thread; a record replayed while the
    // caller owns it is counted here.
    if (g_owner.load() != 2) ++g_seen.executed_without_context;
    // Markers take sequence numbers too: records arrive in strictly increasing order.
    if (g_seen.executed > 0 && h->sequence <= g_seen.last_sequence) ++g_seen.out_of_order;
    ++g_seen.executed;
    g_seen.last_sequence = h->sequence;
    // The header list stops growing at 4096 entries, so tests with more records must check
    // `executed` and not `headers.size()`.
    if (g_seen.headers.size() < 4096) g_seen.headers.push_back(*h);
    g_seen.checksum = mix(g_seen.checksum, payload, h->payload_bytes);
}

class RenderRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_owner = 1;  // the caller starts with the context, as the renderer does
        g_double_current = 0;
        g_released_unowned = 0;
        // A plain assignment is enough although the render thread writes this struct: the previous
        // TearDown has stopped that thread, and the next one is not started yet.
        g_seen = Seen{};
    }
    void TearDown() override
    {
        // Stopping comes first so that no render thread can still change the counters checked
        // below. Tests that have already stopped the ring, or never started it, pass through here
        // too.
        glrt_stop();
        EXPECT_EQ(g_double_current.load(), 0);
        EXPECT_EQ(g_released_unowned.load(), 0);
        EXPECT_EQ(g_seen.executed_without_context, 0);
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    static void start(uint64_t bytes = k_ring_min_bytes, int32_t max_frames = 2)
    {
        RenderThreadConfig c{bytes, max_frames, fake_execute, fake_context, nullptr, nullptr};
        ASSERT_EQ(glrt_start(&c), 1);
    }
    // Records n bytes counting up from `fill`, modulo 256. When the reserve is refused it returns
    // false and leaves `sum` as it was.
    static bool put(uint16_t op, uint32_t n, uint8_t fill, uint64_t* sum = nullptr)
    {
        uint8_t* p = glrt_ring_reserve(op, 0, n);
        if (!p) return false;
        for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(fill + i);
        // The sum is taken before the commit, because afterwards the record belongs to the
        // consumer and its bytes may be replaced.
        if (sum) *sum = mix(*sum, p, n);
        glrt_ring_commit();
        return true;
    }
};

TEST_F(RenderRing, RefusesBadConfigurations)
{
    // A valid configuration; each variant below changes one field of it, so that field alone
    // explains the refusal.
    RenderThreadConfig c{k_ring_min_bytes, 2, fake_execute, fake_context, nullptr, nullptr};
    EXPECT_EQ(glrt_start(nullptr), 0);
    RenderThreadConfig small = c;
    small.ring_bytes = k_ring_min_bytes / 2;
    EXPECT_EQ(glrt_start(&small), 0);
    RenderThreadConfig odd = c;
    // Above the minimum size, but 1 MiB + 4096 is not a power of two.
    odd.ring_bytes = k_ring_min_bytes + 4096;
    EXPECT_EQ(glrt_start(&odd), 0);
    RenderThreadConfig no_exec = c;
    no_exec.execute = nullptr;
    EXPECT_EQ(glrt_start(&no_exec), 0);
    EXPECT_EQ(glrt_running(), 0);
    EXPECT_EQ(glrt_ring_reserve(1, 0, 4), nullptr);  // not running: refused, nothing counted
}

TEST_F(RenderRing, RecordSizesFollowThePayload)
{
    start();
    // A record is a 16-byte header plus the payload rounded up to 16: 17 bytes become 16 + 32 =
    // 48, and 216 become 16 + 224 = 240.
    struct Case {
        uint32_t payload, record;
    } cases[] = {{0, 16}, {1, 32}, {4, 32}, {16, 32}, {17, 48}, {216, 240}};
    for (const Case& c : cases) ASSERT_TRUE(put(7, c.payload, 1));
    glrt_wait_drained();
    ASSERT_EQ(g_seen.headers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].payload);
        EXPECT_EQ(g_seen.headers[i].record_bytes, cases[i].record);
        EXPECT_EQ(g_seen.headers[i].payload_bytes, cases[i].payload);
        EXPECT_EQ(g_seen.headers[i].sequence, uint32_t(i));
    }
}

TEST_F(RenderRing, RecordsAboveHalfTheRingAreRefused)
{
    start();
    EXPECT_TRUE(put(19, 0x80000 - 16, 3));  // a record of exactly half the ring
    EXPECT_FALSE(put(19, 0x80000, 3));      // 0x80010 bytes
    EXPECT_EQ(glrt_ring_reserve(0, 0, 4), nullptr);  // opcode 0 is refused without counting
    glrt_wait_drained();
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    // Only the record above half the ring counts as oversize; the refused opcode 0 does not.
    EXPECT_EQ(s.oversize, 1u);
    EXPECT_EQ(s.records, 1u);
    // The byte count includes the header: 0x80000 - 16 of payload plus 16.
    EXPECT_EQ(s.bytes, 0x80000u);
}

TEST_F(RenderRing, ReserveWhileOpenKeepsTheOpenRecord)
{
    start();
    uint8_t* p = glrt_ring_reserve(3, 0, 4);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcd", 4);
    // The second reserve must fail without touching the open record; the checksum below shows that
    // "abcd" still arrived.
    EXPECT_EQ(glrt_ring_reserve(3, 0, 4), nullptr);
    glrt_ring_commit();
    glrt_ring_commit();  // nothing open: nothing happens
    glrt_wait_drained();
    ASSERT_EQ(g_seen.headers.size(), 1u);
    EXPECT_EQ(g_seen.checksum, mix(0, reinterpret_cast<const uint8_t*>("abcd"), 4));
}

TEST_F(RenderRing, WrapsWithPaddingAndKeepsEveryPayload)
{
    start();
    // 0x30000-byte records: the fourth no longer fits before the end of the 1 MiB buffer and
    // goes to offset 0 behind a padding record.
    uint64_t sum = 0;
    // Each record is 16 bytes shorter than the last, so the wraps fall at different offsets. About
    // 7.5 MiB passes through a 1 MiB ring with no drain in between, and each reserve must still
    // succeed.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(put(19, 0x30000 - 16 - uint32_t(i) * 16, uint8_t(i), &sum));
    glrt_wait_drained();
    EXPECT_EQ(g_seen.checksum, sum);
    // Padding records never reach the executor.
    EXPECT_EQ(g_seen.headers.size(), 40u);
    EXPECT_EQ(g_seen.out_of_order, 0);
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    EXPECT_LE(s.ring_high_water, k_ring_min_bytes);
    EXPECT_GT(s.ring_high_water, 0u);
}

TEST_F(RenderRing, StressFromOneProducerWhileTheConsumerDrains)
{
    start(k_ring_min_bytes, 2);
    uint64_t sum = 0;
    uint32_t seed = 12345;
    const int records = 60000;
    for (int i = 0; i < records; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Every 97th record may have up to 39999 bytes, the others 0 to 299, so empty payloads
        // occur too. The fixed seed repeats the same sequence on each run.
        const uint32_t n = (seed >> 8) % (i % 97 == 0 ? 40000 : 300);
        // Opcodes run from 1 to 40; 0 would be refused.
        ASSERT_TRUE(put(uint16_t(1 + (seed >> 4) % 40), n, uint8_t(seed), &sum));
        if (i % 500 == 499) glrt_end_frame();
    }
    glrt_stop();
    EXPECT_EQ(g_seen.checksum, sum);
    EXPECT_EQ(g_seen.out_of_order, 0);
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    EXPECT_EQ(s.records, uint64_t(records));
    // Frame markers are neither counted as records nor passed to the executor.
    EXPECT_EQ(g_seen.executed, uint64_t(records));
    EXPECT_EQ(s.frames_produced, uint64_t(records / 500));
    EXPECT_EQ(s.frames_consumed, s.frames_produced);
    EXPECT_EQ(g_owner.load(), 1);  // the context is back on the caller
}

TEST_F(RenderRing, HandOverUnderLoadLosesNoFrame)
{
    start(k_ring_min_bytes, 2);
    uint64_t sum = 0;
    for (int frame = 0; frame < 400; ++frame) {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(put(9, 28 + uint32_t(i % 5) * 40, uint8_t(frame + i), &sum));
        if (frame % 3 == 0) {
            glrt_acquire_context("test");
            // The render thread is parked with the ring empty; the context is ours.
            EXPECT_EQ(g_owner.load(), 1);
            EXPECT_EQ(glrt_context_held(), 1);
            // This record has to wait for the release: replayed now, it would count as executed
            // without the context.
            ASSERT_TRUE(put(9, 4, 7, &sum));  // recording itself still works
        }
        glrt_end_frame();
        if (frame % 3 == 0) glrt_release_context();
        EXPECT_GE(glrt_frames_in_flight(), 0);
    }
    glrt_wait_drained();
    EXPECT_EQ(g_seen.checksum, sum);
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    EXPECT_EQ(s.frames_produced, 400u);
    EXPECT_EQ(s.frames_consumed, 400u);
    EXPECT_EQ(g_seen.executed, s.records);
    // Frames 0, 3, ... 399 take the context: 134 of the 400.
    EXPECT_EQ(s.acquires, 134u);
    EXPECT_EQ(s.releases, 134u);
    EXPECT_EQ(glrt_frames_in_flight(), 0);
    EXPECT_EQ(g_seen.out_of_order, 0);
}

TEST_F(RenderRing, HeldContextCountsFramesWithoutMarkers)
{
    start();
    glrt_acquire_context("first");
    glrt_acquire_context("second");  // already held: returns at once
    const int64_t before = glrt_frames_in_flight();
    glrt_end_frame();
    glrt_end_frame();
    EXPECT_EQ(glrt_frames_in_flight(), before);
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    EXPECT_EQ(s.acquires, 1u);
    EXPECT_EQ(s.frames_produced, 2u);
    // A frame ended while the context is held counts as consumed at once, so the number in flight
    // stays put.
    EXPECT_EQ(s.frames_consumed, 2u);
    EXPECT_EQ(s.held, 1);
    glrt_release_context();
    glrt_wait_drained();
    EXPECT_EQ(glrt_context_held(), 0);
    GlrtAcquireEntry e[4];
    ASSERT_EQ(glrt_recent_acquires(e, 4), 1);
    EXPECT_STREQ(e[0].reason, "first");
}

TEST_F(RenderRing, StopWhileHeldLeavesTheContextWithTheCaller)
{
    start();
    ASSERT_TRUE(put(9, 28, 1));
    glrt_acquire_context("hold");
    glrt_stop();
    EXPECT_EQ(glrt_running(), 0);
    EXPECT_EQ(g_owner.load(), 1);
    // The acquire had already drained the record queued before it.
    EXPECT_EQ(g_seen.headers.size(), 1u);
}

// A stop that overtakes the render thread's return from a park: the records queued after the
// release are still replayed with the context, and the thread lets it go when it ends.
TEST_F(RenderRing, StopRightAfterAReleaseReplaysWithTheContext)
{
    // The outcome depends on thread timing, so the race is repeated. Each round needs the context
    // back on the caller before the next start.
    for (int round = 0; round < 200; ++round) {
        start();
        glrt_acquire_context("round");
        glrt_release_context();
        ASSERT_TRUE(put(9, 28, uint8_t(round)));
        glrt_stop();
        ASSERT_EQ(g_owner.load(), 1) << round;
        ASSERT_EQ(g_seen.executed_without_context, 0) << round;
    }
}

TEST_F(RenderRing, StopExecutesQueuedRecordsFirst)
{
    start();
    uint64_t sum = 0;
    // Neither a frame end nor a drain follows, so the stop itself has to see these records
    // replayed.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(put(13, 20, uint8_t(i), &sum));
    glrt_stop();
    EXPECT_EQ(g_seen.headers.size(), 300u);
    EXPECT_EQ(g_seen.checksum, sum);
}

TEST_F(RenderRing, RecentAcquiresListTheLatestFirst)
{
    GlrtAcquireEntry e[64];
    start();
    EXPECT_EQ(glrt_recent_acquires(e, 16), 0);  // nothing acquired yet
    for (int i = 0; i < 70; ++i) {
        glrt_acquire_context(i % 2 ? "odd" : "even");
        // One frame per acquisition, so acquisition i is logged with frame number i and the newest
        // of the 70 has 69.
        glrt_end_frame();
        glrt_release_context();
    }
    ASSERT_EQ(glrt_recent_acquires(e, 16), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(e[i].frame, uint64_t(69 - i));  // frames produced at each acquisition
        EXPECT_STREQ(e[i].reason, (69 - i) % 2 ? "odd" : "even");
    }
    // With 70 acquisitions made, a request for 64 entries is filled completely.
    EXPECT_EQ(glrt_recent_acquires(e, 64), 64);
    EXPECT_EQ(glrt_recent_acquires(e, 0), 0);
}

TEST(RenderRingTimes, SleepTimeoutRoundsUpToWholeMilliseconds)
{
    struct Case {
        uint64_t ahead_ns;
        // Any started millisecond counts whole, so 2.3 ms gives 3, and the result is at least 1
        // even when the target time is now.
        int ms;
    } cases[] = {{400000, 1}, {2300000, 3}, {1000000, 1}, {0, 1}, {1, 1}};
    for (const Case& c : cases) EXPECT_EQ(glrt_sleep_timeout_ms(1000000000 + c.ahead_ns, 1000000000), c.ms);
}

} // namespace
