// Helpers of the debug server's runs (see demo_debug.h).
#include "demo_debug.h"

#ifdef KORV_DEMO_PROGRAM

#include <csignal>
#include <cstdlib>
#include <filesystem>

// A failed copy is recorded as a non-fatal test failure, so the path comes back even when the
// folder is incomplete.
std::string demo_release(const ScratchDir& dir)
{
    const std::string from = std::filesystem::path(KORV_DEMO_PROGRAM).parent_path().string();
    const std::string to = dir.file("release");
    std::filesystem::create_directories(to + "/bios");
    for (const char* name : {".gitignore", "game.toml", "demo.cue", "demo.bin", "demo.exe", "lumivar-port.ini",
                             "bios/openbios.bin"})
        EXPECT_TRUE(copy_file(from + "/" + name, to + "/" + name)) << name;
    std::error_code ec;
    // With ec passed, a filesystem error becomes a test failure below instead of an exception.
    std::filesystem::copy(from + "/lumivar-postfx", to + "/lumivar-postfx", std::filesystem::copy_options::recursive,
                          ec);
    EXPECT_FALSE(ec) << "lumivar-postfx: " << ec.message();
    EXPECT_TRUE(copy_file(from + "/korvinale", to + "/korvinale", true));
    return to + "/korvinale";
}

int DemoWithDebugPort::end_with_signal(int signal)
{
    // kill() with pid 0 or -1 would signal a whole group of processes, hence the check.
    if (child_.pid() > 0) ::kill(child_.pid(), signal);
    return wait_for_exit();
}

long long member(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    // The 3 skips two quotes and the colon: in {"level":4} the key is found at 1, and 1 + 5 + 3 =
    // 9 is the digit.
    return std::atoll(reply.c_str() + at + key.size() + 3);
}

std::string text_member(const std::string& reply, const std::string& key)
{
    // The opening quote is part of the search, so a number member counts as absent, while an empty
    // text returns "".
    const std::string open = "\"" + key + "\":\"";
    const size_t at = reply.find(open);
    if (at == std::string::npos) return "<absent>";
    const size_t from = at + open.size();
    const size_t to = reply.find('"', from);
    return to == std::string::npos ? "<absent>" : reply.substr(from, to - from);
}

#endif
