// Host hooks: the stack-usage history JSON (every append checked against the buffer), window
// and debug-key queries, dynamic-resolution answers.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/host_hooks.h"

TEST(HostHooksJson, StackProfileListsTheLast512OldestFirst)
{
    host_stack_reset();
    for (uint32_t i = 0; i < 600; ++i) host_stack_sample(i * 128, 100 + i % 7);
    std::vector<char> buf(64 * 1024);
    const int n = host_stack_profile_json(buf.data(), buf.size());
    ASSERT_GT(n, 0);
    const std::string text(buf.data());
    EXPECT_EQ(size_t(n), text.size());
    EXPECT_EQ(text.rfind("{\"now\":{\"f\":76672,\"kb\":", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\"max_kb\":106,\"stride\":128,\"count\":512,\"samples\":[{\"f\":11264,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    const std::regex sample("\\{\"f\":([0-9]+),\"kb\":[0-9]+\\}");
    size_t count = 0;
    unsigned long last = 0;
    for (auto it = std::sregex_iterator(text.begin() + text.find('['), text.end(), sample); it != std::sregex_iterator();
         ++it, ++count) {
        const unsigned long f = std::stoul((*it)[1]);
        if (count) {
            EXPECT_EQ(f, last + 128);
        }
        last = f;
    }
    EXPECT_EQ(count, 512u);
    host_stack_reset();
}

TEST(HostHooksJson, StackProfileRefusesABufferTooSmall)
{
    host_stack_reset();
    host_stack_sample(128, 64);
    char big[512];
    const int full = host_stack_profile_json(big, sizeof big);
    ASSERT_GT(full, 0);
    // Too small for the opening part, or for the closing "]}": 0 and an empty text, never a
    // cut text presented as a whole one.
    for (size_t size : {size_t(1), size_t(10), size_t(60)}) {
        std::vector<char> buf(size, 'x');
        EXPECT_EQ(host_stack_profile_json(buf.data(), buf.size()), 0) << size;
        EXPECT_EQ(buf[0], 0) << size;
    }
    EXPECT_EQ(host_stack_profile_json(nullptr, 100), 0);
    // Room for the frame of the text but not for one more sample (48 bytes kept free):
    // samples are left out and the text is still whole.
    host_stack_reset();
    const int empty = host_stack_profile_json(big, sizeof big);
    ASSERT_GT(empty, 0);
    host_stack_sample(128, 64);
    std::vector<char> tight(size_t(empty) + 40);
    const int n = host_stack_profile_json(tight.data(), tight.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(tight.data()).substr(size_t(n) - 3), "[]}");
    host_stack_reset();
}

TEST(HostHooksJson, DynamicResolutionIsFixed)
{
    int on = 7, level = 0, lowest = 7, highest = 0;
    host_dynres_info_get(&on, &level, &lowest, &highest);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(lowest, 0);
    EXPECT_GE(level, 1);
    EXPECT_EQ(host_dynres_force(3), -1);
    char buf[512];
    const int n = host_dynres_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf).rfind("\"enabled\":0,", 0), 0u);
    char small[16];
    EXPECT_EQ(host_dynres_json(small, sizeof small), 0);
    EXPECT_EQ(small[0], 0);
}

TEST(HostHooksJson, WindowQueriesWithoutAWindow)
{
    EXPECT_EQ(host_window_resize(640, 480), 0);
    int ww = -1, wh = -1, dw = -1, dh = -1;
    host_video_info_get(nullptr, nullptr, nullptr, nullptr, &ww, &wh, &dw, &dh);
    EXPECT_EQ(ww | wh | dw | dh, 0);
    char buf[64];
    EXPECT_EQ(host_debug_key_status(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unavailable (debug tools not built)");
    char tiny[8];
    host_debug_key_status(0, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "unavail");
}
