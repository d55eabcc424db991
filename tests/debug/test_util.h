// Small helpers shared by the diagnostics tests.
#pragma once

#include <string>

// A fresh empty directory under the test binary directory, named after the running test.
std::string test_temp_dir();
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The reply text of one debug request run in-process through the command table.
std::string run_debug_request(const std::string& line);
// The reply text of the pieces `body` appends as a handler would, closed as the server closes
// a reply with id.
std::string reply_text_of(int id, void (*body)(void*), void* user);
template <typename Body> std::string reply_of(int id, Body body)
{
    return reply_text_of(id, [](void* b) { (*static_cast<Body*>(b))(); }, &body);
}
// The control opt-in and an output folder of its own (a fresh test_temp_dir) for the life of
// the object: what a user who starts with KORVINALE_DEBUG_ALLOW_CONTROL=1 has, for tests of
// commands that change the machine or write files.
class DebugOptIn {
public:
    DebugOptIn();
    ~DebugOptIn();
    DebugOptIn(const DebugOptIn&) = delete;
    DebugOptIn& operator=(const DebugOptIn&) = delete;
    std::string out;  // the output folder
};
// Reply helpers: whether `text` occurs, how often, and the integer value of member `key`
// (-1 when absent).
bool has(const std::string& reply, const std::string& text);
int count_of(const std::string& reply, const std::string& text);
long long member(const std::string& reply, const std::string& key);
