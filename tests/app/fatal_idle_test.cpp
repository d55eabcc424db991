// What a fatal stop that keeps the debug server serving asks of the window: whether the user
// closed it meanwhile (the quit event), every other event taken and dropped.
#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "app/run_end.h"
#include "platform/host_input.h"

namespace {

TEST(FatalIdle, AClosedWindowEndsTheWaitOtherEventsDoNot)
{
    const char* error = nullptr;
    ASSERT_TRUE(platform_input_init(&error)) << (error ? error : "");
    const bool headless = g_app_headless;
    g_app_headless = false;
    host_set_input_active(true);
    EXPECT_FALSE(app_fatal_idle()) << "nothing happened";
    PlatformEvent key{};
    key.type = PLATFORM_EVENT_KEY_DOWN;
    key.keycode = 0x4000003A;
    key.scancode = 58;
    ASSERT_TRUE(platform_push_event(&key));
    EXPECT_FALSE(app_fatal_idle());
    PlatformEvent quit{};
    quit.type = PLATFORM_EVENT_QUIT;
    ASSERT_TRUE(platform_push_event(&key));
    ASSERT_TRUE(platform_push_event(&quit));
    EXPECT_TRUE(app_fatal_idle());
    PlatformEvent left{};
    EXPECT_FALSE(platform_poll_event(&left)) << "the events were taken";
    // A headless run has no window to close.
    ASSERT_TRUE(platform_push_event(&quit));
    g_app_headless = true;
    EXPECT_FALSE(app_fatal_idle());
    g_app_headless = headless;
    host_set_input_active(false);
    platform_input_quit();
}

} // namespace
