/*
 * Gives the tests a folder of their own, whole-file reads and debug replies captured in-process.
 * Both reply helpers initialise the reply buffer first and return a copy of its text.
 */
#include "test_util.h"

#include "debug/server/dbg_server_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string test_temp_dir()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // A slash in a parameterised test's name would otherwise make nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::path(KORV_TEST_BINARY_DIR) / "debug_tmp" / name;
    // A second call in the same test empties the same folder again, including what a live
    // DebugOptIn has put below it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string run_debug_request(const std::string& line)
{
    if (!dbg_reply_init()) return "";
    dbg_run_request(line.c_str());
    uint64_t n = 0;
    const char* text = dbg_reply_text(&n);
    return std::string(text, size_t(n));
}

std::string reply_text_of(int id, void (*body)(void*), void* user)
{
    EXPECT_TRUE(dbg_reply_init());
    dbg_reply_begin();
    body(user);
    dbg_reply_end(id);
    uint64_t n = 0;
    const char* text = dbg_reply_text(&n);
    return std::string(text, size_t(n));
}

DebugOptIn::DebugOptIn() : out(test_temp_dir() + "/debug-out")
{
    dbg_set_control_allowed(true);
    std::string why;
    EXPECT_TRUE(dbg_output_open(out.c_str(), &why)) << why;
}

DebugOptIn::~DebugOptIn()
{
    dbg_output_close();
    dbg_set_control_allowed(false);
}

bool has(const std::string& reply, const std::string& text) { return reply.find(text) != std::string::npos; }

int count_of(const std::string& reply, const std::string& text)
{
    int n = 0;
    // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = reply.find(text); at != std::string::npos; at = reply.find(text, at + 1)) n++;
    return n;
}

long long member(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    // The 3 skips two quotes and the colon. The first match counts, and a value that is not a
    // number reads as 0.
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + key.size() + 3);
}
