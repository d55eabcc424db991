// Helpers of the debug server's runs (see demo_debug.h).
#include "demo_debug.h"

#ifdef KORV_DEMO_PROGRAM

#include <csignal>
#include <cstdlib>

int DemoWithDebugPort::end_with_signal(int signal)
{
    if (child_.pid() > 0) ::kill(child_.pid(), signal);
    return wait_for_exit();
}

long long member(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::atoll(reply.c_str() + at + key.size() + 3);
}

std::string text_member(const std::string& reply, const std::string& key)
{
    const std::string open = "\"" + key + "\":\"";
    const size_t at = reply.find(open);
    if (at == std::string::npos) return "<absent>";
    const size_t from = at + open.size();
    const size_t to = reply.find('"', from);
    return to == std::string::npos ? "<absent>" : reply.substr(from, to - from);
}

#endif
