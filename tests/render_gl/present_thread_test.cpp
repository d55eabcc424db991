// The present thread's slot protocol with callbacks that record instead of drawing: slots are
// presented in the order they were queued, a full set of slots makes the submitter wait, a stop
// presents what is queued, and the thread's results come back with their slots. Also built with
// ThreadSanitizer (tests/render_gl_tsan).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "render_gl/gl_present_thread.h"

namespace {

// What the callbacks saw, and a gate that holds the present callback while closed.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> fences;   // in presentation order
    std::vector<int32_t> slots;
    std::vector<uint64_t> released;
    int opens = 0, closes = 0;
    bool open_ok = true;
    bool gate_open = true;
    int inside = 0;                 // present callbacks waiting at the gate
};
Recorder* g_rec = nullptr;

int open_close(void*, int open)
{
    std::lock_guard<std::mutex> l(g_rec->m);
    if (open) {
        ++g_rec->opens;
        return g_rec->open_ok ? 1 : 0;
    }
    ++g_rec->closes;
    return 1;
}

uint64_t present_cb(void*, int32_t slot, uint64_t fence)
{
    std::unique_lock<std::mutex> l(g_rec->m);
    ++g_rec->inside;
    g_rec->cv.notify_all();
    g_rec->cv.wait(l, [] { return g_rec->gate_open; });
    --g_rec->inside;
    g_rec->fences.push_back(fence);
    g_rec->slots.push_back(slot);
    return 1000 + fence;  // the "fence" the present thread leaves behind
}

void release_cb(void*, uint64_t result)
{
    std::lock_guard<std::mutex> l(g_rec->m);
    g_rec->released.push_back(result);
}

PresentThreadConfig config(int32_t slots)
{
    return PresentThreadConfig{slots, open_close, present_cb, release_cb, nullptr};
}

class PresentThreadTest : public ::testing::Test {
protected:
    void SetUp() override { g_rec = &rec_; }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> l(rec_.m);
            rec_.gate_open = true;
            rec_.cv.notify_all();
        }
        present_thread_stop();
        g_rec = nullptr;
    }
    void set_gate(bool open)
    {
        std::lock_guard<std::mutex> l(rec_.m);
        rec_.gate_open = open;
        rec_.cv.notify_all();
    }
    void wait_inside(int n)
    {
        std::unique_lock<std::mutex> l(rec_.m);
        rec_.cv.wait(l, [&] { return rec_.inside >= n; });
    }
    Recorder rec_;
};

} // namespace

TEST_F(PresentThreadTest, RefusesBadConfigurations)
{
    PresentThreadConfig c = config(1);
    EXPECT_EQ(present_thread_start(&c), 0);
    c = config(5);
    EXPECT_EQ(present_thread_start(&c), 0);
    c = config(3);
    c.present = nullptr;
    EXPECT_EQ(present_thread_start(&c), 0);
    c = config(3);
    c.open_close = nullptr;
    EXPECT_EQ(present_thread_start(&c), 0);
    EXPECT_EQ(present_thread_start(nullptr), 0);
    EXPECT_EQ(rec_.opens, 0);
    EXPECT_EQ(present_thread_current_slot(), -1);
    uint64_t r = 7, w = 7;
    EXPECT_EQ(present_thread_submit(1, &r, &w), -1);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(w, 0u);
}

// A failing open callback fails the start; the thread has ended and no close follows.
TEST_F(PresentThreadTest, FailedOpenFailsTheStart)
{
    rec_.open_ok = false;
    const PresentThreadConfig c = config(3);
    EXPECT_EQ(present_thread_start(&c), 0);
    EXPECT_EQ(present_thread_running(), 0);
    EXPECT_EQ(rec_.opens, 1);
    EXPECT_EQ(rec_.closes, 0);
}

// Many submits over three slots: every fence is presented once, in submission order; each
// returned result is the present callback's result for the slot handed back.
TEST_F(PresentThreadTest, KeepsTheOrderOfSubmits)
{
    const PresentThreadConfig c = config(3);
    ASSERT_EQ(present_thread_start(&c), 1);
    EXPECT_EQ(present_thread_running(), 1);
    EXPECT_EQ(present_thread_current_slot(), 0);
    PresentThreadStats s{};
    present_thread_stats(&s);
    EXPECT_EQ(s.slots, 3);
    EXPECT_EQ(s.submits, 0u);
    std::vector<uint64_t> results;
    const int n = 500;
    for (int i = 1; i <= n; ++i) {
        uint64_t result = 0, wait = 0;
        const int32_t next = present_thread_submit(uint64_t(i), &result, &wait);
        ASSERT_GE(next, 0);
        ASSERT_LT(next, 3);
        EXPECT_EQ(present_thread_current_slot(), next);
        if (result) results.push_back(result);
    }
    present_thread_stop();
    EXPECT_EQ(present_thread_current_slot(), -1);
    ASSERT_EQ(rec_.fences.size(), size_t(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(rec_.fences[size_t(i)], uint64_t(i + 1)) << i;
    // Every present's result comes back once: with its slot to the submitter, or to the release
    // callback when the thread ends.
    std::vector<uint64_t> all = results;
    all.insert(all.end(), rec_.released.begin(), rec_.released.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(all[size_t(i)], uint64_t(1001 + i));
    present_thread_stats(&s);
    EXPECT_EQ(s.submits, uint64_t(n));
    EXPECT_EQ(s.presents, uint64_t(n));
    EXPECT_GE(s.queued_high, 1);
    EXPECT_LE(s.queued_high, 3);
    EXPECT_EQ(rec_.closes, 1);
}

// Two slots: while the first is being presented and the second is queued, the next submit
// waits until one is free; the wait counts once.
TEST_F(PresentThreadTest, FullSlotsMakeTheSubmitterWaitOnce)
{
    const PresentThreadConfig c = config(2);
    ASSERT_EQ(present_thread_start(&c), 1);
    set_gate(false);
    uint64_t result = 0, wait = 0;
    EXPECT_EQ(present_thread_submit(11, &result, &wait), 1);  // slot 0 queued, draw into 1
    wait_inside(1);                                            // slot 0 is being presented
    std::thread submitter([&] {
        uint64_t r = 0, w = 0;
        EXPECT_EQ(present_thread_submit(12, &r, &w), 0);  // slot 1 queued; waits for slot 0
        EXPECT_EQ(r, 1011u);                              // slot 0's result comes back with it
    });
    // The submitter is blocked: nothing can free a slot while the gate is closed.
    for (;;) {
        PresentThreadStats s{};
        present_thread_stats(&s);
        if (s.waits == 1) break;
        std::this_thread::yield();
    }
    set_gate(true);
    submitter.join();
    present_thread_wait_idle();
    PresentThreadStats s{};
    present_thread_stats(&s);
    EXPECT_EQ(s.waits, 1u);
    EXPECT_EQ(s.presents, 2u);
    EXPECT_EQ(s.queued_high, 1);  // slot 0 left the queue before slot 1 joined it
    EXPECT_EQ(rec_.fences, (std::vector<uint64_t>{11, 12}));
}

// A stop with two slots queued presents both before the thread ends; the results still held
// go to the release callback.
TEST_F(PresentThreadTest, StopPresentsWhatIsQueued)
{
    const PresentThreadConfig c = config(3);
    ASSERT_EQ(present_thread_start(&c), 1);
    set_gate(false);
    uint64_t r = 0, w = 0;
    present_thread_submit(21, &r, &w);
    wait_inside(1);
    present_thread_submit(22, &r, &w);
    std::thread stopper([] { present_thread_stop(); });
    set_gate(true);
    stopper.join();
    EXPECT_EQ(rec_.fences, (std::vector<uint64_t>{21, 22}));
    EXPECT_EQ(rec_.released.size(), 2u);
    EXPECT_EQ(rec_.closes, 1);
    EXPECT_EQ(present_thread_running(), 0);
}
