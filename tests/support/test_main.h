// The test programs' own main (test_main.cpp): message boxes off for the program and its
// children, and any box that would still open fails the running test.
#pragma once

#include "platform/dialog.h"

// The message box handler every test program starts with: records a failure of the running
// test and shows nothing (false: no box was shown).
bool test_refuse_message_box(PlatformMessageKind kind, const char* title, const char* text);
