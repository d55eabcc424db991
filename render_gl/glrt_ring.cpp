// The render command ring: records appended by the emulation thread, replayed in order by
// the render thread, which owns the GL context except while the emulation thread holds it.
// Every value both threads touch is an atomic or guarded by the ring's lock.
#include "render_gl/glrt_ring.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/cond_wait.h"
#include "platform/thread.h"

namespace {

using U64 = std::atomic<uint64_t>;
using I32 = std::atomic<int32_t>;

// A commit wakes a sleeping render thread once 128 KiB or 256 records have gathered since the last
// signal; frame ends and blocking waits signal sooner.
constexpr uint64_t k_signal_bytes = 0x20000;
constexpr uint64_t k_signal_records = 256;
constexpr int k_spin_rounds = 1024;
// Must stay a power of two: slots are picked by masking the acquisition count with k_history - 1.
constexpr int k_history = 64;

struct AcquireSlot {
    U64 frame, wait_ns;
    std::atomic<const char*> reason;
};

// Head and tail are byte counts that keep growing and are masked when an offset into base is
// needed. Equal counts mean an empty ring, and head - tail is the space in use, padding included.
// The producer moves head, the render thread moves tail.
struct RenderRingState {
    uint8_t* base;
    uint64_t size, mask;
    int32_t max_frames;
    RingExecuteFn execute;
    RingContextFn context;
    void* user;
    RingTickFn tick;
    U64 tick_deadline;
    U64 head, tail;
    U64 frames_produced, frames_consumed;
    I32 consumer_sleeping, producer_waiting, running;
    std::mutex lock;
    std::condition_variable consumer_cv, producer_cv;
    I32 park_request, stop_request, parked;
    uint64_t pending_start, pending_bytes;  // producer only
    int32_t record_open;                    // producer only
    uint64_t unsignalled_bytes, unsignalled_records;  // producer only
    uint32_t sequence;                      // producer only
    I32 held;
    U64 records, bytes, acquires, releases, oversize, backpressure_waits, ring_full_waits;
    U64 backpressure_ns, ring_full_ns, acquire_ns, ring_high_water, render_busy_ns, render_idle_ns;
    U64 producer_waits;
    AcquireSlot history[k_history];
    U64 acquire_count;
    PlatformThread* thread;
    uint64_t acquire_start;  // producer only: the start of the open acquisition
};

// Never destroyed: a process that exits while the thread sleeps on the ring's condition
// variables must not tear them down under it.
RenderRingState& g_ring = *new RenderRingState();
thread_local int t_on_render_thread = 0;

uint64_t ld(const U64& v) { return v.load(std::memory_order_relaxed); }
void add(U64& v, uint64_t n) { v.fetch_add(n, std::memory_order_relaxed); }
void put(U64& v, uint64_t n) { v.store(n, std::memory_order_relaxed); }

// Leaves base, size and mask to glrt_start. No render thread may be running, since the callbacks
// and the producer's fields are plain variables.
void reset_state()
{
    RenderRingState& r = g_ring;
    r.max_frames = 0;
    r.execute = nullptr;
    r.context = nullptr;
    r.user = nullptr;
    r.tick = nullptr;
    for (U64* v : {&r.tick_deadline, &r.head, &r.tail, &r.frames_produced, &r.frames_consumed, &r.records, &r.bytes,
                   &r.acquires, &r.releases, &r.oversize, &r.backpressure_waits, &r.ring_full_waits,
                   &r.backpressure_ns, &r.ring_full_ns, &r.acquire_ns, &r.ring_high_water, &r.render_busy_ns,
                   &r.render_idle_ns, &r.producer_waits, &r.acquire_count})
        v->store(0);
    for (I32* v : {&r.consumer_sleeping, &r.producer_waiting, &r.running, &r.park_request, &r.stop_request, &r.parked,
                   &r.held})
        v->store(0);
    r.pending_start = r.pending_bytes = 0;
    r.record_open = 0;
    r.unsignalled_bytes = r.unsignalled_records = 0;
    r.sequence = 0;
    for (AcquireSlot& s : r.history) {
        s.frame.store(0);
        s.wait_ns.store(0);
        s.reason.store(nullptr);
    }
    r.thread = nullptr;
    r.acquire_start = 0;
}

// Wakes a sleeping render thread (always under the lock, so the wake cannot fall between its
// last test and its sleep).
void wake_consumer()
{
    // Tested without the lock, so signalling a busy render thread costs no mutex. The producer
    // moves head first and tests the flag second; thread_main raises the flag and then tests head
    // again.
    if (!g_ring.consumer_sleeping.load()) return;
    std::lock_guard<std::mutex> guard(g_ring.lock);
    g_ring.consumer_cv.notify_all();
}

// Commits below the thresholds may have left the render thread asleep. The producer must signal
// before it waits, or both threads would sleep, each waiting for the other.
void signal_before_block()
{
    g_ring.unsignalled_bytes = g_ring.unsignalled_records = 0;
    wake_consumer();
}

// Blocks the producer until done() holds.
template <typename Done> void producer_block(Done done)
{
    signal_before_block();
    std::unique_lock<std::mutex> lock(g_ring.lock);
    // Raised before done() is first tested, the mirror of execute_one, which moves tail and then
    // tests this flag. The lock is held from here until wait() gives it up, so a notify cannot
    // land between a failed test and the sleep.
    g_ring.producer_waiting.exchange(1);
    while (!done()) g_ring.producer_cv.wait(lock);
    g_ring.producer_waiting.exchange(0);
}

void wake_producer()
{
    if (!g_ring.producer_waiting.load()) return;
    std::lock_guard<std::mutex> guard(g_ring.lock);
    g_ring.producer_cv.notify_all();
}

// Positions and the ring size are multiples of 16, so the end of the buffer never splits a header.
void write_header(uint64_t at, uint32_t bytes, uint16_t op, uint16_t flags, uint32_t payload, uint32_t sequence)
{
    RingRecordHeader h{bytes, op, flags, payload, sequence};
    std::memcpy(g_ring.base + (at & g_ring.mask), &h, sizeof h);
}

// ---- the render thread ----

void run_tick(RenderRingState& r)
{
    if (!r.tick) return;
    const uint64_t now = monotonic_ns();
    const uint64_t deadline = r.tick_deadline.load();
    if (deadline == 0 || deadline > now) return;
    // Cleared before the callback, so that a deadline the callback sets through
    // glrt_set_tick_deadline is kept.
    r.tick_deadline.store(0);
    const uint64_t next = r.tick(r.user, now);
    // The earlier deadline wins. Subtracting 1 turns an unset deadline of 0 into the largest
    // value: with 0 stored, a next of 500 is taken; with 700 stored, 699 >= 500 takes it too; with
    // 400 stored, 399 >= 500 fails and 400 stays.
    if (next != 0 && r.tick_deadline.load() - 1 >= next) r.tick_deadline.store(next);
    add(r.render_busy_ns, monotonic_ns() - now);
}

void execute_one(RenderRingState& r, uint64_t* cursor)
{
    const uint64_t start = monotonic_ns();
    const uint8_t* at = r.base + (*cursor & r.mask);
    RingRecordHeader h;
    std::memcpy(&h, at, sizeof h);
    // Opcode 0 does not reach execute: a marker counts a finished frame, and padding is stepped
    // over by its length alone.
    if (h.opcode != 0)
        r.execute(r.user, reinterpret_cast<const RingRecordHeader*>(at), at + sizeof h);
    else if (h.flags & k_ring_marker_flag)
        r.frames_consumed.fetch_add(1);
    std::memcpy(&h.record_bytes, at, sizeof h.record_bytes);
    *cursor += h.record_bytes;
    // Tail moves after execute returns, because the payload is read in place and the producer may
    // overwrite it once tail has passed. frames_consumed is already up to date, so the one wake
    // below serves waits for space, for a drain and for frames.
    r.tail.exchange(*cursor);
    add(r.render_busy_ns, monotonic_ns() - start);
    wake_producer();
}

// Tests head up to 4096 times with a pause after each miss, so a short gap between records passes
// without the lock and a sleep. This time counts as neither busy nor idle.
bool spin_for_work(RenderRingState& r, uint64_t cursor)
{
    for (int i = 0; i < k_spin_rounds; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (r.head.load(std::memory_order_acquire) != cursor) return true;
            platform_spin_pause();
        }
    }
    return false;
}

void thread_main(void*)
{
    RenderRingState& r = g_ring;
    t_on_render_thread = 1;
    r.context(r.user, 1);
    bool holds = true;
    uint64_t cursor = r.tail.load();
    for (;;) {
        // Runs between records too, so a long queue cannot hold back a due tick until the ring is
        // empty.
        run_tick(r);
        if (r.head.load(std::memory_order_acquire) != cursor) {
            execute_one(r, &cursor);
            continue;
        }
        if (spin_for_work(r, cursor)) continue;
        const uint64_t sleep_start = monotonic_ns();
        std::unique_lock<std::mutex> lock(r.lock);
        r.consumer_sleeping.exchange(1);
        while (r.head.load(std::memory_order_acquire) == cursor && !r.stop_request.load() && !r.park_request.load()) {
            const uint64_t deadline = r.tick ? r.tick_deadline.load() : 0;
            // Deadlines are set on this thread alone, so none can appear during a sleep without a
            // time limit.
            if (deadline == 0) {
                r.consumer_cv.wait(lock);
                continue;
            }
            const uint64_t now = monotonic_ns();
            // Leaves with the ring still empty; the next turn of the outer loop runs the tick.
            if (deadline <= now) break;
            platform_cond_wait_ms(r.consumer_cv, lock, glrt_sleep_timeout_ms(deadline, now));
        }
        r.consumer_sleeping.exchange(0);
        const bool empty = r.head.load(std::memory_order_acquire) == cursor;
        // Parking waits for an empty ring, so records published before the request are replayed
        // while the context is still here.
        if (r.park_request.load() && empty) {
            lock.unlock();
            r.context(r.user, 0);
            holds = false;
            lock.lock();
            // Set after the context has been given up, since the producer makes it current as soon
            // as it sees this flag.
            r.parked.store(1);
            r.producer_cv.notify_all();
            while (r.park_request.load() && !r.stop_request.load()) r.consumer_cv.wait(lock);
            // Cleared under the same hold of the lock as the last test of park_request.
            // glrt_acquire_context sets its request under that lock, so the parked value it reads
            // afterwards tells whether this thread is still waiting without the context.
            r.parked.store(0);
            // Take the context back unless the thread is stopping while the caller holds it.
            // Records queued after a release that a stop overtook are still replayed with it:
            // the producer records only while it does not hold the context.
            if (!r.stop_request.load() || r.head.load(std::memory_order_acquire) != cursor) {
                lock.unlock();
                r.context(r.user, 1);
                holds = true;
                lock.lock();
            }
        }
        // A stop request alone does not end the loop: records still queued send it round again
        // until the ring is empty.
        const bool stop = r.stop_request.load() && r.head.load(std::memory_order_acquire) == cursor;
        lock.unlock();
        // Time spent parked counts as idle as well.
        add(r.render_idle_ns, monotonic_ns() - sleep_start);
        if (stop) break;
    }
    // False after a stop while parked with nothing left to replay: the context was given up before
    // parking, so there is nothing to release.
    if (holds) r.context(r.user, 0);
    t_on_render_thread = 0;
}

} // namespace

uint64_t monotonic_ns() { return platform_time_ns(); }

int glrt_sleep_timeout_ms(uint64_t deadline_ns, uint64_t now_ns)
{
    if (deadline_ns <= now_ns) return 1;
    // Rounds up, so the sleep is not cut short of its deadline: 1500000 ns gives 2 ms, 1000000 ns
    // gives 1. Rounding down would turn the last fraction of a millisecond into a time-out of 0.
    const uint64_t ms = (deadline_ns - now_ns + 999999) / 1000000;
    return ms < 1 ? 1 : ms > 0x7fffffff ? 0x7fffffff : int(ms);
}

// ---- producer ----

uint8_t* glrt_ring_reserve(uint16_t opcode, uint16_t flags, uint32_t payload_bytes)
{
    RenderRingState& r = g_ring;
    if (opcode == 0 || !r.running.load(std::memory_order_relaxed) || r.record_open) return nullptr;
    // Adds the 16-byte header and rounds up to 16: a payload of 0 takes 16 bytes, 1 to 16 take 32,
    // and 17 takes 48. The sum is made in 64 bits so that a large payload cannot wrap.
    const uint64_t bytes = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    // Padding is shorter than the record that causes it, so with this limit both together fit an
    // empty ring. Without it the wait for space below might never end.
    if (bytes > r.size / 2) {
        add(r.oversize, 1);
        return nullptr;
    }
    const uint64_t head = r.head.load(std::memory_order_relaxed);
    const uint64_t pos = head & r.mask;
    // A record is kept in one piece. In a ring of 1048576 bytes, a 48-byte record at offset
    // 1048544 would cross the end, so 32 bytes of padding fill the rest and the record starts at
    // offset 0.
    const uint64_t pad = pos + bytes > r.size ? r.size - pos : 0;
    const uint64_t end = head + pad + bytes;
    if (end - r.tail.load(std::memory_order_acquire) > r.size) {
        const uint64_t start = monotonic_ns();
        add(r.ring_full_waits, 1);
        producer_block([&] { return end - r.tail.load() <= r.size; });
        add(r.ring_full_ns, monotonic_ns() - start);
        r.producer_waits.fetch_add(1);
    }
    if (pad > 0) write_header(head, uint32_t(pad), 0, 0, 0, 0);
    // Both headers lie beyond the published head, so the render thread does not look at them until
    // the commit.
    write_header(head + pad, uint32_t(bytes), opcode, flags, payload_bytes, r.sequence++);
    r.pending_start = head + pad;
    r.pending_bytes = bytes;
    r.record_open = 1;
    return r.base + ((head + pad) & r.mask) + sizeof(RingRecordHeader);
}

void glrt_ring_commit()
{
    RenderRingState& r = g_ring;
    if (!r.record_open) return;
    r.record_open = 0;
    const uint64_t h = r.pending_start + r.pending_bytes;
    // One step publishes the padding and the record together, so the payload must be complete
    // before the commit.
    r.head.exchange(h);
    add(r.records, 1);
    add(r.bytes, r.pending_bytes);
    const uint64_t used = h - r.tail.load(std::memory_order_relaxed);
    // Load and store can be separate because the producer is the sole writer. A tail read late
    // makes the figure too high, not too low.
    if (used > ld(r.ring_high_water)) put(r.ring_high_water, used);
    r.unsignalled_bytes += r.pending_bytes;
    r.unsignalled_records += 1;
    if (r.unsignalled_bytes < k_signal_bytes && r.unsignalled_records < k_signal_records) return;
    signal_before_block();
}

// An open record must be committed before this call: the marker is written at head, where that
// record already lies.
void glrt_end_frame()
{
    RenderRingState& r = g_ring;
    if (!r.running.load(std::memory_order_relaxed)) return;
    // Counted before the marker is published, so the consumed count cannot overtake the produced
    // one.
    r.frames_produced.fetch_add(1);
    // While the producer holds the context the render thread is parked and would not replay a
    // marker. Counting the frame as consumed at once keeps the distance between the counters
    // unchanged.
    if (r.held.load(std::memory_order_relaxed)) {
        r.frames_consumed.fetch_add(1);
        return;
    }
    // The marker needs no padding, since at least 16 bytes remain before the end at every multiple
    // of 16.
    const uint64_t head = r.head.load(std::memory_order_relaxed);
    if (head + 16 - r.tail.load(std::memory_order_acquire) > r.size)
        producer_block([&] { return head + 16 - r.tail.load() <= r.size; });
    write_header(head, 16, 0, k_ring_marker_flag, 0, r.sequence++);
    r.head.exchange(head + 16);
    signal_before_block();
    const auto behind = [&] {
        // With max_frames 2, 10 frames produced and 7 consumed leave 3, so the producer waits
        // until the eighth is consumed.
        return int64_t(r.frames_produced.load() - r.frames_consumed.load()) > int64_t(r.max_frames);
    };
    if (!behind()) return;
    const uint64_t start = monotonic_ns();
    add(r.backpressure_waits, 1);
    producer_block([&] { return !behind(); });
    add(r.backpressure_ns, monotonic_ns() - start);
    r.producer_waits.fetch_add(1);
}

void glrt_wait_drained()
{
    RenderRingState& r = g_ring;
    if (!r.running.load(std::memory_order_relaxed) || r.held.load(std::memory_order_relaxed)) return;
    // Only this thread moves head, so it stays put during the wait, and tail reaches it exactly
    // because it is a record boundary. An open record is not waited for.
    const uint64_t h = r.head.load(std::memory_order_relaxed);
    if (r.tail.load(std::memory_order_acquire) == h) return;
    producer_block([&] { return r.tail.load() == h; });
}

int64_t glrt_frames_in_flight()
{
    // One frame is taken off for the one being replayed: 5 produced and 2 consumed give 2. An idle
    // render thread would give -1, which becomes 0.
    const int64_t n = int64_t(g_ring.frames_produced.load() - g_ring.frames_consumed.load()) - 1;
    return n < 0 ? 0 : n;
}

int glrt_running() { return g_ring.running.load(std::memory_order_relaxed); }
int glrt_context_held() { return g_ring.held.load(std::memory_order_relaxed); }
uint64_t glrt_idle_ns() { return ld(g_ring.render_idle_ns); }
uint64_t glrt_frames_consumed() { return ld(g_ring.frames_consumed); }
uint64_t glrt_producer_waits() { return ld(g_ring.producer_waits); }
int glrt_on_render_thread() { return t_on_render_thread; }

// ---- start, stop, hand-over ----

int glrt_start(const RenderThreadConfig* config)
{
    if (!config || !config->execute || !config->context) return 0;
    const uint64_t size = config->ring_bytes;
    // The size must be a power of two because size - 1 serves as the address mask.
    if (size < k_ring_min_bytes || (size & (size - 1)) != 0) return 0;
    if (g_ring.running.load()) return 0;
    if (g_ring.base && g_ring.size != size) {
        std::free(g_ring.base);
        g_ring.base = nullptr;
    }
    if (!g_ring.base) g_ring.base = static_cast<uint8_t*>(std::malloc(size));
    if (!g_ring.base) return 0;
    reset_state();
    g_ring.size = size;
    g_ring.mask = size - 1;
    // A limit of 0 would make glrt_end_frame wait for the very frame it has just ended.
    g_ring.max_frames = config->max_frames < 1 ? 1 : config->max_frames;
    g_ring.execute = config->execute;
    g_ring.context = config->context;
    g_ring.user = config->user;
    g_ring.tick = config->tick;
    // The caller gives the context up before the thread takes it.
    config->context(config->user, 0);
    g_ring.running.store(1);
    g_ring.thread = platform_thread_start(thread_main, nullptr);
    // Undoes the hand-over, so after a failed start the caller has the context again and may call
    // glrt_start anew.
    if (!g_ring.thread) {
        g_ring.running.store(0);
        config->context(config->user, 1);
        std::free(g_ring.base);
        g_ring.base = nullptr;
        return 0;
    }
    return 1;
}

void glrt_stop()
{
    RenderRingState& r = g_ring;
    if (!r.running.load()) return;
    glrt_ring_commit();
    // Read before it is cleared below: a caller that already holds the context must not be handed
    // it a second time.
    const bool held = r.held.load();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.park_request.store(0);
        r.stop_request.store(1);
        r.consumer_cv.notify_all();
    }
    // Returns once the queue has been replayed; the buffer can be freed only after that.
    platform_thread_join(r.thread);
    r.thread = nullptr;
    r.running.store(0);
    r.held.store(0);
    // The thread released the context unless it was parked; either way it is free now.
    if (!held) r.context(r.user, 1);
    std::free(r.base);
    r.base = nullptr;
}

void glrt_acquire_context(const char* reason)
{
    RenderRingState& r = g_ring;
    if (!r.running.load(std::memory_order_relaxed) || r.held.load(std::memory_order_relaxed)) return;
    const uint64_t start = monotonic_ns();
    glrt_ring_commit();
    glrt_wait_drained();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.park_request.store(1);
        r.consumer_cv.notify_all();
    }
    // The render thread can still be parked from the previous acquisition if it has not woken
    // since the release. It then sees the new request and goes on waiting, and no block is needed.
    if (!r.parked.load()) producer_block([&] { return r.parked.load() != 0; });
    r.context(r.user, 1);
    r.held.store(1);
    const uint64_t wait = monotonic_ns() - start;
    add(r.acquires, 1);
    add(r.acquire_ns, wait);
    const uint64_t n = ld(r.acquire_count);
    AcquireSlot& slot = r.history[n & (k_history - 1)];
    put(slot.frame, r.frames_produced.load());
    put(slot.wait_ns, wait);
    // The pointer is stored, not the text, so the string must outlive its place in the history; a
    // literal does.
    slot.reason.store(reason ? reason : "?", std::memory_order_relaxed);
    put(r.acquire_count, n + 1);
}

void glrt_release_context()
{
    RenderRingState& r = g_ring;
    if (!r.running.load(std::memory_order_relaxed) || !r.held.load(std::memory_order_relaxed)) return;
    // Given up before the park request is withdrawn, since the render thread makes the context
    // current as soon as it sees that.
    r.context(r.user, 0);
    r.held.store(0);
    add(r.releases, 1);
    std::lock_guard<std::mutex> guard(r.lock);
    r.park_request.store(0);
    r.consumer_cv.notify_all();
}

void glrt_set_tick_deadline(uint64_t ns)
{
    // Test and store below are separate steps, which works because one thread alone changes the
    // deadline while the ring runs.
    if (ns == 0 || !t_on_render_thread) return;
    const uint64_t now = g_ring.tick_deadline.load();
    if (now == 0 || ns < now) g_ring.tick_deadline.store(ns);
}

// ---- statistics ----

void glrt_stats_snapshot(RenderThreadStats* out)
{
    *out = RenderThreadStats{};
    // The counters are read one by one while both threads may go on, so the figures need not
    // belong to the same instant.
    const RenderRingState& r = g_ring;
    out->records = ld(r.records);
    out->bytes = ld(r.bytes);
    out->frames_produced = ld(r.frames_produced);
    out->frames_consumed = ld(r.frames_consumed);
    out->acquires = ld(r.acquires);
    out->releases = ld(r.releases);
    out->oversize = ld(r.oversize);
    out->backpressure_waits = ld(r.backpressure_waits);
    out->ring_full_waits = ld(r.ring_full_waits);
    out->backpressure_ns = ld(r.backpressure_ns);
    out->ring_full_ns = ld(r.ring_full_ns);
    out->acquire_ns = ld(r.acquire_ns);
    out->render_busy_ns = ld(r.render_busy_ns);
    out->render_idle_ns = ld(r.render_idle_ns);
    out->ring_high_water = ld(r.ring_high_water);
    out->max_frames = r.max_frames;
    out->running = r.running.load(std::memory_order_relaxed);
    out->held = r.held.load(std::memory_order_relaxed);
}

int glrt_recent_acquires(GlrtAcquireEntry* out, int max)
{
    if (max <= 0 || !out) return 0;
    const uint64_t total = ld(g_ring.acquire_count);
    uint64_t limit = total < uint64_t(k_history) ? total : uint64_t(k_history);
    if (limit > uint64_t(max)) limit = uint64_t(max);
    int n = 0;
    for (uint64_t i = 0; i < limit; ++i) {
        // Re-read the count after each copy: entries written meanwhile shift the sequence.
        const uint64_t count = ld(g_ring.acquire_count);
        if (count <= i) break;
        // With a count of 70, the newest entry is number 69 in slot 5, and the seventh newest is
        // number 63 in slot 63.
        const AcquireSlot& s = g_ring.history[(count - 1 - i) & (k_history - 1)];
        out[n].frame = ld(s.frame);
        out[n].wait_ns = ld(s.wait_ns);
        const char* reason = s.reason.load(std::memory_order_relaxed);
        out[n].reason = reason ? reason : "?";
        ++n;
    }
    return n;
}
