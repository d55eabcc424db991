// No test waits for a click: every test program runs with message boxes off, and a box that
// would still open fails the test instead of blocking (tests/support/test_main.cpp).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bios_select.h"
#include "app/cli.h"
#include "app/statics.h"
#include "child_process.h"
#include "platform/dialog.h"
#include "platform/env.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_main.h"

namespace {

struct AnsweredBox {
    PlatformMessageKind kind;
    std::string title, text;
};
std::vector<AnsweredBox> g_answered;

bool answer_box(PlatformMessageKind kind, const char* title, const char* text)
{
    g_answered.push_back({kind, title, text});
    return true;
}

// Shows an error box the way the program does when boxes are allowed.
void show_error_box() { app_show_error("Refusal", "nobody is there to click"); }

}  // namespace

TEST(MessageBoxGuard, TestProgramsRunWithBoxesOff)
{
    // An ordinary windowed run as far as the program's flags go: the test program's own
    // environment still keeps boxes off, for it and for every child it starts.
    const bool headless = g_app_headless, hidden = g_app_hidden_window, test_run = g_app_test_run;
    g_app_headless = g_app_hidden_window = g_app_test_run = false;
    EXPECT_FALSE(app_message_boxes_allowed());
    g_app_headless = headless;
    g_app_hidden_window = hidden;
    g_app_test_run = test_run;
    const char* env = platform_env_get("KORVINALE_NO_MESSAGE_BOXES");
    ASSERT_NE(env, nullptr);
    EXPECT_STREQ(env, "1");
}

TEST(MessageBoxGuard, ABoxThatWouldOpenFailsTheTest)
{
    // The guard is in place from the start of the program.
    const PlatformMessageBoxHandler installed = platform_set_message_box_handler(nullptr);
    platform_set_message_box_handler(installed);
    EXPECT_EQ(installed, &test_refuse_message_box);
    // With the environment's switch gone and the program's flags off, the refusal reaches the
    // box: the test fails at once with the box's text instead of waiting for a click.
    const bool headless = g_app_headless, hidden = g_app_hidden_window, test_run = g_app_test_run;
    g_app_headless = g_app_hidden_window = g_app_test_run = false;
    {
        ScopedEnv no_switch("KORVINALE_NO_MESSAGE_BOXES", nullptr);
        ASSERT_TRUE(app_message_boxes_allowed());
        testing::internal::CaptureStderr();
        EXPECT_NONFATAL_FAILURE(show_error_box(), "a test would open a real message box (kind 1): \"Refusal\"");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Refusal: nobody is there to click\n");
        EXPECT_NONFATAL_FAILURE(platform_show_message_box(k_platform_message_error, "Direct", "call"),
                                "\"Direct\": call");
    }
    g_app_headless = headless;
    g_app_hidden_window = hidden;
    g_app_test_run = test_run;
}

TEST(MessageBoxGuard, ATestAboutABoxAnswersItItself)
{
    // The BIOS refusal that once left a unit test waiting for a click under a display: with
    // boxes allowed, the test's own handler sees the box and answers it.
    const bool headless = g_app_headless, hidden = g_app_hidden_window, test_run = g_app_test_run;
    g_app_headless = g_app_hidden_window = g_app_test_run = false;
    g_app_tool_root.clear();
    ScratchDir dir;
    const std::string path = dir.file("some.bin");
    ASSERT_TRUE(write_text(path, std::string(524288, '\x5A')));
    g_answered.clear();
    const PlatformMessageBoxHandler previous = platform_set_message_box_handler(answer_box);
    {
        ScopedEnv no_switch("KORVINALE_NO_MESSAGE_BOXES", nullptr);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(app_verify_bios(path));
        testing::internal::GetCapturedStderr();
    }
    platform_set_message_box_handler(previous);
    g_app_headless = headless;
    g_app_hidden_window = hidden;
    g_app_test_run = test_run;
    ASSERT_EQ(g_answered.size(), 1u);
    EXPECT_EQ(g_answered[0].kind, k_platform_message_warning);
    EXPECT_EQ(g_answered[0].title, "BIOS Mismatch");
    EXPECT_EQ(g_answered[0].text.rfind("That BIOS (524288 bytes, CRC32 ", 0), 0u) << g_answered[0].text;
}
