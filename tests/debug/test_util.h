// Small helpers shared by the diagnostics tests.
#pragma once

#include <string>

// A fresh empty directory under the test binary directory, named after the running test.
std::string test_temp_dir();
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The reply text of one debug request run in-process through the command table.
std::string run_debug_request(const std::string& line);
// Reply helpers: whether `text` occurs, how often, and the integer value of member `key`
// (-1 when absent).
bool has(const std::string& reply, const std::string& text);
int count_of(const std::string& reply, const std::string& text);
long long member(const std::string& reply, const std::string& key);
