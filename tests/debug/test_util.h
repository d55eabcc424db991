// Small helpers shared by the diagnostics tests.
#pragma once

#include <string>

// A fresh empty directory under the test binary directory, named after the running test.
std::string test_temp_dir();
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The reply text of one debug request run in-process through the command table.
std::string run_debug_request(const std::string& line);
