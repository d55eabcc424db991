// The one-slot mailbox between the connection workers and the emulation thread.
//
// Each posted request gets a number. The emulation thread marks a request done only while it
// is still the posted one, so a reply produced after its worker gave up on it (the busy reply)
// is never sent to a later client. Workers post one at a time: a worker holds the turn from
// posting until it has taken the reply. While the state is 2 the reply buffer belongs to that
// worker, which copies (or, for a large reply, sends) it without holding the lock and then
// puts the state back to 0; the emulation thread writes the buffer only for a request it took
// in state 1, and only the worker holding the turn posts, so the two never overlap.
#include "debug/server/dbg_server_internal.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/cond_wait.h"

namespace {

constexpr int k_wait_step_ms = 1000;
constexpr int k_wait_steps_default = 30;  // about 30 s for the emulation thread to answer

struct DebugMailbox {
    std::mutex mutex;
    std::condition_variable done;  // a posted request ran, or the server stops
    std::condition_variable sent;  // a worker finished with a done request
    std::atomic<int> state{0};     // 0 idle, 1 posted, 2 done; written under the mutex
    char line[k_dbg_line_max + 1] = "";
    uint64_t posted_seq = 0;  // number of the posted request
    uint64_t done_seq = 0;    // number of the request whose reply is in the buffer
    uint64_t sent_seq = 0;    // number of the last request a worker finished with
    std::atomic<bool> open{false};
    // Held by the one worker that posts and takes a reply (under the mutex); turn_free is
    // signalled when it is given back.
    bool turn = false;
    std::condition_variable turn_free;
};
// Never destroyed: a thread may still wait on its conditions while the process exits.
DebugMailbox& g_box = *new DebugMailbox;
std::atomic<int> g_wait_steps{k_wait_steps_default};

} // namespace

void dbg_mailbox_open(bool open)
{
    std::lock_guard<std::mutex> lock(g_box.mutex);
    g_box.open.store(open);
    g_box.done.notify_all();
    g_box.sent.notify_all();
    g_box.turn_free.notify_all();
}

bool dbg_mailbox_is_open() { return g_box.open.load(std::memory_order_relaxed); }

bool dbg_mailbox_turn_take()
{
    const uint64_t until = platform_time_ms() + uint64_t(g_wait_steps.load()) * k_wait_step_ms;
    std::unique_lock<std::mutex> lock(g_box.mutex);
    while (g_box.turn && g_box.open.load()) {
        const uint64_t now = platform_time_ms();
        if (now >= until) return false;
        platform_cond_wait_ms(g_box.turn_free, lock, int(until - now));
    }
    if (g_box.turn) return false;
    g_box.turn = true;
    return true;
}

void dbg_mailbox_turn_give()
{
    std::lock_guard<std::mutex> lock(g_box.mutex);
    g_box.turn = false;
    g_box.turn_free.notify_one();
}

bool dbg_mailbox_post_and_wait(const char* line, uint64_t* seq)
{
    std::unique_lock<std::mutex> lock(g_box.mutex);
    std::snprintf(g_box.line, sizeof g_box.line, "%s", line);
    *seq = ++g_box.posted_seq;
    g_box.state.store(1);
    int timeouts = 0;
    while (g_box.open.load() && !(g_box.state.load() == 2 && g_box.done_seq == *seq)) {
        if (!platform_cond_wait_ms(g_box.done, lock, k_wait_step_ms) && ++timeouts >= g_wait_steps) break;
    }
    return g_box.state.load() == 2 && g_box.done_seq == *seq;
}

void dbg_mailbox_release(uint64_t seq)
{
    std::lock_guard<std::mutex> lock(g_box.mutex);
    if (g_box.state.load() == 2 && g_box.done_seq == seq) g_box.state.store(0);
}

void dbg_mailbox_mark_sent(uint64_t seq)
{
    std::lock_guard<std::mutex> lock(g_box.mutex);
    if (seq > g_box.sent_seq) g_box.sent_seq = seq;
    g_box.sent.notify_all();
}

void dbg_mailbox_wait_sent(uint64_t seq, int timeout_ms)
{
    const uint64_t until = platform_time_ms() + uint64_t(timeout_ms);
    std::unique_lock<std::mutex> lock(g_box.mutex);
    while (g_box.sent_seq < seq && g_box.open.load()) {
        const uint64_t now = platform_time_ms();
        if (now >= until) break;
        platform_cond_wait_ms(g_box.sent, lock, int(until - now));
    }
}

uint64_t dbg_mailbox_take(char* line, size_t size)
{
    if (g_box.state.load(std::memory_order_relaxed) != 1) return 0;
    std::lock_guard<std::mutex> lock(g_box.mutex);
    if (g_box.state.load() != 1) return 0;
    std::snprintf(line, size, "%s", g_box.line);
    return g_box.posted_seq;
}

void dbg_mailbox_finish(uint64_t seq)
{
    std::lock_guard<std::mutex> lock(g_box.mutex);
    // A newer request posted meanwhile keeps state 1 and runs next; this reply is dropped.
    if (g_box.state.load() == 1 && g_box.posted_seq == seq) {
        g_box.done_seq = seq;
        g_box.state.store(2);
        g_box.done.notify_all();
    }
}

void dbg_set_reply_wait_ms(int total_ms) { g_wait_steps = total_ms < k_wait_step_ms ? 1 : total_ms / k_wait_step_ms; }
