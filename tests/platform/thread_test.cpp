#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>
#include <sched.h>
#include <unistd.h>

namespace {

TEST(PlatformThread, NamesAreSetPerThreadAndCutToFifteenBytes)
{
    std::string short_name, long_name, main_after;
    std::thread t([&] {
        char buf[32];
        EXPECT_EQ(platform_thread_set_name("korv-worker"), 0);
        platform_thread_get_name(buf, sizeof buf);
        short_name = buf;
        EXPECT_EQ(platform_thread_set_name("a-name-that-is-far-too-long"), 0);
        platform_thread_get_name(buf, sizeof buf);
        long_name = buf;
    });
    t.join();
    EXPECT_EQ(short_name, "korv-worker");
    EXPECT_EQ(long_name, "a-name-that-is-");
    EXPECT_EQ(platform_thread_set_name(nullptr), -1);
    char small[4];
    platform_thread_get_name(small, sizeof small);
    EXPECT_LE(std::string(small).size(), 3u);
}

TEST(PlatformThread, LoweringPriorityAffectsOnlyTheCallingThread)
{
    const int main_before = platform_thread_niceness();
    int worker_before = -100, worker_after = -100;
    long worker_id = 0;
    std::thread t([&] {
        worker_id = platform_thread_id();
        worker_before = platform_thread_niceness();
        EXPECT_EQ(platform_thread_lower_priority(5), 0);
        worker_after = platform_thread_niceness();
        EXPECT_EQ(platform_thread_lower_priority(100), 0); // capped at the lowest
        EXPECT_EQ(platform_thread_niceness(), 19);
    });
    t.join();
    EXPECT_EQ(worker_after, worker_before + 5 > 19 ? 19 : worker_before + 5);
    EXPECT_EQ(platform_thread_niceness(), main_before);
    EXPECT_NE(worker_id, platform_thread_id());
    EXPECT_EQ(platform_thread_lower_priority(-1), -1);
}

TEST(PlatformThread, MainThreadIdIsTheProcessId)
{
    // gtest runs test bodies on the main thread.
    EXPECT_EQ(platform_thread_id(), long(getpid()));
}

} // namespace

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

void add_one(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

TEST(PlatformThread, StartedThreadsRunAndAreJoined)
{
    std::atomic<int> n{0};
    PlatformThread* a = platform_thread_start(add_one, &n);
    PlatformThread* b = platform_thread_start(add_one, &n);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    platform_thread_join(a);
    platform_thread_join(b);
    EXPECT_EQ(n.load(), 2);
    EXPECT_EQ(platform_thread_start(nullptr, nullptr), nullptr);
    platform_thread_join(nullptr);
}

// The return address of the sampled thread's sleep call: the place in sampled_wait right after
// that call, which a sample taken while the thread sleeps must hold as a frame.
std::atomic<uint64_t> g_sampled_sleep_return{0};

// The sampled thread's sleep, out of line so that it returns into sampled_wait.
__attribute__((noinline)) void sampled_sleep()
{
    g_sampled_sleep_return.store(uint64_t(uintptr_t(__builtin_return_address(0))));
    platform_sleep_ns(1000000);
    asm volatile("" ::: "memory");  // no tail call: this frame stays while the thread sleeps
}

// Where the sampled thread waits; out of line so that its frame is on the stack.
__attribute__((noinline)) void sampled_wait(std::atomic<int>* stop)
{
    while (!stop->load()) sampled_sleep();
    asm volatile("" ::: "memory");
}

TEST(PlatformThread, StackSampleOfAnotherThreadAndItGoesOn)
{
    std::atomic<int> stop{0};
    std::atomic<uint64_t> handle{0};
    std::thread t([&] {
        handle.store(platform_thread_self_handle());
        sampled_wait(&stop);
    });
    while (handle.load() == 0 || g_sampled_sleep_return.load() == 0) platform_sleep_ns(1000000);
    // The frames lead back through sampled_wait's sleep call into this test's lambda. The
    // thread spends nearly all its time in the sleep; a sample that caught it between two
    // sleeps is taken again.
    const uint64_t sleep_return = g_sampled_sleep_return.load();
    uint64_t pcs[64];
    int n = 0;
    bool in_wait = false;
    for (int tries = 0; tries < 20 && !in_wait; ++tries) {
        n = platform_thread_sample_stack(handle.load(), pcs, 64);
        for (int i = 0; i < n; ++i)
            if (pcs[i] == sleep_return) in_wait = true;
    }
    ASSERT_GT(n, 2);
    EXPECT_TRUE(in_wait);
    char name[256];
    uint64_t disp = 0, base = 0;
    const char* module = nullptr;
    EXPECT_TRUE(platform_describe_address(pcs[0], name, sizeof name, &disp, &module, &base));
    EXPECT_NE(module, nullptr);
    EXPECT_GT(pcs[0], base);
    // Several samples in a row; the thread keeps running and ends when asked.
    for (int i = 0; i < 5; ++i) EXPECT_GT(platform_thread_sample_stack(handle.load(), pcs, 64), 0);
    stop.store(1);
    t.join();
    // No sample of oneself or of no thread.
    EXPECT_EQ(platform_thread_sample_stack(platform_thread_self_handle(), pcs, 64), 0);
    EXPECT_EQ(platform_thread_sample_stack(0, pcs, 64), 0);
    EXPECT_TRUE(platform_thread_is(platform_thread_self_handle()));
    EXPECT_FALSE(platform_thread_is(0));
}

// A thread that holds the sample signal back past the sampler's wait gives no sample; the
// signal it takes late belongs to a request withdrawn, and the next sample is of the thread as
// it is then, taken whole.
TEST(PlatformThread, SampleGivenUpOnLeavesTheNextOneWhole)
{
    std::atomic<int> stop{0}, blocked{0}, unblock{0};
    std::atomic<uint64_t> handle{0};
    std::thread t([&] {
        sigset_t rt;
        sigemptyset(&rt);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&rt, sig);
        pthread_sigmask(SIG_BLOCK, &rt, nullptr);
        handle.store(platform_thread_self_handle());
        blocked.store(1);
        while (!unblock.load()) platform_sleep_ns(1000000);
        pthread_sigmask(SIG_UNBLOCK, &rt, nullptr);
        sampled_wait(&stop);
    });
    while (!blocked.load()) platform_sleep_ns(1000000);
    uint64_t pcs[64];
    for (int i = 0; i < 2; ++i) EXPECT_EQ(platform_thread_sample_stack(handle.load(), pcs, 64), 0) << i;
    unblock.store(1);
    while (g_sampled_sleep_return.load() == 0) platform_sleep_ns(1000000);
    const uint64_t sleep_return = g_sampled_sleep_return.load();
    bool in_wait = false;
    for (int tries = 0; tries < 20 && !in_wait; ++tries) {
        const int n = platform_thread_sample_stack(handle.load(), pcs, 64);
        for (int i = 0; i < n; ++i)
            if (pcs[i] == sleep_return) in_wait = true;
    }
    EXPECT_TRUE(in_wait);
    stop.store(1);
    t.join();
}

TEST(PlatformThread, DescribeAddressNamesExportedFunctions)
{
    char name[256];
    uint64_t disp = 99, base = 0;
    const char* module = nullptr;
    // cbrt lives in the maths library and is exported from it under its own name (a C library
    // function would not do: sanitizer builds put their own wrappers of many in front of it).
    double (*cube_root)(double) = &::cbrt;
    ASSERT_TRUE(platform_describe_address(uint64_t(uintptr_t(cube_root)), name, sizeof name, &disp, &module, &base));
    EXPECT_NE(std::string(name).find("cbrt"), std::string::npos) << name;
    EXPECT_EQ(disp, 0u);
    EXPECT_NE(std::string(module).find("libm"), std::string::npos) << module;
    EXPECT_FALSE(platform_describe_address(0, name, sizeof name, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, "");
}

TEST(PlatformClock, WallClockIsAfter2020)
{
    EXPECT_GT(platform_wall_time_s(), 1577836800);
}

} // namespace

namespace {

TEST(PlatformThread, CpuCountFollowsTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(platform_cpu_count(), CPU_COUNT(&set));
    EXPECT_GE(platform_cpu_count(), 1);
}

// A sleeper on a word returns at once when the word already differs, and is woken by a
// change followed by platform_wake_word (however long the change takes to come).
TEST(PlatformThread, WaitWordSleepsUntilTheWordChangesAndIsWoken)
{
    std::atomic<uint32_t> word{5};
    platform_wait_word(&word, 4);  // differs: returns at once
    std::atomic<int> woke{0};
    std::thread t([&] {
        while (word.load() == 5) platform_wait_word(&word, 5);
        woke = 1;
    });
    usleep(20000);
    EXPECT_EQ(woke.load(), 0);  // still asleep: nothing changed the word
    word.store(6);
    platform_wake_word(&word);
    t.join();
    EXPECT_EQ(woke.load(), 1);
    platform_spin_pause();
    platform_thread_yield();
}

} // namespace
