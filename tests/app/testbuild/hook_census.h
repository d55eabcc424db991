// The census of hook tables in test builds: with KORVINALE_TEST_CENSUS=<path>, after the
// frame pump has run a few guest frames (k_hook_census_frame), every table of function pointers
// that start-up installs or fills is read as the running program holds it, and <path> gets
// "table <name> <slots>" for each, followed by "empty <name>.<slot>" for each empty slot (or
// "empty <name>" when no table is installed at all). The test (tests/app/hook_census_test.cpp)
// holds the short list of slots that may stay empty and why. Emulation thread.
#pragma once

#include <cstdint>

constexpr uint64_t k_hook_census_frame = 3;

// Writes the census at frame k_hook_census_frame when KORVINALE_TEST_CENSUS names a file.
void hook_census_run(uint64_t frame);
