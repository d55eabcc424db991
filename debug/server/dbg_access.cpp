// What the debug server lets a client do beyond reading: the control opt-in, the output
// folder that confines written files, and how guest memory is read.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"

#include <cstdio>
#include <cstring>

#include "core/bus.h"

namespace {

struct DebugPolicy {
    bool control_allowed = false;  // KORVINALE_DEBUG_ALLOW_CONTROL at start
    char output_dir[1024] = "";    // where file-writing commands write (empty: working folder)
    bool quit = false;             // quit ran: exit once its reply is out
};
DebugPolicy g_policy;

// True when the relative path has no empty, "." or ".." part and no control character.
bool confined_name(const char* name)
{
    if (!name || !name[0] || name[0] == '/') return false;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 && *p != '\0') return false;
        if (*p == '/' || *p == '\0') {
            const size_t n = size_t(p - part);
            if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return false;
            if (*p == '\0') return true;
            part = p + 1;
        }
    }
}

} // namespace

const char* const k_dbg_control_refused =
    "command changes the machine's state; start with KORVINALE_DEBUG_ALLOW_CONTROL=1 to allow it";

void dbg_set_control_allowed(bool on) { g_policy.control_allowed = on; }
bool dbg_control_allowed() { return g_policy.control_allowed; }

void dbg_set_output_dir(const char* dir)
{
    std::snprintf(g_policy.output_dir, sizeof g_policy.output_dir, "%s", dir ? dir : "");
    size_t n = std::strlen(g_policy.output_dir);
    while (n > 1 && g_policy.output_dir[n - 1] == '/') g_policy.output_dir[--n] = '\0';
}

const char* dbg_output_dir() { return g_policy.output_dir; }

void dbg_request_quit() { g_policy.quit = true; }
bool dbg_quit_requested() { return g_policy.quit; }

const char* dbg_output_path(const char* name, char* out, size_t size)
{
    if (!confined_name(name)) return "path must be a relative file name inside the output folder";
    const char* dir = g_policy.output_dir[0] ? g_policy.output_dir : ".";
    const int n = std::snprintf(out, size, "%s/%s", dir, name);
    if (n < 0 || size_t(n) >= size) return "path too long";
    return nullptr;
}

bool dbg_side_effects_requested(const char* line)
{
    return dbg_json_i32(line, "side_effects", 0) != 0 || (line && std::strstr(line, "\"side_effects\":true"));
}

const char* dbg_read_guest(uint32_t addr, uint8_t* out, uint32_t len, bool side_effects)
{
    if (!bus_ram_base()) return "guest memory not available";
    if (side_effects) {
        if (!g_policy.control_allowed) return k_dbg_control_refused;
        for (uint32_t i = 0; i < len; ++i) out[i] = bus_read8(addr + i);
        return nullptr;
    }
    uint32_t word_addr = 1, word = 0;  // 1: no word read yet (aligned addresses end in 0)
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t a = addr + i;
        if ((a & ~3u) != word_addr) {
            word_addr = a & ~3u;
            if (!bus_peek32(word_addr, &word))
                return "address is not RAM, scratchpad or ROM; reading it has side effects (add \"side_effects\":1)";
        }
        out[i] = uint8_t(word >> ((a & 3u) * 8));
    }
    return nullptr;
}
