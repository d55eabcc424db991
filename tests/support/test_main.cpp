// The main of every test program: nothing a test runs may wait for a person. Message boxes are
// off for the program and every child it starts (KORVINALE_NO_MESSAGE_BOXES, inherited), and
// a box that would still be shown fails the running test instead of blocking on a click. A
// test about a box installs a handler of its own (platform_set_message_box_handler) that
// answers it, and puts this one back.
#include "tests/support/test_main.h"

#include <gtest/gtest.h>

#include "platform/dialog.h"
#include "platform/env.h"

bool test_refuse_message_box(PlatformMessageKind kind, const char* title, const char* text)
{
    ADD_FAILURE() << "a test would open a real message box (kind " << int(kind) << "): \"" << title << "\": "
                  << text;
    return false;
}

int main(int argc, char** argv)
{
    platform_env_set("KORVINALE_NO_MESSAGE_BOXES", "1");
    platform_set_message_box_handler(test_refuse_message_box);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
