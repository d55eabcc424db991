// The present thread's slot protocol (see gl_present_thread.h). One lock guards everything;
// one condition variable serves the thread (a slot queued or a stop), the submitter (a slot
// became free) and the starter (the thread is ready).
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "render_gl/gl_present_thread.h"

namespace {

// A slot goes from free to current (the submitter's), queued, presenting and back to free. Submit
// makes the first two steps and the present thread the others, always under the lock.
enum SlotState : int32_t { k_free = 0, k_current = 1, k_queued = 2, k_presenting = 3 };
constexpr int32_t k_queue_size = 4;

struct PresentThreadState {
    PresentThreadConfig config;
    std::mutex lock;
    std::condition_variable cv;
    PlatformThread* thread;
    int32_t running;
    int32_t stop;
    int32_t ready, ready_result;
    int32_t state[4];
    // Handed over with a submit and zeroed when the thread takes the slot, so a fence reaches one
    // present call only.
    uint64_t fence[4];
    // What the present callback returned for the slot; it stays here until the slot becomes
    // current again or the thread ends.
    uint64_t result[4];
    int32_t queue[k_queue_size];
    // The queue is a ring: head is the oldest entry, so head 3 with count 2 means entries 3 and 0.
    // It cannot overflow, since there are at most four slots and a slot is queued once at a time.
    int32_t head, count;
    int32_t current_slot;
    PresentThreadStats stats;
    // Covers the time when a slot has left the queue but its present call still runs; count alone
    // would look idle then.
    bool presenting;
};
PresentThreadState g_pt;

void thread_main(void*)
{
    PresentThreadState& s = g_pt;
    // Opening runs on this thread, outside the lock. When it fails, the thread ends without the
    // closing call.
    const int r = s.config.open_close(s.config.user, 1);
    std::unique_lock<std::mutex> lock(s.lock);
    s.ready = 1;
    s.ready_result = r;
    s.cv.notify_all();
    if (!r) return;
    for (;;) {
        s.cv.wait(lock, [&] { return s.count > 0 || s.stop; });
        // A stop request does not interrupt the queue: queued slots are presented first.
        if (s.count == 0) break;
        const int32_t slot = s.queue[s.head];
        s.head = (s.head + 1) % k_queue_size;
        --s.count;
        s.state[slot] = k_presenting;
        s.presenting = true;
        const uint64_t fence = s.fence[slot];
        s.fence[slot] = 0;
        // The present call may take long; without the lock the submitter can go on queueing and
        // taking free slots meanwhile.
        lock.unlock();
        const uint64_t t0 = platform_time_ns();
        const uint64_t result = s.config.present(s.config.user, slot, fence);
        const uint64_t took = platform_time_ns() - t0;
        lock.lock();
        ++s.stats.presents;
        s.stats.swap_ns_total += took;
        if (took > s.stats.swap_ns_max) s.stats.swap_ns_max = took;
        s.result[slot] = result;
        s.state[slot] = k_free;
        s.presenting = false;
        s.cv.notify_all();
    }
    // Results no submit collected are released before the closing call. The lock is held here, so
    // the release callback must not call back into these functions.
    for (int32_t i = 0; i < 4; ++i) {
        if (s.result[i] && s.config.release) s.config.release(s.config.user, s.result[i]);
        s.result[i] = 0;
    }
    lock.unlock();
    s.config.open_close(s.config.user, 0);
}

} // namespace

int present_thread_start(const PresentThreadConfig* config)
{
    PresentThreadState& s = g_pt;
    if (!config || s.running || !config->open_close || !config->present) return 0;
    // The per-slot arrays hold four entries, and with fewer than two slots none could be drawn
    // while another is presented.
    if (config->slot_count < 2 || config->slot_count > 4) return 0;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.config = *config;
        s.head = s.count = 0;
        s.current_slot = 0;
        s.stop = s.ready = s.ready_result = 0;
        s.presenting = false;
        for (int32_t i = 0; i < 4; ++i) {
            s.fence[i] = s.result[i] = 0;
            s.state[i] = i == 0 ? k_current : k_free;
        }
        s.stats = PresentThreadStats{};
        s.stats.slots = config->slot_count;
    }
    s.thread = platform_thread_start(thread_main, nullptr);
    if (!s.thread) return 0;
    std::unique_lock<std::mutex> lock(s.lock);
    // The caller learns here whether opening worked; running is set only on success.
    s.cv.wait(lock, [&] { return s.ready != 0; });
    if (s.ready_result) {
        s.running = 1;
        return 1;
    }
    lock.unlock();
    platform_thread_join(s.thread);
    s.thread = nullptr;
    return 0;
}

void present_thread_stop()
{
    PresentThreadState& s = g_pt;
    if (!s.running) return;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.stop = 1;
        s.cv.notify_all();
    }
    // Joined without the lock, which the thread needs to present what is still queued.
    platform_thread_join(s.thread);
    s.thread = nullptr;
    std::lock_guard<std::mutex> lock(s.lock);
    s.running = 0;
}

int32_t present_thread_submit(uint64_t fence, uint64_t* result, uint64_t* wait_ns)
{
    if (result) *result = 0;
    if (wait_ns) *wait_ns = 0;
    PresentThreadState& s = g_pt;
    std::unique_lock<std::mutex> lock(s.lock);
    if (!s.running) return -1;
    const int32_t cur = s.current_slot;
    s.fence[cur] = fence;
    s.state[cur] = k_queued;
    // With head 3 and count 1 the slot goes to entry (3 + 1) % 4 = 0.
    s.queue[(s.head + s.count) % k_queue_size] = cur;
    ++s.count;
    ++s.stats.submits;
    if (s.count > s.stats.queued_high) s.stats.queued_high = s.count;
    s.cv.notify_all();
    const int32_t n = s.config.slot_count;
    int32_t found = -1;
    bool waited = false;
    uint64_t t0 = 0;
    for (;;) {
        for (int32_t k = 0; k < n && found < 0; ++k) {
            // The search begins after the slot just queued and wraps: with three slots and cur 2
            // it tries 0, 1, 2. The slot itself can be found only after a wait, once it has been
            // presented.
            const int32_t slot = (cur + 1 + k) % n;
            if (s.state[slot] == k_free) found = slot;
        }
        if (found >= 0) break;
        // A wake-up may bring no free slot, so the wait is counted once and timed from its start.
        if (!waited) {
            waited = true;
            t0 = platform_time_ns();
            ++s.stats.waits;
        }
        s.cv.wait(lock);
    }
    if (waited) {
        const uint64_t w = platform_time_ns() - t0;
        s.stats.wait_ns += w;
        if (wait_ns) *wait_ns = w;
    }
    s.state[found] = k_current;
    s.current_slot = found;
    const uint64_t r = s.result[found];
    s.result[found] = 0;
    // The result of the slot's previous present passes to the caller, or is released when the
    // caller takes none; 0 means there is nothing to hand on.
    if (result) *result = r;
    else if (r && s.config.release) s.config.release(s.config.user, r);
    return found;
}

int32_t present_thread_current_slot()
{
    std::lock_guard<std::mutex> lock(g_pt.lock);
    return g_pt.running ? g_pt.current_slot : -1;
}

int present_thread_running()
{
    std::lock_guard<std::mutex> lock(g_pt.lock);
    return g_pt.running;
}

void present_thread_wait_idle()
{
    std::unique_lock<std::mutex> lock(g_pt.lock);
    // Returns at once when the thread does not run.
    g_pt.cv.wait(lock, [] { return !g_pt.running || (g_pt.count == 0 && !g_pt.presenting); });
}

void present_thread_stats(PresentThreadStats* out)
{
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_pt.lock);
    *out = g_pt.stats;
}
