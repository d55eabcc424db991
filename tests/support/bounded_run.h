// Child runs of tools from the tests, bounded in time: a tool that hangs is stopped by
// timeout(1) (SIGTERM, then SIGKILL ten seconds later) and the test sees its exit status (124,
// or 137) instead of waiting for ever. The program itself runs through run_child and
// BackgroundChild (tests/app/child_process.h), which bound it the same way.
#pragma once

#include <string>

#include "platform/process.h"

// How long a tool run by a test may take, in seconds.
constexpr int k_test_child_seconds = 240;

// std::system of a shell command line, bounded: the command runs under timeout(1).
int test_system(const std::string& command, int seconds = k_test_child_seconds);

// platform_run_capture of the request, with its program run under timeout(1).
int test_run_capture(const PlatformSpawnRequest* launch, std::string* output, PlatformExit* result,
                     std::string* error, int seconds = k_test_child_seconds);
