#include "platform/thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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
